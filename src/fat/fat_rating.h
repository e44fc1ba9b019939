// How much of a deleted FAT file is likely intact. A deleted file has lost its
// cluster chain, so its data is looked for in consecutive clusters from its
// first cluster on; a cluster counts while it is free and no newer deleted
// file has claimed it.
#pragma once

#include "common/scan_thread.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rtv {

// A deleted file's claim on the free run starting at its first cluster.
struct TClustInfo {
    int64_t StartCluster = 0;
    int32_t FreeRun = 0;
    std::string Owner; // folder path + file name when the claim was made
    double Created = 0;
    uint8_t CreatedFine = 0;
};

// Once the claims are ordered: a stretch of clusters held by the first claim
// in order that covers it (FatRunState.ClaimOwners, keyed by its start).
struct ClaimStretch {
    int64_t End;
    const std::string* Owner;
};

// The claims of the running scan live in FatRunState (fat/fat_run.h).
void clearFatClaims();

// True when the table leaves cluster c to a deleted file: free, or (16- and
// 32-bit tables) an end, reserved or bad mark. Clusters outside the data
// area are never available.
bool isClusterAvailable(uint32_t cluster);

// First rating, 0..100, while the walk finds the file; may add a claim.
// `reason`, when given, becomes ReasonContentCheckFailed when the content
// check made the rating 0.
int RateFatFileFirstPass(uint32_t firstCluster, const std::string& owner, uint8_t createdFine,
                         TScanThread* thread, double created, int64_t size, uint8_t* reason = nullptr);
// Orders the claims (newest first) and rates FoundFiles[first, last) again by
// the clusters each file still owns, and says why (clusters free, or how
// many others took: a newer deleted file named by its claim, or clusters in
// use). owners[i - first] is the owner text the record's first pass used.
void RateFatFilesSecondPass(int32_t first, int32_t last, TScanThread* thread,
                            const std::vector<std::string>& owners);

// Claim order: later creation first, then larger fine time, smaller start
// cluster, longer run.
bool CompareClaims(const TClustInfo& a, const TClustInfo& b);
// After the claims are ordered: whether `owner` may count cluster c.
bool OwnsCluster(const std::string& owner, uint32_t cluster);
int RateClaimedClusters(uint32_t first, const std::string& owner, int64_t size);

// What RateClaimedClusters counts: the clusters the file needs, those it
// still owns, and who stopped it first (another claim's owner; none when a
// cluster in use ended its free run).
struct ClaimedClusters {
    uint64_t needed = 0;
    uint64_t owned = 0;
    const std::string* takenBy = nullptr;
};
ClaimedClusters CountClaimedClusters(uint32_t first, const std::string& owner, int64_t size);

} // namespace rtv
