// The format checks on whole files made by the real tools, and on the same
// files as a fragmented deletion leaves them when its clusters are taken to
// follow one another: the first part, a stretch of other data, then the rest
// shifted and cut at the file's size.
#include "smartscan/smart_fixture.h"

#include "validate/validate.h"

#include <gtest/gtest.h>

#include <random>

using namespace rtv;
using namespace rtv::test;

namespace {

struct Sample {
    const char* name;
    // A stretch of other data inside it is noticed. Walks of boxes or
    // sections cannot see inside one (a movie's media data, a 7z stream, a
    // compound file's sectors) unless the shift moves a later boundary.
    bool seesForeignData;
};

const Sample kSamples[] = {
    {"baseline.jpg", true},    {"progressive.jpg", true}, {"thumbnail.jpg", true},  {"dated.jpg", true},
    {"picture.png", true},     {"picture.gif", true},     {"animated.gif", true},   {"sector.gif", true},
    {"picture.bmp", false},    {"first.zip", true},       {"second.zip", true},     {"text.docx", true},
    {"sheet.xlsx", true},      {"slides.pptx", true},     {"lo-text.docx", true},   {"text.odt", true},
    {"sheet.ods", true},       {"slides.odp", true},      {"office.pdf", true},     {"ghost.pdf", true},
    {"updated.pdf", true},     {"h264.mp4", true},        {"faststart.mp4", false},  {"clip.mov", true},
    {"song.m4a", true},        {"mjpeg.avi", false},       {"tone.wav", false},      {"clip.mkv", false},
    {"archive.7z", false},      {"text.doc", false},        {"plain.flac", true},     {"picture.heic", true},
    {"intel.tif", false},      {"multipage-motorola.tif", false}, {"id3v2.mp3", false}, {"song.ogg", false},
    {"sheet.xls", false},      {"lossless.webp", false},  {"camera.nef", false},    {"archive.arj", false},
};

std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.') + 1); }

// `good` with `foreign` bytes standing at `at`, cut to the original size.
Bytes spliced(const Bytes& good, size_t at, const Bytes& foreign) {
    Bytes out(good.begin(), good.begin() + std::ptrdiff_t(at));
    out.insert(out.end(), foreign.begin(), foreign.end());
    out.insert(out.end(), good.begin() + std::ptrdiff_t(at), good.end());
    out.resize(good.size());
    return out;
}

TEST(Validate, WholeFilesPassAndSplicedOnesFailAtOrAfterTheSplice) {
    std::mt19937 rng(31);
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.name);
        const Bytes good = sample(s.name);
        if (good.empty()) continue;
        const std::string ext = extensionOf(s.name);
        ASSERT_TRUE(hasValidator(ext));
        const ValidationResult whole = validate(ByteView(good.data(), good.size()), ext);
        EXPECT_EQ(whole.Result, Validity::Valid);
        EXPECT_EQ(whole.FaultAt, int64_t(good.size()));
        if (!s.seesForeignData) continue;
        // A cluster-aligned break in the middle, and foreign data that is
        // random (another file's) or zeros (never written).
        // (The first cluster is always the file's own.)
        const size_t length = std::min<size_t>(4096, good.size() / 4 / 512 * 512 + 512);
        const size_t at = std::max<size_t>(512, good.size() / 2 / 512 * 512);
        if (at >= good.size()) continue;
        Bytes random(length), zeros(length, 0);
        for (uint8_t& b : random) b = uint8_t(rng());
        for (const Bytes* foreign : {&random, &zeros}) {
            SCOPED_TRACE(foreign == &zeros ? "zeros" : "random");
            const Bytes bad = spliced(good, at, *foreign);
            const ValidationResult r = validate(ByteView(bad.data(), bad.size()), ext);
            EXPECT_EQ(r.Result, Validity::Invalid);
            EXPECT_GE(r.FaultAt, int64_t(at));
            EXPECT_LE(r.FaultAt, int64_t(bad.size()));
        }
    }
}

TEST(Validate, TruncatedFilesFailAndOtherFormatsAreNotJudged) {
    for (const char* name : {"baseline.jpg", "picture.png", "picture.gif", "picture.bmp", "first.zip", "office.pdf",
                             "h264.mp4"}) {
        SCOPED_TRACE(name);
        Bytes b = sample(name);
        if (b.empty()) continue;
        b.resize(b.size() - 700);
        EXPECT_EQ(validate(ByteView(b.data(), b.size()), extensionOf(name)).Result, Validity::Invalid);
        // Another format's bytes under this name: the name is wrong, which
        // says nothing of fragments.
        const Bytes other = sample(std::string(name) == "picture.png" ? "baseline.jpg" : "picture.png");
        EXPECT_EQ(validate(ByteView(other.data(), other.size()), extensionOf(name)).Result, Validity::NoValidator);
    }
}

TEST(Validate, TypesWithoutACheckSayNothing) {
    const Bytes text = {'h', 'e', 'l', 'l', 'o', '\n'};
    for (const char* ext : {"txt", "dat", "", "exe"}) {
        SCOPED_TRACE(ext);
        EXPECT_FALSE(hasValidator(ext));
        EXPECT_EQ(validate(ByteView(text.data(), text.size()), ext).Result, Validity::NoValidator);
    }
    EXPECT_TRUE(hasValidator("JPG"));
    EXPECT_TRUE(hasValidator("Docx"));
}

// Restart markers must count 0..7 in turn and stand after every interval:
// a JPEG whose markers were swapped or lost still decodes block by block,
// but is not the file as written.
TEST(Validate, JpegRestartMarkersCountInTurn) {
    const Bytes good = readFile(std::string(RETROVO_TEST_FIXTURES) + "/fragments/restart.jpg");
    ASSERT_FALSE(good.empty());
    std::vector<size_t> markers;
    for (size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] >= 0xD0 && good[i + 1] <= 0xD7) markers.push_back(i);
    ASSERT_GE(markers.size(), 2u);
    EXPECT_EQ(validate(ByteView(good.data(), good.size()), "jpg").Result, Validity::Valid);

    Bytes swapped = good;
    std::swap(swapped[markers[0] + 1], swapped[markers[1] + 1]);
    Bytes dropped = good;
    dropped.erase(dropped.begin() + std::ptrdiff_t(markers[1]), dropped.begin() + std::ptrdiff_t(markers[1] + 2));
    for (const Bytes* bad : {&swapped, &dropped}) {
        const ValidationResult r = validate(ByteView(bad->data(), bad->size()), "jpg");
        EXPECT_EQ(r.Result, Validity::Invalid);
        EXPECT_GE(r.FaultAt, int64_t(markers[0]));
    }
}

} // namespace
