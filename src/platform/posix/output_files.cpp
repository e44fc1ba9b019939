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

// ---------------------------------------------------------------- output folders

OutputFolder::~OutputFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

namespace {
constexpr unsigned MaxFolderNumber = 10'000;

int openFolderAt(int dirFd, const char* name) {
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string numbered(const std::string& name, unsigned n) {
    return n == 0 ? name : name + "(" + std::to_string(n) + ")";
}
} // namespace

OutputFolder openDestination(const std::string& path, int* error) {
    if (error) *error = 0;
    if (path.empty()) {
        if (error) *error = ENOENT;
        return {};
    }
    // Create the missing parents one by one (the user's own path: links
    // in it are theirs to have).
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            if (error) *error = errno;
            return {};
        }
        pos = slash + 1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return {};
    }
    return OutputFolder(fd);
}

OutputFolder openSubfolder(const OutputFolder& parent, const std::string& name, std::string& used, int* error) {
    if (error) *error = 0;
    if (!parent.isOpen() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        if (error) *error = EINVAL;
        return {};
    }
    for (unsigned n = 0; n <= MaxFolderNumber; ++n) {
        const std::string candidate = numbered(name, n);
        int fd = openFolderAt(parent.fd(), candidate.c_str());
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(parent.fd(), candidate.c_str(), 0777) != 0 && errno != EEXIST) {
                if (error) *error = errno;
                return {};
            }
            fd = openFolderAt(parent.fd(), candidate.c_str());
        }
        if (fd >= 0) {
            used = candidate;
            return OutputFolder(fd);
        }
        // ENOTDIR: a file or a device; ELOOP: a symbolic link. Either way
        // the name is taken by something we will not write into.
        if (errno != ENOTDIR && errno != ELOOP) {
            if (error) *error = errno;
            return {};
        }
    }
    if (error) *error = EEXIST;
    return {};
}

std::FILE* createFileIn(const OutputFolder& folder, const std::string& name, int* error) {
    if (error) *error = 0;
    if (!folder.isOpen() || name.empty() || name.find('/') != std::string::npos) {
        if (error) *error = EINVAL;
        return nullptr;
    }
    const int fd =
        ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        if (error) *error = errno;
        ::close(fd);
        ::unlinkat(folder.fd(), name.c_str(), 0);
    }
    return f;
}

bool removeFileIn(const OutputFolder& folder, const std::string& name) {
    return folder.isOpen() && ::unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

bool existsIn(const OutputFolder& folder, const std::string& name) {
    struct stat st {};
    return folder.isOpen() && ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool destinationUsable(const std::string& path, int* error) {
    if (error) *error = 0;
    if (path.empty()) {
        if (error) *error = ENOENT;
        return false;
    }
    std::string probe = path;
    struct stat st {};
    // The nearest part of the path that exists decides.
    while (::stat(probe.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            if (error) *error = errno;
            return false;
        }
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        const size_t slash = probe.rfind('/');
        if (slash == std::string::npos) probe = ".";
        else probe.resize(slash == 0 ? 1 : slash);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error = ENOTDIR;
        return false;
    }
    if (::access(probe.c_str(), W_OK | X_OK) != 0) {
        if (error) *error = errno;
        return false;
    }
    return true;
}

} // namespace rtv::platform
