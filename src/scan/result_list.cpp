/*
 * Keeps the file list the user browses. RebuildList stores the view (folder, drive, type, drive
 * index) in ListState and refills ListedFiles by scanning FoundFiles through listFiles, while
 * ExtendList appends what a running scan added later. Every tick operation maps a row through
 * ListedFiles to its FoundFiles record and changes it through setChecked, which keeps SelectedSize
 * in step; the whole-list operations then call SyncSelectAllBox so the registered listener learns
 * whether every listed row is ticked. Forgetting a drive renumbers DriveList, each file's
 * DriveIndex, CurrentDrive and the view's drive index together, and the date helpers turn stored
 * day counts into row texts.
 */
#include "scan/result_list.h"

#include "common/drive_info.h"
#include "platform/system.h"
#include "scan/filter.h"
#include "scan/recovery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rtv {

ResultListState ListState;

namespace {

// ListedFiles grows by this many entries at a time and is trimmed afterwards, so appending
// millions of rows reallocates only a few times.
constexpr size_t ListGrowthStep = 1'000'000;
std::function<void(bool)> g_selectAllListener;

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

uint64_t sizeOf(const FileInfo& f) { return f.FileSize > 0 ? static_cast<uint64_t>(f.FileSize) : 0; }

// Null when the row is outside ListedFiles or its stored index is no longer below FoundCount, so
// every caller can skip such rows instead of reading past FoundFiles.
FileInfo* listedFile(int32_t row) {
    if (row < 0 || static_cast<size_t>(row) >= ListState.ListedFiles.size()) return nullptr;
    const int32_t index = ListState.ListedFiles[static_cast<size_t>(row)];
    if (index < 0 || index >= FoundCount) return nullptr;
    return FoundFiles[static_cast<size_t>(index)];
}

} // namespace

namespace {

// Appends to ListedFiles the files [from, to) of FoundFiles that the current
// view shows.
void listFiles(int32_t from, int32_t to) {
    const int32_t folder = ListState.ViewFolder;
    const char drive = ListState.ViewDrive;
    const int32_t driveIndex = ListState.ViewDriveIndex;
    const uint16_t type = ListState.ViewType;
    const FilterCheck filter;
    std::vector<int32_t>& listed = ListState.ListedFiles;
    // `taken` counts the filled entries; between the growth step and the final resize the vector
    // holds unused slack past it.
    size_t taken = listed.size();
    auto take = [&listed, &taken](int32_t i) {
        if (taken == listed.size()) listed.resize(listed.size() + ListGrowthStep);
        listed[taken++] = i;
    };
    for (int32_t i = std::max<int32_t>(from, 0); i < to; ++i) {
        const FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (!f || f->FileName.empty()) continue;
        // A folder view ignores the type: it filters by folder, drive letter and, when
        // ViewDriveIndex is 0 or more, drive index; only without a folder do category
        // (0xFF00..0xFFEF) or group ids apply.
        if (folder != 0) {
            if (f->ParentNo != folder || f->DriveLetter != drive) continue;
            if (driveIndex >= 0 && f->DriveIndex != driveIndex) continue;
        } else if (type >= CategoryTypeBase && type <= CategoryTypeLast) {
            if (!f->Categories.test(type - CategoryTypeBase)) continue;
        } else if (type != 0) {
            if (f->GroupId != type) continue;
        }
        if (!filter.accepts(*f)) continue;
        take(i);
    }
    // Cuts the slack back off, so ListedFiles.size() is again exactly the number of rows.
    listed.resize(taken);
}

} // namespace

void RebuildList(int32_t folder, char drive, uint16_t type, int32_t driveIndex) {
    ListState.ViewFolder = folder;
    ListState.ViewDrive = drive;
    ListState.ViewType = type;
    ListState.ViewDriveIndex = driveIndex;
    ListState.ListedFiles.clear();
    // A negative FoundCount is treated as no files.
    listFiles(0, std::max<int32_t>(FoundCount, 0));
    SyncSelectAllBox();
}

void ExtendList(int32_t from) { listFiles(from, std::max<int32_t>(FoundCount, 0)); }

void rebuildCurrentView() {
    const ResultListState& v = ListState;
    RebuildList(v.ViewFolder, v.ViewDrive, v.ViewType, v.ViewDriveIndex);
}

void setChecked(FileInfo& file, bool state) {
    // Returns early when the tick is already in that state, so SelectedSize is never added or
    // subtracted twice for one file.
    if ((file.Checked != 0) == state) return;
    file.Checked = state ? 1 : 0;
    // Removal is clamped at the current sum: SelectedSize 100 minus a 150-byte file gives 0 rather
    // than wrapping around.
    if (state)
        ListState.SelectedSize += sizeOf(file);
    else
        ListState.SelectedSize -= std::min(ListState.SelectedSize, sizeOf(file));
}

