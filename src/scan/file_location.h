// Where a found file's data lies on its disk, for listings that scripts read.
#pragma once

#include "common/records.h"

#include <cstdint>
#include <optional>

namespace rtv {

// Byte offsets of files' first data bytes on the disk or disk image their
// drive lies on (a volume's own offset included), for the kinds whose
// engines record where the data starts: the first cluster of FAT and exFAT
// entries, the first cluster of non-resident NTFS data, the start of a
// SmartScan find. Files held inside an MFT record, or whose first cluster is
// unknown, have none. Cluster positions come from the volume's geometry
// (common/file_system.h), read once per drive.
class FileLocator {
public:
    std::optional<int64_t> diskOffset(const FileInfo& file);
};

} // namespace rtv
