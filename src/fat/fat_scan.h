// The FAT deleted-entry scan: walks the whole directory tree of a FAT12,
// FAT16 or FAT32 volume, deleted directories included, and records every
// deleted file and every file inside a deleted directory.
#pragma once

#include "common/byte_view.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "common/scan_thread.h"
#include "fat/fat_entry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace rtv {

// The engine's entry points (scan/engine_table.cpp): the scan procedure and
// the writer of its files (EngineKind 1 and 2).
int32_t ScanFat(TScanThread* thread);
int WriteFatFile(FileInfo& file, OutStream& out);

// A directory the walk visited; FolderNo = position + 5, so the root is 5.
// The walk's folders are FatRunState.Folders (fat/fat_run.h).
struct ScanFolder {
    int32_t FolderNo = 0;
    uint32_t FirstCluster = 0;
    std::string Name;
    int32_t ParentNo = 0;
    bool Deleted = false;
};

// Checks the content of FoundFiles[first, last) on the open volume and puts
// the fragmented ones back together where their format allows
// (fat_content.cpp).
void CheckFatContent(int32_t first, int32_t last, TScanThread* thread);

// The deleted entries for the drive cleaner, into FatRunState.CleanupFiles:
// StartPos is the byte position of the directory entry on the volume.
int32_t ListFatDeletedEntries();

// "X:\dir\sub\" for a folder of the walk; copies the folders on the way into
// the drive's folder list.
std::string BuildFatFolderPath(int32_t folderNo);

bool IsValidFatName(std::string_view name);
bool IsValidFatAttributes(uint8_t attributes);

// A walk over a directory tree, deleted directories included: the FAT scan,
// the drive cleaner's list and the DeepScan's directory phase each walk it
// with their own rules. Every directory goes into FatRunState.Folders.
class FatTreeWalk {
public:
    FatTreeWalk(const FatDirSource& source, FatNameRules names, int maxDepth)
        : m_source(source), m_names(names), m_maxDepth(maxDepth) {}
    virtual ~FatTreeWalk() = default;

    void walk(uint32_t firstCluster, const std::string& name, bool deleted, int32_t parent);

protected:
    // The reader of a directory, or none when it cannot be one of this volume.
    virtual std::optional<FatDirReader> open(uint32_t firstCluster, bool deleted) = 0;
    // An item with a valid name and attributes, after any directory it names
    // was walked. `folderPath` starts empty in each directory, for the
    // visitor to build once.
    virtual void visit(const FatDirItem& item, int32_t folderNo, bool deletedDir, std::string& folderPath) = 0;
    // Between items: a chance for the front end to handle its events.
    virtual void pump() {}
    // A directory some of whose sectors could not be read, once its walk
    // has ended.
    virtual void unreadable(int32_t folderNo) {}

    const FatDirSource& m_source;

private:
    FatNameRules m_names;
    int m_maxDepth;
    int m_depth = 0;
    std::unordered_set<uint32_t> m_visited;
};

} // namespace rtv
