// Sorting the result list. A list holds millions of records scattered over
// hundreds of megabytes, so no sort here compares records: each file's key is
// read once, with the records visited in memory order and fetched ahead,
// into a small (key, position) item, and the items are radix sorted, on
// several threads when the list is long. The order of files the column calls
// equal is left open, as the list's sort has always left it.
#include "scan/result_list.h"

#include "common/large_array.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rtv {

namespace {

struct SortItem {
    uint64_t key;
    uint32_t at; // the file's position in memory order (MemoryOrder::records)
};

// ---- Working on several processors ----

// Shorter lists are sorted on one thread: starting threads would cost more
// than they save.
constexpr size_t ParallelFrom = size_t(1) << 18;

unsigned workersFor(size_t n) {
    if (n < ParallelFrom) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs work(worker) for every worker number below `workers`, this thread
// taking number 0 (and any a thread could not be started for). An
// exception from any of them is passed on once all have ended.
template <typename Work>
void onWorkers(unsigned workers, Work&& work) {
    std::vector<std::exception_ptr> failed(workers);
    auto guarded = [&](unsigned w) {
        try {
            work(w);
        } catch (...) {
            failed[w] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(guarded, w);
        } catch (const std::system_error&) {
            guarded(w);
        }
    }
    guarded(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

// part(begin, end) over `workers` consecutive parts of [0, n).
template <typename Part>
void inParts(size_t n, unsigned workers, Part&& part) {
    onWorkers(workers, [&](unsigned w) { part(n * w / workers, n * (w + 1) / workers); });
}

// The files in about the order their records lie in memory. Reading
// millions of records in list order after an earlier sort jumps all over
// memory; reading them by address streams. Records live in large chunks, so
// the regions of memory that hold any are few: they are numbered through a
// small hash table, put in address order, and the files grouped by region
// in one counting pass. Within a region they keep their list order.
struct MemoryOrder {
    LargeArray<SortItem> items;    // `at`: position in memory order
    LargeArray<FileInfo*> records; // by position in memory order
};

// Regions of 256 KiB: a few thousand for millions of records, and each
// small enough to stay in the cache while its records are read.
constexpr int RegionBits = 18;

MemoryOrder inMemoryOrder(FileInfo* const* files, size_t n) {
    LargeArray<uint32_t> regionOf(n);
    std::vector<uintptr_t> regions; // by number, in the order first met
    {
        std::vector<uint32_t> table(1024, UINT32_MAX);
        int tableBits = 10;
        auto slot = [&](uintptr_t region) -> uint32_t& {
            size_t h = static_cast<size_t>((region * 0x9E3779B97F4A7C15) >> (64 - tableBits));
            for (;; h = (h + 1) & (table.size() - 1))
                if (table[h] == UINT32_MAX || regions[table[h]] == region) return table[h];
        };
        for (size_t i = 0; i < n; ++i) {
            const uintptr_t region = reinterpret_cast<uintptr_t>(files[i]) >> RegionBits;
            uint32_t* number = &slot(region);
            if (*number == UINT32_MAX) {
                if (2 * (regions.size() + 1) > table.size()) {
                    table.assign(table.size() * 2, UINT32_MAX);
                    ++tableBits;
                    for (uint32_t r = 0; r < regions.size(); ++r) slot(regions[r]) = r;
                    number = &slot(region);
                }
                *number = static_cast<uint32_t>(regions.size());
                regions.push_back(region);
            }
            regionOf[i] = *number;
        }
    }
    // Where each region's files start, regions in address order.
    std::vector<uint32_t> byAddress(regions.size());
    for (uint32_t r = 0; r < byAddress.size(); ++r) byAddress[r] = r;
    std::sort(byAddress.begin(), byAddress.end(), [&](uint32_t a, uint32_t b) { return regions[a] < regions[b]; });
    std::vector<uint32_t> next(regions.size());
    for (size_t i = 0; i < n; ++i) ++next[regionOf[i]];
    uint32_t pos = 0;
    for (uint32_t r : byAddress) pos += std::exchange(next[r], pos);

    MemoryOrder order{LargeArray<SortItem>(n), LargeArray<FileInfo*>(n)};
    for (size_t i = 0; i < n; ++i) order.records[next[regionOf[i]]++] = files[i];
    for (uint32_t at = 0; at < n; ++at) order.items[at].at = at;
    return order;
}

// Records are fetched this far ahead of the one being read; the texts,
// whose block address is in the record, half as far.
constexpr size_t RecordAhead = 48;
constexpr size_t TextAhead = 24;

// Takes each file's key, `keyOf(record)`, in memory order. `near(record)`
// is the address of the field the key is made from.
template <typename KeyOf, typename Near>
void takeKeys(MemoryOrder& order, unsigned workers, KeyOf keyOf, Near near) {
    inParts(order.items.size(), workers, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i + RecordAhead < end) __builtin_prefetch(near(order.records[i + RecordAhead]));
            order.items[i].key = keyOf(order.records[i]);
        }
    });
}

// ---- Radix sort on the 64-bit keys ----

constexpr size_t SmallRun = 32;

void insertionSort(SortItem* a, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const SortItem x = a[i];
        size_t j = i;
        for (; j > 0 && a[j - 1].key > x.key; --j) a[j] = a[j - 1];
        a[j] = x;
    }
}

