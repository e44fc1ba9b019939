// Virtual hard disks, VHD (fixed, dynamic, differencing) and VHDX, through
// libvhdi. A differencing disk holds only the blocks written after it was
// made; the rest are read from its parent, which it names and which must be
// next to it or where it says.
#include "image/containers.h"
#include "image/library_device.h"

#include <libvhdi.h>

#include <cstring>

namespace rtv::image {
namespace {

RTV_IMAGE_LIBRARY(Vhdi, libvhdi, libvhdi_file, libvhdi_file_read_buffer_at_offset);

class VhdiDevice final : public HandleDevice<Vhdi> {
  public:
    // `depth` counts the parents above the disk first opened, so that a
    // chain naming itself ends.
    bool open(const std::string& path, std::string& error, int depth) {
        if (!openHandle(libvhdi_file_open, path, LIBVHDI_OPEN_READ, error)) return false;
        libvhdi_error_t* e = nullptr;
        uint32_t diskType = 0;
        size64_t mediaSize = 0;
        if (libvhdi_file_get_disk_type(m_handle, &diskType, &e) != 1 ||
            libvhdi_file_get_media_size(m_handle, &mediaSize, &e) != 1) {
            error = "the virtual disk's header could not be read: " + errorText(e);
            return false;
        }
        m_size = mediaSize;
        uint32_t bytesPerSector = 0;
        if (libvhdi_file_get_bytes_per_sector(m_handle, &bytesPerSector, nullptr) == 1 &&
            bytesPerSector)
            m_sectorSize = bytesPerSector;
        if (diskType != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return true;

        const std::string stored =
            libraryString(m_handle, libvhdi_file_get_utf8_parent_filename_size,
                          libvhdi_file_get_utf8_parent_filename);
        // The parent's identifier, as the child recorded it when it was made.
        uint8_t wanted[16] = {};
        const bool known =
            libvhdi_file_get_parent_identifier(m_handle, wanted, sizeof wanted, nullptr) == 1;
        return attachParent<VhdiDevice>(
            path, stored, depth, error, libvhdi_file_set_parent_file,
            [&](libvhdi_file_t* parent) -> std::string {
                uint8_t found[16] = {};
                if (known &&
                    libvhdi_file_get_identifier(parent, found, sizeof found, nullptr) == 1 &&
                    std::memcmp(wanted, found, sizeof wanted) != 0)
                    return "is not the disk it was made from";
                return {};
            });
    }
};

} // namespace

platform::DevicePtr openVhdi(const std::string& path, std::string& error) {
    return openAsDevice<VhdiDevice>(path, error);
}

} // namespace rtv::image
