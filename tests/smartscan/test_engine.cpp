// The scan procedure, the selection mask and the writer.
#include "smart_fixture.h"

#include "smartscan/smart_filters.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>

using namespace rtv;
using namespace rtv::test;

namespace {

TEST(Registry, MasksAndNames) {
    // The formats themselves are listed in test_formats.cpp; here, only that
    // they are numbered 1, 2, 3 ... without a gap, as the "1-n" texts say.
    ensureSmartFormats();
    ASSERT_FALSE(SmartFilters.empty());
    // Format numbers must run 1, 2, 3 … in table order with no gap, since smartFormatNumbers
    // prints them as "1-n".
    for (size_t i = 0; i < SmartFilters.size(); ++i) EXPECT_EQ(SmartFilters[i].FormatId, static_cast<int32_t>(i + 1));
    EXPECT_EQ(smartFormatNumbers(), "1-" + std::to_string(SmartFilters.size()));
    // Each group mask holds exactly the formats of its group.
    for (int32_t g = GroupRawPhotos; g <= -1; ++g) {
        SmartMask expected = 0;
        for (const auto& f : SmartFilters)
            if (f.Group == g) expected |= SmartMask(1) << f.FormatId;
        EXPECT_EQ(SmartGroupMask(g), expected) << g;
    }
    // Group 0 stands for every format, and a positive argument comes back unchanged as a mask (7
    // gives 7).
    EXPECT_EQ(SmartGroupMask(0), SmartMaskAll);
    EXPECT_EQ(SmartGroupMask(7), 7u);

    struct Name {
        SmartMask mask;
        const char* text;
    } names[] = {
        {SmartMaskAll, "All Supported File Types"},
        {SmartMaskImages, "All Supported Image Types"},
        {SmartMaskArchives, "All Supported Archive Types"},
        {SmartMaskMsOffice, "All Supported MS Office Documents"},
        {SmartMaskDocuments, "All Other Supported Documents"},
        {SmartMaskOpenOffice, "All Supported Open Office Documents"},
        {SmartMaskVideo, "All Supported Video Types"},
        {SmartMaskAudio, "All Supported Audio Types"},
        {SmartMaskRawPhotos, "All Supported RAW Photo Types"},
        {SmartMaskImages | SmartMaskDocuments, "Mixed file types"},
    };
    // A mask equal to one group's mask gets that group's name; any other combination, such as
    // images with documents, is "Mixed file types".
    for (const Name& n : names) EXPECT_EQ(SmartScanMaskName(n.mask), n.text);

    ApplySmartScanMask(SmartMaskImages);
    // The extension is matched without regard to case and taken after the last dot ("a.b.Bmp"
    // matches). A name with no dot, such as "jpg", has no extension.
    EXPECT_TRUE(MatchesEnabledExtension("photo.jpeg"));
    EXPECT_TRUE(MatchesEnabledExtension("a.b.Bmp"));
    EXPECT_FALSE(MatchesEnabledExtension("notes.doc"));
    EXPECT_FALSE(MatchesEnabledExtension("jpg"));
    // ApplySmartScanMask changes which formats are enabled for every later test, so all are
    // enabled again here.
    ApplySmartScanMask(SmartMaskAll);
}

TEST(Registry, ExtensionListsMatchWholeNames) {
    // A row lists its extensions comma-separated: only whole entries match,
    // and a name ending in a dot has no extension at all.
    struct Case {
        const char* name;
        bool match;
    } cases[] = {
        {"a.JPG", true}, {"a.jpeg", true}, {"a.zipx", true}, {"a.Zip", true},  {"a.jp", false},
        {"a.jpgx", false}, {"a.zi", false}, {"a.", false},   {"a.jpg,", false}, {"a.,", false},
    };
    ApplySmartScanMask(SmartMaskAll);
    for (const Case& c : cases) EXPECT_EQ(MatchesEnabledExtension(c.name), c.match) << c.name;
}

TEST(Registry, ResetEnablesEveryFormatAgain) {
    ApplySmartScanMask(SmartMaskImages);
    // resetSmartRun turns every format back on, whatever mask was applied before it.
    resetSmartRun();
    for (const auto& f : SmartFilters) EXPECT_TRUE(f.Enabled) << f.FormatId;
    EXPECT_TRUE(MatchesEnabledExtension("notes.doc"));
}

TEST(Registry, FormatLists) {
    ensureSmartFormats();
    const int32_t pastLast = SmartFilters.back().FormatId + 1;
    const uint64_t pastLastBit = uint64_t(1) << pastLast;
    std::ostringstream pastLastMask;
    // A hex mask that holds one bit past the last format, on top of all real ones, must be
    // rejected.
    pastLastMask << "0x" << std::hex << (SmartMaskAll | pastLastBit);
    struct Case {
        std::string list;
        bool ok;
        // Lists mix names, group words, decimal format numbers (one bit each) and hex numbers (a
        // whole mask). "0x1" and "0" fail because bit 0 is no format, and any unknown name fails
        // the whole list.
        SmartMask mask;
    } cases[] = {
        {"jpg,png", true, (1u << 1) | (1u << 3)},
        {"JPEG", true, 1u << 1},
        {"images,pdf", true, SmartMaskImages | (1u << 19)},
        {"zipx,7z", true, (1u << 15) | (1u << 18)},
        {"office,openoffice,archives,documents,video,audio,raw", true, SmartMaskAll & ~SmartMaskImages},
        {"mp4,mov,mp3,dng", true, (SmartMask(1) << 20) | (SmartMask(1) << 21) | (SmartMask(1) << 33) | (SmartMask(1) << 36)},
        {"video", true, SmartMaskVideo},
        {"0x100000000", true, SmartMask(1) << 32}, // masks past 32 bits
        {"42", true, SmartMask(1) << 42},
        {"all", true, SmartMaskAll},
        {"1,19,png", true, (1u << 1) | (1u << 19) | (1u << 3)},
        {"0x3E", true, 0x3E},
        {"0x1", false, 0},
        {"0xG", false, 0},
        {"0", false, 0},
        {std::to_string(pastLast), false, 0},
        {"1," + std::to_string(pastLast), false, 0},
        {pastLastMask.str(), false, 0},
        {"jpg,xyz", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SmartMask mask = 0;
        std::string error;
        EXPECT_EQ(parseSmartFormats(c.list, mask, error), c.ok) << c.list;
        // On success the mask is compared; on failure only a non-empty error text is required.
        if (c.ok) EXPECT_EQ(mask, c.mask) << c.list;
        else EXPECT_FALSE(error.empty());
    }
}

TEST(Registry, OnlyOutOfMemoryInAnEndFinderMeansNoFile) {
    // A lying size that cannot be allocated is a candidate that is no file;
    // any other exception is a fault in the end finder and must show.
    ensureSmartFormats();
    ApplySmartScanMask(SmartMaskAll);
    // SmartFilters[0] is the JPEG row. Restore puts its original end finder back when the scope
    // ends, even when an assertion returns early.
    TSmartFilterRec& jpeg = SmartFilters[0];
    struct Restore {
        TSmartFilterRec& rec;
        SmartFindEnd saved = rec.FindEnd;
        ~Restore() { rec.FindEnd = saved; }
    } restore{jpeg};
    const Bytes image(4096, 0);
    TCurrentDiskStream s(platform::makeMemoryDevice(image, 512));
    s.Seek(1024);

    // This end finder moves the stream, fills in size and validity, and then throws bad_alloc.
    // FindFormatEnd must still report no file, size 0, and the stream back at 1024.
    jpeg.FindEnd = [](TCurrentDiskStream& st, int32_t, int64_t& size, TScanThread*, int64_t&, int32_t& valid) {
        st.Seek(0);
        size = 512;
        valid = 100;
        throw std::bad_alloc();
    };
    const SmartEnd end = FindFormatEnd(s, jpeg.FormatId, nullptr);
    EXPECT_FALSE(end.Valid);
    EXPECT_EQ(end.Size, 0);
    EXPECT_EQ(s.Position(), 1024);

    // Any other exception must pass through FindFormatEnd to the caller.
    jpeg.FindEnd = [](TCurrentDiskStream&, int32_t, int64_t&, TScanThread*, int64_t&, int32_t&) {
        throw std::out_of_range("walked off a buffer");
    };
    EXPECT_THROW(FindFormatEnd(s, jpeg.FormatId, nullptr), std::out_of_range);
}

class Walk : public ::testing::Test {
protected:
    // The status sink is reset so a LineSink on a test's stack is not left installed after that
    // test ends.
    void TearDown() override {
        ClearResults();
        setStatusSink(nullptr);
    }
};

TEST_F(Walk, SkipFoundDecidesWhetherTheInsideIsSearched) {
    // A GIF stored in the second sector of a BMP is found (pictures of that
    // kind are not skipped); the same GIF inside a JPEG is not (skipped).
    Bytes inner = sample("picture.gif");
    // The two zero bytes are appended to the GIF before it is copied into the other pictures.
    inner.resize(inner.size() + 2, 0); // the trailer's two zero bytes
    Bytes bmp = sample("picture.bmp");
    // The GIF is copied into the BMP's second sector and into the JPEG at offset 1024. Only the
    // copy inside the BMP should be found.
    std::copy(inner.begin(), inner.end(), bmp.begin() + 512);
    Bytes jpg = sample("baseline.jpg");
    std::copy(inner.begin(), inner.end(), jpg.begin() + 1024);
    ImageBuilder image(3);
    const int64_t atBmp = image.place(bmp);
    image.alignZeros();
    image.zeros(4096);
    const int64_t atJpg = image.place(jpg);
    image.alignZeros();
    image.zeros(4096);
    useImage(image.bytes());
    ASSERT_EQ(scanWith(SmartMaskImages), 1);
    ASSERT_NE(foundAt(atBmp), nullptr);
    ASSERT_NE(foundAt(atJpg), nullptr);
    const FileInfo* inBmp = foundAt(atBmp + 512);
    ASSERT_NE(inBmp, nullptr);
    // 4 is the GIF row's number in the format list.
    EXPECT_EQ(inBmp->RecordNo, 4);
    EXPECT_EQ(foundAt(atJpg + 1024), nullptr);
}

TEST_F(Walk, NamesCountOnFromTheFilesAlreadyFound) {
    ImageBuilder image(5);
    image.random(1024 * 1024);
    const int64_t at = image.place(sample("baseline.jpg"));
    image.alignZeros();
    image.zeros(8192);
    useImage(image.bytes());
    // The 1 MiB of random data puts the JPEG at exactly 1,048,576, a sector boundary.
    ASSERT_EQ(at, 1048576);
    for (int i = 0; i < 41; ++i) {
        // Each entry is counted by hand with ++FoundCount. The 41 filler entries make the scanned
        // file the 42nd, hence "00000042.JPG".
        AddFoundFile()->FileName = "other";
        ++FoundCount;
    }
    ASSERT_EQ(scanWith(SmartMaskImages), 1);
    const FileInfo* f = foundAt(at);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->FileName), "00000042.JPG");
    EXPECT_EQ(f->DriveIndex, 0);
    EXPECT_EQ(f->FolderPath.size(), 0u);
    EXPECT_EQ(f->ParentNo, 0);
}

