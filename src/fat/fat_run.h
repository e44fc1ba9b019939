// Everything the FAT engine keeps while it works on one volume: the boot
// sector and the readers, the 12-bit table copies, the folders the walk met,
// the drive cleaner's list, the rating's claims and the recycle-bin index.
// One volume at a time, as the engine works.
#pragma once

#include "common/records.h"
#include "common/tbuffer.h"
#include "fat/fat_rating.h"
#include "fat/fat_recycler.h"
#include "fat/fat_scan.h"
#include "fat/fat_volume.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rtv {

struct FatRun {
    // The volume (fat_volume.cpp): openFatVolume fills these, closeFatVolume
    // frees them.
    FatBootSector Boot;
    std::unique_ptr<TBuffer> Volume;
    std::unique_ptr<TBuffer> Fat1;
    std::unique_ptr<TBuffer> Fat2;
    // 12-bit tables are small (under 4,085 entries): each copy is held whole
    // for the time the volume is open instead of being read again for every
    // lookup.
    std::vector<uint8_t> Fat12[2];
    std::vector<bool> Fat12Bad[2]; // per sector of the copy: unreadable
    bool Fat12Loaded[2] = {false, false};

    // The directories the last walk visited (fat_scan.cpp); the DeepScan's
    // FAT32 walk fills them too.
    std::vector<ScanFolder> Folders;
    // The deleted entries for the drive cleaner (fat_scan.cpp): StartPos is
    // the byte position of the directory entry on the volume.
    std::vector<std::unique_ptr<FileInfo>> CleanupFiles;
    int32_t CleanupCount = 0;

    // The rating's claims on free clusters (fat_rating.cpp), and once they
    // are ordered the stretches each holds: start -> (end, owner).
    std::vector<TClustInfo> Claims;
    std::map<int64_t, ClaimStretch> ClaimOwners;

    // The recycle-bin index of the folder last looked up (fat_recycler.cpp).
    std::unique_ptr<TRecycler> Recycler;
    std::string IndexFolder;
    bool IndexLoaded = false;
};
extern FatRun FatRunState;

// Closes the volume and forgets everything the engine kept.
void resetFatRun();

} // namespace rtv
