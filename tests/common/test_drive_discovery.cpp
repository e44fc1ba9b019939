/*
 * Checks how disks and images become the drive list. MarkRegion and unallocatedStretches turn
 * partition extents into volumes and free stretches. readPartitionTable must survive looping MBR
 * chains, oversized and damaged GPTs, and boot code. EnumerateDrives and RefreshDriveList work on
 * images and on a fake /sys/block, mount table and device folder. The results are compared with a
 * JSON answer key, with mmls, and with a read-only loop device. DriveSources, DriveImages and
 * DriveList are shared globals, so each test resets them first and afterwards.
 */
#include "common/drive_discovery.h"
#include "common/fs_kind.h"
#include "common/partition_table.h"
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace rtv;
using rtv::test::TempDir;

namespace rtv {
// gtest finds PrintTo by argument-dependent lookup, so it must sit in Region's namespace. Failing
// comparisons then print regions as {start,length,used|free}.
void PrintTo(const Region& r, std::ostream* os) {
    *os << "{" << r.Start << "," << r.Length << "," << (r.Used ? "used" : "free") << "}";
}
} // namespace rtv

namespace {

constexpr int64_t MiB = 1024 * 1024;

// Takes the map by value and orders it by start, so the comparison ignores the order in which
// MarkRegion leaves the pieces.
std::vector<Region> sorted(RegionMap m) {
    std::sort(m.begin(), m.end(), [](const Region& a, const Region& b) { return a.Start < b.Start; });
    return m;
}

struct MarkCase {
    const char* what;
    RegionMap before;
    bool used;
    int64_t start, length;
    RegionMap after;
};

} // namespace

TEST(MarkRegion, SplitsTheRegionThatHoldsTheStart) {
    // Marking splits only the region that contains start. In "inside a free region", {0,100}
    // becomes 0–10 free, 10–30 used and 30–100 free. Marking a used region as free keeps it as it
    // is. A start outside every region appends a new one. In the unsorted map, 60 falls in
    // {50,50}, giving 50–60, 60–70 and 70–100.
    const MarkCase cases[] = {
        {"at the start of a free region", {{0, 100, false}}, true, 0, 40, {{0, 40, true}, {40, 60, false}}},
        {"inside a free region", {{0, 100, false}}, true, 10, 20, {{0, 10, false}, {10, 20, true}, {30, 70, false}}},
        {"up to the region's end", {{0, 100, false}}, true, 60, 40, {{0, 60, false}, {60, 40, true}}},
        {"the whole region", {{0, 100, false}}, true, 0, 100, {{0, 100, true}}},
        {"a used region stays", {{0, 50, true}, {50, 50, false}}, false, 10, 20, {{0, 50, true}, {50, 50, false}}},
        {"outside every region", {{0, 100, false}}, true, 200, 10, {{0, 100, false}, {200, 10, true}}},
        {"unsorted map, second region", {{50, 50, false}, {0, 50, false}}, true, 60, 10,
         {{0, 50, false}, {50, 10, false}, {60, 10, true}, {70, 30, false}}},
        {"zero length changes nothing", {{0, 100, false}}, true, 10, 0, {{0, 100, false}}},
    };
    for (const auto& c : cases) {
        RegionMap map = c.before;
        MarkRegion(map, c.used, c.start, c.length);
        EXPECT_EQ(sorted(map), sorted(c.after)) << c.what;
    }
}

// Table entries are first marked as free extents, then the volume found in A is marked used. B's
// 200 MiB stays a separate stretch from the free tail after it, and the 1 MiB in front of A is not
// listed.
TEST(MarkRegion, TablePartitionWithoutVolumeIsListedForExactlyItsExtent) {
    // A 1 GiB disk: partition A with a volume, partition B without one.
    RegionMap map{{0, 1024 * MiB, false}};
    MarkRegion(map, false, 1 * MiB, 100 * MiB);
    MarkRegion(map, false, 101 * MiB, 200 * MiB);
    MarkRegion(map, true, 1 * MiB, 100 * MiB);
    const auto free = unallocatedStretches(map, 1024 * MiB);
    ASSERT_EQ(free.size(), 2u);
    EXPECT_EQ(free[0].Start, 101 * MiB);
    EXPECT_EQ(free[0].End, 301 * MiB);
    EXPECT_EQ(free[1].Start, 301 * MiB);
    EXPECT_EQ(free[1].End, 1024 * MiB);
}

