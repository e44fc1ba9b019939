/*
 * Turns bytes of a DOS or Windows code page into UTF-8 for FAT short names and recycle-bin index
 * text. decodeCodePage decodes pages 437 and 1252 from built-in tables. Any other page goes
 * through iconv via decodeWithIconv, and falls back to 437 when iconv cannot open that page.
 * FatOemCodePage holds the page that decodeOem passes in.
 */
#include "fat/fat_text.h"

#include "common/records.h"

#include <iconv.h>

#include <cerrno>
#include <string>

namespace rtv {

// Read on every decodeOem call, so a change applies to names decoded after it.
unsigned FatOemCodePage = 437;

namespace {

// Code page 437, bytes 0x80..0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Code page 1252, bytes 0x80..0x9F (the rest is Latin-1); 0 marks a byte
// without a character.
constexpr char16_t kCp1252Low[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Returns false only when iconv_open has no converter from "CP<page>". `out` is then left as the
// caller gave it.
bool decodeWithIconv(std::span<const uint8_t> bytes, unsigned codePage, std::string& out) {
    const std::string from = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    // iconv needs a non-const char* input, so the bytes are copied into a mutable string.
    std::string in(bytes.begin(), bytes.end());
    char* src = in.data();
    size_t left = in.size();
    char buf[256];
    bool ok = true;
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        // Appended after each call, even a failing one, because iconv converts up to the byte
        // where it stops.
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means buf is full; after draining it, the loop resumes where src stopped.
            if (errno == E2BIG) continue;
            // A byte the page does not define: keep a mark and go on.
            out += '?';
            // Skips one byte for any other error. For example, three bytes with an undefined
            // middle one give the first character, '?', then the third.
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return ok;
}

} // namespace

char32_t cp437ToUnicode(uint8_t byte) { return byte < 0x80 ? char32_t(byte) : char32_t(kCp437High[byte - 0x80]); }

std::string decodeCodePage(std::span<const uint8_t> bytes, unsigned codePage) {
    std::string out;
    out.reserve(bytes.size());
    // If iconv cannot open the page, decoding goes on with the 437 table below.
    if (codePage != 437 && codePage != 1252) {
        if (decodeWithIconv(bytes, codePage, out)) return out;
        codePage = 437;
    }
    for (uint8_t b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else if (codePage == 437) {
            appendUtf8(out, cp437ToUnicode(b));
        } else if (b < 0xA0) {
            const char16_t c = kCp1252Low[b - 0x80];
            appendUtf8(out, c ? char32_t(c) : U'?');
        } else {
            appendUtf8(out, char32_t(b));
        }
    }
    return out;
}

} // namespace rtv
