/*
 * Runs the faultfs program as a child process so that an image is served through FUSE with chosen
 * byte ranges failing, and takes the mount down again. The constructor builds faultfs's command
 * line, forks and execs it, then polls the mount table until the mount shows or the child exits.
 * path() is set only on success and error() otherwise. The destructor unmounts with fusermount3
 * and then reaps the child.
 */
#include "support/fault_mount.h"

#include "support/fixture_files.h"
#include "support/loop_devices.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace rtv::test {

// The checks run in order and the first one that fails gives the reason; an empty string means
// every check passed.
std::string faultFsUnavailable() {
    if (::geteuid() != 0) return "needs root for FUSE mounts";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    if (std::strlen(RETROVO_FAULTFS) == 0) return "faultfs not built (libfuse3-dev missing)";
    if (runCommand("command -v fusermount3 >/dev/null").status != 0) return "fusermount3 (fuse3) is not installed";
    return {};
}

FaultyImage::FaultyImage(const std::string& image, const std::string& mountPoint, std::vector<BadBytes> bad,
                         uint64_t size)
    : m_mountPoint(mountPoint) {
    std::filesystem::create_directories(mountPoint);
    std::vector<std::string> args{RETROVO_FAULTFS};
    for (const BadBytes& b : bad) {
        args.push_back("--bad");
        // Each range is passed in decimal with TO exclusive, e.g. {512, 1024} gives "--bad
        // 512-1024".
        args.push_back(std::to_string(b.from) + "-" + std::to_string(b.to));
    }
    if (size) {
        args.push_back("--size");
        args.push_back(std::to_string(size));
    }
    args.push_back(image);
    args.push_back(mountPoint);
    m_pid = ::fork();
    if (m_pid == 0) {
        std::vector<char*> argv;
        // The argv pointers point into args, which stays alive until execv replaces the child, so
        // they remain valid.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_error = "fork failed";
        return;
    }
    // The mount is there once it shows in the mount table (or faultfs gave up).
    for (int i = 0; i < 100; ++i) {
        if (isMounted(mountPoint)) {
            // faultfs names its one file after the image's base name, e.g. "/x/disk.img" at
            // "/mnt/f" gives "/mnt/f/disk.img".
            m_path = mountPoint + "/" + std::filesystem::path(image).filename().string();
            return;
        }
        int status;
        // WNOHANG reaps a child that has already exited without blocking. Setting m_pid to -1
        // stops the destructor from unmounting or signalling a reaped process.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "faultfs ended before mounting";
            return;
        }
        // Up to 100 polls 50 ms apart, which gives faultfs about five seconds to mount.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_error = "faultfs did not mount " + mountPoint;
}

FaultyImage::~FaultyImage() {
    // m_pid is negative when fork failed or faultfs exited before mounting and was reaped.
    if (m_pid <= 0) return;
    // fusermount3 -u can fail while the mount is busy, so it is tried up to 50 times, 100 ms
    // apart.
    for (int i = 0; i < 50 && isMounted(m_mountPoint); ++i) {
        if (runCommand("fusermount3 -u " + shellQuote(m_mountPoint) + " 2>/dev/null").status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // faultfs ends by itself once unmounted; only a mount that never came up
    // leaves it to be stopped here.
    if (!isMounted(m_mountPoint) && !m_path.empty()) {
        ::waitpid(m_pid, nullptr, 0);
    } else {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

} // namespace rtv::test
