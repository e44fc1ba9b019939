// Volumes made with mkfs.exfat and written through exfat-fuse
// (tests/fixtures/exfat): the scan against the answer keys, every file's
// bytes through the writer, and the deleted files against what tsk_recover
// brings back from the same image.
#include "exfat_test_support.h"
#include "support/missing_equipment.h"

#include "common/out_stream.h"
#include "common/write_result.h"
#include "exfat/exfat_writer.h"
#include "platform/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace rtv {
namespace {

using namespace exfattest;

struct Opened {
    Fixture fixture;
    platform::DevicePtr device;
    std::unique_ptr<ExfatVolume> volume;
    explicit Opened(const std::string& name) : fixture(name) {
        device = platform::openDevice(fixture.image);
        if (device) volume = ExfatVolume::open(device, fixture.image);
    }
};

const ExfatFound* findPath(const ExfatScanResult& r, const std::string& path) {
    for (const ExfatFound& f : r.Files)
        if (!f.Set.isFolder() && slashPath(f) == path) return &f;
    return nullptr;
}

class ExfatImage : public testing::TestWithParam<const char*> {};

TEST_P(ExfatImage, ScanAndCopyMatchTheAnswerKey) {
    Opened o(GetParam());
    ASSERT_TRUE(o.volume);
    EXPECT_FALSE(o.volume->geometry().FromBackup);
    EXPECT_TRUE(o.volume->hasBitmap());
    const ExfatScanResult r = scanExfat(*o.volume);
    EXPECT_EQ(r.SetsRefused, 0u);
    const std::vector<KeyFile> key = readAnswerKey(GetParam());
    ASSERT_EQ(key.size(), 30u);
    int deletedIntact = 0;
    for (const KeyFile& k : key) {
        SCOPED_TRACE(k.path);
        const ExfatFound* f = findPath(r, k.path);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Set.DataLength, k.size);
        EXPECT_EQ(f->Present, !k.deleted);
        int result = -1;
        const std::vector<uint8_t> bytes = copyOut(*o.volume, *f, &result);
        EXPECT_EQ(result, WriteOk);
        EXPECT_EQ(sha256Of(bytes), k.sha256);
        if (k.deleted) {
            // Nothing was written after the deletions: every cluster is
            // free. The driver clears a deleted file's chain, so a file
            // written in turns with a live one is a guess around it (never
            // the top rating), the others one run.
            const bool aroundLive = (k.path == "/frag_a.bin" || k.path == "/frag_c.bin") &&
                                    k.size > o.volume->geometry().clusterBytes();
            EXPECT_EQ(f->Rating, aroundLive ? 99 : 100);
            if (k.size > 0) {
                EXPECT_EQ(f->Extents.size() > 1, aroundLive);
            }
            if (sha256Of(bytes) == k.sha256) ++deletedIntact;
        }
    }
    EXPECT_EQ(deletedIntact, 15);
    // The deleted folders are listed as deleted, their contents under them.
    for (const char* folder : {"Gone Folder", "sub"}) {
        auto it = std::find_if(r.Files.begin(), r.Files.end(),
                               [&](const ExfatFound& f) { return f.Set.isFolder() && f.Set.Name == folder; });
        ASSERT_NE(it, r.Files.end()) << folder;
        EXPECT_TRUE(it->Set.Deleted);
    }
    EXPECT_TRUE(findPath(r, "/Gone Folder/sub/deepest.txt")->InDeletedFolder);
    const KeyVolume kv = answerKeyVolume(GetParam());
    EXPECT_EQ(o.volume->label(), kv.label);
    EXPECT_EQ(o.volume->geometry().sectorBytes(), kv.sectorBytes);
    EXPECT_EQ(o.volume->geometry().clusterBytes(), kv.clusterBytes);
}

