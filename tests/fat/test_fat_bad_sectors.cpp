// A failing disk under the FAT16 fixture: reads that touch chosen sectors
// fail as a drive's do. Every readable byte comes back, the unreadable ones
// are zeros with code 6, a bad table copy is replaced by the other, and a bad
// directory cluster costs only the entries it holds.
#include "fat_test_support.h"

#include "common/careful_read.h"
#include "common/display_names.h"
#include "common/out_stream.h"
#include "common/raw_reader.h"
#include "config/settings.h"
#include "fat/fat_run.h"
#include "fat/fat_volume.h"
#include "scan/engines.h"
#include "scan/scan_control.h"
#include "common/status.h"

#include <gtest/gtest.h>

#include <map>

namespace rtv {
namespace {

using namespace fattest;

struct Written {
    int code = -1;
    int64_t unreadable = 0;
    std::vector<uint8_t> bytes;
};

// Every file the scan lists, by folder and name, as the writer gives it.
std::map<std::string, Written> writeEveryFile() {
    std::map<std::string, Written> out;
    for (int32_t i = 0; i < FoundCount; ++i) {
        FileInfo& f = *FoundFiles[size_t(i)];
        MemoryOutStream stream;
        Written w;
        w.code = WriteFatFile(f, stream);
        w.unreadable = WriteUnreadableBytes;
        w.bytes = stream.bytes();
        out[f.FolderPath.str() + f.FileName.str()] = std::move(w);
    }
    return out;
}

class FatBadSectors : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = Settings;
        Settings.DetectZeroSized = false;
        Settings.CheckFileType = false;
        image = readFixtureImage("fat/fat16.img.xz");
        ASSERT_GT(image.size(), 100000u);
        forgetBadSectors();
    }
    void TearDown() override {
        resetAll();
        forgetBadSectors();
        Settings = m_saved;
    }
    // The image as the current drive; reads touching [from, to) fail.
    void useFailing(int64_t from, int64_t to) {
        useImage(image, FsFat, "mem:fat-healthy");
        platform::registerDevice("mem:fat", platform::makeFaultDevice(
                                                platform::makeMemoryDevice(image), [from, to](uint64_t o, uint64_t n) {
                                                    return int64_t(o) < to && int64_t(o + n) > from ? -1 : int64_t(n);
                                                }));
        DriveList[0].VolumeName = "mem:fat";
    }
    const FileInfo* byName(const std::string& name) {
        auto files = findFiles(name);
        return files.empty() ? nullptr : files.front();
    }
    std::vector<uint8_t> image;
    TProgramSettings m_saved;
};

TEST_F(FatBadSectors, EveryReadableByteComesBackAndOnlyTheBadOnesAreLost) {
    useImage(image, FsFat);
    ASSERT_EQ(ScanFat(nullptr), 1);
    const std::map<std::string, Written> healthy = writeEveryFile();
    const FileInfo* report = byName("Deleted Report 2024.txt");
    const FileInfo* notes = byName("Old Meeting Notes.txt");
    ASSERT_TRUE(report && notes);
    const std::string reportKey = report->FolderPath.str() + report->FileName.str();
    const std::string notesKey = notes->FolderPath.str() + notes->FileName.str();
    const uint32_t notesDirCluster = uint32_t(notes->EntryPos);
    ASSERT_TRUE(openFatVolume());
    const int64_t reportAt = clusterOffset(uint32_t(report->StartPos));
    const int64_t docsAt = clusterOffset(notesDirCluster);
    const int64_t clusterBytes = int64_t(FatRunState.Boot.ClusterBytes());
    const int64_t fat1 = int64_t(FatRunState.Boot.ReservedSectors()) * 512;
    closeFatVolume();
    ASSERT_GE(clusterBytes, 1024);
    ASSERT_GT(notesDirCluster, 1u);

    struct Case {
        const char* what;
        int64_t from, to;
        std::string damaged;   // the file whose bytes they are
        int64_t inFile;        // where they lie in it
        std::string lost;      // a file the scan can no longer list
    };
    const Case cases[] = {
        {"a sector inside Deleted Report 2024.txt", reportAt + 512, reportAt + 1024, reportKey, 512, ""},
        {"the first sector of Deleted Report 2024.txt", reportAt, reportAt + 512, reportKey, 0, ""},
        {"sectors 4 to 7 of the first table copy", fat1 + 4 * 512, fat1 + 8 * 512, "", 0, ""},
        {"the docs folder's cluster", docsAt, docsAt + clusterBytes, "", 0, notesKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetBadSectors();
        FatCopyDecided = false;
        useFailing(c.from, c.to);
        ASSERT_EQ(ScanFat(nullptr), 1);
        const std::map<std::string, Written> now = writeEveryFile();
        for (const auto& [key, was] : healthy) {
            SCOPED_TRACE(key);
            auto it = now.find(key);
            if (key == c.lost) {
                EXPECT_EQ(it, now.end());
                continue;
            }
            ASSERT_NE(it, now.end());
            const Written& w = it->second;
            if (key != c.damaged) {
                EXPECT_EQ(w.code, was.code);
                EXPECT_EQ(w.bytes, was.bytes); // neighbours byte for byte
                continue;
            }
            std::vector<uint8_t> want = was.bytes;
            const int64_t end = std::min<int64_t>(c.inFile + (c.to - c.from), int64_t(want.size()));
            std::fill(want.begin() + c.inFile, want.begin() + end, 0);
            EXPECT_EQ(w.code, WriteReadError);
            EXPECT_EQ(w.unreadable, end - c.inFile);
            EXPECT_EQ(w.bytes, want);
        }
        EXPECT_EQ(UnreadableSectorCount(), uint64_t((c.to - c.from) / 512));
    }
}

// What the scan could not read is said in its own line and in the summary.
TEST_F(FatBadSectors, TheScanSaysHowManySectorsItCouldNotRead) {
    struct Lines final : StatusSink {
        int addLine(std::string_view text, int, bool) override {
            lines.emplace_back(text);
            return int(lines.size()) - 1;
        }
        void replaceLast(std::string_view) override {}
        void setProgress(int) override {}
        std::vector<std::string> lines;
    } sink;
    setStatusSink(&sink);
    // Three sectors of the first table copy.
    const int64_t fat1 = int64_t(ByteView(image.data(), 512).u16le(0x0E)) * 512;
    useFailing(fat1 + 512, fat1 + 4 * 512);
    DriveList[0].Selected = true;
    EXPECT_TRUE(StartScan());
    setStatusSink(nullptr);
    EXPECT_EQ(ScanUnreadableSectors, 3u);
    auto has = [&](const std::string& part) {
        for (const auto& l : sink.lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("3 sectors of " + driveDisplayName(DriveList[0]) +
                    " could not be read and were skipped (read as zeros)"));
    EXPECT_TRUE(has("Scan Complete. Files with potentially recoverable content: "));
    EXPECT_TRUE(has("; 3 sectors could not be read"));
}

} // namespace
} // namespace rtv
