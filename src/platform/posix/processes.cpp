#include "platform/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

namespace rtv::platform {

bool startProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The started program gets a session of its own and the default signal
    // handling, so it outlives us when we end right after.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // glibc reports a program that cannot be run (missing, not executable,
    // no interpreter line) as the result of posix_spawn itself.
    int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

std::string userCacheFolder() {
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/') return std::string(c) + "/retrovo";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.cache/retrovo";
}

} // namespace rtv::platform
