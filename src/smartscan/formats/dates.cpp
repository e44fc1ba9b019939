// The dates carved files carry inside them: the Exif DateTimeOriginal of
// pictures (JPEG, TIFF-based RAW, HEIF) and the creation time in a movie's
// header (ISO base media). A carved file has no directory entry; these are
// the only dates it has.
#include "smartscan/formats/format_common.h"

#include "common/byte_view.h"
#include "platform/system.h"

#include <cmath>
#include <limits>

namespace rtv::smart {

namespace {

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t DaysTo1970 = 25569; // from 1899-12-30, where local date-times count from

// A TIFF structure (Exif is one) in memory, in its own byte order.
class TiffView {
public:
    explicit TiffView(ByteView v) : m_v(v), m_big(v.u8(0) == 'M') {}
    uint16_t u16(size_t at) const { return m_big ? m_v.u16be(at) : m_v.u16le(at); }
    uint32_t u32(size_t at) const { return m_big ? m_v.u32be(at) : m_v.u32le(at); }
    // The entry of `tag` in the directory at `ifd`, or 0.
    size_t entry(size_t ifd, uint16_t tag) const {
        if (!m_v.has(ifd, 2)) return 0;
        const size_t count = u16(ifd);
        for (size_t i = 0; i < count && m_v.has(ifd + 2 + i * 12, 12); ++i)
            if (u16(ifd + 2 + i * 12) == tag) return ifd + 2 + i * 12;
        return 0;
    }
    ByteView bytes() const { return m_v; }

private:
    ByteView m_v;
    bool m_big;
};

} // namespace

double noFileDate() { return std::numeric_limits<double>::quiet_NaN(); }

double localDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || hour < 0 || minute < 0 || second < 0)
        return noFileDate();
    const int64_t days = daysFromCivil(year, unsigned(month), unsigned(day)) + DaysTo1970;
    return double(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

double localFromUnix(int64_t seconds) {
    const int64_t local = seconds + platform::utcOffsetAt(seconds);
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    return double(days + DaysTo1970) + double(local - days * 86400) / 86400.0;
}

double exifDateOriginal(ByteView tiff) {
    const TiffView t(tiff);
    // The byte order only: RAW files of some makers change the magic number.
    if (!(tiff.equals(0, "II") || tiff.equals(0, "MM"))) return noFileDate();
    // IFD0 names the Exif directory (34665), which holds DateTimeOriginal
    // (36867): 20 ASCII bytes "YYYY:MM:DD HH:MM:SS" and a NUL, in the
    // camera's local time.
    const size_t exifEntry = t.entry(t.u32(4), 34665);
    if (!exifEntry) return noFileDate();
    const size_t original = t.entry(t.u32(exifEntry + 8), 36867);
    if (!original || t.u16(original + 2) != 2 || t.u32(original + 4) < 19) return noFileDate();
    const size_t at = t.u32(original + 8);
    if (!tiff.has(at, 19)) return noFileDate();
    const auto* s = tiff.data() + at;
    auto number = [s](int from, int digits) {
        int v = 0;
        for (int i = from; i < from + digits; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    if (s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return noFileDate();
    return localDateTime(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2));
}

double movieCreationTime(ByteView mvhd) {
    // The movie header's payload (after size and type): version, flags,
    // then the creation time in seconds since 1904-01-01 UTC, 32 bits in
    // version 0 and 64 in version 1. A time of 0 is "not set".
    constexpr int64_t From1904To1970 = 2082844800;
    const uint8_t version = mvhd.u8(0);
    if (version > 1 || !mvhd.has(4, version == 1 ? 8 : 4)) return noFileDate();
    const uint64_t t = version == 1 ? mvhd.be(4, 8) : mvhd.u32be(4);
    if (t == 0 || t > uint64_t(From1904To1970) + 253402300799ULL) return noFileDate();
    return localFromUnix(static_cast<int64_t>(t) - From1904To1970);
}

} // namespace rtv::smart
