// exFAT entry sets found anywhere on a surface, without a volume to read
// them through: what is left of a volume formatted over (the quick format of
// a camera or of mkfs.exfat writes only the boot region, the tables and a new
// root, and leaves the old directories in the data area) or of one whose
// boot region is gone.
//
// A set is recognised by its structure and its set checksum at any 32-byte
// position. The old volume's cluster heap (where it starts, how large its
// clusters are) is then worked out from the sets themselves: a folder's set
// names the first cluster of its directory, and the first set of that
// directory lies at the start of that cluster. With the heap known, every set
// is placed in the folder whose directory holds it, and its data is taken
// from its first cluster on: exactly for a file the volume kept in one run
// (NoFatChain), as a guess for a file whose FAT chain went with the format.
#pragma once

#include "common/byte_view.h"
#include "exfat/exfat_entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtv {

// One entry set as found: the set and where its File entry lies, in bytes
// from the start of the surface searched.
struct ExfatSurfaceSet {
    ExfatEntrySet Set;
    uint64_t Offset = 0;
};

// The search: blocks of the surface are fed in order; the sets found in
// them are kept. A set that runs over the end of one block is completed from
// the next one when that one follows on directly.
class ExfatSurfaceSearch {
public:
    // The most sets kept (a hostile or huge surface cannot grow the list
    // without end).
    static constexpr size_t MaxSets = 20'000'000;

    // `bytes` lie at `offset` of the surface; offsets are multiples of 32.
    void feed(ByteView bytes, uint64_t offset);
    const std::vector<ExfatSurfaceSet>& sets() const { return m_sets; }
    std::vector<ExfatSurfaceSet> take() { return std::move(m_sets); }

private:
    // Looks at the slots of `bytes` up to `end` (slots past it only as the
    // rest of a set that begins before it).
    size_t search(ByteView bytes, uint64_t offset, size_t end);

    std::vector<ExfatSurfaceSet> m_sets;
    std::vector<uint8_t> m_tail; // the start of a set cut by the block's end
    uint64_t m_tailOffset = 0;
};

// Where a cluster heap lies on the surface, in bytes.
struct ExfatHeapLayout {
    uint64_t HeapOffset = 0; // position of cluster 2
    uint64_t ClusterBytes = 0;

    uint64_t clusterOffset(uint32_t c) const { return HeapOffset + uint64_t(c - 2) * ClusterBytes; }
    bool operator==(const ExfatHeapLayout&) const = default;
};

// The heap that puts the start of the most folders' directories on a set
// found there (a directory is a whole number of clusters long, so a folder
// speaks only for cluster sizes that divide its size). `hint` (the heap of the boot region that is there now, when
// there is one) is taken when it explains the folders as well as any other;
// without folders to go by it is taken as it is. A single folder decides only
// where its directory starts at the hint's heap with another cluster size (a
// format of the same volume with other clusters). Empty when nothing tells.
std::optional<ExfatHeapLayout> inferExfatHeap(const std::vector<ExfatSurfaceSet>& sets,
                                              std::optional<ExfatHeapLayout> hint);

// A file (or folder) rebuilt from the surface.
struct ExfatSurfaceFile {
    size_t SetIndex = 0;     // into the sets given
    std::string FolderPath;  // folder names each followed by '\'; "" when its directory is not known
    bool FolderKnown = false; // the set of the folder that holds it was found
    // Where its data starts on the surface, when the heap is known and the
    // set names a cluster; the data runs on contiguously from there.
    std::optional<uint64_t> DataOffset;
    bool Exact = false;      // NoFatChain: the run is the file's own layout
};

// Places every set in its folder and finds where its data lies. Sets that
// repeat one found before (the same name, first cluster and size) are left
// out. Files whose folder is not known go into a made-up folder named after
// the cluster that holds their set ("Lost folder 1234"), so that what lay in
// one directory stays together.
std::vector<ExfatSurfaceFile> rebuildExfatFiles(const std::vector<ExfatSurfaceSet>& sets,
                                                std::optional<ExfatHeapLayout> heap);

} // namespace rtv
