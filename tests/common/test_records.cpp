/*
 * Tests the engine's global result state: the found-file slots, the current drive's folder list,
 * the climb that builds a folder path, the recycle-bin name rule and the UTF-16 to UTF-8
 * conversion. Each test builds a OneDrive first, which clears the globals and makes one drive
 * current, and its destructor resets them afterwards. A file becomes a kept result only when the
 * caller raises FoundCount after AddFoundFile.
 */
#include "common/drive_info.h"
#include "common/records.h"
#include "scan/engine_state.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace rtv;

namespace {

// A drive list of one letterless drive, current, with no results.
struct OneDrive {
    // ClearResults runs before the drive list is set, and CurrentDrive 0 makes AddFolder write
    // into DriveList[0].
    OneDrive(uint8_t fsKind = FsNtfs) {
        ClearResults();
        DriveList.assign(1, DriveInfo{});
        DriveList[0].FsKind = fsKind;
        DriveList[0].Index = 0;
        CurrentDrive = 0;
    }
    // Resetting on destruction stops the shared globals from carrying into the next test.
    ~OneDrive() { resetEngineState(); }
};

} // namespace

TEST(FoundFiles, GrowsAMillionSlotsAtATimeFromEmpty) {
    OneDrive drive;
    EXPECT_EQ(FoundFiles.capacity(), 0u);
    FileInfo* first = AddFoundFile();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FoundFiles.capacity(), 1'000'000u);
    EXPECT_EQ(FoundFiles[0], first);
    // AddFoundFile does not count the record; without this increment the next call would hand back
    // the same slot.
    ++FoundCount;
    // Slot 1,000,000 is the 1,000,001st file: the next step.
    FoundCount = 999'999;
    AddFoundFile();
    EXPECT_EQ(FoundFiles.capacity(), 1'000'000u);
    FoundCount = 1'000'000;
    FileInfo* next = AddFoundFile();
    EXPECT_EQ(FoundFiles.capacity(), 2'000'000u);
    EXPECT_EQ(FoundFiles[1'000'000], next);
}

TEST(FoundFiles, ADroppedRecordLeavesItsSlotToTheNextFileAfresh) {
    OneDrive drive;
    FileInfo* kept = AddFoundFile();
    kept->FileName = "kept.txt";
    ++FoundCount;
    FileInfo* dropped = AddFoundFile();
    dropped->FileName = "zero-sized.txt";
    dropped->FileSize = 0;
    // The dropped record gets data records and a two-node chain so the test can see that reusing
    // its slot clears them.
    dropped->DataRecords.push_back(42);
    dropped->ClusterChain = new ClusterNode{7, new ClusterNode{8, nullptr, 0}, 0};
    // Not counted: the next file takes the same slot, as a fresh record.
    FileInfo* next = AddFoundFile();
    EXPECT_EQ(next, dropped);
    EXPECT_EQ(FoundCount, 1);
    EXPECT_TRUE(next->FileName.empty());
    EXPECT_TRUE(next->DataRecords.empty());
    EXPECT_EQ(next->ClusterChain, nullptr);
    EXPECT_EQ(next->RecordSector, -1);
    EXPECT_EQ(FoundFiles[0]->FileName.view(), "kept.txt");
}

TEST(FoundFiles, RecordsKeepTheirAddressesAndClearResultsEmptiesEverything) {
    OneDrive drive;
    std::vector<FileInfo*> seen;
    // Every 997th pointer is kept while 40,000 records are added, and each must still equal its
    // slot afterwards, so records never move as the list grows.
    for (int i = 0; i < 40'000; ++i) {
        FileInfo* f = AddFoundFile();
        f->RecordNo = i;
        f->FolderPath = "C:\\dir\\";
        if (i % 1000 == 0) f->ClusterChain = new ClusterNode{uint32_t(i), nullptr, 0};
        ++FoundCount;
        if (i % 997 == 0) seen.push_back(f);
    }
    for (FileInfo* f : seen) EXPECT_EQ(FoundFiles[size_t(f->RecordNo)], f);
    // A folder added before ClearResults shows that clearing also empties the drive's folder list
    // and its lookups.
    AddFolder(5, "root", 4, false);
    ClearResults();
    EXPECT_EQ(FoundCount, 0);
    EXPECT_EQ(FoundFiles.capacity(), 0u);
    EXPECT_EQ(FoundFiles[0], nullptr);
    EXPECT_EQ(DriveList[0].FolderCount(), 0);
    FoundFolder out;
    EXPECT_FALSE(FindFolder(5, out));
}

