/*
 * Tests the result list. RebuildList builds a view of the found files by folder, drive letter or
 * drive index, and type group. SortResults reorders FoundFiles in place for each column and
 * direction; it is checked against hand-written orders and against a std::stable_sort reference
 * over 300,000 random files. The tests also cover the tick totals and select-all listener,
 * shift-click ranges, ForgetDrive renumbering, and the date, picture and status texts. The engine
 * state these helpers fill is global, so every fixture test resets it before and after.
 */
#include "scan/result_list.h"

#include "scan/categorization.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace rtv;
using namespace rtv::test;

namespace {

// ListState.ListedFiles holds indices into FoundFiles in view order, so this gives the current
// view's names in the order the view lists them.
std::vector<std::string> listedNames() {
    std::vector<std::string> names;
    for (int32_t i : ListState.ListedFiles) names.push_back(FoundFiles[static_cast<size_t>(i)]->FileName.str());
    return names;
}

// Reads the first FoundCount entries of FoundFiles in their stored order, which is the order
// SortResults leaves behind.
std::vector<std::string> foundNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < FoundCount; ++i) names.push_back(FoundFiles[static_cast<size_t>(i)]->FileName.str());
    return names;
}

class ResultList : public ::testing::Test {
protected:
    // Resetting on both sides means each test starts from, and leaves, empty files, drives, ticks
    // and filters.
    void SetUp() override { resetEngineState(); }
    void TearDown() override { resetEngineState(); }
};

TEST_F(ResultList, ViewsListTheirFiles) {
    addDrive('C');
    addDrive('?');
    addDrive('?');
    // Only JPEG belongs to a group, so deep.txt and img1.txt get OtherFilesGroupId from
    // CategorizeFiles.
    buildFileTypeTablesFrom(R"(<filetypes><category name="Photos"><group name="JPEG"/></category>
        <group name="JPEG"><file extension=".JPG"/></group></filetypes>)");
    // Parent 5 is the folder key that the 'C' view below asks for; deep.txt under 40 stays out of
    // it.
    addFile({.name = "root.jpg", .parent = 5});
    addFile({.name = "deep.txt", .parent = 40});
    addFile({.name = "", .parent = 5});                           // nameless: never listed
    // A file on drive 255 is left out of every view below, the all-drives one included.
    addFile({.name = "gone.jpg", .parent = 5, .drive = 255});     // drive removed
    addFile({.name = "img1.txt", .parent = 5, .drive = 1, .letter = '?'});
    addFile({.name = "img2.jpg", .parent = 5, .drive = 2, .letter = '?'});
    CategorizeFiles();

    // Folder 0, letter '?' and type 0 list the files of every remaining drive, in FoundFiles
    // order. The nameless file and the drive-255 file are dropped, leaving four.
    RebuildList(0, '?', 0);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"root.jpg", "deep.txt", "img1.txt", "img2.jpg"}));
    // deep.txt is in folder 40 and both image files sit on '?' drives, so only root.jpg is in
    // folder 5 of C.
    RebuildList(5, 'C', 0);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"root.jpg"}));
    // Two drives without a letter are told apart by their index.
    RebuildList(5, '?', 0, 2);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"img2.jpg"}));
    // CategoryTypeBase + 0 picks the first category, Photos, as a whole; its only group is JPEG,
    // so the two .jpg files qualify.
    RebuildList(0, '?', CategoryTypeBase + 0);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"root.jpg", "img2.jpg"}));
    // Files no group claims carry OtherFilesGroupId, here the two .txt files.
    RebuildList(0, '?', OtherFilesGroupId);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"deep.txt", "img1.txt"}));
    RebuildList(0, '?', 1); // the JPEG group
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"root.jpg", "img2.jpg"}));

    // The view is kept for later rebuilds.
    FilterState.HideTemporary = true;
    // tmp.jpg is added only after HideTemporary is set, and the rebuilt JPEG view leaves it out.
    addFile({.name = "tmp.jpg", .parent = 5});
    CategorizeFiles();
    // Takes no arguments, so the folder, letter and type of the last RebuildList call (the JPEG
    // group) must be kept in the list state.
    rebuildCurrentView();
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"root.jpg", "img2.jpg"}));
}

