// The NTFS writer: copies the unnamed data attribute of a file found by the
// MFT scan (the named one of a stream it found), turning compressed units
// back into plain data, and makes the output exactly FileSize bytes long.
#include "common/drive_info.h"
#include "common/status.h"
#include "ntfs/ntfs_volume.h"
#include "common/write_result.h"
#include "ntfs/ntfs_scan.h"
#include "common/sized_output.h"

#include <algorithm>

namespace rtv {

namespace {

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
    if (const NtfsAttribute data = findDataAttribute(record, file.StreamName.view())) {
        parts.push_back(data);
    } else if (!file.StreamName.empty()) {
        return WriteDataNotFound;
    } else {
        const NtfsAttribute listAttr = FindAttribute(record, AttrAttributeList);
        if (!listAttr) return WriteDataNotFound;
        std::vector<uint8_t> list;
        vol.ReadAttributeValue(listAttr, list, MaxAttributeListBytes);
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
    RunStreamWriter writer(vol, out, RunCopyRules{.clusterLimit = vol.VolumeClusters});
    int result = WriteDataNotFound;
    for (const NtfsAttribute& a : parts) {
        if (a.nonResident()) {
            const NtfsRunList runs(a);
            result = writer.copy(runs, runs.firstVcn(), runs.lastVcn(), a.compressed());
        } else {
            const ByteView v = a.value();
            result = out.write(v.data(), v.size()) ? WriteOk : WriteOutputFailed;
        }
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
