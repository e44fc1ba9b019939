// Hand-built volumes for what the real tools never write: disagreeing table
// copies, looping and self-referring directories, deep nesting, damaged
// names; plus the rules of the table, the names, the rating and the writer
// on small volumes where one byte shows the fault.
#include "fat_test_support.h"

#include "common/out_stream.h"
#include "common/raw_reader.h"
#include "config/settings.h"
#include "fat/fat_rating.h"
#include "fat/fat_recycler.h"
#include "fat/fat_scan.h"
#include "fat/fat_text.h"
#include "fat/fat_run.h"
#include "fat/fat_volume.h"
#include "scan/engines.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rtv {
namespace {

using namespace fattest;

class FatHand : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = Settings;
        Settings.DetectZeroSized = false;
        Settings.CheckFileType = false;
        setFatCopyQuestion([this](uint32_t, uint32_t, const std::string& info) {
            ++m_asked;
            m_info = info;
            return m_answer;
        });
    }
    void TearDown() override {
        closeFatVolume();
        resetFatFixture();
        setFatCopyQuestion(nullptr);
        Settings = m_saved;
    }
    // Scans `img` as the current drive.
    int32_t scan(const HandImage& img, bool fat16 = true) {
        useImage(img.Bytes, FsFat);
        (void)fat16;
        return ScanFat(nullptr);
    }
    size_t root(int i) const { return m_img.rootOffset() + size_t(i) * 32; }
    size_t at(uint32_t cluster, int i) const { return m_img.clusterOffset(cluster) + size_t(i) * 32; }
    // A live directory NAME at root slot `slot` with its first cluster.
    void liveDir(size_t entryAt, std::string_view name11, uint32_t cluster, uint32_t parent) {
        m_img.putEntry(entryAt, name11, 0x10, cluster, 0);
        m_img.putDotEntries(cluster, parent);
        m_img.setFat(cluster, 0xFFFF);
    }
    std::string deleted(std::string_view name11) {
        std::string n(name11);
        n[0] = char(0xE5);
        return n;
    }

    TProgramSettings m_saved;
    HandImage m_img{true};
    FatCopyAnswer m_answer;
    int m_asked = 0;
    std::string m_info;
};

