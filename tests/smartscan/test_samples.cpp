// Files made by the real tools, laid out on an image between random data and
// zeros, found by their content and copied back.
#include "smart_fixture.h"

#include "smartscan/disk_stream.h"
#include "smartscan/smart_filters.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {

struct Kind {
    const char* name;
    int32_t format;
};

const Kind kKinds[] = {
    {"baseline.jpg", 1},   {"progressive.jpg", 1},
    {"thumbnail.jpg", 1},  {"picture.bmp", 2},
    {"picture.png", 3},      {"picture.gif", 4},
    {"animated.gif", 4},     {"sector.gif", 4},
    {"intel.tif", 5},        {"motorola.tif", 5},
    {"multipage-intel.tif", 5}, {"multipage-motorola.tif", 5},
    {"tiled.tif", 5},        {"text.doc", 6},
    {"sheet.xls", 7},        {"slides.ppt", 8},
    {"text.docx", 9},        {"sheet.xlsx", 10},
    {"slides.pptx", 11},     {"lo-text.docx", 9},
    {"lo-sheet.xlsx", 10},   {"lo-slides.pptx", 11},
    {"text.odt", 12},        {"sheet.ods", 13},
    {"slides.odp", 14},      {"first.zip", 15},
    {"second.zip", 15},      {"archive.arj", 16},
    {"archive.7z", 18},      {"ghost.pdf", 19},
    {"office.pdf", 19},      {"updated.pdf", 19},
    // scripts/make_smartscan_media_samples
    {"h264.mp4", 20},        {"faststart.mp4", 20},
    {"mpeg4-sound.mp4", 20}, {"fragmented.mp4", 20},
    {"tagged.mp4", 20},      {"clip.mov", 21},
    {"clip.m4v", 22},        {"phone.3gp", 23},
    {"song.m4a", 24},        {"picture.heic", 25},
    {"picture.avif", 26},    {"mjpeg.avi", 28},
    {"mpeg4-mp3.avi", 28},   {"tone.wav", 29},
    {"odd.wav", 29},         {"tagged.wav", 29},
    {"lossy.webp", 30},      {"lossless.webp", 30},
    {"clip.mkv", 31},        {"live.mkv", 31},
    {"vp8.webm", 32},        {"vp9.webm", 32},
    {"id3v2.mp3", 33},       {"id3v1-vbr.mp3", 33},
    {"bare.mp3", 33},        {"plain.flac", 34},
    {"tagged.flac", 34},     {"song.ogg", 35},
    {"clip.ogv", 35},        {"voice.opus", 35},
    {"camera.dng", 36},      {"camera.nef", 38},
    {"camera.arw", 39},      {"camera.pef", 42},
    {"dated.jpg", 1},      {"dated.heic", 25},
};

struct Placed {
    const Kind* kind;
    int64_t offset;
    Bytes bytes;
};

class Samples : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder image(20240501);
        for (const Kind& k : kKinds) {
            Bytes b = sample(k.name);
            if (std::string(k.name) == "second.zip") {
                // Straight after the first archive, not on a sector boundary.
                image.bytes().resize(image.bytes().size() - 4096 - m_placed.back().bytes.size() % 512 % 512);
                image.bytes().resize(static_cast<size_t>(m_placed.back().offset) + m_placed.back().bytes.size());
            } else {
                image.random(512 * (40 + m_placed.size() * 7 % 50));
            }
            m_placed.push_back({&k, image.place(b), b});
            image.alignZeros();
            image.zeros(4096);
        }
        image.random(64 * 1024);
        m_image = image.bytes();
        useImage(m_image);
    }
    void TearDown() override { ClearResults(); }

    Bytes m_image;
    std::vector<Placed> m_placed;
};

