// Clean Drive on exFAT: how the volume is recognised, formatted and mounted
// again, and which folders hold the entry sets of deleted files.
#include "clean/clean_internal.h"

#include "exfat/exfat_scan.h"
#include "exfat/exfat_volume.h"
#include "platform/device.h"

#include <algorithm>

namespace rtv::clean {

bool isExfat(const std::string& device) {
    const platform::DevicePtr d = platform::openDevice(device);
    if (!d) return false;
    std::vector<uint8_t> sector(512);
    return d->readAt(0, sector) == int64_t(sector.size()) && hasExfatSignature(ByteView(sector.data(), sector.size()));
}

std::vector<std::string> exfatFormatCommand(const std::string& label, const std::string& device) {
    std::vector<std::string> argv{"mkfs.exfat"};
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    argv.push_back(device);
    return argv;
}

std::vector<std::string> exfatFuseMountCommand(const std::string& source, const std::string& mountPoint) {
    return {"mount.exfat-fuse", source, mountPoint};
}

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
