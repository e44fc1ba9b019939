#include "scan/result_list.h"

#include "common/drive_info.h"
#include "scan/filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rtv {

std::vector<int32_t> ListedFiles;
int32_t ViewFolder = 0;
char ViewDrive = '?';
int32_t ViewDriveIndex = -1;
uint16_t ViewType = 0;
uint64_t SelectedSize = 0;
int32_t ClickAnchor = -1;
int ListSortColumn = SortNone;
int ListSortDirection = 0;

namespace {

constexpr size_t ListGrowthStep = 1'000'000;
std::function<void(bool)> g_selectAllListener;

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

uint64_t sizeOf(const FileInfo& f) { return f.FileSize > 0 ? static_cast<uint64_t>(f.FileSize) : 0; }

FileInfo* listedFile(int32_t row) {
    if (row < 0 || static_cast<size_t>(row) >= ListedFiles.size()) return nullptr;
    const int32_t index = ListedFiles[static_cast<size_t>(row)];
    if (index < 0 || index >= FoundCount) return nullptr;
    return FoundFiles[static_cast<size_t>(index)];
}

// ---- Sorting ----

struct SortItem {
    uint64_t key;
    FileInfo* file;
};

// Keys that order as unsigned numbers the way the column orders.
uint64_t signedKey(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t(1) << 63); }

uint64_t dateKey(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}

// Seven upper-cased bytes of `s` from `offset`, most significant first,
// and in the lowest byte how many were there (8: the text goes on). Keys
// order like the texts they come from; equal keys with 8 need the next chunk.
constexpr size_t ChunkBytes = 7;
constexpr uint64_t TextGoesOn = 8;

uint64_t chunkKey(std::string_view s, size_t offset) {
    uint64_t key = 0;
    const size_t left = offset < s.size() ? s.size() - offset : 0;
    const size_t n = std::min(ChunkBytes, left);
    for (size_t i = 0; i < n; ++i)
        key |= static_cast<uint64_t>(static_cast<uint8_t>(upperChar(s[offset + i]))) << (8 * (7 - i));
    return key | (left > ChunkBytes ? TextGoesOn : left);
}

