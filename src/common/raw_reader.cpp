/*
 * Keeps the single process-wide RawReader: the open device, a copy of the last block read with its
 * unreadable ranges, and the FAT copies. Installing a device drops those caches. RawRead serves a
 * repeat read at the same offset from the remembered block, and otherwise reads carefully and
 * remembers what came back. RawReadAligned turns an offset in the current drive's region into
 * whole device sectors and copies out the piece that was asked for. The last two functions read
 * through a TBuffer built under a DriveScope for the chosen drive.
 */
#include "common/raw_reader.h"

#include "common/byte_view.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "common/tbuffer.h"
#include "common/status.h"

#include <algorithm>
#include <cstring>

namespace rtv {

RawReaderState RawReader;

namespace {
// Clearing the remembered block resets its offset to -1, so no later read can match it by
// accident.
void forgetCaches() {
    RawReader.LastRead = RawLastRead{};
    RawReader.FatCopy[0].clear();
    RawReader.FatCopy[1].clear();
    RawReader.FatCopy[0].shrink_to_fit();
    RawReader.FatCopy[1].shrink_to_fit();
}
} // namespace

void resetRawReader() { RawReader = RawReaderState{}; }

void SetRawDevice(const std::string& deviceName, platform::DevicePtr device) {
    RawReader.DeviceName = deviceName;
    RawReader.Device = std::move(device);
    forgetCaches();
}

namespace {
// Every open marks the FAT copy choice as decided in favour of the secondary copy. A failed open
// still resets the name and the caches.
bool installRawDevice(const std::string& deviceName, platform::DevicePtr device) {
    SetRawDevice(deviceName, std::move(device));
    RawReader.FatCopyDecided = true;
    RawReader.UseSecondaryFat = true;
    return RawReader.Device != nullptr;
}
} // namespace

bool OpenRawDevice(const std::string& deviceName) { return installRawDevice(deviceName, platform::openDevice(deviceName)); }

bool OpenRawDevice(DriveInfo& drive) { return installRawDevice(drive.deviceName(), drive.device()); }

// Only the device is dropped. Reads refuse from here on even though the remembered block stays
// until the next install or reset.
void CloseRawDevice() { RawReader.Device.reset(); }
bool RawDeviceOpen() { return RawReader.Device != nullptr; }
platform::DevicePtr RawDevice() { return RawReader.Device; }

namespace {
// RawRead without the tally: `bad` gets the unreadable ranges of what came.
ReadResult rawReadBlock(void* dest, int64_t count, int64_t offset, std::vector<ByteRange>& bad) {
    bad.clear();
    if (!RawReader.Device || offset < 0 || count < 0) return ReadResult::refused();
    auto* out = static_cast<uint8_t*>(dest);
    // A cache hit needs the same offset and at least as many remembered bytes, so a shorter read
    // at that offset is served from memory.
    if (offset == RawReader.LastRead.Offset && RawReader.LastRead.Count >= count) {
        std::memcpy(out, RawReader.LastRead.Bytes.data(), static_cast<size_t>(count));
        for (ByteRange r : RawReader.LastRead.Bad) {
            // This stops at the first range that starts at or past count, so the remembered ranges
            // are taken in ascending order. Ranges that cross count are cut at count.
            if (r.begin >= size_t(count)) break;
            r.end = std::min<size_t>(r.end, size_t(count));
            bad.push_back(r);
        }
        return ReadResult::upTo(size_t(count), size_t(count));
    }
    CarefulRead r = readCarefully(*RawReader.Device, RawReader.DeviceName, static_cast<uint64_t>(offset),
                                  std::span<uint8_t>(out, size_t(count)), RawReader.Device->sectorSize());
    bad = r.bad;
    // Only the bytes actually delivered are remembered, so a later hit can never hand out bytes
    // that were not read.
    RawReader.LastRead.Bytes.assign(out, out + r.delivered);
    RawReader.LastRead.Offset = offset;
    RawReader.LastRead.Count = int64_t(r.delivered);
    RawReader.LastRead.Bad = std::move(r.bad);
    return r;
}
} // namespace

ReadResult RawRead(void* dest, int64_t count, int64_t offset) {
    if (count < 0) return ReadResult::refused();
    std::vector<ByteRange> bad;
    const ReadResult r = rawReadBlock(dest, count, offset, bad);
    // Only unreadable ranges inside the delivered bytes are tallied. The rest of the buffer is
    // then zeroed.
    noteUnreadableBytes(badBytesWithin(bad, 0, r.delivered));
    return zeroPastDelivered(r, {static_cast<uint8_t*>(dest), size_t(count)});
}

ReadResult RawReadAligned(void* dest, int64_t count, int64_t offset) {
    // A zero count succeeds with nothing read; a negative one is refused.
    if (count <= 0) return count == 0 ? ReadResult::upTo(0, 0) : ReadResult::refused();
    const std::span<uint8_t> out(static_cast<uint8_t*>(dest), size_t(count));
    const DriveInfo* drive = currentDriveInfo();
    if (!drive || drive->SectorSize == 0 || offset < 0) return zeroPastDelivered(ReadResult::refused(), out);
    // The whole sectors that hold the piece.
    const int64_t ss = drive->SectorSize;
    // For a sector size of 512, offset 1000 and count 100: aligned is 512 and skip is 488. The end
    // is 488 + 511 + 100 = 1099, so the block is 1024 bytes, covering region bytes 512 to 1536.
    const int64_t aligned = offset / ss * ss;
    const int64_t skip = offset - aligned;
    const auto end = checkedAdd<int64_t>(skip + ss - 1, count);
    if (!end) return zeroPastDelivered(ReadResult::refused(), out);
    std::vector<uint8_t> block(size_t(*end / ss * ss));
    std::vector<ByteRange> bad;
    // The drive's StartOffset moves the region-relative position to a device position.
    const ReadResult got = rawReadBlock(block.data(), int64_t(block.size()), drive->StartOffset + aligned, bad);
    if (got.stop == ReadStop::Refused) return zeroPastDelivered(got, out);
    // The number of bytes handed back is what arrived beyond skip, held between 0 and count. For
    // example, 600 bytes delivered with a skip of 488 gives 112, which is capped at 100.
    const size_t n = size_t(std::clamp<int64_t>(int64_t(got.delivered) - skip, 0, count));
    if (n > 0) {
        std::memcpy(out.data(), block.data() + skip, n);
        noteUnreadableBytes(badBytesWithin(bad, size_t(skip), n));
    }
    return zeroPastDelivered(ReadResult::upTo(n, size_t(count)), out);
}

bool ReadFirstSector(const std::string& driveName, int32_t driveIndex, uint8_t* dest512) {
    ProcessEvents();
    // The DriveScope lasts only while the buffer is created. A negative driveIndex means the
    // current drive.
    auto buf = [&] {
        DriveScope scope(driveIndex >= 0 ? driveIndex : CurrentDrive);
        return TBuffer::CreateByName(driveName);
    }();
    // The 512 bytes are copied whatever the open state; the return value tells whether the buffer
    // opened.
    std::memcpy(dest512, buf->bootSector(), 512);
    return buf->OpenState == 0;
}

bool ReadEntryBytes(const FileInfo& file, uint8_t* dest1024, uint32_t sectorsPerCluster, uint32_t bytesPerSector) {
    if (file.EngineKind != EngineNtfs || file.EntryPos == 0 || bytesPerSector == 0 ||
        file.DriveIndex == RemovedDriveIndex)
        return false;
    // With EntryPos 10, 8 sectors per cluster, EntryOffset 1536 and 512-byte sectors: sector 80
    // plus 3 gives 83, so the offset is 83 × 512 = 42496.
    const auto sector = checkedMul<int64_t>(file.EntryPos, sectorsPerCluster);
    if (!sector || *sector < 0) return false;
    const auto first = checkedAdd<int64_t>(*sector, file.EntryOffset / int64_t(bytesPerSector));
    const auto offset = first ? checkedMul<int64_t>(*first, bytesPerSector) : std::nullopt;
    if (!offset) return false;
    // The file's own drive: letterless drives are told apart by index.
    auto buf = [&] {
        DriveScope scope(file.DriveIndex);
        return TBuffer::CreateForDrive(std::string(1, file.DriveLetter), false, 64);
    }();
    if (buf->OpenState != 0) return false;
    // This succeeds only when ReadBytes reports the whole 1024 bytes.
    return buf->ReadBytes(1024, dest1024, *offset).whole();
}

} // namespace rtv
