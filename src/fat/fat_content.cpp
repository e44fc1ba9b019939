// The content check of the files a FAT scan found, on the open volume.
#include "fat/fat_run.h"
#include "fat/fat_scan.h"
#include "fat/fat_volume.h"
#include "validate/content_check.h"

namespace rtv {

// Clusters 2 through maxFatCluster() are checked. A cluster counts as free when its table entry is
// 0, and a read succeeds only with a volume open and all `count` bytes delivered.
VolumeClusters fatVolumeClusters() {
    VolumeClusters v;
    v.ClusterBytes = FatRunState.Boot.ClusterBytes();
    v.FirstCluster = 2;
    v.LastCluster = maxFatCluster();
    v.Free = [](uint32_t c) { return GetFatEntry(c, false) == 0; };
    v.Read = [](uint32_t c, uint8_t* dest, size_t count) {
        return FatRunState.Volume &&
               FatRunState.Volume->ReadBytes(uint32_t(count), dest, clusterOffset(c)).delivered == count;
    };
    return v;
}

void CheckFatContent(int32_t first, int32_t last, TScanThread* thread) {
    std::vector<DeletedFileRef> files;
    for (int32_t i = first; i < last; ++i)
        if (FileInfo* f = FoundFiles[size_t(i)])
            files.push_back({f, uint32_t(f->StartPos & 0xFFFFFFFF)});
    std::vector<uint32_t> folders;
    for (const ScanFolder& folder : FatRunState.Folders)
        if (folder.Deleted && folder.FirstCluster >= 2) folders.push_back(folder.FirstCluster);
    checkDeletedContent(fatVolumeClusters(), files, std::move(folders), thread);
}

} // namespace rtv
