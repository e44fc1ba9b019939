// The preview renderers: thumbnail sizes, the information column, EXIF lines,
// the hexadecimal dump and which previewer draws what.
#include "common/records.h"
#include "ui/preview_pane.h"
#include "ui/renderers.h"
#include "common/out_stream.h"
#include "scan/engine_table.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace rtv::ui;

namespace {

// Encodes an image with Qt's writer for the named format and returns the bytes. A failed write is
// reported as a test failure, but the function still returns whatever the buffer holds.
// progressive asks the writer for progressive scans, which the JPEG case in the previewer test
// uses.
std::vector<uint8_t> encode(const QImage& img, const char* format, bool progressive = false) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, format);
    if (progressive) w.setProgressiveScanWrite(true);
    EXPECT_TRUE(w.write(img)) << format;
    return {bytes.begin(), bytes.end()};
}

// Qt reads GIF but does not write it: a two-colour GIF made by hand, its LZW
// stream cleared every two pixels so that every code stays three bits wide.
std::vector<uint8_t> gif(int w, int h) {
    // GIF header and logical screen descriptor. Width and height are written little-endian in two
    // bytes each, followed by a two-colour global table whose first colour is the same red as
    // solid().
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                              0x80, 0, 0, 200, 40, 40, 255, 255, 255};
    // Image descriptor at position 0,0 with the same size and no local table, then the minimum LZW
    // code size of 2. That size makes 4 the clear code and 5 the end code used below.
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 2});
    std::vector<uint8_t> codes;
    uint32_t acc = 0;
    int bits = 0;
    // Packs each 3-bit code into acc, least significant bit first, and moves out every full byte.
    // For example, three codes fill 9 bits, so one byte leaves and 1 bit waits for the next code.
    auto put = [&](uint32_t code) {
        acc |= code << bits;
        bits += 3;
        while (bits >= 8) {
            codes.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    // One code per pixel plus a clear before every even pixel. For 20x10 that is 200 + 100 codes
    // plus the end code: 301 codes or 903 bits, which the final flush rounds up to 113 bytes.
    for (int i = 0; i < w * h; ++i) {
        if (i % 2 == 0) put(4); // clear
        put(0);                 // colour 0
    }
    put(5); // end
    // Flushes the last partial byte; without it the end code would be cut off.
    if (bits) codes.push_back(uint8_t(acc));
    // GIF image data goes in sub-blocks of at most 255 bytes, each led by its length byte. The 113
    // bytes of a 20x10 image fit in a single block.
    for (size_t at = 0; at < codes.size(); at += 255) {
        size_t n = std::min<size_t>(255, codes.size() - at);
        g.push_back(uint8_t(n));
        g.insert(g.end(), codes.begin() + long(at), codes.begin() + long(at + n));
    }
    // A zero-length block ends the image data, and the trailer byte after it ends the file.
    g.push_back(0);
    g.push_back(0x3B);
    return g;
}

// A single-colour picture whose red (200,40,40) the preview tests look for at the centre of the
// drawn area.
QImage solid(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    return img;
}

// An APP1 "Exif" segment with a little-endian IFD holding the description,
// the date and the camera's make and model, put right after the SOI marker.
std::vector<uint8_t> withExif(std::vector<uint8_t> jpeg) {
    // TIFF header: little-endian byte order, the magic 42, and the first IFD at offset 8, right
    // after the header itself.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Tag {
        uint16_t tag;
        std::string text;
    };
    // The description carries trailing spaces that the EXIF line for it is expected to drop.
    std::vector<Tag> tags = {{270, "Harbour at dusk  "}, {271, "Kestrel"}, {272, "K-10"}, {306, "2021:06:05 18:30:00"}};
    // Values start after the header (8), the entry count (2), the 12-byte entries and the 4-byte
    // next-IFD offset. With four tags that is 8 + 2 + 48 + 4 = 62.
    size_t dataAt = 8 + 2 + tags.size() * 12 + 4;
    std::vector<uint8_t> data;
    auto put16 = [&](uint16_t v) { tiff.push_back(v & 0xFF); tiff.push_back(v >> 8); };
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) tiff.push_back((v >> (8 * i)) & 0xFF); };
    put16(uint16_t(tags.size()));
    for (const Tag& t : tags) {
        put16(t.tag);
        // Type 2 is ASCII. The count includes the terminating NUL, and every value here is at
        // least five bytes long, so each one is stored at an offset rather than inside the entry.
        put16(2);
        put32(uint32_t(t.text.size() + 1));
        put32(uint32_t(dataAt + data.size()));
        data.insert(data.end(), t.text.begin(), t.text.end());
        data.push_back(0);
    }
    // A zero next-IFD offset ends the chain after this one IFD.
    put32(0);
    tiff.insert(tiff.end(), data.begin(), data.end());
    std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two length bytes but not the FF E1 marker, and it is
    // stored big-endian.
    size_t len = seg.size() - 2;
    seg[2] = uint8_t(len >> 8);
    seg[3] = uint8_t(len & 0xFF);
    // Inserted at offset 2, right after the two-byte SOI marker, so the Exif segment is the first
    // one a reader meets.
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return jpeg;
}

} // namespace