// Runs up to this size stay in the cache for a sort's passes.
constexpr size_t CacheRun = 65536;

uint64_t varyingBits(const SortItem* a, size_t n) {
    uint64_t orBits = 0, andBits = ~uint64_t(0);
    for (size_t i = 0; i < n; ++i) {
        orBits |= a[i].key;
        andBits &= a[i].key;
    }
    return orBits ^ andBits;
}

// Orders the items by the highest byte in which their keys vary (not 0),
// keeping their order within each byte value; counts[b]: items with b there.
void splitByTopByte(SortItem* a, size_t n, SortItem* scratch, uint64_t varying, size_t (&counts)[256]) {
    const int shift = (63 - std::countl_zero(varying)) & ~7;
    size_t next[256];
    std::fill(std::begin(counts), std::end(counts), 0);
    for (size_t i = 0; i < n; ++i) ++counts[(a[i].key >> shift) & 0xFF];
    size_t pos = 0;
    for (int b = 0; b < 256; ++b) pos += counts[b], next[b] = pos - counts[b];
    for (size_t i = 0; i < n; ++i) scratch[next[(a[i].key >> shift) & 0xFF]++] = a[i];
    std::memcpy(a, scratch, n * sizeof(SortItem));
}

// Stable radix sort by key. Large runs are split by their highest byte
// that varies, until the pieces fit in the cache; pieces are sorted least
// significant byte first, over the bytes that vary within them only.
// `scratch` has room for n items.
void radixSort(SortItem* a, size_t n, SortItem* scratch) {
    if (n <= SmallRun) {
        insertionSort(a, n);
        return;
    }
    const uint64_t varying = varyingBits(a, n);
    if (varying == 0) return;
    if (n > CacheRun) {
        size_t counts[256];
        splitByTopByte(a, n, scratch, varying, counts);
        size_t start = 0;
        for (int b = 0; b < 256; ++b) {
            if (counts[b] > 1) radixSort(a + start, counts[b], scratch + start);
            start += counts[b];
        }
        return;
    }
    SortItem* from = a;
    SortItem* to = scratch;
    for (int shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0) continue;
        size_t counts[256] = {};
        for (size_t i = 0; i < n; ++i) ++counts[(from[i].key >> shift) & 0xFF];
        size_t pos = 0;
        for (size_t& c : counts) pos += c, c = pos - c;
        for (size_t i = 0; i < n; ++i) to[counts[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != a) std::memcpy(a, from, n * sizeof(SortItem));
}

// ---- Keys of several levels, sorted on several processors ----

// Items [begin, end) to be sorted by their keys of `level`. Level 0 keys are
// in the items from the start; a run of a later level is `keyed` once they
// have been put in.
struct Run {
    size_t begin, end, level;
    bool keyed;
    size_t size() const { return end - begin; }
};

// Number columns have keys of one level.
struct OneLevel {
    static constexpr bool Deeper = false;
    void keyRun(SortItem*, size_t, size_t) const {}
    bool goesOn(uint64_t) const { return false; }
};

// Sorts the items by their keys; with `Levels::Deeper`, items whose keys are
// equal and `goesOn` are then sorted among themselves by the keys of the
// next level, which `levels.keyRun(items, count, level)` puts in. The list
// is first split by the highest byte in which keys vary until every piece is
// a small share of the whole; the workers then finish the pieces, largest
// first, each on its own.
template <typename Levels>
void sortItems(SortItem* items, size_t n, const Levels& levels, unsigned workers) {
    LargeArray<SortItem> scratchArray(n);
    SortItem* scratch = scratchArray.data();
    auto finish = [&](Run first) {
        std::vector<Run> runs{first};
        while (!runs.empty()) {
            const Run run = runs.back();
            runs.pop_back();
            if (!run.keyed) levels.keyRun(items + run.begin, run.size(), run.level);
            radixSort(items + run.begin, run.size(), scratch + run.begin);
            if (!Levels::Deeper) continue;
            for (size_t start = run.begin; start < run.end;) {
                size_t end = start + 1;
                while (end < run.end && items[end].key == items[start].key) ++end;
                if (end - start > 1 && levels.goesOn(items[start].key))
                    runs.push_back(Run{start, end, run.level + 1, false});
                start = end;
            }
        }
    };

    std::vector<Run> pieces, pending{{0, n, 0, true}};
    const size_t share = n / (4 * workers);
    while (!pending.empty()) {
        Run run = pending.back();
        pending.pop_back();
        if (workers == 1 || run.size() <= share) {
            pieces.push_back(run);
            continue;
        }
        if (!run.keyed) {
            levels.keyRun(items + run.begin, run.size(), run.level);
            run.keyed = true;
        }
        const uint64_t varying = varyingBits(items + run.begin, run.size());
        if (varying == 0) {
            if (levels.goesOn(items[run.begin].key)) pending.push_back(Run{run.begin, run.end, run.level + 1, false});
            continue;
        }
        size_t counts[256];
        splitByTopByte(items + run.begin, run.size(), scratch + run.begin, varying, counts);
        size_t start = run.begin;
        for (size_t count : counts) {
            if (count > 1) pending.push_back(Run{start, start + count, run.level, true});
            start += count;
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const Run& a, const Run& b) { return a.size() > b.size(); });
    std::atomic<size_t> next{0};
    onWorkers(workers, [&](unsigned) {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) finish(pieces[i]);
    });
}

