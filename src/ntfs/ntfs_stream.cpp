#include "ntfs/ntfs_stream.h"

#include "common/careful_read.h"
#include "common/status.h"
#include "common/sized_output.h"
#include "common/write_result.h"
#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

namespace rtv {

namespace {

// Compressed attributes are stored in units of 16 clusters (compression_unit
// 4 in the attribute header; "Concepts: Compression" in the NTFS
// documentation).
constexpr int64_t UnitClusters = 16;
constexpr int64_t CopyClusters = 256; // clusters read at once for plain data

} // namespace

int64_t readRunClusters(const NtfsRunList& runs, ClusterReader& reader, int64_t vcn, int64_t count, uint8_t* dest) {
    const int64_t cluster = reader.clusterSize();
    int64_t filled = 0;
    while (filled < count) {
        int64_t lcn = 0, left = 0;
        bool sparse = false;
        if (!runs.MapVcn(vcn, lcn, left, sparse)) break;
        const int64_t n = std::min(count - filled, left);
        if (n <= 0) break;
        if (sparse)
            std::memset(dest, 0, size_t(n * cluster));
        else
            reader.readClusters(lcn, n * cluster, dest);
        dest += size_t(n * cluster);
        vcn += n;
        filled += n;
    }
    return filled;
}

bool readAttributeValue(const NtfsAttribute& attr, ClusterReader& reader, std::vector<uint8_t>& out,
                        uint64_t maxBytes, const ValueRules& rules) {
    out.clear();
    if (!attr.nonResident()) {
        const ByteView v = attr.value();
        out.assign(v.data(), v.data() + std::min<uint64_t>(v.size(), maxBytes));
        return true;
    }
    const int64_t cluster = reader.clusterSize();
    if (cluster <= 0) return false;
    const NtfsRunList runs(attr);
    const uint64_t size =
        rules.boundByAllocatedSize ? std::min<uint64_t>(uint64_t(std::max<int64_t>(attr.allocatedSize(), 0)), maxBytes)
                                   : maxBytes;
    const int64_t wanted = int64_t((size + uint64_t(cluster) - 1) / uint64_t(cluster));
    const int64_t clusters = std::min(wanted, runs.lastVcn() + 1);
    if (clusters <= 0) return size == 0 || rules.endAtUnmapped;
    out.assign(size_t(clusters * cluster), 0);
    const int64_t filled = readRunClusters(runs, reader, 0, clusters, out.data());
    if (filled < clusters && rules.endAtUnmapped) out.resize(size_t(filled * cluster));
    out.resize(std::min<size_t>(out.size(), size));
    return filled == clusters || rules.endAtUnmapped;
}

RunStreamWriter::RunStreamWriter(ClusterReader& reader, SizedOutput& out, const RunCopyRules& rules)
    : m_reader(reader), m_out(out), m_rules(rules) {}

int RunStreamWriter::copy(const NtfsRunList& runs, int64_t firstVcn, int64_t lastVcn, bool compressed) {
    // As much as one read takes: a whole compression unit, or the clusters
    // the file still needs up to CopyClusters. A small file costs a small
    // buffer, not a megabyte cleared for every file recovered.
    const int64_t cluster = std::max<int64_t>(m_reader.clusterSize(), 1);
    const int64_t needed = std::min(lastVcn - firstVcn + 1, (m_out.limit() - m_out.written() + cluster - 1) / cluster);
    const int64_t clusters = compressed ? UnitClusters : std::clamp<int64_t>(needed, 1, CopyClusters);
    if (m_buffer.size() < size_t(clusters * cluster)) m_buffer.resize(size_t(clusters * cluster));
    return compressed ? copyCompressed(runs, firstVcn, lastVcn) : copyPlain(runs, firstVcn, lastVcn);
}

bool RunStreamWriter::read(int64_t lcn, int64_t bytes, uint8_t* dest) {
    UnreadableTally tally;
    const ReadResult got = m_reader.readClusters(lcn, bytes, dest);
    m_unreadable += tally.bytes();
    if (got.whole()) return true;
    if (got.stop == ReadStop::Refused || m_rules.shortReadFails) return false;
    // What did not come is zeros already.
    m_unreadable += uint64_t(bytes) - got.delivered;
    return true;
}

int RunStreamWriter::failUnit() {
    m_out.writeZeros(m_out.limit() - m_out.written());
    return WriteCompressedCorrupt;
}

int RunStreamWriter::copyPlain(const NtfsRunList& runs, int64_t vcn, int64_t last) {
    const int64_t cluster = m_reader.clusterSize();
    const int64_t limit = m_rules.clusterLimit;
    int64_t remaining = last - vcn + 1;
    while (remaining > 0 && !StopRequested && !m_out.full()) {
        int64_t lcn = 0, left = 0;
        bool sparse = false;
        if (!runs.MapVcn(vcn, lcn, left, sparse)) return WriteRecordBroken;
        int64_t n = std::min({left, remaining, CopyClusters});
        // Only the clusters the file still needs: what lies after its last
        // byte belongs to no one it should cost anything.
        const int64_t wanted = m_out.limit() - m_out.written();
        if (sparse) {
            if (!m_out.writeZeros(n * cluster)) return WriteOutputFailed;
        } else {
            if (lcn >= limit || (!m_rules.cutRunAtLimit && lcn + n > limit)) return WriteRecordBroken;
            n = std::min(n, (wanted + cluster - 1) / cluster);
            const bool pastEnd = lcn + n > limit;
            if (pastEnd) n = limit - lcn;
            // Up to the file's last byte, not the cluster's end.
            const int64_t bytes = std::min(n * cluster, wanted);
            if (!read(lcn, bytes, m_buffer.data())) return WriteReadError;
            ProcessEvents();
            if (!m_out.write(m_buffer.data(), size_t(bytes))) return WriteOutputFailed;
            if (pastEnd) return WriteRecordBroken;
        }
        vcn += n;
        remaining -= n;
    }
    return WriteOk;
}

// A compression unit is 16 clusters: 16 real clusters hold it plainly, fewer
// real clusters followed by sparse ones hold it compressed (LZNT1), and a
// wholly sparse unit is zeros.
int RunStreamWriter::copyCompressed(const NtfsRunList& runs, int64_t vcn, int64_t last) {
    const int64_t cluster = m_reader.clusterSize();
    const int64_t limit = m_rules.clusterLimit;
    std::vector<uint8_t> plain(size_t(UnitClusters * cluster));
    while (vcn <= last && !StopRequested && !m_out.full()) {
        const int64_t unitEnd = std::min(vcn - vcn % UnitClusters + UnitClusters, last + 1);
        const int64_t unitLength = unitEnd - vcn;
        // Where the unit's clusters lie: real ones first, then sparse ones.
        int64_t realCount = 0, sparseCount = 0;
        int64_t lcns[UnitClusters];
        for (int64_t v = vcn; v < unitEnd;) {
            int64_t lcn = 0, left = 0;
            bool sparse = false;
            if (!runs.MapVcn(v, lcn, left, sparse)) return WriteRecordBroken;
            const int64_t n = std::min(left, unitEnd - v);
            if (sparse) {
                sparseCount += n;
            } else {
                if (sparseCount > 0 && !m_rules.realAfterSparse) return failUnit();
                if (lcn + n > limit) return WriteRecordBroken;
                for (int64_t k = 0; k < n; ++k) lcns[realCount++] = lcn + k;
            }
            v += n;
        }
        // Read the unit's real clusters, one stretch of neighbours at a time.
        for (int64_t k = 0; k < realCount;) {
            int64_t n = 1;
            while (k + n < realCount && lcns[k + n] == lcns[k] + n) ++n;
            if (!read(lcns[k], n * cluster, m_buffer.data() + k * cluster)) return WriteReadError;
            k += n;
        }
        ProcessEvents();
        bool ok;
        if (sparseCount == 0) {
            ok = m_out.write(m_buffer.data(), size_t(realCount * cluster));
        } else if (realCount == 0) {
            ok = m_out.writeZeros(unitLength * cluster);
        } else {
            std::fill(plain.begin(), plain.end(), 0);
            size_t produced = 0;
            if (!lznt1Decompress(ByteView(m_buffer.data(), size_t(realCount * cluster)), plain, produced))
                return failUnit();
            // The whole unit, so the units after it stay in place.
            ok = m_out.write(plain.data(), size_t(unitLength * cluster));
        }
        if (!ok) return WriteOutputFailed;
        vcn = unitEnd;
    }
    return WriteOk;
}

} // namespace rtv