// LSD radix sort by key, skipping the byte positions where all keys agree.
template <typename Item>
void radixSort(Item* items, size_t n, std::vector<Item>& scratch) {
    if (n < 2) return;
    if (n < 256) {
        std::sort(items, items + n, [](const Item& a, const Item& b) { return a.key < b.key; });
        return;
    }
    uint64_t orBits = 0, andBits = ~uint64_t(0);
    for (size_t i = 0; i < n; ++i) {
        orBits |= items[i].key;
        andBits &= items[i].key;
    }
    const uint64_t varying = orBits ^ andBits;
    if (varying == 0) return;
    if (scratch.size() < n) scratch.resize(n);
    if (n > 65536) {
        // Large inputs: split by the highest varying byte first, so that the
        // passes over the rest work on buckets that stay in the cache.
        int shift = 56;
        while (((varying >> shift) & 0xFF) == 0) shift -= 8;
        size_t counts[256] = {}, starts[257] = {};
        for (size_t i = 0; i < n; ++i) ++counts[(items[i].key >> shift) & 0xFF];
        for (int b = 0; b < 256; ++b) starts[b + 1] = starts[b] + counts[b];
        size_t next[256];
        std::copy(starts, starts + 256, next);
        for (size_t i = 0; i < n; ++i) scratch[next[(items[i].key >> shift) & 0xFF]++] = items[i];
        std::copy(scratch.data(), scratch.data() + n, items);
        for (int b = 0; b < 256; ++b)
            radixSort(items + starts[b], starts[b + 1] - starts[b], scratch);
        return;
    }
    Item* from = items;
    Item* to = scratch.data();
    for (int shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0) continue;
        size_t counts[256] = {};
        for (size_t i = 0; i < n; ++i) ++counts[(from[i].key >> shift) & 0xFF];
        size_t pos = 0;
        for (size_t& c : counts) {
            const size_t here = c;
            c = pos;
            pos += here;
        }
        for (size_t i = 0; i < n; ++i) to[counts[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != items) std::copy(from, from + n, items);
}

// The files in the order their records lie in memory. Reading millions
// of records in list order after an earlier sort jumps all over memory;
// reading them by address streams.
template <typename Item>
std::vector<Item> inMemoryOrder(FileInfo** files, size_t n, std::vector<Item>& scratch) {
    std::vector<Item> items(n);
    for (size_t i = 0; i < n; ++i) {
        items[i].key = reinterpret_cast<uintptr_t>(files[i]);
        items[i].file = files[i];
    }
    radixSort(items.data(), n, scratch);
    return items;
}

// A text's first three chunks are taken once, while the records are read
// in memory order; only texts that agree on all three are read again. The
// sort moves small (key, position) pairs; the chunks and records stay put.
struct TextItem {
    uint64_t key;
    uint64_t at; // position in the memory-ordered arrays
};
constexpr size_t PrefetchAhead = 16;

// Sorts texts chunk by chunk: every run of equal keys that goes on is
// sorted again by its next chunk.
void sortTexts(FileInfo** files, size_t n, bool desc, std::string_view (*text)(const FileInfo*),
               const char* (*textAddress)(const FileInfo*)) {
    auto ordered = [desc](uint64_t key) { return desc ? ~key : key; };
    std::vector<FileInfo*> records(n);
    std::vector<uint64_t> chunk1(n), chunk2(n);
    std::vector<TextItem> items;
    std::vector<TextItem> scratch;
    {
        std::vector<SortItem> byAddress;
        {
            std::vector<SortItem> addressScratch;
            byAddress = inMemoryOrder<SortItem>(files, n, addressScratch);
        }
        items.resize(n);
        for (size_t i = 0; i < n; ++i) {
            FileInfo* f = byAddress[i].file;
            if (i + PrefetchAhead < n) __builtin_prefetch(textAddress(byAddress[i + PrefetchAhead].file));
            const std::string_view t = text(f);
            records[i] = f;
            items[i] = TextItem{ordered(chunkKey(t, 0)), i};
            chunk1[i] = ordered(chunkKey(t, ChunkBytes));
            chunk2[i] = ordered(chunkKey(t, 2 * ChunkBytes));
        }
    }
    struct Run {
        size_t begin, end, level;
    };
    std::vector<Run> runs{{0, n, 0}};
    while (!runs.empty()) {
        const Run run = runs.back();
        runs.pop_back();
        for (size_t i = run.begin; i < run.end && run.level > 0; ++i) {
            TextItem& it = items[i];
            if (run.level == 1)
                it.key = chunk1[it.at];
            else if (run.level == 2)
                it.key = chunk2[it.at];
            else
                it.key = ordered(chunkKey(text(records[it.at]), run.level * ChunkBytes));
        }
        radixSort(items.data() + run.begin, run.end - run.begin, scratch);
        size_t start = run.begin;
        while (start < run.end) {
            size_t end = start + 1;
            while (end < run.end && items[end].key == items[start].key) ++end;
            if (end - start > 1 && (ordered(items[start].key) & 0xFF) == TextGoesOn)
                runs.push_back(Run{start, end, run.level + 1});
            start = end;
        }
    }
    for (size_t i = 0; i < n; ++i) files[i] = records[items[i].at];
}

// Texts compared by their upper-cased bytes, as the chunk keys order them.
bool lessUpper(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<uint8_t>(upperChar(a[i])), y = static_cast<uint8_t>(upperChar(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Engines hand the files of one folder the same folder-path text (one
// shared block), so a few thousand texts can stand behind millions of files.
// Then it is cheaper to order the distinct texts once and the files by their
// text's rank. Returns false, sorting nothing, when the texts are not shared
// enough for that to pay.
bool sortSharedTexts(FileInfo** files, size_t n, bool desc, std::string_view (*text)(const FileInfo*),
                     const char* (*textAddress)(const FileInfo*)) {
    std::vector<SortItem> scratch;
    std::vector<SortItem> items = inMemoryOrder<SortItem>(files, n, scratch);
    for (auto& it : items) it.key = reinterpret_cast<uintptr_t>(textAddress(it.file));
    radixSort(items.data(), n, scratch);

    const size_t limit = n / 4;
    std::vector<const FileInfo*> distinct;
    std::vector<uint32_t> distinctOf(n);
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || items[i].key != items[i - 1].key) {
            if (distinct.size() >= limit) return false;
            distinct.push_back(items[i].file);
        }
        distinctOf[i] = static_cast<uint32_t>(distinct.size() - 1);
    }

    std::vector<uint32_t> order(distinct.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return lessUpper(text(distinct[a]), text(distinct[b])); });
    // Equal texts in different blocks share a rank.
    std::vector<uint64_t> rank(distinct.size());
    uint64_t r = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && lessUpper(text(distinct[order[i - 1]]), text(distinct[order[i]]))) ++r;
        rank[order[i]] = r;
    }
    for (size_t i = 0; i < n; ++i) items[i].key = desc ? ~rank[distinctOf[i]] : rank[distinctOf[i]];
    radixSort(items.data(), n, scratch);
    for (size_t i = 0; i < n; ++i) files[i] = items[i].file;
    return true;
}

