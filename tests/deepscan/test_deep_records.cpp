// Record and entry recognition on hand-built bytes: the cases real tools do
// not produce on demand (a data attribute only in an extension record, a
// record met twice, system records, entries dated before 2000, ...).
#include "deep_test_support.h"

#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "config/settings.h"
#include "deepscan/deep_fat.h"
#include "deepscan/deep_scan.h"
#include "platform/device.h"
#include "scan/engines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

#include "deepscan/geometry_probe.h"
#include "scan/engine_state.h"

using namespace rtv;
using namespace deeptest;

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A 1,024-byte FILE record, built attribute by attribute.
class RecordBuilder {
public:
    // A record of `size` bytes: 1 KiB, or 4 KiB as on volumes of 4 KiB sectors.
    RecordBuilder(uint32_t number, uint16_t flags, uint64_t base = 0, size_t size = 1024) : m_r(size, 0) {
        const size_t strides = size / 512;
        std::memcpy(m_r.data(), "FILE", 4);
        put16(m_r, 4, 0x30); // update sequence array: the check value, then one entry a stride
        put16(m_r, 6, uint16_t(strides + 1));
        m_at = (0x30 + 2 * (strides + 1) + 7) / 8 * 8;
        put16(m_r, 0x14, uint16_t(m_at));
        put16(m_r, 0x16, flags);
        put64(m_r, 0x20, base);
        put32(m_r, 0x2C, number);
        put16(m_r, 0x30, 0x0101); // the sequence number, saved below
    }
    RecordBuilder& resident(uint32_t type, const std::vector<uint8_t>& value) {
        const uint32_t length = uint32_t((0x18 + value.size() + 7) / 8 * 8);
        put32(m_r, m_at, type);
        put32(m_r, m_at + 4, length);
        put32(m_r, m_at + 0x10, uint32_t(value.size()));
        put16(m_r, m_at + 0x14, 0x18);
        std::copy(value.begin(), value.end(), m_r.begin() + long(m_at + 0x18));
        m_at += length;
        return *this;
    }
    RecordBuilder& standardInfo(uint32_t attributes = 0) {
        std::vector<uint8_t> v(0x48, 0);
        put64(v, 0, 132000000000000000ULL);
        put64(v, 8, 132000000000000000ULL);
        put32(v, 0x20, attributes);
        return resident(0x10, v);
    }
    RecordBuilder& fileName(const std::string& name, uint64_t parent, uint8_t nameSpace = 1) {
        std::vector<uint8_t> v(0x42 + 2 * name.size(), 0);
        put64(v, 0, parent);
        v[0x40] = uint8_t(name.size());
        v[0x41] = nameSpace;
        for (size_t i = 0; i < name.size(); ++i) v[0x42 + 2 * i] = uint8_t(name[i]);
        return resident(0x30, v);
    }
    // One run of `clusters` clusters at `lcn`.
    RecordBuilder& nonResidentData(int64_t lcn, int64_t clusters, int64_t size, int64_t allocated) {
        const uint32_t length = 0x48;
        put32(m_r, m_at, 0x80);
        put32(m_r, m_at + 4, length);
        m_r[m_at + 8] = 1;
        put64(m_r, m_at + 0x10, 0);
        put64(m_r, m_at + 0x18, uint64_t(clusters - 1));
        put16(m_r, m_at + 0x20, 0x40);
        put64(m_r, m_at + 0x28, uint64_t(allocated));
        put64(m_r, m_at + 0x30, uint64_t(size));
        put64(m_r, m_at + 0x38, uint64_t(size));
        m_r[m_at + 0x40] = 0x21; // 1-byte length, 2-byte offset
        m_r[m_at + 0x41] = uint8_t(clusters);
        m_r[m_at + 0x42] = uint8_t(lcn);
        m_r[m_at + 0x43] = uint8_t(lcn >> 8);
        m_at += length;
        return *this;
    }
    // An attribute list naming the record that holds the data.
    RecordBuilder& listPointingTo(uint32_t dataRecord) {
        std::vector<uint8_t> v(0x20, 0);
        put32(v, 0, 0x80);
        put16(v, 4, 0x20);
        put64(v, 0x10, dataRecord | (uint64_t(1) << 48));
        return resident(0x20, v);
    }
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> r = m_r;
        put32(r, m_at, 0xFFFFFFFF);
        // The sector ends go to the update sequence array, the check value
        // takes their place.
        for (size_t i = 1; i <= r.size() / 512; ++i) {
            put16(r, 0x30 + 2 * i, ByteView(r.data(), r.size()).u16le(512 * i - 2));
            put16(r, 512 * i - 2, 0x0101);
        }
        return r;
    }

