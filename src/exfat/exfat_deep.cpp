#include "exfat/exfat_deep.h"

#include "exfat/exfat_boot.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace rtv {

namespace {

// The longest set: the File entry, its Stream Extension and 17 name entries.
constexpr size_t MaxSetBytes = 19 * ExfatEntryBytes;

// Caps of the heap search: folders and directory starts tried against each
// other for every cluster size.
constexpr size_t MaxProbeFolders = 32;
constexpr size_t MaxProbeStarts = 65536;
// A cluster's start is a sector's start: 512 bytes at least.
constexpr uint64_t MinClusterBytes = 512;
constexpr uint32_t MinClusterShift = 9;
constexpr uint32_t MaxClusterShift = 25;

constexpr int MaxFolderDepth = 64;

bool isFileEntry(uint8_t type) { return (type | ExfatEntryInUse) == ExfatEntryFile; }

} // namespace

size_t ExfatSurfaceSearch::search(ByteView bytes, uint64_t offset, size_t end) {
    size_t p = 0;
    while (p < end && bytes.has(p, ExfatEntryBytes)) {
        // Nearly every slot of a surface is no File entry: one byte decides.
        if (!isFileEntry(bytes.u8(p))) {
            p += ExfatEntryBytes;
            continue;
        }
        const ExfatSetParse parsed = parseExfatEntrySet(bytes.sub(p));
        if (parsed.problem == ExfatSetProblem::Truncated && bytes.size() - p < MaxSetBytes) {
            // Cut by the end of the bytes given: completed by what follows.
            m_tail.assign(bytes.data() + p, bytes.data() + bytes.size());
            m_tailOffset = offset + p;
            return bytes.size();
        }
        if (!parsed.set) {
            p += ExfatEntryBytes;
            continue;
        }
        if (m_sets.size() < MaxSets) m_sets.push_back({*parsed.set, offset + p});
        p += parsed.entries * ExfatEntryBytes;
    }
    return p;
}

void ExfatSurfaceSearch::feed(ByteView bytes, uint64_t offset) {
    size_t skip = 0;
    if (!m_tail.empty()) {
        std::vector<uint8_t> tail = std::move(m_tail);
        m_tail.clear();
        if (m_tailOffset + tail.size() == offset) {
            // The cut set and the start of this block: slots that begin in the
            // tail are looked at, and whatever of this block a set found there
            // takes is not looked at again.
            const size_t tailBytes = tail.size();
            tail.insert(tail.end(), bytes.data(), bytes.data() + std::min(bytes.size(), MaxSetBytes));
            const uint64_t tailOffset = m_tailOffset;
            const size_t past = search(ByteView(tail.data(), tail.size()), tailOffset, tailBytes);
            // Cut again: this whole block is shorter than the set's rest and
            // went into the new tail, which the next block goes on from.
            if (!m_tail.empty()) return;
            skip = past > tailBytes ? std::min(past - tailBytes, bytes.size()) : 0;
        }
    }
    search(bytes.sub(skip), offset + skip, bytes.size() - skip);
}

std::optional<ExfatHeapLayout> inferExfatHeap(const std::vector<ExfatSurfaceSet>& sets,
                                              std::optional<ExfatHeapLayout> hint) {
    // Sets that may begin a directory: a directory's clusters start on
    // sector boundaries.
    std::unordered_set<uint64_t> starts;
    std::vector<uint64_t> startList;
    // Each folder's first cluster and size: a directory is a whole number of
    // clusters long, so only cluster sizes that divide its size fit it.
    struct Folder {
        uint32_t Cluster;
        uint64_t Bytes;
        bool fits(uint64_t cb) const { return Bytes % cb == 0; }
        auto operator<=>(const Folder&) const = default;
    };
    std::vector<Folder> folderClusters;
    for (const ExfatSurfaceSet& s : sets) {
        if (s.Offset % MinClusterBytes == 0 && starts.insert(s.Offset).second) startList.push_back(s.Offset);
        if (s.Set.isFolder() && s.Set.FirstCluster >= ExfatFirstCluster && s.Set.DataLength > 0)
            folderClusters.push_back({s.Set.FirstCluster, s.Set.DataLength});
    }
    std::sort(folderClusters.begin(), folderClusters.end());
    folderClusters.erase(std::unique(folderClusters.begin(), folderClusters.end()), folderClusters.end());

    // How many folders' directories begin on a set under `layout`.
    auto explained = [&](const ExfatHeapLayout& layout) {
        size_t n = 0;
        for (const Folder& f : folderClusters)
            if (f.fits(layout.ClusterBytes) && starts.count(layout.clusterOffset(f.Cluster))) ++n;
        return n;
    };
    const size_t hintScore = hint ? explained(*hint) : 0;
    if (hint && (folderClusters.empty() || hintScore * 2 >= folderClusters.size())) return hint;
    if (folderClusters.empty() || startList.empty()) return hint;

    // Every pairing of a folder with a possible directory start names a heap
    // for each cluster size; the heap most folders agree on wins. Both lists
    // are sampled evenly when long.
    auto sample = [](const auto& all, size_t cap) {
        std::decay_t<decltype(all)> out;
        const size_t step = all.size() > cap ? all.size() / cap : 1;
        for (size_t i = 0; i < all.size() && out.size() < cap; i += step) out.push_back(all[i]);
        return out;
    };
    const std::vector<Folder> folders = sample(folderClusters, MaxProbeFolders);
    const std::vector<uint64_t> probeStarts = sample(startList, MaxProbeStarts);
    // Among layouts that explain as many folders: the heap where the one
    // there now starts, then the cluster size it has, then the larger
    // cluster (most directories are one cluster long: a smaller size that
    // divides theirs may line up by chance), then the smaller heap.
    auto preferred = [&](const ExfatHeapLayout& a, const ExfatHeapLayout& b) {
        if (hint) {
            const bool aHeap = a.HeapOffset == hint->HeapOffset, bHeap = b.HeapOffset == hint->HeapOffset;
            if (aHeap != bHeap) return aHeap;
            const bool aSize = a.ClusterBytes == hint->ClusterBytes, bSize = b.ClusterBytes == hint->ClusterBytes;
            if (aSize != bSize) return aSize;
        }
        if (a.ClusterBytes != b.ClusterBytes) return a.ClusterBytes > b.ClusterBytes;
        return a.HeapOffset < b.HeapOffset;
    };
    std::optional<ExfatHeapLayout> best;
    size_t bestVotes = 0;
    for (uint32_t shift = MinClusterShift; shift <= MaxClusterShift; ++shift) {
        const uint64_t cb = uint64_t(1) << shift;
        std::unordered_map<uint64_t, uint32_t> votes;
        for (const Folder& f : folders) {
            if (!f.fits(cb)) continue;
            const uint64_t before = uint64_t(f.Cluster - ExfatFirstCluster) * cb;
            for (uint64_t start : probeStarts)
                if (start >= before) ++votes[start - before];
        }
        for (const auto& [heap, n] : votes) {
            const ExfatHeapLayout layout{heap, cb};
            if (!best || n > bestVotes || (n == bestVotes && preferred(layout, *best))) {
                best = layout;
                bestVotes = n;
            }
        }
    }
    // One folder agreeing with itself tells nothing, unless its directory
    // starts where the heap there now starts: formats of one size put the
    // heap at the same place whatever their cluster size.
    const bool atHintHeap = best && hint && best->HeapOffset == hint->HeapOffset;
    if (!best || (bestVotes < 2 && !(bestVotes == 1 && atHintHeap)) || explained(*best) <= hintScore) return hint;
    return best;
}

