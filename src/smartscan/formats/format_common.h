// What the end finders share: the allocation stop, staying responsive while
// they read, and plain byte searches.
#pragma once

#include "common/byte_view.h"
#include "smartscan/disk_stream.h"
#include "smartscan/smart_filters.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace rtv::smart {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * 1024;

// Lets pending events run when there is no scan thread (a preview, a test),
// and tells the user every 5 seconds that a long end search is still going.
class Responsiveness {
public:
    explicit Responsiveness(TScanThread* thread);
    void tick();

private:
    TScanThread* m_thread;
    std::chrono::steady_clock::time_point m_last;
};

// First offset >= `from` in [data, data + length) where `needle` starts with
// all its bytes inside the range; -1 when none.
int64_t findBytes(const uint8_t* data, int64_t length, std::string_view needle, int64_t from = 0);

// A read buffer for `chunk` bytes at `position`: no larger than what the
// device still holds there (a small image, a fuzz input).
inline int64_t chunkAt(const TCurrentDiskStream& s, int64_t position, int64_t chunk) {
    const int64_t left = s.Size() - position;
    return left <= 0 ? 0 : (left < chunk ? left : chunk);
}

// Reads on from `start` in the format's chunks of `chunk` bytes, but fetches
// each chunk in pieces that grow from 64 KiB, so that a file that ends early
// costs only the bytes up to its end. Pieces never cross a chunk boundary
// and are whole sectors, so the checks a format makes per chunk stay where
// they were.
class PieceReader {
public:
    PieceReader(const TCurrentDiskStream& s, int64_t start, int64_t chunk) : m_s(s), m_start(start), m_chunk(chunk) {}
    bool atChunkStart() const { return m_read % m_chunk == 0; }
    int64_t total() const { return m_read; }
    // The size of the next piece (0 at the end of the device).
    int64_t nextSize() const {
        const int64_t toBoundary = m_chunk - m_read % m_chunk;
        return chunkAt(m_s, m_start + m_read, m_piece < toBoundary ? m_piece : toBoundary);
    }
    // Reads the next piece into `dest` (room for nextSize() bytes).
    int64_t read(uint8_t* dest) {
        const int64_t got = int64_t(m_s.ReadAt(m_start + m_read, dest, nextSize()).delivered);
        m_read += got;
        if (m_piece < m_chunk) m_piece *= 2;
        return got;
    }

private:
    const TCurrentDiskStream& m_s;
    int64_t m_start, m_chunk, m_read = 0, m_piece = 64 * KiB;
};

// The bytes from the stream's position on, seen through a window that moves
// one piece at a time and keeps the last `keep` bytes of the window before in
// front of the new ones, so that a marker of up to keep + 1 bytes cut by a
// piece boundary is still whole in one window. Stops at the end of the
// device, on a stop request, and at a chunk start once more than `limit`
// bytes were read or the allocation test says so.
class SlidingWindow {
public:
    SlidingWindow(TCurrentDiskStream& s, TScanThread* thread, int64_t chunk, int64_t keep, int64_t limit)
        : m_s(s), m_start(s.Position()), m_reader(s, m_start, chunk), m_keep(keep), m_limit(limit),
          m_responsiveness(thread) {}
    // Moves on; false when there is nothing more to see.
    bool next();
    const uint8_t* data() const { return m_buffer.data(); }
    int64_t size() const { return m_size; }
    // Distance from the start position of data()[0].
    int64_t origin() const { return m_reader.total() - m_size; }

private:
    TCurrentDiskStream& m_s;
    int64_t m_start;
    PieceReader m_reader;
    int64_t m_keep, m_limit;
    Responsiveness m_responsiveness;
    std::vector<uint8_t> m_buffer;
    int64_t m_size = 0;
};