TEST(FatBoot, TestsRefuseImpossibleGeometry) {
    struct Case {
        const char* what;
        uint16_t bps;
        uint8_t spc;
        uint16_t reserved;
        uint16_t signature;
        bool fat, fat32;
    };
    const Case cases[] = {
        {"ordinary FAT16", 512, 4, 1, 0xAA55, true, false},
        {"4096-byte sectors", 4096, 1, 1, 0xAA55, true, false},
        {"3072-byte sectors", 3072, 1, 1, 0xAA55, false, false},
        {"2048-byte sectors", 2048, 1, 1, 0xAA55, true, false},
        {"0 sectors per cluster", 512, 0, 1, 0xAA55, false, false},
        {"3 sectors per cluster", 512, 3, 1, 0xAA55, false, false},
        {"128 x 1024-byte sectors", 1024, 128, 1, 0xAA55, false, false},
        {"128 x 512-byte sectors", 512, 128, 1, 0xAA55, true, false},
        {"no reserved sectors", 512, 4, 0, 0xAA55, false, false},
        {"no signature", 512, 4, 1, 0x0000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatBootSector b;
        putLe(b.Raw.data() + 11, c.bps, 2);
        b.Raw[13] = c.spc;
        putLe(b.Raw.data() + 14, c.reserved, 2);
        putLe(b.Raw.data() + 17, 512, 2); // root entries: a FAT12/16 volume
        putLe(b.Raw.data() + 22, 32, 2);
        putLe(b.Raw.data() + 510, c.signature, 2);
        EXPECT_EQ(IsFatBootSector(b), c.fat);
        EXPECT_FALSE(IsFat32BootSector(b));
        // The same without root entries and 16-bit table size passes as FAT32.
        putLe(b.Raw.data() + 17, 0, 2);
        putLe(b.Raw.data() + 22, 0, 2);
        EXPECT_EQ(IsFat32BootSector(b), c.fat);
    }
}

TEST_F(FatHand, TwelveBitEntriesAndEntryWidth) {
    HandImage img(false);
    // Entry 5 of a 12-bit table lies in bytes 7 and 8 (high 12 bits).
    img.setFat(4, 0x321);
    img.setFat(5, 0x412);
    useImage(img.Bytes, FsFat);
    ASSERT_TRUE(openFatVolume());
    EXPECT_EQ(FatEntryBits(0), 12);
    EXPECT_EQ(img.Bytes[512 + 7], 0x23);
    EXPECT_EQ(img.Bytes[512 + 8], 0x41);
    EXPECT_EQ(ReadFatEntry(1, 5, false), 0x412u);
    EXPECT_EQ(ReadFatEntry(2, 4, false), 0x321u);
    closeFatVolume();

    useImage(m_img.Bytes, FsFat);
    ASSERT_TRUE(openFatVolume());
    EXPECT_EQ(FatEntryBits(0), 16);
    // Free reads as an end mark only when asked.
    EXPECT_EQ(ReadFatEntry(1, 100, true), 0xFFF8u);
    EXPECT_EQ(ReadFatEntry(1, 100, false), 0u);
    // Past the end of the table there is nothing: free.
    EXPECT_EQ(ReadFatEntry(1, 100000, false), 0u);
}

TEST_F(FatHand, DisagreeingCopiesTakeTheSecondWithoutAskingWhenTheFirstEndsTheChain) {
    struct Case {
        uint32_t a, b, want;
        int asked;
    };
    const Case cases[] = {
        {0xFFFF, 0x0123, 0x0123, 0}, // first copy ends the chain: second copy wins
        {0xFFF7, 0x0123, 0x0123, 0}, // bad mark
        {0x0123, 0x0000, 0x0000, 1}, // a real disagreement: asked, defaults answer
    };
    for (const auto& c : cases) {
        m_asked = 0;
        RawReader.FatCopyDecided = false;
        m_img.setFat(50, c.a, 1);
        m_img.setFat(50, c.b, 2);
        useImage(m_img.Bytes, FsFat);
        ASSERT_TRUE(openFatVolume());
        EXPECT_EQ(GetFatEntry(50, false), c.want);
        EXPECT_EQ(m_asked, c.asked);
        closeFatVolume();
    }
    EXPECT_EQ(m_info, "Additional info: FAT1 value = 00000123 , FAT2 value = 00000000");
}

TEST_F(FatHand, OneTableCopyIsNeverCompared) {
    m_img.Bytes[16] = 1;
    m_img.setFat(50, 0x0123, 1);
    m_img.setFat(50, 0x0456, 2);
    useImage(m_img.Bytes, FsFat);
    ASSERT_TRUE(openFatVolume());
    EXPECT_EQ(GetFatEntry(50, false), 0x0123u);
    EXPECT_EQ(m_asked, 0);
}

// Directory DIR at cluster 20 goes on in cluster 21 by the first copy only;
// cluster 21 holds a deleted file. Directory OTHER (30 -> 31) disagrees the
// same way. The answer decides whether the second clusters are read.
TEST_F(FatHand, CopyChoiceIsAskedOnceAndKeptForTheScanAndTheWriter) {
    struct Case {
        const char* what;
        FatCopyAnswer answer;
        int asked;
        bool secondClustersRead;
    };
    const Case cases[] = {
        {"defaults: second copy, do not ask again", {true, true}, 1, false},
        {"first copy, do not ask again", {false, true}, 1, true},
        {"first copy, ask again", {false, false}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandImage img(true);
        img.putEntry(img.rootOffset(), "DIR        ", 0x10, 20, 0);
        img.putEntry(img.rootOffset() + 32, "OTHER      ", 0x10, 30, 0);
        img.putDotEntries(20, 0);
        img.putDotEntries(30, 0);
        for (uint32_t dir : {20u, 30u}) {
            // Fill the first cluster with live entries, so the walk reaches its end.
            for (int i = 2; i < 16; ++i) img.putEntry(img.clusterOffset(dir) + i * 32, "LIVE" + std::to_string(i) + "   TXT", 0x20, 0, 0);
            img.setFat(dir, dir + 1, 1);
            img.setFat(dir, 0xFFFF, 2); // second copy: the directory ends
            img.setFat(dir + 1, 0xFFFF);
        }
        img.putEntry(img.clusterOffset(21), deleted("GONE21  TXT"), 0x20, 100, 600);
        img.putEntry(img.clusterOffset(31), deleted("GONE31  TXT"), 0x20, 200, 10);
        // A deleted file in the root whose data chain disagrees too.
        img.putEntry(img.rootOffset() + 64, deleted("ROOTFILETXT"), 0x20, 300, 1024);
        img.setFat(300, 0, 1);
        img.setFat(300, 0, 2);
        img.setFat(301, 0, 1);
        img.setFat(301, 0, 2);
        img.fillCluster(300, 'a');
        img.fillCluster(301, 'b');
        img.fillCluster(310, 'c');
        m_answer = c.answer;
        m_asked = 0;
        RawReader.UseSecondaryFat = false;
        ASSERT_EQ(scan(img), 1);
        EXPECT_EQ(findFiles("_ONE21.TXT").size(), c.secondClustersRead ? 1u : 0u);
        EXPECT_EQ(findFiles("_ONE31.TXT").size(), c.secondClustersRead ? 1u : 0u);
        const int askedInScan = m_asked;
        EXPECT_GE(askedInScan, 1);
        if (c.answer.DontAskAgain) {
            EXPECT_EQ(askedInScan, 1);
        }
        // The writer keeps the scan's choice: no new question when decided.
        auto files = findFiles("_OOTFILE.TXT");
        ASSERT_EQ(files.size(), 1u);
        MemoryOutStream out;
        EXPECT_EQ(WriteFatFile(*files[0], out), WriteOk);
        ASSERT_EQ(out.bytes().size(), 1024u);
        EXPECT_EQ(out.bytes()[0], 'a');
        EXPECT_EQ(out.bytes()[600], 'b');
        if (c.answer.DontAskAgain) {
            EXPECT_EQ(m_asked, askedInScan);
        }
        resetFatFixture();
    }
}

TEST_F(FatHand, LoopingAndSelfReferringDirectoriesAreReadOnce) {
    // LOOP: 40 -> 41 -> 40. SELF: 50 -> 50. PARENT holds CHILD whose first
    // cluster is PARENT's own, and UP whose first cluster is the root (0).
    m_img.putEntry(root(0), "LOOP       ", 0x10, 40, 0);
    m_img.putDotEntries(40, 0);
    m_img.setFat(40, 41);
    m_img.setFat(41, 40);
    for (int i = 2; i < 16; ++i) m_img.putEntry(at(40, i), deleted("L40_" + std::to_string(10 + i) + "  TXT"), 0x20, 0, 5);
    m_img.putEntry(at(41, 0), deleted("L41     TXT"), 0x20, 0, 5);
    m_img.putEntry(root(1), "SELF       ", 0x10, 50, 0);
    m_img.putDotEntries(50, 0);
    m_img.setFat(50, 50);
    for (int i = 2; i < 16; ++i) m_img.putEntry(at(50, i), deleted("S50_" + std::to_string(10 + i) + "  TXT"), 0x20, 0, 5);
    m_img.putEntry(root(2), "PARENT     ", 0x10, 60, 0);
    m_img.putDotEntries(60, 0);
    m_img.setFat(60, 0xFFFF);
    m_img.putEntry(at(60, 2), "CHILD      ", 0x10, 60, 0);
    m_img.putEntry(at(60, 3), "UP         ", 0x10, 0, 0);
    m_img.putEntry(at(60, 4), deleted("INPARENTTXT"), 0x20, 0, 5);
    m_img.putEntry(root(3), deleted("INROOT  TXT"), 0x20, 0, 5);
    Settings.DetectZeroSized = true;
    ASSERT_EQ(scan(m_img), 1);
    EXPECT_EQ(findFiles("_41.TXT").size(), 1u);
    EXPECT_EQ(findFiles("_40_12.TXT").size(), 1u);
    EXPECT_EQ(findFiles("_50_15.TXT").size(), 1u);
    EXPECT_EQ(findFiles("_NPARENT.TXT").size(), 1u);
    EXPECT_EQ(findFiles("_NROOT.TXT").size(), 1u);
    EXPECT_EQ(FoundCount, 14 + 1 + 14 + 1 + 1);
}

TEST_F(FatHand, SeventeenLevelsAreWalkedAndTheEighteenthIsNot) {
    // L1 .. L18 nested, each holding a deleted file Fn.
    uint32_t parent = 0;
    size_t entryAt = root(0);
    for (int level = 1; level <= 18; ++level) {
        const uint32_t c = 100 + uint32_t(level);
        const std::string n = "L" + std::to_string(level);
        m_img.putEntry(entryAt, n + std::string(11 - n.size(), ' '), 0x10, c, 0);
        m_img.putDotEntries(c, parent);
        m_img.setFat(c, 0xFFFF);
        const std::string f = "XF" + std::to_string(level);
        m_img.putEntry(at(c, 2), deleted(f + std::string(8 - f.size(), ' ') + "TXT"), 0x20, 0, 1);
        entryAt = at(c, 3);
        parent = c;
    }
    ASSERT_EQ(scan(m_img), 1);
    FileInfo* deepest = findFile("?:\\L1\\L2\\L3\\L4\\L5\\L6\\L7\\L8\\L9\\L10\\L11\\L12\\L13\\L14\\L15\\L16\\", "_F16.TXT");
    EXPECT_NE(deepest, nullptr);
    EXPECT_TRUE(findFiles("_F17.TXT").empty());
    EXPECT_TRUE(findFiles("_F18.TXT").empty());
    EXPECT_EQ(FoundCount, 16);
}

TEST_F(FatHand, NamesDecodeAndDamagedEntriesAreSkipped) {
    size_t p = root(0);
    m_img.putEntry(p, deleted("~WRL0001TMP"), 0x20, 0, 1), p += 32;
    m_img.putEntry(p, deleted("BAD:NAMETXT"), 0x20, 0, 1), p += 32;
    m_img.putEntry(p, deleted("BAD*NAMETXT"), 0x20, 0, 1), p += 32;
    m_img.putEntry(p, deleted("RESERVEDTXT"), 0x60, 0, 1), p += 32; // reserved attribute bit
    m_img.putEntry(p, "LABEL      ", 0x08, 0, 0), p += 32;
    // Long names: deleted, with NUL and 0xFFFF padding, and non-Latin.
    p = m_img.putLongEntry(p, u"report.txt", "REPORT  TXT", 0x20, 0, 1, true);
    p = m_img.putLongEntry(p, u"Quarterly figures for 2024.xlsx", "QUARTE~1XLS", 0x20, 0, 1, true);
    p = m_img.putLongEntry(p, u"Отчёт 日本語 ✓.txt", "___~1   TXT", 0x20, 0, 1, true);
    // OEM short name: 0x82 is é in code page 437.
    m_img.putEntry(p, deleted("CAF\x82    TXT"), 0x20, 0, 1), p += 32;
    // Live entry with a real first byte 0xE5, stored as 0x05.
    m_img.putEntry(p, "\x05" "LIVE   TXT", 0x20, 0, 1), p += 32;
    m_img.putEntry(p, deleted("AFTER   TXT"), 0x20, 0, 1), p += 32;
    Settings.DetectZeroSized = true;
    ASSERT_EQ(scan(m_img), 1);
    std::vector<std::string> names;
    for (int32_t i = 0; i < FoundCount; ++i) names.push_back(FoundFiles[size_t(i)]->FileName.str());
    // Characters Windows forbids stay in the listed name (recovery makes it
    // safe); a reserved attribute bit is still no file.
    const std::vector<std::string> want = {"_WRL0001.TMP", "_AD:NAME.TXT", "_AD*NAME.TXT", "report.txt",
                                           "Quarterly figures for 2024.xlsx", "Отчёт 日本語 ✓.txt", "_AFé.TXT",
                                           "_FTER.TXT"};
    EXPECT_EQ(names, want);
}

TEST_F(FatHand, LiveEntriesTakeLongNamesOnlyWithTheirChecksum) {
    // A deleted file's long-name entries now stand before a live directory
    // (checksum 0, wrong); a second live directory has its own, right ones.
    size_t end = m_img.putLongEntry(root(0), u"Old Long Name.txt", "OLDLON~1TXT", 0x20, 0, 1, true);
    liveDir(end - 32, "NEWDIR     ", 120, 0);
    end = m_img.putLongEntry(end, u"Projects 2024", "PROJEC~1   ", 0x10, 121, 0, false);
    const uint8_t sum = shortNameChecksum(ByteView(m_img.Bytes.data() + end - 32, 32));
    for (size_t p = end - 64; p >= root(3) && m_img.Bytes[p + 11] == 0x0F; p -= 32) m_img.Bytes[p + 13] = sum;
    m_img.putDotEntries(121, 0);
    m_img.setFat(121, 0xFFFF);
    m_img.putEntry(at(120, 2), deleted("INSIDE  TXT"), 0x20, 0, 1);
    m_img.putEntry(at(121, 2), deleted("INSIDE  TXT"), 0x20, 0, 1);
    Settings.DetectZeroSized = true;
    ASSERT_EQ(scan(m_img), 1);
    EXPECT_NE(findFile("?:\\NEWDIR\\", "_NSIDE.TXT"), nullptr);
    EXPECT_NE(findFile("?:\\Projects 2024\\", "_NSIDE.TXT"), nullptr);
    EXPECT_EQ(FoundCount, 2);
}

TEST_F(FatHand, EmptyEntryEndsTheDirectoryAndTheFixedRootEndsAtItsSize) {
    HandImage img(true, 16); // a root of one sector
    for (int i = 0; i < 16; ++i)
        img.putEntry(img.rootOffset() + size_t(i) * 32, deleted("R" + std::to_string(10 + i) + "     TXT"), 0x20, 0, 1);
    // Right after the root lies cluster 2: entries there are not the root's.
    img.putEntry(img.clusterOffset(2), deleted("BEYOND  TXT"), 0x20, 0, 1);
    // In DIR an empty entry comes before a deleted one.
    Settings.DetectZeroSized = true;
    ASSERT_EQ(scan(img), 1);
    EXPECT_EQ(FoundCount, 16);
    EXPECT_TRUE(findFiles("_EYOND.TXT").empty());

    HandImage img2(true);
    img2.putEntry(img2.rootOffset(), deleted("FIRST   TXT"), 0x20, 0, 1);
    img2.putEntry(img2.rootOffset() + 64, deleted("HIDDEN  TXT"), 0x20, 0, 1);
    ASSERT_EQ(scan(img2), 1);
    EXPECT_EQ(FoundCount, 1);
}

TEST_F(FatHand, DeletedDirectoriesAreWalkedOnlyWhileTheirFirstEntryIsDot) {
    // Deleted OLD (cluster 70) still starts with "."; deleted REUSED (80)
    // now holds file data. A live LIVEIN inside OLD counts as deleted.
    m_img.putEntry(root(0), deleted("OLD        "), 0x10, 70, 0);
    m_img.putDotEntries(70, 0);
    m_img.putEntry(at(70, 2), "KEPT    TXT", 0x20, 90, 10);
    m_img.putEntry(at(70, 3), "LIVEIN     ", 0x10, 75, 0);
    m_img.putDotEntries(75, 70);
    m_img.putEntry(at(75, 2), "INNER   TXT", 0x20, 91, 10);
    m_img.putEntry(root(1), deleted("REUSED     "), 0x10, 80, 0);
    m_img.fillCluster(80, 'x');
    m_img.putEntry(at(80, 0), "NOTADOT TXT", 0x20, 0, 10);
    m_img.putEntry(root(2), "LIVEDIR    ", 0x10, 85, 0);
    m_img.putDotEntries(85, 0);
    m_img.setFat(85, 0xFFFF);
    m_img.putEntry(at(85, 2), "ALIVE   TXT", 0x20, 92, 10);
    ASSERT_EQ(scan(m_img), 1);
    FileInfo* kept = findFile("?:\\_LD\\", "KEPT.TXT");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->ParentNo, 6);
    EXPECT_NE(findFile("?:\\_LD\\LIVEIN\\", "INNER.TXT"), nullptr);
    EXPECT_TRUE(findFiles("NOTADOT.TXT").empty());
    EXPECT_TRUE(findFiles("ALIVE.TXT").empty());
    EXPECT_EQ(FoundCount, 2);
    // Only the folders on the way to a file enter the drive's folder list.
    const auto& folders = DriveList[0].Folders;
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].Name.view(), "_LD");
    EXPECT_EQ(folders[0].Deleted, 1);
    EXPECT_EQ(folders[0].ParentNo, 5);
    EXPECT_EQ(folders[0].FirstCluster, 70u);
    EXPECT_EQ(folders[1].Name.view(), "LIVEIN");
    EXPECT_EQ(folders[1].Deleted, 1);
}

