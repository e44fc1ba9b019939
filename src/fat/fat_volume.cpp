#include "fat/fat_volume.h"

#include "fat/fat_run.h"

#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rtv {

namespace {

constexpr uint32_t WindowSectors = 64;

// The front end's question: registered once, it outlives every volume.
FatCopyQuestion g_question;

FatRun& run() { return FatRunState; }
const FatBootSector& boot() { return FatRunState.Boot; }

// Believable BPB fields (fatgen103, "Boot Sector and BPB"): BPB_BytsPerSec
// 512, 1,024, 2,048 or 4,096 (drives of 4 KiB sectors and mkfs.fat -S 4096
// write the last), a power-of-two BPB_SecPerClus making at most 64 KiB
// (fatgen103 stops at 32 KiB; some systems write 64), reserved sectors, the
// 0xAA55 signature, and for FAT32 no fixed root and no 16-bit table size.
bool passesCommonTests(const FatBootSector& b, bool fat32) {
    switch (b.BytesPerSector()) {
    case 512: case 1024: case 2048: case 4096: break;
    default: return false;
    }
    switch (b.SectorsPerCluster()) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: break;
    default: return false;
    }
    if (uint32_t(b.SectorsPerCluster()) * b.BytesPerSector() > 65536) return false;
    if (fat32 && (b.RootEntries() != 0 || b.SectorsPerFat16() != 0)) return false;
    if (b.ReservedSectors() == 0) return false;
    return b.BootSignature() == 0xAA55;
}

uint8_t driveFsKind(int32_t driveIndex) {
    if (driveIndex < 0 || static_cast<size_t>(driveIndex) >= DriveList.size()) return FsNone;
    return DriveList[static_cast<size_t>(driveIndex)].FsKind;
}

int64_t fatCopyStart(int copy) {
    return (int64_t(boot().ReservedSectors()) + int64_t(copy - 1) * boot().SectorsPerFat()) *
           boot().BytesPerSector();
}

TBuffer* copyReader(int copy) { return copy == 2 ? run().Fat2.get() : run().Fat1.get(); }

uint64_t rootDirSectors() {
    const uint16_t bps = boot().BytesPerSector();
    return bps ? uint64_t(boot().RootEntries()) * 32 / bps : 0;
}

} // namespace

bool IsFatBootSector(const FatBootSector& boot) { return passesCommonTests(boot, false); }
bool IsFat32BootSector(const FatBootSector& boot) { return passesCommonTests(boot, true); }

bool openFatVolume() {
    closeFatVolume();
    const DriveInfo* drive = currentDriveInfo();
    if (!drive) return false;
    run().Volume = TBuffer::CreateForDrive(drive->driveName(), true, WindowSectors);
    if (run().Volume->OpenState != 0) {
        run().Volume.reset();
        return false;
    }
    run().Fat1 = TBuffer::CreateCopy(*run().Volume, WindowSectors);
    run().Fat2 = TBuffer::CreateCopy(*run().Volume, WindowSectors);
    run().Volume->ReadBytes(512, run().Boot.Raw.data(), 0);
    return true;
}

void closeFatVolume() {
    run().Volume.reset();
    run().Fat1.reset();
    run().Fat2.reset();
    for (int i = 0; i < 2; ++i) {
        run().Fat12[i].clear();
        run().Fat12[i].shrink_to_fit();
        run().Fat12Bad[i].clear();
        run().Fat12Loaded[i] = false;
    }
}

int FatEntryBits(int32_t driveIndex) {
    const uint8_t kind = driveFsKind(driveIndex);
    if (kind != FsFat) return 32;
    // FAT12 and FAT16 differ only by the count of data clusters, FAT12 below
    // 4,085 (fatgen103, "FAT Type Determination"). Counting the
    // whole volume (reserved sectors, tables and root included) misreads
    // FAT12 volumes just under the limit, so the boot sector decides when it
    // is loaded; the drive's size is the fallback.
    const uint64_t spc = boot().SectorsPerCluster();
    const uint64_t bps = boot().BytesPerSector();
    if (spc && bps) {
        const uint64_t total = boot().TotalSectors16() ? boot().TotalSectors16() : boot().TotalSectors32();
        const uint64_t overhead = FirstDataSector() + rootDirSectors();
        const uint64_t clusters = total > overhead ? (total - overhead) / spc : 0;
        return clusters < 4085 ? 12 : 16;
    }
    const DriveInfo& d = DriveList[static_cast<size_t>(driveIndex)];
    const int64_t clusterBytes = int64_t(d.ClusterSize);
    if (clusterBytes <= 0) return 16;
    return d.VolumeSize / clusterBytes < 4087 ? 12 : 16;
}