TEST(UnallocatedStretches, EightMiBRuleFirstTrackAndDamagedTables) {
    struct Case {
        const char* what;
        RegionMap map;
        int64_t diskSize;
        std::vector<std::pair<int64_t, int64_t>> want;
    };
    // The limit is strict: a stretch of exactly this size is dropped, and one byte more is kept.
    const int64_t eight = MinUnallocatedBytes;
    // Stretches are clipped to diskSize before the limit applies. In the 5 MiB case, 1–5 MiB is 4
    // MiB, too small to list. Used bytes inside a free entry split it in two.
    const Case cases[] = {
        {"exactly 8 MiB is not enough", {{0, MiB, true}, {MiB, eight, false}}, MiB + eight, {}},
        {"8 MiB and one byte is", {{0, MiB, true}, {MiB, eight + 1, false}}, MiB + eight + 1, {{MiB, MiB + eight + 1}}},
        {"free start begins after the first track", {{0, 50 * MiB, false}, {50 * MiB, 10 * MiB, true}}, 60 * MiB,
         {{FirstTrackEnd, 50 * MiB}}},
        {"a table entry past the disk's end is clipped", {{0, MiB, true}, {MiB, 100 * MiB, false}}, 20 * MiB,
         {{MiB, 20 * MiB}}},
        {"clipped below the limit is dropped", {{0, MiB, true}, {MiB, 100 * MiB, false}}, 5 * MiB, {}},
        {"overlapping volume bytes are cut out",
         {{0, 40 * MiB, false}, {10 * MiB, 2 * MiB, true}, {12 * MiB, 28 * MiB, false}}, 40 * MiB,
         {{FirstTrackEnd, 10 * MiB}, {12 * MiB, 40 * MiB}}},
        {"used everywhere", {{0, 64 * MiB, true}}, 64 * MiB, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const auto& s : unallocatedStretches(c.map, c.diskSize)) got.emplace_back(s.Start, s.End);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(FsKind, BootSectorThatOnlyClaimsFat) {
    // A boot sector that only claims to be FAT by its label is none.
    std::vector<uint8_t> boot(512, 0);
    std::copy_n("FAT32   ", 8, boot.begin() + 0x52);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    EXPECT_EQ(bootSectorFsName(ByteView(boot.data(), boot.size())), "");
    EXPECT_EQ(bootSectorClusterSize(ByteView(boot.data(), boot.size())), 0);
}

namespace {

// Lists only the given images, not this machine's disks.
struct ImagesOnly {
    // Turns System off so EnumerateDrives lists only the images the test adds.
    ImagesOnly() {
        DriveSources = {};
        DriveSources.System = false;
        DriveImages.clear();
        DriveList.clear();
    }
    // Resets the globals again so the next test starts without these images and drives.
    ~ImagesOnly() {
        DriveSources = {};
        DriveImages.clear();
        DriveList.clear();
    }
};

// Returns pointers into DriveList, in list order. Each result is used before the next
// EnumerateDrives.
std::vector<const DriveInfo*> entriesOf(const std::string& parent) {
    std::vector<const DriveInfo*> out;
    for (const auto& d : DriveList)
        if (d.Parent == parent) out.push_back(&d);
    return out;
}

} // namespace

// For each image in answers.json, the image is unpacked, made read-only and added alone, then
// enumerated. Its volumes must come first, in key order, followed by its free stretches. All must
// match the key's offsets, lengths and file systems.
TEST(DriveDiscovery, ImagesMatchTheirAnswerKey) {
    const auto answers = nlohmann::json::parse(rtv::test::readTextFile(rtv::test::fixturePath("partitioned/answers.json")));
    ASSERT_FALSE(answers.empty());
    TempDir dir;
    ImagesOnly scope;
    for (const auto& [name, key] : answers.items()) {
        SCOPED_TRACE(name);
        const std::string path = rtv::test::unpackFixture("partitioned/" + name + ".xz", dir);
        ASSERT_FALSE(path.empty());
        ::chmod(path.c_str(), 0444); // a read-only source must do
        // Only the current image is enumerated, so entries from the previous loop pass cannot mix
        // in.
        DriveImages.clear();
        ASSERT_EQ(AddDriveImage(path), "");
        EnumerateDrives();

        auto entries = entriesOf(path);
        const auto& volumes = key["volumes"];
        const auto& free = key["unallocated"];
        // Volumes come first, then free stretches, and nothing else belongs to this parent.
        ASSERT_EQ(entries.size(), volumes.size() + free.size());
        for (size_t i = 0; i < volumes.size(); ++i) {
            const DriveInfo& d = *entries[i];
            const auto& v = volumes[i];
            EXPECT_EQ(d.DiskOffset, v["offset"].get<int64_t>());
            EXPECT_EQ(d.DiskLength, v["length"].get<int64_t>());
            EXPECT_EQ(d.VolumeSize, v["length"].get<int64_t>());
            EXPECT_STREQ(fsKindName(d.FsKind), v["file_system"].get<std::string>().c_str());
            EXPECT_STREQ(driveKindName(d), "volume");
            EXPECT_EQ(d.DriveLetter, '?');
            EXPECT_TRUE(d.DevicePath.empty());
            EXPECT_EQ(d.StartOffset, 0);
            // Images without a table are one volume under their own path, so the "file #N" naming
            // is checked only when a table exists.
            if (key["table"] != "none") {
                EXPECT_EQ(d.DisplayName, path.substr(path.rfind('/') + 1) + " #" +
                                             std::to_string(v["number"].get<int>()));
            }
            // The volume reads as a device of its own: its boot sector is
            // what FileSystemKindOf sees through the volume name.
            const std::string expectName = key["table"] == "none"
                                               ? path
                                               : platform::windowName(path, uint64_t(d.DiskOffset), uint64_t(d.DiskLength));
            EXPECT_EQ(d.VolumeName, expectName);
            // Reopening the volume by its device name must find the same file system, which shows
            // the window starts at the volume's first byte.
            EXPECT_EQ(FileSystemKindOf(*platform::openDevice(d.deviceName())), d.FsKind);
        }
        for (size_t i = 0; i < free.size(); ++i) {
            const DriveInfo& d = *entries[volumes.size() + i];
            EXPECT_STREQ(driveKindName(d), "unallocated");
            EXPECT_EQ(d.DisplayName, "Unallocated");
            EXPECT_EQ(d.DevicePath, path);
            EXPECT_EQ(d.StartOffset, free[i]["start"].get<int64_t>());
            EXPECT_EQ(d.EndOffset, free[i]["end"].get<int64_t>());
            EXPECT_EQ(d.DiskOffset, d.StartOffset);
            EXPECT_EQ(d.VolumeSize, d.EndOffset - d.StartOffset);
            EXPECT_EQ(d.FreeSize, d.VolumeSize);
            EXPECT_EQ(d.FsKind, FsNone);
            EXPECT_EQ(d.ClusterSize, 0);
        }
        // Index must equal the position in DriveList after enumeration.
        for (size_t i = 0; i < DriveList.size(); ++i) EXPECT_EQ(DriveList[i].Index, int32_t(i));
        // The hash matching the key shows that enumeration wrote nothing to the image.
        EXPECT_EQ(rtv::test::sha256OfFile(path), key["sha256"].get<std::string>());
    }
}

TEST(PartitionTable, VolumesAreWhereMmlsFindsThem) {
    // The Sleuth Kit's view of the same tables, as a second opinion.
    if (rtv::test::runCommand("command -v mmls").status != 0) SKIP_FOR_MISSING("mmls (sleuthkit) is not installed");
    const auto answers = nlohmann::json::parse(rtv::test::readTextFile(rtv::test::fixturePath("partitioned/answers.json")));
    TempDir dir;
    for (const auto& [name, key] : answers.items()) {
        // Images without a table have nothing to compare with mmls.
        if (key["table"] == "none") continue;
        SCOPED_TRACE(name);
        const std::string path = rtv::test::unpackFixture("partitioned/" + name + ".xz", dir);
        const auto mmls = rtv::test::runCommand("mmls " + rtv::test::shellQuote(path));
        ASSERT_EQ(mmls.status, 0) << mmls.err;
        // Rows of partitions name their slot ("001:002" in MBR chains, "001"
        // in GPT); meta rows and unallocated ones do not.
        std::vector<std::pair<int64_t, int64_t>> tsk;
        std::istringstream lines(mmls.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string row, slot;
            int64_t start = 0, end = 0, length = 0;
            // Header lines and lines lacking the five fields are skipped.
            if (!(f >> row >> slot >> start >> end >> length)) continue;
            if (slot.find_first_not_of("0123456789:") == std::string::npos)
                tsk.emplace_back(start * 512, length * 512);
        }
        auto dev = platform::openDevice(path);
        ASSERT_TRUE(dev);
        std::vector<std::pair<int64_t, int64_t>> ours;
        for (const auto& p : readPartitionTable(*dev).Volumes) ours.emplace_back(p.Offset, p.Length);
        // Both sides are sorted, so only the sets of extents are compared, not the order in which
        // they were found.
        std::sort(tsk.begin(), tsk.end());
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, tsk);
        EXPECT_EQ(ours.size(), key["volumes"].size());
    }
}

namespace {

// Writes a sector holding MBR entries. The entries start at 446 and are 16 bytes each: the type at
// +4, then the first LBA and the sector count as 4-byte little-endian values. The sector ends with
// the 55 AA signature. Callers pass at most two entries.
std::vector<uint8_t> sectorWithEntries(std::initializer_list<std::array<uint32_t, 3>> entries) {
    // {type, first LBA, sectors} per entry.
    std::vector<uint8_t> s(512, 0);
    size_t at = 446;
    for (const auto& e : entries) {
        s[at + 4] = static_cast<uint8_t>(e[0]);
        putLe(&s[at + 8], e[1], 4);
        putLe(&s[at + 12], e[2], 4);
        at += 16;
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

void putSector(std::vector<uint8_t>& disk, uint64_t lba, const std::vector<uint8_t>& sector) {
    // Puts a 512-byte sector at lba × 512 within the disk buffer.
    std::copy(sector.begin(), sector.end(), disk.begin() + long(lba * 512));
}

} // namespace

TEST(PartitionTable, HostileTablesEndAndNoTableIsOneVolume) {
    const uint64_t sectors = 64 * 2048; // 64 MiB
    {
        // An extended chain whose second record links back to the first.
        std::vector<uint8_t> disk(sectors * 512, 0);
        putSector(disk, 0, sectorWithEntries({{0x0F, 2048, 60000}}));
        // The first logical volume lies at 2048 + 2048 = 4096 sectors. The next record is at 8192
        // relative to the extended area, that is, at sector 2048 + 8192.
        putSector(disk, 2048, sectorWithEntries({{0x07, 2048, 4096}, {0x05, 8192, 10000}}));
        // Its volume is at 2048 + 8192 + 2048 sectors. Its link of 0 points back at the extended
        // area's first record, so reading must stop after two volumes, numbered 5 and 6.
        putSector(disk, 2048 + 8192, sectorWithEntries({{0x07, 2048, 4096}, {0x05, 0, 10000}}));
        auto dev = platform::makeMemoryDevice(std::move(disk));
        const PartitionTable t = readPartitionTable(*dev);
        EXPECT_EQ(t.Kind, TableKind::Mbr);
        ASSERT_EQ(t.Volumes.size(), 2u);
        EXPECT_EQ(t.Volumes[0].Number, 5);
        EXPECT_EQ(t.Volumes[0].Offset, int64_t(4096) * 512);
        EXPECT_EQ(t.Volumes[1].Number, 6);
        EXPECT_EQ(t.Volumes[1].Offset, int64_t(2048 + 8192 + 2048) * 512);
    }
    {
        // A protective entry whose GPT header claims a million entries.
        std::vector<uint8_t> disk(sectors * 512, 0);
        // The GPT header sits at LBA 1: 92-byte header, entries at LBA 2, a claimed 1000000
        // entries of 128 bytes each. That is 128000000 bytes, on a 64 MiB disk. The header carries
        // no CRC. Either way the result must be neither GPT nor any volume.
        putSector(disk, 0, sectorWithEntries({{0xEE, 1, uint32_t(sectors - 1)}}));
        std::copy_n("EFI PART", 8, disk.begin() + 512);
        putLe(&disk[512 + 12], 92, 4);
        putLe(&disk[512 + 72], 2, 8);
        putLe(&disk[512 + 80], 1000000, 4);
        putLe(&disk[512 + 84], 128, 4);
        auto dev = platform::makeMemoryDevice(std::move(disk));
        const PartitionTable t = readPartitionTable(*dev);
        EXPECT_NE(t.Kind, TableKind::Gpt);
        EXPECT_TRUE(t.Volumes.empty());
    }
    {
        // Boot code where the entries would be: no table.
        std::vector<uint8_t> disk(sectors * 512, 0);
        auto s = sectorWithEntries({{0x07, 2048, 4096}});
        // Byte 446 is the first entry's status byte; another value there makes the sector boot
        // code, not a table.
        s[446] = 0x33; // not a boot flag
        putSector(disk, 0, s);
        auto dev = platform::makeMemoryDevice(std::move(disk));
        EXPECT_EQ(readPartitionTable(*dev).Kind, TableKind::None);
    }
}

TEST(PartitionTable, GptFallsBackToTheBackupCopyWhenThePrimaryFailsItsChecks) {
    TempDir dir;
    const std::string path = rtv::test::unpackFixture("partitioned/gpt.img.xz", dir);
    const std::vector<uint8_t> intact = rtv::test::readWholeFile(path);
    ASSERT_FALSE(intact.empty());
    // The GPT layout puts the backup header in the image's last sector. Its entry array takes the
    // 32 sectors before it.
    const size_t last = intact.size() - 512;        // the backup header
    const size_t backupEntries = last - 32 * 512;   // and its array
    const std::vector<std::pair<int64_t, int64_t>> layout = {{MiB, 33 * MiB}, {34 * MiB, 8 * MiB}};
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool readable;
    };
    // Each helper returns a closure that captures its arguments by value, so the cases can hold
    // ready-made damage steps.
    auto zero = [](size_t at, size_t n) {
        return [=](std::vector<uint8_t>& d) { std::fill_n(d.begin() + long(at), n, 0); };
    };
    auto flip = [](size_t at) { return [=](std::vector<uint8_t>& d) { d[at] ^= 0x10; }; };
    // Applies a, then b, to the same buffer.
    auto both = [](auto a, auto b) { return [=](std::vector<uint8_t>& d) { a(d), b(d); }; };
    const Case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, true},
        {"primary header zeroed", zero(512, 512), true},
        {"primary header fails its CRC", flip(512 + 60), true},
        // The second entry's first LBA moved: a table that still parses but
        // whose array CRC no longer matches; the backup has the truth.
        {"primary entry array fails its CRC", flip(1024 + 128 + 33), true},
        {"backup damaged, primary sound", both(zero(last, 512), flip(backupEntries + 40)), true},
        {"both headers gone", both(zero(512, 512), zero(last, 512)), false},
        {"primary gone, backup array damaged", both(zero(512, 512), flip(backupEntries + 128 + 33)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case damages a fresh copy of the intact image.
        std::vector<uint8_t> disk = intact;
        c.damage(disk);
        auto dev = platform::makeMemoryDevice(std::move(disk));
        const PartitionTable t = readPartitionTable(*dev);
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const auto& p : t.Volumes) got.emplace_back(p.Offset, p.Length);
        if (c.readable) {
            EXPECT_EQ(t.Kind, TableKind::Gpt);
            EXPECT_EQ(got, layout);
        } else {
            // A GPT that fails every check gives no partitions; the disk is
            // then one unallocated stretch for the DeepScan.
            EXPECT_NE(t.Kind, TableKind::Gpt);
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST(DriveDiscovery, ImageWithoutTableIsOneVolumeAndPartitionsPastTheEndAreClipped) {
    TempDir dir;
    ImagesOnly scope;
    // 16 MiB of zeros: one volume of unknown file system, no free stretch.
    const std::string blank = dir.file("blank.img");
    // Creates an empty file; resize_file then extends it to 16 MiB of zeros.
    ASSERT_TRUE(std::ofstream(blank).good());
    std::filesystem::resize_file(blank, 16 * MiB);
    // 32 MiB whose one partition claims 1 GiB from 1 MiB on.
    const std::string truncated = dir.file("truncated.img");
    {
        std::vector<uint8_t> disk(32 * MiB, 0);
        // The entry starts at sector 2048 (1 MiB) and claims 2 × 1024 × 1024 sectors, which is 1
        // GiB. The file holds only 32 MiB.
        putSector(disk, 0, sectorWithEntries({{0x07, 2048, 2 * 1024 * 1024}}));
        std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), long(disk.size()));
    }
    ASSERT_EQ(AddDriveImage(blank), "");
    ASSERT_EQ(AddDriveImage(truncated), "");
    ASSERT_EQ(AddDriveImage(blank), ""); // listed once
    EnumerateDrives();
    auto b = entriesOf(blank);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->VolumeName, blank);
    EXPECT_EQ(b[0]->DiskLength, 16 * MiB);
    EXPECT_EQ(b[0]->FsKind, FsNone);
    auto t = entriesOf(truncated);
    // The clipped volume reaches the end of the file, so no free stretch is left.
    ASSERT_EQ(t.size(), 1u); // the volume; nothing free inside the file
    EXPECT_EQ(t[0]->DiskOffset, MiB);
    // Each added image is its own disk and gets a distinct DiskNumber.
    EXPECT_NE(b[0]->DiskNumber, t[0]->DiskNumber);
}

TEST(DriveDiscovery, UnreadableImagesAreRefusedWithAReason) {
    TempDir dir;
    ImagesOnly scope;
    // A missing file, a folder and an empty file must each be refused with a non-empty reason, and
    // none may be added.
    EXPECT_NE(AddDriveImage(dir.file("missing.img")), "");
    EXPECT_NE(AddDriveImage(dir.path()), ""); // a folder
    const std::string empty = dir.file("empty.img");
    std::ofstream(empty).close();
    EXPECT_NE(AddDriveImage(empty), "");
    EXPECT_TRUE(DriveImages.empty());
}

namespace {

void writeText(const std::string& path, const std::string& text) {
    // Creates the parent folders through the shell first, then writes the text with a trailing
    // newline.
    rtv::test::runCommand("mkdir -p " + rtv::test::shellQuote(path.substr(0, path.find_last_of('/'))));
    std::ofstream(path) << text << "\n";
}

// A made-up system: /sys/block entries, a mount table, and image files that
// stand in for the device nodes.
class FakeSystem : public ::testing::Test {
protected:
    // The device folder holds these nodes. sda is a copy of mbr.img. sda1 and sda2 are cut from it
    // at 1 MiB for 33 MiB and at 34 MiB for 8 MiB. sdb and sdd are 16 MiB of zeros, and sdc is a
    // bare FAT16 image. /sys/block sizes are 512-byte sectors, so sda's 62 × 2048 is 62 MiB. The
    // mount table gives sda1's mount point with \040 for the blank, and mounts sda2's subfolder
    // /sub elsewhere.
    void SetUp() override {
        DriveImages.clear();
        DriveList.clear();
        const std::string img = rtv::test::unpackFixture("partitioned/mbr.img.xz", m_dir);
        ASSERT_FALSE(img.empty());
        const std::string dev = m_dir.file("dev");
        const std::string q = rtv::test::shellQuote(dev);
        ASSERT_EQ(rtv::test::runCommand("mkdir -p " + q + " && cp --sparse=always " + rtv::test::shellQuote(img) + " " + q +
                                        "/sda && dd if=" + q + "/sda of=" + q +
                                        "/sda1 bs=1M skip=1 count=33 status=none && dd if=" + q + "/sda of=" + q +
                                        "/sda2 bs=1M skip=34 count=8 status=none && truncate -s 16M " + q + "/sdb " +
                                        q + "/sdd")
                      .status,
                  0);
        const std::string bare = rtv::test::unpackFixture("partitioned/bare-fat16.img.xz", m_dir);
        // sdc is a whole disk without partitions, holding a file system directly.
        ASSERT_EQ(std::rename(bare.c_str(), (dev + "/sdc").c_str()), 0);

        const std::string sys = m_dir.file("sys/block");
        auto disk = [&](const std::string& name, int64_t sectors, int removable, const std::string& devno) {
            writeText(sys + "/" + name + "/size", std::to_string(sectors));
            writeText(sys + "/" + name + "/removable", std::to_string(removable));
            writeText(sys + "/" + name + "/dev", devno);
            writeText(sys + "/" + name + "/queue/logical_block_size", "512");
        };
        auto part = [&](const std::string& diskName, const std::string& name, int64_t start, int64_t sectors,
                        int number, const std::string& devno) {
            const std::string p = sys + "/" + diskName + "/" + name;
            writeText(p + "/start", std::to_string(start));
            writeText(p + "/size", std::to_string(sectors));
            writeText(p + "/partition", std::to_string(number));
            writeText(p + "/dev", devno);
        };
        disk("sda", 62 * 2048, 0, "8:0");
        part("sda", "sda1", 2048, 33 * 2048, 1, "8:1");
        part("sda", "sda2", 34 * 2048, 8 * 2048, 2, "8:2");
        // The two-sector stub must not show up as a volume.
        part("sda", "sda3", 100000, 2, 3, "8:3"); // an extended container's stub
        disk("sdb", 16 * 2048, 0, "8:16");
        disk("sdc", 16 * 2048, 1, "8:32");
        disk("sdd", 16 * 2048, 0, "8:48");
        // ram0 and loop0 have no node in the device folder, and loop0 reports size 0; the expected
        // list holds neither.
        disk("ram0", 8192, 0, "1:0");
        disk("loop0", 0, 0, "7:0");

        m_mountPoint = m_dir.file("mnt point");
        ASSERT_EQ(rtv::test::runCommand("mkdir -p " + rtv::test::shellQuote(m_mountPoint)).status, 0);
        std::string escaped = m_dir.file("mnt\\040point");
        writeText(m_dir.file("mountinfo"),
                  "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                  "40 28 8:1 / " + escaped + " rw,relatime shared:1 - vfat /dev/sda1 rw\n"
                  "41 28 8:2 /sub " + m_dir.file("bind") + " rw,relatime - fuseblk /dev/sda2 rw");

        // Points enumeration at the fake folders instead of the real /sys, mount table and /dev.
        DriveSources = {};
        DriveSources.Paths.SysBlock = sys;
        DriveSources.Paths.MountInfo = m_dir.file("mountinfo");
        DriveSources.Paths.Dev = dev;
        m_devDir = dev;
    }
    void TearDown() override {
        DriveSources = {};
        DriveList.clear();
        DriveImages.clear();
    }

    TempDir m_dir;
    std::string m_mountPoint;
    std::string m_devDir;
};

} // namespace

TEST_F(FakeSystem, DisksArePhysicalDrivesAndPartitionsVolumes) {
    EnumerateDrives();
    struct Want {
        std::string display, kind, fs, device;
        uint32_t disk;
        int64_t offset, length;
        int32_t driveType;
    };
    const int64_t x = FirstTrackEnd;
    // Volumes come first, then free stretches. The disks take numbers 0 to 3 in the order sda,
    // sdb, sdc, sdd. sda1 is named by its mount point. sda2 is expected as "Unassigned" despite
    // its mount line. sda's free space starts at 42 MiB, where sda2 ends (34 + 8).
    const std::vector<Want> want = {
        {m_mountPoint, "volume", "FAT32", m_devDir + "/sda1", 0, MiB, 33 * MiB, 3},
        {"Unassigned", "unassigned", "NTFS", m_devDir + "/sda2", 0, 34 * MiB, 8 * MiB, 3},
        {"Unassigned", "unassigned", "FAT12/16", m_devDir + "/sdc", 2, 0, 16 * MiB, 2},
        {"Unallocated", "unallocated", "unknown", m_devDir + "/sda", 0, 42 * MiB, 20 * MiB, 3},
        {"Unallocated", "unallocated", "unknown", m_devDir + "/sdb", 1, x, 16 * MiB - x, 3},
        {"Unallocated", "unallocated", "unknown", m_devDir + "/sdd", 3, x, 16 * MiB - x, 3},
    };
    ASSERT_EQ(DriveList.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const DriveInfo& d = DriveList[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(d.Index, int32_t(i));
        EXPECT_EQ(d.DisplayName, want[i].display);
        EXPECT_STREQ(driveKindName(d), want[i].kind.c_str());
        EXPECT_STREQ(fsKindName(d.FsKind), want[i].fs.c_str());
        EXPECT_EQ(d.deviceName(), want[i].device);
        EXPECT_EQ(d.DiskNumber, want[i].disk);
        EXPECT_EQ(d.DiskOffset, want[i].offset);
        EXPECT_EQ(d.DiskLength, want[i].length);
        EXPECT_EQ(d.DriveType, want[i].driveType);
        EXPECT_EQ(d.DriveLetter, '?');
    }
    // Mounted: sizes from the mounted file system; unmounted: the extent,
    // cluster size from the boot sector.
    EXPECT_GT(DriveList[0].ClusterSize, 0);
    EXPECT_GT(DriveList[0].VolumeSize, 0);
    EXPECT_EQ(DriveList[1].ClusterSize, 4096);
    EXPECT_EQ(DriveList[1].VolumeSize, 8 * MiB);
    EXPECT_EQ(DriveList[1].FreeSize, 8 * MiB);
    EXPECT_EQ(DriveList[3].StartOffset, 42 * MiB);
    EXPECT_EQ(DriveList[3].EndOffset, 62 * MiB);
}

TEST_F(FakeSystem, DiskWhosePartitionsTheSystemDoesNotListHasItsTableRead) {
    // sde holds the same MBR disk as sda, but /sys/block lists no partitions
    // for it (a loop device attached without partition scanning).
    const std::string sde = m_devDir + "/sde";
    ASSERT_EQ(rtv::test::runCommand("cp --sparse=always " + rtv::test::shellQuote(m_devDir + "/sda") + " " +
                                    rtv::test::shellQuote(sde))
                  .status,
              0);
    const std::string sys = m_dir.file("sys/block/sde");
    // sde gets only the disk's own files in /sys/block, with no partition subfolders.
    writeText(sys + "/size", std::to_string(62 * 2048));
    writeText(sys + "/removable", "0");
    writeText(sys + "/dev", "8:64");
    EnumerateDrives();
    std::vector<const DriveInfo*> got;
    for (const auto& d : DriveList)
        if (d.Parent == sde) got.push_back(&d);
    ASSERT_EQ(got.size(), 3u);
    struct Want {
        const char* kind;
        const char* fs;
        int64_t offset, length;
    };
    const Want want[] = {{"unassigned", "FAT32", MiB, 33 * MiB},
                         {"unassigned", "NTFS", 34 * MiB, 8 * MiB},
                         {"unallocated", "unknown", 42 * MiB, 20 * MiB}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(driveKindName(*got[i]), want[i].kind);
        EXPECT_STREQ(fsKindName(got[i]->FsKind), want[i].fs);
        EXPECT_EQ(got[i]->DiskOffset, want[i].offset);
        EXPECT_EQ(got[i]->DiskLength, want[i].length);
    }
    // Volumes found this way are windows into the disk node, not partition nodes.
    EXPECT_EQ(got[0]->VolumeName, platform::windowName(sde, uint64_t(MiB), uint64_t(33 * MiB)));
    EXPECT_EQ(got[0]->DisplayName, "Unassigned");
    EXPECT_EQ(FileSystemKindOf(*platform::openDevice(got[1]->deviceName())), FsNtfs);
}

TEST_F(FakeSystem, UnreadableVolumesAreLeftOutAndTheirSpaceIsFree) {
    // sda2's node is gone: the volume cannot be opened, so its extent is
    // space of the disk that no volume holds.
    ASSERT_EQ(std::remove((m_devDir + "/sda2").c_str()), 0);
    EnumerateDrives();
    std::vector<std::pair<int64_t, int64_t>> sdaFree;
    for (const auto& d : DriveList) {
        EXPECT_NE(d.VolumeName, m_devDir + "/sda2");
        if (d.DevicePath == m_devDir + "/sda") sdaFree.emplace_back(d.StartOffset, d.EndOffset);
    }
    // The partition's own extent (8 MiB, not more) is not listed; the space after it is.
    EXPECT_EQ(sdaFree, (std::vector<std::pair<int64_t, int64_t>>{{42 * MiB, 62 * MiB}}));
}

TEST_F(FakeSystem, RefreshKeepsTheSelectionAndNeverMixesLetterlessDrives) {
    auto find = [](const std::string& device) -> DriveInfo* {
        for (auto& d : DriveList)
            if (d.deviceName() == device) return &d;
        return nullptr;
    };
    auto selectedDevices = [] {
        std::vector<std::string> s;
        for (const auto& d : DriveList)
            if (d.Selected) s.push_back(d.deviceName());
        return s;
    };
    // Nothing selected before: the removable drives are.
    RefreshDriveList();
    EXPECT_EQ(selectedDevices(), std::vector<std::string>{m_devDir + "/sdc"});

    // Two free stretches at the same start of two disks: only the chosen one
    // stays chosen.
    for (auto& d : DriveList) d.Selected = false;
    ASSERT_NE(find(m_devDir + "/sdd"), nullptr);
    find(m_devDir + "/sdd")->Selected = true;
    find(m_devDir + "/sda1")->Selected = true;
    RefreshDriveList();
    EXPECT_EQ(selectedDevices(), (std::vector<std::string>{m_devDir + "/sda1", m_devDir + "/sdd"}));
}

TEST(DriveDiscovery, LoopDeviceAttachedReadOnlyWithoutPartitionScanListsItsVolumes) {
    // Without root or a working losetup, the test is skipped, not failed.
    if (::geteuid() != 0) SKIP_FOR_MISSING("attaching a loop device needs root");
    TempDir dir;
    const std::string img = rtv::test::unpackFixture("partitioned/mbr-chain.img.xz", dir);
    ASSERT_FALSE(img.empty());
    const auto attach = rtv::test::runCommand("losetup --read-only --find --show " + rtv::test::shellQuote(img));
    if (attach.status != 0) SKIP_FOR_MISSING("losetup failed: " + attach.err);
    const std::string loop = attach.out.substr(0, attach.out.find('\n'));
    // The destructor detaches the loop device even when an assertion ends the test early.
    struct Detach {
        std::string dev;
        ~Detach() { rtv::test::runCommand("losetup -d " + rtv::test::shellQuote(dev)); }
    } detach{loop};
    // Real system enumeration, not images, must find the volumes of the attached device.
    DriveSources = {};
    DriveImages.clear();
    EnumerateDrives();
    const auto answers = nlohmann::json::parse(rtv::test::readTextFile(rtv::test::fixturePath("partitioned/answers.json")));
    const auto& key = answers["mbr-chain.img"];
    std::vector<std::pair<int64_t, std::string>> volumes, want;
    // Only the loop device's volumes are kept, in list order, for comparison with the key's
    // volumes.
    for (const auto& d : DriveList)
        if (d.Parent == loop && driveKindName(d) != std::string("unallocated"))
            volumes.emplace_back(d.DiskOffset, fsKindName(d.FsKind));
    for (const auto& v : key["volumes"]) want.emplace_back(v["offset"].get<int64_t>(), v["file_system"].get<std::string>());
    EXPECT_EQ(volumes, want) << loop;
    // Clears the list so later tests do not see this machine's drives.
    DriveList.clear();
}

TEST(MountInfo, UndoesEscapesAndReadsFieldsAfterTheSeparator) {
    // \040 is an octal escape for a blank and \134 one for a backslash. The file system type and
    // source come from after the "-" separator. A line too short to parse is skipped, so one entry
    // remains.
    const auto m = platform::parseMountInfo(
        "36 35 98:0 /mnt1 /mnt/with\\040blank\\134x rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "broken line\n");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Major, 98u);
    EXPECT_EQ(m[0].Minor, 0u);
    EXPECT_EQ(m[0].Root, "/mnt1");
    EXPECT_EQ(m[0].MountPoint, "/mnt/with blank\\x");
    EXPECT_EQ(m[0].FsType, "ext3");
    EXPECT_EQ(m[0].Source, "/dev/root");
}
