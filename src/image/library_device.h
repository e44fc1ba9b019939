// What the container devices share: a read-only device over the handle of
// one of the image libraries, and the text of that library's errors.
#pragma once

#include "platform/device.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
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

// The calls on the handle of one image library, which the libraries spell
// alike: `lib` is the library's prefix (libvhdi), `handle` its handle's
// (libvhdi_file) and `readAt` its positioned read.
#define RTV_IMAGE_LIBRARY(Name, lib, handle, readAt)                                               \
    struct Name {                                                                                  \
        using Handle = handle##_t;                                                                 \
        using Error = lib##_error_t;                                                               \
        static constexpr auto initialize = handle##_initialize;                                    \
        static constexpr auto close = handle##_close;                                              \
        static constexpr auto release = handle##_free;                                             \
        static constexpr auto read = readAt;                                                       \
        static constexpr auto backtrace = lib##_error_backtrace_sprint;                            \
        static constexpr auto releaseError = lib##_error_free;                                     \
    }

// A device over one handle of an image library (`Calls`, see
// RTV_IMAGE_LIBRARY), and the parent disk it reads through, if any.
template <class Calls> class HandleDevice : public LibraryDevice {
  public:
    using Handle = typename Calls::Handle;
    using Error = typename Calls::Error;

    ~HandleDevice() override {
        if (!m_handle) return;
        Calls::close(m_handle, nullptr);
        Calls::release(&m_handle, nullptr);
    }

  protected:
    static std::string errorText(Error*& error) {
        return libraryError(error, Calls::backtrace, Calls::releaseError);
    }

    // Makes the handle and opens `path` with the library's `open`.
    template <class Open>
    bool openHandle(Open open, const std::string& path, int flags, std::string& error) {
        Error* e = nullptr;
        if (Calls::initialize(&m_handle, &e) != 1 || open(m_handle, path.c_str(), flags, &e) != 1) {
            error = "the virtual disk could not be opened: " + errorText(e);
            return false;
        }
        return true;
    }

    int64_t readLocked(uint64_t offset, std::span<uint8_t> dst) override {
        Error* e = nullptr;
        const auto got = Calls::read(m_handle, dst.data(), dst.size(), offset, &e);
        if (got < 0) Calls::releaseError(&e);
        return got;
    }

    // A child disk reads the blocks it lacks from the parent it names
    // (`stored`): opens it as a `Child` one level deeper, checks with
    // `mismatch` that it is the disk the child was made from (empty: it is,
    // else why not), and hands it to the library with `setParent`.
    template <class Child, class SetParent>
    bool attachParent(const std::string& path, const std::string& stored, int depth,
                      std::string& error, SetParent setParent,
                      const std::function<std::string(Handle*)>& mismatch) {
        const std::string parentPath = locateParent(path, stored, depth, error);
        if (parentPath.empty()) return false;
        auto parent = std::make_shared<Child>();
        std::string why;
        if (!parent->open(parentPath, why, depth + 1)) {
            error = "its parent disk " + parentPath + " could not be opened: " + why;
            return false;
        }
        Handle* parentHandle = static_cast<HandleDevice&>(*parent).m_handle;
        if (mismatch) why = mismatch(parentHandle);
        Error* e = nullptr;
        if (why.empty() && setParent(m_handle, parentHandle, &e) != 1)
            why = "does not fit it: " + errorText(e);
        if (!why.empty()) {
            error = "its parent disk " + parentPath + " " + why;
            return false;
        }
        m_parent = std::move(parent);
        return true;
    }

    Handle* m_handle = nullptr;

  private:
    // Read through m_handle, under this device's lock; released after it.
    std::shared_ptr<HandleDevice> m_parent;
};

// A string a library hands out in two calls, its size and then its UTF-8
// bytes; empty when there is none.
template <class Handle, class SizeCall, class GetCall>
std::string libraryString(Handle* handle, SizeCall size, GetCall get) {
    size_t length = 0;
    if (size(handle, &length, nullptr) != 1 || length <= 1) return {};
    std::string text(length, '\0');
    if (get(handle, reinterpret_cast<uint8_t*>(text.data()), length, nullptr) != 1) return {};
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Opens a container as a `Device` (its `open(path, error, depth)`), the
// disk first opened being at depth 0.
template <class Device>
platform::DevicePtr openAsDevice(const std::string& path, std::string& error) {
    auto device = std::make_shared<Device>();
    if (!device->open(path, error, 0)) return nullptr;
    return device;
}

} // namespace rtv::image
