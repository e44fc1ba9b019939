// The ntfs-3g fixture image with single records or clusters damaged in
// memory: the scan and the writer must end cleanly with the right codes.
#include "ntfs_test_support.h"

#include "common/careful_read.h"
#include "common/out_stream.h"
#include "ntfs/ntfs_volume.h"
#include "platform/device.h"
#include "scan/engines.h"
#include "common/status.h"
#include "support/fixture_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

using namespace rtv;
using namespace ntfstest;

namespace {

// Record numbers in the fixture image (its answer key lists them).
constexpr int32_t MultiBin = 68, BigBin = 69, PackedText = 72, DeeperFolder = 77, InnerBin = 78;

const std::vector<uint8_t>& pristineImage() {
    static std::vector<uint8_t> image = [] {
        rtv::test::TempDir tmp;
        return rtv::test::readWholeFile(rtv::test::unpackFixture("ntfs/ntfs-deleted.img.zst", tmp));
    }();
    return image;
}

class CapturingSink final : public StatusSink {
public:
    int addLine(std::string_view text, int kind, bool dialog) override {
        lines.emplace_back(text);
        return int(lines.size()) - 1;
    }
    void replaceLast(std::string_view) override {}
    void setProgress(int) override {}
    void processEvents() override {
        if (stopAfter > 0 && --stopAfter == 0) StopRequested = true;
    }
    std::vector<std::string> lines;
    int stopAfter = 0;
};

class DamagedImage : public ::testing::Test {
protected:
    void SetUp() override {
        image = pristineImage();
        ASSERT_GT(image.size(), 1u << 20);
        const ByteView boot(image.data(), 512);
        clusterSize = size_t(boot.u16le(0x0B)) * boot.u8(0x0D);
        mftOffset = size_t(boot.i64le(0x30)) * clusterSize;
        mirrorOffset = size_t(boot.i64le(0x38)) * clusterSize;
        setStatusSink(&sink);
    }
    void TearDown() override {
        setStatusSink(nullptr);
        StopRequested = false;
        platform::registerDevice("mem:damaged", nullptr);
    }
    // Edits record n as the file system sees it (fixups applied), then
    // stores it back with its sector ends protected again.
    template <class F> void patchRecord(int32_t n, F edit) {
        uint8_t* r = image.data() + mftOffset + size_t(n) * 1024;
        ASSERT_EQ(std::string(reinterpret_cast<char*>(r), 4), "FILE");
        std::vector<uint8_t> rec(r, r + 1024);
        ApplyFixups(rec.data(), rec.size());
        edit(rec);
        const ByteView v(rec.data(), rec.size());
        const size_t usa = v.u16le(4), count = v.u16le(6);
        for (size_t i = 1; i < count; ++i) {
            std::memcpy(&rec[usa + 2 * i], &rec[512 * i - 2], 2);
            std::memcpy(&rec[512 * i - 2], &rec[usa], 2);
        }
        std::memcpy(r, rec.data(), rec.size());
    }
    size_t dataOffset(const std::vector<uint8_t>& rec) {
        const NtfsAttribute a = FindAttribute(ByteView(rec.data(), rec.size()), AttrData);
        EXPECT_TRUE(a);
        return size_t(a.bytes.data() - rec.data());
    }
    int64_t firstDataCluster(int32_t n) {
        int64_t lcn = -1;
        patchRecord(n, [&](std::vector<uint8_t>& rec) {
            const NtfsAttribute a = FindAttribute(ByteView(rec.data(), rec.size()), AttrData);
            int64_t left;
            bool sparse;
            NtfsRunList(a).MapVcn(0, lcn, left, sparse);
        });
        return lcn;
    }
    void scan(int32_t expected = 1) {
        useImage("mem:damaged");
        platform::registerDevice("mem:damaged", platform::makeMemoryDevice(image));
        ASSERT_EQ(NtfsScan(nullptr), expected);
    }
    int write(int32_t record, int64_t size, std::vector<uint8_t>* bytes = nullptr) {
        FileInfo f;
        f.DriveIndex = 0;
        f.EngineKind = EngineNtfs;
        f.RecordNo = record;
        f.FileSize = size;
        MemoryOutStream out;
        const int result = WriteNtfsFile(f, out);
        if (bytes) *bytes = out.bytes();
        return result;
    }