std::string_view fileNameOf(const FileInfo* f) { return f->FileName.view(); }
std::string_view folderPathOf(const FileInfo* f) { return f->FolderPath.view(); }
const char* fileNameAddress(const FileInfo* f) { return f->FileName.c_str(); }
const char* folderPathAddress(const FileInfo* f) { return f->FolderPath.c_str(); }

} // namespace

void RebuildList(int32_t folder, char drive, uint16_t type, int32_t driveIndex) {
    ViewFolder = folder;
    ViewDrive = drive;
    ViewType = type;
    ViewDriveIndex = driveIndex;

    const FilterCheck filter;
    const int32_t count = std::max<int32_t>(FoundCount, 0);
    ListedFiles.clear();
    size_t taken = 0;
    auto take = [&taken](int32_t i) {
        if (taken == ListedFiles.size()) ListedFiles.resize(ListedFiles.size() + ListGrowthStep);
        ListedFiles[taken++] = i;
    };
    for (int32_t i = 0; i < count; ++i) {
        const FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (!f || f->FileName.empty()) continue;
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
    ListedFiles.resize(taken);
    SyncSelectAllBox();
}

void rebuildCurrentView() { RebuildList(ViewFolder, ViewDrive, ViewType, ViewDriveIndex); }

void SortResults(int column, int direction) {
    const size_t n = static_cast<size_t>(std::max<int32_t>(FoundCount, 0));
    if (n < 2 || column < SortNone || column > SortModified) return;
    if (column == SortNone && direction == 0) return;
    const bool desc = direction != 0;
    FileInfo** files = FoundFiles.data();

    if (column == SortFileName || column == SortPath) {
        if (column == SortFileName)
            sortTexts(files, n, desc, fileNameOf, fileNameAddress);
        else if (!sortSharedTexts(files, n, desc, folderPathOf, folderPathAddress))
            sortTexts(files, n, desc, folderPathOf, folderPathAddress);
        return;
    }
    std::vector<SortItem> scratch;
    std::vector<SortItem> items = inMemoryOrder<SortItem>(files, n, scratch);
    {
        for (size_t i = 0; i < n; ++i) {
            FileInfo* f = items[i].file;
            uint64_t key = 0;
            switch (column) {
            case SortNone: key = signedKey(f->RecordNo); break;
            // Status, size and dates list the highest first in direction 0.
            case SortStatus: key = ~signedKey(f->Status); break;
            case SortSize: key = ~signedKey(f->FileSize); break;
            case SortCreated: key = ~dateKey(f->Created); break;
            case SortModified: key = ~dateKey(f->Modified); break;
            }
            if (desc && column != SortNone) key = ~key;
            items[i].key = key;
        }
        radixSort(items.data(), n, scratch);
    }
    for (size_t i = 0; i < n; ++i) files[i] = items[i].file;
}

void setChecked(FileInfo& file, bool state) {
    if ((file.Checked != 0) == state) return;
    file.Checked = state ? 1 : 0;
    if (state)
        SelectedSize += sizeOf(file);
    else
        SelectedSize -= std::min(SelectedSize, sizeOf(file));
}

void TickRow(int32_t row) {
    FileInfo* f = listedFile(row);
    if (!f) return;
    setChecked(*f, f->Checked == 0);
    ClickAnchor = row;
}

void TickRange(int32_t row) {
    FileInfo* first = listedFile(row);
    if (!first) return;
    // Without an earlier plain click there is no range: a plain click.
    if (ClickAnchor < 0) {
        TickRow(row);
        return;
    }
    const int32_t anchor =
        std::min<int32_t>(ClickAnchor, static_cast<int32_t>(ListedFiles.size()) - 1);
    const bool state = first->Checked == 0;
    const int32_t step = anchor >= row ? 1 : -1;
    for (int32_t r = row;; r += step) {
        if (FileInfo* f = listedFile(r)) setChecked(*f, state);
        if (r == anchor) break;
    }
    ClickAnchor = row;
}

void ToggleFocusedRow(int32_t focusedRow) {
    if (FileInfo* f = listedFile(focusedRow)) setChecked(*f, f->Checked == 0);
}

void TickAllListed(bool state) {
    for (size_t r = 0; r < ListedFiles.size(); ++r)
        if (FileInfo* f = listedFile(static_cast<int32_t>(r))) setChecked(*f, state);
    SyncSelectAllBox();
}

void ReverseListed() {
    for (size_t r = 0; r < ListedFiles.size(); ++r)
        if (FileInfo* f = listedFile(static_cast<int32_t>(r))) setChecked(*f, f->Checked == 0);
    SyncSelectAllBox();
}

void TickFolder(int32_t key, bool state) {
    for (size_t r = 0; r < ListedFiles.size(); ++r) {
        FileInfo* f = listedFile(static_cast<int32_t>(r));
        if (f && (key == 0 || f->ParentNo == key)) setChecked(*f, state);
    }
    SyncSelectAllBox();
}

bool allListedTicked() {
    if (ListedFiles.empty()) return false;
    for (size_t r = 0; r < ListedFiles.size(); ++r) {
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
        if (f && f->Checked == 1) sum += sizeOf(*f);
    }
    SelectedSize = sum;
    return sum;
}

void ForgetDrive(char letter) {
    const char want = upperChar(letter);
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
    if (CurrentDrive == index)
        CurrentDrive = -1;
    else if (CurrentDrive > index)
        --CurrentDrive;
    if (ViewDriveIndex == index)
        ViewDriveIndex = -1;
    else if (ViewDriveIndex > index)
        --ViewDriveIndex;
}

void resetListState() {
    ListedFiles.clear();
    ListedFiles.shrink_to_fit();
    ClickAnchor = -1;
}

std::string sizeText(int64_t bytes) {
    char text[64];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld b", static_cast<long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%lld Kb", static_cast<long long>(bytes / 1024));
    else
        std::snprintf(text, sizeof text, "%.2f Mb", static_cast<double>(bytes) / 1048576.0);
    return text;
}

std::string dateText(double v) {
    // Days since 1899-12-30; the fraction (taken without its sign) is the
    // time of day, as the stored date-times are laid out.
    if (!std::isfinite(v) || v < -693593.0 || v >= 2958466.0) return {};
    int64_t days = static_cast<int64_t>(std::trunc(v));
    int64_t ms = std::llround(std::fabs(v - std::trunc(v)) * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += v < 0 ? -1 : 1;
    }
    // Civil date from a day count (1970-01-01 is day 25569 of this count).
    int64_t z = days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    const int64_t minutes = ms / 60000;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return text;
}

int statusPicture(int8_t status) {
    if (status == 100) return 0;
    if ((status >= 71 && status <= 99) || status == StatusCompressed) return 1;
    if (status >= 31 && status <= 70) return 3;
    if (status == 0 || status == StatusError) return 4;
    return 2;
}

} // namespace rtv
