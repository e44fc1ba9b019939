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

std::string vhdiError(libvhdi_error_t*& error) {
    return libraryError(error, libvhdi_error_backtrace_sprint, libvhdi_error_free);
}

class VhdiDevice final : public LibraryDevice {
  public:
    ~VhdiDevice() override {
        if (!m_file) return;
        libvhdi_file_close(m_file, nullptr);
        libvhdi_file_free(&m_file, nullptr);
    }

    // `depth` counts the parents above the disk first opened, so that a
    // chain naming itself ends.
    bool open(const std::string& path, std::string& error, int depth) {
        libvhdi_error_t* e = nullptr;
        if (libvhdi_file_initialize(&m_file, &e) != 1 ||
            libvhdi_file_open(m_file, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1) {
            error = "the virtual disk could not be opened: " + vhdiError(e);
            return false;
        }
        uint32_t diskType = 0;
        size64_t mediaSize = 0;
        if (libvhdi_file_get_disk_type(m_file, &diskType, &e) != 1 ||
            libvhdi_file_get_media_size(m_file, &mediaSize, &e) != 1) {
            error = "the virtual disk's header could not be read: " + vhdiError(e);
            return false;
        }
        m_size = mediaSize;
        uint32_t bytesPerSector = 0;
        if (libvhdi_file_get_bytes_per_sector(m_file, &bytesPerSector, nullptr) == 1 &&
            bytesPerSector)
            m_sectorSize = bytesPerSector;
        if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) return openParent(path, error, depth);
        return true;
    }

  protected:
    int64_t readLocked(uint64_t offset, std::span<uint8_t> dst) override {
        libvhdi_error_t* e = nullptr;
        const ssize_t got =
            libvhdi_file_read_buffer_at_offset(m_file, dst.data(), dst.size(), off64_t(offset), &e);
        if (got < 0) libvhdi_error_free(&e);
        return got;
    }

  private:
    bool openParent(const std::string& path, std::string& error, int depth) {
        libvhdi_error_t* e = nullptr;
        size_t nameSize = 0;
        std::string stored;
        if (libvhdi_file_get_utf8_parent_filename_size(m_file, &nameSize, &e) == 1 &&
            nameSize > 1) {
            stored.resize(nameSize);
            if (libvhdi_file_get_utf8_parent_filename(
                    m_file, reinterpret_cast<uint8_t*>(stored.data()), nameSize, &e) != 1)
                stored.clear();
            stored.resize(std::strlen(stored.c_str()));
        }
        libvhdi_error_free(&e);
        const std::string parentPath = locateParent(path, stored, depth, error);
        if (parentPath.empty()) return false;
        m_parent = std::make_shared<VhdiDevice>();
        std::string parentError;
        if (!m_parent->open(parentPath, parentError, depth + 1)) {
            error = "its parent disk " + parentPath + " could not be opened: " + parentError;
            return false;
        }
        uint8_t wanted[16] = {}, found[16] = {};
        if (libvhdi_file_get_parent_identifier(m_file, wanted, sizeof wanted, nullptr) == 1 &&
            libvhdi_file_get_identifier(m_parent->m_file, found, sizeof found, nullptr) == 1 &&
            std::memcmp(wanted, found, sizeof wanted) != 0) {
            error = "its parent disk " + parentPath + " is not the disk it was made from";
            return false;
        }
        if (libvhdi_file_set_parent_file(m_file, m_parent->m_file, &e) != 1) {
            error = "its parent disk " + parentPath + " does not fit it: " + vhdiError(e);
            return false;
        }
        return true;
    }

    libvhdi_file_t* m_file = nullptr;
    std::shared_ptr<VhdiDevice> m_parent; // read by m_file, under this device's lock
};

} // namespace

platform::DevicePtr openVhdi(const std::string& path, std::string& error) {
    auto device = std::make_shared<VhdiDevice>();
    if (!device->open(path, error, 0)) return nullptr;
    return device;
}

} // namespace rtv::image