    std::vector<uint8_t> image;
    size_t clusterSize = 0, mftOffset = 0, mirrorOffset = 0;
    CapturingSink sink;
};

} // namespace

TEST_F(DamagedImage, DataRunBeyondTheVolumeRatesZeroAndStopsTheWriterWithCode11) {
    patchRecord(MultiBin, [&](std::vector<uint8_t>& rec) {
        const size_t a = dataOffset(rec);
        const size_t runs = a + ByteView(rec.data(), rec.size()).u16le(a + 0x20);
        const uint8_t beyond[] = {0x21, 0x03, 0xFF, 0x7F, 0x00}; // 3 clusters at 32767
        std::memcpy(&rec[runs], beyond, sizeof beyond);
    });
    scan();
    const FileInfo* f = foundByRecord(MultiBin);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Status, StatusOverwritten);
    std::vector<uint8_t> out;
    EXPECT_EQ(write(MultiBin, f->FileSize, &out), WriteRecordBroken);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(foundByRecord(BigBin), nullptr); // the rest of the scan went on
}

TEST_F(DamagedImage, AttributeListPointingAtItsOwnRecordEndsCleanly) {
    patchRecord(BigBin, [&](std::vector<uint8_t>& rec) {
        const size_t a = dataOffset(rec);
        const uint32_t length = ByteView(rec.data(), rec.size()).u32le(a + 4);
        std::fill(rec.begin() + long(a), rec.begin() + long(a + length), 0);
        putLe(&rec[a], AttrAttributeList, 4);
        putLe(&rec[a + 4], length, 4);
        putLe(&rec[a + 0x10], 0x20, 4); // value: one entry
        putLe(&rec[a + 0x14], 0x18, 2);
        putLe(&rec[a + 0x18], AttrData, 4);
        putLe(&rec[a + 0x1C], 0x20, 2);
        putLe(&rec[a + 0x18 + 0x10], BigBin, 8);
    });
    scan();
    // No data anywhere: a file of size 0, which is not listed by default.
    EXPECT_EQ(foundByRecord(BigBin), nullptr);
    EXPECT_NE(foundByRecord(MultiBin), nullptr);
    EXPECT_EQ(write(BigBin, 100), WriteDataNotFound);
}

TEST_F(DamagedImage, MalformedCompressionUnitGivesCode12AndFullSize) {
    const int64_t lcn = firstDataCluster(PackedText);
    ASSERT_GT(lcn, 0);
    // A compressed chunk whose first token copies from before its start.
    const uint8_t bad[] = {0x05, 0xB0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(image.data() + size_t(lcn) * clusterSize, bad, sizeof bad);
    scan();
    const FileInfo* f = foundByRecord(PackedText);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out;
    EXPECT_EQ(write(PackedText, f->FileSize, &out), WriteCompressedCorrupt);
    EXPECT_EQ(int64_t(out.size()), f->FileSize);
}

TEST_F(DamagedImage, UnreadableRecordsAndVolumes) {
    struct Case {
        const char* what;
        std::vector<size_t> offsets; // where "XXXX" overwrites four bytes
        int32_t scanResult;
        bool found; // the file, by the NTFS scan or the DeepScan after it
        int writeResult;
        bool cannotLoadMft;
    };
    const Case cases[] = {
        {"boot sector without the NTFS name", {3}, 0, false, WriteOk, false},
        {"MFT record 0 without its signature: $MFTMirr's copy serves", {mftOffset}, 1, true, WriteOk, false},
        {"MFT record 0 and its copy without signatures", {mftOffset, mirrorOffset}, 1, true, WriteNoMft, true},
        {"the file's own record without its signature", {mftOffset + size_t(MultiBin) * 1024}, 1, false,
         WriteRecordNotFound, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        image = pristineImage();
        sink.lines.clear();
        for (size_t offset : c.offsets) std::memcpy(image.data() + offset, "XXXX", 4);
        scan(c.scanResult);
        EXPECT_EQ(foundByRecord(MultiBin) != nullptr, c.found);
        if (c.scanResult == 0) continue;
        EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "Cannot load MFT"), c.cannotLoadMft ? 1 : 0);
        EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(),
                             "Searching the whole volume for file records instead (DeepScan)."),
                  c.cannotLoadMft ? 1 : 0);
        EXPECT_EQ(write(MultiBin, 10000), c.writeResult);
    }
}

