/*
 * Keeps the previewers' accept tests in a singly linked registry, with the built-in ones added
 * once on first lookup. Each test checks a file's leading bytes and returns a work area naming its
 * MIME type, and for some pictures also their dimensions. AnyPreviewerAccepts only asks whether
 * any test matches, while acceptPreview keeps the first match and copies the data into it. The
 * hexadecimal test answers only in admin mode, or when acceptPreview calls it alone through a
 * thread-local flag.
 */
#include "preview/previewers.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace rtv {

std::atomic<bool> PreviewAdminMode{false};

namespace {

// Head of the registry. RegisterPreviewer pushes onto the front, and nodes are never freed.
TPreviewMethod* g_head = nullptr;
// Set only while acceptPreview asks the hexadecimal previewer on its own.
thread_local bool t_hexRequested = false;

std::unique_ptr<tWorkAreaData> workArea(std::string_view mime) {
    auto area = std::make_unique<tWorkAreaData>();
    area->MimeType = mime;
    return area;
}

void registerBuiltIns() {
    static std::once_flag once;
    // call_once makes concurrent first lookups register the built-ins exactly once.
    std::call_once(once, [] {
        // Reverse order of asking: hex last, PNG first.
        RegisterPreviewer(acceptHex, "hex/plain");
        RegisterPreviewer(acceptText, "text/plain");
        RegisterPreviewer(acceptBmp, "image/x-bmp");
        RegisterPreviewer(acceptGif, "image/gif");
        RegisterPreviewer(acceptJpeg, "image/jpeg");
        RegisterPreviewer(acceptPng, "image/png");
    });
}

} // namespace

void RegisterPreviewer(PreviewAccept accept, std::string_view mimeType) {
    auto* m = new TPreviewMethod; // lives as long as the program
    m->Accept = accept;
    m->MimeType = mimeType;
    m->Next = g_head;
    g_head = m;
}

TPreviewMethod* previewRegistry() {
    registerBuiltIns();
    return g_head;
}

std::unique_ptr<tWorkAreaData> acceptPng(std::string_view, ByteView d) {
    // Only the first four signature bytes are checked, and no dimensions are read.
    if (!d.equals(0, "\x89PNG")) return nullptr;
    return workArea("image/png");
}

std::unique_ptr<tWorkAreaData> acceptJpeg(std::string_view, ByteView d) {
    if (d.equals(0, "MZ")) return nullptr;
    // Walk the segments from the first one after SOI; only a baseline frame
    // (SOF0) with a height counts.
    size_t off = 2;
    while (off < d.size() && d.u8(off) == 0xFF) {
        const uint8_t marker = d.u8(off + 1);
        const uint16_t length = d.u16be(off + 2);
        if (marker == 0xC0) {
            // In SOF0 the marker and length take four bytes and precision one, so height sits at
            // off+5 and width at off+7.
            const uint16_t height = d.u16be(off + 5);
            const uint16_t width = d.u16be(off + 7);
            // A zero height is not a match, and the walk goes on to the next segment.
            if (height != 0) {
                auto area = workArea("image/jpeg");
                area->ImageWidth = width;
                area->ImageHeight = height;
                return area;
            }
        }
        // The length counts its own two bytes but not the marker's, so an APP0 segment at offset 2
        // with length 16 puts the next marker at 20.
        off += size_t(length) + 2;
    }
    // The walk stops at the end of the data or at a byte other than 0xFF.
    return nullptr;
}

std::unique_ptr<tWorkAreaData> acceptGif(std::string_view, ByteView d) {
    if (d.size() < 10 || !d.equals(0, "GIF8")) return nullptr;
    auto area = workArea("image/gif");
    // Logical screen width and height, little-endian, at bytes 6 and 8.
    area->ImageWidth = d.u16le(6);
    area->ImageHeight = d.u16le(8);
    return area;
}

std::unique_ptr<tWorkAreaData> acceptBmp(std::string_view, ByteView d) {
    if (d.size() < 14 || !d.equals(0, "BM")) return nullptr;
    auto area = workArea("image/x-bmp");
    // Width and height are read as 32-bit little-endian values at offsets 18 and 22.
    area->ImageWidth = d.u32le(18);
    area->ImageHeight = d.u32le(22);
    return area;
}

std::unique_ptr<tWorkAreaData> acceptText(std::string_view, ByteView d) {
    // Only the first 512 bytes are examined.
    const size_t n = d.size() < 512 ? d.size() : 512;
    if (n < 4) return nullptr;
    if (d.equals(0, "%PDF")) return nullptr;
    // 0xFF + 0xFE = 509, which matches both FF FE and FE FF.
    if (unsigned(d.u8(0)) + d.u8(1) == 509) return nullptr; // a UTF-16 byte-order mark
    if (!d.equals(0, "\xEF\xBB\xBF")) {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = d.u8(i);
            // Tab, LF and CR pass, while other control bytes, DEL and 0xFF refuse. Bytes 128 to
            // 254 pass, so UTF-8 and code-page text both qualify.
            if ((c < 32 && c != 9 && c != 10 && c != 13) || c == 127 || c == 255) return nullptr;
        }
    }
    return workArea("text/plain");
}

std::unique_ptr<tWorkAreaData> acceptHex(std::string_view, ByteView d) {
    // Registered first, hex is asked last in the registry walk, where it answers only in admin
    // mode.
    if (d.empty() || !(PreviewAdminMode.load() || t_hexRequested)) return nullptr;
    return workArea("hex/plain");
}

std::string_view pictureExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('\\');
    // Only a backslash separates folders: "C:\a.b\file" has a dot before the last slash and gives
    // an empty result.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    const std::string_view ext = name.substr(dot);
    // The written extension is lowered and compared, so ".JPG" matches and comes back as ".JPG".
    for (std::string_view picture : {".jpg", ".jpeg", ".bmp", ".png", ".gif"})
        if (ext.size() == picture.size() &&
            std::equal(ext.begin(), ext.end(), picture.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return ext;
    return {};
}

bool AnyPreviewerAccepts(const uint8_t* data, size_t length, std::string_view extension) {
    const ByteView d(data, length);
    for (TPreviewMethod* m = previewRegistry(); m; m = m->Next) {
        if (m->MimeType == "image/unknown" || !m->Accept) continue;
        // The returned work area is discarded; only the match counts.
        if (m->Accept(extension, d)) return true;
    }
    return false;
}

std::unique_ptr<tWorkAreaData> acceptPreview(const uint8_t* data, size_t length, std::string_view extension,
                                             bool hexadecimal) {
    const ByteView d(data, length);
    std::unique_ptr<tWorkAreaData> area;
    if (hexadecimal) {
        // The flag is thread-local, so registry walks on other threads are unaffected while it is
        // set.
        t_hexRequested = true;
        area = acceptHex(extension, d);
        t_hexRequested = false;
    } else {
        // The first non-null result wins, in registry order.
        for (TPreviewMethod* m = previewRegistry(); m && !area; m = m->Next)
            if (m->Accept) area = m->Accept(extension, d);
    }
    // Data gets a copy of all length bytes, not only the part the test read.
    if (area) area->Data.assign(d.data(), d.data() + d.size());
    return area;
}

} // namespace rtv
