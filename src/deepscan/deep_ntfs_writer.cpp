// The writer of files the DeepScan found from NTFS file records: re-reads the
// record where it was found, takes its data attribute from it or from the
// extension records of the run, and copies the clusters with the cluster size
// the attribute itself implies (the volume may have been formatted again with
// another cluster size).
#include "common/careful_read.h"
#include "common/drive_info.h"
#include "scan/sized_output.h"
#include "common/raw_reader.h"
#include "deepscan/deep_scan.h"
#include "deepscan/efs_restore.h"
#include "ntfs/lznt1.h"
#include "platform/device.h"
#include "scan/engines.h"
#include "common/status.h"

#include <algorithm>
#include <cstring>

namespace rtv {

namespace {

constexpr int64_t UnitClusters = 16;
constexpr int64_t ReadClusters = 256; // clusters of one run read at once
constexpr uint64_t MaxMetadataBytes = 1 << 20;
constexpr uint32_t AttrLoggedUtilityStream = 0x100;


// Sectors per cluster of a data attribute: its allocated size over its
// cluster total, rounded up to a power of two, doubled when that cannot
// hold the file, and the probed value whenever that also holds it.
int64_t clusterSectorsOf(const NtfsAttribute& a, int64_t total, const DriveInfo& d, int64_t fileSize) {
    if (total <= 0 || d.SectorSize == 0) return 0;
    int64_t g = (a.allocatedSize() / total) / int64_t(d.SectorSize);
    if (g < 4) g = 4;
    else if (g <= 7 && g != 4) g = 8;
    else if (g >= 9 && g <= 15) g = 16;
    else if (g >= 17 && g <= 31) g = 32;
    else if (g >= 33 && g <= 63) g = 64;
    else if (g >= 65 && g <= 127) g = 128;
    auto covers = [&](int64_t sectors) {
        const auto bytes = checkedMul<int64_t>(total, sectors * int64_t(d.SectorSize));
        return !bytes || *bytes >= fileSize;
    };
    if (!covers(g)) g *= 2;
    if (covers(g) && d.NtfsSectorsPerCluster > 0 && covers(d.NtfsSectorsPerCluster)) g = d.NtfsSectorsPerCluster;
    return g;
}

class DeepNtfsCopier {
public:
    DeepNtfsCopier(DriveInfo& d, SizedOutput& out, int64_t fileSize) : m_d(d), m_out(out), m_fileSize(fileSize) {}

    int copy(const NtfsAttribute& a, int64_t total) {
        if (!a.nonResident()) {
            const ByteView v = a.value();
            return m_out.write(v.data(), v.size()) ? WriteOk : WriteOutputFailed;
        }
        const NtfsRunList runs(a);
        const int64_t remaining = a.lastVcn() - a.firstVcn() + 1;
        if (remaining <= 0) return WriteOk;
        if (total == 0) total = remaining;
        const int64_t g = clusterSectorsOf(a, total, m_d, m_fileSize);
        if (g <= 0) return WriteOk;
        m_d.NtfsClusterCount = m_d.SectorCount / g;
        m_cluster = g * m_d.SectorSize;
        m_buffer.resize(size_t(std::max(ReadClusters, UnitClusters) * m_cluster));
        return a.compressed() ? copyCompressed(runs, a.firstVcn(), remaining) : copyPlain(runs, a.firstVcn(), remaining);
    }

private:
    // Reads `bytes` (whole clusters unless the file ends sooner) at `lcn`;
    // unreadable sectors are zeros and count as unreadable.
    bool readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) {
        int64_t got = 0;
        UnreadableTally tally;
        const bool ok = RawRead(dest, got, bytes, m_d.StartOffset + lcn * m_cluster) && got == bytes;
        m_unreadable += tally.bytes();
        return ok;
    }

public:
    uint64_t unreadable() const { return m_unreadable; }

private:

    int copyPlain(const NtfsRunList& runs, int64_t vcn, int64_t remaining) {
        while (remaining > 0 && !StopRequested) {
            int64_t lcn = 0, left = 0;
            bool sparse = false;
            if (!DeepMapVcn(runs, vcn, lcn, left, sparse)) return WriteRecordBroken;
            int64_t n = std::min({left, remaining, ReadClusters});
            if (sparse) {
                // A hole of a plain sparse file is zeros.
                if (!m_out.writeZeros(n * m_cluster)) return WriteOutputFailed;
            } else {
                if (lcn > m_d.NtfsClusterCount || lcn + n > m_d.NtfsClusterCount + 1) return WriteRecordBroken;
                // Only as far as the file still goes.
                const int64_t wanted = m_out.limit() - m_out.written();
                n = std::min(n, (wanted + m_cluster - 1) / m_cluster);
                const int64_t bytes = std::min(n * m_cluster, wanted);
                if (bytes <= 0) break;
                if (!readClusters(lcn, bytes, m_buffer.data())) return WriteReadError;
                ProcessEvents();
                if (!m_out.write(m_buffer.data(), size_t(bytes))) return WriteOutputFailed;
            }
            vcn += n;
            remaining -= n;
            if (m_out.full()) break;
        }
        return WriteOk;
    }