TEST_F(Samples, EveryFileIsFoundAndCopiedBack) {
    ASSERT_EQ(scanWith(SmartMaskAll), 1);
    for (const Placed& p : m_placed) {
        SCOPED_TRACE(p.kind->name);
        FileInfo* f = foundAt(p.offset);
        ASSERT_NE(f, nullptr) << "not found at " << p.offset;
        EXPECT_EQ(f->RecordNo, p.kind->format);
        EXPECT_EQ(f->EngineKind, EngineSmart);
        EXPECT_EQ(f->Status, StatusExcellent);
        int code = -1;
        const Bytes back = recover(*f, &code);
        EXPECT_EQ(code, WriteOk);
        EXPECT_EQ(back, p.bytes); // byte for byte, nothing after the end
    }
    // Nothing is made up from the random data between the files.
    EXPECT_EQ(FoundCount, static_cast<int32_t>(m_placed.size()));
    // Names count up in the order of finding.
    EXPECT_EQ(std::string(found()[0]->FileName), "00000001.JPG");
}

TEST_F(Samples, PackagesAreZipArchivesWhenTheirFormatsAreOff) {
    ASSERT_EQ(scanWith(1u << 15), 1);
    for (const Placed& p : m_placed) {
        const int32_t id = p.kind->format;
        if (!(id >= 9 && id <= 15)) continue;
        SCOPED_TRACE(p.kind->name);
        FileInfo* f = foundAt(p.offset);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->RecordNo, 15);
        EXPECT_NE(std::string(f->FileName).find(".ZIP"), std::string::npos);
        EXPECT_EQ(recover(*f), p.bytes);
    }
}

TEST_F(Samples, DispatchAnswersAsTheHeaderTestsInOrder) {
    ApplySmartScanMask(SmartMaskAll);
    TCurrentDiskStream stream(platform::openDevice("mem:smart-test"));
    SmartDispatch dispatch;
    dispatch.markZipSectors(m_image.data(), static_cast<int64_t>(m_image.size()));
    int hits = 0;
    for (size_t o = 0; o + 512 <= m_image.size(); o += 512) {
        stream.Seek(static_cast<int64_t>(o));
        const SmartDetection slow = DetectFormat(stream, m_image.data() + o, 512);
        const TSmartFilterRec* fast = dispatch.detect(stream, m_image.data() + o, 512, static_cast<int64_t>(o / 512));
        ASSERT_EQ(slow.Found, fast != nullptr) << "sector " << o / 512;
        if (fast) {
            EXPECT_EQ(slow.FormatId, fast->FormatId);
            ++hits;
        }
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(o));
    }
    EXPECT_GE(hits, static_cast<int>(m_placed.size()));
}

// A file whose end is easy to overshoot, followed by another file: each is
// found where it starts and comes back byte for byte, and the first does not
// swallow the second.
struct Neighbours {
    const char* what;
    Bytes file;
    int32_t format;
    Bytes after; // what follows the file up to the next sector boundary
};

