// Header tests and end finders on hand-built streams: the cases real tools do
// not make.
#include "smart_fixture.h"

#include "common/byte_view.h"
#include "smartscan/disk_stream.h"
#include "smartscan/smart_filters.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {


// The formats the program carves, one line each: a new format adds its line
// here beside its own tests. Everything else that counts formats (the
// settings' default, the groups, the number checks) takes them from the
// tables.
TEST(Formats, EveryFormatWithItsNumberNameAndGroup) {
    struct Shipped {
        int32_t number;
        std::string_view description;
        std::string_view extension;
        int8_t group;
    };
    const Shipped shipped[] = {
        {1, "JPEG/JPG images", "JPG", GroupImages},
        {2, "BMP images", "BMP", GroupImages},
        {3, "PNG images", "PNG", GroupImages},
        {4, "GIF images", "GIF", GroupImages},
        {5, "TIF images (partial support)", "TIF", GroupImages},
        {6, "MS Word documents", "DOC", GroupMsOffice},
        {7, "MS Excel files", "XLS", GroupMsOffice},
        {8, "MS PowerPoint presentations", "PPT", GroupMsOffice},
        {9, "MS Word 2007+ documents", "DOCX", GroupMsOffice},
        {10, "MS Excel 2007+ files", "XLSX", GroupMsOffice},
        {11, "MS PowerPoint 2007+ presentations", "PPTX", GroupMsOffice},
        {12, "OpenOffice document", "ODT", GroupOpenOffice},
        {13, "OpenOffice spreadsheet", "ODS", GroupOpenOffice},
        {14, "OpenOffice presentations", "ODP", GroupOpenOffice},
        {15, "ZIP/ZIPX archives", "ZIP", GroupArchives},
        {16, "ARJ archives", "ARJ", GroupArchives},
        {17, "RAR archives", "RAR", GroupArchives},
        {18, "7z archives", "7Z", GroupArchives},
        {19, "PDF documents", "PDF", GroupDocuments},
        {20, "MP4 videos", "MP4", GroupVideo},
        {21, "QuickTime movies", "MOV", GroupVideo},
        {22, "M4V videos", "M4V", GroupVideo},
        {23, "3GP videos", "3GP", GroupVideo},
        {24, "M4A audio", "M4A", GroupAudio},
        {25, "HEIC/HEIF images", "HEIC", GroupImages},
        {26, "AVIF images", "AVIF", GroupImages},
        {27, "Canon CR3 RAW photos", "CR3", GroupRawPhotos},
        {28, "AVI videos", "AVI", GroupVideo},
        {29, "WAV audio", "WAV", GroupAudio},
        {30, "WebP images", "WEBP", GroupImages},
        {31, "Matroska videos", "MKV", GroupVideo},
        {32, "WebM videos", "WEBM", GroupVideo},
        {33, "MP3 audio", "MP3", GroupAudio},
        {34, "FLAC audio", "FLAC", GroupAudio},
        {35, "Ogg audio and video", "OGG", GroupAudio},
        {36, "DNG RAW photos", "DNG", GroupRawPhotos},
        {37, "Canon CR2 RAW photos", "CR2", GroupRawPhotos},
        {38, "Nikon NEF RAW photos", "NEF", GroupRawPhotos},
        {39, "Sony ARW RAW photos", "ARW", GroupRawPhotos},
        {40, "Olympus ORF RAW photos", "ORF", GroupRawPhotos},
        {41, "Panasonic RW2 RAW photos", "RW2", GroupRawPhotos},
        {42, "Pentax PEF RAW photos", "PEF", GroupRawPhotos},
    };
    ensureSmartFormats();
    ASSERT_EQ(SmartFilters.size(), std::size(shipped));
    for (size_t i = 0; i < std::size(shipped); ++i) {
        const Shipped& want = shipped[i];
        const TSmartFilterRec& got = SmartFilters[i];
        SCOPED_TRACE(want.description);
        EXPECT_EQ(got.FormatId, want.number);
        EXPECT_EQ(got.Description, want.description);
        EXPECT_EQ(got.Extension, want.extension);
        EXPECT_EQ(got.Group, want.group);
    }
}