TEST_F(FatHand, CleanerListingRecordsEntryPositionsAndZeroSizedFiles) {
    m_img.putEntry(root(0), deleted("EMPTY   TXT"), 0x20, 0, 0);
    m_img.putEntry(root(1), deleted("OLD        "), 0x10, 70, 0);
    m_img.putDotEntries(70, 0);
    m_img.putEntry(at(70, 2), "KEPT    TXT", 0x20, 90, 10);
    m_img.putEntry(root(2), "LIVE    TXT", 0x20, 95, 10);
    useImage(m_img.Bytes, FsFat);
    ASSERT_EQ(ListFatDeletedEntries(), 2);
    ASSERT_EQ(FatRunState.CleanupFiles.size(), 2u);
    EXPECT_EQ(FatRunState.CleanupFiles[0]->FileName.view(), "_MPTY.TXT");
    EXPECT_EQ(FatRunState.CleanupFiles[0]->StartPos, int64_t(root(0)));
    EXPECT_EQ(FatRunState.CleanupFiles[1]->FolderPath.view(), "?:\\_LD\\");
    EXPECT_EQ(FatRunState.CleanupFiles[1]->StartPos, int64_t(at(70, 2)));
    EXPECT_EQ(FatRunState.CleanupFiles[1]->Status, 0);
    EXPECT_EQ(FoundCount, 0); // the result list is not touched
}

