// Starting other programs, and the user's cache folder. One implementation
// per system (platform/posix, platform/win32).
#pragma once

#include <string>
#include <vector>

namespace rtv::platform {

// Runs argv[0] (a path, or a name looked up in PATH) with the arguments,
// without waiting for it. True when the program was started.
bool startProgram(const std::vector<std::string>& argv);

// The user's folder for data that can be made again:
// $XDG_CACHE_HOME/retrovo, else ~/.cache/retrovo.
std::string userCacheFolder();

} // namespace rtv::platform
