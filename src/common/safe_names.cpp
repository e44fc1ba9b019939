/*
 * Turns a name read off a disk into one path component by rewriting it in place: each refused byte
 * and each trailing dot or blank becomes '_', an empty result becomes "_", a device name gets a
 * leading '_', and only then is an overlong result shortened. Each step works on the previous
 * step's output, so the device check sees the replaced characters and the length cut sees the
 * added prefix.
 */
#include "common/safe_names.h"

#include "common/records.h"

#include <cstddef>

namespace rtv {

namespace {

constexpr size_t MaxComponentBytes = 240;

bool refusedChar(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return false;
    }
}

bool isDeviceName(std::string_view name) {
    // The stem is everything before the first dot, with trailing blanks dropped, so "con .txt" and
    // "Lpt3.log" both count as device names.
    std::string stem = upperAscii(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string_view s, size_t max) {
    if (s.size() <= max) return std::string(s);
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

} // namespace

std::string safePathComponent(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (refusedChar(static_cast<unsigned char>(c))) c = '_';
    // Walks back from the end only while it meets dots or blanks: ".." becomes "__", and "a. b."
    // becomes "a. b_".
    for (size_t i = out.size(); i-- > 0 && (out[i] == '.' || out[i] == ' ');) out[i] = '_';
    if (out.empty()) return "_";
    if (isDeviceName(out)) out.insert(out.begin(), '_');
    if (out.size() > MaxComponentBytes) {
        const size_t dot = out.rfind('.');
        // A 300-byte name ending in ".jpeg" keeps the extension: the stem is cut to 235 bytes,
        // giving 240 bytes in all.
        const bool keepExt = dot != std::string::npos && dot > 0 && out.size() - dot <= 16;
        const std::string ext = keepExt ? out.substr(dot) : std::string();
        out = cutUtf8(std::string_view(out).substr(0, keepExt ? dot : out.size()),
                      MaxComponentBytes - ext.size()) +
              ext;
    }
    return out;
}

} // namespace rtv