TEST_F(ResultList, SortOrders) {
    addDrive('C');
    // name, folder, size, status, created, modified, record
    addFile({.name = "b.txt", .folder = "C:\\b\\", .size = 10, .status = 50, .created = 3, .modified = 1, .record = 7});
    addFile({.name = "a.txt", .folder = "C:\\A\\", .size = 3000, .status = -4, .created = 1, .modified = 3, .record = -2});
    addFile({.name = "B.TXT", .folder = "C:\\c\\", .size = 0, .status = 100, .created = 2.5, .modified = -1, .record = 3});
    addFile({.name = "document_2.doc", .folder = "C:\\document\\x\\", .size = 5, .status = 0, .created = -3, .modified = 2, .record = 1});
    addFile({.name = "Document_10.doc", .folder = "C:\\Document\\", .size = 7, .status = -1, .created = 2, .modified = 2.5, .record = 0});
    struct Case {
        int column, direction;
        std::vector<std::string> order;
    };
    // Numeric columns at direction 0 put the largest value first (status 100, 50, 0, -1, -4), and
    // direction 1 puts the smallest first. Names and paths at direction 0 run A to Z by
    // upper-cased bytes: "DOCUMENT_10" precedes "DOCUMENT_2" because '1' < '2'. SortNone with
    // direction 1 orders by record number: -2, 0, 1, 3, 7.
    const Case cases[] = {
        {SortFileName, 0, {"a.txt", "b.txt", "B.TXT", "Document_10.doc", "document_2.doc"}},
        {SortFileName, 1, {"document_2.doc", "Document_10.doc", "b.txt", "B.TXT", "a.txt"}},
        {SortPath, 0, {"a.txt", "b.txt", "B.TXT", "Document_10.doc", "document_2.doc"}},
        {SortStatus, 0, {"B.TXT", "b.txt", "document_2.doc", "Document_10.doc", "a.txt"}},
        {SortStatus, 1, {"a.txt", "Document_10.doc", "document_2.doc", "b.txt", "B.TXT"}},
        {SortSize, 0, {"a.txt", "b.txt", "Document_10.doc", "document_2.doc", "B.TXT"}},
        {SortSize, 1, {"B.TXT", "document_2.doc", "Document_10.doc", "b.txt", "a.txt"}},
        {SortCreated, 0, {"b.txt", "B.TXT", "Document_10.doc", "a.txt", "document_2.doc"}},
        {SortModified, 1, {"B.TXT", "b.txt", "document_2.doc", "Document_10.doc", "a.txt"}},
        {SortNone, 1, {"a.txt", "Document_10.doc", "document_2.doc", "B.TXT", "b.txt"}},
    };
    // Each case sorts the order the previous case left; only the b.txt/B.TXT name tie depends on
    // that.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " direction " << c.direction);
        SortResults(c.column, c.direction);
        std::vector<std::string> got = foundNames();
        // b.txt and B.TXT compare equal by name: either order is right.
        if (c.column == SortFileName) {
            // Only a "B.TXT" directly before "b.txt" is swapped, which turns either valid tie
            // order into the spelling the table expects.
            for (size_t i = 0; i + 1 < got.size(); ++i)
                if (got[i] == "B.TXT" && got[i + 1] == "b.txt") std::swap(got[i], got[i + 1]);
        }
        EXPECT_EQ(got, c.order);
    }
    // No column, direction 0: the order stays as it is.
    const std::vector<std::string> before = foundNames();
    // SortNone at direction 0 is a no-op, unlike direction 1, which sorts by record number.
    SortResults(SortNone, 0);
    EXPECT_EQ(foundNames(), before);

    // By state: the deleted files first, then the present ones (or the other
    // way round); within each the order is open.
    FoundFiles[1]->Exists = 1;
    FoundFiles[3]->Exists = 1;
    for (const int direction : {0, 1}) {
        SortResults(SortState, direction);
        std::vector<int> states;
        for (int32_t i = 0; i < FoundCount; ++i) states.push_back(FoundFiles[size_t(i)]->Exists);
        // Only Exists values are compared, so any order inside each group passes.
        EXPECT_EQ(states, direction == 0 ? std::vector<int>({0, 0, 0, 1, 1}) : std::vector<int>({1, 1, 0, 0, 0}));
    }
}

