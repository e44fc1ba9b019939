/*
 * Decides which found files pass the shared FilterState. FilterCheck copies what stays fixed
 * across files, the drive letters of DriveList and the upper-cased name text, so one instance can
 * test many files. FilterAccepts builds a fresh instance on every call.
 */
#include "scan/filter.h"

#include "common/drive_info.h"

#include <string_view>

namespace rtv {

ResultFilterState FilterState;

namespace {

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `upperNeedle` (already upper case) occurs in `text` upper-cased.
// An empty needle never occurs.
bool containsUpper(std::string_view text, std::string_view upperNeedle) {
    if (upperNeedle.empty() || upperNeedle.size() > text.size()) return false;
    const size_t last = text.size() - upperNeedle.size();
    for (size_t i = 0; i <= last; ++i) {
        if (upperChar(text[i]) != upperNeedle[0]) continue;
        size_t k = 1;
        while (k < upperNeedle.size() && upperChar(text[i + k]) == upperNeedle[k]) ++k;
        if (k == upperNeedle.size()) return true;
    }
    return false;
}

} // namespace

FilterCheck::FilterCheck() {
    // Only letters of drives in DriveList at construction are accepted, so a later DriveList
    // change needs a new FilterCheck.
    for (const DriveInfo& d : DriveList) m_letters[static_cast<uint8_t>(upperChar(d.DriveLetter))] = true;
    m_name = FilterState.FilterNameText;
    for (char& c : m_name) c = upperChar(c);
}

bool FilterCheck::accepts(const FileInfo& file) const {
    const ResultFilterState& filter = FilterState;
    if (file.DriveIndex == RemovedDriveIndex) return false;
    if (!m_letters[static_cast<uint8_t>(upperChar(file.DriveLetter))]) return false;
    if (filter.FilterName && !containsUpper(file.FileName.view(), m_name)) return false;
    if (filter.FilterDate) {
        // From the first moment of the From day to the last of the To day.
        const double t = filter.FilterDateKind == 0 ? file.Modified : file.Created;
        // Written as a negated range, so a NaN time fails it.
        if (!(t >= filter.FilterDateFrom && t < filter.FilterDateTo + 1)) return false;
    }
    if (filter.FilterSize) {
        // Kind 0 keeps files strictly larger and any other kind strictly smaller, so a file of
        // exactly the given size fails both.
        if (filter.FilterSizeKind == 0 ? !(file.FileSize > filter.FilterSizeBytes)
                                       : !(file.FileSize < filter.FilterSizeBytes))
            return false;
    }
    if (filter.HideOverwritten && file.Status == StatusOverwritten) return false;
    if (filter.HideTemporary) {
        // TEMP is looked for in both name and folder, TMP only in the name, so "mytmp.doc" is
        // hidden.
        if (containsUpper(file.FileName.view(), "TEMP") ||
            containsUpper(file.FolderPath.view(), "TEMP") ||
            containsUpper(file.FileName.view(), "TMP"))
            return false;
    }
    return true;
}

// Builds a new FilterCheck for each file; a loop over many files is better served by one
// FilterCheck.
bool FilterAccepts(const FileInfo& file) { return FilterCheck().accepts(file); }

bool FilterIsOn() {
    const ResultFilterState& f = FilterState;
    return f.FilterName || f.FilterDate || f.FilterSize || f.HideOverwritten || f.HideTemporary;
}

void clearFilter() { FilterState = ResultFilterState{}; }

} // namespace rtv