// Expected sizes: a longer side over 300 is scaled down to 300 and one under 64 up to 64, keeping
// the ratio with truncation. For example, 600x300 gives 300x150, 10x5 gives 64x32 and 301x1 gives
// 300x0, while 0x0 gives 1x1.
TEST(Thumbnail, SizesFollowTheLongerSide) {
    struct Case {
        int w, h, ew, eh;
    } cases[] = {
        {0, 0, 1, 1},       {1, 1, 64, 64},     {10, 5, 64, 32},    {63, 20, 64, 20},
        {64, 10, 64, 10},   {300, 300, 300, 300}, {600, 300, 300, 150}, {301, 1, 300, 0},
        {1000, 3000, 100, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleToThumbnail(c.w, c.h), QSize(c.ew, c.eh)) << c.w << "x" << c.h;
}

// An empty line list leaves the image unchanged. Any lines add a column 200 pixels wide and grow
// the height to fit, while the original pixels stay at the top left.
TEST(Thumbnail, InfoColumnWidensAndGrows) {
    QImage img(64, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::red);
    AppendInfoColumn(img, {});
    EXPECT_EQ(img.size(), QSize(64, 10));
    AppendInfoColumn(img, {"Detected format: PNG", "Image Dimensions: 1 x 1", "A third line that wraps in the column"});
    EXPECT_EQ(img.width(), 264);
    EXPECT_GT(img.height(), 10); // three lines are taller than the picture
    EXPECT_EQ(img.pixelColor(2, 2), QColor(Qt::red));
}

TEST(Preview, PicturesAreScaledWithTheirLines) {
    struct Case {
        const char* format;
        QString type;
        int w, h;
        QSize drawn;
    } cases[] = {
        {"PNG", "image/png", 1, 1, {64, 64}},
        {"PNG", "image/png", 600, 300, {300, 150}},
        {"JPEG", "image/jpeg", 120, 80, {120, 80}},
        {"GIF", "image/gif", 20, 10, {64, 32}},
        {"BMP", "image/x-bmp", 500, 1000, {150, 300}},
    };
    // GIF data comes from the hand-made encoder. The output is the scaled picture plus the
    // 200-pixel column, and the centre of the drawn area must keep the strong red and weak green
    // of solid().
    for (const Case& c : cases) {
        std::vector<uint8_t> data =
            std::string(c.format) == "GIF" ? gif(c.w, c.h) : encode(solid(c.w, c.h), c.format);
        QImage out;
        // 0 is the success code. lastPreviewType reports which previewer the most recent call
        // chose.
        ASSERT_EQ(RenderPreview(out, data.data(), data.size(), false, ".x", 400), 0) << c.format;
        EXPECT_EQ(lastPreviewType(), c.type);
        EXPECT_EQ(out.width(), c.drawn.width() + 200) << c.format;
        EXPECT_GE(out.height(), c.drawn.height()) << c.format;
        // The picture itself is at the top left, the column white.
        QColor px = out.pixelColor(c.drawn.width() / 2, c.drawn.height() / 2);
        EXPECT_GT(px.red(), 150) << c.format;
        EXPECT_LT(px.green(), 90) << c.format;
    }
}

// Expected outcomes: TIFF is shown with type image/unknown and text as text/plain. Data no
// previewer takes (three bytes, six control bytes, a PDF header) gives code 5 with an empty type.
// With hex set, both binary and text give a hex dump.
TEST(Preview, WhatEachPreviewerTakes) {
    std::vector<uint8_t> progressive = encode(solid(40, 40), "JPEG", true);
    std::vector<uint8_t> tiff = encode(solid(30, 20), "TIFF");
    std::string text = "first line\r\nsecond line\nthird\n";
    std::vector<uint8_t> textBytes(text.begin(), text.end());
    std::vector<uint8_t> three = {'a', 'b', 'c'};
    std::vector<uint8_t> binary = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    std::vector<uint8_t> pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};

    struct Case {
        const char* what;
        const std::vector<uint8_t>* data;
        bool hex;
        int code;
        QString type;
    } cases[] = {
        // A progressive JPEG has no baseline frame: the frame test passes it
        // over, and Qt's reader shows it as the JPEG it is.
        {"progressive jpeg", &progressive, false, 0, "image/jpeg"},
        {"tiff", &tiff, false, 0, "image/unknown"},
        {"text", &textBytes, false, 0, "text/plain"},
        {"three bytes", &three, false, 5, ""},
        {"binary", &binary, false, 5, ""},
        {"pdf", &pdf, false, 5, ""},
        {"binary as hex", &binary, true, 0, "hex/plain"},
        {"text as hex", &textBytes, true, 0, "hex/plain"},
    };
    for (const Case& c : cases) {
        QImage out;
        EXPECT_EQ(RenderPreview(out, c.data->data(), c.data->size(), c.hex, ".dat", 300), c.code) << c.what;
        EXPECT_EQ(lastPreviewType(), c.type) << c.what;
        // Only a successful call is required to leave an image behind.
        if (c.code == 0) {
            EXPECT_FALSE(out.isNull()) << c.what;
        }
    }
}

