/*
 * Tests engine choice and the drive scan loop. chooseEngine is checked across settings, file
 * systems and drive types. The ScanLoop fixture sets every engine's scan function to fakeScan,
 * which records each drive visited and, by volume name, fails, throws or adds one file and two
 * folders. StartScan and ScanSelectedDrives then run over the selected drives in order, with their
 * status lines captured by a StatusRecorder. TearDown restores the engine table and the global
 * flags.
 */
#include "scan/scan_control.h"

#include "scan/categorization.h"
#include "scan_fixture.h"
#include "status_recorder.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace rtv;
using namespace rtv::test;

namespace {

TEST(ChooseEngine, BySettingsFileSystemAndDriveType) {
    struct Case {
        bool smart, raw, deep;
        uint8_t fs;
        int32_t driveType;
        const char* want;
    };
    // Smart wins over every other setting. RawScan gives deep-raw only with a nonzero drive type.
    // DeepScan picks a deep engine for NTFS, FAT32 and exFAT only with a nonzero drive type, and
    // never for FAT12/16. FsNone, FsExt and unknown kinds fall to deep-raw.
    const Case cases[] = {
        {true, true, true, FsNtfs, 3, "smart"},
        {false, true, false, FsNtfs, 3, "deep-raw"},
        {false, true, false, FsNtfs, 0, "ntfs"}, // RawScan needs a drive type
        {false, false, false, FsFat, 3, "fat"},
        {false, false, true, FsFat, 3, "fat"},   // DeepScan of FAT12/16: FAT scan
        {false, false, true, FsFat32, 3, "deep-fat32"},
        {false, false, true, FsFat32, 0, "fat"},
        {false, false, false, FsFat32, 2, "fat"},
        {false, false, true, FsNtfs, 2, "deep-ntfs"},
        {false, false, true, FsNtfs, 0, "ntfs"},
        {false, false, false, FsNtfs, 3, "ntfs"},
        {false, false, false, FsNone, 0, "deep-raw"},
        {false, false, false, FsExfat, 3, "exfat"},
        {false, false, true, FsExfat, 3, "deep-exfat"},
        {false, false, false, FsExt, 3, "deep-raw"},
        {false, false, false, 0xFF, 3, "deep-raw"}, // -1 as a signed byte
    };
    for (const Case& c : cases) {
        TProgramSettings s;
        s.SmartScan = c.smart;
        s.RawScan = c.raw;
        s.DeepScan = c.deep;
        DriveInfo d;
        d.FsKind = c.fs;
        d.DriveType = c.driveType;
        // The engine name is a C string, so its text is compared, not its pointer.
        EXPECT_STREQ(chooseEngine(d, s).name, c.want)
            << c.smart << c.raw << c.deep << " fs " << int(c.fs) << " type " << c.driveType;
    }
}

// Stand-in engines: what each drive's scan does is set per test.
std::vector<int32_t> g_visited;
// -1 matches no drive index, so no stop is requested unless a test sets it.
int32_t g_stopOnDrive = -1;

// Returns 0 for a drive read failure. The padded status line shows up in the log without its
// surrounding spaces. FoundCount is raised by hand after AddFoundFile.
int32_t fakeScan(TScanThread* thread) {
    g_visited.push_back(CurrentDrive);
    const DriveInfo& d = DriveList[static_cast<size_t>(CurrentDrive)];
    if (d.VolumeName == "fails") return 0;
    if (d.VolumeName == "throws") throw std::runtime_error("broken engine");
    ThreadStatus(thread, "  engine line  ");
    FileInfo* f = AddFoundFile();
    f->FileName = "found-on-" + d.VolumeName + ".jpg";
    f->DriveIndex = static_cast<uint8_t>(CurrentDrive);
    f->DriveLetter = d.DriveLetter;
    ++FoundCount;
    // Key 40 "b" is added before its parent key 30 "a", so the folder sort after the scan has
    // something to reorder.
    AddFolder(40, "b", 30, false);
    AddFolder(30, "a", 5, false);
    // Set after the drive's work is done, so the loop stops only after this drive.
    if (CurrentDrive == g_stopOnDrive) StopRequested = true;
    return 1;
}

class ScanLoop : public ::testing::Test {
protected:
    void SetUp() override {
        resetEngineState();
        g_visited.clear();
        g_stopOnDrive = -1;
        Settings = TProgramSettings{};
        // Whichever engine chooseEngine picks, fakeScan runs.
        for (Engine& e : engineTable()) e.scan = fakeScan;
        // With no file types, categorization gives every file OtherFilesGroupId.
        buildFileTypeTablesFrom("<filetypes/>");
    }
    void TearDown() override {
        resetEngineTable();
        // These globals are set by individual tests and would otherwise carry into later ones.
        StopRequested = false;
        ClearOnly = false;
        resetEngineState();
    }
    DriveInfo& drive(char letter, const char* volume, bool selected = true) {
        DriveInfo& d = addDrive(letter);
        d.VolumeName = volume;
        d.Selected = selected;
        d.FsKind = FsNtfs;
        return d;
    }
    // Collects each status line and its kind for the test's assertions.
    StatusRecorder log;
};

TEST_F(ScanLoop, ScansSelectedDrivesInOrderAndLogsEach) {
    drive('c', "first");
    drive('D', "skipped", false);
    DriveInfo& image = drive('?', "/images/disk.img@1048576+1048576");
    image.DisplayName = "disk.img #1";
    image.Parent = "/images/disk.img";
    struct View : ScanView {
        std::vector<int32_t> nodes, subtrees;
        void driveNode(int32_t i) override { nodes.push_back(i); }
        void folderSubtree(int32_t i) override { subtrees.push_back(i); }
    } view;
    // D (index 1) is not selected. Drives 0 and 2 are scanned, and each gets one driveNode and one
    // folderSubtree call with its index.
    EXPECT_TRUE(StartScan(&view));
    EXPECT_EQ(g_visited, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(view.nodes, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(view.subtrees, (std::vector<int32_t>{0, 2}));
    // The image drive is named by its DisplayName plus "(NTFS)". The last line counts both drives'
    // files.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Scan C:\\ ...", "engine line", "End scan C:\\",
                             "Scan disk.img #1 (NTFS) ...", "engine line", "End scan disk.img #1 (NTFS) ...",
                             "Scan Complete. Files with potentially recoverable content: 2"}));
    EXPECT_EQ(FoundCount, 2);
    // Folders sorted by parent, and still found by key.
    EXPECT_EQ(DriveList[0].Folders[0].Name.view(), "a");
    // The folders were reordered by the sort, yet key 40 must still be found on drive 0.
    CurrentDrive = 0;
    FoundFolder f;
    ASSERT_TRUE(FindFolder(40, f));
    EXPECT_EQ(f.Name, "b");
    // Categorized: the files carry the "Other Files" id.
    EXPECT_EQ(FoundFiles[0]->GroupId, OtherFilesGroupId);
}