TEST_F(FatHand, RatingFollowsFreeClustersAndNewerClaims) {
    struct File {
        const char* name11;
        uint32_t cluster, size;
        uint16_t date;
        uint8_t fine;
        int want;
    };
    // 512-byte clusters. Cluster 204 is in use (a chain link), 210 starts
    // a live chain, 230.. is free.
    m_img.setFat(204, 205);
    m_img.setFat(205, 0xFFFF);
    m_img.setFat(210, 211);
    m_img.setFat(211, 0xFFFF);
    const File files[] = {
        {"TENCLUSTBIN", 200, 10 * 512, 0x5821, 0, 40},  // 200..203 free, 204 in use: 4 of 10
        {"LIVEHIT BIN", 210, 512, 0x5821, 0, 0},         // first cluster belongs to a live file
        {"OLDER   BIN", 230, 4 * 512, 0x5821, 0, 50},    // 230..233; the newer one took 230, 231
        {"NEWER   BIN", 230, 2 * 512, 0x5822, 0, 100},   // created a day later
        {"ONECLUSTBIN", 250, 100, 0x5821, 0, 100},       // 250 and 251 free: counted 2, capped
        {"ZERO    BIN", 260, 0, 0x5821, 0, 100},
        // Entries no file can have left are not listed (-1):
        {"OUTSIDE BIN", 60000, 512, 0x5821, 0, -1},      // not a cluster of this volume
        {"PASTEND BIN", 5050, 512, 0x5821, 0, -1},       // the table and boot sector say yes, the volume ends
        {"RESERVEDBIN", 1, 512, 0x5821, 0, -1},          // cluster 1 is no data cluster
        {"HUGE    BIN", 270, 0xFFFFFFF0, 0x5821, 0, -1}, // more than the volume holds
    };
    // The boot sector claims 100 sectors more than the volume holds.
    putLe(m_img.Bytes.data() + 19, uint16_t(m_img.Bytes.size() / 512 + 100), 2);
    for (size_t i = 0; i < std::size(files); ++i) {
        const auto& f = files[i];
        m_img.putEntry(root(int(i)), deleted(f.name11), 0x20, f.cluster, f.size, f.date, 0x6000, f.fine);
    }
    // A live file at 234 ends OLDER's free run after four clusters.
    m_img.setFat(234, 235);
    m_img.setFat(235, 0xFFFF);
    Settings.DetectZeroSized = true;
    ASSERT_EQ(scan(m_img), 1);
    size_t listed = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name11);
        std::string name = std::string("_") + std::string(f.name11 + 1, 7);
        name = name.substr(0, name.find_last_not_of(' ') + 1) + "." + std::string(f.name11 + 8, 3);
        const auto found = findFiles(name);
        if (f.want < 0) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(int(found[0]->Status), f.want);
        ++listed;
    }
    EXPECT_EQ(FoundCount, int32_t(listed));
}

