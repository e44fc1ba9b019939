// Fuzzes the DeepScan recognisers: the input is a block of a disk as the
// surface scan hands it on (NTFS record recognition with the FAT entry
// recognition behind it), every 32-byte slot through the FAT classifier, and
// the first 1,024 bytes through the resident-record test. The first byte
// picks the run's mode and the geometry, so both record sizes, several
// cluster sizes and valid and missing FAT boot sectors are reached.
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/records.h"
#include "deepscan/deep_fat.h"
#include "deepscan/deep_scan.h"
#include "platform/device.h"

#include <cstring>
#include <vector>

#include "failing_disk.h"

using namespace rtv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    if (DriveList.empty()) DriveList.emplace_back();
    CurrentDrive = 0;
    DriveInfo& d = DriveList[0];
    d.Index = 0;
    d.SectorSize = 512;
    d.StartOffset = 0;
    d.VolumeSize = 64 << 20;
    d.SectorCount = d.VolumeSize / 512;
    d.MftRecordSize = (pick & 0x10) ? 4096 : 1024;
    d.NtfsSectorsPerCluster = 1u << (pick & 7);
    d.NtfsClusterCount = d.SectorCount / d.NtfsSectorsPerCluster;
    d.FatSectorsPerCluster = 1u << ((pick >> 3) & 1);
    d.FatClusterCount = 100000;
    d.FatCount = 2;
    d.FatReservedSectors = 32;
    d.FatSectorsPerFat = 64;
    d.FatFirstDataSector = 160;
    d.FatBootValid = (pick & 0x20) != 0;
    // The table lookups of the rating read the input as the device.
    SetRawDevice("fuzz", failingDisk(platform::makeMemoryDevice(std::vector<uint8_t>(data, data + size), 512), data, size));
    RawReader.FatCopyDecided = (pick & 0x40) != 0;
    RawReader.UseSecondaryFat = true;
    beginDeepRun(pick >> 6 == 3 ? DeepModeRaw : pick >> 6);

    std::vector<uint8_t> block(data, data + size);
    RecognizeNtfsRecords(block.data(), block.size(), 0);
    const ByteView bytes(data, size);
    for (size_t at = 0; at + 32 <= size; at += 32) (void)ClassifyFatEntry(bytes, at);
    if (size >= 1024) {
        uint8_t dest[1024];
        std::string name;
        int64_t length = 0;
        (void)IsResidentFileRecord(data, dest, name, length);
    }
    endDeepRun();
    AddMissingParents();
    for (int32_t i = 0; i < FoundCount; ++i)
        if (FoundFiles[size_t(i)]->EngineKind == EngineDeepNtfs) (void)BuildDeepPath(FoundFiles[size_t(i)]->ParentNo);
    ClearResults();
    d.ExtensionRecords.reset();
    d.SeenClusters = {};
    CloseRawDevice();
    return 0;
}