TEST_F(DamagedImage, TornRecordsReadAsBrokenOnes) {
    // A stride end that no longer holds the update sequence number: the
    // write that made the record was cut off, and none of it is believed.
    struct Case {
        const char* what;
        std::vector<size_t> offsets; // the stride ends torn
        bool found;
        bool cannotLoadMft;
        int writeResult;
    };
    const Case cases[] = {
        {"MFT record 0 torn: $MFTMirr's copy serves", {mftOffset + 510}, true, false, WriteOk},
        {"MFT record 0 and its copy torn", {mftOffset + 510, mirrorOffset + 510}, true, true, WriteNoMft},
        {"the file's own record torn in its second stride", {mftOffset + size_t(MultiBin) * 1024 + 1022}, false,
         false, WriteRecordNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        image = pristineImage();
        sink.lines.clear();
        for (size_t offset : c.offsets) image[offset] ^= 0xFF;
        scan();
        EXPECT_EQ(foundByRecord(MultiBin) != nullptr, c.found);
        EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "Cannot load MFT"), c.cannotLoadMft ? 1 : 0);
        EXPECT_EQ(write(MultiBin, 10000), c.writeResult);
    }
    // A torn folder record is a folder that cannot be read.
    image = pristineImage();
    image[mftOffset + size_t(DeeperFolder) * 1024 + 510] ^= 0xFF;
    scan();
    const FileInfo* f = foundByRecord(InnerBin);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FolderPath.view(), "Error");
}

TEST_F(DamagedImage, UnreadableFolderRecordGivesTheErrorPath) {
    std::memcpy(image.data() + mftOffset + size_t(DeeperFolder) * 1024, "XXXX", 4);
    scan();
    const FileInfo* f = foundByRecord(InnerBin);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FolderPath.view(), "Error");
    std::vector<uint8_t> out;
    EXPECT_EQ(write(InnerBin, f->FileSize, &out), WriteOk); // its data is still there
}

TEST_F(DamagedImage, StopDuringTheCopyKeepsWhatWasWritten) {
    scan();
    const FileInfo* f = foundByRecord(BigBin);
    ASSERT_NE(f, nullptr);
    sink.stopAfter = 3;
    std::vector<uint8_t> out;
    EXPECT_EQ(write(BigBin, f->FileSize, &out), WriteStopped);
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(int64_t(out.size()), f->FileSize);
    // A stop left over from the last task does not stop the next one.
    sink.stopAfter = 0;
    EXPECT_EQ(write(BigBin, f->FileSize, &out), WriteOk);
    EXPECT_EQ(int64_t(out.size()), f->FileSize);
}

TEST_F(DamagedImage, RecordReadsOutsideTheMftOrInsideTheCacheNeedNoDeviceRead) {
    constexpr int32_t Broken = 86;
    std::memcpy(image.data() + mftOffset + size_t(Broken) * 1024, "XXXX", 4);
    auto counter = std::make_shared<platform::ReadCounter>();
    useImage("mem:damaged");
    platform::registerDevice("mem:damaged",
                             platform::makeCountingDevice(platform::makeMemoryDevice(image), counter));
    NtfsVolume vol;
    ASSERT_EQ(vol.OpenNtfsVolume(true), NtfsVolume::Opened);
    std::vector<uint8_t> rec(vol.RecordSize);
    ASSERT_TRUE(vol.ReadRecord(MultiBin, rec.data(), true)); // fills the cache
    const uint64_t reads = counter->reads;
    EXPECT_FALSE(vol.ReadRecord(vol.MftRecordCount, rec.data(), true));
    EXPECT_FALSE(vol.ReadRecord(-1, rec.data(), true));
    EXPECT_TRUE(vol.ReadRecord(BigBin, rec.data(), true));
    ASSERT_LT(Broken, vol.MftRecordCount);
    EXPECT_FALSE(vol.ReadRecord(Broken, rec.data(), true));
    EXPECT_EQ(counter->reads, reads);
}

