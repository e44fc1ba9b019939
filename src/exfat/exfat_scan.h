// The exFAT scan: walks the directory tree from the root and lists every
// entry set it meets, deleted or present, with its folder path, where its
// data lies and how much of it is still there. Deleted folders are walked
// too, and what they held is listed under them. Every walk is bounded: no
// directory is read twice from the same first cluster, each ends at 256 MiB,
// all of them together at a budget, and the depth is limited.
#pragma once

#include "exfat/exfat_entry.h"
#include "exfat/exfat_volume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtv {

// How the clusters of a found file were worked out.
enum class ExfatLayout : uint8_t {
    Contiguous, // NoFatChain: one run from the first cluster, exact
    Chain,      // the FAT chain, which still matches the file's size
    Guess,      // a deleted file whose chain is gone: the free clusters from
                // its first one on (what is in use now was never its own)
    Empty,      // no data clusters
};

struct ExfatFound {
    ExfatEntrySet Set;
    std::string FolderPath; // folder names each followed by '\', "" in the root
    bool Present = false;   // a live entry set in a live folder
    bool InDeletedFolder = false;
    uint64_t EntryOffset = 0; // volume byte offset of the File entry
    ExfatLayout Layout = ExfatLayout::Empty;
    std::vector<ExfatExtent> Extents;
    // 0..100: the share of the file's clusters the allocation bitmap still
    // leaves free (100 for present files and files without data); see
    // exfatRating for guesses.
    int Rating = 0;
};

struct ExfatScanLimits {
    uint32_t MaxDepth = 64;
    uint64_t MaxEntries = 50'000'000;
    uint64_t MaxDirectoryBytesTotal = uint64_t(16) << 30;
};

struct ExfatScanResult {
    std::vector<ExfatFound> Files; // folders too (Set.isFolder())
    uint64_t DirectoriesRead = 0;
    uint64_t SetsRefused = 0; // entry sets that failed their checks
};

ExfatScanResult scanExfat(const ExfatVolume& volume, const ExfatScanLimits& limits = {});

// The content check of pictures (what the settings' file-type check asks
// for): a deleted file rated whole whose name says it is a picture but whose
// first cluster no previewer takes for one is rated overwritten.
void checkExfatPictures(const ExfatVolume& volume, ExfatScanResult& result);

// Where the data of an entry set lies. `deleted`: the set no longer owns
// its clusters, so the chain counts only while it is free and matches the
// size exactly.
ExfatLayout exfatLayout(const ExfatVolume& volume, const ExfatEntrySet& set, bool deleted,
                        std::vector<ExfatExtent>& extents);

// Clusters that the layouts of two or more deleted files take.
class ExfatSharedClusters {
public:
    explicit ExfatSharedClusters(const std::vector<const std::vector<ExfatExtent>*>& layouts);
    // How many clusters of `extents` another layout takes too.
    uint64_t within(const std::vector<ExfatExtent>& extents) const;

private:
    std::vector<std::pair<uint64_t, uint64_t>> m_shared; // [first, end), ordered, disjoint
};

// The rating of a deleted file laid out as `layout` in `extents`. A guess
// that skips clusters in use or shares clusters with another deleted file's
// layout is never rated 100, and the shared clusters count as lost.
int exfatRating(const ExfatVolume& volume, ExfatLayout layout, const std::vector<ExfatExtent>& extents,
                uint64_t needed, const ExfatSharedClusters& shared);

// Share (0..100) of the `needed` clusters of a file that `extents` hold and
// the bitmap leaves free: clusters the extents lack (past the end of the
// heap) count as lost.
int exfatFreeShare(const ExfatVolume& volume, const std::vector<ExfatExtent>& extents, uint64_t needed);

} // namespace rtv