// Puts the files in the order of the sorted items.
void reorder(FileInfo** files, const MemoryOrder& order, unsigned workers) {
    inParts(order.items.size(), workers, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i + 32 < end) __builtin_prefetch(&order.records[order.items[i + 32].at]);
            files[i] = order.records[order.items[i].at];
        }
    });
}

// ---- Number columns ----

// Keys that order as unsigned numbers the way the column orders.
uint64_t signedKey(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t(1) << 63); }

uint64_t dateKey(double v) {
    const auto bits = std::bit_cast<uint64_t>(v + 0.0); // -0 is the same date as 0
    return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}

// ---- Text columns ----

// Texts are compared by their upper-cased bytes (ASCII letters only; every
// other byte as it is) and a text that is the beginning of another sorts
// first. A text is cut into chunks of seven bytes; a chunk's key holds them
// most significant first, and in its lowest byte how many there were, or
// TextGoesOn when more follow. Chunk keys order like the texts they come
// from; texts with equal keys that go on are told apart by the next chunk.
constexpr size_t ChunkBytes = 7;
constexpr uint64_t TextGoesOn = 8;

// Upper-cases the ASCII letters among eight bytes at once.
uint64_t upperBytes(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101;
    const uint64_t high = x & (0x80 * ones);
    const uint64_t low7 = x & (0x7F * ones);
    const uint64_t atLeastA = (low7 + (0x80 - 'a') * ones) & (0x80 * ones);
    const uint64_t pastZ = (low7 + (0x80 - 'z' - 1) * ones) & (0x80 * ones);
    const uint64_t lower = atLeastA & ~pastZ & ~high;
    return x - (lower >> 2); // 0x80 >> 2 is the case bit
}

