// What the container devices share: a read-only device over the handle of
// one of the image libraries, and the text of that library's errors.
#pragma once

#include "platform/device.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace rtv::image {

// The handles of the image libraries keep a current offset and chunk caches,
// so reads through one are serialised; the scans may read from several
// threads. Subclasses read within the device's bounds under the lock.
class LibraryDevice : public platform::Device {
  public:
    int64_t readAt(uint64_t offset, std::span<uint8_t> dst) final {
        if (offset >= m_size || dst.empty()) return 0;
        dst = dst.first(static_cast<size_t>(std::min<uint64_t>(dst.size(), m_size - offset)));
        std::lock_guard lock(m_mutex);
        const int64_t got = readLocked(offset, dst);
        if (got < 0) setLastError(5); // EIO: counted like a bad sector
        return got;
    }
    uint64_t size() const final { return m_size; }
    uint32_t sectorSize() const final { return m_sectorSize; }

  protected:
    virtual int64_t readLocked(uint64_t offset, std::span<uint8_t> dst) = 0;
    uint64_t m_size = 0;
    uint32_t m_sectorSize = 512;

  private:
    std::mutex m_mutex;
};

// The message of a library error, and frees it. The libraries share one
// error scheme: a backtrace of messages "function: text", the first the
// cause ("unsupported signature") and one of the next usually what was being
// read ("unable to read image header"). The message says both, the cause
// last: "image header: unsupported signature".
std::string errorFromBacktrace(const std::string& backtrace);

template <class Error, class Release>
std::string libraryError(Error*& error, int (*backtrace)(Error*, char*, size_t), Release release) {
    if (!error) return "unknown error";
    char text[4096] = {};
    backtrace(error, text, sizeof text);
    release(&error);
    return errorFromBacktrace(text);
}

// The folder of `path` with its trailing separator ("" for a bare name).
inline std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a child disk names as its parent (`storedName`): the name as
// stored when that file exists, else its last component next to the child
// (virtual disks are moved with their parents, and a stored path may be
// another system's). Empty, with `error` saying why, when there is none or
// the chain of parents is `depth` deep already (a chain naming itself).
std::string locateParent(const std::string& childPath, const std::string& storedName, int depth,
                         std::string& error);

} // namespace rtv::image
