/*
 * Rates how much of each deleted NTFS file found by the scan can still be recovered, and names
 * whoever took what cannot be. RegisterClaims collects the cluster runs of deleted records with
 * their times into a ClaimList. finish must run before OwnerCheck or ownerOf, because it turns the
 * claims into sorted segments in which the claim with the largest Time owns each cluster.
 * AnalyseOverwrites reloads the volume bitmap, then for each found file counts its clusters that
 * are both free and still owned by it, and sets its status to that percentage, with an optional
 * content check for pictures. Files that lost clusters are gathered for nameTakers, which finds
 * the live record or the deleted file holding each one's first lost cluster.
 */
#include "ntfs/ntfs_overwrite.h"

#include "common/records.h"
#include "config/messages.h"
#include "config/settings.h"
#include "preview/previewers.h"
#include "common/scan_thread.h"
#include "common/status.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <queue>
#include <unordered_map>

namespace rtv {

void ClaimList::add(const ClusterClaim& claim) { m_claims.push_back(claim); }

void ClaimList::clear() {
    m_claims.clear();
    m_segments.clear();
    // m_last is the segment index OwnerCheck tries first. It is reset so that it never points past
    // a cleared list.
    m_last = 0;
}

// Merges contiguous runs of one record into claims, split at INT32_MAX clusters because
// ClusterCount is 32-bit.
void ClaimList::RegisterClaims(const NtfsRunList& runs, int64_t volumeClusters, int32_t record, double time) {
    ClusterClaim open{0, 0, record, time};
    for (const DataRun& r : runs.runs()) {
        // A run starting after lastVcn lies beyond the attribute's extent and ends the walk, as
        // does a stop request.
        if (r.vcn > runs.lastVcn() || StopRequested) break;
        if (r.sparse) continue;
        // The length is clipped to lastVcn: a run of 10 at vcn 95 with lastVcn 99 keeps 5
        // clusters.
        int64_t length = std::min(r.length - 1, runs.lastVcn() - r.vcn) + 1;
        bool pastEnd = false;
        // A run starting past the volume ends registration. One that crosses the end is cut to fit
        // and is the last run taken.
        if (r.lcn >= volumeClusters) break;
        if (r.lcn + length > volumeClusters) {
            length = volumeClusters - r.lcn;
            pastEnd = true;
        }
        int64_t lcn = r.lcn;
        while (length > 0) {
            // A run that starts right after the open claim extends it: an open claim of 100+20
            // followed by a run of 5 at 120 becomes 100+25.
            if (open.ClusterCount > 0 && lcn == open.FirstCluster + open.ClusterCount &&
                open.ClusterCount < INT32_MAX) {
                const int64_t grow = std::min<int64_t>(length, INT32_MAX - open.ClusterCount);
                open.ClusterCount += int32_t(grow);
                lcn += grow;
                length -= grow;
                continue;
            }
            if (open.ClusterCount > 0) add(open);
            const int64_t take = std::min<int64_t>(length, INT32_MAX);
            open.FirstCluster = lcn;
            open.ClusterCount = int32_t(take);
            lcn += take;
            length -= take;
        }
        if (pastEnd) break;
    }
    if (open.ClusterCount > 0) add(open);
}

void ClaimList::finish() {
    // Ordered by larger Time first, then lower first cluster, then longer claim. stable_sort keeps
    // insertion order for full ties, so the choice of owner is repeatable.
    std::stable_sort(m_claims.begin(), m_claims.end(), [](const ClusterClaim& a, const ClusterClaim& b) {
        if (a.Time != b.Time) return a.Time > b.Time;
        if (a.FirstCluster != b.FirstCluster) return a.FirstCluster < b.FirstCluster;
        return a.ClusterCount > b.ClusterCount;
    });
    // Sweep the cluster axis once: between two run boundaries the owner is
    // the claim that comes first in the order above. This answers each
    // query in logarithmic time instead of a walk over every claim.
    struct Edge {
        int64_t at;
        size_t claim;
        bool start;
    };
    std::vector<Edge> edges;
    edges.reserve(m_claims.size() * 2);
    for (size_t i = 0; i < m_claims.size(); ++i) {
        const auto& c = m_claims[i];
        if (c.ClusterCount <= 0) continue;
        edges.push_back({c.FirstCluster, i, true});
        edges.push_back({c.FirstCluster + c.ClusterCount, i, false});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    // A min-heap of claim indexes. Since indexes follow the order above, the smallest active index
    // is the owning claim. Example: A (Time 2, clusters 0..10, record 1) and B (Time 1, clusters
    // 5..15, record 2) give segments 0..10 for record 1 and 10..15 for record 2.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> active;
    std::vector<bool> ended(m_claims.size(), false);
    m_segments.clear();
    for (size_t e = 0; e < edges.size();) {
        const int64_t at = edges[e].at;
        for (; e < edges.size() && edges[e].at == at; ++e) {
            // Ends are only marked here. Stale heap entries are removed when they reach the top.
            if (edges[e].start)
                active.push(edges[e].claim);
            else
                ended[edges[e].claim] = true;
        }
        while (!active.empty() && ended[active.top()]) active.pop();
        // No segment is made where no claim is active, or after the last edge.
        if (active.empty() || e == edges.size()) continue;
        const int32_t owner = m_claims[active.top()].Record;
        const int64_t next = edges[e].at;
        // Adjacent pieces with the same record are joined: 0..10 and 10..20, both owned by record
        // 5, become one segment 0..20.
        if (!m_segments.empty() && m_segments.back().end == at && m_segments.back().record == owner)
            m_segments.back().end = next;
        else
            m_segments.push_back({at, next, owner});
    }
    m_last = 0;
}

// Also true for a cluster that no claim covers, so only another record's claim counts against the
// file.
bool ClaimList::OwnerCheck(int32_t record, int64_t cluster) {
    const Segment* s = nullptr;
    // Consecutive clusters of one file usually fall in the segment that
    // answered last.
    if (m_last < m_segments.size() && m_segments[m_last].first <= cluster && cluster < m_segments[m_last].end) {
        s = &m_segments[m_last];
    } else {
        auto it = std::upper_bound(m_segments.begin(), m_segments.end(), cluster,
                                   [](int64_t c, const Segment& seg) { return c < seg.first; });
        // The cluster lies before the first segment or in a gap after one, so there is no owner.
        if (it == m_segments.begin()) return true;
        --it;
        if (cluster >= it->end) return true;
        // The hit is remembered for the next cluster, which is often its neighbour.
        m_last = size_t(it - m_segments.begin());
        s = &*it;
    }
    return s->record == record;
}

int32_t ClaimList::ownerOf(int64_t cluster) const {
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), cluster,
                               [](int64_t c, const Segment& seg) { return c < seg.first; });
    // -1 means that no claim covers the cluster.
    if (it == m_segments.begin()) return -1;
    --it;
    return cluster < it->end ? it->record : -1;
}

