// Fuzzes the signature scan on random streams: every header test, end
// finder and date reader at the stream's start and at its second sector, the first-byte
// dispatch against the header tests in order (they must agree), the small
// file test on file records, and the whole block walk with its writer.
#include "common/drive_info.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "platform/device.h"
#include "scan/engines.h"
#include "smartscan/disk_stream.h"
#include "deepscan/deep_scan.h"
#include "smartscan/smart_filters.h"
#include "smartscan/smart_scan.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "failing_disk.h"

using namespace rtv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    ApplySmartScanMask(SmartMaskAll);
    auto device = failingDisk(platform::makeMemoryDevice(bytes, 512), data, size);
    TCurrentDiskStream stream(device);

    std::vector<uint8_t> sector(512, 0);
    for (int64_t at : {int64_t(0), int64_t(512)}) {
        std::fill(sector.begin(), sector.end(), 0);
        if (static_cast<size_t>(at) < size)
            std::memcpy(sector.data(), data + at, std::min<size_t>(512, size - static_cast<size_t>(at)));
        for (const auto& f : SmartFilters) {
            stream.Seek(at);
            f.IsHeader(stream, sector.data(), 512);
            stream.Seek(at);
            const SmartEnd end = FindFormatEnd(stream, f.FormatId, nullptr);
            if (stream.Position() != at) std::abort();
            if (end.Valid && end.Size < 0) std::abort();
            if (f.FileDate) {
                stream.Seek(at);
                f.FileDate(stream, end.Valid ? end.Size : static_cast<int64_t>(size));
            }
        }
    }

    SmartDispatch dispatch;
    dispatch.markZipSectors(data, static_cast<int64_t>(size));
    for (size_t o = 0; o + 512 <= size && o < 8 * 512; o += 512) {
        stream.Seek(static_cast<int64_t>(o));
        const SmartDetection slow = DetectFormat(stream, data + o, 512);
        const TSmartFilterRec* fast = dispatch.detect(stream, data + o, 512, static_cast<int64_t>(o / 512));
        if (slow.Found != (fast != nullptr) || (fast && fast->FormatId != slow.FormatId)) std::abort();
    }

    if (size >= 1024) {
        std::string name;
        int64_t length = 0;
        uint8_t value[1024];
        if (IsResidentFileRecord(data, value, name, length) && (length < 0 || length >= 1024)) std::abort();
    }

    // The whole walk over the input as a drive, and each file found written.
    platform::registerDevice("mem:fuzz-smart", device);
    DriveList.assign(1, DriveInfo{});
    DriveList[0].VolumeName = "mem:fuzz-smart";
    DriveList[0].VolumeSize = static_cast<int64_t>(size);
    DriveList[0].EndOffset = static_cast<int64_t>(size);
    DriveList[0].SectorSize = 512;
    DriveList[0].ClusterSize = 4096;
    CurrentDrive = 0;
    ClearResults();
    SmartRegion region;
    region.Start = 0;
    region.Size = static_cast<int64_t>(size);
    region.ClusterSize = 4096;
    region.Pause = false;
    smartScanBlocks(stream, nullptr, region);
    for (int32_t i = 0; i < FoundCount && i < 4; ++i) {
        FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (f->FileSize > (64 << 20)) continue; // a lying size is zero-filled at most 8 MiB past the end
        MemoryOutStream out;
        WriteSmartFile(*f, out);
    }
    ClearResults();
    return 0;
}
