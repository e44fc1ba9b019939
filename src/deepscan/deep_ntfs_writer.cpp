// The writer of files the DeepScan found from NTFS file records: re-reads the
// record where it was found, takes its data attribute from it or from the
// extension records of the run, and copies the clusters with the cluster size
// the attribute itself implies (the volume may have been formatted again with
// another cluster size).
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/status.h"
#include "deepscan/deep_scan.h"
#include "deepscan/efs_restore.h"
#include "ntfs/ntfs_stream.h"
#include "platform/device.h"
#include "common/write_result.h"
#include "common/sized_output.h"

#include <algorithm>
#include <cstring>

namespace rtv {

namespace {

constexpr uint64_t MaxMetadataBytes = 1 << 20;
// The largest cluster NTFS formats.
constexpr int64_t MaxClusterBytes = 2 << 20;

// Sectors per cluster of a data attribute: its allocated size over its
// cluster total, rounded up to a power of two, doubled when that cannot
// hold the file, and the probed value whenever that also holds it. -1 when
// the sizes imply a cluster larger than NTFS makes: the attribute is damaged,
// and such a size must not size the copy buffers.
int64_t clusterSectorsOf(const NtfsAttribute& a, int64_t total, const DriveInfo& d, int64_t fileSize) {
    if (total <= 0 || d.SectorSize == 0) return 0;
    const int64_t maxSectors = MaxClusterBytes / int64_t(d.SectorSize);
    int64_t g = (a.allocatedSize() / total) / int64_t(d.SectorSize);
    if (g > maxSectors) return -1;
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
    return g > maxSectors ? -1 : g;
}

// Copies the data attributes of one file, each with the cluster size its
// own sizes imply.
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
        if (g < 0) return WriteRecordBroken;
        if (g == 0) return WriteOk;
        m_d.NtfsClusterCount = m_d.SectorCount / g;
        // The runs may point one cluster past the count a format of this
        // cluster size gives; a run that goes further is not believed.
        DeepClusters clusters(g * m_d.SectorSize, INT64_MAX);
        RunStreamWriter writer(clusters, m_out,
                               RunCopyRules{.clusterLimit = m_d.NtfsClusterCount + 1,
                                            .cutRunAtLimit = false,
                                            .realAfterSparse = true,
                                            .shortReadFails = true});
        const int result = writer.copy(runs, a.firstVcn(), a.lastVcn(), a.compressed());
        m_unreadable += writer.unreadable();
        return result;
    }
    uint64_t unreadable() const { return m_unreadable; }

private:
    DriveInfo& m_d;
    SizedOutput& m_out;
    int64_t m_fileSize;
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
    platform::DevicePtr device = d.device(&error);
    if (!device) return WriteDiskOpenError;
    SetRawDevice(d.deviceName(), device);
    if (d.SectorSize == 0) d.SectorSize = device->sectorSize() ? device->sectorSize() : 512;
    const uint32_t size = (d.MftRecordSize >= 512 && d.MftRecordSize <= 65536) ? d.MftRecordSize : 1024;
    std::vector<uint8_t> rec(size, 0);
    WriteUnreadableBytes = 0;
    if (RawRead(rec.data(), size, d.StartOffset + file.RecordSector * int64_t(d.SectorSize)).delivered == 0)
        return WriteReadError;
    const ByteView record(rec.data(), rec.size());
    if (!MftRecordHeader(record).hasSignature()) return WriteRecordBroken;
    // The record passed these rules when the scan took it: a torn record is
    // broken.
    if (applyFixups(rec, deepFixupRules(rec.size())) == FixupResult::Torn) return WriteRecordBroken;

    // The attributes to copy, each with the cluster total of its data.
    std::vector<std::pair<NtfsAttribute, int64_t>> parts;
    const std::vector<const NtfsExtensionRecord*> extensions = extensionsOf(file, d);
    auto dataOf = [](ByteView r, bool unnamedOnly) {
        std::vector<NtfsAttribute> out;
        forEachAttribute(
            r,
            [&](const NtfsAttribute& a) {
                if (a.type() == AttrData && (!unnamedOnly || !a.named())) out.push_back(a);
                return true;
            },
            TolerantWalk);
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
            const NtfsAttribute efs = firstAttribute(record, AttrLoggedUtilityStream, TolerantWalk);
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
