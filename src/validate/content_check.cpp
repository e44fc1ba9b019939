#include "validate/content_check.h"

#include "common/status.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

namespace rtv {
namespace {

std::string_view extensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Clusters that belong to a deleted file once its place is settled.
class Claims {
public:
    void add(uint32_t first, uint32_t count) {
        if (count) m_runs.emplace(first, uint64_t(first) + count);
    }
    bool has(uint32_t c) const {
        auto it = m_runs.upper_bound(c);
        return it != m_runs.begin() && c < std::prev(it)->second;
    }

private:
    std::map<uint32_t, uint64_t> m_runs; // first -> end (exclusive)
};

// The rating of a file put back together without a check of its content:
// the top of Fair.
constexpr int8_t kUncheckedReassembly = 70;

} // namespace

std::vector<ClusterRun> reassembledRuns(const FileInfo& file) {
    std::vector<ClusterRun> runs;
    if (!(file.ContentCheck & ContentReassembled)) return runs;
    for (int64_t packed : file.DataRecords)
        runs.push_back({uint32_t(uint64_t(packed) >> 32), uint32_t(uint64_t(packed) & 0xFFFFFFFF)});
    return runs;
}

void checkDeletedContent(const VolumeClusters& volume, const std::vector<DeletedFileRef>& files,
                         std::vector<uint32_t> starts, TScanThread* thread, const ReassemblyLimits& limits) {
    if (volume.ClusterBytes == 0 || !ContentCheckEnabled) return;
    for (const DeletedFileRef& f : files)
        if (f.File->FileSize > 0) starts.push_back(f.FirstCluster);
    std::sort(starts.begin(), starts.end());
    Claims claims;
    ClusterSpace space;
    space.ClusterBytes = volume.ClusterBytes;
    space.FirstCluster = volume.FirstCluster;
    space.LastCluster = volume.LastCluster;
    space.Read = volume.Read;
    space.Free = volume.Free;
    // Another deleted file's first cluster is never part of this one.
    space.Usable = [&](uint32_t c) {
        return volume.Free(c) && !std::binary_search(starts.begin(), starts.end(), c) && !claims.has(c);
    };
    const uint64_t cb = volume.ClusterBytes;
    const auto clusters = [cb](int64_t size) { return uint32_t(std::min<uint64_t>((uint64_t(size) + cb - 1) / cb, UINT32_MAX)); };
    // A file whose first cluster a live file holds has nothing left to check.
    const auto wanted = [&volume](const DeletedFileRef& r) { return r.File->FileSize > 0 && volume.Free(r.FirstCluster); };

    // Whether a type has a check, asked once per extension.
    std::unordered_map<std::string, bool> checkable;
    const auto hasCheck = [&checkable](std::string_view ext) {
        auto it = checkable.find(std::string(ext));
        if (it == checkable.end()) it = checkable.emplace(std::string(ext), hasValidator(ext)).first;
        return it->second;
    };
    const auto contiguousUsable = [&](uint32_t first, int64_t size) {
        const uint64_t end = uint64_t(first) + clusters(size);
        if (end - 1 > volume.LastCluster) return false;
        for (uint64_t c = uint64_t(first) + 1; c < end; ++c)
            if (!space.Usable(uint32_t(c))) return false;
        return true;
    };
    int64_t budget = limits.MaxVolumeBytes;
    const auto settle = [&](const DeletedFileRef& ref, std::vector<const DeletedFileRef*>& open) {
        FileInfo& f = *ref.File;
        const ReassemblyResult r = checkAndReassemble(space, ref.FirstCluster, f.FileSize, extensionOf(f.FileName.view()),
                                                      ReassemblyMode::ContiguousOnly, limits);
        budget -= int64_t(r.Trials) * f.FileSize;
        if (!r.ContiguousHolds) {
            open.push_back(&ref);
            return;
        }
        if (r.Result == Validity::Valid) f.ContentCheck = ContentValid;
        claims.add(ref.FirstCluster, clusters(f.FileSize));
    };

    // First the files whose clusters follow one another as the entry
    // suggests and whose content agrees: their clusters are theirs. Files
    // without a check wait: whether theirs hold up (and the read that
    // tells) matters only when some file is fragmented.
    std::vector<const DeletedFileRef*> open, unchecked;
    size_t done = 0;
    for (const DeletedFileRef& ref : files) {
        if (++done % 256 == 0) LetFrontEndRun(thread);
        if (StopRequested) return;
        if (!wanted(ref)) continue;
        if (!contiguousUsable(ref.FirstCluster, ref.File->FileSize))
            open.push_back(&ref);
        else if (!hasCheck(extensionOf(ref.File->FileName.view())) || budget < ref.File->FileSize)
            unchecked.push_back(&ref);
        else
            settle(ref, open);
    }
    if (open.empty()) return;
    for (const DeletedFileRef* ref : unchecked) {
        if (++done % 256 == 0) LetFrontEndRun(thread);
        if (StopRequested) return;
        settle(*ref, open);
    }
    // Then the rest, in the order of their first clusters, each taking what
    // the ones before left.
    std::sort(open.begin(), open.end(),
              [](const DeletedFileRef* a, const DeletedFileRef* b) { return a->FirstCluster < b->FirstCluster; });
    for (const DeletedFileRef* ref : open) {
        LetFrontEndRun(thread);
        if (StopRequested || budget <= 0) return;
        FileInfo& f = *ref->File;
        const ReassemblyResult r = checkAndReassemble(space, ref->FirstCluster, f.FileSize, extensionOf(f.FileName.view()),
                                                      ReassemblyMode::Search, limits);
        budget -= int64_t(r.Trials) * f.FileSize;
        f.ContentCheck = uint8_t(r.Result == Validity::Valid     ? ContentValid
                                 : r.Result == Validity::Invalid ? ContentInvalid
                                                                 : ContentUnchecked);
        if (r.Reassembled) {
            f.ContentCheck |= ContentReassembled;
            f.DataRecords.clear();
            for (const ClusterRun& run : r.Runs) {
                f.DataRecords.push_back(int64_t(uint64_t(run.First) << 32 | run.Count));
                claims.add(run.First, run.Count);
            }
        } else if (r.Result != Validity::Invalid) {
            claims.add(ref->FirstCluster, clusters(f.FileSize));
        }
        if (r.Result == Validity::Invalid) {
            f.Status = std::min<int8_t>(f.Status, 1);
        } else if (r.Reassembled) {
            // Checked, it comes back whole; unchecked, its clusters were found
            // free and in turn, but nothing confirms the arrangement.
            f.Status = r.Result == Validity::Valid ? int8_t(StatusExcellent) : kUncheckedReassembly;
        }
    }
}

} // namespace rtv
