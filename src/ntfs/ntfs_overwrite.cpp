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

namespace rtv {

void ClaimList::add(const ClusterClaim& claim) { m_claims.push_back(claim); }

void ClaimList::clear() {
    m_claims.clear();
    m_segments.clear();
    m_last = 0;
}

void ClaimList::RegisterClaims(const NtfsRunList& runs, int64_t volumeClusters, int32_t record, double time) {
    ClusterClaim open{0, 0, record, time};
    for (const DataRun& r : runs.runs()) {
        if (r.vcn > runs.lastVcn() || StopRequested) break;
        if (r.sparse) continue;
        int64_t length = std::min(r.length - 1, runs.lastVcn() - r.vcn) + 1;
        bool pastEnd = false;
        if (r.lcn >= volumeClusters) break;
        if (r.lcn + length > volumeClusters) {
            length = volumeClusters - r.lcn;
            pastEnd = true;
        }
        int64_t lcn = r.lcn;
        while (length > 0) {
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
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> active;
    std::vector<bool> ended(m_claims.size(), false);
    m_segments.clear();
    for (size_t e = 0; e < edges.size();) {
        const int64_t at = edges[e].at;
        for (; e < edges.size() && edges[e].at == at; ++e) {
            if (edges[e].start)
                active.push(edges[e].claim);
            else
                ended[edges[e].claim] = true;
        }
        while (!active.empty() && ended[active.top()]) active.pop();
        if (active.empty() || e == edges.size()) continue;
        const int32_t owner = m_claims[active.top()].Record;
        const int64_t next = edges[e].at;
        if (!m_segments.empty() && m_segments.back().end == at && m_segments.back().record == owner)
            m_segments.back().end = next;
        else
            m_segments.push_back({at, next, owner});
    }
    m_last = 0;
}

bool ClaimList::OwnerCheck(int32_t record, int64_t cluster) {
    const Segment* s = nullptr;
    // Consecutive clusters of one file usually fall in the segment that
    // answered last.
    if (m_last < m_segments.size() && m_segments[m_last].first <= cluster && cluster < m_segments[m_last].end) {
        s = &m_segments[m_last];
    } else {
        auto it = std::upper_bound(m_segments.begin(), m_segments.end(), cluster,
                                   [](int64_t c, const Segment& seg) { return c < seg.first; });
        if (it == m_segments.begin()) return true;
        --it;
        if (cluster >= it->end) return true;
        m_last = size_t(it - m_segments.begin());
        s = &*it;
    }
    return s->record == record;
}

namespace {

// Counts the real clusters of one data attribute and the intact ones among
// them; notes the first real cluster in EntryPos.
void countIntact(NtfsVolume& vol, ClaimList& claims, FileInfo& file, const NtfsAttribute& data, int64_t& good,
                 int64_t& total) {
    if (!data || !data.nonResident()) return;
    const NtfsRunList runs(data);
    for (const DataRun& r : runs.runs()) {
        if (r.vcn > runs.lastVcn() || StopRequested) break;
        if (r.sparse) continue;
        const int64_t length = std::min(r.length - 1, runs.lastVcn() - r.vcn) + 1;
        if (file.EntryPos == 0) file.EntryPos = r.lcn;
        for (int64_t k = 0; k < length; ++k) {
            const int64_t lcn = r.lcn + k;
            if (lcn >= vol.VolumeClusters) return;
            ++total;
            if (vol.clusterFree(lcn) && claims.OwnerCheck(file.RecordNo, lcn)) ++good;
        }
    }
}

} // namespace

void AnalyseOverwrites(NtfsVolume& vol, ClaimList& claims, int32_t first, int32_t end, TScanThread* thread) {
    ThreadStatus(thread, LoadMessage(MsgAnalyzing));
    // The bitmap again: the volume may have changed during the walk.
    if (!vol.loadVolumeBitmap()) return;
    claims.finish();
    std::vector<uint8_t> picture(size_t(32) * vol.ClusterSize);
    std::vector<uint8_t> rec(vol.RecordSize), ext(vol.RecordSize);
    const int64_t span = std::max<int64_t>(int64_t(end) - first, 1);
    for (int32_t i = first; i < end; ++i) {
        if ((i - first) % 100 == 0) {
            ThreadProgress(thread, int(std::min<int64_t>(int64_t(i - first) * 100 / span, 100)));
            if (StopRequested) break;
        }
        FileInfo* file = FoundFiles[size_t(i)];
        if (!file || file->NonResident == 0) continue;
        if (file->FileSize == 0) {
            file->Status = StatusExcellent;
            continue;
        }
        if (!vol.ReadRecord(file->RecordNo, rec.data(), true)) {
            file->Status = StatusOverwritten;
            continue;
        }
        const ByteView record(rec.data(), rec.size());
        int64_t good = 0, total = 0;
        if (const NtfsAttribute data = findDataAttribute(record, file->StreamName.view())) {
            countIntact(vol, claims, *file, data, good, total);
        } else if (!file->StreamName.empty()) {
            file->Status = StatusOverwritten; // the stream is gone from the record
            continue;
        } else {
            const NtfsAttribute listAttr = FindAttribute(record, AttrAttributeList);
            if (!listAttr) {
                file->Status = StatusOverwritten;
                continue;
            }
            std::vector<uint8_t> list;
            vol.ReadAttributeValue(listAttr, list, MaxAttributeListBytes);
            for (int64_t n : dataRecordsOfList(ByteView(list.data(), list.size()))) {
                if (!vol.ReadRecord(n, ext.data(), false)) continue;
                countIntact(vol, claims, *file, FindAttribute(ByteView(ext.data(), ext.size()), AttrData), good,
                            total);
            }
        }
        file->Status = total ? int8_t(good * 100 / total) : int8_t(StatusOverwritten);
        if (file->Status == StatusExcellent && Settings.CheckFileType && file->EntryPos > 0) {
            const std::string_view ext = pictureExtension(file->FileName.view());
            if (!ext.empty()) {
                vol.ReadVolumeClusters(32, picture.data(), file->EntryPos);
                LetFrontEndRun(thread);
                if (!AnyPreviewerAccepts(picture.data(), picture.size(), ext)) file->Status = StatusOverwritten;
            }
        }
    }
}

} // namespace rtv