TEST_F(Walk, SizesAboveTheFormatsLargestAreNotRecorded) {
    // A 7z header whose next header lies past the largest size of any file.
    Bytes sz = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    sz.resize(12, 0);
    for (uint64_t v : {uint64_t(0x7FFFFFFFFFFFFF00), uint64_t(0xFF)})
        for (int i = 0; i < 8; ++i) sz.push_back(static_cast<uint8_t>(v >> (8 * i)));
    ImageBuilder image(9);
    image.random(4096);
    image.place(sz);
    image.alignZeros();
    const int64_t good = image.place(sample("archive.7z"));
    image.alignZeros();
    image.zeros(4096);
    useImage(image.bytes());
    ASSERT_EQ(scanWith(SmartMaskArchives), 1);
    ASSERT_EQ(FoundCount, 1);
    EXPECT_EQ(found()[0]->StartPos, good);
}

TEST_F(Walk, StatusLines) {
    LineSink sink;
    setStatusSink(&sink);
    ImageBuilder image(11);
    image.random(64 * 1024);
    useImage(image.bytes());
    struct Case {
        SmartMask mask;
        const char* first;
    } cases[] = {
        {SmartMaskImages, "Using SmartScan: All Supported Image Types"},
        {SmartMaskImages | SmartMaskDocuments, "Using SmartScan: Mixed file types"},
    };
    for (const Case& c : cases) {
        sink.lines.clear();
        // The scan of 64 KiB of random data takes well under a second, so the last line reads 0
        // min 0 sec.
        ASSERT_EQ(scanWith(c.mask), 1);
        ASSERT_GE(sink.lines.size(), 3u);
        EXPECT_EQ(sink.lines[0], c.first);
        EXPECT_EQ(sink.lines[1], "Starting detection...");
        EXPECT_EQ(sink.lines.back(), "Total scan time: 0 min 0 sec");
    }
}