TEST_F(FatHand, PictureWhoseFirstClusterIsNoPictureIsRatedOverwritten) {
    m_img.putEntry(root(0), deleted("HOLIDAY JPG"), 0x20, 300, 512);
    m_img.putEntry(root(1), deleted("PICTURE PNG"), 0x20, 310, 512);
    for (size_t i = 0; i < 512; ++i) m_img.Bytes[m_img.clusterOffset(300) + i] = uint8_t(i * 7 + 1);
    // A whole 1x1 picture (its content is checked too), zeros after it.
    static const uint8_t kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00,
        0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81,
        0x77, 0xCD, 0x72, 0xB6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::memcpy(m_img.Bytes.data() + m_img.clusterOffset(310), kPng, sizeof kPng);
    for (bool check : {false, true}) {
        SCOPED_TRACE(check);
        Settings.CheckFileType = check;
        ASSERT_EQ(scan(m_img), 1);
        ASSERT_EQ(FoundCount, 2);
        EXPECT_EQ(int(FoundFiles[0]->Status), check ? 0 : 100);
        EXPECT_EQ(int(FoundFiles[1]->Status), 100);
    }
}

TEST_F(FatHand, WriterFollowsPlausibleChainsAndOtherwiseTheNextCluster) {
    struct Case {
        const char* what;
        uint32_t first, size;
        std::vector<std::pair<uint32_t, uint32_t>> chain;
        std::vector<uint32_t> clusters; // clusters the output must hold, in order
        int result;
    };
    const Case cases[] = {
        {"zero bytes", 400, 0, {}, {}, WriteOk},
        {"deleted, no chain", 400, 3 * 512, {}, {400, 401, 402}, WriteOk},
        {"chain 405 -> 409 -> end, size asks for more", 405, 3 * 512, {{405, 409}, {409, 0xFFFF}}, {405, 409, 410},
         WriteOk},
        {"entry pointing at itself", 420, 2 * 512, {{420, 420}}, {420, 421}, WriteOk},
        {"part of the last cluster", 430, 700, {}, {430, 431}, WriteOk},
        {"first cluster outside the volume", 60000, 10, {}, {}, WriteDataNotFound},
        {"runs past the last cluster", 5000, 3 * 512, {}, {5000}, WriteReadError},
    };
    for (uint32_t c = 400; c <= 5001; ++c)
        if (c < 5002 - 2 + 2 && m_img.clusterOffset(c) + 512 <= m_img.Bytes.size()) m_img.fillCluster(c, uint8_t(c * 13));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandImage img = m_img;
        for (auto [from, to] : c.chain) img.setFat(from, to);
        useImage(img.Bytes, FsFat);
        FileInfo f;
        f.DriveIndex = 0;
        f.EngineKind = EngineFat16;
        f.StartPos = c.first;
        f.FileSize = c.size;
        MemoryOutStream out;
        EXPECT_EQ(WriteFatFile(f, out), c.result);
        if (c.result == WriteOk) {
            EXPECT_EQ(out.bytes().size(), c.size);
        }
        for (size_t k = 0; k < c.clusters.size(); ++k) {
            const size_t pos = k * 512;
            if (pos >= out.bytes().size()) break;
            EXPECT_EQ(out.bytes()[pos], uint8_t(c.clusters[k] * 13)) << "cluster " << k;
        }
    }
    // A destination that takes nothing.
    useImage(m_img.Bytes, FsFat);
    FileInfo f;
    f.StartPos = 400;
    f.FileSize = 1000;
    MemoryOutStream full(0);
    EXPECT_EQ(WriteFatFile(f, full), WriteOutputFailed);
    // A drive that cannot be opened.
    DriveList[0].VolumeName = "mem:nothing-here";
    DriveList[0].Device = nullptr;
    MemoryOutStream out;
    EXPECT_EQ(WriteFatFile(f, out), WriteDiskOpenError);
}

