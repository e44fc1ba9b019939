// The NTFS writer: copies the unnamed data attribute of a file found by the
// MFT scan, turning compressed units back into plain data, and makes the
// output exactly FileSize bytes long.
#include "common/careful_read.h"
#include "common/drive_info.h"
#include "scan/sized_output.h"
#include "ntfs/lznt1.h"
#include "ntfs/ntfs_volume.h"
#include "scan/engines.h"
#include "common/status.h"

#include <algorithm>
#include <cstring>

namespace rtv {

namespace {

constexpr int64_t UnitClusters = 16;   // clusters of one compression unit
constexpr int64_t CopyClusters = 256;  // clusters read at once for plain data

class NtfsFileWriter {
public:
    NtfsFileWriter(NtfsVolume& vol, SizedOutput& out) : m_vol(vol), m_out(out) {}

    int copyAttribute(const NtfsAttribute& data) {
        if (!data.nonResident()) {
            const ByteView v = data.value();
            return m_out.write(v.data(), v.size()) ? WriteOk : WriteOutputFailed;
        }
        const NtfsRunList runs(data);
        m_buffer.resize(size_t(std::max(CopyClusters, UnitClusters)) * m_vol.ClusterSize);
        return data.compressed() ? copyCompressed(runs) : copyPlain(runs);
    }

private:
    int copyPlain(const NtfsRunList& runs) {
        int64_t vcn = runs.firstVcn();
        int64_t remaining = runs.lastVcn() - runs.firstVcn() + 1;
        while (remaining > 0 && !StopRequested && !m_out.full()) {
            int64_t lcn = 0, left = 0;
            bool sparse = false;
            if (!runs.MapVcn(vcn, lcn, left, sparse)) return WriteRecordBroken;
            int64_t n = std::min({left, remaining, CopyClusters});
            // Only the clusters the file still needs: what lies after its
            // last byte belongs to no one it should cost anything.
            const int64_t wanted = m_out.limit() - m_out.written();
            n = std::min(n, (wanted + m_vol.ClusterSize - 1) / m_vol.ClusterSize);
            if (sparse) {
                if (!m_out.writeZeros(n * m_vol.ClusterSize)) return WriteOutputFailed;
            } else {
                if (lcn >= m_vol.VolumeClusters) return WriteRecordBroken;
                const bool pastEnd = lcn + n > m_vol.VolumeClusters;
                if (pastEnd) n = m_vol.VolumeClusters - lcn;
                // Up to the file's last byte, not the cluster's end.
                const int64_t bytes = std::min(n * m_vol.ClusterSize, wanted);
                readData(m_buffer.data(), bytes, lcn * m_vol.ClusterSize);
                ProcessEvents();
                if (!m_out.write(m_buffer.data(), size_t(bytes))) return WriteOutputFailed;
                if (pastEnd) return WriteRecordBroken;
            }
            vcn += n;
            remaining -= n;
        }
        return WriteOk;
    }