TEST(Folders, AddFolderTakesTheDrivesKindAndGrowsInLargeSteps) {
    OneDrive drive(FsFat32);
    FolderInfo* f = AddFolder(6, "Photos", 5, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FolderNo, 6);
    EXPECT_EQ(f->FsKind, FsFat32);
    EXPECT_EQ(f->DriveLetter, '?');
    EXPECT_EQ(f->ParentNo, 5);
    // The fourth argument, true, is stored as Deleted 1; DriveLetter is '?' because the drive has
    // no letter.
    EXPECT_EQ(f->Deleted, 1);
    EXPECT_EQ(f->IsRecycleBin, 0);
    EXPECT_EQ(DriveList[0].FolderCount(), 1);
    EXPECT_GE(DriveList[0].Folders.capacity(), 100'000u);

    // With no current drive AddFolder has no list to add to and returns null.
    CurrentDrive = -1; // no drive: nothing to add to
    EXPECT_EQ(AddFolder(7, "x", 5, false), nullptr);
}

TEST(Folders, FindFolderReturnsTheFirstEntryOfAKeyEvenAfterTheListChanged) {
    OneDrive drive;
    AddFolder(30, "first", 5, false);
    AddFolder(31, "other", 30, false);
    // Key 30 is added twice; FindFolder must return the first entry, "first".
    AddFolder(30, "second", 31, true);
    FoundFolder out;
    ASSERT_TRUE(FindFolder(30, out));
    EXPECT_EQ(out.Name, "first");
    EXPECT_EQ(out.ParentNo, 5);
    EXPECT_FALSE(FindFolder(99, out));

    // Reordered in place (scan control sorts the list after a scan): the
    // lookups follow the new order.
    auto& folders = DriveList[0].Folders;
    // Sorting by ParentNo, highest first, gives second (31), other (30), first (5), so the first
    // entry for key 30 becomes "second".
    std::stable_sort(folders.begin(), folders.end(),
                     [](const FolderInfo& a, const FolderInfo& b) { return a.ParentNo > b.ParentNo; });
    ASSERT_TRUE(FindFolder(31, out));
    EXPECT_EQ(out.Name, "other");
    ASSERT_TRUE(FindFolder(30, out));
    EXPECT_EQ(out.Name, "second"); // now the first entry of key 30

    // An entry appended without AddFolder is found too.
    FolderInfo extra;
    extra.FolderNo = 77;
    extra.Name = "appended";
    folders.push_back(extra);
    ASSERT_TRUE(FindFolder(77, out));
    EXPECT_EQ(out.Name, "appended");
}

// Folders 10 (Docs) < 11 (Work) < 12 (Old) are listed; 20 and 21 only the
// engine knows (21 names 20 its parent); 30 and 31 name each other.
TEST(Folders, ThePathClimbGoesThroughListedFoldersAndAsksTheEngineForTheRest) {
    // asked lists, in order, the folders the climb passed to Unknown.
    const struct {
        const char* what;
        int32_t from;
        int maxLevels;
        std::string path;
        std::vector<int32_t> asked;
    } cases[] = {
        {"listed all the way", 12, 20, "Docs\\Work\\Old\\", {}},
        {"the top itself", RootFolderNo, 20, "", {}},
        {"unlisted, then listed", 21, 20, "Docs\\Twenty\\TwentyOne\\", {21, 20}},
        {"the engine ends the climb", 40, 20, "", {40}},
        {"a circle is cut where it comes back", 30, 20, "ThirtyOne\\Thirty\\", {}},
        {"no more levels than allowed", 12, 2, "Work\\Old\\", {}},
    };
    // Example: from 21, Unknown gives TwentyOne with parent 20, then Twenty with parent 10; Docs
    // is listed with the root as parent and AtTop ends the climb, giving "Docs\Twenty\TwentyOne\".
    // From 30 the climb reaches 31 and stops when it comes back to 30.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OneDrive drive;
        AddFolder(10, "Docs", RootFolderNo, false);
        AddFolder(11, "Work", 10, false);
        AddFolder(12, "Old", 11, false);
        AddFolder(30, "Thirty", 31, true);
        AddFolder(31, "ThirtyOne", 30, true);
        std::vector<int32_t> asked;
        const FolderClimb climb{
            .MaxLevels = c.maxLevels,
            .AtTop = [](int32_t folder) { return folder == RootFolderNo; },
            .Unknown = [&asked](int32_t folder) -> std::optional<FolderStep> {
                asked.push_back(folder);
                if (folder == 21) return FolderStep{"TwentyOne", 20};
                if (folder == 20) return FolderStep{"Twenty", 10};
                return std::nullopt;
            },
        };
        EXPECT_EQ(climbFolderPath(c.from, climb), c.path);
        EXPECT_EQ(asked, c.asked);
    }
}

// The name must match the bin name in full, ignoring case, and only when its parent is folder 5.
TEST(Folders, RecycleBinRuleNeedsTheNameDirectlyBelowTheRoot) {
    const struct {
        const char* name;
        int32_t parent;
        const char* bin;
        bool want;
    } cases[] = {
        {"$Recycle.Bin", 5, "$Recycle.bin", true},
        {"$RECYCLE.BIN", 5, "$Recycle.bin", true},
        {"$Recycle.Bin", 6, "$Recycle.bin", false},
        {"RECYCLER", 5, "$Recycle.bin", false},
        {"$Recycle.Bin2", 5, "$Recycle.bin", false},
        {"", 5, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRecycleBinFolder(c.name, c.parent, c.bin), c.want) << c.name << " under " << c.parent;
}

// The expected output is UTF-8: a surrogate pair becomes one four-byte character, each unpaired
// surrogate becomes U+FFFD (EF BF BD), and an embedded NUL is kept.
TEST(WideToAnsi, KeepsEveryCharacterAndReplacesUnpairedSurrogates) {
    const struct {
        std::u16string in;
        std::string want;
    } cases[] = {
        {u"", ""},
        {u"report.doc", "report.doc"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u6587\u4ef6", "\xe6\x96\x87\xe4\xbb\xb6"},
        {u"\U0001F600.jpg", "\xf0\x9f\x98\x80.jpg"},
        {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},                 // high surrogate at the end
        {std::u16string{char16_t(0xDE00), u'a'}, "\xef\xbf\xbd" "a"},           // low surrogate alone
        {std::u16string{char16_t(0xD83D), u'a'}, "\xef\xbf\xbd" "a"},           // high without its low half
        {std::u16string{u'a', char16_t(0), u'b'}, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(WideToAnsi(c.in), c.want);
}
