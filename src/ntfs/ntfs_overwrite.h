// Overwrite analysis: deleted files often share clusters that the bitmap
// shows as free. Every deleted file that rated above 0 registers the runs of
// its clusters; afterwards each is rated again, and a cluster counts as
// intact only when it is free and no newer deleted file claims it.
#pragma once

#include "ntfs/ntfs_volume.h"

#include <cstdint>
#include <vector>

namespace rtv {

class TScanThread;

struct ClusterClaim {
    int64_t FirstCluster = 0;
    int32_t ClusterCount = 0;
    int32_t Record = 0;
    double Time = 0; // the file's Created time
};

class ClaimList {
public:
    // The real clusters of one data attribute, gathered into runs of
    // consecutive clusters; sparse runs and clusters past the volume's end
    // claim nothing.
    void RegisterClaims(const NtfsRunList& runs, int64_t volumeClusters, int32_t record, double time);
    void add(const ClusterClaim& claim);
    // Orders the claims (later time first, then lower first cluster, then
    // longer run) and builds the ownership map. Call before OwnerCheck.
    void finish();
    // True when no claim holds the cluster, or when the first claim in that
    // order holding it is `record`'s.
    bool OwnerCheck(int32_t record, int64_t cluster);
    // The record of the claim that holds the cluster, or -1.
    int32_t ownerOf(int64_t cluster) const;

    const std::vector<ClusterClaim>& claims() const { return m_claims; }
    void clear();

private:
    struct Segment {
        int64_t first, end; // [first, end)
        int32_t record;
    };
    std::vector<ClusterClaim> m_claims;
    std::vector<Segment> m_segments; // disjoint, ascending
    size_t m_last = 0;               // segment that answered last
};

// Rates FoundFiles[first, end) again (files found by the NTFS scan on `vol`),
// and says why: clusters free, a failed content check, or how many clusters
// other files took and which file (a newer deleted one, or a live one found
// by one more pass over the MFT when some cluster is in use).
void AnalyseOverwrites(NtfsVolume& vol, ClaimList& claims, int32_t first, int32_t end, TScanThread* thread);

} // namespace rtv