    // Compressed data comes in units of 16 clusters: 16 real clusters hold
    // the unit plainly, fewer real clusters followed by sparse ones hold it
    // compressed, and a wholly sparse unit is zeros.
    int copyCompressed(const NtfsRunList& runs) {
        const int64_t cluster = m_vol.ClusterSize;
        int64_t vcn = runs.firstVcn();
        const int64_t last = runs.lastVcn();
        std::vector<uint8_t> plain(size_t(UnitClusters) * cluster);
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
                    if (sparseCount > 0) return failUnit(); // data after the sparse tail
                    for (int64_t k = 0; k < n; ++k) {
                        if (lcn + k >= m_vol.VolumeClusters) return WriteRecordBroken;
                        lcns[realCount++] = lcn + k;
                    }
                }
                v += n;
            }
            // Read the unit's real clusters, run by run.
            for (int64_t k = 0; k < realCount;) {
                int64_t n = 1;
                while (k + n < realCount && lcns[k + n] == lcns[k] + n) ++n;
                readData(m_buffer.data() + k * cluster, n * cluster, lcns[k] * cluster);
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

    // Reads file data; what cannot be read is zeros and counts as unreadable.
    void readData(uint8_t* dest, int64_t bytes, int64_t offset) {
        UnreadableTally tally;
        const uint32_t got = m_vol.reader()->ReadBytes(uint32_t(bytes), dest, offset);
        if (got < bytes) {
            std::memset(dest + got, 0, size_t(bytes - got));
            m_unreadable += uint64_t(bytes - got);
        }
        m_unreadable += tally.bytes();
    }

public:
    uint64_t unreadable() const { return m_unreadable; }

private:
    int failUnit() {
        m_out.writeZeros(m_out.limit() - m_out.written());
        return WriteCompressedCorrupt;
    }

    NtfsVolume& m_vol;
    SizedOutput& m_out;
    std::vector<uint8_t> m_buffer;
    uint64_t m_unreadable = 0;
};

// What the data attribute's runs can hold: a size beyond it cannot be true.
int64_t bytesHeld(const NtfsAttribute& data, int64_t clusterSize) {
    if (!data.nonResident()) return data.valueLength();
    const int64_t clusters = data.lastVcn() - data.firstVcn() + 1;
    if (clusters <= 0) return 0;
    return checkedMul<int64_t>(clusters, clusterSize).value_or(INT64_MAX);
}

int writeNtfs(FileInfo& file, OutStream& stream) {
    NtfsVolume vol;
    switch (vol.OpenNtfsVolume(false)) {
    case NtfsVolume::Opened:
        break;
    case NtfsVolume::ReaderFailed:
        return WriteDiskOpenError;
    default:
        return WriteNoMft;
    }
    std::vector<uint8_t> rec(vol.RecordSize), ext(vol.RecordSize);
    if (!vol.ReadRecordDirect(file.RecordNo, rec.data())) return WriteRecordNotFound;
    WriteUnreadableBytes = 0;
    // The file's size as its record says, never more than its runs hold:
    // a lying size must not become gigabytes of zeros.
    std::vector<NtfsAttribute> parts;
    const ByteView record(rec.data(), rec.size());
    std::vector<std::vector<uint8_t>> extRecords;
    if (const NtfsAttribute data = FindAttribute(record, AttrData)) {
        parts.push_back(data);
    } else {
        const NtfsAttribute listAttr = FindAttribute(record, AttrAttributeList);
        if (!listAttr) return WriteDataNotFound;
        std::vector<uint8_t> list;
        vol.ReadAttributeValue(listAttr, list, 256 * 1024);
        for (int64_t n : dataRecordsOfList(ByteView(list.data(), list.size()))) {
            if (!vol.ReadRecordDirect(n, ext.data())) continue;
            extRecords.push_back(ext);
        }
        for (const auto& e : extRecords)
            if (const NtfsAttribute data = FindAttribute(ByteView(e.data(), e.size()), AttrData)) parts.push_back(data);
        if (parts.empty()) return WriteDataNotFound;
    }
    int64_t held = 0;
    for (const NtfsAttribute& a : parts) held = checkedAdd<int64_t>(held, bytesHeld(a, vol.ClusterSize)).value_or(INT64_MAX);
    const int64_t size = std::min<int64_t>(std::max<int64_t>(file.FileSize, 0), held);
    SizedOutput out(stream, size);
    NtfsFileWriter writer(vol, out);
    int result = WriteDataNotFound;
    for (const NtfsAttribute& a : parts) {
        result = writer.copyAttribute(a);
        if (result != WriteOk || out.full()) break;
    }
    if (StopRequested) return WriteStopped;
    if (result == WriteOk && !out.writeZeros(out.limit() - out.written())) result = WriteOutputFailed;
    if (result == WriteOk && file.FileSize > held) result = WriteRecordBroken;
    return withUnreadable(result, writer.unreadable());
}

} // namespace

int WriteNtfsFile(FileInfo& file, OutStream& out) {
    DriveScope scope(file.DriveIndex);
    StopRequested = false;
    int result;
    try {
        result = writeNtfs(file, out);
    } catch (const std::bad_alloc&) {
        result = WriteReadError;
    }
    return result;
}

} // namespace rtv
