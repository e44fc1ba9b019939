// QEMU copy-on-write disks (qcow and qcow2) through libqcow. An overlay made
// on a backing file reads the clusters it lacks from it; the backing file is
// named in the header (a big-endian offset and length at bytes 8 and 16).
#include "image/containers.h"
#include "image/library_device.h"

#include "common/byte_view.h"

#include <libqcow.h>

#include <array>

namespace rtv::image {
namespace {

RTV_IMAGE_LIBRARY(Qcow, libqcow, libqcow_file, libqcow_file_read_buffer_at_offset);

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

class QcowDevice final : public HandleDevice<Qcow> {
  public:
    // `depth` counts the backing files above the disk first opened.
    bool open(const std::string& path, std::string& error, int depth) {
        if (!openHandle(libqcow_file_open, path, LIBQCOW_OPEN_READ, error)) return false;
        uint32_t encryption = LIBQCOW_ENCRYPTION_METHOD_NONE;
        if (libqcow_file_get_encryption_method(m_handle, &encryption, nullptr) == 1 &&
            encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
            error = "the virtual disk is encrypted";
            return false;
        }
        libqcow_error_t* e = nullptr;
        size64_t mediaSize = 0;
        if (libqcow_file_get_media_size(m_handle, &mediaSize, &e) != 1) {
            error = "the virtual disk's size could not be read: " + errorText(e);
            return false;
        }
        m_size = mediaSize;
        const std::string backing = backingFileName(path);
        return backing.empty() || attachParent<QcowDevice>(path, backing, depth, error,
                                                           libqcow_file_set_parent_file, nullptr);
    }
};

} // namespace

platform::DevicePtr openQcow(const std::string& path, std::string& error) {
    return openAsDevice<QcowDevice>(path, error);
}

} // namespace rtv::image
