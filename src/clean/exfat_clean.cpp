// Clean Drive on exFAT: which folders hold the entry sets of deleted files
// (the format and the FUSE mount are the file-system table's).
#include "clean/clean_internal.h"

#include "exfat/exfat_scan.h"
#include "exfat/exfat_volume.h"
#include "platform/device.h"

#include <algorithm>

namespace rtv::clean {

std::optional<std::vector<std::string>> exfatFoldersWithDeletedSets(const std::string& device) {
    const std::unique_ptr<ExfatVolume> volume = ExfatVolume::open(platform::openDevice(device), device);
    if (!volume) return std::nullopt;
    std::vector<std::string> folders;
    for (const ExfatFound& f : scanExfat(*volume).Files) {
        // Sets in a deleted folder lie in its clusters, which are free.
        if (!f.Set.Deleted || f.InDeletedFolder) continue;
        if (std::find(folders.begin(), folders.end(), f.FolderPath) == folders.end()) folders.push_back(f.FolderPath);
    }
    return folders;
}

} // namespace rtv::clean
