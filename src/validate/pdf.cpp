// PDF: the last startxref names the cross-reference section; every object
// its tables list in use must begin where they say ("12 0 obj"), and the
// sections of earlier saves, reached through /Prev, likewise. A section
// kept as a stream is checked for standing where it is said to.
#include "validate/validators.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

namespace rtv::check {
namespace {

bool isSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

void skipSpace(ByteView b, size_t& p) {
    while (p < b.size() && isSpace(b.u8(p))) ++p;
}

std::optional<uint64_t> number(ByteView b, size_t& p) {
    const size_t start = p;
    uint64_t v = 0;
    while (p < b.size() && std::isdigit(b.u8(p)) && p - start < 19) v = v * 10 + (b.u8(p++) - '0');
    if (p == start) return std::nullopt;
    return v;
}

// "N G obj" at `p`: the object number, or nullopt.
std::optional<uint64_t> objectHeader(ByteView b, size_t p) {
    skipSpace(b, p);
    const std::optional<uint64_t> n = number(b, p);
    if (!n || !isSpace(b.u8(p))) return std::nullopt;
    skipSpace(b, p);
    if (!number(b, p) || !isSpace(b.u8(p))) return std::nullopt;
    skipSpace(b, p);
    if (!b.equals(p, "obj")) return std::nullopt;
    return n;
}

size_t findLast(ByteView b, std::string_view needle, size_t from) {
    if (b.size() < needle.size()) return std::string_view::npos;
    for (size_t p = b.size() - needle.size() + 1; p-- > from;)
        if (b.equals(p, needle)) return p;
    return std::string_view::npos;
}

size_t findFirst(ByteView b, std::string_view needle, size_t from, size_t to) {
    to = std::min(to, b.size());
    for (size_t p = from; p + needle.size() <= to; ++p)
        if (b.equals(p, needle)) return p;
    return std::string_view::npos;
}

// The number after `/Prev` in the dictionary that starts at `from`.
std::optional<uint64_t> previousSection(ByteView b, size_t from) {
    const size_t end = findFirst(b, ">>", from, from + 4096);
    size_t p = findFirst(b, "/Prev", from, end);
    if (p == std::string_view::npos) return std::nullopt;
    p += 5;
    skipSpace(b, p);
    return number(b, p);
}

} // namespace

ValidationResult pdf(ByteView b) {
    if (!b.equals(0, "%PDF-")) return {};
    const size_t tail = b.size() > 2048 ? b.size() - 2048 : 0;
    const size_t startxref = findLast(b, "startxref", tail);
    if (startxref == std::string_view::npos || findLast(b, "%%EOF", startxref) == std::string_view::npos)
        return invalidAt(int64_t(b.size()));
    size_t p = startxref + 9;
    skipSpace(b, p);
    std::optional<uint64_t> section = number(b, p);
    int64_t fault = int64_t(b.size());
    bool faulty = false;
    std::vector<uint64_t> found; // offsets of objects that stand where listed
    const auto failAt = [&](uint64_t at) {
        faulty = true;
        fault = std::min<int64_t>(fault, int64_t(std::min<uint64_t>(at, b.size())));
    };
    for (int sections = 0; section && sections < 64; ++sections) {
        size_t q = size_t(std::min<uint64_t>(*section, b.size()));
        if (objectHeader(b, q)) { // a cross-reference stream
            const size_t dict = findFirst(b, "<<", q, q + 64);
            if (dict == std::string_view::npos || findFirst(b, "/XRef", dict, dict + 4096) == std::string_view::npos) {
                failAt(q + 1);
                break;
            }
            section = previousSection(b, dict);
            continue;
        }
        if (!b.equals(q, "xref")) {
            failAt(q + 4);
            break;
        }
        q += 4;
        // Subsections: "first count", then count entries of 20 bytes.
        for (int subsections = 0; subsections < 100000; ++subsections) {
            skipSpace(b, q);
            size_t r = q;
            const std::optional<uint64_t> first = number(b, r);
            if (!first) break;
            skipSpace(b, r);
            const std::optional<uint64_t> count = number(b, r);
            if (!count || *count > b.size() / 20) {
                failAt(q + 1);
                break;
            }
            while (r < b.size() && (b.u8(r) == ' ' || b.u8(r) == '\t')) ++r;
            if (b.u8(r) == '\r') ++r;
            if (b.u8(r) == '\n') ++r;
            for (uint64_t i = 0; i < *count; ++i, r += 20) {
                if (!b.has(r, 20)) {
                    failAt(b.size());
                    break;
                }
                size_t e = r;
                const std::optional<uint64_t> offset = number(b, e);
                if (!offset || b.u8(r + 17) != 'n') {
                    if (!offset || (b.u8(r + 17) != 'f')) failAt(r + 20);
                    continue;
                }
                const std::optional<uint64_t> object = objectHeader(b, size_t(std::min<uint64_t>(*offset, b.size())));
                if (object != *first + i) failAt(*offset + 1);
                else found.push_back(*offset);
            }
            q = r;
        }
        skipSpace(b, q);
        if (!b.equals(q, "trailer")) {
            failAt(q + 7);
            break;
        }
        section = previousSection(b, q);
    }
    if (!faulty) return valid(b);
    // The last object found in its place before the fault: its header's
    // bytes are the file's.
    uint64_t intact = 0;
    for (uint64_t at : found)
        if (at < uint64_t(fault)) intact = std::max(intact, at + 1);
    return invalidAt(fault, int64_t(intact));
}

} // namespace rtv::check
