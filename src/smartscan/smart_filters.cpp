/*
 * Builds the format registry once from the constant family tables and keeps it sorted by FormatId,
 * with one Enabled flag per row that resetSmartRun and ApplySmartScanMask set. Mask building,
 * naming and parsing read the tables or the registry, and DetectFormat and SmartDispatch::detect
 * pick the first enabled header test that accepts a sector. SmartDispatch groups the enabled rows
 * by first byte and handles the row with no first bytes (ZIP) through per-sector marks that a
 * vectorised search for end records sets. FindFormatEnd runs a row's end finder, while
 * SlidingWindow and FileBytes give end finders the candidate's bytes in chunks and keep the front
 * end responsive.
 */
#include "smartscan/smart_filters.h"

#include "common/records.h"
#include "common/scan_thread.h"
#include "common/status.h"
#include "smartscan/formats/format_common.h"
#include "platform/memory.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtv {

// Filled by ensureSmartFormats; Enabled flags change with each scan's selection.
std::vector<TSmartFilterRec> SmartFilters;
// Reset to its default by resetSmartRun between runs.
smart::SmartRun smart::SmartRunState;

namespace {
// Guards the one-time registration in ensureSmartFormats, even when several threads call it at
// once.
std::once_flag g_registered;

// The format families, each a constant table.
constexpr std::span<const TSmartFilterInfo> (*kFamilies[])() = {
    smart::imageFormats, smart::compoundFormats, smart::packageFormats, smart::archiveFormats, smart::pdfFormats,
    smart::movieFormats, smart::audioFormats,    smart::rawPhotoFormats,
};

// The groups as the user names them: on the command line, and in the
// status line of a scan whose selection is exactly one group.
struct GroupName {
    int8_t Group;
    std::string_view Word;
    std::string_view MaskName;
};
// Group 0 stands for every format: SmartGroupMask gives it all bits, and smartGroupWords lists it
// last.
constexpr GroupName kGroupNames[] = {
    {0, "ALL", "All Supported File Types"},
    {GroupImages, "IMAGES", "All Supported Image Types"},
    {GroupArchives, "ARCHIVES", "All Supported Archive Types"},
    {GroupMsOffice, "OFFICE", "All Supported MS Office Documents"},
    {GroupDocuments, "DOCUMENTS", "All Other Supported Documents"},
    {GroupOpenOffice, "OPENOFFICE", "All Supported Open Office Documents"},
    {GroupVideo, "VIDEO", "All Supported Video Types"},
    {GroupAudio, "AUDIO", "All Supported Audio Types"},
    {GroupRawPhotos, "RAW", "All Supported RAW Photo Types"},
};

} // namespace

// A low of 0 counts as not yet set, so the first row always replaces it; ids 3, 1 and 19 give
// "1-19".
std::string smartFormatNumbers() {
    int32_t low = 0, high = 0;
    for (const auto& family : kFamilies)
        for (const TSmartFilterInfo& f : family()) {
            if (low == 0 || f.FormatId < low) low = f.FormatId;
            high = std::max(high, f.FormatId);
        }
    return std::to_string(low) + "-" + std::to_string(high);
}

void ensureSmartFormats() {
    // After the first call this only checks the flag, so every entry point can call it freely.
    std::call_once(g_registered, [] {
        for (const auto& family : kFamilies)
            for (const TSmartFilterInfo& f : family()) RegisterSmartFilter(f);
    });
}

// The info is copied into the record's base part; stable_sort keeps rows with equal FormatId in
// registration order.
void RegisterSmartFilter(const TSmartFilterInfo& info) {
    TSmartFilterRec rec;
    static_cast<TSmartFilterInfo&>(rec) = info;
    rec.Enabled = true;
    SmartFilters.push_back(std::move(rec));
    std::stable_sort(SmartFilters.begin(), SmartFilters.end(),
                     [](const TSmartFilterRec& a, const TSmartFilterRec& b) { return a.FormatId < b.FormatId; });
}

void resetSmartRun() {
    ensureSmartFormats();
    for (auto& f : SmartFilters) f.Enabled = true;
    smart::SmartRunState = smart::SmartRun{};
}

// A value that is not a named group is returned unchanged as a mask; a named group sets bit
// FormatId for each of its formats, and group 0 sets the bits of all of them.
SmartMask SmartGroupMask(int32_t group) {
    const bool named = std::any_of(std::begin(kGroupNames), std::end(kGroupNames),
                                   [group](const GroupName& g) { return g.Group == group; });
    if (!named) return static_cast<SmartMask>(group);
    // Reads the tables themselves, not the registry: the masks are wanted
    // during static initialisation (the settings' default).
    SmartMask mask = 0;
    for (const auto& family : kFamilies)
        for (const TSmartFilterInfo& f : family())
            if (group == 0 || f.Group == group) mask |= SmartMask(1) << f.FormatId;
    return mask;
}