uint64_t FirstDataSector() {
    return uint64_t(boot().ReservedSectors()) + uint64_t(boot().NumberOfFats()) * boot().SectorsPerFat();
}

// Cluster 2 is the first of the data area (fatgen103, "FAT Data Structure":
// FirstSectorofCluster = (N - 2) * BPB_SecPerClus + FirstDataSector).
uint64_t ClusterToSector(uint32_t cluster) {
    const int64_t rel = (int64_t(cluster) - 2) * boot().SectorsPerCluster();
    int64_t base;
    if (driveFsKind(CurrentDrive) == FsFat)
        base = int64_t(rootDirSectors()) + int64_t(boot().NumberOfFats()) * boot().SectorsPerFat16() +
               boot().ReservedSectors();
    else
        base = int64_t(boot().NumberOfFats()) * boot().SectorsPerFat32() + boot().ReservedSectors();
    const int64_t s = base + rel;
    return s < 0 ? 0 : uint64_t(s);
}

int64_t clusterOffset(uint32_t cluster) { return int64_t(ClusterToSector(cluster)) * boot().BytesPerSector(); }

uint32_t maxFatCluster() {
    const uint64_t spc = boot().SectorsPerCluster();
    if (!spc || !run().Volume) return 1;
    uint64_t total = uint64_t(run().Volume->ClusterCount) * uint64_t(run().Volume->SectorsPerCluster);
    // A boot sector may claim more than the volume holds.
    if (const DriveInfo* d = currentDriveInfo(); d && d->VolumeSize > 0 && boot().BytesPerSector())
        total = std::min<uint64_t>(total, uint64_t(d->VolumeSize) / boot().BytesPerSector());
    const uint64_t first = ClusterToSector(2);
    const uint64_t dataClusters = total > first ? (total - first) / spc : 0;
    // Limited by what one table copy can describe, too.
    const int bits = FatEntryBits(CurrentDrive);
    const uint64_t tableEntries = uint64_t(boot().SectorsPerFat()) * boot().BytesPerSector() * 8 / bits;
    uint64_t last = dataClusters + 1;
    if (tableEntries && last > tableEntries - 1) last = tableEntries - 1;
    return static_cast<uint32_t>(std::min<uint64_t>(last, 0x0FFFFFF6));
}

uint32_t fatEndThreshold() {
    if (driveFsKind(CurrentDrive) == FsFat32) return 0x0FFFFFF0;
    const int bits = FatEntryBits(CurrentDrive);
    if (bits == 12) return 0xFF0;
    if (bits == 16) return 0xFFF0;
    return 0x0FFFFFF0;
}

namespace {
// The entry of `cluster` in one copy. `bad`: its bytes lie in a sector
// that could not be read (they read as zeros); `missing`: nothing came.
uint32_t readCopyEntry(int copy, uint32_t cluster, bool& bad, bool& missing) {
    bad = missing = false;
    const int bits = FatEntryBits(CurrentDrive);
    const uint64_t tableBytes = uint64_t(boot().SectorsPerFat()) * boot().BytesPerSector();
    const uint32_t bps = boot().BytesPerSector() ? boot().BytesPerSector() : 512;
    if (bits == 12) {
        const int i = copy - 1;
        std::vector<uint8_t>& table12 = run().Fat12[i];
        std::vector<bool>& badSectors = run().Fat12Bad[i];
        if (!run().Fat12Loaded[i]) {
            run().Fat12Loaded[i] = true;
            TBuffer* reader = copyReader(copy);
            badSectors.clear();
            if (reader && tableBytes > 0 && tableBytes <= 0x10000) {
                // Sector by sector, so an unreadable one is known as such.
                table12.assign(tableBytes, 0);
                badSectors.assign(size_t((tableBytes + bps - 1) / bps), false);
                uint64_t got = 0;
                for (uint64_t at = 0; at < tableBytes; at += bps) {
                    const uint32_t n = uint32_t(std::min<uint64_t>(bps, tableBytes - at));
                    UnreadableTally tally;
                    const ReadResult r = reader->ReadBytes(n, table12.data() + at, fatCopyStart(copy) + int64_t(at));
                    badSectors[size_t(at / bps)] = tally.bytes() > 0;
                    got += r.delivered;
                    if (!r.whole()) break;
                }
                table12.resize(size_t(got));
            }
        }
        // Entry N takes the 12 bits at byte N + N/2: the low ones for even N,
        // the high ones for odd N (fatgen103, "FAT Data Structure").
        ByteView table(table12.data(), table12.size());
        const size_t at = size_t(cluster) * 3 / 2;
        if (!table.has(at, 1)) {
            missing = true;
            return 0;
        }
        for (size_t b = at; b <= at + 1 && b < table.size(); ++b)
            if (b / bps < badSectors.size() && badSectors[b / bps]) bad = true;
        uint16_t v = table.u16le(at);
        if (!table.has(at, 2)) v = table.u8(at);
        if (cluster & 1) v >>= 4;
        return v & 0xFFF;
    }
    const uint64_t width = uint64_t(bits) / 8;
    const uint64_t at = uint64_t(cluster) * width;
    // Entries past the end of the table describe nothing: free.
    if (at + width > tableBytes) {
        missing = true;
        return 0;
    }
    uint8_t raw[4] = {0, 0, 0, 0};
    size_t got = 0;
    UnreadableTally tally;
    if (TBuffer* r = copyReader(copy)) got = r->ReadBytes(uint32_t(width), raw, fatCopyStart(copy) + int64_t(at)).delivered;
    bad = tally.bytes() > 0;
    missing = got == 0;
    return static_cast<uint32_t>(ByteView(raw, 4).le(0, width));
}
} // namespace

