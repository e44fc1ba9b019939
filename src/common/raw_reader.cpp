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

bool OpenRawDevice(const std::string& deviceName) {
    int error = 0;
    SetRawDevice(deviceName, platform::openDevice(deviceName, &error));
    RawReader.FatCopyDecided = true;
    RawReader.UseSecondaryFat = true;
    return RawReader.Device != nullptr;
}

void CloseRawDevice() { RawReader.Device.reset(); }
bool RawDeviceOpen() { return RawReader.Device != nullptr; }
platform::DevicePtr RawDevice() { return RawReader.Device; }

namespace {
// RawRead without the tally: `bad` gets the unreadable ranges of what came.
bool rawReadBlock(void* dest, int64_t& received, int64_t count, int64_t offset, std::vector<ByteRange>& bad) {
    received = 0;
    bad.clear();
    if (!RawReader.Device || offset < 0 || count < 0) return false;
    if (offset == RawReader.LastRead.Offset && RawReader.LastRead.Count >= count) {
        std::memcpy(dest, RawReader.LastRead.Bytes.data(), static_cast<size_t>(count));
        received = count;
        for (ByteRange r : RawReader.LastRead.Bad) {
            if (r.begin >= size_t(count)) break;
            r.end = std::min<size_t>(r.end, size_t(count));
            bad.push_back(r);
        }
        return true;
    }
    auto* out = static_cast<uint8_t*>(dest);
    CarefulRead r = readCarefully(*RawReader.Device, RawReader.DeviceName, static_cast<uint64_t>(offset),
                                  std::span<uint8_t>(out, size_t(count)), RawReader.Device->sectorSize());
    received = int64_t(r.delivered);
    bad = r.bad;
    RawReader.LastRead.Bytes.assign(out, out + r.delivered);
    RawReader.LastRead.Offset = offset;
    RawReader.LastRead.Count = received;
    RawReader.LastRead.Bad = std::move(r.bad);
    return true;
}
} // namespace

bool RawRead(void* dest, int64_t& received, int64_t count, int64_t offset) {
    std::vector<ByteRange> bad;
    if (!rawReadBlock(dest, received, count, offset, bad)) return false;
    noteUnreadableBytes(badBytesWithin(bad, 0, size_t(received)));
    return true;
}

bool RawReadAligned(void* dest, int64_t& copied, int64_t count, int64_t offset) {
    copied = 0;
    const DriveInfo* drive = currentDriveInfo();
    if (!drive || drive->SectorSize == 0 || offset < 0 || count <= 0) return false;
    const int64_t ss = drive->SectorSize;
    const int64_t aligned = offset / ss * ss;
    int64_t length = count / ss * ss;
    if (length == 0) length = ss;
    // A piece that straddles a sector boundary would lose its tail: read the
    // sectors that hold all of it.
    const int64_t skip = offset - aligned;
    if (skip + count > length && count < ss) length = (skip + count + ss - 1) / ss * ss;
    std::vector<uint8_t> block(static_cast<size_t>(length));
    int64_t got = 0;
    std::vector<ByteRange> bad;
    if (!rawReadBlock(block.data(), got, length, drive->StartOffset + aligned, bad)) return false;
    const int64_t n = std::clamp<int64_t>(got - skip, 0, count);
    if (n > 0) {
        std::memcpy(dest, block.data() + skip, static_cast<size_t>(n));
        noteUnreadableBytes(badBytesWithin(bad, size_t(skip), size_t(n)));
    }
    copied = n;
    return true;
}

bool ReadFirstSector(const std::string& driveName, int32_t driveIndex, uint8_t* dest512) {
    ProcessEvents();
    auto buf = [&] {
        DriveScope scope(driveIndex >= 0 ? driveIndex : CurrentDrive);
        return TBuffer::CreateByName(driveName);
    }();
    std::memcpy(dest512, buf->bootSector(), 512);
    return buf->OpenState == 0;
}

bool ReadEntryBytes(const FileInfo& file, uint8_t* dest1024, uint32_t sectorsPerCluster, uint32_t bytesPerSector) {
    if (file.EngineKind != EngineNtfs || file.EntryPos == 0 || bytesPerSector == 0 ||
        file.DriveIndex == RemovedDriveIndex)
        return false;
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
    return buf->ReadBytes(1024, dest1024, *offset) == 1024;
}

} // namespace rtv