TEST_F(Walk, DriveThatCannotBeOpened) {
    useImage(Bytes(4096, 0));
    // The drive's name now points to a path that does not exist, so the drive cannot be opened and
    // the scan returns 0.
    DriveList[0].VolumeName = "/nonexistent/retrovo/image";
    EXPECT_EQ(scanWith(SmartMaskAll), 0);
}

TEST(Writer, Codes) {
    const Bytes gif = sample("picture.gif");
    ImageBuilder image(13);
    image.random(2048);
    const int64_t at = image.place(gif);
    // The image ends where the GIF does, so any size larger than the GIF reaches past the end of
    // the drive.
    useImage(image.bytes()); // the image ends right after the picture
    FileInfo f;
    f.EngineKind = EngineSmart;
    f.RecordNo = 4;
    f.DriveIndex = 0;
    f.StartPos = at;
    f.FileSize = static_cast<int64_t>(gif.size());
    int code = -1;
    EXPECT_EQ(recover(f, &code), gif);
    EXPECT_EQ(code, WriteOk);

    // A file reaching past the end of the drive keeps its size, the missing
    // tail as zeros; a size the drive cannot hold at all is a read error.
    f.FileSize = static_cast<int64_t>(gif.size()) + 100;
    Bytes padded = gif;
    padded.resize(padded.size() + 100, 0);
    EXPECT_EQ(recover(f, &code), padded);
    EXPECT_EQ(code, WriteOk);
    // A size of 2^40 bytes is far more than the drive holds, so it is reported as a read error
    // rather than padded with zeros.
    f.FileSize = int64_t(1) << 40;
    recover(f, &code);
    EXPECT_EQ(code, WriteReadError);

    f.FileSize = static_cast<int64_t>(gif.size());
    // With a stop already requested the writer returns WriteStopped. The flag is cleared
    // afterwards so later recoveries and tests run.
    StopRequested = true;
    recover(f, &code);
    EXPECT_EQ(code, WriteStopped);
    StopRequested = false;

    // A negative record number gives a read error both at 2000 bytes and at 100 bytes.
    f.RecordNo = -7;
    f.FileSize = 2000;
    recover(f, &code);
    EXPECT_EQ(code, WriteReadError);
    f.FileSize = 100; // not a file record there
    recover(f, &code);
    EXPECT_EQ(code, WriteReadError);

    f.RecordNo = 4;
    // Index 3 lies past the list's single drive, so the disk cannot be opened.
    f.DriveIndex = 3;
    recover(f, &code);
    EXPECT_EQ(code, WriteDiskOpenError);
    f.DriveIndex = 0;
    DriveList[0].VolumeName = "/nonexistent/retrovo/image";
    // Without a device and with a missing path, the drive cannot be opened, and CurrentDrive still
    // stays 0.
    DriveList[0].Device = nullptr; // a drive whose device cannot be opened
    recover(f, &code);
    EXPECT_EQ(code, WriteDiskOpenError);
    EXPECT_EQ(CurrentDrive, 0);
}

} // namespace