    // Compressed data comes in units of 16 clusters: real clusters followed
    // by sparse ones hold a compressed unit, 16 real ones a plain unit, and a
    // wholly sparse unit is zeros.
    int copyCompressed(const NtfsRunList& runs, int64_t vcn, int64_t remaining) {
        const int64_t last = vcn + remaining - 1;
        std::vector<uint8_t> plain(size_t(UnitClusters * m_cluster));
        while (vcn <= last && !StopRequested && !m_out.full()) {
            const int64_t unitEnd = std::min(vcn - vcn % UnitClusters + UnitClusters, last + 1);
            int64_t realCount = 0, sparseCount = 0;
            for (int64_t v = vcn; v < unitEnd;) {
                int64_t lcn = 0, left = 0;
                bool sparse = false;
                if (!DeepMapVcn(runs, v, lcn, left, sparse)) return WriteRecordBroken;
                const int64_t n = std::min(left, unitEnd - v);
                if (sparse) {
                    sparseCount += n;
                } else {
                    if (lcn + n > m_d.NtfsClusterCount + 1) return WriteRecordBroken;
                    if (!readClusters(lcn, n * m_cluster, m_buffer.data() + realCount * m_cluster)) return WriteReadError;
                    realCount += n;
                }
                v += n;
            }
            ProcessEvents();
            bool ok;
            if (sparseCount == 0) {
                ok = m_out.write(m_buffer.data(), size_t(realCount * m_cluster));
            } else if (realCount == 0) {
                ok = m_out.writeZeros(sparseCount * m_cluster);
            } else {
                std::fill(plain.begin(), plain.end(), 0);
                size_t produced = 0;
                if (!lznt1Decompress(ByteView(m_buffer.data(), size_t(realCount * m_cluster)), plain, produced)) {
                    m_out.writeZeros(m_out.limit() - m_out.written());
                    return WriteCompressedCorrupt;
                }
                ok = m_out.write(plain.data(), size_t((unitEnd - vcn) * m_cluster));
            }
            if (!ok) return WriteOutputFailed;
            vcn = unitEnd;
        }
        return WriteOk;
    }

