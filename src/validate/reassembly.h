// Putting a deleted file back together from free clusters. Its entry still
// gives the first cluster and the size; its chain is gone. The usual guess
// (the clusters follow one another) is checked with the file's validator;
// when it fails, the clusters are looked for the way a file system hands
// them out: the next usable ones (the allocator skipped what was taken), and
// failing that a break found where the check first failed and a next
// fragment at the start of every stretch of usable clusters after it
// (bifragment gap carving), repeated for up to four fragments while each
// arrangement holds up further than the last.
#pragma once

#include "validate/validate.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace rtv {

struct ClusterRun {
    uint32_t First = 0;
    uint32_t Count = 0;
    bool operator==(const ClusterRun&) const = default;
};

// The volume as reassembly sees it.
struct ClusterSpace {
    uint64_t ClusterBytes = 0;
    uint32_t FirstCluster = 2, LastCluster = 0; // the data area, inclusive
    // A cluster a deleted file may have held: free in the table, and not
    // the start or the known extent of another deleted file.
    std::function<bool(uint32_t)> Usable;
    // Free in the table (usable or not).
    std::function<bool(uint32_t)> Free;
    // Reads `count` bytes from the start of cluster `c` on (a whole number
    // of clusters: those after `c` follow it on the volume); false when they
    // cannot all be read.
    std::function<bool(uint32_t c, uint8_t* dest, size_t count)> Read;
};

// The bounds of the search, per file: work that is never exceeded however
// the free space looks (bench/bench_reassembly.cpp measures the worst case).
struct ReassemblyLimits {
    int64_t MaxFileBytes = 16 << 20;   // larger files are not checked at all
    // All files of a volume together: the scan reads and checks at most
    // this much file data (the rest of the files stay unchecked), so that a
    // card full of deleted photos is not read whole while its folders are.
    int64_t MaxVolumeBytes = int64_t(512) << 20;
    int MaxFragments = 4;
    int MaxTrials = 256;               // arrangements validated per file
    int64_t MaxCheckedBytes = 128 << 20; // and the bytes those validations read, together
    uint32_t Window = 1 << 16;         // clusters after the first that fragments may lie in
    int MaxBreaksPerFragment = 48;     // break points tried before each fault
};

struct ReassemblyResult {
    Validity Result = Validity::NoValidator; // of the arrangement below
    bool Reassembled = false;                // the runs are not the contiguous guess
    std::vector<ClusterRun> Runs;            // empty: the contiguous guess
    // The contiguous guess holds up: every cluster usable, and the content
    // valid, or without a validator its last cluster ends in zeros.
    bool ContiguousHolds = false;
    int Trials = 0;
};

enum class ReassemblyMode {
    ContiguousOnly, // check the contiguous guess, search no further
    Search,
};

// `first` and `size` are the entry's (the first cluster counts as usable).
// Files without a validator get the next usable clusters when the
// contiguous guess runs into another deleted file's clusters, as long as
// those next clusters are all free: nothing can check them, so a live
// file's cluster on the way (written around, or written over later?) ends
// the attempt and their contiguous guess stands.
ReassemblyResult checkAndReassemble(const ClusterSpace& space, uint32_t first, int64_t size, std::string_view type,
                                    ReassemblyMode mode, const ReassemblyLimits& limits = {});

} // namespace rtv
