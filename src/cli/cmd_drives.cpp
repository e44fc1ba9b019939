#include "cli/commands.h"

namespace rtv::cli {

int runDrives(const Args& args) { return usageError("drives: not built yet"); }

} // namespace rtv::cli