// Runs the header test and the end finder of `format` on `image` at `at`.
struct Answer {
    bool header = false;
    SmartEnd end;
};
Answer examine(const Bytes& image, int32_t format, int64_t at = 0) {
    ApplySmartScanMask(SmartMaskAll);
    TCurrentDiskStream s(platform::makeMemoryDevice(image, 512));
    s.Seek(at);
    Bytes sector(512, 0);
    std::copy(image.begin() + at, image.begin() + std::min<int64_t>(at + 512, image.size()), sector.begin());
    Answer a;
    a.header = smartFilter(format)->IsHeader(s, sector.data(), 512);
    s.Seek(at);
    a.end = FindFormatEnd(s, format, nullptr);
    EXPECT_EQ(s.Position(), at) << "the end finder moved the stream";
    return a;
}

// A baseline JPEG of w x h pixels whose scan data holds `data` bytes.
Bytes jpeg(unsigned w, unsigned h, size_t data, bool thumbnailStop = false) {
    Bytes b;
    put(b, {0xFF, 0xD8, 0xFF, 0xC0});
    be16(b, 17);
    put(b, {8});
    be16(b, h);
    be16(b, w);
    put(b, {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    put(b, {0xFF, 0xDA});
    be16(b, 12);
    put(b, {3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0});
    b.insert(b.end(), data, 0x5A);
    if (thumbnailStop) {
        // An end marker followed by another segment: not the end.
        put(b, {0xFF, 0xD9, 0xFF, 0xE1});
        be16(b, 6);
        put(b, {1, 2, 3, 4});
        put(b, {0xFF, 0xDA});
        be16(b, 2);
        b.insert(b.end(), 100, 0x33);
    }
    put(b, {0xFF, 0xD9});
    return b;
}

TEST(Jpeg, EndMarkerAndSizeLimit) {
    struct Case {
        const char* what;
        Bytes file;
        bool accepted;
    } cases[] = {
        // The limit of 100 x 100 x 3 bytes is checked before each 4 MiB read:
        // an end in the first chunk is accepted whatever the size.
        {"end in the first chunk", jpeg(100, 100, 40000), true},
        {"end beyond the first chunk", jpeg(100, 100, 4 * 1024 * 1024 + 100), false},
        {"large picture, second chunk", jpeg(3000, 3000, 4 * 1024 * 1024 + 100), true},
        {"end marker followed by a segment", jpeg(50, 50, 1000, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = c.file;
        image.resize(image.size() + 8192, 0);
        const Answer a = examine(image, 1);
        EXPECT_TRUE(a.header);
        EXPECT_EQ(a.end.Valid, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(a.end.Size, static_cast<int64_t>(c.file.size()));
        }
    }
}

Bytes bmp(uint32_t size, int32_t w, int32_t h) {
    Bytes b;
    putText(b, "BM");
    le32(b, size);
    b.resize(18, 0);
    le32(b, static_cast<uint32_t>(w));
    le32(b, static_cast<uint32_t>(h));
    b.resize(1024, 0);
    return b;
}

Bytes png(unsigned w, unsigned h, bool withEnd) {
    Bytes b;
    putText(b, std::string_view("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0", 18));
    be16(b, w);
    put(b, {0, 0});
    be16(b, h);
    b.resize(600, 0x11);
    if (withEnd) putText(b, std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    return b;
}

// A GIF of 10 x 10 pixels: header, screen descriptor with a two-colour
// table, a graphic control extension, one image of `data` bytes of LZW data
// in sub-blocks of up to 255 bytes, and the trailer; then `after`.
Bytes gif(size_t data, std::initializer_list<int> after) {
    Bytes b;
    putText(b, "GIF89a");
    le16(b, 10);
    le16(b, 10);
    put(b, {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});
    put(b, {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
    put(b, {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0, 2});
    while (data > 0) {
        const size_t n = std::min<size_t>(data, 255);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), n, 0x4C);
        data -= n;
    }
    put(b, {0, 0x3B});
    put(b, after);
    return b;
}
// gif(700, ...) up to its trailer: three sub-blocks of 255, 255 and 190 bytes.
constexpr int64_t kGifSize = 6 + 7 + 6 + 8 + 11 + (256 + 256 + 191) + 2;
// The same GIF with its trailer replaced by `block`, and `after` following.
Bytes gifEndingIn(std::initializer_list<int> block, std::initializer_list<int> after) {
    Bytes b = gif(700, {});
    b.pop_back();
    put(b, block);
    put(b, after);
    return b;
}

TEST(Pictures, SizesAndDimensions) {
    struct Case {
        const char* what;
        int32_t format;
        Bytes image;
        bool accepted;
        int64_t size;
    } cases[] = {
        {"bmp", 2, bmp(900, 20, 10), true, 900},
        {"bmp 10,001 wide", 2, bmp(900, 10001, 10), false, 0},
        {"bmp size 0", 2, bmp(0, 20, 10), false, 0},
        {"bmp top-down", 2, bmp(900, 20, -10), false, 0},
        {"png", 3, png(5, 5, true), true, 612},
        {"png 0 x 5", 3, png(0, 5, true), false, 0},
        {"png without IEND at the end of the drive", 3, png(5, 5, false), false, 0},
        // The trailer ends the file whatever follows it.
        {"gif", 4, gif(700, {0, 0}), true, kGifSize},
        {"gif trailer followed by data", 4, gif(700, {0x77, 0x00, 0x3B, 0, 0}), true, kGifSize},
        {"gif block that is neither image, extension nor trailer", 4, gifEndingIn({0x99}, {0x3B, 0, 0, 0x3B}), false,
         0},
        {"gif image with an LZW code size of 12", 4, gifEndingIn({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 12, 0}, {0x3B}),
         false, 0},
        {"gif without its trailer at the end of the drive", 4, gifEndingIn({}, {}), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = examine(c.image, c.format);
        EXPECT_TRUE(a.header);
        EXPECT_EQ(a.end.Valid, c.accepted);
        EXPECT_EQ(a.end.Size, c.size);
    }
}

TEST(Tiff, DirectoryChain) {
    // Big-endian, first directory at 8 with a strip of 4 bytes at 0x200 and
    // no next directory.
    Bytes big;
    putText(big, std::string_view("MM\0*\0\0\0\x08", 8));
    put(big, {0, 2, 0x01, 0x11, 0, 4, 0, 0, 0, 1, 0, 0, 0x02, 0x00, 0x01, 0x17, 0, 4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0});
    big.resize(2048, 0);
    Answer a = examine(big, 5);
    EXPECT_TRUE(a.header);
    EXPECT_TRUE(a.end.Valid);
    EXPECT_EQ(a.end.Size, 0x200 + 4);

    Bytes odd = big;
    odd[7] = 9;
    EXPECT_FALSE(examine(odd, 5).end.Valid);

    // A directory whose next directory is itself ends, not accepted.
    Bytes loop;
    putText(loop, std::string_view("II*\0\x08\0\0\0", 8));
    put(loop, {0, 0, 8, 0, 0, 0});
    loop.resize(1024, 0);
    EXPECT_FALSE(examine(loop, 5).end.Valid);

    // Strip offsets and byte counts in arrays said to lie 256 MiB away,
    // beyond what a TIFF may span: not counted, the file ends with its
    // directory.
    Bytes lost;
    putText(lost, std::string_view("II*\0\x08\0\0\0", 8));
    put(lost, {2, 0, 0x11, 0x01, 4, 0, 9, 0, 0, 0, 0, 0, 0, 0x10, 0x17, 0x01, 4, 0, 9, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0});
    lost.resize(1024, 0);
    a = examine(lost, 5);
    EXPECT_TRUE(a.end.Valid);
    EXPECT_EQ(a.end.Size, 8 + 2 + 2 * 12 + 4);
}

// A compound file: header, FAT sectors listed in the header, and a
// directory sector holding `stream`.
Bytes compound(int shift, uint32_t usedFatEntries, std::u16string stream) {
    const size_t ss = size_t(1) << shift;
    Bytes b;
    putText(b, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    b.resize(24, 0);
    le16(b, 0x3E);
    le16(b, shift == 9 ? 3 : 4);
    le16(b, 0xFFFE);
    le16(b, static_cast<unsigned>(shift));
    le16(b, 6);
    b.resize(40, 0);
    le32(b, 0);          // directory sectors
    le32(b, 1);          // FAT sectors
    le32(b, 1);          // first directory sector
    le32(b, 0);
    le32(b, 4096);       // mini stream cutoff
    le32(b, 0xFFFFFFFE); // mini FAT
    le32(b, 0);
    le32(b, 0xFFFFFFFE); // DIFAT
    le32(b, 0);
    le32(b, 0); // FAT in sector 0
    while (b.size() < 512) le32(b, 0xFFFFFFFF);
    b.resize(ss, 0);
    // Sector 0: the FAT.
    for (uint32_t i = 0; i < ss / 4; ++i) le32(b, i < usedFatEntries ? 0xFFFFFFFE : 0xFFFFFFFF);
    // Sector 1: the directory.
    const size_t dir = b.size();
    b.resize(dir + ss, 0);
    for (size_t i = 0; i < stream.size(); ++i) putLe(&b[dir + 128 + 2 * i], stream[i], 2);
    putLe(&b[dir + 128 + 64], (stream.size() + 1) * 2, 2);
    b[dir + 128 + 66] = 2;
    b.resize(b.size() + 16 * ss, 0);
    return b;
}

TEST(Compound, StreamsAndSize) {
    // 4,096-byte sectors and 10 used FAT entries: the header and 10 sectors.
    const Bytes word = compound(12, 10, u"WordDocument");
    EXPECT_TRUE(examine(word, 6).header);
    EXPECT_FALSE(examine(word, 7).header);
    const Answer a = examine(word, 6);
    EXPECT_TRUE(a.end.Valid);
    EXPECT_EQ(a.end.Size, 11 * 4096);

    EXPECT_TRUE(examine(compound(9, 5, u"Workbook"), 7).header);
    EXPECT_TRUE(examine(compound(9, 5, u"Current User"), 8).header);
    EXPECT_FALSE(examine(compound(9, 5, u"Contents"), 6).header);
    // Two used entries are too few for a document.
    EXPECT_FALSE(examine(compound(9, 2, u"WordDocument"), 6).end.Valid);
}

// A RAR 4 stream: marker, archive header, one file block with packed data,
// and the end block.
Bytes rar(uint16_t endCrc) {
    Bytes b;
    putText(b, std::string_view("Rar!\x1A\x07\x00", 7));
    put(b, {0x12, 0x34, 0x73});
    le16(b, 0);
    le16(b, 13);
    b.resize(b.size() + 6, 0);
    // File block: header of 40 bytes with 1,000 bytes of packed data.
    const size_t file = b.size();
    put(b, {0x55, 0x66, 0x74});
    le16(b, 0x8000);
    le16(b, 40);
    le32(b, 1000);
    b.resize(file + 40 + 1000, 0xAB);
    le16(b, endCrc);
    put(b, {0x7B});
    le16(b, 0x4000);
    le16(b, 7);
    b.resize(b.size() + 600, 0);
    return b;
}

TEST(Archives, EndBlocksAndSizes) {
    Answer a = examine(rar(0x3DC4), 17);
    EXPECT_TRUE(a.header);
    EXPECT_TRUE(a.end.Valid);
    EXPECT_EQ(a.end.Size, 7 + 13 + 1040 + 7);
    EXPECT_FALSE(examine(rar(0x3DC5), 17).end.Valid);

    // 7z: the next header's offset and size give the end; a sum past the
    // largest size is not a file.
    Bytes sz;
    putText(sz, std::string_view("7z\xBC\xAF\x27\x1C\0\x04", 8));
    sz.resize(12, 0);
    for (uint64_t v : {uint64_t(1000), uint64_t(200)})
        for (int i = 0; i < 8; ++i) sz.push_back(static_cast<uint8_t>(v >> (8 * i)));
    sz.resize(2048, 0);
    a = examine(sz, 18);
    EXPECT_TRUE(a.end.Valid);
    EXPECT_EQ(a.end.Size, 1232);
    for (int i = 0; i < 8; ++i) sz[20 + i] = 0xFF;
    EXPECT_FALSE(examine(sz, 18).end.Valid);
}

TEST(Pdf, FirstLine) {
    struct Case {
        std::string_view text;
        bool header;
    } cases[] = {
        {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", true},
        {"%PDF-1.7\r\n1 0 obj\n", true},
        {"  %PDF-1.3\n1 0 obj\n", true},
        // The first line end closes the text looked at.
        {"\n%PDF-1.3\n1 0 obj\n", false},
        {"%PDF-14\n1 0 obj <<>>\n", false},
        {"%PDF-1.4 1 0 obj <<\n", false},
        {"Hello %PDF-1.4\n......", false},
    };
    for (const Case& c : cases) {
        Bytes b(c.text.begin(), c.text.end());
        b.resize(1024, 0);
        EXPECT_EQ(examine(b, 19).header, c.header) << c.text;
    }
}

// Where a PDF ends: after the "%%EOF" line that nothing of the document
// follows, its line end included, whatever lies after it.
TEST(Pdf, EndsAfterItsLastEndLine) {
    const std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
    struct Case {
        const char* what;
        std::string file;  // the document
        std::string after; // what lies after it in its last sector
    } cases[] = {
        {"line feed, then zeros", body + "%%EOF\n", std::string(20, '\0')},
        {"carriage return and line feed, then other bytes", body + "%%EOF\r\n", "\x93\x11<<obj junk"},
        {"carriage return alone", body + "%%EOF\r", "x"},
        {"no line end", body + "%%EOF", std::string(3, '\0') + "garbage"},
        {"incremental update", body + "%%EOF\n2 0 obj\n<< /Producer (x) >>\nendobj\nxref\n0 1\ntrailer\n<< >>\n%%EOF\n",
         "\x01\x02"},
        {"update with only a cross-reference section", body + "%%EOF\r\n\r\nxref\n0 1\ntrailer\n<< >>\n%%EOF\n", ""},
        {"an embedded document's end inside a stream", body + "2 0 obj\n<< /Length 9 >>\nstream\n%%EOF\nendstream\nendobj\n%%EOF\n",
         ""},
        {"the next document right after", body + "%%EOF\n", "%PDF-1.5\n1 0 obj\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string all = c.file + c.after;
        Bytes image(all.begin(), all.end());
        image.resize((image.size() + 511) / 512 * 512 + 512, 0);
        const Answer a = examine(image, 19);
        EXPECT_TRUE(a.header);
        EXPECT_TRUE(a.end.Valid);
        EXPECT_EQ(a.end.Size, static_cast<int64_t>(c.file.size()));
    }
}

} // namespace

namespace {

// A ZIP archive of stored members, as an office package is laid out.
Bytes storedZip(const std::vector<std::pair<std::string, Bytes>>& members, std::string_view comment = {}) {
    Bytes out, central;
    for (const auto& [name, data] : members) {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        putText(out, std::string_view("PK\x03\x04", 4));
        le16(out, 10), le16(out, 0), le16(out, 0), le16(out, 0), le16(out, 0);
        le32(out, 0), le32(out, static_cast<uint32_t>(data.size())), le32(out, static_cast<uint32_t>(data.size()));
        le16(out, static_cast<unsigned>(name.size())), le16(out, 0);
        putText(out, name);
        out.insert(out.end(), data.begin(), data.end());
        putText(central, std::string_view("PK\x01\x02", 4));
        le16(central, 20), le16(central, 10), le16(central, 0), le16(central, 0), le16(central, 0), le16(central, 0);
        le32(central, 0), le32(central, static_cast<uint32_t>(data.size())), le32(central, static_cast<uint32_t>(data.size()));
        le16(central, static_cast<unsigned>(name.size())), le16(central, 0), le16(central, 0), le16(central, 0);
        le16(central, 0), le32(central, 0), le32(central, offset);
        putText(central, name);
    }
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    putText(out, std::string_view("PK\x05\x06", 4));
    le16(out, 0), le16(out, 0), le16(out, static_cast<unsigned>(members.size())),
        le16(out, static_cast<unsigned>(members.size()));
    le32(out, static_cast<uint32_t>(central.size())), le32(out, cdOffset);
    le16(out, static_cast<unsigned>(comment.size()));
    putText(out, comment);
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// End markers searched through a window that moves by pieces: a marker cut
// by the first piece boundary (64 KiB) is still found, wherever it is cut.
TEST(EndMarkers, CutByAReadBoundary) {
    constexpr int64_t Boundary = 64 * 1024;
    for (int64_t before = 1; before <= 4; ++before) {
        SCOPED_TRACE(testing::Message() << before << " bytes before the boundary");
        const int64_t at = Boundary - before;

        Bytes pdf = text("%PDF-1.4\n");
        pdf.resize(static_cast<size_t>(at), ' ');
        putText(pdf, "%%EOF\n");
        pdf.resize(Boundary + 4096, 0);
        Answer a = examine(pdf, 19);
        EXPECT_TRUE(a.end.Valid);
        EXPECT_EQ(a.end.Size, at + 6);

        if (before > 3) continue; // the ARJ end header is 4 bytes long
        Bytes arj;
        put(arj, {0x60, 0xEA, 30, 0});
        arj.resize(static_cast<size_t>(at), 'A');
        put(arj, {0x60, 0xEA, 0, 0});
        arj.resize(Boundary + 4096, 0);
        a = examine(arj, 16);
        EXPECT_TRUE(a.end.Valid);
        EXPECT_EQ(a.end.Size, at + 4);
    }
}

TEST(Packages, EndRecordOfAnArchiveInsideIsPassedOver) {
    // A document that carries a ZIP archive as a stored member: the first end
    // record met from the header is the inner archive's, whose directory ends
    // long before it, so the search goes on to the package's own.
    const Bytes inner = storedZip({{"a.txt", text("hello")}}, "inner");
    const Bytes docx = storedZip({{"[Content_Types].xml", text("<Types/>")},
                                  {"word/embeddings/inner.zip", inner},
                                  {"word/media/pad.bin", Bytes(1200, 'x')},
                                  {"word/document.xml", text("<w:document/>")}},
                                 "outer");
    Bytes image = docx;
    image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
    const Answer a = examine(image, 9);
    EXPECT_TRUE(a.header);
    EXPECT_TRUE(a.end.Valid);
    EXPECT_EQ(a.end.Size, static_cast<int64_t>(docx.size()));
    EXPECT_FALSE(examine(image, 10).header); // no xl/workbook.xml in it

    // Found as a plain ZIP from the sector of its end record (the inner
    // record lies sectors before), it starts where the document does.
    const int64_t endRecord = static_cast<int64_t>(docx.size()) - 22 - 5;
    ASSERT_LE(endRecord % 512, 508);
    const int64_t endSector = endRecord / 512 * 512;
    const Answer z = examine(image, 15, endSector);
    EXPECT_TRUE(z.header);
    EXPECT_TRUE(z.end.Valid);
    EXPECT_EQ(z.end.HeaderOffset, endSector);
    EXPECT_EQ(z.end.Size, static_cast<int64_t>(docx.size()));
}

} // namespace

namespace {

// MS Office 2007+ packages are named by the parts their central directory
// lists, whatever member comes first.
TEST(Packages, NamedByWhatTheyHold) {
    struct Case {
        const char* what;
        std::vector<std::string> members;
        int32_t format; // 0: none of 9, 10, 11
    } cases[] = {
        {"Microsoft Office order", {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}, 9},
        {"LibreOffice order", {"_rels/.rels", "xl/workbook.xml", "xl/styles.xml", "[Content_Types].xml"}, 10},
        {"properties first", {"docProps/app.xml", "ppt/presentation.xml", "[Content_Types].xml"}, 11},
        {"no [Content_Types].xml", {"_rels/.rels", "word/document.xml"}, 0},
        {"a plain archive holding a word folder", {"notes.txt", "word/document.xml", "[Content_Types].xml"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, Bytes>> members;
        for (const std::string& m : c.members) members.emplace_back(m, text("<x/>"));
        const Bytes zip = storedZip(members);
        Bytes image = zip;
        image.resize((image.size() + 511) / 512 * 512 + 1024, 0);
        for (int32_t format : {9, 10, 11}) {
            const Answer a = examine(image, format);
            EXPECT_EQ(a.header, format == c.format) << "format " << format;
            if (format == c.format) {
                EXPECT_EQ(a.end.Size, static_cast<int64_t>(zip.size()));
            }
        }
    }
}

} // namespace