private:
    std::vector<uint8_t> m_r;
    size_t m_at;
};

class DeepRecords : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        DriveInfo d;
        d.VolumeName = "mem:deep";
        d.DriveLetter = '?';
        d.SectorSize = 512;
        d.VolumeSize = 4 << 20;
        d.SectorCount = d.VolumeSize / 512;
        d.NtfsSectorsPerCluster = 8;
        d.NtfsClusterCount = d.SectorCount / 8;
        d.MftRecordSize = 1024;
        d.FatClusterCount = 8000;
        d.FatSectorsPerCluster = 1;
        useDrive(d);
    }
    void TearDown() override {
        platform::registerDevice("mem:deep", nullptr);
        resetEngineState();
        resetSettings();
    }
    void recognise(std::vector<uint8_t> block, int mode = DeepModeRaw) {
        beginDeepRun(mode);
        RecognizeNtfsRecords(block.data(), block.size(), 0);
        resolvePendingRecords();
        endDeepRun();
    }
};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(DeepRecords, RecordsAreTakenOnceAndSystemRecordsNever) {
    const auto file = RecordBuilder(40, 0).standardInfo().fileName("gone.txt", 5 | (5ULL << 48)).resident(0x80, {1, 2, 3}).bytes();
    const auto mft = RecordBuilder(0, 0).standardInfo().fileName("$MFT", 5 | (5ULL << 48)).resident(0x80, {1}).bytes();
    const auto live = RecordBuilder(41, 1).standardInfo().fileName("live.txt", 5 | (5ULL << 48)).resident(0x80, {9}).bytes();
    recognise(concat({file, mft, file, live}));
    ASSERT_EQ(filesNamed("gone.txt").size(), 1u) << listFound();
    EXPECT_TRUE(filesNamed("$MFT").empty());
    const FileInfo& f = *filesNamed("gone.txt")[0];
    EXPECT_EQ(f.FileSize, 3);
    EXPECT_EQ(f.Status, StatusExcellent);
    EXPECT_EQ(f.RecordSector, 0);
    EXPECT_EQ(f.Exists, 0);
    // An in-use file only with "detect existing" on.
    EXPECT_EQ(filesNamed("live.txt").size(), 1u);
    ClearResults();
    Settings.DetectExisting = false;
    // A free record with a flag besides in-use (here "view index") is deleted
    // all the same.
    const auto odd = RecordBuilder(42, 8).standardInfo().fileName("odd.txt", 5 | (5ULL << 48)).resident(0x80, {7}).bytes();
    recognise(concat({file, live, odd}));
    EXPECT_TRUE(filesNamed("live.txt").empty());
    EXPECT_EQ(filesNamed("gone.txt").size(), 1u);
    ASSERT_EQ(filesNamed("odd.txt").size(), 1u) << listFound();
    EXPECT_EQ(filesNamed("odd.txt")[0]->Exists, 0);
}

TEST_F(DeepRecords, BrokenRecordsAreNotTaken) {
    auto badCheck = RecordBuilder(42, 0).standardInfo().fileName("a.txt", 5).resident(0x80, {1}).bytes();
    put16(badCheck, 0x3FE, 0x0202); // the halves disagree
    auto badArray = RecordBuilder(43, 0).standardInfo().fileName("b.txt", 5).resident(0x80, {1}).bytes();
    put16(badArray, 4, 0x3FF); // the array would lie past the first 1,024 bytes
    auto noInfo = RecordBuilder(44, 0).fileName("c.txt", 5).resident(0x80, {1}).bytes();
    // Both stride ends agree with each other but not with the update
    // sequence number: a torn write.
    auto torn = RecordBuilder(45, 0).standardInfo().fileName("d.txt", 5).resident(0x80, {1}).bytes();
    put16(torn, 0x1FE, 0x0202);
    put16(torn, 0x3FE, 0x0202);
    // A sound record among them, so a recogniser that takes nothing fails.
    const auto sound = RecordBuilder(46, 0).standardInfo().fileName("e.txt", 5).resident(0x80, {1}).bytes();
    recognise(concat({badCheck, badArray, sound, noInfo, torn}));
    ASSERT_EQ(FoundCount, 1) << listFound();
    EXPECT_EQ(filesNamed("e.txt").size(), 1u) << listFound();
}