    DriveInfo& m_d;
    SizedOutput& m_out;
    int64_t m_fileSize;
    int64_t m_cluster = 0;
    std::vector<uint8_t> m_buffer;
    uint64_t m_unreadable = 0;
};

// The extension records of the run that belong to `file`, in the order its
// attribute list names them.
std::vector<const NtfsExtensionRecord*> extensionsOf(const FileInfo& file, const DriveInfo& d) {
    std::vector<const NtfsExtensionRecord*> out;
    if (!d.ExtensionRecords) return out;
    for (int64_t ref : file.DataRecords) {
        const uint32_t number = uint32_t(ref);
        if (number == uint32_t(file.RecordNo)) continue; // the base record itself
        for (const NtfsExtensionRecord& e : *d.ExtensionRecords) {
            // The same number may belong to another file's record: only
            // records that name this file as their base count.
            if (e.RecordNo != number || e.BaseRecord != uint32_t(file.RecordNo)) continue;
            if (std::find(out.begin(), out.end(), &e) == out.end()) out.push_back(&e);
            break;
        }
    }
    return out;
}

int writeDeepNtfs(FileInfo& file, OutStream& stream) {
    DriveInfo& d = *currentDriveInfo();
    int error = 0;
    platform::DevicePtr device = platform::openDevice(d.deviceName(), &error);
    if (!device) return WriteDiskOpenError;
    SetRawDevice(d.deviceName(), device);
    if (d.SectorSize == 0) d.SectorSize = device->sectorSize() ? device->sectorSize() : 512;
    const uint32_t size = (d.MftRecordSize >= 512 && d.MftRecordSize <= 65536) ? d.MftRecordSize : 1024;
    std::vector<uint8_t> rec(size, 0);
    int64_t got = 0;
    WriteUnreadableBytes = 0;
    if (!RawRead(rec.data(), got, size, d.StartOffset + file.RecordSector * int64_t(d.SectorSize)) || got <= 0)
        return WriteReadError;
    const ByteView record(rec.data(), rec.size());
    if (!record.equals(0, "FILE")) return WriteRecordBroken;
    applyDeepFixups(rec.data(), rec.size());

    // The attributes to copy, each with the cluster total of its data.
    std::vector<std::pair<NtfsAttribute, int64_t>> parts;
    const std::vector<const NtfsExtensionRecord*> extensions = extensionsOf(file, d);
    auto dataOf = [](ByteView r, bool unnamedOnly) {
        std::vector<NtfsAttribute> out;
        forEachDeepAttribute(r, [&](const NtfsAttribute& a) {
            if (a.type() == AttrData && (!unnamedOnly || a.bytes.u8(9) == 0)) out.push_back(a);
            return true;
        });
        return out;
    };
    if (file.HasData == 1 && extensions.empty()) {
        for (const NtfsAttribute& a : dataOf(record, false)) parts.emplace_back(a, 0);
    } else if (file.HasData == 1 || !file.DataRecords.empty()) {
        if (extensions.empty()) return WriteDataNotFound;
        // The data attribute in pieces: the base record's (when it has one)
        // and those of its extension records, by their first VCN.
        std::vector<NtfsAttribute> pieces;
        if (file.HasData == 1) pieces = dataOf(record, true);
        for (const NtfsExtensionRecord* e : extensions)
            for (const NtfsAttribute& a : dataOf(ByteView(e->Record.data(), e->Record.size()), file.HasData == 1))
                pieces.push_back(a);
        int64_t total = 0;
        for (const NtfsAttribute& a : pieces)
            if (a.nonResident()) total = std::max(total, a.lastVcn() + 1);
        if (file.HasData == 1)
            std::stable_sort(pieces.begin(), pieces.end(),
                             [](const NtfsAttribute& x, const NtfsAttribute& y) { return x.firstVcn() < y.firstVcn(); });
        for (const NtfsAttribute& a : pieces) parts.emplace_back(a, total);
    } else {
        return WriteDataNotFound;
    }

    // Encrypted data is gathered in memory first: the restore turns it into
    // plain bytes or leaves it as it is.
    MemoryOutStream encrypted;
    OutStream& target = file.Encrypted ? static_cast<OutStream&>(encrypted) : stream;
    SizedOutput out(target, file.FileSize);
    DeepNtfsCopier copier(d, out, file.FileSize);
    int result = WriteOk;
    int64_t clusterBytes = int64_t(d.NtfsSectorsPerCluster) * d.SectorSize;
    for (const auto& [attr, total] : parts) {
        result = copier.copy(attr, total);
        if (attr.nonResident() && total > 0) {
            const int64_t g = clusterSectorsOf(attr, total, d, file.FileSize);
            if (g > 0) clusterBytes = g * d.SectorSize;
        }
        if (result != WriteOk || StopRequested || out.full()) break;
    }
    if (StopRequested) return WriteStopped;
    // The runs cover the whole allocated length, so what is left is at most
    // the last cluster's slack; a size far beyond the data is not believed
    // and never becomes a stream of zeros.
    if (result == WriteOk && out.limit() - out.written() > std::max<int64_t>(clusterBytes, 65536))
        result = WriteRecordBroken;
    if (result == WriteOk && !out.writeZeros(out.limit() - out.written())) result = WriteOutputFailed;
    result = withUnreadable(result, copier.unreadable());
    if (file.Encrypted) {
        if (result == WriteOk) {
            std::vector<uint8_t> metadata;
            NtfsAttribute efs;
            forEachDeepAttribute(record, [&](const NtfsAttribute& a) {
                if (a.type() != AttrLoggedUtilityStream) return true;
                efs = a;
                return false;
            });
            if (efs) DeepReadAttributeValue(efs, metadata, MaxMetadataBytes);
            try {
                result = RestoreEncryptedFile(encrypted.bytes(), ByteView(metadata.data(), metadata.size()),
                                              uint32_t(clusterBytes), file.FileName.str());
            } catch (const std::exception&) {
                result = WriteEncryptedFailed;
            }
            if (result != WriteOk) result = WriteEncryptedFailed;
        }
        // Whatever the restore made of it: the plain bytes, or the encrypted
        // ones when it failed.
        const std::vector<uint8_t>& bytes = encrypted.bytes();
        const size_t n = size_t(std::min<int64_t>(int64_t(bytes.size()), file.FileSize));
        if (n > 0 && !stream.write(bytes.data(), n)) return WriteOutputFailed;
        ReportWriteProgress(int64_t(n));
    }
    return result;
}

} // namespace

int WriteDeepNtfsFile(FileInfo& file, OutStream& out) {
    StopRequested = false;
    if (file.RecordSector < 0) return WriteRecordBroken;
    if (file.DriveIndex >= DriveList.size()) return WriteDiskOpenError;
    DriveScope scope(file.DriveIndex);
    int result;
    try {
        result = writeDeepNtfs(file, out);
    } catch (const std::bad_alloc&) {
        result = WriteReadError;
    }
    CloseRawDevice();
    return result;
}

} // namespace rtv
