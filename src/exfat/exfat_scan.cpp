#include "exfat/exfat_scan.h"

#include "common/records.h"
#include "preview/previewers.h"

#include <algorithm>
#include <unordered_set>

namespace rtv {

namespace {

struct Walker {
    const ExfatVolume& volume;
    const ExfatScanLimits& limits;
    ExfatScanResult& result;
    std::unordered_set<uint32_t> dirStarts; // first clusters of the directories read
    uint64_t readBytes = 0;                  // directory bytes read so far

    void walk(const std::vector<ExfatExtent>& extents, uint64_t bytes, const std::string& path, bool deletedDir,
              uint32_t depth) {
        // A directory that begins where one read before began (a loop, or
        // two sets naming the same folder) is not read again, and all the
        // directories of one scan together are read up to a budget.
        if (extents.empty() || !dirStarts.insert(extents.front().First).second) return;
        bytes = std::min({bytes, ExfatMaxDirectoryBytes,
                          limits.MaxDirectoryBytesTotal - std::min(readBytes, limits.MaxDirectoryBytesTotal)});
        const std::vector<uint8_t> dir = volume.readExtents(extents, bytes);
        readBytes += dir.size();
        ++result.DirectoriesRead;
        const ByteView view(dir.data(), dir.size());
        // Volume offset of each slot, through the extents.
        auto slotOffset = [&](size_t off) {
            const uint64_t cb = volume.geometry().clusterBytes();
            uint64_t cl = off / cb;
            for (const ExfatExtent& e : extents) {
                if (cl < e.Count) return volume.geometry().clusterOffset(uint32_t(e.First + cl)) + off % cb;
                cl -= e.Count;
            }
            return uint64_t(0);
        };
        for (size_t off = 0; view.has(off, ExfatEntryBytes);) {
            const uint8_t type = view.u8(off);
            // Nothing was ever written past the end mark.
            if (type == ExfatEntryEndOfDirectory) break;
            if ((type | ExfatEntryInUse) != ExfatEntryFile) {
                off += ExfatEntryBytes;
                continue;
            }
            if (result.Files.size() >= limits.MaxEntries) return;
            const ExfatSetParse p = parseExfatEntrySet(view.sub(off));
            if (!p.set) {
                ++result.SetsRefused;
                off += ExfatEntryBytes;
                continue;
            }
            ExfatFound f;
            f.Set = *p.set;
            f.FolderPath = path;
            f.InDeletedFolder = deletedDir;
            f.Present = !f.Set.Deleted && !deletedDir;
            f.EntryOffset = slotOffset(off);
            f.Layout = exfatLayout(volume, f.Set, !f.Present, f.Extents);
            off += p.entries * ExfatEntryBytes;
            const bool folder = f.Set.isFolder();
            const std::vector<ExfatExtent> sub = f.Extents;
            const uint64_t subBytes = f.Set.DataLength;
            const std::string subPath = path + f.Set.Name + "\\";
            const bool subDeleted = !f.Present;
            result.Files.push_back(std::move(f));
            if (folder && depth < limits.MaxDepth && !sub.empty()) walk(sub, subBytes, subPath, subDeleted, depth + 1);
        }
    }
};

} // namespace

ExfatLayout exfatLayout(const ExfatVolume& volume, const ExfatEntrySet& set, bool deleted,
                        std::vector<ExfatExtent>& extents) {
    extents.clear();
    const ExfatGeometry& g = volume.geometry();
    // A directory is never larger than 256 MiB, whatever its entry says.
    const uint64_t n = volume.clustersFor(set.isFolder() ? std::min(set.DataLength, ExfatMaxDirectoryBytes) : set.DataLength);
    if (n == 0 || !g.isCluster(set.FirstCluster)) return ExfatLayout::Empty;
    // Never past the end of the heap, whatever the size says.
    const uint64_t fits = std::min<uint64_t>(n, uint64_t(g.lastCluster()) - set.FirstCluster + 1);
    if (set.noFatChain()) {
        extents.push_back({set.FirstCluster, uint32_t(fits)});
        return ExfatLayout::Contiguous;
    }
    bool complete = false;
    const std::vector<uint32_t> chain = volume.chain(set.FirstCluster, n, &complete);
    if (!deleted) {
        extents = toExtents(chain);
        return ExfatLayout::Chain;
    }
    // A deleted file keeps its chain only where nothing has taken the
    // clusters since: it must be as long as the file, end there, and lie on
    // free clusters.
    const bool owned = chain.size() == n && complete &&
                       std::none_of(chain.begin(), chain.end(), [&](uint32_t c) { return volume.allocated(c); });
    if (owned) {
        extents = toExtents(chain);
        return ExfatLayout::Chain;
    }
    // The chain is gone. Clusters in use now belong to files that are
    // there, so the file is taken to go on in the free clusters that follow
    // its first one: exact for a file written around live files.
    if (volume.allocated(set.FirstCluster)) {
        extents.push_back({set.FirstCluster, uint32_t(fits)});
        return ExfatLayout::Guess;
    }
    std::vector<uint32_t> free;
    for (uint64_t c = set.FirstCluster; c <= volume.lastReadableCluster() && free.size() < n; ++c)
        if (!volume.allocated(uint32_t(c))) free.push_back(uint32_t(c));
    extents = toExtents(free);
    return ExfatLayout::Guess;
}

ExfatSharedClusters::ExfatSharedClusters(const std::vector<const std::vector<ExfatExtent>*>& layouts) {
    // Sweep over the runs' ends: where two or more overlap is shared.
    std::vector<std::pair<uint64_t, int>> edges;
    for (const auto* extents : layouts)
        for (const ExfatExtent& e : *extents) {
            edges.push_back({e.First, +1});
            edges.push_back({uint64_t(e.First) + e.Count, -1});
        }
    std::sort(edges.begin(), edges.end());
    int depth = 0;
    uint64_t from = 0;
    for (const auto& [at, step] : edges) {
        if (depth >= 2 && at > from) {
            if (!m_shared.empty() && m_shared.back().second == from)
                m_shared.back().second = at;
            else
                m_shared.push_back({from, at});
        }
        depth += step;
        from = at;
    }
}

uint64_t ExfatSharedClusters::within(const std::vector<ExfatExtent>& extents) const {
    uint64_t n = 0;
    for (const ExfatExtent& e : extents) {
        const uint64_t first = e.First, end = first + e.Count;
        auto it = std::upper_bound(m_shared.begin(), m_shared.end(), std::make_pair(first, UINT64_MAX));
        if (it != m_shared.begin()) --it;
        for (; it != m_shared.end() && it->first < end; ++it) {
            const uint64_t a = std::max(first, it->first), b = std::min(end, it->second);
            if (b > a) n += b - a;
        }
    }
    return n;
}

int exfatRating(const ExfatVolume& volume, ExfatLayout layout, const std::vector<ExfatExtent>& extents,
                uint64_t needed, const ExfatSharedClusters& shared) {
    if (layout == ExfatLayout::Empty) return needed == 0 ? StatusExcellent : StatusOverwritten;
    const int share = exfatFreeShare(volume, extents, needed);
    if (layout != ExfatLayout::Guess) return share;
    const uint64_t taken = shared.within(extents);
    int rating = share - int((taken * 100 + needed - 1) / needed);
    if (extents.size() > 1 || taken > 0) rating = std::min(rating, 99);
    return std::max(rating, int(StatusOverwritten));
}

int exfatFreeShare(const ExfatVolume& volume, const std::vector<ExfatExtent>& extents, uint64_t needed) {
    // Clusters past the device are never free: the bitmap does not reach them.
    uint64_t free = 0;
    for (const ExfatExtent& e : extents) {
        const uint64_t end = std::min<uint64_t>(uint64_t(e.First) + e.Count, uint64_t(volume.lastReadableCluster()) + 1);
        for (uint64_t c = e.First; c < end; ++c)
            if (!volume.allocated(uint32_t(c))) ++free;
    }
    if (needed == 0) return StatusOverwritten;
    return int(std::min(free, needed) * 100 / needed);
}

void checkExfatPictures(const ExfatVolume& volume, ExfatScanResult& result) {
    // A large cluster is looked at in its first MiB: a picture's header is there.
    const size_t bytes = size_t(std::min<uint64_t>(volume.geometry().clusterBytes(), uint64_t(1) << 20));
    std::vector<uint8_t> first;
    for (ExfatFound& f : result.Files) {
        if (f.Present || f.Set.isFolder() || f.Rating != StatusExcellent || f.Extents.empty()) continue;
        const std::string_view ext = pictureExtension(f.Set.Name);
        if (ext.empty()) continue;
        first.assign(bytes, 0);
        const ReadResult r = volume.read(volume.geometry().clusterOffset(f.Extents.front().First), first);
        if (!AnyPreviewerAccepts(first.data(), r.delivered, ext)) f.Rating = StatusOverwritten;
    }
}

ExfatScanResult scanExfat(const ExfatVolume& volume, const ExfatScanLimits& limits) {
    ExfatScanResult result;
    Walker w{volume, limits, result, {}, 0};
    const ExfatGeometry& g = volume.geometry();
    const std::vector<uint32_t> root = volume.chain(g.RootCluster, ExfatMaxDirectoryBytes / g.clusterBytes() + 1);
    w.walk(toExtents(root), uint64_t(root.size()) * g.clusterBytes(), "", false, 0);
    std::vector<const std::vector<ExfatExtent>*> deleted;
    for (const ExfatFound& f : result.Files)
        if (!f.Present) deleted.push_back(&f.Extents);
    const ExfatSharedClusters shared(deleted);
    for (ExfatFound& f : result.Files)
        f.Rating = f.Present ? StatusExcellent
                             : exfatRating(volume, f.Layout, f.Extents, volume.clustersFor(f.Set.DataLength), shared);
    return result;
}

} // namespace rtv
