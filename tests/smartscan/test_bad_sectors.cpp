// The SmartScan on a failing disk: an unreadable block costs only its own
// sectors. The scan goes on after it, and a file recovered over one comes
// back with zeros there and code 6.
#include "smart_fixture.h"

#include "common/careful_read.h"
#include "scan/engines.h"

#include <gtest/gtest.h>

using namespace rtv;
using namespace rtv::test;

namespace {

// Each test starts and ends with no bad sectors remembered, so one test's unreadable sectors never
// show up in another's UnreadableSectorCount or WriteUnreadableBytes.
class SmartBadSectors : public ::testing::Test {
protected:
    void SetUp() override { forgetBadSectors(); }
    void TearDown() override {
        ClearResults();
        DriveList.clear();
        forgetBadSectors();
        // Registering nullptr under the name means the fault device set up by useFailing is not
        // left under "mem:smart-bad" for a later test.
        platform::registerDevice("mem:smart-bad", nullptr);
    }
    // `image` as the current drive; reads touching [from, to) fail.
    void useFailing(const Bytes& image, int64_t from, int64_t to) {
        // useImage registers a plain memory device under the name and adds the drive entry; the
        // second registration replaces it with the faulting one. The order matters: calling
        // useImage afterwards would put a device that never fails back under the name.
        useImage(image, "mem:smart-bad");
        platform::registerDevice("mem:smart-bad",
                                 platform::makeFaultDevice(platform::makeMemoryDevice(image, 512),
                                                           [from, to](uint64_t o, uint64_t n) {
                                                               // A read of n bytes at offset o fails (-1) when [o,
                                                               // o + n) overlaps [from, to), and otherwise reports
                                                               // all n bytes read. With from 0 and to 512, a
                                                               // 512-byte read at 0 fails and one at 512 succeeds.
                                                               return int64_t(o) < to && int64_t(o + n) > from
                                                                          ? -1
                                                                          : int64_t(n);
                                                           }));
    }
};

TEST_F(SmartBadSectors, TheScanGoesOnAfterUnreadableBlocks) {
    ImageBuilder image(7);
    image.random(8192);
    const Bytes png = sample("picture.png");
    const Bytes gif = sample("picture.gif");
    const int64_t atPng = image.place(png);
    image.alignZeros();
    image.random(100 * 1024);
    image.alignZeros();
    const int64_t atGif = image.place(gif);
    image.alignZeros();
    image.zeros(4096);
    const Bytes& bytes = image.bytes();
    // The end of the PNG rounded up to a sector, plus 8192. The 32 KiB bad block starting there
    // ends well inside the 100 KiB random stretch, so it touches neither file.
    const int64_t gap = (atPng + int64_t(png.size()) + 511) / 512 * 512 + 8192; // in the random stretch

    const struct {
        const char* what;
        int64_t from, to;
    } cases[] = {
        {"the first sector", 0, 512},
        {"a block between the files", gap, gap + 32768},
        {"the sector before the GIF", atGif - 512, atGif},
    };
    // Each case forgets earlier bad sectors and registers the image again, so only its own block
    // is unreadable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forgetBadSectors();
        useFailing(bytes, c.from, c.to);
        // The scan still reports success although some reads fail, and both files are found on
        // either side of the bad block.
        ASSERT_EQ(scanWith(SmartMaskAll, true), 1);
        FileInfo* p = foundAt(atPng);
        FileInfo* g = foundAt(atGif);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(g, nullptr);
        int code = -1;
        EXPECT_EQ(recover(*p, &code), png);
        EXPECT_EQ(code, WriteOk);
        Bytes back = recover(*g, &code);
        // The recovered GIF is cut to the sample's length, so only the sample's own bytes are
        // compared.
        back.resize(std::min(back.size(), gif.size()));
        EXPECT_EQ(back, gif);
        EXPECT_EQ(code, WriteOk);
        // One count per sector: 512 bytes give 1 and the 32,768-byte block gives 64. Neither file
        // overlaps its block, so both come back with WriteOk.
        EXPECT_EQ(UnreadableSectorCount(), uint64_t((c.to - c.from) / 512));
    }
}

TEST_F(SmartBadSectors, AFileOverABadSectorComesBackWithZerosThereAndCode6) {
    ImageBuilder image(9);
    image.random(4096);
    const Bytes png = sample("picture.png");
    const int64_t atPng = image.place(png);
    image.alignZeros();
    image.random(8192);
    useImage(image.bytes(), "mem:smart-bad");
    ASSERT_EQ(scanWith(SmartMaskAll, true), 1);
    FileInfo* p = foundAt(atPng);
    ASSERT_NE(p, nullptr);
    // The found record's fields are kept before useFailing, which goes through useImage and so
    // resetEngineState. The FileInfo recovered below is built from these copies.
    const uint8_t drive = p->DriveIndex, kind = p->EngineKind;
    const int64_t start = p->StartPos, size = p->FileSize;
    const int32_t record = p->RecordNo;
    // The disk fails later, over the file's third and fourth sectors.
    const int64_t from = atPng + 1024, to = atPng + 2048;
    useFailing(image.bytes(), from, to);
    FileInfo f;
    f.DriveIndex = drive;
    f.StartPos = start;
    f.FileSize = size;
    f.RecordNo = record;
    f.EngineKind = kind;
    int code = -1;
    Bytes want = png;
    // The expected file is the sample with zeros over the 1,024 bytes that cannot be read; every
    // other byte must still come back.
    std::fill(want.begin() + 1024, want.begin() + 2048, 0);
    EXPECT_EQ(recover(f, &code), want);
    EXPECT_EQ(code, WriteReadError);
    // All 1,024 bytes of the two failing sectors are counted as unreadable.
    EXPECT_EQ(WriteUnreadableBytes, 1024);
}

} // namespace
