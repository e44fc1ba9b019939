#include "platform/output_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace rtv::platform {

namespace {

timespec toTimespec(double unixSeconds) {
    timespec ts{};
    const double whole = std::floor(unixSeconds);
    ts.tv_sec = static_cast<time_t>(whole);
    ts.tv_nsec = static_cast<long>((unixSeconds - whole) * 1e9);
    if (ts.tv_nsec < 0 || ts.tv_nsec > 999'999'999) ts.tv_nsec = 0;
    return ts;
}

// The whole disk a block device belongs to, as "MAJ:MIN" of the disk; the
// device's own numbers when sysfs does not tell.
std::string diskOf(dev_t dev) {
    const std::string own = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    const std::string base = "/sys/dev/block/" + own;
    char resolved[PATH_MAX];
    if (!realpath(base.c_str(), resolved)) return own;
    std::string dir(resolved);
    if (access((dir + "/partition").c_str(), F_OK) != 0) return own;
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return own;
    std::string parent = dir.substr(0, slash) + "/dev";
    FILE* f = std::fopen(parent.c_str(), "r");
    if (!f) return own;
    char text[32] = {};
    const bool ok = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!ok) return own;
    std::string disk(text);
    while (!disk.empty() && (disk.back() == '\n' || disk.back() == ' ')) disk.pop_back();
    return disk.empty() ? own : disk;
}

} // namespace

std::FILE* createOutputFile(const std::string& path, int* error) {
    std::FILE* fp = std::fopen(path.c_str(), "w+bx");
    if (error) *error = fp ? 0 : errno;
    return fp;
}

bool setFileTimes(std::FILE* file, double createdUnixSeconds, double modifiedUnixSeconds) {
    (void)createdUnixSeconds; // no creation time to set here
    if (!file || std::fflush(file) != 0) return false;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = toTimespec(modifiedUnixSeconds);
    return futimens(fileno(file), times) == 0;
}

bool folderOnDiskOf(const std::string& folder, const std::string& deviceName) {
    std::string path = deviceName;
    struct stat dev {};
    if (stat(path.c_str(), &dev) != 0) {
        // A window onto a file: "path@OFFSET+LENGTH".
        const size_t at = path.rfind('@');
        if (at == std::string::npos) return false;
        path.resize(at);
        if (stat(path.c_str(), &dev) != 0) return false;
    }
    if (!S_ISBLK(dev.st_mode)) return false;
    // A folder still to be created lands on the disk of its nearest
    // existing parent.
    struct stat dst {};
    std::string probe = folder.empty() ? "." : folder;
    while (stat(probe.c_str(), &dst) != 0) {
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        const size_t slash = probe.rfind('/');
        if (slash == std::string::npos) {
            probe = ".";
        } else if (slash == 0) {
            probe = "/";
        } else {
            probe.resize(slash);
        }
        if (stat(probe.c_str(), &dst) == 0) break;
        if (probe == "/" || probe == ".") return false;
    }
    if (dst.st_dev == dev.st_rdev) return true;
    return diskOf(dst.st_dev) == diskOf(dev.st_rdev);
}

} // namespace rtv::platform
