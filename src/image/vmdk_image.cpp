// Virtual machine disks through libvmdk: a monolithic sparse or
// stream-optimised file, or a text descriptor naming its extent files (a
// disk split into 2 GB extents, a flat disk), which are looked for next to it.
// A snapshot disk reads the blocks it lacks from the parent it names.
#include "image/containers.h"
#include "image/library_device.h"

#include <libvmdk.h>

#include <cstring>

namespace rtv::image {
namespace {

std::string vmdkError(libvmdk_error_t*& error) {
    return libraryError(error, libvmdk_error_backtrace_sprint, libvmdk_error_free);
}

class VmdkDevice final : public LibraryDevice {
  public:
    ~VmdkDevice() override {
        if (!m_handle) return;
        libvmdk_handle_close(m_handle, nullptr);
        libvmdk_handle_free(&m_handle, nullptr);
    }

    bool open(const std::string& path, std::string& error, int depth) {
        libvmdk_error_t* e = nullptr;
        if (libvmdk_handle_initialize(&m_handle, &e) != 1 ||
            libvmdk_handle_open(m_handle, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
            error = "the virtual disk could not be opened: " + vmdkError(e);
            return false;
        }
        const std::string folder = folderOf(path).empty() ? std::string("./") : folderOf(path);
        if (libvmdk_handle_set_extent_data_files_path(m_handle, folder.c_str(), folder.size(),
                                                      &e) != 1 ||
            libvmdk_handle_open_extent_data_files(m_handle, &e) != 1) {
            error = "the virtual disk's extent files could not be opened: " + vmdkError(e);
            return false;
        }
        size64_t mediaSize = 0;
        if (libvmdk_handle_get_media_size(m_handle, &mediaSize, &e) != 1) {
            error = "the virtual disk's size could not be read: " + vmdkError(e);
            return false;
        }
        m_size = mediaSize;
        uint32_t parentId = 0xffffffff;
        if (libvmdk_handle_get_parent_content_identifier(m_handle, &parentId, nullptr) == 1 &&
            parentId != 0xffffffff)
            return openParent(path, parentId, error, depth);
        return true;
    }

  protected:
    int64_t readLocked(uint64_t offset, std::span<uint8_t> dst) override {
        libvmdk_error_t* e = nullptr;
        const ssize_t got = libvmdk_handle_read_buffer_at_offset(m_handle, dst.data(), dst.size(),
                                                                 off64_t(offset), &e);
        if (got < 0) libvmdk_error_free(&e);
        return got;
    }

  private:
    bool openParent(const std::string& path, uint32_t parentId, std::string& error, int depth) {
        libvmdk_error_t* e = nullptr;
        size_t nameSize = 0;
        std::string stored;
        if (libvmdk_handle_get_utf8_parent_filename_size(m_handle, &nameSize, nullptr) == 1 &&
            nameSize > 1) {
            stored.resize(nameSize);
            if (libvmdk_handle_get_utf8_parent_filename(
                    m_handle, reinterpret_cast<uint8_t*>(stored.data()), nameSize, nullptr) != 1)
                stored.clear();
            stored.resize(std::strlen(stored.c_str()));
        }
        const std::string parentPath = locateParent(path, stored, depth, error);
        if (parentPath.empty()) return false;
        m_parent = std::make_shared<VmdkDevice>();
        std::string parentError;
        if (!m_parent->open(parentPath, parentError, depth + 1)) {
            error = "its parent disk " + parentPath + " could not be opened: " + parentError;
            return false;
        }
        uint32_t found = 0;
        if (libvmdk_handle_get_content_identifier(m_parent->m_handle, &found, nullptr) == 1 &&
            found != parentId) {
            error = "its parent disk " + parentPath + " has changed since the snapshot was taken";
            return false;
        }
        if (libvmdk_handle_set_parent_handle(m_handle, m_parent->m_handle, &e) != 1) {
            error = "its parent disk " + parentPath + " does not fit it: " + vmdkError(e);
            return false;
        }
        return true;
    }

    libvmdk_handle_t* m_handle = nullptr;
    std::shared_ptr<VmdkDevice> m_parent; // read by m_handle, under this device's lock
};

} // namespace

platform::DevicePtr openVmdk(const std::string& path, std::string& error) {
    auto device = std::make_shared<VmdkDevice>();
    if (!device->open(path, error, 0)) return nullptr;
    return device;
}

} // namespace rtv::image