uint64_t load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t chunkKey(std::string_view s, size_t offset) {
    static_assert(std::endian::native == std::endian::little);
    const size_t left = offset < s.size() ? s.size() - offset : 0;
    // The chunk's bytes, text byte i in byte i, read with whole-word loads
    // that stay inside the text.
    uint64_t bytes = 0;
    if (left > ChunkBytes)
        bytes = load8(s.data() + offset) & 0x00FF'FFFF'FFFF'FFFF;
    else if (left > 0 && s.size() >= 8)
        bytes = load8(s.data() + s.size() - 8) >> (8 * (8 - left)); // the last `left` bytes
    else
        for (size_t i = 0; i < left; ++i) bytes |= uint64_t(static_cast<uint8_t>(s[offset + i])) << (8 * i);
    return __builtin_bswap64(upperBytes(bytes)) | (left > ChunkBytes ? TextGoesOn : left);
}

// The whole text order, for a handful of texts.
bool lessUpper(std::string_view a, std::string_view b) {
    for (size_t offset = 0;; offset += ChunkBytes) {
        const uint64_t x = chunkKey(a, offset), y = chunkKey(b, offset);
        if (x != y) return x < y;
        if ((x & 0xFF) != TextGoesOn) return false;
    }
}

// The text column of a record.
using TextField = PackedString FileInfo::*;

// A text column's keys: the first three chunks of every text are taken in
// one pass over the list; only texts that agree on all three are read again.
struct TextLevels {
    static constexpr bool Deeper = true;
    TextField field;
    bool desc;
    const FileInfo* const* records;
    LargeArray<uint64_t> chunk1, chunk2;

    uint64_t ordered(uint64_t key) const { return desc ? ~key : key; }
    std::string_view text(size_t at) const { return (records[at]->*field).view(); }

    void keyRun(SortItem* a, size_t n, size_t level) const {
        if (level <= 2) {
            const uint64_t* chunks = level == 1 ? chunk1.data() : chunk2.data();
            for (size_t i = 0; i < n; ++i) {
                if (i + 32 < n) __builtin_prefetch(chunks + a[i + 32].at);
                a[i].key = chunks[a[i].at];
            }
            return;
        }
        for (size_t i = 0; i < n; ++i) a[i].key = ordered(chunkKey(text(a[i].at), level * ChunkBytes));
    }
    bool goesOn(uint64_t key) const { return (ordered(key) & 0xFF) == TextGoesOn; }
};

void sortTexts(FileInfo** files, MemoryOrder& order, bool desc, TextField field) {
    const size_t n = order.items.size();
    const unsigned workers = workersFor(n);
    TextLevels levels{field, desc, order.records.data(), LargeArray<uint64_t>(n), LargeArray<uint64_t>(n)};
    inParts(n, workers, [&](size_t begin, size_t end) {
        const LargeArray<FileInfo*>& records = order.records;
        for (size_t i = begin; i < end; ++i) {
            if (i + RecordAhead < end) __builtin_prefetch(&(records[i + RecordAhead]->*field));
            if (i + TextAhead < end) __builtin_prefetch((records[i + TextAhead]->*field).c_str());
            const std::string_view t = (records[i]->*field).view();
            order.items[i].key = levels.ordered(chunkKey(t, 0));
            levels.chunk1[i] = levels.ordered(chunkKey(t, ChunkBytes));
            levels.chunk2[i] = levels.ordered(chunkKey(t, 2 * ChunkBytes));
        }
    });
    sortItems(order.items.data(), n, levels, workers);
    reorder(files, order, workers);
}