uint32_t ReadFatEntry(int copy, uint32_t cluster, bool freeAsEnd) {
    if (copy != 1 && copy != 2) copy = 1;
    bool bad = false, missing = false;
    uint32_t v = readCopyEntry(copy, cluster, bad, missing);
    if (bad || missing) {
        // This copy cannot tell: the other one does, when it can be read.
        bool otherBad = false, otherMissing = false;
        const uint32_t w = readCopyEntry(copy == 1 ? 2 : 1, cluster, otherBad, otherMissing);
        if (!otherBad && !otherMissing) v = w;
        else if (missing) return 0;
    }
    // 12-bit entries are given as they are.
    if (freeAsEnd && v == 0 && FatEntryBits(CurrentDrive) != 12)
        v = driveFsKind(CurrentDrive) == FsFat32 ? 0x0FFFFFF8 : 0xFFF8;
    return v;
}

uint32_t GetFatEntry(uint32_t cluster, bool freeAsEnd) {
    if (boot().NumberOfFats() < 2) return ReadFatEntry(1, cluster, freeAsEnd);
    if (RawReader.FatCopyDecided) return ReadFatEntry(RawReader.UseSecondaryFat ? 2 : 1, cluster, freeAsEnd);
    const uint32_t a = ReadFatEntry(1, cluster, freeAsEnd);
    const uint32_t b = ReadFatEntry(2, cluster, freeAsEnd);
    if (a == b) return a;
    const int32_t sa = static_cast<int32_t>(a);
    if (driveFsKind(CurrentDrive) == FsFat32) return sa >= 0x0FFFFFF7 ? b : ChooseFatValue(a, b);
    switch (FatEntryBits(CurrentDrive)) {
    case 12: return sa >= 0xFF7 ? b : ChooseFatValue(a, b);
    case 16: return sa >= 0xFFF7 ? b : ChooseFatValue(a, b);
    default: return a;
    }
}

uint32_t ChooseFatValue(uint32_t a, uint32_t b) {
    if (a == b || RawReader.FatCopyDecided) return RawReader.UseSecondaryFat ? b : a;
    char info[96];
    std::snprintf(info, sizeof info, "Additional info: FAT1 value = %08X , FAT2 value = %08X", a, b);
    FatCopyAnswer answer;
    if (g_question) {
        // The question belongs to the front end's main thread; the scan
        // worker waits for the answer.
        auto ask = [&] { answer = g_question(a, b, info); };
        if (StatusSink* sink = statusSink())
            sink->runOnMainThread(ask);
        else
            ask();
    }
    RawReader.FatCopyDecided = answer.DontAskAgain;
    RawReader.UseSecondaryFat = answer.UseSecondary;
    return answer.UseSecondary ? b : a;
}

void ForceSecondaryFat() {
    RawReader.FatCopyDecided = true;
    RawReader.UseSecondaryFat = true;
}

void setFatCopyQuestion(FatCopyQuestion question) { g_question = std::move(question); }

} // namespace rtv
