#include "scan/filter.h"

#include "common/drive_info.h"

#include <string_view>

namespace rtv {

bool FilterName = false;
std::string FilterNameText;
bool FilterDate = false;
uint8_t FilterDateKind = 0;
double FilterDateFrom = 0;
double FilterDateTo = 0;
bool FilterSize = false;
uint8_t FilterSizeKind = 0;
int64_t FilterSizeBytes = 0;
bool HideOverwritten = false;
bool HideTemporary = false;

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
    for (const DriveInfo& d : DriveList) m_letters[static_cast<uint8_t>(upperChar(d.DriveLetter))] = true;
    m_name = FilterNameText;
    for (char& c : m_name) c = upperChar(c);
}

bool FilterCheck::accepts(const FileInfo& file) const {
    if (file.DriveIndex == RemovedDriveIndex) return false;
    if (!m_letters[static_cast<uint8_t>(upperChar(file.DriveLetter))]) return false;
    if (FilterName && !containsUpper(file.FileName.view(), m_name)) return false;
    if (FilterDate) {
        const double t = FilterDateKind == 0 ? file.Modified : file.Created;
        if (!(t > FilterDateFrom && t < FilterDateTo)) return false;
    }
    if (FilterSize) {
        if (FilterSizeKind == 0 ? !(file.FileSize > FilterSizeBytes)
                                : !(file.FileSize < FilterSizeBytes))
            return false;
    }
    if (HideOverwritten && file.Status == StatusOverwritten) return false;
    if (HideTemporary) {
        if (containsUpper(file.FileName.view(), "TEMP") ||
            containsUpper(file.FolderPath.view(), "TEMP") ||
            containsUpper(file.FileName.view(), "TMP"))
            return false;
    }
    return true;
}

bool FilterAccepts(const FileInfo& file) { return FilterCheck().accepts(file); }

bool FilterIsOn() { return FilterName || FilterDate || FilterSize || HideOverwritten || HideTemporary; }

void clearFilter() {
    FilterName = false;
    FilterNameText.clear();
    FilterDate = false;
    FilterDateKind = 0;
    FilterSize = false;
    FilterSizeKind = 0;
    FilterSizeBytes = 0;
    HideOverwritten = false;
    HideTemporary = false;
}

} // namespace rtv
