// Hostile FAT volumes: the input is a volume image. Its boot sector goes
// through the boot tests, every 32 bytes through the entry and long-name
// decoders, the whole through the recycle-bin index reader, and then the
// volume is scanned and the files found are written to memory.
#include "common/drive_info.h"
#include "common/out_stream.h"
#include "common/raw_reader.h"
#include "common/records.h"
#include "fat/fat_recycler.h"
#include "fat/fat_scan.h"
#include "fat/fat_volume.h"
#include "platform/device.h"
#include "scan/engines.h"

#include "failing_disk.h"

#include <algorithm>
#include <cstring>

using namespace rtv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FatBootSector boot;
    std::memcpy(boot.Raw.data(), data, std::min(size, boot.Raw.size()));
    const bool fat = IsFatBootSector(boot), fat32 = IsFat32BootSector(boot);

    ByteView all(data, size);
    for (size_t p = 0; all.has(p, 32); p += 32) {
        ByteView e = all.sub(p, 32);
        (void)decodeShortName(e);
        (void)longNamePart(e);
        (void)IsValidFatName(std::string(e.chars(0, 11)));
        (void)DosDateTimeToDateTime(e.u16le(24), e.u16le(22));
    }
    TRecycler recycler;
    recycler.LoadIndex(all);
    (void)recycler.FindOriginalPath("Dc1.txt");
    (void)recycler.FindOriginalPath("_c12345678901234567890123456789012.doc");

    if (!fat && !fat32) return 0;
    ClearResults();
    DriveList.clear();
    platform::registerDevice(
        "mem:fuzz", failingDisk(platform::makeMemoryDevice(std::vector<uint8_t>(data, data + size), 512), data, size));
    DriveInfo d;
    d.VolumeName = "mem:fuzz";
    d.FsKind = fat32 && !fat ? FsFat32 : (data[0] & 1 ? FsFat32 : FsFat);
    d.VolumeSize = static_cast<int64_t>(size);
    d.SectorSize = 512;
    d.Index = 0;
    DriveList.push_back(std::move(d));
    CurrentDrive = 0;
    ScanFat(nullptr);
    for (int32_t i = 0; i < FoundCount && i < 64; ++i) {
        MemoryOutStream out(1 << 20);
        WriteFatFile(*FoundFiles[size_t(i)], out);
    }
    ListFatDeletedEntries();
    ClearResults();
    DriveList.clear();
    CurrentDrive = -1;
    platform::registerDevice("mem:fuzz", nullptr);
    return 0;
}