TEST_F(ResultList, NameSortComparesUpperCasedBytes) {
    addDrive('C');
    // '_' (0x5F) sorts after upper-case letters but before lower-case ones:
    // comparing upper-cased bytes puts "a_" after "AB".
    for (const char* n : {"a_", "AB", "Ab", "\xC3\xA9t\xC3\xA9", "Z", "zz"}) addFile({.name = n});
    // Upper-cased keys are "AB", "AB", "A_", "Z", "ZZ", then the é name. 'B' (0x42) is below '_'
    // (0x5F), and the é name's first byte 0xC3 compares above every ASCII letter as an unsigned
    // byte. Positions 0 and 1 are not checked because "AB" and "Ab" tie.
    SortResults(SortFileName, 0);
    std::vector<std::string> got = foundNames();
    EXPECT_EQ(got[2], "a_");
    EXPECT_EQ(got[3], "Z");
    EXPECT_EQ(got[4], "zz");
    EXPECT_EQ(got[5], "\xC3\xA9t\xC3\xA9");

    // Long shared beginnings, a text that is a prefix of another, and a
    // zero byte that must not read as the end of the text.
    resetEngineState();
    addDrive('C');
    // The length-3 constructor keeps the trailing zero byte that a plain literal would cut off.
    const std::vector<std::string> names = {
        "shared-beginning-of-names-b", "Shared-Beginning-Of-Names", std::string("ab\0", 3),
        "SHARED-BEGINNING-OF-NAMES-A", "ab", "shared-beginning-of-names-a2", "shared-beginning"};
    for (const auto& n : names) addFile({.name = n});
    SortResults(SortFileName, 0);
    got = foundNames();
    // A prefix sorts before its extensions ("ab" before "ab\0", "shared-beginning" before the
    // longer names). The three case spellings order by their upper-cased forms: base, then "-A",
    // then "-A2", then "-B".
    const std::vector<std::string> ascending = {
        "ab", std::string("ab\0", 3), "shared-beginning", "Shared-Beginning-Of-Names",
        "SHARED-BEGINNING-OF-NAMES-A", "shared-beginning-of-names-a2", "shared-beginning-of-names-b"};
    EXPECT_EQ(got, ascending);
    // No two names tie here, so descending must be the exact reverse.
    SortResults(SortFileName, 1);
    EXPECT_EQ(foundNames(), std::vector<std::string>(ascending.rbegin(), ascending.rend()));
}

TEST_F(ResultList, FolderSortOfSharedPathsMatchesTheTextOrder) {
    // Engines give the files of one folder one shared path text; the sort
    // then orders the distinct texts once. Equal texts in separate blocks,
    // case differences and prefixes must come out as the text order says.
    addDrive('C');
    // After upper-casing, the Photos and PHOTOS texts are equal, the 2024 text extends them, A_
    // and AB differ only in the byte order of '_' and 'B', and the empty path sorts first.
    const PackedString shared[] = {PackedString("C:\\Photos\\"), PackedString("C:\\photos\\2024\\"),
                                   PackedString("C:\\PHOTOS\\"), PackedString("C:\\A_\\"),
                                   PackedString("C:\\AB\\"), PackedString("")};
    // 7 leaves 1 modulo 6, so the index is just i % 6: each text recurs every sixth file, putting
    // equal texts in separate blocks.
    for (int i = 0; i < 400; ++i) {
        FileInfo& f = addFile({.name = "f" + std::to_string(i)});
        f.FolderPath = shared[(i * 7) % std::size(shared)];
    }
    // The unsigned char cast keeps std::toupper defined for bytes above 0x7F; every path here is
    // ASCII.
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    auto folders = [&] {
        std::vector<std::string> out;
        // Comparing upper-cased texts lets equal-by-case folders come in either order.
        for (int32_t i = 0; i < FoundCount; ++i) out.push_back(upper(FoundFiles[size_t(i)]->FolderPath.str()));
        return out;
    };
    for (int direction : {0, 1}) {
        SCOPED_TRACE(direction);
        std::vector<std::string> expected = folders();
        // Ascending puts the empty path first and "C:\AB\" before "C:\A_\", since 'B' is 0x42 and
        // '_' is 0x5F.
        std::sort(expected.begin(), expected.end());
        if (direction) std::reverse(expected.begin(), expected.end());
        SortResults(SortPath, direction);
        EXPECT_EQ(folders(), expected);
    }
}