// 200 lines against 2. With 60 drawn, the tall image is about 30 times the short one's height, so
// the bounds of 15 and 40 leave room for margins; both images keep the requested width of 333.
TEST(Preview, TextKeepsSixtyLinesInTheGivenWidth) {
    std::string many;
    for (int i = 0; i < 200; ++i) many += "line " + std::to_string(i) + "\n";
    std::string few = "one\ntwo\n";
    QImage a, b;
    ASSERT_EQ(RenderPreview(a, reinterpret_cast<const uint8_t*>(many.data()), many.size(), false, ".txt", 333), 0);
    ASSERT_EQ(RenderPreview(b, reinterpret_cast<const uint8_t*>(few.data()), few.size(), false, ".txt", 333), 0);
    EXPECT_EQ(a.width(), 333);
    // 60 lines (and the empty one after the last break is not among them).
    EXPECT_GT(a.height(), b.height() * 15);
    EXPECT_LT(a.height(), b.height() * 40);
}

// Only the first 1024 bytes are dumped, 16 per line, giving 64 lines that each start with a
// three-digit hex offset. The fifth line starts at 0x40, whose bytes 0x40 to 0x4F are the
// printable '@' to 'O'.
TEST(Preview, HexDumpLines) {
    std::vector<uint8_t> data(1500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    QStringList lines = hexDumpLines(data.data(), data.size());
    ASSERT_EQ(lines.size(), 64); // only the first 1024 bytes
    EXPECT_EQ(lines[0], "000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F   ...............");
    EXPECT_EQ(lines[4].left(8), "040: 40 ");
    EXPECT_TRUE(lines[4].endsWith("@ABCDEFGHIJKLMNO"));
    EXPECT_EQ(lines[63].left(4), "3F0:");

    // Four bytes leave 12 of the 16 byte columns empty, each padded with 3 spaces, 36 in all. 0x7F
    // and 0xFF are not printable and show as dots.
    std::vector<uint8_t> shortData = {'H', 'i', 0x7F, 0xFF};
    QStringList one = hexDumpLines(shortData.data(), shortData.size());
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0], "000: 48 69 7F FF" + QString(36, ' ') + "  Hi..");
}

TEST(Preview, ExifLinesOfAJpeg) {
    std::vector<uint8_t> jpeg = withExif(encode(solid(50, 50), "JPEG"));
    QStringList lines = exifLines(jpeg.data(), jpeg.size());
    // Make and model are expected joined into one camera line, giving three lines from four tags.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Description: Harbour at dusk");
    EXPECT_EQ(lines[1], "Date: 2021:06:05 18:30:00");
    EXPECT_EQ(lines[2], "Camera: Kestrel K-10");

    // The renderer shows them under the format and size lines.
    QImage out;
    ASSERT_EQ(RenderPreview(out, jpeg.data(), jpeg.size(), false, ".jpg", 300), 0);
    EXPECT_EQ(lastPreviewType(), "image/jpeg");
    // The 50x50 picture is scaled up to 64, plus the 200-pixel column.
    EXPECT_EQ(out.width(), 64 + 200);

    // An offset pointing far outside the data gives no lines and no crash.
    std::vector<uint8_t> broken = jpeg;
    // The TIFF header starts after the SOI (2) and the marker, length and "Exif\0\0" (10). Its
    // bytes 4 to 7 hold the first IFD offset, overwritten here with 0x7FFFFFF0 in little-endian
    // order.
    size_t tiff = 2 + 10;
    broken[tiff + 4] = 0xF0;
    broken[tiff + 5] = 0xFF;
    broken[tiff + 6] = 0xFF;
    broken[tiff + 7] = 0x7F;
    EXPECT_TRUE(exifLines(broken.data(), broken.size()).isEmpty());
    // Data cut to 5 bytes must also give no lines.
    EXPECT_TRUE(exifLines(broken.data(), 5).isEmpty());
}

