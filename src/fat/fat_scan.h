// The FAT deleted-entry scan: walks the whole directory tree of a FAT12,
// FAT16 or FAT32 volume, deleted directories included, and records every
// deleted file and every file inside a deleted directory.
#pragma once

#include "common/byte_view.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "common/scan_thread.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// The engine's entry points (scan/engine_table.cpp): the scan procedure and
// the writer of its files (EngineKind 1 and 2).
int32_t ScanFat(TScanThread* thread);
int WriteFatFile(FileInfo& file, OutStream& out);

// A directory the walk visited; FolderNo = position + 5, so the root is 5.
struct ScanFolder {
    int32_t FolderNo = 0;
    uint32_t FirstCluster = 0;
    std::string Name;
    int32_t ParentNo = 0;
    bool Deleted = false;
};
extern std::vector<ScanFolder> ScanFolders;

// The deleted entries for the drive cleaner: StartPos is the byte position
// of the directory entry on the volume.
extern std::vector<std::unique_ptr<FileInfo>> CleanupFiles;
extern int32_t CleanupCount;
int32_t ListFatDeletedEntries();

// A DOS date and time as a local date-time value (days since 1899-12-30);
// 0 when the date is 0 or invalid.
double DosDateTimeToDateTime(uint16_t date, uint16_t time);
// "X:\dir\sub\" for a folder of the walk; copies the folders on the way into
// the drive's folder list.
std::string BuildFatFolderPath(int32_t folderNo);

bool IsValidFatName(std::string_view name);
bool IsValidFatAttributes(uint8_t attributes);

// Name of an 8.3 entry: base and extension, blanks trimmed, decoded from the
// OEM code page; a deleted entry's first byte reads "_".
std::string decodeShortName(ByteView entry);
// The checksum of an 8.3 name that its long-name entries carry.
uint8_t shortNameChecksum(ByteView entry);
// The 13 characters of one long-name entry, up to a NUL, padding dropped.
std::u16string longNamePart(ByteView entry);

} // namespace rtv
