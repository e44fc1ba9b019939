#include "platform/output_files.h"
#include "platform/posix/block_devices.h"
#include "platform/volumes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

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

namespace {

// The nearest part of `path` that exists (`path` itself when it does), its
// status in `st`. Empty, with errno set, when a part exists that cannot be
// looked into (a file in the middle of the path gives ENOTDIR).
std::string nearestExisting(const std::string& path, struct stat& st) {
    std::string probe = path.empty() ? "." : path;
    for (;;) {
        if (::stat(probe.c_str(), &st) == 0) return probe;
        if (errno != ENOENT || probe == "." || probe == "/") return {};
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        const size_t slash = probe.rfind('/');
        if (slash == std::string::npos) probe = ".";
        else probe.resize(slash == 0 ? 1 : slash);
    }
}

} // namespace

bool folderOnDiskOf(const std::string& folder, const std::string& deviceName) {
    std::string sourcePath = deviceName;
    struct stat source {};
    if (::stat(sourcePath.c_str(), &source) != 0) {
        // A window onto a file: "path@OFFSET+LENGTH".
        const size_t at = sourcePath.rfind('@');
        if (at == std::string::npos) return false;
        sourcePath.resize(at);
        if (::stat(sourcePath.c_str(), &source) != 0) return false;
    }
    // A folder still to be created lands where its nearest existing parent is.
    struct stat dst {};
    if (nearestExisting(folder, dst).empty()) return false;
    // What the folder's file system is read from. A FUSE file system (ntfs-3g,
    // fusefat) has a device number of its own: the mount table names the
    // device or file it serves.
    std::vector<struct stat> served;
    for (const MountEntry& m : mountTable()) {
        struct stat s {};
        if (makedev(m.Major, m.Minor) == dst.st_dev && !m.Source.empty() && m.Source[0] == '/' &&
            ::stat(m.Source.c_str(), &s) == 0)
            served.push_back(s);
    }
    if (S_ISBLK(source.st_mode)) {
        std::set<dev_t> numbers{dst.st_dev};
        for (const struct stat& s : served)
            if (S_ISBLK(s.st_mode)) numbers.insert(s.st_rdev);
        if (numbers.count(source.st_rdev)) return true;
        const std::set<std::string> sourceDisks = disksOfNumber(source.st_rdev);
        for (dev_t n : numbers)
            for (const std::string& d : disksOfNumber(n))
                if (sourceDisks.count(d)) return true;
        return false;
    }
    if (!S_ISREG(source.st_mode)) return false;
    // Writing beside a disk image never touches the bytes inside it; writing
    // into the image's own file system, mounted through FUSE or a loop
    // device, does.
    struct stat loop {};
    const std::string loopDevice = loopDeviceOf(sourcePath);
    const bool haveLoop = !loopDevice.empty() && ::stat(loopDevice.c_str(), &loop) == 0 && S_ISBLK(loop.st_mode);
    if (haveLoop && dst.st_dev == loop.st_rdev) return true;
    for (const struct stat& s : served) {
        if (S_ISREG(s.st_mode) && s.st_dev == source.st_dev && s.st_ino == source.st_ino) return true;
        if (haveLoop && S_ISBLK(s.st_mode) && s.st_rdev == loop.st_rdev) return true;
    }
    return false;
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
    // The part of the path that exists is the user's own: links in it are
    // theirs to have. The folders still missing are made one by one below
    // it, each opened from its parent and never through a link.
    struct stat st {};
    const std::string existing = nearestExisting(path, st);
    if (existing.empty()) {
        if (error) *error = errno;
        return {};
    }
    OutputFolder folder(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (error) *error = errno;
        return {};
    }
    // "." stands for a relative path's start unless the path begins with it.
    const bool relativeStart = existing == "." && path != "." && path.rfind("./", 0) != 0;
    const std::string rest = relativeStart ? path : path.substr(std::min(existing.size(), path.size()));
    for (size_t pos = 0; pos < rest.size();) {
        size_t slash = rest.find('/', pos);
        if (slash == std::string::npos) slash = rest.size();
        const std::string part = rest.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (::mkdirat(folder.fd(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            if (error) *error = errno;
            return {};
        }
        OutputFolder next(openFolderAt(folder.fd(), part.c_str()));
        if (!next.isOpen()) {
            if (error) *error = errno == ELOOP ? ENOTDIR : errno;
            return {};
        }
        folder = std::move(next);
    }
    return folder;
}

bool sameFolderAt(const OutputFolder& folder, const std::string& path) {
    struct stat held {}, now {};
    return folder.isOpen() && ::fstat(folder.fd(), &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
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

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool destinationUsable(const std::string& path, int* error) {
    if (error) *error = 0;
    if (path.empty()) {
        if (error) *error = ENOENT;
        return false;
    }
    // The nearest part of the path that exists decides.
    struct stat st {};
    const std::string probe = nearestExisting(path, st);
    if (probe.empty()) {
        if (error) *error = errno;
        return false;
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