TEST_F(DeepRecords, DataOnlyInAnExtensionRecordGivesSizeAndContent) {
    // Base record 50 (deleted) names record 51 as holder of its data; 51
    // holds 2 clusters at LCN 100; the data itself lies there.
    std::vector<uint8_t> disk(4 << 20, 0);
    const auto base = RecordBuilder(50, 0).standardInfo().fileName("split.bin", 60 | (1ULL << 48)).listPointingTo(51).bytes();
    const auto ext = RecordBuilder(51, 0, 50 | (1ULL << 48)).nonResidentData(100, 2, 6000, 8192).bytes();
    const auto folder = RecordBuilder(60, 2).standardInfo(0x10).fileName("old", 70 | (1ULL << 48)).bytes();
    std::copy(base.begin(), base.end(), disk.begin() + 64 * 1024);
    std::copy(ext.begin(), ext.end(), disk.begin() + 64 * 1024 + 1024);
    std::copy(folder.begin(), folder.end(), disk.begin() + 64 * 1024 + 2048);
    std::vector<uint8_t> content(6000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + 3);
    std::copy(content.begin(), content.end(), disk.begin() + 100 * 4096);
    platform::registerDevice("mem:deep", platform::makeMemoryDevice(disk, 512));
    DriveList[0].SectorCount = DriveList[0].NtfsClusterCount = 0; // the probe fills them
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeNtfs), 1);
    const auto found = filesNamed("split.bin");
    ASSERT_EQ(found.size(), 1u) << listFound();
    FileInfo& f = *found[0];
    EXPECT_EQ(f.HasData, 0);
    ASSERT_EQ(f.DataRecords.size(), 1u);
    EXPECT_EQ(f.FileSize, 6000);
    // Its folder is known, the folder's parent is not: a made-up folder
    // under the root stands in for it.
    EXPECT_EQ(f.FolderPath.view(), "?:\\Deleted 70\\old\\");
    std::vector<uint8_t> out;
    EXPECT_EQ(writeToMemory(f, out), WriteOk);
    EXPECT_EQ(out, content);
}