// Engines hand the files of one folder the same folder-path text (one
// shared block), so a few thousand texts can stand behind millions of files.
// Then it is cheaper to order the distinct texts once and the files by their
// text's rank. Returns false, sorting nothing (item keys are left written),
// when the texts are not shared enough for that to pay.
bool sortSharedTexts(FileInfo** files, MemoryOrder& order, bool desc, TextField field) {
    const size_t n = order.items.size();
    auto text = [field](const FileInfo* f) { return (f->*field).view(); };
    const size_t limit = n / 4;
    // The blocks seen so far, in an open-addressing table kept at most half
    // full, each with the number of its distinct text.
    struct Slot {
        const char* block = nullptr;
        uint32_t id = 0;
    };
    std::vector<Slot> table(1024);
    int tableBits = 10;
    auto home = [&tableBits](const char* block) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(block) * 0x9E3779B97F4A7C15) >> (64 - tableBits));
    };
    auto find = [&](const char* block) -> Slot& {
        const size_t mask = table.size() - 1;
        for (size_t h = home(block);; h = (h + 1) & mask)
            if (table[h].block == block || table[h].block == nullptr) return table[h];
    };
    static const char noText = 0; // every empty text, whichever record holds it
    std::vector<const FileInfo*> distinct;
    LargeArray<SortItem>& items = order.items;
    const LargeArray<FileInfo*>& records = order.records;
    for (size_t i = 0; i < n; ++i) {
        if (i + RecordAhead < n) __builtin_prefetch(&(records[i + RecordAhead]->*field));
        const std::string_view t = text(records[i]);
        const char* block = t.empty() ? &noText : t.data();
        Slot* slot = &find(block);
        if (slot->block == nullptr) {
            if (distinct.size() >= limit) return false;
            if (2 * (distinct.size() + 1) > table.size()) {
                std::vector<Slot> old(table.size() * 2);
                old.swap(table);
                ++tableBits;
                for (const Slot& s : old)
                    if (s.block) find(s.block) = s;
                slot = &find(block);
            }
            *slot = Slot{block, static_cast<uint32_t>(distinct.size())};
            distinct.push_back(records[i]);
        }
        items[i].key = slot->id;
    }

    std::vector<uint32_t> byText(distinct.size());
    for (uint32_t i = 0; i < byText.size(); ++i) byText[i] = i;
    std::sort(byText.begin(), byText.end(),
              [&](uint32_t a, uint32_t b) { return lessUpper(text(distinct[a]), text(distinct[b])); });
    // Equal texts in different blocks share a rank.
    std::vector<uint64_t> rank(distinct.size());
    uint64_t r = 0;
    for (size_t i = 0; i < byText.size(); ++i) {
        if (i > 0 && lessUpper(text(distinct[byText[i - 1]]), text(distinct[byText[i]]))) ++r;
        rank[byText[i]] = desc ? ~r : r;
    }
    for (SortItem& it : items) it.key = rank[it.key];
    const unsigned workers = workersFor(n);
    sortItems(items.data(), n, OneLevel{}, workers);
    reorder(files, order, workers);
    return true;
}

} // namespace

void SortResults(int column, int direction) {
    const size_t n = static_cast<size_t>(std::max<int32_t>(FoundCount, 0));
    if (n < 2 || column < SortNone || column > SortReason) return;
    if (column == SortNone && direction == 0) return;
    const bool desc = direction != 0;
    FileInfo** files = FoundFiles.data();
    MemoryOrder order = inMemoryOrder(files, n);

    if (column == SortFileName) {
        sortTexts(files, order, desc, &FileInfo::FileName);
        return;
    }
    if (column == SortPath) {
        if (!sortSharedTexts(files, order, desc, &FileInfo::FolderPath))
            sortTexts(files, order, desc, &FileInfo::FolderPath);
        return;
    }
    auto keyOf = [column, desc](const FileInfo* f) {
        uint64_t key = 0;
        switch (column) {
        case SortNone: key = signedKey(f->RecordNo); break;
        // Status, size and dates list the highest first in direction 0.
        case SortStatus: key = ~signedKey(f->Status); break;
        case SortSize: key = ~signedKey(f->FileSize); break;
        case SortCreated: key = ~dateKey(f->Created); break;
        case SortModified: key = ~dateKey(f->Modified); break;
        case SortState: key = f->Exists ? 1 : 0; break;
        case SortReason: key = uint64_t(f->RatingReason) << 8 | uint8_t(127 - f->Status); break;
        }
        return desc && column != SortNone ? ~key : key;
    };
    auto near = [column](const FileInfo* f) -> const void* {
        switch (column) {
        case SortStatus: return &f->Status;
        case SortSize: return &f->FileSize;
        case SortCreated: return &f->Created;
        case SortModified: return &f->Modified;
        case SortState: return &f->Exists;
        case SortReason: return &f->RatingReason;
        default: return &f->RecordNo;
        }
    };
    const unsigned workers = workersFor(n);
    takeKeys(order, workers, keyOf, near);
    sortItems(order.items.data(), n, OneLevel{}, workers);
    reorder(files, order, workers);
}

} // namespace rtv