// Large lists take the paths small ones never reach (pieces split before
// they are sorted, texts told apart only in their third or later seven-byte
// chunk, shared and unshared folder texts); every column and direction must
// give the order a plain comparison sort gives.
TEST_F(ResultList, LargeSortsMatchAComparisonSort) {
    // Ticks are not involved; only FoundFiles order and the Created/Modified/Size/Status/RecordNo
    // fields matter.
    addDrive('C');
    // A fixed seed makes a failing run repeat with the same files.
    std::mt19937_64 rng(2024);
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::string prefixes[] = {"", "IMG_", "img_", "Document ", "shared-beginning-of-names-",
                                    "SHARED-BEGINNING-OF-NAMES-", "x", "\xC3\xA9t\xC3\xA9"};
    // Every byte value, the ones beside the letters included ('@', '[', '`', '{').
    auto randomText = [&](size_t maxTail) {
        // Each tail byte is any of the 256 values (zero and bytes above 0x7F included), a digit
        // '0' to '2', or one of the letters and their neighbours.
        std::string s = prefixes[pick(std::size(prefixes))];
        const size_t tail = pick(maxTail + 1);
        for (size_t i = 0; i < tail; ++i) {
            const size_t kind = pick(4);
            s += kind == 0 ? static_cast<char>(pick(256)) : kind == 1 ? static_cast<char>('0' + pick(3))
                           : static_cast<char>("aAzZ@[`{_"[pick(9)]);
        }
        return s;
    };
    std::vector<PackedString> sharedFolders;
    // 300 texts reused by 300,000 files, so each folder text is shared by about a thousand files.
    for (int i = 0; i < 300; ++i) sharedFolders.emplace_back(randomText(12));
    constexpr int Files = 300'000; // enough to be sorted on several threads
    for (int i = 0; i < Files; ++i) {
        // Sizes run from -1 to 3, plus a full random 64-bit value one time in three. Status runs
        // from -4 to 100. Created takes negative and fractional values, and -0.0 when pick(1000)
        // gives 0. Modified takes whole values 0 to 49, so it has many ties.
        FileInfo& f = addFile({.name = randomText(30),
                               .size = static_cast<int64_t>(rng() % 5) - 1 + (pick(3) == 0 ? int64_t(rng()) : 0),
                               .status = static_cast<int8_t>(static_cast<int>(pick(105)) - 4),
                               .created = pick(4) == 0 ? -double(pick(1000)) / 7 : double(pick(100000)) / 3,
                               .modified = double(pick(50)),
                               .record = static_cast<int32_t>(rng())});
        f.FolderPath = sharedFolders[pick(sharedFolders.size())];
    }
    // Only ASCII a–z change, matching the byte rule the name test shows; bytes above 0x7F stay as
    // they are.
    auto upper = [](std::string_view s) {
        std::string u(s);
        for (char& c : u)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return u;
    };
    // Files with equal keys are interchangeable, so comparing keys rather than pointers accepts
    // any order among ties. "%.17g" prints enough digits to tell distinct doubles apart.
    auto keyOf = [&](const FileInfo* f, int column) -> std::string {
        char buf[32];
        switch (column) {
        case SortFileName: return upper(f->FileName.view());
        case SortPath: return upper(f->FolderPath.view());
        case SortStatus: return std::to_string(f->Status);
        case SortSize: return std::to_string(f->FileSize);
        // -0 and 0 are the same date.
        case SortCreated: std::snprintf(buf, sizeof buf, "%.17g", f->Created + 0.0); return buf;
        case SortModified: std::snprintf(buf, sizeof buf, "%.17g", f->Modified + 0.0); return buf;
        default: return std::to_string(f->RecordNo);
        }
    };
    // A strict order that mirrors the expected results: larger first for the numeric columns, and
    // record numbers ascending for SortNone.
    auto before = [](const FileInfo* a, const FileInfo* b, int column) {
        switch (column) {
        case SortStatus: return a->Status > b->Status;
        case SortSize: return a->FileSize > b->FileSize;
        case SortCreated: return a->Created > b->Created;
        case SortModified: return a->Modified > b->Modified;
        default: return a->RecordNo < b->RecordNo;
        }
    };

    struct Case {
        int column, direction;
        bool unsharedFolders;
    };
    // The unsharedFolders case gives every file its own random path in place of the shared texts.
    // That path stays for the later cases, which do not sort by folder.
    const Case cases[] = {{SortFileName, 0, false}, {SortFileName, 1, false}, {SortPath, 0, false},
                          {SortPath, 1, false},     {SortPath, 0, true},      {SortStatus, 0, false},
                          {SortStatus, 1, false},   {SortSize, 0, false},     {SortSize, 1, false},
                          {SortCreated, 0, false},  {SortModified, 1, false}, {SortNone, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " direction " << c.direction
                                        << (c.unsharedFolders ? " unshared folders" : ""));
        if (c.unsharedFolders)
            for (int32_t i = 0; i < FoundCount; ++i) FoundFiles[size_t(i)]->FolderPath = randomText(40);
        // Copied before the shuffle, so each case builds its reference from the previous case's
        // order; ties are ignored by the key comparison anyway.
        std::vector<FileInfo*> expected(FoundFiles.data(), FoundFiles.data() + FoundCount);
        // Shuffling means SortResults never starts from the order the previous case left.
        std::shuffle(FoundFiles.data(), FoundFiles.data() + FoundCount, rng);
        const int column = c.column;
        // SortNone is never reversed: at direction 1 it sorts record numbers ascending, as in
        // SortOrders.
        const bool reversed = c.direction == 1 && column != SortNone;
        if (column == SortFileName || column == SortPath) {
            std::vector<std::pair<std::string, FileInfo*>> byText;
            for (FileInfo* f : expected) byText.emplace_back(keyOf(f, column), f);
            // std::string's operator< compares bytes as unsigned char, matching the order the name
            // test shows for bytes above 0x7F.
            std::stable_sort(byText.begin(), byText.end(), [reversed](const auto& a, const auto& b) {
                return reversed ? b.first < a.first : a.first < b.first;
            });
            for (size_t i = 0; i < byText.size(); ++i) expected[i] = byText[i].second;
        } else {
            std::stable_sort(expected.begin(), expected.end(), [&](const FileInfo* a, const FileInfo* b) {
                return reversed ? before(b, a, column) : before(a, b, column);
            });
        }
        std::vector<FileInfo*> shuffled(FoundFiles.data(), FoundFiles.data() + FoundCount);

        SortResults(column, c.direction);
        std::vector<FileInfo*> got(FoundFiles.data(), FoundFiles.data() + FoundCount);
        // The same files, each once.
        std::sort(shuffled.begin(), shuffled.end());
        std::vector<FileInfo*> sortedGot = got;
        std::sort(sortedGot.begin(), sortedGot.end());
        ASSERT_EQ(sortedGot, shuffled);
        // In the column's order; files the column calls equal may come in any order.
        size_t wrong = 0;
        // Every mismatched position is counted, but only the first three are reported in detail.
        for (size_t i = 0; i < got.size(); ++i)
            if (keyOf(got[i], column) != keyOf(expected[i], column) && wrong++ < 3)
                ADD_FAILURE() << "position " << i << ": got \"" << keyOf(got[i], column) << "\", want \""
                              << keyOf(expected[i], column) << "\"";
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(ResultList, TicksAcrossViewsKeepTheTotal) {
    addDrive('C');
    // Folder 40 holds sizes 100, 200 and 400; folder 41 holds two files of 1000.
    for (int i = 0; i < 3; ++i) addFile({.name = "a" + std::to_string(i), .size = 100 << i, .parent = 40});
    for (int i = 0; i < 2; ++i) addFile({.name = "b" + std::to_string(i), .size = 1000, .parent = 41});
    bool boxTicked = false;
    setSelectAllListener([&](bool all) { boxTicked = all; });

    RebuildList(40, 'C', 0);
    // TickRow toggles a listed row, so ticking all three rows gives 100 + 200 + 400 = 700.
    TickRow(0);
    TickRow(1);
    TickRow(2);
    EXPECT_EQ(ListState.SelectedSize, 700u);
    // Ticks outlive the view, and none of folder 41's files are ticked, so the select-all box
    // reads false.
    RebuildList(41, 'C', 0);
    EXPECT_FALSE(boxTicked);
    // Adds 2 × 1000 to the 700 kept from the other view; recountSelectedSize recomputes from
    // scratch and must agree with the running total.
    TickAllListed(true);
    EXPECT_TRUE(boxTicked);
    EXPECT_EQ(ListState.SelectedSize, 2700u);
    EXPECT_EQ(recountSelectedSize(), 2700u);

    // Reverse with one of three ticked leaves the other two.
    RebuildList(40, 'C', 0);
    // Unticks a0 and a1; ReverseListed then ticks them and unticks a2, giving 100 + 200 plus the
    // 2000 still ticked in folder 41.
    TickRow(0);
    TickRow(1);
    ReverseListed();
    EXPECT_EQ(FoundFiles[0]->Checked, 1);
    EXPECT_EQ(FoundFiles[1]->Checked, 1);
    EXPECT_EQ(FoundFiles[2]->Checked, 0);
    EXPECT_EQ(ListState.SelectedSize, 300u + 2000u);

    // The folder popup reaches only that folder's listed files.
    RebuildList(0, '?', 0);
    // Unticks b0 and b1 (2300 − 2000 = 300); ticking folder 0 then ticks all five listed files,
    // giving 2700.
    TickFolder(41, false);
    EXPECT_EQ(ListState.SelectedSize, 300u);
    TickFolder(0, true);
    EXPECT_EQ(ListState.SelectedSize, 2700u);
    // The listener captures the local boxTicked, so it is cleared before the test returns.
    setSelectAllListener(nullptr);
}

TEST_F(ResultList, ShiftClickTicksTheRangeLikeItsFirstRow) {
    addDrive('C');
    for (int i = 0; i < 6; ++i) addFile({.name = "f" + std::to_string(i), .size = 1});
    RebuildList(0, '?', 0);
    // No plain click yet: a shift-click is a plain click.
    TickRange(1);
    // The plain-click fallback both ticks row 1 and sets it as the anchor.
    EXPECT_EQ(FoundFiles[1]->Checked, 1);
    EXPECT_EQ(ListState.ClickAnchor, 1);
    // Set directly, bypassing the tick calls, so recountSelectedSize brings SelectedSize back in
    // step (2).
    FoundFiles[3]->Checked = 1;
    recountSelectedSize();
    // Row 4 flips to ticked; rows 1..3 take that state.
    TickRange(4);
    // Rows 1 to 4 are ticked and each has size 1, so the total is 4.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(FoundFiles[i]->Checked, (i >= 1 && i <= 4) ? 1 : 0) << i;
    EXPECT_EQ(ListState.SelectedSize, 4u);
    // Upwards from the anchor, unticking.
    TickRange(2);
    // Only row 1 keeps its tick, so the range from row 2 reached row 4, where the last shift-click
    // was.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(FoundFiles[i]->Checked, (i == 1) ? 1 : 0) << i;
    EXPECT_EQ(ListState.SelectedSize, 1u);
    // A row outside the list does nothing.
    TickRow(17);
    ToggleFocusedRow(-1);
    EXPECT_EQ(ListState.SelectedSize, 1u);
    ToggleFocusedRow(5);
    EXPECT_EQ(ListState.SelectedSize, 2u);
}

TEST_F(ResultList, ForgetDriveKeepsFilesOnTheirOwnDrive) {
    addDrive('C');
    addDrive('D');
    addDrive('E');
    addFile({.name = "c", .drive = 0, .letter = 'C'});
    addFile({.name = "d", .drive = 1, .letter = 'D'});
    addFile({.name = "e", .drive = 2, .letter = 'E'});
    // 'x' matches no drive, so the drive list and file indices stay unchanged.
    ForgetDrive('x'); // not in the list
    EXPECT_EQ(DriveList.size(), 3u);
    EXPECT_EQ(FoundFiles[2]->DriveIndex, 2);

    // Lower-case 'd' removes drive D. Its file is marked RemovedDriveIndex, and drive E moves from
    // index 2 to 1, with both its files' index and its own Index field updated.
    ForgetDrive('d');
    ASSERT_EQ(DriveList.size(), 2u);
    EXPECT_EQ(FoundFiles[0]->DriveIndex, 0);
    EXPECT_EQ(FoundFiles[1]->DriveIndex, RemovedDriveIndex);
    ASSERT_EQ(FoundFiles[2]->DriveIndex, 1);
    EXPECT_EQ(DriveList[FoundFiles[2]->DriveIndex].DriveLetter, 'E');
    EXPECT_EQ(DriveList[1].Index, 1);
    // The all-drives view drops the file whose drive was forgotten.
    RebuildList(0, '?', 0);
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"c", "e"}));
}

