/*
 * Entry point of retrovo-cli. It sends status lines to the CLI sink, takes the arguments through
 * startProgram, and handles --version and top-level help. It then finds the command named by the
 * first word in kCommands and runs it with the remaining words. usageError and wantsHelp live here
 * for all commands. An exception escaping a command becomes an "internal error" with exit 1.
 */
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/startup.h"
#include "platform/system.h"
#include "common/status.h"

#include <cstdio>
#include <exception>
#include <string>

namespace rtv::cli {

namespace {

// Matched in this order against the first argument, by exact name. The usage text lists the
// commands in the same order.
const Command kCommands[] = {
    {"drives", "list the drives, volumes and unallocated regions (and those of images)", runDrives},
    {"scan", "scan drives or disk images and list the files found", runScan},
    {"recover", "scan, then write the files found below a destination folder", runRecover},
    {"wipe", "securely erase a drive or its free space (writes to the drive)", runWipe},
    {"update", "ask the update server for a newer version; fetch and verify its installer", runUpdate},
};

void printUsage(std::FILE* out) {
    std::fprintf(out, "usage: retrovo-cli <command> [options]\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\n%s\n'retrovo-cli --version' prints the version.\n", programSwitchesHelp());
    std::fprintf(out, "\n'retrovo-cli <command> --help' tells more.\n");
}

} // namespace

int usageError(const std::string& message) {
    std::fprintf(stderr, "retrovo-cli: %s\n", message.c_str());
    return ExitUsage;
}

bool wantsHelp(const Args& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

} // namespace rtv::cli

int main(int argc, char** argv) {
    using namespace rtv::cli;
    // Status lines go to stderr so that stdout keeps the command's own output.
    rtv::setStatusSink(&cliSink());
    Args args = startProgram(rtv::platform::programArguments(argc, argv));
    // --version is recognised only as the first word.
    if (!args.empty() && args[0] == "--version") return printVersion();
    // With no command at all, the usage goes to stderr with exit 2. Asking for help prints it on
    // stdout with exit 0.
    if (args.empty()) {
        printUsage(stderr);
        return ExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printUsage(stdout);
        return ExitOk;
    }
    try {
        for (const auto& c : kCommands)
            if (args[0] == c.name) return c.run(Args(args.begin() + 1, args.end()));
        return usageError("unknown command '" + args[0] + "' (see retrovo-cli --help)");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "retrovo-cli: internal error: %s\n", e.what());
        return ExitFailed;
    }
}