// tsk_recover -e writes every file it finds, deleted or not, under its
// folder path. Every deleted file we copy is the file (the key says so), and
// it is byte for byte what tsk_recover writes for it wherever that is the
// file too.
TEST_P(ExfatImage, DeletedFilesAgreeWithTskRecover) {
    if (std::system("command -v tsk_recover >/dev/null 2>&1") != 0) SKIP_FOR_MISSING("tsk_recover missing");
    Opened o(GetParam());
    ASSERT_TRUE(o.volume);
    const std::string out = o.fixture.dir.file("tsk");
    const test::CommandResult run =
        test::runCommand("tsk_recover -e " + test::shellQuote(o.fixture.image) + " " + test::shellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    const ExfatScanResult r = scanExfat(*o.volume);
    int same = 0, tskWrong = 0;
    for (const KeyFile& k : readAnswerKey(GetParam())) {
        if (!k.deleted) continue;
        SCOPED_TRACE(k.path);
        const ExfatFound* f = findPath(r, k.path);
        ASSERT_TRUE(f);
        const std::vector<uint8_t> ours = copyOut(*o.volume, *f);
        EXPECT_EQ(sha256Of(ours), k.sha256);
        const std::string theirsPath = out + k.path;
        if (!std::filesystem::exists(theirsPath)) {
            // tsk_recover writes no empty files.
            EXPECT_EQ(k.size, 0u);
            EXPECT_TRUE(ours.empty());
            continue;
        }
        const std::vector<uint8_t> theirs = test::readWholeFile(theirsPath);
        if (sha256Of(theirs) == k.sha256) {
            EXPECT_TRUE(ours == theirs);
            ++same;
        } else {
            ++tskWrong;
        }
    }
    RecordProperty("same_as_tsk", same);
    RecordProperty("tsk_wrong", tskWrong);
    std::printf("%s: %d deleted files as tsk_recover writes them, %d where its bytes are not the file's\n",
                GetParam(), same, tskWrong);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatImage, testing::Values("basic", "sector4k", "bigclust"));

TEST(ExfatVolumeOpen, BackupRegionServesWhenTheMainOneFails) {
    Fixture fx("basic");
    std::vector<uint8_t> bytes = test::readWholeFile(fx.image);
    ASSERT_GT(bytes.size(), 24u * 512);
    struct Case {
        const char* name;
        size_t offset; // byte flipped
        bool opens, fromBackup;
    };
    const Case cases[] = {
        {"main checksum broken", 200, true, true},
        {"main name broken", 3, true, true},
        {"both broken", 12 * 512 + 200, false, false}, // applied on top of the previous
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes[c.offset] ^= 0x5A;
        auto volume = ExfatVolume::open(platform::makeMemoryDevice(bytes), std::string("mem:") + c.name);
        ASSERT_EQ(volume != nullptr, c.opens);
        if (!volume) continue;
        EXPECT_EQ(volume->geometry().FromBackup, c.fromBackup);
        const ExfatScanResult r = scanExfat(*volume);
        EXPECT_TRUE(findPath(r, "/Gone Folder/sub/deepest.txt"));
    }
}

TEST(ExfatWriter, Contract) {
    Opened o("basic");
    ASSERT_TRUE(o.volume);
    const ExfatScanResult r = scanExfat(*o.volume);
    const ExfatFound* big = findPath(r, "/big1.bin");
    ASSERT_TRUE(big);
    const std::vector<uint8_t> whole = copyOut(*o.volume, *big);
    ASSERT_EQ(whole.size(), big->Set.DataLength);

    // Bytes past the valid data length are zeros.
    ExfatFound partValid = *big;
    partValid.Set.ValidDataLength = 10000;
    int result = -1;
    std::vector<uint8_t> bytes = copyOut(*o.volume, partValid, &result);
    EXPECT_EQ(result, WriteOk);
    ASSERT_EQ(bytes.size(), whole.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 10000, whole.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + 10000, bytes.end(), [](uint8_t b) { return b == 0; }));

    // Extents that end before the file: what they hold, and a read error.
    ExfatFound shortRun = *big;
    shortRun.Extents = {{big->Extents.front().First, 3}};
    bytes = copyOut(*o.volume, shortRun, &result);
    EXPECT_EQ(result, WriteReadError);
    EXPECT_EQ(bytes.size(), 3 * o.volume->geometry().clusterBytes());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));

    // A device that fails inside the file: zeros there, counted, the rest kept.
    const uint64_t badAt = o.volume->geometry().clusterOffset(big->Extents.front().First) + 8192;
    auto faulty = platform::makeFaultDevice(o.device, [&](uint64_t off, uint64_t size) -> int64_t {
        return off <= badAt && badAt < off + size ? -1 : int64_t(size);
    });
    auto faultyVolume = ExfatVolume::open(faulty, "faulty-exfat");
    ASSERT_TRUE(faultyVolume);
    bytes = copyOut(*faultyVolume, *big, &result);
    EXPECT_EQ(result, WriteReadError);
    EXPECT_EQ(WriteUnreadableBytes, 512);
    ASSERT_EQ(bytes.size(), whole.size());
    EXPECT_TRUE(std::all_of(bytes.begin() + 8192, bytes.begin() + 8192 + 512, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(bytes.begin() + 8192 + 512, bytes.end(), whole.begin() + 8192 + 512));

    // An output that refuses: the output's failure.
    MemoryOutStream tiny(1000);
    EXPECT_EQ(writeExfatFile(*o.volume, *big, tiny), WriteOutputFailed);

    // No extents at all.
    ExfatFound nowhere = *big;
    nowhere.Extents.clear();
    EXPECT_EQ(writeExfatFile(*o.volume, nowhere, tiny), WriteDataNotFound);
}

