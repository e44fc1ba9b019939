/*
 * Rates deleted FAT files in two passes over state kept in FatRunState. The first pass runs per
 * file during the walk: it counts the available clusters that follow on from the file's first
 * cluster and records a claim on them. The second pass sorts all claims newest first, splits the
 * clusters into stretches, each held by the first claim to reach it, and rerates each record by
 * the clusters it still holds. ClaimOwners points at Owner strings inside Claims, so Claims must
 * not change while the stretches are in use.
 */
#include "fat/fat_rating.h"

#include "common/drive_info.h"
#include "common/records.h"
#include "config/messages.h"
#include "config/settings.h"
#include "fat/fat_run.h"
#include "fat/fat_volume.h"
#include "preview/previewers.h"
#include "common/status.h"

#include <algorithm>
#include <cctype>

namespace rtv {

namespace {

// Gives the claim only the parts of its run that an earlier (newer) claim does not already hold.
// Example: with a stretch 10..14 held, a claim at 8 with a run of 10 (up to 17) adds 8..9 and
// 15..17.
void addClaimStretches(const TClustInfo& claim) {
    std::map<int64_t, ClaimStretch>& owners = FatRunState.ClaimOwners;
    int64_t cur = claim.StartCluster;
    const int64_t end = claim.StartCluster + claim.FreeRun;
    auto it = owners.upper_bound(cur);
    if (it != owners.begin()) {
        auto prev = std::prev(it);
        if (prev->second.End > cur) cur = prev->second.End;
    }
    while (cur < end) {
        it = owners.lower_bound(cur);
        const int64_t gapEnd = it == owners.end() ? end : std::min(end, it->first);
        if (gapEnd > cur) owners.emplace(cur, ClaimStretch{gapEnd, &claim.Owner});
        if (it == owners.end() || it->first >= end) break;
        cur = it->second.End;
    }
}

// Rounds up: 5000 bytes with 4096-byte clusters need 2. Gives 0 when the cluster size is unknown
// or the size is not positive.
uint64_t clustersNeeded(int64_t size) {
    const uint64_t cb = FatRunState.Boot.ClusterBytes();
    if (cb == 0 || size <= 0) return 0;
    return (uint64_t(size) + cb - 1) / cb;
}

} // namespace

void clearFatClaims() {
    FatRunState.ClaimOwners.clear();
    FatRunState.Claims.clear();
    FatRunState.Claims.shrink_to_fit();
}

bool isClusterAvailable(uint32_t c) {
    if (c < 2 || c > maxFatCluster()) return false;
    const uint32_t v = GetFatEntry(c, true);
    if (v == 0) return true;
    const int bits = FatEntryBits(CurrentDrive);
    // In a 12-bit table only a zero entry counts; end and bad marks leave the cluster unavailable.
    if (bits == 12) return false;
    return static_cast<int32_t>(v) >= static_cast<int32_t>(bits == 16 ? 0xFFF0 : 0x0FFFFFF0);
}

int RateFatFileFirstPass(uint32_t first, const std::string& owner, uint8_t createdFine, TScanThread* thread,
                         double created, int64_t size, uint8_t* reason) {
    LetFrontEndRun(thread);
    int rating = 100;
    if (size > 0) {
        const uint64_t n = clustersNeeded(size);
        if (n == 0) return 0;
        uint64_t i = first;
        // Counts consecutive available clusters from first, capped at n. With n = 4 and the third
        // cluster in use, i stops at first + 2, so k = 2 and the rating is 50.
        while (i <= uint64_t(first) + n && i <= 0xFFFFFFFFu && isClusterAvailable(uint32_t(i)) && !StopRequested)
            ++i;
        const uint64_t k = std::min<uint64_t>(i, uint64_t(first) + n) - first;
        rating = static_cast<int>(k * 100 / n);
        // No claim is made when the percentage rounds down to 0, as with 1 free cluster of 200
        // needed.
        if (rating > 0)
            FatRunState.Claims.push_back(TClustInfo{int64_t(first), static_cast<int32_t>(std::min<uint64_t>(k, INT32_MAX)),
                                           owner, created, createdFine});
    }
    const std::string_view ext = pictureExtension(owner);
    // Only a file whose whole run is free has its first cluster read and offered to the previewers
    // for its extension; a refusal drops it to 0.
    if (rating == 100 && Settings.CheckFileType && !ext.empty()) {
        std::vector<uint8_t> buf(FatRunState.Boot.ClusterBytes());
        size_t got = 0;
        if (FatRunState.Volume && !buf.empty())
            got = FatRunState.Volume->ReadBytes(uint32_t(buf.size()), buf.data(), clusterOffset(first)).delivered;
        if (!AnyPreviewerAccepts(buf.data(), got, ext)) {
            rating = 0;
            if (reason) *reason = ReasonContentCheckFailed;
        }
    }
    return rating;
}

bool CompareClaims(const TClustInfo& a, const TClustInfo& b) {
    if (a.Created != b.Created) return a.Created > b.Created;
    if (a.CreatedFine != b.CreatedFine) return a.CreatedFine > b.CreatedFine;
    if (a.StartCluster != b.StartCluster) return a.StartCluster < b.StartCluster;
    return a.FreeRun > b.FreeRun;
}

bool OwnsCluster(const std::string& owner, uint32_t c) {
    const std::map<int64_t, ClaimStretch>& owners = FatRunState.ClaimOwners;
    auto it = owners.upper_bound(int64_t(c));
    // Either no stretch starts at or before c, or the nearest one ends before it, so c is
    // unclaimed and any owner counts it. Owners are compared as text, so claims with the same path
    // share.
    if (it == owners.begin()) return true;
    --it;
    if (int64_t(c) >= it->second.End) return true;
    return *it->second.Owner == owner;
}

ClaimedClusters CountClaimedClusters(uint32_t first, const std::string& owner, int64_t size) {
    ClaimedClusters c;
    c.needed = clustersNeeded(size);
    if (c.needed == 0) return c;
    // Walks the same run as the first pass but continues past clusters held by other claims; only
    // a cluster the table marks in use ends it.
    for (uint64_t i = first; i <= uint64_t(first) + c.needed && i <= 0xFFFFFFFFu &&
                             isClusterAvailable(uint32_t(i)) && !StopRequested;
         ++i) {
        if (OwnsCluster(owner, uint32_t(i))) {
            ++c.owned;
        } else if (!c.takenBy) {
            // OwnsCluster just found a stretch covering i, so prev never steps before begin; only
            // the first taker is kept.
            auto it = std::prev(FatRunState.ClaimOwners.upper_bound(int64_t(i)));
            c.takenBy = it->second.Owner;
        }
    }
    return c;
}

int RateClaimedClusters(uint32_t first, const std::string& owner, int64_t size) {
    const ClaimedClusters c = CountClaimedClusters(first, owner, size);
    if (c.owned == 0) return 0;
    return static_cast<int>(std::min<uint64_t>(100, c.owned * 100 / c.needed));
}

void RateFatFilesSecondPass(int32_t first, int32_t last, TScanThread* thread,
                            const std::vector<std::string>& owners) {
    const std::string analyzing = LoadMessage(MsgAnalyzing);
    ThreadStatus(thread, analyzing);
    std::vector<TClustInfo>& claims = FatRunState.Claims;
    // The order matters: addClaimStretches gives each cluster to the first covering claim, so
    // newer files win shared clusters.
    std::sort(claims.begin(), claims.end(), CompareClaims);
    FatRunState.ClaimOwners.clear();
    for (const auto& claim : claims) addClaimStretches(claim);
    for (int32_t i = first; i < last; ++i) {
        if (i % 100 == 0 && last > first) {
            const int percent = static_cast<int>(std::min<int64_t>(100, int64_t(i - first) * 100 / (last - first)));
            ThreadProgress(thread, percent);
            LetFrontEndRun(thread);
        }
        if (StopRequested) break;
        FileInfo* r = FoundFiles[static_cast<size_t>(i)];
        if (!r) continue;
        if (r->FileSize == 0) {
            r->Status = StatusExcellent;
        } else if (r->Status != 0) {
            // Owners were pushed as records were added, so record i's owner is at i - first; a
            // missing one becomes empty text.
            const size_t k = static_cast<size_t>(i - first);
            const std::string& owner = k < owners.size() ? owners[k] : std::string();
            const ClaimedClusters c =
                CountClaimedClusters(static_cast<uint32_t>(r->StartPos & 0xFFFFFFFF), owner, r->FileSize);
            r->Status = static_cast<int8_t>(c.owned == 0 ? 0 : std::min<uint64_t>(100, c.owned * 100 / c.needed));
            if (c.owned >= c.needed)
                r->RatingReason = ReasonClustersFree;
            else
                setTakenClusters(*r, {int64_t(c.needed - c.owned), int64_t(c.needed),
                                      c.takenBy ? std::string(pathBelowDrive(*c.takenBy)) : std::string()});
        } else if (r->RatingReason == ReasonNone) {
            // Not even its first cluster was free.
            const int64_t n = int64_t(clustersNeeded(r->FileSize));
            // Every needed cluster is reported taken, with no taker named, because a cluster in
            // use stopped the run.
            if (n > 0) setTakenClusters(*r, {n, n, {}});
        }
    }
}

} // namespace rtv