TEST(ResultTexts, DateAndPicture) {
    const std::pair<double, const char*> dates[] = {
        {0, "1899-12-30 00:00"},
        {45413.75, "2024-05-01 18:00"},
        {45413.0 + 23.0 / 24 + 59.0 / 1440, "2024-05-01 23:59"},
        {-1.25, "1899-12-29 06:00"},
        {36526.5, "2000-01-01 12:00"},
        {1e300, ""},
    };
    // The whole part counts days from 1899-12-30 and the fraction is the time: 0.75 × 24 = 18:00.
    // For -1.25 the day is -1 and .25 is still 06:00. 23/24 + 59/1440 must show 23:59, not 23:58.
    // 1e300 gives an empty text.
    for (const auto& [v, text] : dates) EXPECT_EQ(dateText(v), text) << v;

    const std::pair<int, int> pictures[] = {
        {100, 0}, {99, 1}, {71, 1}, {-2, 1}, {70, 3}, {31, 3}, {30, 2}, {1, 2},
        {-3, 2}, {-4, 2}, {0, 4}, {-1, 4},
    };
    // Bands: 100 → 0; 71–99 and -2 → 1; 31–70 → 3; 1–30, -3 and -4 → 2; 0 and -1 → 4.
    for (const auto& [status, picture] : pictures)
        EXPECT_EQ(statusPicture(static_cast<int8_t>(status)), picture) << status;
}

} // namespace

namespace {

TEST(ResultTexts, StatusTexts) {
    const std::pair<int, const char*> texts[] = {
        {100, "Excellent"}, {99, "Good"}, {71, "Good"}, {70, "Fair"}, {31, "Fair"},
        {30, "Poor"}, {1, "Poor"}, {0, "Overwritten"}, {-1, "Error"}, {-2, "Compressed"},
        {-3, "Encrypted"}, {-4, "Unknown"}, {101, "Unknown"}, {-128, "Unknown"},
    };
    // The text bands follow the status values from 100 down to -3. -4 and anything outside
    // -4..100, such as 101 and -128, read "Unknown".
    for (const auto& [status, text] : texts)
        EXPECT_EQ(statusText(static_cast<int8_t>(status)), text) << status;
}

} // namespace
