// The content check of a volume's deleted files, after their rating: each
// guess of where a file's clusters lie is checked against the file's format,
// and a file that fails is looked for in the free clusters around it.
#pragma once

#include "common/records.h"
#include "common/scan_thread.h"
#include "validate/reassembly.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace rtv {

// A volume's clusters as its file system gives them.
struct VolumeClusters {
    uint64_t ClusterBytes = 0;
    uint32_t FirstCluster = 2, LastCluster = 0;
    std::function<bool(uint32_t)> Free; // not used by any existing file
    std::function<bool(uint32_t c, uint8_t* dest, size_t count)> Read;
};

struct DeletedFileRef {
    FileInfo* File = nullptr;
    uint32_t FirstCluster = 0;
};

// On unless a benchmark measures the scan without the check.
inline bool ContentCheckEnabled = true;

// Sets each file's ContentCheck (and DataRecords when reassembled) and caps
// the rating of a file whose content fails at the lowest one that still
// offers it (1); a file put back together and validated is Excellent.
// `otherStarts` are first clusters of deleted things that are not among the
// files (deleted folders): no fragment runs through them.
void checkDeletedContent(const VolumeClusters& volume, const std::vector<DeletedFileRef>& files,
                         std::vector<uint32_t> otherStarts, TScanThread* thread,
                         const ReassemblyLimits& limits = {});

// The runs a reassembled file's DataRecords hold.
std::vector<ClusterRun> reassembledRuns(const FileInfo& file);

} // namespace rtv
