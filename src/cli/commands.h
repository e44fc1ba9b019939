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
int runScan(const Args& args);
int runRecover(const Args& args);
int runWipe(const Args& args);
int runUpdate(const Args& args);

// Removes "--fat-copy 1|2" from args and sets how the question of
// disagreeing FAT table copies is answered: by that copy, else on the
// terminal when stdin is one, else by the defaults (second copy). False with
// `error` set for a wrong value.
bool takeFatCopyOption(Args& args, std::string& error);

} // namespace rtv::cli