std::string smartGroupWords() {
    std::string out;
    // Starts at 1 and wraps with the modulo, so index 0 ("ALL") is appended last: with nine names,
    // i = 9 reads index 0.
    for (size_t i = 1; i <= std::size(kGroupNames); ++i) // "all" last
        out.append(out.empty() ? "" : ", ").append(kGroupNames[i % std::size(kGroupNames)].Word);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Extensions of every format in the group, duplicates kept, in byte order.
std::string smartGroupExtensions(int8_t group) {
    std::vector<std::string_view> names;
    for (const auto& family : kFamilies)
        for (const TSmartFilterInfo& f : family())
            if (f.Group == group) names.push_back(f.Extension);
    std::sort(names.begin(), names.end());
    std::string out;
    for (std::string_view n : names) out.append(out.empty() ? "" : ", ").append(n);
    return out;
}

// The first group whose mask matches wins, and ALL is tried first, so a mask that equals both ALL
// and one group is named as ALL.
std::string SmartScanMaskName(SmartMask mask) {
    for (const GroupName& g : kGroupNames)
        if (mask == SmartGroupMask(g.Group)) return std::string(g.MaskName);
    return "Mixed file types";
}

// Only ids 1 to 63 can be enabled; the range check also keeps the shift below the 64-bit width.
void ApplySmartScanMask(SmartMask mask) {
    ensureSmartFormats();
    for (auto& f : SmartFilters)
        f.Enabled = f.FormatId > 0 && f.FormatId < 64 && ((mask >> f.FormatId) & 1) != 0;
}

// Either one hex mask ("0x..." with at least one digit) or a comma-separated list of group words,
// format numbers and extensions whose bits are ORed together; "images,19" gives the images mask
// plus bit 19.
bool parseSmartFormats(std::string_view list, SmartMask& mask, std::string& error) {
    ensureSmartFormats();
    mask = 0;
    // A whole mask, as the settings store it.
    if (list.size() > 2 && list[0] == '0' && (list[1] == 'x' || list[1] == 'X')) {
        uint64_t v = 0;
        for (char c : list.substr(2)) {
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                  ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                  ? c - 'A' + 10
                                                                    : -1;
            // A value above 2^60 - 1 would overflow when multiplied by 16, so it is rejected
            // before the next digit is added.
            if (d < 0 || v > 0xFFFFFFFFFFFFFFF) {
                error = "bad mask '" + std::string(list) + "'";
                return false;
            }
            v = v * 16 + static_cast<uint64_t>(d);
        }
        // Zero, or any bit outside SmartMaskAll, is refused.
        if (v == 0 || (v & ~SmartMaskAll) != 0) {
            error = "mask '" + std::string(list) + "' names no format or formats beyond " + smartFormatNumbers();
            return false;
        }
        mask = v;
        return true;
    }
    size_t pos = 0;
    // Going up to and including size() handles the part after the last comma; pos becomes size() +
    // 1 once the final part is taken.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string word = upperAscii(list.substr(pos, comma - pos));
        pos = comma + 1;
        // Empty parts, as in "jpg,,png" or a trailing comma, are skipped.
        if (word.empty()) continue;
        const auto group = std::find_if(std::begin(kGroupNames), std::end(kGroupNames),
                                         [&word](const GroupName& g) { return g.Word == word; });
        if (group != std::end(kGroupNames)) {
            mask |= SmartGroupMask(group->Group);
        } else if (word.find_first_not_of("0123456789") == std::string::npos) {
            // Words of more than two digits become 0 rather than reaching stoi, so stoi never sees
            // an out-of-range number.
            const int id = word.size() <= 2 ? std::stoi(word) : 0;
            if (!smartFilter(id)) {
                error = "no format number " + word + " (" + smartFormatNumbers() + ")";
                return false;
            }
            mask |= SmartMask(1) << id;
        } else {
            // One extension may belong to several formats; each of them is added.
            bool known = false;
            for (const auto& f : SmartFilters)
                if (f.hasExtension(word)) {
                    mask |= SmartMask(1) << f.FormatId;
                    known = true;
                }
            if (!known) {
                error = "unknown format '" + std::string(word) + "'";
                return false;
            }
        }
    }
    if (mask == 0) {
        error = "no format given";
        return false;
    }
    return true;
}

