/*
 * Sets up and removes loop devices and FUSE mounts with losetup, umount and the FUSE drivers, all
 * run through runCommand. Both teardowns use waitForRelease to wait until no process holds the
 * device. That way a loop device is detached only after the FUSE driver on it has let go.
 * isMounted reads /proc/self/mountinfo to confirm that mounts came up and went away.
 */
#include "support/loop_devices.h"

#include "support/fixture_files.h"
#include "platform/volumes.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace rtv::test {

namespace {
bool haveTool(const char* name) { return runCommand(std::string("command -v ") + name + " >/dev/null").status == 0; }
} // namespace

std::string loopDevicesUnavailable() {
    if (::geteuid() != 0) return "needs root for loop devices and mounts";
    // Root is checked first; after that the first missing tool is named in the reason.
    for (const char* tool : {"losetup", "ntfs-3g", "fusefat", "mkntfs", "mkfs.vfat", "blkid"})
        if (!haveTool(tool)) return std::string(tool) + " is not installed";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    return {};
}

LoopDevice::LoopDevice(const std::string& image, uint64_t offset, uint64_t length, bool readOnly) {
    std::string cmd = "losetup -f --show";
    if (readOnly) cmd += " -r";
    // -o and --sizelimit select the window. --show prints the device that -f picked, e.g.
    // /dev/loop3.
    cmd += " -o " + std::to_string(offset);
    if (length) cmd += " --sizelimit " + std::to_string(length);
    const auto r = runCommand(cmd + " " + shellQuote(image));
    // Only output starting with /dev/loop is taken, up to the newline. Otherwise path() stays
    // empty and the destructor does nothing.
    if (r.status == 0 && r.out.rfind("/dev/loop", 0) == 0) m_path = r.out.substr(0, r.out.find('\n'));
}

LoopDevice::~LoopDevice() {
    if (m_path.empty()) return;
    // The device is detached only once no process holds it, such as a FUSE driver that is still
    // ending.
    waitForRelease(m_path);
    runCommand("losetup -d " + shellQuote(m_path));
}

namespace {
std::string fuseCommand(const std::string& device, const std::string& mountPoint, bool ntfs, bool plain) {
    // Unless plain is set, fsname puts the device path in the source field of the mount table.
    const std::string options = plain ? "rw+" : "rw+,fsname=" + device;
    // ntfs-3g is given no options; only fusefat gets rw+ and fsname.
    return ntfs ? "ntfs-3g " + shellQuote(device) + " " + shellQuote(mountPoint)
                : "fusefat -o " + shellQuote(options) + " " + shellQuote(device) + " " + shellQuote(mountPoint);
}
} // namespace

FuseMount::FuseMount(const std::string& device, const std::string& mountPoint, bool ntfs, bool plain)
    : m_mountPoint(mountPoint), m_device(device) {
    mount(fuseCommand(device, mountPoint, ntfs, plain));
}

FuseMount::FuseMount(const std::string& device, const std::string& mountPoint, ExfatFuse)
    : m_mountPoint(mountPoint), m_device(device) {
    mount("mount.exfat-fuse " + shellQuote(device) + " " + shellQuote(mountPoint));
}

void FuseMount::mount(const std::string& cmd) {
    runCommand("mkdir -p " + shellQuote(m_mountPoint));
    const auto r = runCommand(cmd);
    // A zero exit status is not enough: the mount point must also appear in the mount table.
    m_ok = r.status == 0 && isMounted(m_mountPoint);
    if (!m_ok) m_error = cmd + ": " + r.err;
}

FuseMount::~FuseMount() { unmount(); }

bool FuseMount::unmount() {
    // Returns true when nothing is mounted, so a second call (e.g. the destructor's after
    // unmount()) does nothing.
    if (!isMounted(m_mountPoint)) return true;
    // A file closed just now may still count as open until the FUSE driver
    // has handled its release: try again for a while.
    bool done = false;
    for (int i = 0; i < 50 && !done; ++i) {
        done = runCommand("umount " + shellQuote(m_mountPoint) + " 2>/dev/null").status == 0;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // This wait happens even when every umount attempt failed.
    waitForRelease(m_device);
    return done;
}

bool isMounted(const std::string& mountPoint) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, mp;
        // In mountinfo the fifth field is the mount point, after mount ID, parent ID, major:minor
        // and root. It is compared exactly as written.
        f >> id >> parent >> dev >> root >> mp;
        if (mp == mountPoint) return true;
    }
    return false;
}

void waitForRelease(const std::string& device) {
    // Up to 100 checks 100 ms apart, about ten seconds. After that it returns silently even if the
    // device is still held.
    for (int i = 0; i < 100; ++i) {
        if (platform::processesHolding(device) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace rtv::test