TEST_F(DamagedImage, CountsDeletedRecordsAndHandsOutTheClusterBitmap) {
    useImage("mem:damaged");
    platform::registerDevice("mem:damaged", platform::makeMemoryDevice(image));
    DriveList[0].Device = nullptr; // the drive opens the new image
    int64_t total = 0, deleted = 0;
    ASSERT_TRUE(CountDeletedRecords(total, deleted));
    EXPECT_EQ(total, DriveList[0].MftRecordCount);
    // Every file the scan lists is among them (never-used records count too).
    scan();
    EXPECT_GE(deleted, FoundCount);
    // A file record marked in use drops out; a deleted folder stays out
    // until its directory flag goes.
    constexpr int32_t GoneFolder = 75;
    patchRecord(MultiBin, [](std::vector<uint8_t>& rec) { rec[0x16] |= RecordInUse; });
    patchRecord(GoneFolder, [](std::vector<uint8_t>& rec) { rec[0x16] &= uint8_t(~RecordDirectory); });
    platform::registerDevice("mem:damaged", platform::makeMemoryDevice(image));
    DriveList[0].Device = nullptr; // the drive opens the new image
    int64_t total2 = 0, deleted2 = 0;
    ASSERT_TRUE(CountDeletedRecords(total2, deleted2));
    EXPECT_EQ(total2, total);
    EXPECT_EQ(deleted2, deleted); // one out, one in
    patchRecord(GoneFolder, [](std::vector<uint8_t>& rec) { rec[0x16] |= RecordDirectory; });
    platform::registerDevice("mem:damaged", platform::makeMemoryDevice(image));
    DriveList[0].Device = nullptr; // the drive opens the new image
    ASSERT_TRUE(CountDeletedRecords(total2, deleted2));
    EXPECT_EQ(deleted2, deleted - 1);

    std::vector<uint8_t> bitmap;
    int64_t clusters = 0, clusterBytes = 0;
    ASSERT_TRUE(LoadVolumeBitmap(bitmap, clusters, clusterBytes));
    EXPECT_EQ(clusterBytes, 4096);
    EXPECT_EQ(clusters, int64_t(image.size() / clusterSize) - 1); // the backup boot sector's cluster is not counted
    ASSERT_GE(bitmap.size() * 8, size_t(clusters));
    EXPECT_EQ(bitmap[0] & 1, 1); // the boot sector's cluster is in use

    // Without an MFT (nor its mirror) there is no bitmap, but the geometry
    // still comes back.
    std::memcpy(image.data() + mftOffset, "XXXX", 4);
    std::memcpy(image.data() + mirrorOffset, "XXXX", 4);
    platform::registerDevice("mem:damaged", platform::makeMemoryDevice(image));
    DriveList[0].Device = nullptr; // the drive opens the new image
    EXPECT_TRUE(LoadVolumeBitmap(bitmap, clusters, clusterBytes));
    EXPECT_TRUE(bitmap.empty());
    EXPECT_EQ(clusterBytes, 4096);
    EXPECT_FALSE(CountDeletedRecords(total, deleted));
}

// ---------------------------------------------------------------- bad sectors

namespace {

// Every file the scan lists with its content as the writer gives it.
struct Written {
    int code = -1;
    int64_t unreadable = 0;
    std::vector<uint8_t> bytes;
};
std::map<int32_t, Written> writeEveryFile() {
    std::map<int32_t, Written> out;
    for (int32_t i = 0; i < FoundCount; ++i) {
        FileInfo& f = *FoundFiles[size_t(i)];
        MemoryOutStream stream;
        Written w;
        w.code = WriteNtfsFile(f, stream);
        w.unreadable = WriteUnreadableBytes;
        w.bytes = stream.bytes();
        out[f.RecordNo] = std::move(w);
    }
    return out;
}

} // namespace