TEST_F(DeepRecords, AllocatedSizeImplyingAnImpossibleClusterIsBroken) {
    // One cluster at LCN 0 holds a 6,000-byte file whose allocated size
    // makes its cluster far larger than any NTFS cluster (2 MiB); the
    // probed 4 KB cluster cannot hold the file, so that size is all the
    // writer has to go by.
    const struct {
        const char* what;
        int64_t allocated;
    } cases[] = {
        {"a terabyte cluster", int64_t(1) << 40},
        {"a cluster near 2^62 bytes", int64_t(1) << 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> disk(4 << 20, 0x5A);
        const auto rec = RecordBuilder(80, 0).standardInfo().fileName("huge.bin", 5).nonResidentData(0, 1, 6000, c.allocated).bytes();
        std::copy(rec.begin(), rec.end(), disk.begin() + 64 * 1024);
        platform::registerDevice("mem:deep", platform::makeMemoryDevice(disk, 512));
        ClearResults();
        DriveList[0].SectorCount = DriveList[0].NtfsClusterCount = 0;
        ASSERT_EQ(DeepScanDrive(nullptr, DeepModeNtfs), 1);
        const auto found = filesNamed("huge.bin");
        ASSERT_EQ(found.size(), 1u) << listFound();
        std::vector<uint8_t> out;
        EXPECT_EQ(writeToMemory(*found[0], out), WriteRecordBroken);
    }
}

TEST_F(DeepRecords, ResidentFileRecordTest) {
    // A small file wholly inside its record, in records of 1 KiB and of
    // 4 KiB (whose data may be longer than a whole 1 KiB record).
    for (const size_t recordSize : {size_t(1024), size_t(4096)}) {
        SCOPED_TRACE(recordSize);
        std::vector<uint8_t> value(recordSize == 1024 ? 2 : 3000);
        for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t('a' + i % 26);
        const auto small =
            RecordBuilder(70, 0, 0, recordSize).standardInfo().fileName("tiny.txt", 5).resident(0x80, value).bytes();
        std::vector<uint8_t> data(recordSize);
        std::string name;
        int64_t size = 0;
        ASSERT_TRUE(IsResidentFileRecord(ByteView(small.data(), small.size()), data.data(), name, size));
        EXPECT_EQ(name, "tiny.txt");
        EXPECT_EQ(size, int64_t(value.size()));
        EXPECT_TRUE(std::equal(value.begin(), value.end(), data.begin()));
        // Its first kilobyte alone is no record.
        if (recordSize > 1024) EXPECT_FALSE(IsResidentFileRecord(ByteView(small.data(), 1024), nullptr, name, size));
    }
    const auto small = RecordBuilder(70, 0).standardInfo().fileName("tiny.txt", 5).resident(0x80, {'h', 'i'}).bytes();
    const auto folder = RecordBuilder(71, 2).standardInfo(0x10).fileName("dir", 5).bytes();
    const auto extension = RecordBuilder(72, 0, 70).resident(0x80, {'x'}).bytes();
    const auto unnamed = RecordBuilder(73, 0).standardInfo().resident(0x80, {'y'}).bytes();
    const auto torn = [&] {
        auto r = small;
        put16(r, 0x1FE, 0x0202);
        put16(r, 0x3FE, 0x0202);
        return r;
    }();
    std::string name;
    int64_t size = 0;
    for (const auto* r : {&folder, &extension, &unnamed, &torn})
        EXPECT_FALSE(IsResidentFileRecord(ByteView(r->data(), r->size()), nullptr, name, size));
}

// A FAT directory entry: 8.3 name, attributes, first cluster, size, dates.
std::vector<uint8_t> shortEntry(const char name11[12], uint8_t attr, uint32_t cluster, uint32_t size,
                                int year = 2015) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    const uint16_t date = uint16_t(((year - 1980) << 9) | (6 << 5) | 15);
    put16(e, 14, 0x6000);
    put16(e, 16, date);
    put16(e, 18, date);
    put16(e, 20, uint16_t(cluster >> 16));
    put16(e, 22, 0x6000);
    put16(e, 24, date);
    put16(e, 26, uint16_t(cluster));
    put32(e, 28, size);
    return e;
}

std::vector<uint8_t> longEntry(uint8_t order, const std::u16string& part13, uint8_t checksum) {
    std::vector<uint8_t> e(32, 0xFF);
    e[0] = order;
    e[11] = 0x0F;
    e[12] = 0;
    e[13] = checksum;
    put16(e, 26, 0);
    static constexpr size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) put16(e, offsets[i], i < part13.size() ? part13[i] : (i == part13.size() ? 0 : 0xFFFF));
    return e;
}