// Tries the enabled rows in FormatId order, and the first header test that accepts wins. The
// stream is set back to its starting position before each test and before returning, so the
// caller's position is unchanged.
SmartDetection DetectFormat(TCurrentDiskStream& stream, const uint8_t* buffer, int64_t length) {
    ensureSmartFormats();
    const int64_t at = stream.Position();
    for (const auto& f : SmartFilters) {
        if (!f.Enabled) continue;
        stream.Seek(at);
        if (f.IsHeader(stream, buffer, length)) {
            stream.Seek(at);
            return {true, f.FormatId, std::string(f.Extension), f.SkipFound};
        }
    }
    stream.Seek(at);
    return {};
}

const TSmartFilterRec* smartFilter(int32_t formatId) {
    ensureSmartFormats();
    for (const auto& f : SmartFilters)
        if (f.FormatId == formatId) return &f;
    return nullptr;
}

// A disabled or unknown format gives an empty result. The stream position is restored, and an
// invalid result is cleared whole so that no partial Size or HeaderOffset reaches the caller.
SmartEnd FindFormatEnd(TCurrentDiskStream& stream, int32_t formatId, TScanThread* thread) {
    SmartEnd end;
    const TSmartFilterRec* f = smartFilter(formatId);
    if (!f || !f->Enabled) return end;
    const int64_t at = stream.Position();
    int32_t valid = 0;
    try {
        f->FindEnd(stream, formatId, end.Size, thread, end.HeaderOffset, valid);
    } catch (const std::bad_alloc&) {
        // A size read from the candidate asked for more memory than there
        // is: this candidate is not a file. The stream's reads give bad
        // sectors as zeros and the device's end in their results, so nothing
        // else is expected here.
        valid = 0;
    }
    stream.Seek(at);
    end.Valid = valid != 0;
    if (!end.Valid) end = SmartEnd{};
    return end;
}

// 0 for an unknown format id.
int64_t MaxSizeOf(int32_t formatId) {
    const TSmartFilterRec* f = smartFilter(formatId);
    return f ? f->MaxSize : 0;
}

// Only the text after the last dot counts, uppercased: "a.tar.gz" is tested as "GZ". A name
// without a dot never matches.
bool MatchesEnabledExtension(std::string_view fileName) {
    ensureSmartFormats();
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = upperAscii(fileName.substr(dot + 1));
    return std::any_of(SmartFilters.begin(), SmartFilters.end(),
                       [&ext](const TSmartFilterRec& f) { return f.Enabled && f.hasExtension(ext); });
}

void ReportAnalyzing(TScanThread* thread) {
    ThreadReplaceStatus(thread, "Analyzing file structure. Please be patient ...");
}

// Takes a snapshot of the Enabled flags, so the dispatch must be built after the selection is
// applied. Because SmartFilters is sorted, each first-byte list is in FormatId order. A row with
// no first bytes is kept aside as m_zip, and if several have none, the last one is kept.
SmartDispatch::SmartDispatch() {
    ensureSmartFormats();
    for (const auto& f : SmartFilters) {
        if (!f.Enabled) continue;
        if (f.FirstBytes.empty()) {
            m_zip = &f;
            continue;
        }
        for (unsigned char c : f.FirstBytes) m_byFirstByte[c].push_back(&f);
    }
}

void SmartDispatch::markZipSectors(const uint8_t* block, int64_t length) {
    clearZipMarks(length);
    markZipPiece(block, 0, length);
}

// One mark per 512-byte sector, rounded up: 1000 bytes give 2 sectors.
void SmartDispatch::clearZipMarks(int64_t length) {
    if (!m_zip) return;
    m_zipSectors.assign(static_cast<size_t>((length + 511) / 512), 0);
}