TEST_F(ScanLoop, ALastDriveThatFailsMeansNoDrivesToScan) {
    drive('C', "first");
    drive('E', "fails");
    drive('F', "throws", false);
    // F throws but is not selected, so it is never scanned. E's lines start at index 3, after C's
    // three, and E failing last makes the whole result false.
    EXPECT_FALSE(StartScan());
    EXPECT_EQ(log.lines[3], "Scan E:\\ ...");
    EXPECT_EQ(log.lines[4], "ERROR: Drive I/O Error. Administrator rights may be required.");
    EXPECT_EQ(log.lines.back(), "No drives to scan");
    EXPECT_EQ(log.kinds.back(), KindError);
    // What the first drive found is kept.
    EXPECT_EQ(FoundCount, 1);
}

TEST_F(ScanLoop, AnEngineThatThrowsSaysWhatWentWrong) {
    drive('C', "throws");
    // The thrown message takes the place of the I/O error line.
    EXPECT_FALSE(ScanSelectedDrives());
    // What the engine threw, in place of the general read error.
    EXPECT_EQ(log.lines.back(), "ERROR: The scan of this drive stopped: broken engine");
    EXPECT_EQ(log.kinds.back(), KindError);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                         "ERROR: Drive I/O Error. Administrator rights may be required."),
              0);
}

TEST_F(ScanLoop, StopEndsTheLoopAfterTheCurrentDrive) {
    drive('C', "first");
    drive('D', "second");
    // Stopping on drive 0 skips D and replaces C's end line with "Process interrupted", yet the
    // call still returns true.
    g_stopOnDrive = 0;
    EXPECT_TRUE(ScanSelectedDrives());
    EXPECT_EQ(g_visited, (std::vector<int32_t>{0}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Scan C:\\ ...", "engine line", "Process interrupted"}));
}

TEST_F(ScanLoop, ANewScanDropsThePreviousResults) {
    drive('C', "first");
    // The old file is ticked and the total forced to 99 so the reset of both can be seen.
    addFile({.name = "old"});
    TickAllListed(true);
    ListState.SelectedSize = 99;
    StartScan();
    EXPECT_EQ(FoundCount, 1);
    EXPECT_EQ(FoundFiles[0]->FileName.view(), "found-on-first.jpg");
    EXPECT_EQ(ListState.SelectedSize, 0u);
}

TEST_F(ScanLoop, ClearOnlyScansNothing) {
    drive('C', "first");
    addFile({.name = "old"});
    // The old results are dropped without visiting any drive. QuietStatus keeps the log empty and
    // is switched back for the other tests.
    ClearOnly = true;
    QuietStatus = true;
    EXPECT_FALSE(ScanSelectedDrives());
    QuietStatus = false;
    EXPECT_TRUE(g_visited.empty());
    EXPECT_EQ(FoundCount, 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ScanLoop, FatDrivesGetTheOptimizingLine) {
    drive('A', "fat").FsKind = FsFat;
    StartScan();
    // The line follows the FAT drive's three scan lines.
    EXPECT_EQ(log.lines[3], "Optimizing...");
    // Cleared so the count covers only the DeepScan run. That run still uses the "fat" engine, yet
    // adds no Optimizing line.
    log.lines.clear();
    Settings.DeepScan = true;
    StartScan();
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Optimizing..."), 0);
}

} // namespace
