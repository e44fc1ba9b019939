// The raw device reader: one process-wide open device addressed by byte
// offset, with a memory of the last block read. The aligned form adds the
// start of the current drive's region, so a region of a physical drive reads
// like a volume.
#pragma once

#include "common/careful_read.h"
#include "platform/device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rtv {

struct RawLastRead {
    std::vector<uint8_t> Bytes;
    int64_t Offset = -1;
    int64_t Count = 0;
    std::vector<ByteRange> Bad; // unreadable sectors among the bytes (zeros)
};

// The reader's state: the open device and what it remembers of it.
struct RawReaderState {
    std::string DeviceName;
    platform::DevicePtr Device;
    RawLastRead LastRead;
    // In-memory copies of the two FAT tables the FAT DeepScan loads; every
    // (re)opening of the device discards them.
    std::vector<uint8_t> FatCopy[2];
    // The FAT copy choice shared by every FAT reader of one scan.
    bool FatCopyDecided = false;
    bool UseSecondaryFat = false;
};
extern RawReaderState RawReader;
// Closes the device and forgets everything above.
void resetRawReader();

// Opens a device by name (a test's memory image, a bench file), or the
// device a drive-list entry holds.
bool OpenRawDevice(const std::string& deviceName);
struct DriveInfo;
bool OpenRawDevice(DriveInfo& drive);
void CloseRawDevice();
bool RawDeviceOpen();
// Installs an already opened device (the geometry probe and the DeepScan
// driver open theirs with the same name rule).
void SetRawDevice(const std::string& deviceName, platform::DevicePtr device);
platform::DevicePtr RawDevice();

// Both keep the read contract of careful_read.h; with no device open they
// refuse. RawRead reads at an offset of the device, RawReadAligned at an
// offset of the current drive's region, through whole sectors.
ReadResult RawRead(void* dest, int64_t count, int64_t offset);
ReadResult RawReadAligned(void* dest, int64_t count, int64_t offset);

// Copies the first 512 bytes of the named drive (the entry at `driveIndex`).
bool ReadFirstSector(const std::string& driveName, int32_t driveIndex, uint8_t* dest512);

struct FileInfo;
// The 1024 bytes of an NTFS-scan file's record area, at
// (EntryPos x sectorsPerCluster + EntryOffset / bytesPerSector) x bytesPerSector
// of the file's drive, given the geometry of the NTFS volume last loaded.
// False for other engines, an EntryPos of 0, or a short read.
bool ReadEntryBytes(const FileInfo& file, uint8_t* dest1024, uint32_t sectorsPerCluster, uint32_t bytesPerSector);

} // namespace rtv
