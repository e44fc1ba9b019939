// PDF documents.
#include "smartscan/formats/format_common.h"

#include "common/status.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rtv::smart {
namespace {

bool pdfLeadChar(uint8_t c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '%' || c == '-' || c == '.' || (c >= '0' && c <= '9') ||
           c == 'D' || c == 'F' || c == 'P';
}

// "%PDF-1.4" and its line end (the file header, ISO 32000-1 7.5.2),
// possibly after a few blank lines.
bool pdfIsHeader(TCurrentDiskStream&, const uint8_t* b, int64_t len) {
    if (len < 16) return false;
    // Runs on every sector whose first byte may begin such a line: no
    // allocation here.
    char chars[17];
    size_t n = 0;
    for (int64_t i = 0; i < len && n < sizeof chars; ++i) {
        if (!pdfLeadChar(b[i])) return false;
        chars[n++] = static_cast<char>(b[i]);
        if (b[i] == '\r' || b[i] == '\n') break;
    }
    const std::string_view text(chars, n);
    const size_t magic = text.find("%PDF-");
    if (magic == std::string_view::npos) return false;
    const size_t dot = text.find('.', magic + 5);
    if (dot == std::string_view::npos) return false;
    return text.find_first_of("\r\n", dot) != std::string_view::npos;
}

bool pdfSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// True when `text` goes on as the body of a PDF: an object ("12 0 obj"), a
// cross-reference section or trailer, or the end of a stream or object that
// held the "%%EOF" (an embedded document). What follows the end marker of an
// incremental update's base, or of a linearized file's first part, is such.
bool pdfGoesOn(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && pdfSpace(static_cast<uint8_t>(text[i]))) ++i;
    text.remove_prefix(i);
    for (std::string_view word : {"xref", "trailer", "startxref", "endstream", "endobj"})
        if (text.starts_with(word)) return true;
    // Object number, generation, "obj".
    auto digits = [&text] {
        size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        text.remove_prefix(n);
        return n > 0;
    };
    auto spaces = [&text] {
        size_t n = 0;
        while (n < text.size() && pdfSpace(static_cast<uint8_t>(text[n]))) ++n;
        text.remove_prefix(n);
        return n > 0;
    };
    return digits() && spaces() && digits() && spaces() && text.starts_with("obj");
}

// A PDF ends after its last "%%EOF" and the line end that closes it (the
// file trailer, ISO 32000-1 7.5.5). A "%%EOF" followed by more of the
// document (an incremental update, 7.5.6; the second part of a linearized
// file, Annex F) is not the last.
void pdfFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    const int64_t h = s.Position();
    // How far past a marker we look to tell an update from what lies after
    // the file.
    constexpr int64_t Look = 256;
    std::string follow;
    // Chunks start on sector boundaries; a "%%EOF" cut by one is still seen.
    SlidingWindow window(s, thread, 4 * MiB, 4, 0x10000000);
    while (window.next()) {
        const uint8_t* buf = window.data();
        const int64_t n = window.size();
        const int64_t origin = window.origin();
        for (int64_t j = findBytes(buf, n, "%%EOF"); j >= 0; j = findBytes(buf, n, "%%EOF", j + 1)) {
            // The bytes after the marker, from the window or, at its end,
            // from the device.
            const int64_t f = j + 5;
            follow.resize(static_cast<size_t>(Look));
            if (f + Look <= n) {
                std::memcpy(follow.data(), buf + f, static_cast<size_t>(Look));
            } else {
                follow.resize(s.ReadAt(h + origin + f, follow.data(), Look).delivered);
            }
            std::string_view rest(follow);
            int64_t end = f;
            if (rest.starts_with("\r")) ++end, rest.remove_prefix(1);
            if (rest.starts_with("\n")) ++end, rest.remove_prefix(1);
            if (pdfGoesOn(rest)) continue;
            size = origin + end;
            valid = 100;
            return;
        }
    }
}

// A header line may follow blank lines, so it may begin with any byte
// pdfLeadChar() accepts.
constexpr TSmartFilterInfo kPdfFormats[] = {
    // number, description, extension, extensions, group, largest size, skip found, first bytes, header test, end finder
    {19, "PDF documents", "PDF", "PDF",      GroupDocuments, 256 * MiB, false, "\n\r %-.0123456789DFP", pdfIsHeader, pdfFindEnd},
};
static_assert(wellFormed(kPdfFormats));

} // namespace

std::span<const TSmartFilterInfo> pdfFormats() { return kPdfFormats; }

} // namespace rtv::smart