namespace {

// A ZIP end record at `at` counts for its sector when all four bytes lie
// inside it, so pieces of whole sectors can be marked one by one.
void markEndRecord(std::vector<uint8_t>& sectors, const uint8_t* block, int64_t at) {
    // at % 512 <= 508 keeps all four record bytes in one sector (at = 508 covers bytes 508 to
    // 511), so a record is never split across pieces.
    if (block[at] == 'P' && block[at + 1] == 'K' && at % 512 <= 508 && static_cast<size_t>(at / 512) < sectors.size())
        sectors[static_cast<size_t>(at / 512)] = 1;
}

// Where the bytes 05 06 of a ZIP end record ("PK" 05 06) may stand: the
// search runs over every byte of the drive, so it looks at 32 or 64
// positions at a time for 05 followed by 06, and only where they stand is
// "PK" checked. Each returns where it stopped; the rest is for the plain
// loop.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RTV_ZIP_AVX2 1
// i is the position of the 05 byte, and the record starts at i - 2. Each step compares 64
// positions; the loads reach i + 64, hence i + 65 <= length. Bit k set means block[i + k] == 5 and
// block[i + k + 1] == 6.
__attribute__((target("avx2"))) int64_t findEndRecordsAvx2(const uint8_t* block, int64_t from, int64_t length,
                                                           std::vector<uint8_t>& sectors) {
    const __m256i five = _mm256_set1_epi8(5), six = _mm256_set1_epi8(6);
#define RTV_LOAD256(at) _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(block + (at)))
    int64_t i = from + 2;
    for (; i + 65 <= length; i += 64) {
        const __m256i a =
            _mm256_and_si256(_mm256_cmpeq_epi8(RTV_LOAD256(i), five), _mm256_cmpeq_epi8(RTV_LOAD256(i + 1), six));
        const __m256i b = _mm256_and_si256(_mm256_cmpeq_epi8(RTV_LOAD256(i + 32), five),
                                           _mm256_cmpeq_epi8(RTV_LOAD256(i + 33), six));
        const uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                              uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
        for (uint64_t m = bits; m != 0; m &= m - 1) markEndRecord(sectors, block, i + __builtin_ctzll(m) - 2);
    }
#undef RTV_LOAD256
    // The first record start not yet examined, where the next search continues.
    return i - 2;
}
#endif

#if defined(__SSE2__)
// The same search as the AVX2 version, 32 positions per step; the loads reach i + 32, hence i + 33
// <= length.
int64_t findEndRecordsSse2(const uint8_t* block, int64_t from, int64_t length, std::vector<uint8_t>& sectors) {
    const __m128i five = _mm_set1_epi8(5), six = _mm_set1_epi8(6);
    const auto load = [&](int64_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at)); };
    int64_t i = from + 2;
    for (; i + 33 <= length; i += 32) {
        const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(load(i), five), _mm_cmpeq_epi8(load(i + 1), six));
        const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(load(i + 16), five), _mm_cmpeq_epi8(load(i + 17), six));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                              static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
        for (unsigned m = bits; m != 0; m &= m - 1) markEndRecord(sectors, block, i + __builtin_ctz(m) - 2);
    }
    return i - 2;
}
#endif

} // namespace

void SmartDispatch::markZipPiece(const uint8_t* block, int64_t from, int64_t count) {
    if (!m_zip) return;
    const int64_t length = from + count;
    int64_t i = from;
#if defined(RTV_ZIP_AVX2)
    // The CPU check runs once; the SSE2 and plain loops then go on from wherever the previous one
    // stopped.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) i = findEndRecordsAvx2(block, i, length, m_zipSectors);
#endif
#if defined(__SSE2__)
    i = findEndRecordsSse2(block, i, length, m_zipSectors);
#endif
    // The last few positions, where a full-width load would read past length.
    for (; i + 4 <= length; ++i)
        if (block[i + 2] == 5 && block[i + 3] == 6) markEndRecord(m_zipSectors, block, i);
}

// Walks the candidates for the sector's first byte in FormatId order and slots the ZIP test in by
// its id, but only when the sector is marked. The first header test that accepts wins, and the
// stream is set back to its starting position before each test and before returning.
const TSmartFilterRec* SmartDispatch::detect(TCurrentDiskStream& stream, const uint8_t* buffer, int64_t length,
                                             int64_t sector) const {
    if (length <= 0) return nullptr;
    const auto& list = m_byFirstByte[buffer[0]];
    const bool zip = m_zip && sector >= 0 && static_cast<size_t>(sector) < m_zipSectors.size() &&
                     m_zipSectors[static_cast<size_t>(sector)];
    const int64_t at = stream.Position();
    bool zipTried = !zip;
    for (const TSmartFilterRec* f : list) {
        if (!zipTried && m_zip->FormatId < f->FormatId) {
            zipTried = true;
            stream.Seek(at);
            if (m_zip->IsHeader(stream, buffer, length)) return stream.Seek(at), m_zip;
        }
        stream.Seek(at);
        if (f->IsHeader(stream, buffer, length)) return stream.Seek(at), f;
    }
    // ZIP's id is above every candidate's, or the list was empty.
    if (!zipTried) {
        stream.Seek(at);
        if (m_zip->IsHeader(stream, buffer, length)) return stream.Seek(at), m_zip;
    }
    stream.Seek(at);
    return nullptr;
}