// A TIFF of two pages whose directories come first and whose strips all lie
// after the last directory. Page 1's strip offsets are an array stored after
// the directories, its byte counts two SHORTs inside their entry; page 2's
// strip is one LONG inside the entry. The inline picture width (1,000) is
// not an offset.
Bytes stripsAfterDirectories(bool bigEndian) {
    Bytes b;
    auto put16 = [&](unsigned v) {
        const uint8_t lo = v & 0xFF, hi = (v >> 8) & 0xFF;
        b.insert(b.end(), bigEndian ? std::initializer_list<uint8_t>{hi, lo} : std::initializer_list<uint8_t>{lo, hi});
    };
    auto put32 = [&](uint32_t v) {
        if (bigEndian) put16(v >> 16), put16(v & 0xFFFF);
        else put16(v & 0xFFFF), put16(v >> 16);
    };
    // A SHORT value inside an entry sits in its first two bytes.
    auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        put16(tag), put16(type), put32(count);
        if (type == 3 && count == 1) put16(value), put16(0);
        else put32(value);
    };
    const uint32_t dir1 = 8, dir2 = dir1 + 2 + 7 * 12 + 4, array = dir2 + 2 + 6 * 12 + 4;
    const uint32_t strip1 = array + 8, strip2 = strip1 + 100, strip3 = strip2 + 60;
    b.insert(b.end(), {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')});
    put16(42), put32(dir1);
    put16(7);
    entry(256, 4, 1, 1000), entry(257, 4, 1, 1), entry(258, 3, 1, 8), entry(259, 3, 1, 1), entry(262, 3, 1, 1);
    entry(273, 4, 2, array);
    put16(279), put16(3), put32(2), put16(100), put16(60); // two SHORT byte counts inside the entry
    put32(dir2);
    put16(6);
    entry(256, 4, 1, 1000), entry(257, 4, 1, 1), entry(258, 3, 1, 8), entry(262, 3, 1, 1);
    entry(273, 4, 1, strip3), entry(279, 4, 1, 80);
    put32(0);
    put32(strip1), put32(strip2);
    b.resize(strip3 + 80, 0x5A);
    return b;
}

TEST(Neighbours, EachEndsWhereItsLastByteIs) {
    ImageBuilder noise(99);
    noise.random(1024);
    Bytes randomTail = noise.bytes();
    randomTail[0] = 0x77; // no zero right after the file
    const Neighbours cases[] = {
        {"gif followed at once by random bytes", sample("picture.gif"), 4, randomTail},
        {"gif whose neighbour starts in the next sector", sample("sector.gif"), 4, {}},
        {"multi-page tiff, strips beyond its last directory, Intel", stripsAfterDirectories(false), 5, randomTail},
        {"multi-page tiff, strips beyond its last directory, Motorola", stripsAfterDirectories(true), 5,
         randomTail},
        {"multi-page tiff made by ImageMagick", sample("multipage-intel.tif"), 5, randomTail},
        {"tiled tiff", sample("tiled.tif"), 5, randomTail},
        {"pdf followed in its last sector by non-zero bytes", sample("ghost.pdf"), 19, randomTail},
        {"pdf with an incremental update", sample("updated.pdf"), 19, randomTail},
    };
    const Bytes neighbour = sample("picture.png");
    for (const Neighbours& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.empty());
        ImageBuilder image(5);
        image.random(4096);
        const int64_t at = image.place(c.file);
        const size_t tail = (512 - c.file.size() % 512) % 512;
        image.bytes().insert(image.bytes().end(), c.after.begin(), c.after.begin() + static_cast<long>(tail));
        ASSERT_EQ(image.bytes().size() % 512, 0u);
        const int64_t next = image.place(neighbour);
        image.alignZeros();
        image.random(4096);
        useImage(image.bytes());
        ASSERT_EQ(scanWith(SmartMaskAll), 1);
        FileInfo* f = foundAt(at);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->RecordNo, c.format);
        EXPECT_EQ(f->FileSize, static_cast<int64_t>(c.file.size()));
        EXPECT_EQ(recover(*f), c.file);
        FileInfo* n = foundAt(next);
        ASSERT_NE(n, nullptr) << "the file after it was not found";
        EXPECT_EQ(n->RecordNo, 3);
        EXPECT_EQ(recover(*n), neighbour);
        ClearResults();
    }
}

// The one real RAR sample: read where it lies, never copied into the project.
TEST(RarSample, FoundUpToItsEndBlock) {
    const std::filesystem::path path = std::string(RETROVO_SHARED_FIXTURES) + "/samples/rar4-unicode.rar";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared fixtures at " << path;
    const Bytes rar = readFile(path);
    ImageBuilder image(7);
    image.random(8192);
    const int64_t at = image.place(rar);
    image.alignZeros();
    image.zeros(1024);
    image.random(8192);
    useImage(image.bytes());
    ASSERT_EQ(scanWith(1u << 17), 1);
    FileInfo* f = foundAt(at);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->RecordNo, 17);
    EXPECT_EQ(recover(*f), rar);
    ClearResults();
}

} // namespace
