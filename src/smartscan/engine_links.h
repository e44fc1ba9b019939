// What the signature scan needs from the file-system engines: the quick
// geometry probe, the NTFS cluster bitmap, the FAT32 table lookup and the
// test for small files held inside NTFS file records. Each is one function
// here; where the engine that owns it has not provided it yet, a fallback of
// our own (named fallback...) answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtv {

// Probes the current drive for a FAT32 or NTFS boot sector at its start,
// sector 6 and its last sector, fills the drive entry's geometry and returns
// the kind found (0 none, 2 FAT32, 3 NTFS).
int smartQuickProbe();
// The cluster allocation bitmap of the NTFS volume at the current drive.
bool smartLoadVolumeBitmap(std::vector<uint8_t>& bitmap, int64_t& clusters, int64_t& sectorsPerCluster);
// The FAT32 entry of `cluster` as the DeepScan believes it (0 = free).
uint32_t smartFatEntry(uint32_t cluster);
// Is `record` (1,024 bytes) an NTFS file record with a name whose data is
// resident? Gives the name, the data size and, when `data` is not null, the
// data itself.
bool smartResidentFile(const uint8_t* record, std::string& name, int64_t& size, std::vector<uint8_t>* data);

// The fallbacks, written from the same rules the engines follow.
int fallbackQuickProbeGeometry();
uint32_t fallbackGetDeepFatEntry(uint32_t cluster);
bool fallbackIsResidentFileRecord(const uint8_t* record, std::string& name, int64_t& size,
                                  std::vector<uint8_t>* data);

} // namespace rtv