// A failing disk under the image: every read that touches [from, to) fails,
// as a drive's does. The scan lists everything outside the bad stretch, and
// every file comes back byte for byte except the unreadable bytes of the one
// file that holds them, which are zeros and reported with code 6.
TEST_F(DamagedImage, UnreadableSectorsCostOnlyWhatTheyHold) {
    scan();
    const std::map<int32_t, Written> healthy = writeEveryFile();
    ASSERT_TRUE(healthy.count(MultiBin) && healthy.count(BigBin));
    const int64_t big = firstDataCluster(BigBin) * int64_t(clusterSize);
    const int64_t multi = firstDataCluster(MultiBin) * int64_t(clusterSize);
    ASSERT_GT(big, 0);
    struct Case {
        const char* what;
        int64_t from, to;        // unreadable bytes of the image
        int32_t damaged;         // the file they belong to (-1: none)
        int64_t inFileFrom;      // where they lie in it
        std::vector<int32_t> lost; // records the scan can no longer list
    };
    const Case cases[] = {
        {"8 KiB inside big.bin", big + 4096, big + 12288, BigBin, 4096, {}},
        {"one sector at the start of multi.bin", multi, multi + 512, MultiBin, 0, {}},
        {"the sector of multi.bin's last byte", multi + 9728, multi + 10240, MultiBin, 9728, {}},
        {"4 KiB of the MFT: records 68 to 71", int64_t(mftOffset) + 68 * 1024, int64_t(mftOffset) + 72 * 1024, -1, 0,
         {68, 69, 70, 71}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetBadSectors();
        sink.lines.clear();
        useImage("mem:damaged");
        platform::registerDevice("mem:damaged",
                                 platform::makeFaultDevice(platform::makeMemoryDevice(image),
                                                           [&c](uint64_t offset, uint64_t size) -> int64_t {
                                                               const bool hit = int64_t(offset) < c.to &&
                                                                                int64_t(offset + size) > c.from;
                                                               return hit ? -1 : int64_t(size);
                                                           }));
        const uint64_t before = UnreadableSectorCount();
        ASSERT_EQ(NtfsScan(nullptr), 1);
        for (const auto& [record, w] : healthy) {
            const bool lost = std::count(c.lost.begin(), c.lost.end(), record) > 0;
            EXPECT_EQ(foundByRecord(record) == nullptr, lost) << record;
        }
        const std::map<int32_t, Written> now = writeEveryFile();
        for (const auto& [record, w] : now) {
            SCOPED_TRACE(record);
            const Written& was = healthy.at(record);
            if (record != c.damaged) {
                EXPECT_EQ(w.code, was.code);
                EXPECT_EQ(w.bytes, was.bytes); // neighbours byte for byte
                continue;
            }
            std::vector<uint8_t> want = was.bytes;
            const int64_t end = std::min<int64_t>(c.inFileFrom + (c.to - c.from), int64_t(want.size()));
            std::fill(want.begin() + c.inFileFrom, want.begin() + end, 0);
            EXPECT_EQ(w.code, WriteReadError);
            EXPECT_EQ(w.unreadable, end - c.inFileFrom);
            EXPECT_EQ(w.bytes, want); // every readable byte, zeros for the rest
        }
        // Counted once, however often the scan and the writers came by.
        EXPECT_EQ(UnreadableSectorCount() - before, uint64_t((c.to - c.from) / 512));
    }
    forgetBadSectors();
}

// Sizes read from the disk are not believed beyond what the volume holds:
// a flipped bit neither rates a file intact nor writes terabytes of zeros,
// and a lying MFT size does not make the scan walk billions of records.
TEST_F(DamagedImage, SizesTheVolumeCannotHoldAreBounded) {
    const int64_t volumeBytes = int64_t(image.size());
    patchRecord(MultiBin, [&](std::vector<uint8_t>& rec) {
        putLe(&rec[dataOffset(rec) + 0x30], uint64_t(1) << 41, 8); // 2 TB real size
    });
    patchRecord(0, [&](std::vector<uint8_t>& rec) {
        const size_t a = dataOffset(rec);
        putLe(&rec[a + 0x28], uint64_t(1) << 46, 8); // allocated
        putLe(&rec[a + 0x30], uint64_t(1) << 46, 8); // real
    });
    scan();
    EXPECT_LE(DriveList[0].MftRecordCount, volumeBytes / 1024);
    EXPECT_NE(foundByRecord(BigBin), nullptr);
    const FileInfo* f = foundByRecord(MultiBin);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Status, StatusUnknown);
    EXPECT_EQ(f->FileSize, 3 * int64_t(clusterSize)); // what its three clusters hold
    std::vector<uint8_t> out;
    // Even told the lie, the writer stops at what the runs hold.
    EXPECT_EQ(write(MultiBin, int64_t(1) << 41, &out), WriteRecordBroken);
    EXPECT_EQ(int64_t(out.size()), 3 * int64_t(clusterSize));
}

