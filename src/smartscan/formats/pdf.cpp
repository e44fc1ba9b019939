// PDF documents.
#include "smartscan/formats/format_common.h"

#include "scan/status.h"

#include <string>
#include <vector>

namespace rtv::smart {
namespace {

bool pdfLeadChar(uint8_t c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '%' || c == '-' || c == '.' || (c >= '0' && c <= '9') ||
           c == 'D' || c == 'F' || c == 'P';
}

// "%PDF-1.4" and its line end, possibly after a few blank lines.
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

void pdfFindEnd(TCurrentDiskStream& s, int32_t, int64_t& size, TScanThread* thread, int64_t& headerOffset,
                int32_t& valid) {
    size = 0;
    valid = 0;
    headerOffset = 0;
    // Chunks start on sector boundaries; a "%%EOF" cut by one is still seen.
    SlidingWindow window(s, thread, 4 * MiB, 4, 0x10000000);
    while (window.next()) {
        const uint8_t* buf = window.data();
        const int64_t n = window.size();
        const int64_t origin = window.origin();
        for (int64_t j = findBytes(buf, n, "%%EOF"); j >= 0; j = findBytes(buf, n, "%%EOF", j + 1)) {
            const int64_t f = j + 5;
            // The rest of the sector after the marker, within what was read.
            const int64_t sectorEnd = std::min(n, ((origin + f + 511) / 512) * 512 - origin);
            bool more = false;
            for (int64_t k = f; k + 3 <= sectorEnd && !more; ++k)
                more = std::memcmp(buf + k, "obj", 3) == 0 || std::memcmp(buf + k, "<<", 2) == 0;
            if (more) continue; // an incremental update follows
            int64_t t = 0;
            for (int64_t k = sectorEnd; k > f; --k)
                if (buf[k - 1] != 0) {
                    t = k - f;
                    break;
                }
            size = origin + f + t;
            valid = 100;
            return;
        }
    }
}

} // namespace

void registerPdfFormat() {
    TSmartFilterInfo f;
    f.IsHeader = pdfIsHeader;
    f.FindEnd = pdfFindEnd;
    f.Description = "PDF documents";
    f.FormatId = 19;
    f.MaxSize = 0x10000000;
    f.SkipFound = false;
    f.Extension = "PDF";
    f.Extensions = {"PDF"};
    f.Group = GroupDocuments;
    f.FirstBytes = std::string("\n\r %-.0123456789DFP");
    RegisterSmartFilter(f);
}

} // namespace rtv::smart
