// Running a scan: the engine for each selected drive, the loop over the
// drives, and what follows when all are done. The front ends draw the trees
// and the summary; they hear about each drive through a ScanView.
#pragma once

#include "common/drive_info.h"
#include "common/scan_thread.h"
#include "config/settings.h"
#include "scan/engine_table.h"

#include <cstdint>

namespace rtv {

// What a front end shows while the drives are visited.
class ScanView {
public:
    virtual ~ScanView() = default;
    // A selected drive is about to be scanned (its node in the folder tree).
    virtual void driveNode(int32_t driveIndex) {}
    // A scanned drive's folders are in place, sorted by ParentNo.
    virtual void folderSubtree(int32_t driveIndex) {}
    // FoundCount changed while a drive was scanned (files found, or dropped
    // again), or a drive's scan ended. On the main thread; during a scan the
    // worker waits meanwhile, so the files [0, FoundCount) may be read. The
    // engine may still change them (their ratings, paths, order) until the
    // scan ends.
    virtual void foundFilesGrew() {}
    // StartScan only: every selected drive was visited and the worker no
    // longer reads the drive list; the found files are sorted next (a wait
    // with millions of them), then listSorted() follows.
    virtual void drivesDone() {}
    virtual void listSorted() {}
};

// What the last StartScan met on every drive it scanned.
struct ScanTotals {
    uint64_t UnreadableSectors = 0; // sectors found unreadable (read as zeros)
    int64_t DeletedFiles = 0;       // found files that are deleted; the others are present
};
extern ScanTotals LastScan;

// Sets CurrentDrive and runs the drive's engine on the scan worker.
int32_t ChooseScanProcedure(int32_t driveIndex);
// Logs, scans and logs the outcome of one drive; false when it could not be
// read.
bool ScanOneDrive(int32_t driveIndex);
// Empties the results and scans every selected drive in list order. True
// when the last selected drive visited was scanned.
bool ScanSelectedDrives(ScanView* view = nullptr);
// The whole "Start Scan" command without its window: resets the list's
// sort and the ticked total, scans, logs the outcome and categorizes the
// files. Returns what ScanSelectedDrives returned.
bool StartScan(ScanView* view = nullptr);

// The root of a drive as the status lines name it: "C:\" for a drive with a
// letter, else its name as the user sees it ("deleted-files.img #1 (FAT32)").
std::string driveRootText(const DriveInfo& drive);

} // namespace rtv
