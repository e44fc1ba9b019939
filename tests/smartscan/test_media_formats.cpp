// The end finders of videos, audio and RAW photos on hand-built files: the
// layouts the tools here do not write (64-bit boxes, OpenDML follow-ons,
// unknown sizes, tags at the end) and damaged or hostile ones. The files the
// tools write are in test_samples.cpp.
#include "smart_fixture.h"

#include "smartscan/disk_stream.h"
#include "smartscan/smart_filters.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {


// Pairs the two answers a format gives for one file: whether its header test accepts the first
// sector, and what its end finder reports when started at offset 0.
struct Answer {
    bool header = false;
    SmartEnd end;
};
// The header test and end finder of `format` on `file` followed by `after`
// (the device ends there).
Answer examine(const Bytes& file, int32_t format, const Bytes& after = Bytes(2048, 0)) {
    // The device holds the file and then `after`, and ends there, so an empty `after` puts the
    // device's end right at the file's last byte.
    Bytes image = file;
    image.insert(image.end(), after.begin(), after.end());
    // The mask is set to SmartMaskAll on every call, so each probe starts from the same mask
    // whichever test ran before.
    ApplySmartScanMask(SmartMaskAll);
    // The device has 512-byte sectors, and the header test and the end finder both read through
    // this one stream.
    TCurrentDiskStream s(platform::makeMemoryDevice(image, 512));
    Bytes sector(512, 0);
    // Copies at most 512 bytes; an image shorter than one sector leaves the rest of `sector` zero
    // rather than reading past the vector's end.
    std::copy(image.begin(), image.begin() + std::min<size_t>(512, image.size()), sector.begin());
    Answer a;
    a.header = smartFilter(format)->IsHeader(s, sector.data(), 512);
    // Rewinds after the header test, so the end finder starts at the file's first byte whatever
    // the header test read.
    s.Seek(0);
    a.end = FindFormatEnd(s, format, nullptr);
    EXPECT_EQ(s.Position(), 0) << "the end finder moved the stream";
    return a;
}

// ---- ISO base media --------------------------------------------------------

void box(Bytes& b, std::string_view type, size_t payload, int fill = 0) {
    // The 32-bit size covers the 8-byte header too: a payload of 40 gives a size of 48.
    be32(b, uint32_t(8 + payload));
    putText(b, type);
    b.insert(b.end(), payload, static_cast<uint8_t>(fill));
}
Bytes ftyp(std::string_view major, std::string_view compatible = "isom") {
    Bytes b;
    // 16 counts the size, the type, the major brand and the minor version, four bytes each;
    // "isomavc1" adds 8, for 24.
    be32(b, 16 + uint32_t(compatible.size()));
    putText(b, "ftyp");
    putText(b, major);
    be32(b, 0x200);
    putText(b, compatible);
    return b;
}

TEST(IsoBaseMedia, BrandsTellTheKinds) {
    const struct {
        std::string_view major, compatible;
        int32_t format;
    } cases[] = {
        {"isom", "isomavc1", 20}, {"mp42", "mp42isom", 20}, {"qt  ", "qt  ", 21}, {"M4V ", "M4V mp42", 22},
        {"3gp5", "3gp5isom", 23}, {"M4A ", "M4A mp42", 24}, {"heic", "mif1heic", 25}, {"mif1", "mif1heic", 25},
        {"mif1", "mif1avif", 26}, {"avif", "avifmif1", 26}, {"crx ", "crx isom", 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.major) + " / " + std::string(c.compatible));
        Bytes file = ftyp(c.major, c.compatible);
        // Only the cases of formats 25 and 26 carry a meta box where the others carry a moov box.
        box(file, c.format >= 25 && c.format <= 26 ? "meta" : "moov", 40);
        box(file, "mdat", 300, 0x55);
        // Every format in the list is asked about every file, so a brand must be accepted by its
        // own format and refused by the other seven.
        for (int32_t other : {20, 21, 22, 23, 24, 25, 26, 27})
            EXPECT_EQ(examine(file, other).header, other == c.format) << other;
        const Answer a = examine(file, c.format);
        EXPECT_TRUE(a.end.Valid);
        // The size must be exactly the file's, so none of the 2048 zero bytes after it is claimed.
        EXPECT_EQ(a.end.Size, int64_t(file.size()));
    }
}

