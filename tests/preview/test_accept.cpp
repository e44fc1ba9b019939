/*
 * Checks how previewers accept raw bytes. acceptPreview walks the previewer registry and returns
 * the work area of the first previewer that takes the data. AnyPreviewerAccepts gives the scan's
 * yes-or-no answer, and acceptJpeg is called directly to read image dimensions. The cases are
 * built from hand-made JPEG headers, magic numbers and text samples, including short, truncated
 * and misleading data. A hex dump is given only when the caller asks for it or PreviewAdminMode is
 * set. A registered previewer that takes everything is reached by acceptPreview but not by
 * AnyPreviewerAccepts.
 */
#include "preview/previewers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rtv;
using namespace std::literals;

namespace {

// Narrows each int to one byte, so a list can mix literals with computed values such as height >>
// 8 or a caller's sof marker.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}
// Takes a string_view so that literals with embedded NUL bytes keep them; callers use the sv
// suffix for that.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// SOI, an APP0 segment of `app0Len` bytes, then a frame segment `sof` with
// the given height and width.
std::vector<uint8_t> jpeg(int sof, int height, int width, int app0Len = 16) {
    // The APP0 length counts its own two length bytes, so app0Len - 2 filler bytes follow it; with
    // the default 16 the frame marker lands at offset 20 (2 for SOI, 2 for the marker, 16 for the
    // segment).
    std::vector<uint8_t> v = bytes({0xFF, 0xD8, 0xFF, 0xE0, app0Len >> 8, app0Len & 0xFF});
    v.resize(v.size() + app0Len - 2, 'J');
    // Frame segment: length 0x0011, precision 8, then height and width big-endian, then 3
    // components. A height of 480 is written as 0x01 0xE0.
    auto frame = bytes({0xFF, sof, 0x00, 0x11, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3});
    v.insert(v.end(), frame.begin(), frame.end());
    // Zero padding after the frame header brings the default buffer to 94 bytes (6 + 14 + 10 +
    // 64).
    v.resize(v.size() + 64, 0);
    return v;
}

// One row of the registry walk: the bytes given and the MIME type of the area expected back.
struct AcceptCase {
    const char* what;
    std::vector<uint8_t> data;
    const char* mime; // expected winner of the registry walk, "" for none
};

} // namespace

