// Mount table, system disk, loop devices and program runs on Linux.
#include "platform/volumes.h"
#include "platform/posix/block_devices.h"

#include "platform/posix/fuse_drivers.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rtv::platform {

namespace {

// Reads the whole file and strips trailing newlines and spaces, so a sysfs value compares as bare
// text; a file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// An empty result stands for failure; disksOf returns at once on an empty directory, so an
// unresolvable device adds nothing.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Text after the last slash, or the whole path when there is none: ".../block/sda/sda1" gives
// "sda1".
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole disks below a block device number: the disk itself, the disk of
// a partition, the disks under a device-mapper or md device (through its
// slaves, a few levels deep).
void disksOf(const std::string& sysDir, std::set<std::string>& out, int depth) {
    // The depth cap stops the recursion through slaves links on deep or looping device stacks.
    if (sysDir.empty() || depth > 8) return;
    struct stat st {};
    const std::string slaves = sysDir + "/slaves";
    bool any = false;
    // A device with entries under slaves is stacked on them: only the disks found below are added,
    // never its own name. An empty slaves folder falls through to the partition test.
    if (::stat(slaves.c_str(), &st) == 0) {
        if (auto* dir = ::opendir(slaves.c_str())) {
            while (auto* e = ::readdir(dir)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                any = true;
                disksOf(realPath(slaves + "/" + n), out, depth + 1);
            }
            ::closedir(dir);
        }
    }
    if (any) return;
    // A partition's sysfs folder sits inside its disk's, so the parent folder names the disk:
    // ".../block/sda/sda2" adds "sda".
    if (::stat((sysDir + "/partition").c_str(), &st) == 0) {
        const size_t slash = sysDir.find_last_of('/');
        if (slash != std::string::npos) out.insert(baseName(sysDir.substr(0, slash)));
    } else {
        out.insert(baseName(sysDir));
    }
}

} // namespace