void TickRow(int32_t row) {
    FileInfo* f = listedFile(row);
    if (!f) return;
    setChecked(*f, f->Checked == 0);
    // Only single clicks and ranges move the anchor; the keyboard toggle and whole-list operations
    // leave it.
    ListState.ClickAnchor = row;
}

void TickRange(int32_t row) {
    FileInfo* first = listedFile(row);
    if (!first) return;
    // Without an earlier plain click there is no range: a plain click.
    if (ListState.ClickAnchor < 0) {
        TickRow(row);
        return;
    }
    // The anchor is clamped to the last row because the list may have shrunk since the click that
    // set it.
    const int32_t anchor =
        std::min<int32_t>(ListState.ClickAnchor, static_cast<int32_t>(ListState.ListedFiles.size()) - 1);
    // Every row from the clicked one to the anchor, both included, takes the opposite of the
    // clicked row's tick; with anchor 2 and row 5 the loop steps -1 through 5, 4, 3, 2.
    const bool state = first->Checked == 0;
    const int32_t step = anchor >= row ? 1 : -1;
    for (int32_t r = row;; r += step) {
        if (FileInfo* f = listedFile(r)) setChecked(*f, state);
        if (r == anchor) break;
    }
    ListState.ClickAnchor = row;
}

void ToggleFocusedRow(int32_t focusedRow) {
    if (FileInfo* f = listedFile(focusedRow)) setChecked(*f, f->Checked == 0);
}

void TickAllListed(bool state) {
    for (size_t r = 0; r < ListState.ListedFiles.size(); ++r)
        if (FileInfo* f = listedFile(static_cast<int32_t>(r))) setChecked(*f, state);
    SyncSelectAllBox();
}

void ReverseListed() {
    for (size_t r = 0; r < ListState.ListedFiles.size(); ++r)
        if (FileInfo* f = listedFile(static_cast<int32_t>(r))) setChecked(*f, f->Checked == 0);
    SyncSelectAllBox();
}

void TickFolder(int32_t key, bool state) {
    for (size_t r = 0; r < ListState.ListedFiles.size(); ++r) {
        FileInfo* f = listedFile(static_cast<int32_t>(r));
        if (f && (key == 0 || f->ParentNo == key)) setChecked(*f, state);
    }
    SyncSelectAllBox();
}

bool allListedTicked() {
    // An empty list reports false so the select-all box is not shown ticked for nothing.
    if (ListState.ListedFiles.empty()) return false;
    for (size_t r = 0; r < ListState.ListedFiles.size(); ++r) {
        const FileInfo* f = listedFile(static_cast<int32_t>(r));
        if (f && f->Checked == 0) return false;
    }
    return true;
}

void SyncSelectAllBox() {
    if (g_selectAllListener) g_selectAllListener(allListedTicked());
}

void setSelectAllListener(std::function<void(bool)> listener) {
    g_selectAllListener = std::move(listener);
}

uint64_t recountSelectedSize() {
    uint64_t sum = 0;
    for (int32_t i = 0; i < FoundCount; ++i) {
        const FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        // Only a Checked value of exactly 1 counts here.
        if (f && f->Checked == 1) sum += sizeOf(*f);
    }
    ListState.SelectedSize = sum;
    return sum;
}

void ForgetDrive(char letter) {
    const char want = upperChar(letter);
    // Searches from the end, so the last drive with the letter is the one removed.
    for (size_t i = DriveList.size(); i-- > 0;) {
        if (upperChar(DriveList[i].DriveLetter) == want) {
            forgetDriveAt(static_cast<int32_t>(i));
            return;
        }
    }
}

void forgetDriveAt(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= DriveList.size()) return;
    DriveList.erase(DriveList.begin() + index);
    // Drives after the removed one get their Index shifted down to match their new position.
    for (size_t i = static_cast<size_t>(index); i < DriveList.size(); ++i)
        DriveList[i].Index = static_cast<int32_t>(i);
    // Files keep naming their own drive: those of later drives move down with
    // it, those of the removed drive are marked as drive-less.
    for (int32_t i = 0; i < FoundCount; ++i) {
        FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (!f || f->DriveIndex == RemovedDriveIndex) continue;
        if (f->DriveIndex == index)
            f->DriveIndex = RemovedDriveIndex;
        else if (f->DriveIndex > index)
            --f->DriveIndex;
    }
    // The current drive and the view's drive index follow the same rule as the files: -1 when they
    // named the removed drive, one lower when they named a later one.
    if (CurrentDrive == index)
        CurrentDrive = -1;
    else if (CurrentDrive > index)
        --CurrentDrive;
    if (ListState.ViewDriveIndex == index)
        ListState.ViewDriveIndex = -1;
    else if (ListState.ViewDriveIndex > index)
        --ListState.ViewDriveIndex;
}