TEST(FatDates, DosDateAndTime) {
    struct Case {
        uint16_t date, time;
        double want;
    };
    // 2024-03-01 = day 45352; 1980-01-01 = day 29221.
    const Case cases[] = {
        {0, 0x6000, 0},
        {(44 << 9) | (3 << 5) | 1, (12 << 11) | (30 << 5) | 15, 45352 + (12 * 3600 + 30 * 60 + 30) / 86400.0},
        {(0 << 9) | (1 << 5) | 1, 0, 29221},
        {(44 << 9) | (2 << 5) | 29, 0, 45351},      // leap day
        {(43 << 9) | (2 << 5) | 29, 0, 0},          // no 29 February in 2023
        {(44 << 9) | (13 << 5) | 1, 0, 0},          // month 13
        {(71 << 9) | (1 << 5) | 1, 0, 0},           // 2051
        {(44 << 9) | (3 << 5) | 1, (24 << 11), 45352}, // hour 24: midnight, date kept
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(c.date, c.time), c.want) << c.date << " " << c.time;
}

TEST(FatText, Cp437MatchesTheSystemConverter) {
    std::vector<uint8_t> all;
    for (int b = 0x80; b <= 0xFF; ++b) all.push_back(uint8_t(b));
    // Our own table against the system converter's.
    std::string ours = decodeCodePage(all, 437);
    FatOemCodePage = 850;
    std::string cp850 = decodeOem(all);
    FatOemCodePage = 437;
    EXPECT_NE(ours, cp850); // another page decodes differently
    const std::string dir = makeTempDir();
    const std::string raw(all.begin(), all.end());
    FILE* f = fopen((dir + "/b").c_str(), "wb");
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
    const std::string system = runCommand("iconv -f CP437 -t UTF-8 '" + dir + "/b'");
    if (system.empty()) SKIP_FOR_MISSING("no iconv");
    EXPECT_EQ(ours, system);
}