TEST(PreviewAccept, RegistryWalkPicksTheFirstPreviewerThatTakesTheData) {
    std::vector<uint8_t> textWithBom = bytes("\xEF\xBB\xBF\x01\x02 bytes that would not be text otherwise"sv);
    std::vector<uint8_t> longText(600, 'a');
    // The control byte at offset 550 lies past the 512 bytes looked at, so the data still counts
    // as text.
    longText[550] = 0x01; // beyond the 512 bytes looked at
    std::vector<uint8_t> mzJpeg = jpeg(0xC0, 10, 10);
    // Only the first two bytes change: SOI becomes MZ, and everything after it is still a
    // well-formed JPEG.
    mzJpeg[0] = 'M';
    mzJpeg[1] = 'Z';
    // The APP0 length claims more bytes than the data holds: the frame behind
    // it is never reached and nothing is read past the end.
    std::vector<uint8_t> lyingLength = jpeg(0xC0, 480, 640);
    // The high length byte becomes 0x7F, so APP0 claims 0x7F10 (32528) bytes against a 94-byte
    // buffer.
    lyingLength[4] = 0x7F;
    const std::vector<AcceptCase> cases = {
        {"png magic", bytes("\x89PNG\r\n\x1a\n...."sv), "image/png"},
        {"baseline jpeg", jpeg(0xC0, 480, 640), "image/jpeg"},
        {"baseline jpeg of height 0", jpeg(0xC0, 0, 640), ""},
        {"progressive jpeg", jpeg(0xC2, 480, 640), ""},
        {"jpeg with segment length running off the end", lyingLength, ""},
        {"executable that looks like a jpeg", mzJpeg, ""},
        {"gif", bytes("GIF89a\x10\x00\x20\x00"sv), "image/gif"},
        {"gif shorter than 10 bytes", bytes("GIF89a\x10\x00\x20"sv), ""},
        {"bmp", bytes("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00"sv), "image/x-bmp"},
        {"bmp shorter than 14 bytes", bytes("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00"sv), ""},
        {"plain text", bytes("Hello, world.\r\n\tIndented line\n"sv), "text/plain"},
        {"three bytes are not text", bytes("abc"sv), ""},
        {"pdf is not text", bytes("%PDF-1.4\n1 0 obj\n"sv), ""},
        {"utf-16 byte order mark", bytes("\xFF\xFEh\x00i\x00"sv), ""},
        {"utf-8 byte order mark is text whatever follows", textWithBom, "text/plain"},
        {"control byte", bytes("abc\x01" "def"sv), ""},
        {"delete byte", bytes("abc\x7f" "def"sv), ""},
        {"only the first 512 bytes are looked at", longText, "text/plain"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The extension ".x" matches nothing, so only the content decides; false asks for no hex
        // dump.
        auto area = acceptPreview(c.data.data(), c.data.size(), ".x", false);
        EXPECT_EQ(area ? area->MimeType : std::string(), c.mime);
        if (area) {
            // A winning area carries a copy of exactly the bytes it was given.
            EXPECT_EQ(area->Data, c.data);
        }
        // For every case here, the yes-or-no check agrees with the walk: true exactly when a MIME
        // type is expected.
        EXPECT_EQ(AnyPreviewerAccepts(c.data.data(), c.data.size(), ".x"), *c.mime != '\0');
    }
}

TEST(PreviewAccept, JpegAndBitmapTestsNoteTheDimensions) {
    auto j = jpeg(0xC0, 480, 640);
    // acceptJpeg reads width 640 and height 480 from the SOF0 segment that jpeg() built.
    auto area = acceptJpeg(".jpg", ByteView(j.data(), j.size()));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->ImageWidth, 640u);
    EXPECT_EQ(area->ImageHeight, 480u);
}

TEST(PreviewAccept, HexDumpOnlyWhenAskedForOrInAdminMode) {
    const auto garbage = bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
    auto asked = acceptPreview(garbage.data(), garbage.size(), ".bin", true);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->MimeType, "hex/plain");
    // With a length of zero, even the hex dump that was asked for is refused.
    EXPECT_FALSE(acceptPreview(garbage.data(), 0, ".bin", true));
    // Asked for hex, even a PNG shows the dump.
    const auto png = bytes("\x89PNG...."sv);
    EXPECT_EQ(acceptPreview(png.data(), png.size(), ".png", true)->MimeType, "hex/plain");

    EXPECT_FALSE(AnyPreviewerAccepts(garbage.data(), garbage.size(), ".jpg"));
    // PreviewAdminMode is global; it is set back to false right after, so later tests see the
    // default. In admin mode, the same garbage is accepted even under a .jpg name.
    PreviewAdminMode = true;
    EXPECT_TRUE(AnyPreviewerAccepts(garbage.data(), garbage.size(), ".jpg"));
    PreviewAdminMode = false;
}

namespace {
// A previewer that takes any bytes and labels them with a MIME type of its own, so a test can tell
// its area from the built-ins'.
std::unique_ptr<tWorkAreaData> acceptEverything(std::string_view, ByteView) {
    auto a = std::make_unique<tWorkAreaData>();
    a->MimeType = "image/unknown";
    return a;
}
} // namespace

TEST(PreviewAccept, ShellThumbnailPreviewerIsNeverAskedByTheScanCheck) {
    previewRegistry(); // built-ins first, so the stand-in is asked before them
    RegisterPreviewer(acceptEverything, "image/unknown");
    const auto garbage = bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05});
    // The scan check does not ask this previewer, so the garbage is still refused, while
    // acceptPreview below does reach it.
    EXPECT_FALSE(AnyPreviewerAccepts(garbage.data(), garbage.size(), ".jpg"));
    auto area = acceptPreview(garbage.data(), garbage.size(), ".jpg", false);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->MimeType, "image/unknown");
}
