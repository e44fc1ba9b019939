// The result filter: a name fragment, a date range, a size bound and the
// hiding of overwritten and temporary files. Held in memory only; empty at
// every start.
#pragma once

#include "common/records.h"

#include <cstdint>
#include <string>

namespace rtv {

// What the dialog's Set stores and Clear empties.
struct ResultFilterState {
    bool FilterName = false;
    std::string FilterNameText;
    bool FilterDate = false;
    uint8_t FilterDateKind = 0; // 0 modification time, 1 creation time
    double FilterDateFrom = 0;  // start (00:00) of the From day
    double FilterDateTo = 0;    // start (00:00) of the To day; both days are in the range
    bool FilterSize = false;
    uint8_t FilterSizeKind = 0; // 0 "at least" (strictly larger), 1 "at most" (strictly smaller)
    int64_t FilterSizeBytes = 0;
    bool HideOverwritten = false;
    bool HideTemporary = false;
};
extern ResultFilterState FilterState;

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