// Goes through the /sys/dev/block/MAJOR:MINOR link to the device's sysfs folder; a number whose
// link resolves to .../sda/sda2 yields {"sda"}.
std::set<std::string> disksOfNumber(dev_t dev) {
    std::set<std::string> out;
    disksOf(realPath("/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev))), out, 0);
    return out;
}

std::vector<MountEntry> mountTable() { return parseMountInfo(readAll("/proc/self/mountinfo")); }

std::vector<MountEntry> mountsOf(const std::string& deviceName) {
    std::vector<MountEntry> found;
    struct stat dev {};
    // Names that are empty or cannot be stat'ed have no mounts; neither does anything that is not
    // a block device or a regular file.
    if (deviceName.empty() || ::stat(deviceName.c_str(), &dev) != 0) return found;
    const bool block = S_ISBLK(dev.st_mode);
    if (!block && !S_ISREG(dev.st_mode)) return found;
    auto table = mountTable();
    // FUSE mounts whose source names no device: by what their driver holds.
    const auto held = posix::fuseDriverFiles(table);
    // held[i] is read for every index of table, so the driver files must come one list per table
    // entry, in the same order.
    for (size_t i = 0; i < table.size(); ++i) {
        MountEntry& m = table[i];
        // A kernel mount of a block device matches by the device number mountinfo records.
        bool mine = block && m.Major == major(dev.st_rdev) && m.Minor == minor(dev.st_rdev);
        struct stat src {};
        // Otherwise an existing absolute source path is compared: a block device by the number it
        // stands for, an image by device and inode, so different paths to one file still match.
        if (!mine && !m.Source.empty() && m.Source[0] == '/' && ::stat(m.Source.c_str(), &src) == 0)
            mine = block ? S_ISBLK(src.st_mode) && src.st_rdev == dev.st_rdev
                         : S_ISREG(src.st_mode) && src.st_dev == dev.st_dev && src.st_ino == dev.st_ino;
        for (const auto& f : held[i])
            mine = mine || (block ? f.Block && f.Rdev == dev.st_rdev
                                  : !f.Block && f.Dev == dev.st_dev && f.Ino == dev.st_ino);
        // Moving is fine: table is a local copy thrown away on return.
        if (mine) found.push_back(std::move(m));
    }
    return found;
}

bool isOnSystemDisk(const std::string& deviceName) {
    struct stat dev {};
    // Missing names and anything but a block device are never on the system disk.
    if (::stat(deviceName.c_str(), &dev) != 0 || !S_ISBLK(dev.st_mode)) return false;
    std::set<std::string> rootDisks;
    // Every entry at "/" is taken, since several mounts can be stacked there.
    for (const auto& m : mountTable()) {
        if (m.MountPoint != "/") continue;
        const auto disks = disksOfNumber(makedev(m.Major, m.Minor));
        rootDisks.insert(disks.begin(), disks.end());
        struct stat src {};
        // A source path naming a block device is checked as well as the recorded number, for when
        // the two differ; its disks join the root's.
        if (!m.Source.empty() && m.Source[0] == '/' && ::stat(m.Source.c_str(), &src) == 0 && S_ISBLK(src.st_mode)) {
            if (src.st_rdev == dev.st_rdev) return true;
            const auto more = disksOfNumber(src.st_rdev);
            rootDisks.insert(more.begin(), more.end());
        }
        if (m.Major == major(dev.st_rdev) && m.Minor == minor(dev.st_rdev)) return true;
    }
    // Last, a shared disk: a partition "sda3" while "/" is on "sda1" both give "sda" and so count
    // as the system disk.
    for (const auto& d : disksOfNumber(dev.st_rdev))
        if (rootDisks.count(d)) return true;
    return false;
}

// Compares the canonical path with each loop device's backing_file; loop devices with no backing
// file read as empty and never match. The first match in directory order wins; empty when the file
// cannot be resolved or /sys/block cannot be opened.
std::string loopDeviceOf(const std::string& file) {
    const std::string target = realPath(file);
    if (target.empty()) return {};
    if (auto* dir = ::opendir("/sys/block")) {
        std::string found;
        while (auto* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            // rfind at position 0 is a prefix test.
            if (n.rfind("loop", 0) != 0) continue;
            if (readAll("/sys/block/" + n + "/loop/backing_file") == target) {
                found = "/dev/" + n;
                break;
            }
        }
        ::closedir(dir);
        return found;
    }
    return {};
}

// Counts processes, not descriptors: a process with several descriptors on the target counts once.
// This process is skipped, and processes whose fd folder cannot be opened are not counted. A name
// that cannot be stat'ed gives 0.
int processesHolding(const std::string& deviceName) {
    struct stat target {};
    if (::stat(deviceName.c_str(), &target) != 0) return 0;
    const bool block = S_ISBLK(target.st_mode);
    const std::string self = std::to_string(::getpid());
    int holders = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (auto* p = ::readdir(proc)) {
        const std::string pid = p->d_name;
        // Only all-digit names under /proc are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;
        bool holds = false;
        while (auto* f = ::readdir(fds)) {
            struct stat st {};
            // Skips "." and ".."; stat follows each descriptor's link, and a descriptor closed
            // meanwhile is skipped.
            if (f->d_name[0] == '.' || ::stat((fdDir + "/" + f->d_name).c_str(), &st) != 0) continue;
            // A block device matches by the number it stands for; any other target by device and
            // inode, whatever the descriptor's file type.
            if (block ? S_ISBLK(st.st_mode) && st.st_rdev == target.st_rdev
                      : st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds) ++holders;
    }
    ::closedir(proc);
    return holders;
}

int unmountPath(const std::string& mountPoint) {
    // Flags 0: a plain unmount that fails while busy instead of detaching lazily; errno is taken
    // straight after the failed call.
    if (::umount2(mountPoint.c_str(), 0) == 0) return 0;
    return errno;
}

// -1 for an empty argv, a failed memfd_create, fork or waitpid, or a child that did not exit
// normally.
int runProgram(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return -1;
    // Output goes to an anonymous file, not a pipe: a driver that leaves a
    // daemon behind (ntfs-3g, fusefat) would keep a pipe open forever.
    const int out = ::memfd_create("retrovo-run", MFD_CLOEXEC);
    if (out < 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The argument array is built before fork, so the child only calls open, dup2, execvp and
    // _exit.
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out);
        return -1;
    }
    if (pid == 0) {
        // Input from /dev/null gives a prompting tool end of input. Output and errors share the
        // memfd, in write order; the dup2 copies lack close-on-exec, so they survive execvp. A
        // failed exec exits 127, reported as that status.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            ::close(out);
            return -1;
        }
    // pread from offset 0, because the child's writes left the shared file offset at the end. The
    // 1 MiB limit is checked before each 4096-byte read, so the text can pass it by up to 4095
    // bytes.
    if (output) {
        output->clear();
        char buf[4096];
        for (off_t at = 0; output->size() < (1u << 20);) {
            const ssize_t got = ::pread(out, buf, sizeof buf, at);
            if (got <= 0) break;
            output->append(buf, size_t(got));
            at += got;
        }
    }
    ::close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace rtv::platform
