// The result list as the user browses it: which files the current view lists,
// their order, the ticks and the total size of the ticked files, and the
// texts of a row. The front ends draw; everything they show comes from here.
#pragma once

#include "common/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rtv {

// Type ids of the type tree.
constexpr uint16_t CategoryTypeBase = 0xFF00; // + category position
constexpr uint16_t CategoryTypeLast = 0xFFEF;

// Sort columns.
enum SortColumn : int {
    SortNone = -1,
    SortFileName = 0,
    SortPath = 1,
    SortStatus = 2,
    SortSize = 3,
    SortCreated = 4,
    SortModified = 5,
    SortState = 6, // deleted before present
    SortReason = 7, // by the kind of reason, then the rating
};

// The list as the user browses it: one for the program, emptied before each
// scan (resetListState).
struct ResultListState {
    // Indices into FoundFiles of the listed files, in FoundFiles order. Row r
    // of the file list shows FoundFiles[ListedFiles[r]].
    std::vector<int32_t> ListedFiles;

    // The current view, kept between rebuilds. ViewFolder 0: no folder
    // restriction; ViewType 0: every type. ViewDriveIndex, when 0 or more,
    // also requires the file's DriveIndex: drives without a letter all read
    // '?'.
    int32_t ViewFolder = 0;
    char ViewDrive = '?';
    int32_t ViewDriveIndex = -1;
    uint16_t ViewType = 0;

    // Sum of FileSize over every ticked file of FoundFiles.
    uint64_t SelectedSize = 0;
    // The row of the last plain click on a check box; -1 after a scan.
    int32_t ClickAnchor = -1;

    // The sort the list shows (column, direction 0 ascending / 1 descending).
    int ListSortColumn = SortNone;
    int ListSortDirection = 0;
};
extern ResultListState ListState;

// Rebuilds ListedFiles for a view: files directly in `folder` of the drive
// (folder != 0), of a category or group (type), or all files; always only
// named files that pass the filter.
void RebuildList(int32_t folder, char drive, uint16_t type, int32_t driveIndex = -1);
// Rebuilds with the current view.
void rebuildCurrentView();
// Adds the files from FoundFiles index `from` on that the current view shows
// to the end of ListedFiles: the files a running scan found since `from`.
void ExtendList(int32_t from);

// Reorders FoundFiles[0 .. FoundCount-1] by a column and direction.
void SortResults(int column, int direction);

// Check box operations on rows of the list; each keeps SelectedSize.
void TickRow(int32_t row);
void TickRange(int32_t row);
void ToggleFocusedRow(int32_t focusedRow);
void TickAllListed(bool state);
void ReverseListed();
// Root (key 0): every listed file; else the listed files whose ParentNo is
// `key` (5 for a drive node).
void TickFolder(int32_t key, bool state);
// Ticks one file (not through the list); keeps SelectedSize.
void setChecked(FileInfo& file, bool state);

// True when the list has rows and every listed file is ticked.
bool allListedTicked();
// Tells the front end (through the registered callback) whether every listed
// file is ticked.
void SyncSelectAllBox();
void setSelectAllListener(std::function<void(bool)> listener);

// Recomputes SelectedSize from the ticks.
uint64_t recountSelectedSize();

// Forgets a drive that disappeared: the last drive with `letter` (upper
// case compared). Its files get DriveIndex 255; files of the drives after it
// keep naming their own drive (their DriveIndex moves down with it).
void ForgetDrive(char letter);
void forgetDriveAt(int32_t index);

// Back to an empty list with no view, no ticks counted and no sort, before a
// scan.
void resetListState();

// Row texts (sizes: byteSizeText in common/display_names.h).
std::string dateText(double localDateTime); // "yyyy-mm-dd hh:nn"; empty when out of range
// ISO 8601 with seconds and the local offset: "2024-03-05T10:20:31+01:00";
// empty when out of range.
std::string isoDateText(double localDateTime);
std::string statusText(int8_t status);
// What the content check adds to a file's status: that its content fails
// (it was fragmented) or that it was put back together; empty otherwise.
std::string contentNote(const FileInfo& file);
int statusPicture(int8_t status);
// "deleted", "deleted stream" for a named data stream of a deleted file, or
// "present" for a file its file system still lists.
std::string stateText(const FileInfo& file);
// Why the file got its rating ("2 of 12 clusters now used by \\dir\\x.doc",
// "clusters free", ...); empty when there is nothing to say.
std::string ratingReasonText(const FileInfo& file);

} // namespace rtv