// A deleted file whose first cluster now belongs to a live file: its chain
// is not its own, the clusters are a guess, and the rating says they are
// taken.
TEST(ExfatLayoutRating, GuessOverAllocatedClustersIsNeverTopRated) {
    Opened o("basic");
    ASSERT_TRUE(o.volume);
    const ExfatScanResult r = scanExfat(*o.volume);
    const ExfatFound* live = findPath(r, "/big2.bin");
    const ExfatFound* fragB = findPath(r, "/frag_b.bin");
    ASSERT_TRUE(live && fragB);
    struct Case {
        const char* name;
        ExfatEntrySet set;
        ExfatLayout layout;
        int maxRating;
    };
    ExfatEntrySet overLive = live->Set; // as if its chain had been recorded in the FAT
    overLive.Deleted = true;
    overLive.StreamFlags &= uint8_t(~ExfatStreamNoFatChain);
    ExfatEntrySet overFragmented = fragB->Set; // a chain across clusters in use
    overFragmented.Deleted = true;
    ExfatEntrySet pastHeap = live->Set;
    pastHeap.Deleted = true;
    pastHeap.FirstCluster = o.volume->geometry().lastCluster();
    const Case cases[] = {
        {"on a live file's clusters", overLive, ExfatLayout::Guess, 0},
        {"on a live fragmented file", overFragmented, ExfatLayout::Guess, 99},
        {"running past the heap", pastHeap, ExfatLayout::Contiguous, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ExfatExtent> extents;
        EXPECT_EQ(exfatLayout(*o.volume, c.set, true, extents), c.layout);
        uint64_t clusters = 0;
        for (const ExfatExtent& e : extents) {
            EXPECT_TRUE(o.volume->geometry().isCluster(e.First));
            EXPECT_TRUE(o.volume->geometry().isCluster(uint64_t(e.First) + e.Count - 1));
            clusters += e.Count;
        }
        EXPECT_GT(clusters, 0u);
        EXPECT_LE(exfatFreeShare(*o.volume, extents, o.volume->clustersFor(c.set.DataLength)), c.maxRating);
    }
}

// A folder whose entry names the root's cluster (a loop) and one whose size
// claims far more than the volume: the walk reads each directory cluster
// once and ends.
TEST(ExfatScan, HostileFoldersEnd) {
    Fixture fx("basic");
    std::vector<uint8_t> bytes = test::readWholeFile(fx.image);
    auto volume = ExfatVolume::open(platform::makeMemoryDevice(bytes), "mem:loop0");
    ASSERT_TRUE(volume);
    const ExfatScanResult before = scanExfat(*volume);
    auto folder = [](const ExfatScanResult& r, const std::string& name) {
        return std::find_if(r.Files.begin(), r.Files.end(),
                            [&](const ExfatFound& f) { return f.Set.isFolder() && f.Set.Name == name; });
    };
    auto reseal = [&](uint64_t at, uint8_t secondaries) {
        const ByteView set(&bytes[at], (secondaries + 1u) * 32);
        putLe(&bytes[at + 2], exfatSetChecksum(set, true), 2);
    };
    const auto keep = folder(before, "Keep Folder");
    const auto gone = folder(before, "Gone Folder");
    ASSERT_NE(keep, before.Files.end());
    ASSERT_NE(gone, before.Files.end());
    putLe(&bytes[keep->EntryOffset + 32 + 20], volume->geometry().RootCluster, 4);
    reseal(keep->EntryOffset, keep->Set.SecondaryCount);
    putLe(&bytes[gone->EntryOffset + 32 + 24], uint64_t(1) << 62, 8); // DataLength
    putLe(&bytes[gone->EntryOffset + 32 + 8], uint64_t(1) << 62, 8);  // ValidDataLength
    reseal(gone->EntryOffset, gone->Set.SecondaryCount);

    volume = ExfatVolume::open(platform::makeMemoryDevice(bytes), "mem:loop1");
    ASSERT_TRUE(volume);
    const ExfatScanResult after = scanExfat(*volume);
    // The root's files are listed once; nothing is found under the looping folder.
    EXPECT_EQ(std::count_if(after.Files.begin(), after.Files.end(),
                            [](const ExfatFound& f) { return f.Set.Name == "readme.txt"; }),
              1);
    EXPECT_FALSE(findPath(after, "/Keep Folder/kept1.txt"));
    // The oversized deleted folder is still read: its files keep their paths.
    EXPECT_TRUE(findPath(after, "/Gone Folder/sub/deepest.txt"));
    EXPECT_LE(after.Files.size(), before.Files.size());
}

// Two deleted files written in turns: neither chain is left, the guesses
// for the two take the same clusters, and neither is rated as intact.
TEST(ExfatLayoutRating, InterleavedDeletedFilesAreNotRatedIntact) {
    Fixture fx("basic");
    std::vector<uint8_t> bytes = test::readWholeFile(fx.image);
    auto volume = ExfatVolume::open(platform::makeMemoryDevice(bytes), "mem:interleaved");
    ASSERT_TRUE(volume);
    const ExfatGeometry g = volume->geometry();
    const ExfatScanResult before = scanExfat(*volume);
    const ExfatFound* live = findPath(before, "/frag_b.bin");
    ASSERT_TRUE(live && live->Present);
    // Delete frag_b as the driver does: clear bit 7 of its set, its chain and
    // its bits in the bitmap.
    for (uint8_t i = 0; i <= live->Set.SecondaryCount; ++i) bytes[live->EntryOffset + i * 32u] &= 0x7F;
    const uint64_t bitmap = g.clusterOffset(volume->bitmapCluster());
    for (const ExfatExtent& e : live->Extents)
        for (uint32_t i = 0; i < e.Count; ++i) {
            const uint32_t c = e.First + i;
            putLe(&bytes[g.activeFatOffset() + 4 * uint64_t(c)], 0, 4);
            bytes[bitmap + (c - 2) / 8] &= uint8_t(~(1u << ((c - 2) % 8)));
        }
    volume = ExfatVolume::open(platform::makeMemoryDevice(bytes), "mem:interleaved2");
    ASSERT_TRUE(volume);
    const ExfatScanResult after = scanExfat(*volume);
    for (const char* path : {"/frag_a.bin", "/frag_b.bin"}) {
        SCOPED_TRACE(path);
        const ExfatFound* f = findPath(after, path);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->Present);
        EXPECT_EQ(f->Layout, ExfatLayout::Guess);
        EXPECT_LT(f->Rating, 99);
        EXPECT_GT(f->Rating, 0);
    }
}

} // namespace
} // namespace rtv