void resetListState() { ListState = ResultListState{}; }

namespace {

struct CivilTime {
    int64_t year = 0, month = 0, day = 0;
    int64_t ms = 0; // of the day
};

// A stored date-time as a calendar date and a time of day; false when out
// of range.
bool civilTime(double v, CivilTime& t) {
    // Days since 1899-12-30; the fraction (taken without its sign) is the
    // time of day, as the stored date-times are laid out.
    if (!std::isfinite(v) || v < -693593.0 || v >= 2958466.0) return false;
    // Days truncate toward zero and the fraction is taken without its sign: v = -1.25 gives day -1
    // and 21600000 ms, 06:00 on 1899-12-29.
    int64_t days = static_cast<int64_t>(std::trunc(v));
    int64_t ms = std::llround(std::fabs(v - std::trunc(v)) * 86400000.0);
    // Rounding can reach a whole day (fraction 0.9999999999 rounds to 86400000 ms), which then
    // moves one day away from zero.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += v < 0 ? -1 : 1;
    }
    // Civil date from a day count (1970-01-01 is day 25569 of this count).
    int64_t z = days - 25569 + 719468;
    // Eras of 400 years are 146097 days; days are counted from 0000-03-01 so the leap day falls at
    // the end of each year, and negative counts divide rounding down.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Months come out March-based (0 is March); January and February belong to the following
    // calendar year, hence the increment of y.
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    t = {y, m, d, ms};
    return true;
}

// Writes `v` (0 or more) as its last `width` decimal digits at `at`.
void putDigits(char* at, int64_t v, int width) {
    // Digits are written from the right, so a value with more digits than `width` keeps only its
    // low ones.
    for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
}

} // namespace

std::string dateText(double v) {
    CivilTime t;
    if (!civilTime(v, t)) return {};
    // Seconds and milliseconds are dropped, not rounded.
    const int64_t minutes = t.ms / 60000;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld", static_cast<long long>(t.year),
                  static_cast<long long>(t.month), static_cast<long long>(t.day),
                  static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return text;
}

std::string isoDateText(double v) {
    CivilTime t;
    // Only years 1..9999 fit the four fixed digits.
    if (!civilTime(v, t) || t.year < 1 || t.year > 9999) return {};
    // The stored value is a local reading; the offset is the one the
    // system's zone rules give at that instant.
    const double utc = localToUnixSeconds(v);
    int64_t offset = std::fabs(utc) < 1e13 ? platform::utcOffsetAt(static_cast<int64_t>(std::floor(utc))) : 0;
    // Offsets of whole minutes only (old local mean times have seconds):
    // otherwise the same instant in universal time.
    if (offset % 60 != 0) {
        // An offset with seconds is applied to the stored value itself (offset / 86400 days), so
        // the text shows universal time with +00:00.
        if (!civilTime(v - static_cast<double>(offset) / 86400.0, t)) return {};
        offset = 0;
    }
    // Every field has its fixed width (a listing writes millions of these).
    const int64_t seconds = t.ms / 1000;
    const int64_t minutes = offset / 60;
    const int64_t a = minutes < 0 ? -minutes : minutes;
    char text[] = "0000-00-00T00:00:00+00:00";
    putDigits(text, t.year, 4);
    putDigits(text + 5, t.month, 2);
    putDigits(text + 8, t.day, 2);
    putDigits(text + 11, seconds / 3600, 2);
    putDigits(text + 14, seconds / 60 % 60, 2);
    putDigits(text + 17, seconds % 60, 2);
    text[19] = minutes < 0 ? '-' : '+';
    // The hours of the offset are kept to two digits.
    putDigits(text + 20, a / 60 % 100, 2);
    putDigits(text + 23, a % 60, 2);
    return std::string(text, sizeof text - 1);
}

// 100 gives picture 0, 71..99 or compressed gives 1, 31..70 gives 3, 0 or an error gives 4, and
// every other status gives 2.
int statusPicture(int8_t status) {
    if (status == 100) return 0;
    if ((status >= 71 && status <= 99) || status == StatusCompressed) return 1;
    if (status >= 31 && status <= 70) return 3;
    if (status == 0 || status == StatusError) return 4;
    return 2;
}

} // namespace rtv