TEST(Preview, CorruptPictureGivesItsLine) {
    std::vector<uint8_t> png = encode(solid(80, 80), "PNG");
    // The type is expected to stay image/png from the surviving signature, with the picture part
    // one pixel wide beside the 200-pixel column.
    png.resize(40); // the signature stays, the data is gone
    QImage out;
    ASSERT_EQ(RenderPreview(out, png.data(), png.size(), false, ".png", 300), 0);
    EXPECT_EQ(lastPreviewType(), "image/png");
    EXPECT_EQ(out.width(), 1 + 200);
}

// Expected codes: 1 for the empty file, 2 for the 5 MiB file and for a file on drive 'a', and 3
// when no writer gives any bytes. Engine kind 99 is expected to match no engine.
TEST(Preview, PrepareRefusesWhatItCannotShow) {
    struct Case {
        const char* what;
        int64_t size;
        char letter;
        int code;
    } cases[] = {
        {"empty file", 0, '?', 1},
        {"5 MiB", 5 * 1024 * 1024, '?', 2},
        {"200 KiB on drive a", 200 * 1024, 'a', 2},
        {"200 KiB elsewhere, no writer gives bytes", 200 * 1024, 'c', 3},
        {"small, no writer gives bytes", 10, '?', 3},
    };
    for (const Case& c : cases) {
        rtv::FileInfo f;
        f.FileSize = c.size;
        f.DriveLetter = c.letter;
        f.EngineKind = 99; // no engine: nothing is written
        f.FileName = "x.png";
        QImage img;
        EXPECT_EQ(PreparePreview(f, img, 300, false), c.code) << c.what;
    }
}

namespace {

// A writer that gives `g_partBytes` of text, then stops on a read error.
std::string g_partBytes;
// Writes the optional part, then throws. PreparePreview is expected to catch the exception and
// keep its message for lastPreviewReadError.
int writerThatStops(rtv::FileInfo&, rtv::OutStream& out) {
    if (!g_partBytes.empty()) out.write(reinterpret_cast<const uint8_t*>(g_partBytes.data()), g_partBytes.size());
    throw std::runtime_error("sector 4711 could not be read");
}

TEST(Preview, AWriterThatStopsSaysWhy) {
    // engineRow returns a reference, so assigning write changes the shared engine table.
    // resetEngineTable must run before the test ends, or later tests would meet this writer.
    rtv::Engine& row = rtv::engineRow("fat");
    row.write = writerThatStops;
    struct Case {
        const char* part;
        int code;
    } cases[] = {
        {"", 3},                     // nothing read: the read error, and why
        {"the first lines\n", 0},    // the part read is shown, and why it ends there
    };
    for (const Case& c : cases) {
        g_partBytes = c.part;
        rtv::FileInfo f;
        f.FileSize = 1000;
        f.EngineKind = row.kinds[0];
        f.FileName = "notes.txt";
        QImage img;
        // With nothing written the call fails with 3; with some text it succeeds with 0. In both
        // cases the exception message is kept as the read error.
        EXPECT_EQ(PreparePreview(f, img, 300, false), c.code) << c.part;
        EXPECT_EQ(lastPreviewReadError(), "sector 4711 could not be read") << c.part;
    }
    rtv::resetEngineTable();
    // A writer that ends normally leaves no reason behind.
    rtv::engineRow("fat").write = [](rtv::FileInfo&, rtv::OutStream& out) {
        out.write(reinterpret_cast<const uint8_t*>("text\n"), 5);
        return 0;
    };
    rtv::FileInfo f;
    f.FileSize = 5;
    f.EngineKind = rtv::engineRow("fat").kinds[0];
    f.FileName = "notes.txt";
    QImage img;
    EXPECT_EQ(PreparePreview(f, img, 300, false), 0);
    EXPECT_TRUE(lastPreviewReadError().isEmpty());
    rtv::resetEngineTable();
}

} // namespace