namespace {

// The first cluster of a file that another file took: still allocated (a
// live file holds it) or claimed by a newer deleted file.
struct FirstTaken {
    int64_t lcn = -1;
    bool live = false;
};

// Counts the real clusters of one data attribute and the intact ones among
// them; notes the first real cluster in EntryPos.
void countIntact(NtfsVolume& vol, ClaimList& claims, FileInfo& file, const NtfsAttribute& data, int64_t& good,
                 int64_t& total, FirstTaken& taken) {
    // Resident data has no clusters and adds nothing to the counts.
    if (!data || !data.nonResident()) return;
    const NtfsRunList runs(data);
    for (const DataRun& r : runs.runs()) {
        if (r.vcn > runs.lastVcn() || StopRequested) break;
        if (r.sparse) continue;
        const int64_t length = std::min(r.length - 1, runs.lastVcn() - r.vcn) + 1;
        // EntryPos is set only while it is still 0, so the first real cluster found in any
        // attribute or extension record keeps it.
        if (file.EntryPos == 0) file.EntryPos = r.lcn;
        for (int64_t k = 0; k < length; ++k) {
            const int64_t lcn = r.lcn + k;
            // Counting stops at the first cluster past the volume's end, and the rest of the
            // attribute is not counted.
            if (lcn >= vol.VolumeClusters) return;
            ++total;
            const bool free = vol.clusterFree(lcn);
            // A cluster is intact when the bitmap marks it free and no other record's claim owns
            // it. The first one that fails is noted, as live when the bitmap shows it in use.
            if (free && claims.OwnerCheck(file.RecordNo, lcn))
                ++good;
            else if (taken.lcn < 0)
                taken = {lcn, !free};
        }
    }
}

// A file of which others took clusters, until the takers are named.
struct TakenBy {
    FileInfo* file;
    FirstTaken first;
    int64_t taken, total;
};

// "\dir\name" of a record read from the MFT, climbing its parents' names;
// empty when the record has no name.
std::string recordPath(NtfsVolume& vol, int64_t record) {
    constexpr int MaxLevels = 20;
    std::vector<uint8_t> buf(vol.RecordSize);
    std::string path;
    // At most 20 levels, so a loop of parent references cannot run forever. The root ends the
    // climb without adding a name.
    for (int level = 0; level < MaxLevels && record != RootFolderNo; ++level) {
        if (!vol.ReadRecord(record, buf.data(), false)) break;
        NtfsFileName fn;
        if (!chooseFileName(ByteView(buf.data(), buf.size()), fn) || fn.name.empty()) break;
        path = "\\" + fn.name + path;
        // A record that names itself as its parent stops the climb.
        if (fn.parent == record) break;
        record = fn.parent;
    }
    return path;
}

// Who holds each of `clusters` (sorted, distinct) now: the record of the live
// file or folder whose non-resident attributes cover it. One pass over the
// records in use; what it keeps is bounded by the clusters asked about.
std::unordered_map<int64_t, int64_t> liveHolders(NtfsVolume& vol, const std::vector<int64_t>& clusters) {
    std::unordered_map<int64_t, int64_t> holders;
    std::vector<uint8_t> buf(vol.RecordSize);
    constexpr AttributeWalk everyAttribute{true, true, 4096};
    // The scan stops early once every asked cluster has a holder.
    for (int64_t c = 0; c < vol.MftRecordCount && holders.size() < clusters.size() && !StopRequested; ++c) {
        if (!vol.ReadRecord(c, buf.data(), false)) continue;
        const ByteView rec(buf.data(), buf.size());
        const MftRecordHeader header(rec);
        if (!header.inUse()) continue;
        // An extension record reports its base record as the holder.
        const int64_t owner = header.extension() ? int64_t(header.baseRecord()) : c;
        forEachAttribute(
            rec,
            [&](const NtfsAttribute& a) {
                if (!a.nonResident()) return true;
                const NtfsRunList runs(a);
                for (const DataRun& r : runs.runs()) {
                    if (r.sparse || r.length <= 0) continue;
                    // A binary search finds the first asked cluster inside the run: with clusters
                    // {50, 120} and a run of 30 at 100, only 120 is recorded.
                    auto it = std::lower_bound(clusters.begin(), clusters.end(), r.lcn);
                    // emplace keeps the first holder found for each cluster.
                    for (; it != clusters.end() && *it < r.lcn + r.length; ++it) holders.emplace(*it, owner);
                }
                return true;
            },
            everyAttribute);
    }
    return holders;
}

// Names the file that took each file's first lost cluster and records the
// counts with the file.
void nameTakers(NtfsVolume& vol, const ClaimList& claims, const std::vector<TakenBy>& files, int32_t first,
                int32_t end) {
    std::vector<int64_t> liveClusters;
    bool claimed = false;
    for (const TakenBy& t : files) {
        if (t.first.live)
            liveClusters.push_back(t.first.lcn);
        else
            claimed = true;
    }
    std::sort(liveClusters.begin(), liveClusters.end());
    // Sorted and distinct, as liveHolders requires.
    liveClusters.erase(std::unique(liveClusters.begin(), liveClusters.end()), liveClusters.end());
    std::unordered_map<int64_t, int64_t> live;
    if (!liveClusters.empty()) live = liveHolders(vol, liveClusters);
    std::unordered_map<int32_t, const FileInfo*> deleted; // record -> file, for claims
    // The record-to-file map is built only when some first lost cluster is claimed rather than
    // allocated.
    if (claimed)
        for (int32_t i = first; i < end; ++i)
            if (const FileInfo* f = FoundFiles[size_t(i)]) deleted.emplace(f->RecordNo, f);
    std::unordered_map<int64_t, std::string> livePaths;
    for (const TakenBy& t : files) {
        std::string by;
        if (t.first.live) {
            if (auto it = live.find(t.first.lcn); it != live.end()) {
                // Each live holder's path is looked up once, even when that holder took clusters
                // from several files.
                auto [p, fresh] = livePaths.try_emplace(it->second);
                if (fresh) p->second = recordPath(vol, it->second);
                by = p->second;
            }
        } else if (auto it = deleted.find(claims.ownerOf(t.first.lcn)); it != deleted.end()) {
            by = std::string(pathBelowDrive(it->second->FolderPath.view())) + std::string(it->second->FileName.view());
        }
        setTakenClusters(*t.file, {t.taken, t.total, std::move(by)});
    }
}

} // namespace

