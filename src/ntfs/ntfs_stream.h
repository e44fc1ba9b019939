// Turning a non-resident attribute's runs back into its bytes: the value
// reader behind attribute lists, bitmaps and EFS metadata, and the stream
// writer behind both NTFS writers. Both read clusters through a
// ClusterReader, so the MFT scan's volume reader and the DeepScan's raw
// device (with a cluster size of its own) share one walk.
#pragma once

#include "common/careful_read.h"
#include "ntfs/ntfs_record.h"

#include <cstdint>
#include <vector>

namespace rtv {

class SizedOutput;

// Where the clusters of a run come from.
class ClusterReader {
public:
    virtual ~ClusterReader() = default;
    virtual int64_t clusterSize() const = 0;
    // Reads `bytes` bytes (whole clusters, or less at a file's end) from
    // the start of cluster `lcn` into `dest`, under the read contract of
    // careful_read.h: End where the volume or the device ends.
    virtual ReadResult readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) = 0;
};

// Fills `count` clusters from `vcn` on into `dest`: sparse runs as zeros.
// Returns the clusters filled before a VCN the runs do not map.
int64_t readRunClusters(const NtfsRunList& runs, ClusterReader& reader, int64_t vcn, int64_t count, uint8_t* dest);

struct ValueRules {
    // The MFT scan believes the allocated size; the DeepScan reads the
    // attribute's VCN range up to the caller's bound.
    bool boundByAllocatedSize = true;
    // At a VCN the runs do not map: false, the rest reads as zeros and the
    // read fails; true, the value ends there (the DeepScan).
    bool endAtUnmapped = false;
};

// The attribute's value, at most `maxBytes` of it, so a lying size never
// sizes a buffer. Non-resident values are read in whole clusters.
bool readAttributeValue(const NtfsAttribute& attr, ClusterReader& reader, std::vector<uint8_t>& out,
                        uint64_t maxBytes, const ValueRules& rules = {});

// What the stream writer believes of the runs it copies.
struct RunCopyRules {
    // Clusters at or past this do not exist on the volume.
    int64_t clusterLimit = 0;
    // A run that crosses the limit: true, what lies before it is copied and
    // then the record is broken (the MFT scan); false, the record is broken
    // before anything of the run is copied (the DeepScan).
    bool cutRunAtLimit = true;
    // Real clusters after the sparse tail of a compression unit: false, the
    // unit is corrupt; true, they are taken in their order (the DeepScan).
    bool realAfterSparse = false;
    // A read that comes short (the volume or the device ends inside a run):
    // false, the missing bytes are written as zeros and counted unreadable
    // (the MFT scan); true, the copy fails (the DeepScan). A refused read
    // (no device) always fails it.
    bool shortReadFails = false;
};

// Copies the data of VCNs first..last of a non-resident attribute to `out`
// (never more than it takes), turning compressed units back into plain data.
// Polls StopRequested; unreadable bytes are zeros and counted.
class RunStreamWriter {
public:
    RunStreamWriter(ClusterReader& reader, SizedOutput& out, const RunCopyRules& rules);

    // A WriteResult.
    int copy(const NtfsRunList& runs, int64_t firstVcn, int64_t lastVcn, bool compressed);
    uint64_t unreadable() const { return m_unreadable; }

private:
    int copyPlain(const NtfsRunList& runs, int64_t vcn, int64_t last);
    int copyCompressed(const NtfsRunList& runs, int64_t vcn, int64_t last);
    bool read(int64_t lcn, int64_t bytes, uint8_t* dest);
    int failUnit();

    ClusterReader& m_reader;
    SizedOutput& m_out;
    RunCopyRules m_rules;
    std::vector<uint8_t> m_buffer;
    uint64_t m_unreadable = 0;
};

} // namespace rtv
