// retrovo-cli: one file per command, one line per command in the table of
// main.cpp.
#pragma once

#include <string>
#include <vector>

namespace rtv::cli {

using Args = std::vector<std::string>;

// Exit codes: 0 done, 1 the job ran but failed, 2 a wrong argument or an
// unreadable input.
enum ExitCode : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const Args& args); // args after the command name
};

// Prints "retrovo-cli: <message>" on stderr and returns ExitUsage.
int usageError(const std::string& message);
// True when args hold --help or -h.
bool wantsHelp(const Args& args);

int runDrives(const Args& args);

} // namespace rtv::cli