void AnalyseOverwrites(NtfsVolume& vol, ClaimList& claims, int32_t first, int32_t end, TScanThread* thread) {
    ThreadStatus(thread, LoadMessage(MsgAnalyzing));
    // The bitmap again: the volume may have changed during the walk.
    if (!vol.loadVolumeBitmap()) return;
    // The owner segments must exist before the first OwnerCheck.
    claims.finish();
    // A buffer for 32 clusters, read for the content check.
    std::vector<uint8_t> picture(size_t(32) * vol.ClusterSize);
    std::vector<uint8_t> rec(vol.RecordSize), ext(vol.RecordSize);
    std::vector<TakenBy> taken;
    // Keeping span at least 1 avoids a division by zero when the range is empty.
    const int64_t span = std::max<int64_t>(int64_t(end) - first, 1);
    for (int32_t i = first; i < end; ++i) {
        // Every 100 files, progress is reported as a percentage and a stop request is honoured.
        if ((i - first) % 100 == 0) {
            ThreadProgress(thread, int(std::min<int64_t>(int64_t(i - first) * 100 / span, 100)));
            if (StopRequested) break;
        }
        FileInfo* file = FoundFiles[size_t(i)];
        if (!file) continue;
        // Files the walk found with no free cluster keep their rating; only
        // the reason is looked for.
        const bool rate = file->NonResident != 0;
        // Unrated files are looked at only when they are marked overwritten and not empty, to find
        // the reason.
        if (!rate && !(file->Status == StatusOverwritten && file->FileSize > 0)) continue;
        if (file->FileSize == 0) {
            file->Status = StatusExcellent;
            continue;
        }
        // A record that cannot be read rates the file overwritten.
        if (!vol.ReadRecord(file->RecordNo, rec.data(), true)) {
            file->Status = StatusOverwritten;
            continue;
        }
        const ByteView record(rec.data(), rec.size());
        int64_t good = 0, total = 0;
        FirstTaken firstTaken;
        if (const NtfsAttribute data = findDataAttribute(record, file->StreamName.view())) {
            countIntact(vol, claims, *file, data, good, total, firstTaken);
        } else if (!file->StreamName.empty()) {
            if (rate) file->Status = StatusOverwritten; // the stream is gone from the record
            continue;
        } else {
            // Unnamed data missing from the base record may sit in the extension records that the
            // attribute list names.
            const NtfsAttribute listAttr = FindAttribute(record, AttrAttributeList);
            if (!listAttr) {
                if (rate) file->Status = StatusOverwritten;
                continue;
            }
            std::vector<uint8_t> list;
            vol.ReadAttributeValue(listAttr, list, MaxAttributeListBytes);
            for (int64_t n : dataRecordsOfList(ByteView(list.data(), list.size()))) {
                if (!vol.ReadRecord(n, ext.data(), false)) continue;
                countIntact(vol, claims, *file, FindAttribute(ByteView(ext.data(), ext.size()), AttrData), good,
                            total, firstTaken);
            }
        }
        if (!rate) file->EntryPos = 0; // as the walk left it: only the reason is new
        // When some clusters are lost and the first lost one is known, the file is queued for
        // naming. When all are intact, the reason given is that its clusters are free.
        if (total > 0 && good < total && firstTaken.lcn >= 0) {
            taken.push_back({file, firstTaken, total - good, total});
        } else if (total > 0 && good == total) {
            file->RatingReason = ReasonClustersFree;
        }
        if (!rate) continue;
        // The integer percentage of intact clusters: 3 of 4 gives 75. A file with no real clusters
        // is rated overwritten.
        file->Status = total ? int8_t(good * 100 / total) : int8_t(StatusOverwritten);
        // Only a StatusExcellent rating with a known first cluster gets the content check, and
        // only for picture extensions.
        if (file->Status == StatusExcellent && Settings.CheckFileType && file->EntryPos > 0) {
            const std::string_view ext = pictureExtension(file->FileName.view());
            if (!ext.empty()) {
                vol.ReadVolumeClusters(32, picture.data(), file->EntryPos);
                LetFrontEndRun(thread);
                // If no previewer accepts the first 32 clusters as that picture type, the file is
                // rated overwritten.
                if (!AnyPreviewerAccepts(picture.data(), picture.size(), ext)) {
                    file->Status = StatusOverwritten;
                    file->RatingReason = ReasonContentCheckFailed;
                }
            }
        }
    }
    // Naming needs another pass over the MFT, and that pass is skipped after a stop request.
    if (!taken.empty() && !StopRequested) nameTakers(vol, claims, taken, first, end);
}

} // namespace rtv