namespace rtv {
namespace {

// The deleted notes.txt of the basic volume renamed to a picture (its set
// resealed) with other bytes at its start: rated whole only while those
// bytes are a picture's.
TEST(ExfatPictureCheck, DeletedPictureIsRatedByItsFirstCluster) {
    Opened o("basic");
    const std::vector<uint8_t> original = test::readWholeFile(o.fixture.image);
    ASSERT_TRUE(o.volume);
    const ExfatScanResult before = scanExfat(*o.volume);
    const ExfatFound* notes = findPath(before, "/notes.txt");
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->Rating, 100);
    const uint64_t setAt = notes->EntryOffset, dataAt = o.volume->geometry().clusterOffset(notes->Extents.front().First);

    // SOI, a JFIF segment and a baseline frame of 640 x 480.
    std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                              0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 3};
    jpeg.resize(200, 0);
    // A whole cluster of bytes that are no picture and no text either.
    std::vector<uint8_t> binary(size_t(o.volume->geometry().clusterBytes()));
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = uint8_t(i * 37);
    struct Case {
        const char* name;
        std::u16string newName;
        std::vector<uint8_t> start;
        int rating;
    };
    const Case cases[] = {
        {"a picture with a picture's bytes", u"notes.jpg", jpeg, 100},
        {"a picture with other bytes", u"notes.jpg", binary, 0},
        {"no picture: its bytes are not looked at", u"notes.bin", binary, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = original;
        // "notes.txt" is one name entry: the third slot of the set.
        for (size_t k = 0; k < c.newName.size(); ++k) {
            bytes[setAt + 64 + 2 + 2 * k] = uint8_t(c.newName[k]);
            bytes[setAt + 64 + 3 + 2 * k] = uint8_t(c.newName[k] >> 8);
        }
        const uint16_t sum = exfatSetChecksum(ByteView(bytes.data() + setAt, 3 * 32), true);
        bytes[setAt + 2] = uint8_t(sum);
        bytes[setAt + 3] = uint8_t(sum >> 8);
        std::copy(c.start.begin(), c.start.end(), bytes.begin() + long(dataAt));
        auto volume = ExfatVolume::open(platform::makeMemoryDevice(bytes), std::string("mem:") + c.name);
        ASSERT_TRUE(volume);
        ExfatScanResult r = scanExfat(*volume);
        checkExfatPictures(*volume, r);
        std::string name = "/notes";
        name += c.newName.substr(5, 4) == u".jpg" ? ".jpg" : ".bin";
        const ExfatFound* f = findPath(r, name);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Rating, c.rating);
    }
}

} // namespace
} // namespace rtv