std::vector<ExfatSurfaceFile> rebuildExfatFiles(const std::vector<ExfatSurfaceSet>& sets,
                                                std::optional<ExfatHeapLayout> heap) {
    // The directories of the folders found: [start, end) on the surface, by
    // start. A chained directory is taken as contiguous too: its first
    // cluster at least is its own.
    struct Directory {
        uint64_t End = 0;
        size_t Folder = 0; // index of the folder's set
    };
    std::map<uint64_t, Directory> directories;
    if (heap) {
        for (size_t i = 0; i < sets.size(); ++i) {
            const ExfatEntrySet& s = sets[i].Set;
            if (!s.isFolder() || s.FirstCluster < ExfatFirstCluster) continue;
            const uint64_t start = heap->clusterOffset(s.FirstCluster);
            const uint64_t bytes = std::clamp<uint64_t>(s.DataLength, heap->ClusterBytes, uint64_t(256) << 20);
            // Two sets naming one directory (a copy of a set): the first one found keeps it.
            directories.try_emplace(start, Directory{start + bytes, i});
        }
    }
    // The folder whose directory holds the set at `offset`, if any.
    auto holder = [&](uint64_t offset) -> std::optional<size_t> {
        auto it = directories.upper_bound(offset);
        if (it == directories.begin()) return std::nullopt;
        --it;
        if (offset >= it->second.End) return std::nullopt;
        return it->second.Folder;
    };
    auto lostFolder = [&](uint64_t offset) -> std::string {
        if (!heap || offset < heap->HeapOffset) return {};
        return "Lost folder " + std::to_string((offset - heap->HeapOffset) / heap->ClusterBytes + ExfatFirstCluster) + "\\";
    };
    // The path of the directory that holds the set at `offset`, climbing
    // through the folders' own sets; each folder's path (its own name
    // included) is remembered.
    std::unordered_map<size_t, std::string> folderPaths;
    auto directoryPath = [&](uint64_t offset) -> std::string {
        std::optional<size_t> up = holder(offset);
        if (!up) return lostFolder(offset);
        std::vector<size_t> chain; // nearest folder first
        std::string path;
        while (up) {
            if (auto known = folderPaths.find(*up); known != folderPaths.end()) {
                path = known->second;
                break;
            }
            // A loop through damaged sets ends the climb.
            if (std::find(chain.begin(), chain.end(), *up) != chain.end() || int(chain.size()) >= MaxFolderDepth) break;
            chain.push_back(*up);
            const uint64_t at = sets[*up].Offset;
            up = holder(at);
            if (!up) path = lostFolder(at);
        }
        for (size_t k = chain.size(); k-- > 0;) {
            path += sets[chain[k]].Set.Name + "\\";
            folderPaths.emplace(chain[k], path);
        }
        return path;
    };

    struct Key {
        std::string Name;
        uint32_t First;
        uint64_t Length;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<std::string>()(k.Name) ^ (size_t(k.First) * 0x9E3779B97F4A7C15ull) ^ size_t(k.Length);
        }
    };
    std::unordered_set<Key, KeyHash> seen;
    std::vector<ExfatSurfaceFile> out;
    for (size_t i = 0; i < sets.size(); ++i) {
        const ExfatEntrySet& s = sets[i].Set;
        if (!seen.insert(Key{s.Name, s.FirstCluster, s.DataLength}).second) continue;
        ExfatSurfaceFile f;
        f.SetIndex = i;
        f.FolderPath = directoryPath(sets[i].Offset);
        f.FolderKnown = holder(sets[i].Offset).has_value();
        if (heap && s.FirstCluster >= ExfatFirstCluster && s.DataLength > 0) f.DataOffset = heap->clusterOffset(s.FirstCluster);
        f.Exact = s.noFatChain();
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace rtv
