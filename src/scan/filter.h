// The result filter: a name fragment, a date range, a size bound and the
// hiding of overwritten and temporary files. Held in memory only; empty at
// every start.
#pragma once

#include "common/records.h"

#include <cstdint>
#include <string>

namespace rtv {

extern bool FilterName;
extern std::string FilterNameText;
extern bool FilterDate;
extern uint8_t FilterDateKind;  // 0 modification time, 1 creation time
extern double FilterDateFrom;   // start (00:00) of the From day
extern double FilterDateTo;     // start (00:00) of the To day, itself excluded
extern bool FilterSize;
extern uint8_t FilterSizeKind;  // 0 "at least" (strictly larger), 1 "at most" (strictly smaller)
extern int64_t FilterSizeBytes;
extern bool HideOverwritten;
extern bool HideTemporary;

bool FilterAccepts(const FileInfo& file);

// The filter state taken once, for tests over many files (a list rebuild).
class FilterCheck {
public:
    FilterCheck();
    bool accepts(const FileInfo& file) const;

private:
    bool m_letters[256] = {}; // upper-cased letters of DriveList
    std::string m_name;       // upper-cased fragment
};
bool FilterIsOn();
// Clears every condition (the dialog's Clear).
void clearFilter();

} // namespace rtv
