// Where a found file's data lies on its disk, for listings that scripts read.
#pragma once

#include "common/records.h"

#include <cstdint>
#include <map>
#include <optional>

namespace rtv {

// Byte offsets of files' first data bytes on the disk or disk image their
// drive lies on (a volume's own offset included), for the kinds whose
// engines record where the data starts: the first cluster of FAT entries,
// the first cluster of non-resident NTFS data, the start of a SmartScan find.
// Files held inside an MFT record, or whose first cluster is unknown, have
// none. The volume geometry each FAT and NTFS drive needs is read from its
// boot sector once per drive.
class FileLocator {
public:
    std::optional<int64_t> diskOffset(const FileInfo& file);

private:
    struct Geometry {
        bool valid = false;
        int64_t firstDataByte = 0; // FAT: where cluster 2 starts on the volume
        int64_t clusterBytes = 0;
    };
    const Geometry& geometryOf(uint8_t driveIndex);
    std::map<uint8_t, Geometry> m_geometry;
};

} // namespace rtv
