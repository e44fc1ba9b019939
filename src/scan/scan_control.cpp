#include "scan/scan_control.h"

#include "common/careful_read.h"
#include "common/display_names.h"
#include "config/messages.h"
#include "scan/categorization.h"
#include "scan/engines.h"
#include "scan/result_list.h"
#include "common/status.h"

#include <algorithm>
#include <string>

namespace rtv {

namespace {

int32_t deepRaw(TScanThread* t) { return DeepScanDrive(t, 0); }
int32_t deepFat32(TScanThread* t) { return DeepScanDrive(t, 1); }
int32_t deepNtfs(TScanThread* t) { return DeepScanDrive(t, 2); }

const ScanEngines kRealEngines{NtfsScan, ScanFat, ScanSmart, deepRaw, deepFat32, deepNtfs};
ScanEngines g_engines = kRealEngines;

ScanProcedure procedureFor(EngineChoice choice) {
    switch (choice) {
    case EngineChoice::Smart: return g_engines.smart;
    case EngineChoice::DeepRaw: return g_engines.deepRaw;
    case EngineChoice::DeepFat32: return g_engines.deepFat32;
    case EngineChoice::DeepNtfs: return g_engines.deepNtfs;
    case EngineChoice::Fat: return g_engines.fat;
    case EngineChoice::Ntfs: return g_engines.ntfs;
    }
    return nullptr;
}

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool hasLetter(const DriveInfo& d) { return d.DriveLetter != '?' && d.DriveLetter != '\0'; }

} // namespace

uint64_t ScanUnreadableSectors = 0;

namespace {
std::string sectorsText(uint64_t n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }
} // namespace

ScanEngines& scanEngines() { return g_engines; }
void resetScanEngines() { g_engines = kRealEngines; }

EngineChoice chooseEngine(const DriveInfo& drive, const TProgramSettings& settings) {
    if (settings.SmartScan) return EngineChoice::Smart;
    if (settings.RawScan && drive.DriveType != 0) return EngineChoice::DeepRaw;
    switch (static_cast<int8_t>(drive.FsKind)) {
    case FsFat:
    case FsFat32:
        if (settings.DeepScan && drive.DriveType != 0 && drive.FsKind == FsFat32)
            return EngineChoice::DeepFat32;
        return EngineChoice::Fat;
    case FsNtfs:
        if (settings.DeepScan && drive.DriveType != 0) return EngineChoice::DeepNtfs;
        return EngineChoice::Ntfs;
    default:
        return EngineChoice::DeepRaw;
    }
}

const char* engineChoiceName(EngineChoice choice) {
    switch (choice) {
    case EngineChoice::Smart: return "smart";
    case EngineChoice::DeepRaw: return "deep-raw";
    case EngineChoice::DeepFat32: return "deep-fat32";
    case EngineChoice::DeepNtfs: return "deep-ntfs";
    case EngineChoice::Fat: return "fat";
    case EngineChoice::Ntfs: return "ntfs";
    }
    return "";
}

std::string driveRootText(const DriveInfo& drive) {
    if (!hasLetter(drive)) return driveDisplayName(drive, NameStyle::Short);
    return std::string(1, upperChar(drive.DriveLetter)) + ":\\";
}

int32_t ChooseScanProcedure(int32_t driveIndex) {
    if (driveIndex < 0 || static_cast<size_t>(driveIndex) >= DriveList.size()) return 0;
    CurrentDrive = driveIndex;
    const ScanProcedure proc = procedureFor(chooseEngine(DriveList[static_cast<size_t>(driveIndex)], Settings));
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
    ScanUnreadableSectors += unreadable;
    if (unreadable > 0)
        AddStatus(sectorsText(unreadable) + " of " + root + " could not be read and were skipped (read as zeros)",
                  KindWarning, false);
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
    for (size_t i = 0; i < DriveList.size(); ++i) {
        DriveList[i].clearFolders();
        if (!DriveList[i].Selected || StopRequested) continue;
        const auto index = static_cast<int32_t>(i);
        SetProgress(0);
        if (view) view->driveNode(index);
        result = false;
        if (ClearOnly || !ScanOneDrive(index)) continue;
        // The engine may have grown the list; take the entry afresh.
        DriveInfo& drive = DriveList[i];
        if ((drive.FsKind == FsFat || drive.FsKind == FsFat32) && Settings.FatOptimization &&
            !Settings.DeepScan && !Settings.SmartScan) {
            AddStatus(LoadMessage(MsgOptimizing), KindPlain, false);
            ProcessEvents();
        }
        result = true;
        if (drive.FolderCount() > 0) {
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
    ListSortColumn = SortNone;
    ListSortDirection = 0;
    SelectedSize = 0;
    StopRequested = false;
    ScanUnreadableSectors = 0;
    const bool result = ScanSelectedDrives(view);
    if (view) view->drivesDone();
    if (FoundCount > 0) SortResults(ListSortColumn, ListSortDirection);
    if (view) view->listSorted();
    if (!DriveList.empty()) {
        std::string summary = LoadMessage(MsgScanComplete, std::to_string(FoundCount));
        if (ScanUnreadableSectors > 0)
            summary += "; " + sectorsText(ScanUnreadableSectors) + " could not be read";
        AddStatus(summary, KindPlain, false);
    }
    if (result) {
        if (FoundCount > 0) CategorizeFiles();
    } else {
        AddStatus(LoadMessage(MsgNoDrivesToScan), KindError, false);
    }
    return result;
}

} // namespace rtv
