// The lowest layer of the FAT engine: the boot sector of the volume being
// worked on, its geometry, and entries of the allocation table from either of
// its copies, with the choice between the copies when they disagree.
#pragma once

#include "common/byte_view.h"
#include "common/tbuffer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rtv {

// The fields of a FAT boot sector the engine uses: the BPB of fatgen103,
// "Boot Sector and BPB" (BPB_BytsPerSec at 11 ... BPB_RootClus at 44 of
// FAT32), and the signature 0xAA55 at 510.
struct FatBootSector {
    std::array<uint8_t, 512> Raw{};

    ByteView view() const { return ByteView(Raw.data(), Raw.size()); }
    uint16_t BytesPerSector() const { return view().u16le(11); }
    uint8_t SectorsPerCluster() const { return view().u8(13); }
    uint16_t ReservedSectors() const { return view().u16le(14); }
    uint8_t NumberOfFats() const { return view().u8(16); }
    uint16_t RootEntries() const { return view().u16le(17); }
    uint16_t TotalSectors16() const { return view().u16le(19); }
    uint16_t SectorsPerFat16() const { return view().u16le(22); }
    uint32_t TotalSectors32() const { return view().u32le(32); }
    uint32_t SectorsPerFat32() const { return view().u32le(36); }
    uint32_t RootCluster() const { return view().u32le(44); }
    uint16_t BootSignature() const { return view().u16le(510); }
    uint32_t SectorsPerFat() const { return SectorsPerFat16() ? SectorsPerFat16() : SectorsPerFat32(); }
    uint64_t ClusterBytes() const { return uint64_t(SectorsPerCluster()) * BytesPerSector(); }
};

bool IsFatBootSector(const FatBootSector& boot);
bool IsFat32BootSector(const FatBootSector& boot);

// One FAT volume at a time: its boot sector and readers live in FatRunState
// (fat/fat_run.h).

// Opens the three readers on the current drive and loads the boot sector;
// false when the volume cannot be read (the readers are freed again).
bool openFatVolume();
void closeFatVolume();

// Table entry width of the drive: 12, 16 or 32.
int FatEntryBits(int32_t driveIndex);
uint64_t FirstDataSector();
uint64_t ClusterToSector(uint32_t cluster);
// Byte position of a cluster on the volume.
int64_t clusterOffset(uint32_t cluster);
// The highest cluster number the volume's data area holds.
uint32_t maxFatCluster();
// Values at or above this end a chain on the current drive (0xFF0, 0xFFF0,
// 0x0FFFFFF0): reserved values, the bad-cluster mark (ending F7) and the end marks
// (F8 up) of fatgen103, "FAT Data Structure".
uint32_t fatEndThreshold();

uint32_t ReadFatEntry(int copy, uint32_t cluster, bool freeAsEnd);
uint32_t GetFatEntry(uint32_t cluster, bool freeAsEnd);
uint32_t ChooseFatValue(uint32_t a, uint32_t b);
void ForceSecondaryFat();

// The copy-choice question as the front end answers it. The GUI shows its
// dialog; the CLI asks on the terminal or answers up front.
struct FatCopyAnswer {
    bool UseSecondary = true; // the dialog's defaults
    bool DontAskAgain = true;
};
// `info` is the dialog's "Additional info" line with both values.
using FatCopyQuestion = std::function<FatCopyAnswer(uint32_t fat1, uint32_t fat2, const std::string& info)>;
// Registers the front end's question; an empty one answers with the defaults.
void setFatCopyQuestion(FatCopyQuestion question);

} // namespace rtv
