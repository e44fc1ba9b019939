// The NTFS writer: copies the unnamed data attribute of a file found by the
// MFT scan, turning compressed units back into plain data, and makes the
// output exactly FileSize bytes long.
#include "common/drive_info.h"
#include "scan/sized_output.h"
#include "ntfs/lznt1.h"
#include "ntfs/ntfs_volume.h"
#include "scan/engines.h"
#include "scan/status.h"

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
            if (sparse) {
                if (!m_out.writeZeros(n * m_vol.ClusterSize)) return WriteOutputFailed;
            } else {
                if (lcn >= m_vol.VolumeClusters) return WriteRecordBroken;
                const bool pastEnd = lcn + n > m_vol.VolumeClusters;
                if (pastEnd) n = m_vol.VolumeClusters - lcn;
                m_vol.ReadVolumeClusters(n, m_buffer.data(), lcn);
                if (StatusSink* sink = statusSink()) sink->processEvents();
                if (!m_out.write(m_buffer.data(), size_t(n) * m_vol.ClusterSize)) return WriteOutputFailed;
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
                m_vol.ReadVolumeClusters(n, m_buffer.data() + k * cluster, lcns[k]);
                k += n;
            }
            if (StatusSink* sink = statusSink()) sink->processEvents();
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

    int failUnit() {
        m_out.writeZeros(m_out.limit() - m_out.written());
        return WriteCompressedCorrupt;
    }

    NtfsVolume& m_vol;
    SizedOutput& m_out;
    std::vector<uint8_t> m_buffer;
};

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
    SizedOutput out(stream, file.FileSize);
    NtfsFileWriter writer(vol, out);
    const ByteView record(rec.data(), rec.size());
    int result = WriteDataNotFound;
    if (const NtfsAttribute data = FindAttribute(record, AttrData)) {
        result = writer.copyAttribute(data);
    } else {
        const NtfsAttribute listAttr = FindAttribute(record, AttrAttributeList);
        if (!listAttr) return WriteDataNotFound;
        std::vector<uint8_t> list;
        vol.ReadAttributeValue(listAttr, list, 256 * 1024);
        for (int64_t n : dataRecordsOfList(ByteView(list.data(), list.size()))) {
            if (!vol.ReadRecordDirect(n, ext.data())) continue;
            const NtfsAttribute data = FindAttribute(ByteView(ext.data(), ext.size()), AttrData);
            if (!data) continue;
            result = writer.copyAttribute(data);
            if (result != WriteOk) break;
        }
    }
    if (StopRequested) return WriteStopped;
    if (result == WriteOk && !out.writeZeros(out.limit() - out.written())) result = WriteOutputFailed;
    return result;
}

} // namespace

int WriteNtfsFile(FileInfo& file, OutStream& out) {
    const int32_t remembered = CurrentDrive;
    CurrentDrive = file.DriveIndex;
    StopRequested = false;
    int result;
    try {
        result = writeNtfs(file, out);
    } catch (const std::bad_alloc&) {
        result = WriteReadError;
    }
    CurrentDrive = remembered;
    return result;
}

} // namespace rtv