TEST(IsoBaseMedia, TopLevelBoxesWalked) {
    const Bytes zeros(4096, 0);
    Bytes moovFirst = ftyp("isom");
    box(moovFirst, "moov", 100);
    box(moovFirst, "free", 8);
    box(moovFirst, "mdat", 5000, 0x11);

    // A 64-bit mdat with the movie box after it.
    Bytes largeMdat = ftyp("mp42");
    // A size of 1 means a 64-bit size follows the type; 16 + 3000 counts that 16-byte header and
    // the 3000 payload bytes.
    be32(largeMdat, 1);
    putText(largeMdat, "mdat");
    be64(largeMdat, 16 + 3000);
    largeMdat.insert(largeMdat.end(), 3000, 0x22);
    box(largeMdat, "moov", 60);

    // The next file right after the first one.
    Bytes next = ftyp("isom");
    box(next, "moov", 10);

    Bytes noMovie = ftyp("isom");
    box(noMovie, "mdat", 2000, 0x33);

    Bytes toTheEnd = ftyp("isom"); // an mdat of size 0 runs to the end of a file we cannot see
    box(toTheEnd, "moov", 20);
    // A size of 0 with no payload after it: the box would run to an end that the walk cannot find.
    be32(toTheEnd, 0);
    putText(toTheEnd, "mdat");

    Bytes tooShort = ftyp("isom");
    box(tooShort, "moov", 20);
    be32(tooShort, 4); // smaller than its own header
    putText(tooShort, "free");

    Bytes cut = ftyp("isom"); // an mdat longer than the device
    box(cut, "moov", 20);
    // 1 << 20 is 1048576 bytes, far more than the file plus its 4096 zeros that the device holds.
    be32(cut, 1 << 20);
    putText(cut, "mdat");

    Bytes hostile = ftyp("isom"); // a 64-bit size beyond any device
    box(hostile, "moov", 20);
    be32(hostile, 1);
    putText(hostile, "mdat");
    be64(hostile, ~uint64_t(0));

    // In every failing case the end finder is expected to report Size 0 along with Valid false.
    const struct {
        const char* what;
        const Bytes& file;
        const Bytes& after;
        bool valid;
        int64_t size;
    } cases[] = {
        {"moov before mdat", moovFirst, zeros, true, int64_t(moovFirst.size())},
        {"64-bit mdat, moov after", largeMdat, zeros, true, int64_t(largeMdat.size())},
        {"next file follows", moovFirst, next, true, int64_t(moovFirst.size())},
        {"the device ends with the file", moovFirst, {}, true, int64_t(moovFirst.size())},
        {"no movie box", noMovie, zeros, false, 0},
        {"box to the end of the file", toTheEnd, zeros, false, 0},
        {"box smaller than its header", tooShort, zeros, false, 0},
        {"box beyond the device", cut, zeros, false, 0},
        {"64-bit size beyond any device", hostile, zeros, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All these files carry ISO brands and are examined as format 20.
        const Answer a = examine(c.file, 20, c.after);
        EXPECT_EQ(a.end.Valid, c.valid);
        EXPECT_EQ(a.end.Size, c.size);
    }
}

// ---- RIFF ----------------------------------------------------------------

Bytes riff(std::string_view form, std::string_view firstChunk, uint32_t payload) {
    Bytes b;
    putText(b, "RIFF");
    // The RIFF size counts the form type, the first chunk's 8-byte header, the payload and a pad
    // byte for an odd payload: 1001 gives 4 + 8 + 1001 + 1 = 1014, and 1022 bytes in all.
    le32(b, 4 + 8 + payload + (payload & 1));
    putText(b, form);
    putText(b, firstChunk);
    le32(b, payload);
    b.insert(b.end(), payload, 0x44);
    // Chunks are padded to an even length, and the pad byte is not counted in the chunk's own
    // size.
    if (payload & 1) b.push_back(0);
    return b;
}

TEST(Riff, ChunksAndFollowOns) {
    const Bytes zeros(2048, 0);
    const Bytes avi = riff("AVI ", "LIST", 3000);
    Bytes openDml = avi;
    const Bytes avix1 = riff("AVIX", "LIST", 1000), avix2 = riff("AVIX", "LIST", 2001);
    // The AVI and its two AVIX RIFFs make one file, so the expected size spans all three; the
    // second AVIX also has an odd payload.
    openDml.insert(openDml.end(), avix1.begin(), avix1.end());
    openDml.insert(openDml.end(), avix2.begin(), avix2.end());
    const Bytes wav = riff("WAVE", "fmt ", 1001); // odd: a pad byte follows
    const Bytes webp = riff("WEBP", "VP8L", 500);
    Bytes cut = riff("WAVE", "fmt ", 100);
    cut[4] = 0xF0, cut[5] = 0xFF, cut[6] = 0xFF, cut[7] = 0x7F; // larger than the device

    const struct {
        const char* what;
        const Bytes& file;
        int32_t format;
        bool valid;
        int64_t size;
    } cases[] = {
        {"AVI", avi, 28, true, int64_t(avi.size())},
        {"AVI with two AVIX follow-ons", openDml, 28, true, int64_t(openDml.size())},
        {"WAV of odd size", wav, 29, true, int64_t(wav.size())},
        {"WebP", webp, 30, true, int64_t(webp.size())},
        {"size beyond the device", cut, 29, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = examine(c.file, c.format, zeros);
        // The header test accepts every case, the cut one too, because its check does not depend
        // on the overwritten size.
        EXPECT_TRUE(a.header);
        EXPECT_EQ(a.end.Valid, c.valid);
        EXPECT_EQ(a.end.Size, c.size);
    }
    // A WAV's RIFF chunk with a follow-on is one file: follow-ons are AVI's.
    Bytes twoWaves = wav;
    const Bytes more = riff("AVIX", "LIST", 100);
    // The AVIX RIFF right after the WAV is not added to it; the size stops at the WAV's own end.
    EXPECT_EQ(examine(twoWaves, 29, more).end.Size, int64_t(wav.size()));
    // Other forms are none of the three.
    const Bytes other = riff("CDXA", "fmt ", 100);
    // A RIFF of another form is refused by all three RIFF formats' header tests.
    for (int32_t f : {28, 29, 30}) EXPECT_FALSE(examine(other, f).header);
}

// ---- Matroska and WebM --------------------------------------------------------

// An element with a one-byte size (payloads under 127 bytes) or a two-byte
// one.
void element(Bytes& b, std::initializer_list<int> id, const Bytes& data) {
    put(b, id);
    // In EBML a one-byte size with all value bits set, 0xFF, means unknown size, so 127 bytes
    // already take the two-byte form.
    if (data.size() < 127) {
        put(b, {0x80 | int(data.size())});
    } else {
        // The two-byte form keeps 14 bits: 300 bytes give 0x41 0x2C.
        put(b, {0x40 | int(data.size() >> 8), int(data.size() & 0xFF)});
    }
    b.insert(b.end(), data.begin(), data.end());
}
Bytes ebmlHeader(std::string_view docType) {
    Bytes inner, out;
    element(inner, {0x42, 0x86}, {1});                              // EBMLVersion
    element(inner, {0x42, 0x82}, Bytes(docType.begin(), docType.end())); // DocType
    // The EBML header element wraps the version and the DocType, the text the header test reads.
    element(out, {0x1A, 0x45, 0xDF, 0xA3}, inner);
    return out;
}
Bytes cluster(size_t blockBytes, bool unknownSize) {
    Bytes inner;
    element(inner, {0xE7}, {0});                            // Timestamp
    element(inner, {0xA3}, Bytes(blockBytes, 0x66));        // SimpleBlock
    Bytes out;
    if (!unknownSize) {
        element(out, {0x1F, 0x43, 0xB6, 0x75}, inner);
        return out;
    }
    // A Cluster id, then an eight-byte size of 0x01 followed by seven 0xFF, the unknown-size
    // value; its content follows with no length to skip by.
    put(out, {0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

TEST(Matroska, KnownAndUnknownSizes) {
    Bytes segmentData;
    element(segmentData, {0x15, 0x49, 0xA9, 0x66}, Bytes(20, 1)); // Info
    const Bytes c1 = cluster(300, false);
    segmentData.insert(segmentData.end(), c1.begin(), c1.end());

    Bytes known = ebmlHeader("matroska");
    element(known, {0x18, 0x53, 0x80, 0x67}, segmentData);

    // Live: the Segment and its Clusters of unknown size.
    Bytes live = ebmlHeader("webm");
    // The Segment also gets the unknown size, so the end finder cannot skip it and has to walk the
    // elements that follow.
    put(live, {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    element(live, {0x15, 0x49, 0xA9, 0x66}, Bytes(20, 1));
    // Three Clusters of unknown size in a row: each one's end is only where the next element
    // starts.
    for (size_t n : {100, 200, 50}) {
        const Bytes c = cluster(n, true);
        live.insert(live.end(), c.begin(), c.end());
    }
    // The Cues after the last Cluster end the file; the expected size includes them.
    element(live, {0x1C, 0x53, 0xBB, 0x6B}, Bytes(10, 2)); // Cues

    Bytes cut = known;
    // With an empty `after`, the device ends 100 bytes before the Segment's stated end.
    cut.resize(cut.size() - 100);

    const struct {
        const char* what;
        const Bytes& file;
        int32_t format;
        // `after` is held by value, unlike `file`, because most cases build it in place.
        const Bytes after;
        bool valid;
        int64_t size;
    } cases[] = {
        {"Segment of known size", known, 31, Bytes(1024, 0x77), true, int64_t(known.size())},
        {"unknown sizes up to the next file", live, 32, ebmlHeader("webm"), true, int64_t(live.size())},
        {"unknown sizes up to zeros", live, 32, Bytes(1024, 0), true, int64_t(live.size())},
        {"Segment cut by the device's end", cut, 31, Bytes(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = examine(c.file, c.format, c.after);
        EXPECT_TRUE(a.header);
        EXPECT_EQ(a.end.Valid, c.valid);
        EXPECT_EQ(a.end.Size, c.size);
    }
    // The two formats differ only in DocType, "matroska" for 31 and "webm" for 32, and each
    // refuses the other.
    EXPECT_FALSE(examine(known, 32).header) << "a Matroska file is not WebM";
    EXPECT_FALSE(examine(ebmlHeader("other"), 31).header);
}

// ---- MP3 -------------------------------------------------------------------

// `count` MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each).
Bytes mpegFrames(int count) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        // A 4-byte header plus 413 bytes makes 417, the integer part of 144 × 128000 / 44100 for
        // an unpadded frame.
        put(b, {0xFF, 0xFB, 0x90, 0x64});
        b.insert(b.end(), 413, 0x21);
    }
    return b;
}

TEST(Mp3, FramesAndTags) {
    Bytes id3;
    putText(id3, "ID3");
    // Version 3, revision 0, no flags, then a syncsafe size of seven bits per byte: 0,0,1,0 is 1 ×
    // 128 = 128 bytes after the 10-byte header.
    put(id3, {3, 0, 0, 0, 0, 1, 0}); // 128 bytes of tag
    id3.insert(id3.end(), 128, 0);
    Bytes tagged = id3;
    const Bytes frames = mpegFrames(10);
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    Bytes ape; // APE tag header, one item, footer
    putText(ape, "APETAGEX");
    le32(ape, 2000);
    // The tag's size counts its 32-byte footer and the 20 item bytes but not its 32-byte header.
    le32(ape, 32 + 20);
    le32(ape, 1);
    le32(ape, 0xA0000000); // has a header, this is the header
    ape.insert(ape.end(), 8, 0);
    ape.insert(ape.end(), 20, 0x61);
    putText(ape, "APETAGEX");
    le32(ape, 2000);
    le32(ape, 32 + 20);
    le32(ape, 1);
    // The footer's flags say the tag has a header, without the bit that marks this block as the
    // header.
    le32(ape, 0x80000000);
    ape.insert(ape.end(), 8, 0);
    Bytes id3v1;
    putText(id3v1, "TAG");
    // An ID3v1 tag is 128 bytes: "TAG" and 125 more.
    id3v1.insert(id3v1.end(), 125, 0x20);
    Bytes allTags = tagged;
    allTags.insert(allTags.end(), ape.begin(), ape.end());
    allTags.insert(allTags.end(), id3v1.begin(), id3v1.end());

    Bytes lastCut = mpegFrames(6);
    // Five whole frames and 317 bytes of a sixth; with no `after`, the device ends inside that
    // sixth frame.
    lastCut.resize(lastCut.size() - 100);

    const struct {
        const char* what;
        const Bytes& file;
        const Bytes after;
        bool header, valid;
        int64_t size;
    } cases[] = {
        {"ID3v2 and frames", tagged, Bytes(1024, 0), true, true, int64_t(tagged.size())},
        {"APE and ID3v1 after the frames", allTags, Bytes(1024, 0), true, true, int64_t(allTags.size())},
        {"bare frames", frames, Bytes(1024, 0), true, true, int64_t(frames.size())},
        {"a last frame cut short", lastCut, Bytes(), true, true, 5 * 417},
        {"too few bare frames", mpegFrames(2), Bytes(1024, 0), false, false, 0},
        {"a tag and nothing after it", id3, Bytes(1024, 0), true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = examine(c.file, 33, c.after);
        EXPECT_EQ(a.header, c.header);
        EXPECT_EQ(a.end.Valid, c.valid);
        EXPECT_EQ(a.end.Size, c.size);
    }
}

// ---- Ogg -------------------------------------------------------------------

Bytes oggPage(uint32_t serial, uint32_t sequence, int flags, size_t data) {
    Bytes b;
    putText(b, "OggS");
    // Version 0, then the header-type flags: 2 marks a stream's first page, 4 its last.
    put(b, {0, flags});
    b.insert(b.end(), 8, 0); // granule position
    le32(b, serial);
    le32(b, sequence);
    // The CRC field is left at zero in every page built here.
    le32(b, 0); // CRC
    // The lacing values are one 255 for each full 255 bytes and then the rest: 600 bytes give 255,
    // 255, 90, and 510 bytes give 255, 255, 0.
    const size_t segments = data / 255 + 1;
    put(b, {int(segments)});
    for (size_t i = 0; i + 1 < segments; ++i) put(b, {255});
    put(b, {int(data % 255)});
    b.insert(b.end(), data, 0x4F);
    return b;
}

TEST(Ogg, PagesOfEveryStream) {
    // Two interleaved streams; the file ends with the last page of the
    // stream that ends last.
    Bytes two;
    // Stream 2's last page comes before stream 1's, so the file ends only with stream 1's last
    // page, the fifth page.
    for (const Bytes& p : {oggPage(1, 0, 2, 30), oggPage(2, 0, 2, 40), oggPage(1, 1, 0, 600), oggPage(2, 1, 4, 300),
                           oggPage(1, 2, 4, 100)})
        two.insert(two.end(), p.begin(), p.end());
    Bytes unended; // a recording that stopped without its last page
    // No page has the last-page flag, yet the expected size still ends with the third page,
    // whether zeros or a new stream's first page follow.
    for (const Bytes& p : {oggPage(7, 0, 2, 30), oggPage(7, 1, 0, 500), oggPage(7, 2, 0, 500)})
        unended.insert(unended.end(), p.begin(), p.end());

    const struct {
        const char* what;
        const Bytes& file;
        const Bytes after;
        int64_t size;
    } cases[] = {
        {"two streams", two, Bytes(1024, 0), int64_t(two.size())},
        {"the next file's first page follows", two, oggPage(9, 0, 2, 30), int64_t(two.size())},
        {"no last page", unended, Bytes(1024, 0), int64_t(unended.size())},
        {"no last page, then the next file", unended, oggPage(9, 0, 2, 30), int64_t(unended.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = examine(c.file, 35, c.after);
        EXPECT_TRUE(a.header);
        EXPECT_TRUE(a.end.Valid);
        EXPECT_EQ(a.end.Size, c.size);
    }
    // A page with sequence 1 and no first-page flag is refused.
    EXPECT_FALSE(examine(oggPage(1, 1, 0, 30), 35).header) << "not the first page of its stream";
}

// ---- RAW photos built on TIFF ---------------------------------------------------

// A little-endian TIFF whose first directory holds Make (and DNGVersion).
Bytes makerTiff(std::string_view magic, std::string_view make, bool dng, std::string_view at8 = {}) {
    Bytes b;
    putText(b, magic);
    // The first directory's offset is 16; bytes 8 to 15 hold `at8` and are padded with zeros.
    le32(b, 16);
    putText(b, at8);
    b.resize(16, 0);
    const uint16_t count = dng ? 3 : 2;
    le16(b, count);
    // The Make text comes after the entry count, the 12-byte entries and the 4-byte next-directory
    // offset: 16 + 2 + 2 × 12 + 4 = 46, or 58 with the DNGVersion entry.
    const uint32_t makeAt = 16 + 2 + count * 12 + 4;
    le16(b, 271), le16(b, 2), le32(b, uint32_t(make.size() + 1)), le32(b, makeAt); // Make
    le16(b, 273), le16(b, 4), le32(b, 1), le32(b, 0x400);                         // StripOffsets
    // DNGVersion holds its four bytes 1, 4, 0, 0 inline in the entry's value field.
    if (dng) le16(b, 50706), le16(b, 1), le32(b, 4), put(b, {1, 4, 0, 0});          // DNGVersion
    // A next-directory offset of 0 ends the directory chain after the first directory.
    le32(b, 0);
    putText(b, make);
    b.push_back(0);
    return b;
}

TEST(RawPhotos, HeaderTestsTellTheMakers) {
    const struct {
        const char* what;
        Bytes file;
        int32_t format;
    } cases[] = {
        {"plain TIFF", makerTiff(std::string_view("II*\0", 4), "Scanner Co", false), 5},
        {"DNG", makerTiff(std::string_view("II*\0", 4), "NIKON CORPORATION", true), 36},
        {"CR2", makerTiff(std::string_view("II*\0", 4), "Canon", false, std::string_view("CR\x02\0", 4)), 37},
        {"NEF", makerTiff(std::string_view("II*\0", 4), "NIKON CORPORATION", false), 38},
        {"ARW", makerTiff(std::string_view("II*\0", 4), "SONY", false), 39},
        {"ORF", makerTiff("IIRO", "OLYMPUS", false), 40},
        {"RW2", makerTiff(std::string_view("IIU\0", 4), "Panasonic", false), 41},
        {"PEF", makerTiff(std::string_view("II*\0", 4), "PENTAX Corporation", false), 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each file must be accepted only by its own format; the two Nikon files differ only in
        // the DNGVersion entry.
        for (int32_t f : {5, 36, 37, 38, 39, 40, 41, 42}) EXPECT_EQ(examine(c.file, f).header, f == c.format) << f;
        // The TIFF walk finds the end: the directory and its Make text.
        const Answer a = examine(c.file, c.format);
        EXPECT_TRUE(a.end.Valid);
        EXPECT_EQ(a.end.Size, int64_t(c.file.size()));
    }
}

} // namespace

namespace {

// The tools' samples cut short by the device's end, as on a card read
// only in part: an end finder claims no byte the device does not hold.
TEST(MediaSamples, CutByTheDeviceEnd) {
    const struct {
        const char* name;
        int32_t format;
    } samples[] = {
        {"h264.mp4", 20},     {"faststart.mp4", 20}, {"fragmented.mp4", 20}, {"clip.mov", 21},   {"song.m4a", 24},
        {"picture.heic", 25}, {"mjpeg.avi", 28},     {"tone.wav", 29},       {"lossy.webp", 30}, {"clip.mkv", 31},
        {"live.mkv", 31},     {"vp9.webm", 32},      {"id3v2.mp3", 33},      {"bare.mp3", 33},   {"plain.flac", 34},
        {"tagged.flac", 34},  {"clip.ogv", 35},
    };
    for (const auto& s : samples) {
        const Bytes whole = sample(s.name);
        // Each sample is cut at a third, at a half and one byte short, and with no `after` the
        // device ends at the cut.
        for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(std::string(s.name) + " cut at " + std::to_string(cut));
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const Answer a = examine(part, s.format, Bytes());
            EXPECT_TRUE(a.header);
            // An invalid answer passes as well; a valid one may claim no byte past the cut.
            if (a.end.Valid) EXPECT_LE(a.end.Size, int64_t(cut));
        }
    }
}

} // namespace
