#include "cli/startup.h"

#include "config/messages.h"
#include "config/settings.h"
#include "image/image.h"
#include "platform/system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace rtv::cli {

namespace {

char upperAt(const std::string& a, size_t i) {
    return i < a.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(a[i]))) : '\0';
}

bool isSwitch(const std::string& a) {
    return a.size() >= 2 && (a[0] == '/' || a[0] == '-');
}
bool isOverrideSwitch(const std::string& a) {
    return isSwitch(a) && upperAt(a, 1) == 'R' && upperAt(a, 2) == 'S';
}
// Only A, N and RS are the program's; everything else (--help, -h, a
// command's options) is left to the commands.
bool isProgramSwitch(const std::string& a) {
    return isOverrideSwitch(a) || (isSwitch(a) && (upperAt(a, 1) == 'A' || upperAt(a, 1) == 'N'));
}

} // namespace

Args startProgram(const Args& args) {
    Args switches;
    size_t i = 0;
    while (i < args.size() && isProgramSwitch(args[i])) {
        switches.push_back(args[i]);
        if (isOverrideSwitch(args[i]) && i + 1 < args.size()) switches.push_back(args[++i]);
        ++i;
    }
    findLanguageModule();
    ParseCommandLine(switches);
    for (size_t k = 0; k + 1 < switches.size(); ++k)
        if (isOverrideSwitch(switches[k]) && overrideFile().empty())
            std::fprintf(stderr,
                         "retrovo-cli: %s: no such resource file; using the built-in texts\n",
                         switches[k + 1].c_str());
    // The product constants may come from the module or the override file.
    initStartupValues();
    // The start-up banner: only for a person at a terminal, never in a pipe,
    // and not when the command is asked to be quiet.
    const bool quiet =
        std::find_if(args.begin() + static_cast<long>(i), args.end(), [](const std::string& a) {
            return a == "--quiet" || a == "-q";
        }) != args.end();
    if (ShowStartupPicture && !quiet && !args.empty() && i < args.size() && platform::isTerminal(2))
        std::fprintf(stderr, "%s %s - %s\n", ProductName.c_str(),
                     LoadMessage(MsgVersionNumber, ProgramVersion).c_str(),
                     LoadMessage(MsgSlogan).c_str());
    if (AdminMode) std::fprintf(stderr, "%s\n", LoadMessage(MsgAdminMode).c_str());
    return Args(args.begin() + static_cast<long>(i), args.end());
}

int printVersion() {
    std::printf("%s %s\n", ProductName.c_str(),
                LoadMessage(MsgVersionNumber, ProgramVersion).c_str());
    // A build made without an image library says so (the Windows build may be).
    const std::string lacking = image::unreadableContainers();
    if (!lacking.empty())
        std::printf("This build cannot read these disk images: %s\n", lacking.c_str());
    return ExitOk;
}

const char* programSwitchesHelp() {
    return "program switches (before the command): /A admin mode, /N no banner, "
           "/RS FILE texts from a resource file (also as -A, -N, -RS)";
}

} // namespace rtv::cli
