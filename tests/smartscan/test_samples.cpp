// Files made by the real tools, laid out on an image between random data and
// zeros, found by their content and copied back.
#include "smart_fixture.h"

#include "smartscan/disk_stream.h"
#include "smartscan/smart_filters.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {

// How a found file compares with the original.
enum class Back {
    Exact,   // byte for byte
    PlusTwo, // JPEG: the two bytes after the end marker come along
    Longer,  // TIFF: up to the end of its last directory's sector, or to the
             // largest offset + length an entry of that directory names,
             // values held inside the entry counted as offsets
};

struct Kind {
    const char* name;
    int32_t format;
    Back back;
};

const Kind kKinds[] = {
    {"baseline.jpg", 1, Back::PlusTwo},   {"progressive.jpg", 1, Back::PlusTwo},
    {"thumbnail.jpg", 1, Back::PlusTwo},  {"picture.bmp", 2, Back::Exact},
    {"picture.png", 3, Back::Exact},      {"picture.gif", 4, Back::Exact},
    {"intel.tif", 5, Back::Longer},       {"motorola.tif", 5, Back::Longer},
    {"text.doc", 6, Back::Exact},         {"sheet.xls", 7, Back::Exact},
    {"slides.ppt", 8, Back::Exact},       {"text.docx", 9, Back::Exact},
    {"sheet.xlsx", 10, Back::Exact},      {"slides.pptx", 11, Back::Exact},
    {"text.odt", 12, Back::Exact},        {"sheet.ods", 13, Back::Exact},
    {"slides.odp", 14, Back::Exact},      {"first.zip", 15, Back::Exact},
    {"second.zip", 15, Back::Exact},      {"archive.arj", 16, Back::Exact},
    {"archive.7z", 18, Back::Exact},      {"ghost.pdf", 19, Back::Exact},
    {"office.pdf", 19, Back::Exact},      {"updated.pdf", 19, Back::Exact},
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
        switch (p.kind->back) {
        case Back::Exact:
            EXPECT_EQ(back, p.bytes);
            break;
        case Back::PlusTwo: {
            Bytes expected = p.bytes;
            expected.push_back(0);
            expected.push_back(0);
            EXPECT_EQ(back, expected);
            break;
        }
        case Back::Longer: {
            ASSERT_GE(back.size(), p.bytes.size());
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), back.begin()));
            // What follows is what lay after the file on the image.
            const size_t at = static_cast<size_t>(p.offset);
            EXPECT_TRUE(std::equal(back.begin(), back.end(), m_image.begin() + static_cast<long>(at)));
            break;
        }
        }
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