TEST_F(DeepRecords, FatSlotClassification) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        FatSlotKind kind;
        const char* name;
    };
    std::vector<uint8_t> label = shortEntry("MYDISK     ", 0x08, 0, 0);
    put16(label, 14, 0);
    put16(label, 16, 0);
    const Case cases[] = {
        {"plain short entry", shortEntry("REPORT  TXT", 0x20, 10, 100), SlotShortEntry, "REPORT.TXT"},
        {"no extension, no dot", shortEntry("README     ", 0x20, 10, 100), SlotShortEntry, "README"},
        {"deleted entry", shortEntry("\xE5" "ETTER  TXT", 0x20, 10, 100), SlotShortEntry, "_ETTER.TXT"},
        {"lower case", shortEntry("Report  txt", 0x20, 10, 100), SlotNone, ""},
        {"written in 1999", shortEntry("REPORT  TXT", 0x20, 10, 100, 1999), SlotNone, ""},
        {"a directory", shortEntry("FOLDER     ", 0x10, 10, 0), SlotNone, ""},
        {"cluster past the volume", shortEntry("REPORT  TXT", 0x20, 9000, 100), SlotNone, ""},
        {"empty file", shortEntry("REPORT  TXT", 0x20, 10, 0), SlotNone, ""},
        {"forbidden character", shortEntry("RE+ORT  TXT", 0x20, 10, 100), SlotNone, ""},
        {"blank inside the name", shortEntry("RE ORT  TXT", 0x20, 10, 100), SlotNone, ""},
        {"volume label", label, SlotVolumeLabel, "MYDISK"},
        {"long name and its entry",
         concat({longEntry(0x42, u".txt", 0x33), longEntry(0x01, u"Meeting notes", 0x33), shortEntry("MEETIN~1TXT", 0x20, 10, 100)}),
         SlotLongEntry, "Meeting notes.txt"},
        {"long name without its entry",
         concat({longEntry(0x41, u"orphan.txt", 0x44), std::vector<uint8_t>(32, 0)}), SlotNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FatSlot slot = ClassifyFatEntry(ByteView(c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(slot.Kind, c.kind);
        if (c.kind != SlotNone) {
            EXPECT_EQ(slot.Name, c.name);
        }
    }
    // A long name whose run is broken hands the breaking slot back to the
    // recogniser, which moves past the long-name entries only.
    const auto broken = concat({longEntry(0x41, u"orphan.txt", 0x44), shortEntry("REPORT  TXT", 0x20, 10, 100, 1999)});
    EXPECT_EQ(ClassifyFatEntry(ByteView(broken.data(), broken.size()), 0).Consumed, 32u);
}

TEST_F(DeepRecords, SurfaceEntriesSharingAClusterGiveOneFile) {
    auto oldCreation = shortEntry("OLD     TXT", 0x20, 30, 100);
    put16(oldCreation, 16, uint16_t(((1999 - 1980) << 9) | (1 << 5) | 1)); // created 1999
    const auto block = concat({shortEntry("FIRST   TXT", 0x20, 20, 100), shortEntry("SECOND  TXT", 0x20, 20, 100),
                               oldCreation, std::vector<uint8_t>(1024 - 96, 0)});
    recognise(block, DeepModeFat32);
    ASSERT_EQ(FoundCount, 1) << listFound();
    const FileInfo& f = *FoundFiles[0];
    EXPECT_EQ(f.FileName.view(), "FIRST.TXT");
    EXPECT_EQ(f.RecordNo, -1);
    EXPECT_EQ(f.StartPos, 20);
    EXPECT_EQ(f.Status, StatusUnknown); // no table to rate it by
}

} // namespace

namespace {

TEST(DeepProbe, RegionsWithoutBootSectorGetTheGeometryAFormatWouldGive) {
    struct Case {
        int64_t sectors;
        uint32_t spc, sectorsPerFat, firstData;
    };
    // 8,388,608 sectors: t = 1,025, 8,184 sectors per FAT, data from sector
    // 16,408, raised to the next power of two as current systems format.
    const Case cases[] = {{8388608, 8, 8184, 32768}, {60000, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        TempDir dir;
        const std::string path = dir.path() + "/blank.img";
        ASSERT_EQ(truncate((std::ofstream(path), path).c_str(), c.sectors * 512), 0);
        DriveInfo& d = useDrive(regionOf(path, 0, c.sectors * 512));
        ProbeGeometry(0);
        EXPECT_FALSE(d.FatBootValid);
        EXPECT_FALSE(d.NtfsBootValid);
        EXPECT_EQ(d.SectorSize, 512u);
        EXPECT_EQ(d.SectorCount, c.sectors);
        EXPECT_EQ(d.NtfsSectorsPerCluster, 8u);
        EXPECT_EQ(d.MftRecordSize, 1024u);
        EXPECT_EQ(d.FatSectorsPerCluster, c.spc);
        EXPECT_EQ(d.FatSectorsPerFat, c.sectorsPerFat);
        EXPECT_EQ(d.FatFirstDataSector, c.firstData);
        if (c.spc) {
            EXPECT_EQ(d.FatReservedSectors, 32);
            EXPECT_EQ(d.FatCount, 2);
            EXPECT_EQ(d.FatRootCluster, 2u);
        }
        DriveList.clear();
    }
}

} // namespace