namespace smart {

Responsiveness::Responsiveness(TScanThread* thread) : m_thread(thread), m_last(std::chrono::steady_clock::now()) {}

// The front end gets a turn on every call; the status line is replaced at most once every 5
// seconds.
void Responsiveness::tick() {
    LetFrontEndRun(m_thread);
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last >= std::chrono::seconds(5)) {
        m_last = now;
        ReportAnalyzing(m_thread);
    }
}

bool SlidingWindow::next() {
    const int64_t kept = std::min(m_keep, m_size);
    // The last m_keep bytes of the previous chunk are moved to the front, so a marker cut by a
    // chunk boundary is still seen whole.
    if (kept > 0) std::memmove(m_buffer.data(), m_buffer.data() + m_size - kept, static_cast<size_t>(kept));
    m_size = 0;
    // Before each new chunk it checks the limit and a stop on allocation, and sets the stream's
    // position.
    if (m_reader.atChunkStart()) {
        if (m_reader.total() > m_limit) return false;
        m_s.Seek(m_start + m_reader.total());
        if (m_s.AllocationStop()) return false;
        m_responsiveness.tick();
    }
    const auto room = static_cast<size_t>(kept + m_reader.nextSize());
    if (m_buffer.size() < room) m_buffer.resize(room);
    const int64_t got = m_reader.read(m_buffer.data() + kept);
    // false ends the walk on a short or failed read or on a stop request.
    if (got <= 0 || StopRequested) return false;
    m_size = kept + got;
    return true;
}

// Borrows the caller's buffer and hands it back in the destructor, so its allocation is reused
// from one candidate to the next.
FileBytes::FileBytes(TCurrentDiskStream& s, TScanThread* thread, std::vector<uint8_t>& home, int64_t limit)
    : m_s(s), m_h(s.Position()), m_limit(limit), m_home(home), m_buffer(std::move(home)), m_responsiveness(thread) {}

FileBytes::~FileBytes() { m_home = std::move(m_buffer); }

const uint8_t* FileBytes::at(int64_t offset, int64_t n) {
    // Written as offset > limit - n so that offset + n cannot overflow. A request outside the
    // limit or the available bytes gives nullptr.
    if (offset < 0 || n < 0 || offset > m_limit - n || offset > available() - n) return nullptr;
    if (offset >= m_base && offset + n <= m_base + m_length) return m_buffer.data() + (offset - m_base);
    if (StopRequested) return nullptr;
    // Reading on where the last read ended doubles the next read; a jump
    // starts again small, so a walk that skips a movie's data does not read
    // it, and one that looks at a box every megabyte reads little.
    const int64_t base = offset / 512 * 512;
    // The read counts as onward when its sector-aligned start lies inside the current window or
    // right at its end. Example: a first at(0, 16) reads 8 KiB; a following at(8192, 4) starts at
    // m_base + m_length, so it reads 16 KiB.
    const bool onward = m_length > 0 && base >= m_base && base <= m_base + m_length;
    m_ahead = onward ? std::min<int64_t>(m_ahead * 2, 4 * MiB) : 8 * KiB;
    const int64_t want = std::min({std::max(m_ahead, offset + n - base), available() - base, m_limit - base});
    m_s.Seek(m_h + base);
    if (m_s.AllocationStop()) return nullptr;
    m_responsiveness.tick();
    // Grows without clearing what is then overwritten: resize keeps the
    // bytes it has and the read fills the rest.
    if (m_buffer.size() < static_cast<size_t>(want)) m_buffer.resize(static_cast<size_t>(want));
    const int64_t got = int64_t(m_s.ReadAt(m_h + base, m_buffer.data(), want).delivered);
    m_base = base;
    m_length = got;
    // A short read that does not cover the request gives nullptr, but the bytes read stay cached.
    if (offset + n > base + got) return nullptr;
    return m_buffer.data() + (offset - base);
}

// Returns the match's offset from data, not from `from`; -1 for a negative start, an empty needle,
// too few bytes left, or no match.
int64_t findBytes(const uint8_t* data, int64_t length, std::string_view needle, int64_t from) {
    const int64_t n = static_cast<int64_t>(needle.size());
    if (from < 0 || n == 0 || length - from < n) return -1;
    const void* hit = platform::findBytes(data + from, static_cast<size_t>(length - from), needle.data(), needle.size());
    return hit ? static_cast<const uint8_t*>(hit) - data : -1;
}

} // namespace smart
} // namespace rtv
