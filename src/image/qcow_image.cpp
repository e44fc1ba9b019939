// QEMU copy-on-write disks (qcow and qcow2) through libqcow. An overlay made
// on a backing file reads the clusters it lacks from it; the backing file is
// named in the header (a big-endian offset and length at bytes 8 and 16).
#include "image/containers.h"
#include "image/library_device.h"

#include "common/byte_view.h"
#include "platform/device.h"

#include <libqcow.h>

#include <array>

namespace rtv::image {
namespace {

std::string qcowError(libqcow_error_t*& error) {
    return libraryError(error, libqcow_error_backtrace_sprint, libqcow_error_free);
}

// The backing file's name as the header stores it; empty when it has none.
std::string backingFileName(const std::string& path) {
    auto file = platform::openDevice(path);
    if (!file) return {};
    std::array<uint8_t, 20> header{};
    if (file->readAt(0, header) != int64_t(header.size())) return {};
    const ByteView h(header.data(), header.size());
    const uint64_t offset = h.be(8, 8);
    const uint32_t length = h.u32be(16);
    if (offset == 0 || length == 0 || length > 1023) return {};
    std::string name(length, '\0');
    if (file->readAt(offset, std::span(reinterpret_cast<uint8_t*>(name.data()), name.size())) !=
        int64_t(length))
        return {};
    return name;
}

class QcowDevice final : public LibraryDevice {
  public:
    ~QcowDevice() override {
        if (!m_file) return;
        libqcow_file_close(m_file, nullptr);
        libqcow_file_free(&m_file, nullptr);
    }

    bool open(const std::string& path, std::string& error, int depth) {
        libqcow_error_t* e = nullptr;
        if (libqcow_file_initialize(&m_file, &e) != 1 ||
            libqcow_file_open(m_file, path.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
            error = "the virtual disk could not be opened: " + qcowError(e);
            return false;
        }
        uint32_t encryption = LIBQCOW_ENCRYPTION_METHOD_NONE;
        if (libqcow_file_get_encryption_method(m_file, &encryption, nullptr) == 1 &&
            encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
            error = "the virtual disk is encrypted";
            return false;
        }
        size64_t mediaSize = 0;
        if (libqcow_file_get_media_size(m_file, &mediaSize, &e) != 1) {
            error = "the virtual disk's size could not be read: " + qcowError(e);
            return false;
        }
        m_size = mediaSize;
        const std::string backing = backingFileName(path);
        return backing.empty() || openParent(path, backing, error, depth);
    }

  protected:
    int64_t readLocked(uint64_t offset, std::span<uint8_t> dst) override {
        libqcow_error_t* e = nullptr;
        const ssize_t got =
            libqcow_file_read_buffer_at_offset(m_file, dst.data(), dst.size(), off64_t(offset), &e);
        if (got < 0) libqcow_error_free(&e);
        return got;
    }

  private:
    bool openParent(const std::string& path, const std::string& stored, std::string& error,
                    int depth) {
        const std::string parentPath = locateParent(path, stored, depth, error);
        if (parentPath.empty()) return false;
        m_parent = std::make_shared<QcowDevice>();
        std::string parentError;
        if (!m_parent->open(parentPath, parentError, depth + 1)) {
            error = "its backing file " + parentPath + " could not be opened: " + parentError;
            return false;
        }
        libqcow_error_t* e = nullptr;
        if (libqcow_file_set_parent_file(m_file, m_parent->m_file, &e) != 1) {
            error = "its backing file " + parentPath + " does not fit it: " + qcowError(e);
            return false;
        }
        return true;
    }

    libqcow_file_t* m_file = nullptr;
    std::shared_ptr<QcowDevice> m_parent; // read by m_file, under this device's lock
};

} // namespace

platform::DevicePtr openQcow(const std::string& path, std::string& error) {
    auto device = std::make_shared<QcowDevice>();
    if (!device->open(path, error, 0)) return nullptr;
    return device;
}

} // namespace rtv::image
