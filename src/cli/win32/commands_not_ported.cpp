// The commands the Windows build does not have yet: they say so and fail.
#include "cli/commands.h"

#include <cstdio>

namespace rtv::cli {

namespace {
int notInThisBuild(const char* command) {
    std::fprintf(stderr, "retrovo-cli: %s: not available in the Windows build yet\n", command);
    return ExitFailed;
}
} // namespace

int runWipe(const Args&) { return notInThisBuild("wipe"); }
int runUpdate(const Args&) { return notInThisBuild("update"); }

} // namespace rtv::cli