// The cluster bitmap lies on the device: a boot sector and a $Bitmap
// record that both claim a terabyte of it on a small image get no more
// than the device holds, and the scan goes on with the real bitmap.
TEST_F(DamagedImage, ClusterBitmapIsNoLargerThanTheDevice) {
    putLe(&image[0x28], uint64_t(1) << 46, 8); // 2^43 clusters of 4 KiB
    patchRecord(int32_t(MftRecordBitmap), [&](std::vector<uint8_t>& rec) {
        const size_t a = dataOffset(rec);
        putLe(&rec[a + 0x18], (uint64_t(1) << 28) - 1, 8); // last VCN: a terabyte of clusters
        putLe(&rec[a + 0x28], uint64_t(1) << 40, 8);       // allocated
    });
    scan();
    EXPECT_NE(foundByRecord(BigBin), nullptr);
    EXPECT_NE(foundByRecord(MultiBin), nullptr);
    std::vector<uint8_t> bitmap;
    int64_t clusters = 0, clusterBytes = 0;
    ASSERT_TRUE(LoadVolumeBitmap(bitmap, clusters, clusterBytes));
    EXPECT_EQ(clusters, int64_t(1) << 43);
    EXPECT_LE(bitmap.size(), image.size());
    EXPECT_EQ(bitmap[0] & 1, 1); // the real bitmap's first bits
}

TEST_F(DamagedImage, ParentReferencesInACircleAreCut) {
    constexpr int32_t GoneFolder = 75;
    // "gone" now names "deeper" as its parent, and "deeper" names "gone".
    patchRecord(GoneFolder, [&](std::vector<uint8_t>& rec) {
        const NtfsAttribute fn = FindAttribute(ByteView(rec.data(), rec.size()), AttrFileName);
        ASSERT_TRUE(fn);
        const size_t value = size_t(fn.bytes.data() - rec.data()) + fn.bytes.u16le(0x14);
        putLe(&rec[value], DeeperFolder, 6);
    });
    scan();
    const FileInfo* f = foundByRecord(InnerBin);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FolderPath.view(), "?:\\gone\\deeper\\");
}

TEST_F(DamagedImage, TheDeepScanReadsAroundABadStretchOfTheMft) {
    auto namesFound = [] {
        std::set<std::string> names;
        for (int32_t i = 0; i < FoundCount; ++i) names.insert(FoundFiles[size_t(i)]->FileName.str());
        return names;
    };
    useImage("mem:damaged");
    platform::registerDevice("mem:damaged", platform::makeMemoryDevice(image));
    ASSERT_EQ(DeepScanDrive(nullptr, 2), 1);
    std::set<std::string> healthy = namesFound();
    ASSERT_TRUE(healthy.count("multi.bin") && healthy.count("big.bin") && healthy.count("inner.bin"));

    // Records 68 to 71 (multi.bin, big.bin, sparse.bin and one more) cannot be read.
    forgetBadSectors();
    const int64_t from = int64_t(mftOffset) + 68 * 1024, to = from + 4096;
    useImage("mem:damaged");
    platform::registerDevice("mem:damaged", platform::makeFaultDevice(platform::makeMemoryDevice(image),
                                                                      [&](uint64_t o, uint64_t n) -> int64_t {
                                                                          return int64_t(o) < to &&
                                                                                         int64_t(o + n) > from
                                                                                     ? -1
                                                                                     : int64_t(n);
                                                                      }));
    ASSERT_EQ(DeepScanDrive(nullptr, 2), 1);
    const std::set<std::string> damaged = namesFound();
    for (const char* gone : {"multi.bin", "big.bin", "sparse.bin"}) {
        EXPECT_FALSE(damaged.count(gone)) << gone;
        healthy.erase(gone);
    }
    healthy.erase("$Extend"); // record 71 may be one of the system's own
    for (const std::string& name : healthy) EXPECT_TRUE(damaged.count(name)) << name;
    EXPECT_EQ(UnreadableSectorCount(), 8u);
    forgetBadSectors();
}
