// The recycle-bin index: a file moved to the recycle bin is renamed
// D<drive letter><number>.<ext> and its original path is written to the index
// file INFO2 (INFO on the oldest systems) in the same folder. When the bin is
// emptied the FAT scan finds the renamed files; this index gives them back
// their names and folders.
#pragma once

#include "common/byte_view.h"
#include "common/records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rtv {

class TRecycler {
public:
    // Record number (decimal) -> "size,original path".
    std::unordered_map<std::string, std::string> Entries;
    uint32_t RecordSize = 0;

    // Fills Entries from the bytes of an index file.
    void LoadIndex(ByteView index);
    // The original full path for a found file name, or empty.
    std::string FindOriginalPath(std::string_view name) const;
};

// True when the first folder of "X:\folder\..." is a recycle-bin folder:
// RECYCLED, RECYCLER or $RECYCLE.BIN, whatever system wrote the volume.
bool IsRecycleBinPath(std::string_view folderPath);

void ResetRecycleBinIndex();
void FreeRecycleBinIndex();

// Replaces FolderPath and FileName of a file found in a recycle-bin folder by
// the original ones. `folderCluster` is the first cluster of the folder the
// file lies in: its index file is read from there through the FAT engine.
void MapRecycledName(FileInfo& file, uint32_t folderCluster);

// Reads the live file `name` (8.3, upper case) of the directory starting at
// `dirCluster` through the FAT engine; at most `limit` bytes. Empty when it
// is not there.
std::vector<uint8_t> readFatDirectoryFile(uint32_t dirCluster, std::string_view name, size_t limit);

} // namespace rtv