TEST(FatRecycler, IndexReadingAndNameLookup) {
    auto index = [](uint32_t version, uint32_t recordSize, std::vector<std::pair<uint32_t, std::u16string>> recs) {
        std::vector<uint8_t> d(20, 0);
        putLe(d.data(), version, 4);
        putLe(d.data() + 12, recordSize, 4);
        for (auto& [num, path] : recs) {
            std::vector<uint8_t> r(recordSize, 0);
            for (size_t i = 0; i < path.size() && i < 259; ++i) r[i] = uint8_t(path[i] < 0x100 ? path[i] : '?');
            putLe(r.data() + 260, num, 4);
            putLe(r.data() + 276, 1000 + num, 4);
            if (recordSize == 800)
                for (size_t i = 0; i < path.size(); ++i) putLe(r.data() + 280 + 2 * i, path[i], 2);
            d.insert(d.end(), r.begin(), r.end());
        }
        return d;
    };
    TRecycler r;
    auto v5 = index(5, 800, {{3, u"C:\\Users\\Ωmega\\notes.txt"}, {12, u"C:\\a\\b.txt"}});
    r.LoadIndex(ByteView(v5.data(), v5.size()));
    struct Case {
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"Dc3.txt", "C:\\Users\\Ωmega\\notes.txt"},
        {"_c3.txt", "C:\\Users\\Ωmega\\notes.txt"},
        {"_C12.TXT", "C:\\a\\b.txt"},
        {"Dc4.txt", ""},
        {"desktop.ini", ""},
        {"xc3.txt", ""},
        {"Dc.txt", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(r.FindOriginalPath(c.name), c.want) << c.name;
    EXPECT_EQ(r.Entries["3"], "1003,C:\\Users\\Ωmega\\notes.txt");

    auto v4 = index(4, 800, {{3, u"C:\\x.txt"}});
    r.LoadIndex(ByteView(v4.data(), v4.size()));
    EXPECT_TRUE(r.Entries.empty());
    auto v0 = index(0, 280, {{7, u"C:\\My Documents\\caf\u00e9.doc"}});
    r.LoadIndex(ByteView(v0.data(), v0.size()));
    EXPECT_EQ(r.FindOriginalPath("_c7.doc"), "C:\\My Documents\\café.doc");
    auto cut = v0;
    cut.resize(20 + 100); // a record cut short is not read
    r.LoadIndex(ByteView(cut.data(), cut.size()));
    EXPECT_TRUE(r.Entries.empty());

    for (const char* p : {"C:\\RECYCLER\\S-1-5\\", "?:\\recycled\\", "?:\\$Recycle.Bin\\S-1\\", "RECYCLER\\x"})
        EXPECT_TRUE(IsRecycleBinPath(p)) << p;
    for (const char* p : {"C:\\Docs\\RECYCLER\\", "?:\\", "?:\\RECYCLERS\\"}) EXPECT_FALSE(IsRecycleBinPath(p)) << p;
}

} // namespace
} // namespace rtv
