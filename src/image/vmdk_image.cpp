// Virtual machine disks through libvmdk: a monolithic sparse or
// stream-optimised file, or a text descriptor naming its extent files (a
// disk split into 2 GB extents, a flat disk), which are looked for next to it.
// A snapshot disk reads the blocks it lacks from the parent it names.
#include "image/containers.h"
#include "image/library_device.h"

#include <libvmdk.h>

namespace rtv::image {
namespace {

RTV_IMAGE_LIBRARY(Vmdk, libvmdk, libvmdk_handle, libvmdk_handle_read_buffer_at_offset);

class VmdkDevice final : public HandleDevice<Vmdk> {
  public:
    // `depth` counts the parents above the disk first opened.
    bool open(const std::string& path, std::string& error, int depth) {
        if (!openHandle(libvmdk_handle_open, path, LIBVMDK_OPEN_READ, error)) return false;
        libvmdk_error_t* e = nullptr;
        const std::string folder = folderOf(path).empty() ? std::string("./") : folderOf(path);
        if (libvmdk_handle_set_extent_data_files_path(m_handle, folder.c_str(), folder.size(),
                                                      &e) != 1 ||
            libvmdk_handle_open_extent_data_files(m_handle, &e) != 1) {
            error = "the virtual disk's extent files could not be opened: " + errorText(e);
            return false;
        }
        size64_t mediaSize = 0;
        if (libvmdk_handle_get_media_size(m_handle, &mediaSize, &e) != 1) {
            error = "the virtual disk's size could not be read: " + errorText(e);
            return false;
        }
        m_size = mediaSize;
        // A snapshot names its parent's content identifier; the rest none.
        uint32_t parentId = 0xffffffff;
        if (libvmdk_handle_get_parent_content_identifier(m_handle, &parentId, nullptr) != 1 ||
            parentId == 0xffffffff)
            return true;

        const std::string stored =
            libraryString(m_handle, libvmdk_handle_get_utf8_parent_filename_size,
                          libvmdk_handle_get_utf8_parent_filename);
        return attachParent<VmdkDevice>(
            path, stored, depth, error, libvmdk_handle_set_parent_handle,
            [&](libvmdk_handle_t* parent) -> std::string {
                uint32_t found = 0;
                if (libvmdk_handle_get_content_identifier(parent, &found, nullptr) == 1 &&
                    found != parentId)
                    return "has changed since the snapshot was taken";
                return {};
            });
    }
};

} // namespace

platform::DevicePtr openVmdk(const std::string& path, std::string& error) {
    return openAsDevice<VmdkDevice>(path, error);
}

} // namespace rtv::image