// A candidate file's bytes from its header on, for end finders that walk the
// format's own structure: each look asks for a few bytes at an offset, and
// they arrive through a buffer that reads ahead, growing while the walk goes
// forward and starting small again after a jump (over a movie's data, say).
// The buffer's memory is `home`'s, lent for the walk and given back after.
class FileBytes {
public:
    FileBytes(TCurrentDiskStream& s, TScanThread* thread, std::vector<uint8_t>& home, int64_t limit);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    // `n` bytes at `offset` from the header; nullptr when they lie beyond the
    // limit or the device's end, in space the allocation test stops at, or
    // after a stop request. The bytes stay there until the next call.
    const uint8_t* at(int64_t offset, int64_t n);
    // Bytes the device holds from the header on.
    int64_t available() const { return m_s.Size() - m_h; }

private:
    TCurrentDiskStream& m_s;
    int64_t m_h, m_limit;
    std::vector<uint8_t>& m_home;
    std::vector<uint8_t> m_buffer;
    Responsiveness m_responsiveness;
    int64_t m_base = 0, m_length = 0, m_ahead = 8 * KiB;
};

inline bool startsWith(const uint8_t* data, int64_t length, std::string_view magic) {
    return length >= static_cast<int64_t>(magic.size()) && std::memcmp(data, magic.data(), magic.size()) == 0;
}

// ---- Dates inside files (dates.cpp) ----------------------------------------

// The value of a file without a date: NaN, which every date text shows as
// empty and the writer of recovered files leaves alone.
double noFileDate();
// A local date-time from its parts; noFileDate() when they are no date.
double localDateTime(int year, int month, int day, int hour, int minute, int second);
// The local date-time of an instant in seconds since 1970 UTC.
double localFromUnix(int64_t seconds);
// Exif's DateTimeOriginal from a TIFF structure (header on), or noFileDate().
double exifDateOriginal(ByteView tiff);
// The creation time of a movie header box's payload (version on), or
// noFileDate().
double movieCreationTime(ByteView mvhd);

// ---- The format families' tables ----------------------------------------

// Each family file holds one constant table of its formats; the registry is
// the union of these, so a new format is one row in its family's table.
std::span<const TSmartFilterInfo> imageFormats();
std::span<const TSmartFilterInfo> compoundFormats();
std::span<const TSmartFilterInfo> packageFormats();
std::span<const TSmartFilterInfo> archiveFormats();
std::span<const TSmartFilterInfo> pdfFormats();
std::span<const TSmartFilterInfo> rawPhotoFormats();
std::span<const TSmartFilterInfo> movieFormats();
std::span<const TSmartFilterInfo> audioFormats();

// What every row must hold, checked where each table is written: a number
// that has a bit in a 64-bit mask, both functions, a size limit, and its
// carved-file extension among its extensions.
constexpr bool wellFormed(std::span<const TSmartFilterInfo> rows) {
    for (const TSmartFilterInfo& r : rows)
        if (r.FormatId < 1 || r.FormatId > 63 || !r.IsHeader || !r.FindEnd || r.MaxSize <= 0 ||
            !r.hasExtension(r.Extension))
            return false;
    return true;
}

// ---- What the end finders keep between calls -----------------------------

// The archive end search's last answer, so that the end finder that follows
// a header test does not search again.
struct PackageCache {
    uint64_t stream = 0; // stream serial; 0: nothing cached
    int64_t header = -1;
    uint32_t cdOffset = 0;
    uint32_t cdSize = 0;
    int64_t totalSize = 0; // 0 when no end was found
    uint8_t parts = 0;     // which office parts the central directory lists
};

// One home for the SmartScan's state: read buffers whose memory the end
// finders reuse from one call to the next, and the package tests' searches.
// resetSmartRun() empties it.
struct SmartRun {
    std::vector<uint8_t> jpegBuffer, pngBuffer, gifBuffer, walkBuffer;
    PackageCache officeSearch, openOfficeSearch;
    // The writer of carved files keeps its copy buffer, which is never
    // cleared: every byte of it that goes out was read first.
    std::unique_ptr<uint8_t[]> copyBuffer;
};
extern SmartRun SmartRunState;

} // namespace rtv::smart
