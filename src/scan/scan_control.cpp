/*
 * Runs a scan of the selected drives and reports it in status lines. StartScan resets the list
 * state and LastScan, then calls ScanSelectedDrives, which clears the results and calls
 * ScanOneDrive for each selected drive. ScanOneDrive logs around ChooseScanProcedure, which picks
 * the drive's engine and runs it on the scan worker. ScanRefusalReported lets a refusal logged
 * inside ChooseScanProcedure stand in place of the generic I/O error. A ScanView, when given,
 * hears of each drive, the found files, the folders and the final sort.
 */
#include "scan/scan_control.h"

#include "common/careful_read.h"
#include "common/display_names.h"
#include "config/messages.h"
#include "scan/categorization.h"
#include "scan/result_list.h"
#include "common/status.h"

#include <algorithm>
#include <string>

namespace rtv {

namespace {

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A drive letter of '?' or '\0' means the drive has none, so it is named by driveDisplayName
// instead of "X:\".
bool hasLetter(const DriveInfo& d) { return d.DriveLetter != '?' && d.DriveLetter != '\0'; }

// Singular only for exactly one: 1 gives "1 sector", while 0 and 3 give "0 sectors" and "3
// sectors".
std::string sectorsText(uint64_t n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }

} // namespace

ScanTotals LastScan;

std::string driveRootText(const DriveInfo& drive) {
    if (!hasLetter(drive)) return driveDisplayName(drive, NameStyle::Short);
    return std::string(1, upperChar(drive.DriveLetter)) + ":\\";
}

// Returns 0 for an index outside DriveList, a refused file system or no chosen engine; otherwise
// it returns RunScanThread's value, which ScanOneDrive treats as failure below 1.
int32_t ChooseScanProcedure(int32_t driveIndex) {
    if (driveIndex < 0 || static_cast<size_t>(driveIndex) >= DriveList.size()) return 0;
    CurrentDrive = driveIndex;
    const DriveInfo& drive = DriveList[static_cast<size_t>(driveIndex)];
    // A file system the program names but does not read: no engine but the
    // SmartScan, which reads no file-system structure, finds files there
    // (the RawScan, asked for by name, is left to the user).
    if (const FileSystem* fs = drive.fileSystem(); fs && !fs->readsFiles() && !Settings.SmartScan && !Settings.RawScan) {
        AddStatus(driveRootText(drive) + " holds " + (drive.FsName.empty() ? fs->name : drive.FsName) +
                      ", a file system this program does not read: only the SmartScan can find files there"
                      " (SmartScan in the settings, or --engine smart).",
                  KindError, false);
        // Tells ScanOneDrive the failure is already explained, so it does not also log the generic
        // drive I/O error.
        ScanRefusalReported = true;
        return 0;
    }
    const ScanProcedure proc = chooseEngine(drive, Settings).scan;
    if (!proc) return 0;
    return RunScanThread(proc);
}

bool ScanOneDrive(int32_t driveIndex) {
    if (driveIndex < 0 || static_cast<size_t>(driveIndex) >= DriveList.size()) return false;
    const std::string root = driveRootText(DriveList[static_cast<size_t>(driveIndex)]);
    const bool letter = hasLetter(DriveList[static_cast<size_t>(driveIndex)]);
    AddStatus(LoadMessage(MsgScanStart) + root + " ...", KindPlain, false);
    const uint64_t unreadableBefore = UnreadableSectorCount();
    ScanRefusalReported = false;
    const int32_t scanned = ChooseScanProcedure(driveIndex);
    // Sectors found unreadable while this drive was scanned; ones already
    // known from an earlier scan of the run are not waited on or counted again.
    const uint64_t unreadable = UnreadableSectorCount() - unreadableBefore;
    // Summed across drives so StartScan's summary gives the run's total.
    LastScan.UnreadableSectors += unreadable;
    if (unreadable > 0)
        AddStatus(sectorsText(unreadable) + " of " + root + " could not be read and were skipped (read as zeros)",
                  KindWarning, false);
    // The unreadable-sector warning comes before this check, so a drive that failed still reports
    // what it could not read.
    if (scanned < 1) {
        if (!ScanRefusalReported) AddStatus(LoadMessage(MsgDriveIoError), KindPlain, false);
        return false;
    }
    if (StopRequested)
        AddStatus(LoadMessage(MsgProcessInterrupted), KindPlain, false);
    else
        AddStatus(LoadMessage(MsgScanEnd) + root + (letter ? "" : " ..."), KindPlain, false);
    return true;
}

bool ScanSelectedDrives(ScanView* view) {
    resetListState();
    ClearResults();
    bool result = false;
    // Batches of found files go to the view while each drive is scanned.
    struct Listening {
        explicit Listening(ScanView* view) {
            if (view) setFoundFilesListener([view] { view->foundFilesGrew(); });
        }
        // Clearing the listener on destruction stops the view being called once this function
        // returns, by any path.
        ~Listening() { setFoundFilesListener({}); }
    } listening(view);
    for (size_t i = 0; i < DriveList.size(); ++i) {
        // Runs for every drive, selected or not, so no drive keeps a folder tree from an earlier
        // scan.
        DriveList[i].clearFolders();
        if (!DriveList[i].Selected || StopRequested) continue;
        const auto index = static_cast<int32_t>(i);
        SetProgress(0);
        if (view) view->driveNode(index);
        // Reset for each selected drive, so the result reflects only the last one visited: with A
        // scanned and B failing, it is false.
        result = false;
        // In ClearOnly mode each selected drive gets its tree node but is not scanned, and the
        // result stays false.
        if (ClearOnly) continue;
        const bool scanned = ScanOneDrive(index);
        if (view) view->foundFilesGrew();
        if (!scanned) continue;
        // The engine may have grown the list; take the entry afresh.
        DriveInfo& drive = DriveList[i];
        if ((drive.FsKind == FsFat || drive.FsKind == FsFat32) && Settings.FatOptimization &&
            !Settings.DeepScan && !Settings.SmartScan) {
            AddStatus(LoadMessage(MsgOptimizing), KindPlain, false);
            ProcessEvents();
        }
        result = true;
        if (drive.FolderCount() > 0) {
            // A stable sort by ParentNo groups children by parent while keeping the engine's order
            // among siblings; the index is rebuilt because positions moved.
            std::stable_sort(drive.Folders.begin(), drive.Folders.end(),
                             [](const FolderInfo& a, const FolderInfo& b) { return a.ParentNo < b.ParentNo; });
            drive.rebuildFolderIndex();
            if (view) view->folderSubtree(index);
        }
    }
    SetProgress(0);
    return result;
}

bool StartScan(ScanView* view) {
    SetProgress(0);
    ListState.ListSortColumn = SortNone;
    ListState.ListSortDirection = 0;
    ListState.SelectedSize = 0;
    StopRequested = false;
    LastScan = ScanTotals{};
    const bool result = ScanSelectedDrives(view);
    if (view) view->drivesDone();
    if (FoundCount > 0) SortResults(ListState.ListSortColumn, ListState.ListSortDirection);
    if (view) view->listSorted();
    LastScan.DeletedFiles = 0;
    for (int32_t i = 0; i < FoundCount; ++i)
        if (const FileInfo* f = FoundFiles[static_cast<size_t>(i)]; f && !f->Exists) ++LastScan.DeletedFiles;
    if (!DriveList.empty()) {
        std::string summary = LoadMessage(MsgScanComplete, std::to_string(FoundCount));
        // A scan that also lists files still present says how many of them
        // are deleted.
        if (const int64_t present = FoundCount - LastScan.DeletedFiles; present > 0)
            summary += " (" + std::to_string(LastScan.DeletedFiles) + " deleted, " + std::to_string(present) +
                       " present)";
        if (LastScan.UnreadableSectors > 0)
            summary += "; " + sectorsText(LastScan.UnreadableSectors) + " could not be read";
        AddStatus(summary, KindPlain, false);
    }
    if (result) {
        // Categorizing needs the last visited drive scanned and at least one file found.
        if (FoundCount > 0) CategorizeFiles();
    } else {
        AddStatus(LoadMessage(MsgNoDrivesToScan), KindError, false);
    }
    return result;
}

} // namespace rtv
