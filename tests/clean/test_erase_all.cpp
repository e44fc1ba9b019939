// Erase all data on image files: exactly the chosen region becomes zeros,
// stops and failures are reported, and refused drives are never opened for
// writing.
#include "clean_test_support.h"

#include "common/drive_discovery.h"
#include "config/messages.h"
#include "platform/device.h"
#include "platform/disks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace rtv;
using namespace rtv::test;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
// Three volumes; the second is 13 MiB + 5 KiB long, the free stretch after
// the third 27 MiB + 1.5 KiB: neither is a multiple of the 8 MiB block.
constexpr uint64_t ImageSize = 60 * MiB + 1536;
const char* kTable = "1M:8M:0c 9M:13317K:07 23M:10M:06";

struct WipeRegion {
    const char* name;
    bool window; // a volume (window onto the image) or the free stretch
    uint64_t start;
    uint64_t length;
};

class EraseAll : public ::testing::Test {
protected:
    void SetUp() override {
        image = makeRandomImage(dir, "three.img", ImageSize, kTable);
        ASSERT_FALSE(image.empty());
        before = readRange(image, 0, ImageSize);
        ASSERT_EQ(before.size(), ImageSize);
        listImages({image});
    }
    void TearDown() override {
        DriveImages.clear();
        DriveList.clear();
    }
    int32_t indexOf(const WipeRegion& r) const {
        return r.window ? driveIndexOf(platform::windowName(image, r.start, r.length)) : driveIndexOf(image, int64_t(r.start));
    }
    // Every byte outside [start, start + length) as it was.
    void expectOutsideUnchanged(uint64_t start, uint64_t length) const {
        const auto after = readRange(image, 0, ImageSize);
        ASSERT_EQ(after.size(), ImageSize);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(start), after.begin()));
        EXPECT_TRUE(std::equal(before.begin() + long(start + length), before.end(), after.begin() + long(start + length)));
    }

    TempDir dir;
    std::string image;
    std::vector<uint8_t> before;
};

const WipeRegion kRegions[] = {
    {"second volume", true, 9 * MiB, 13317 * 1024},
    {"free stretch", false, 33 * MiB, ImageSize - 33 * MiB},
};

} // namespace

TEST_F(EraseAll, ZeroesExactlyTheRegionAndNothingElse) {
    for (const WipeRegion& r : kRegions) {
        SCOPED_TRACE(r.name);
        const int32_t index = indexOf(r);
        ASSERT_GE(index, 0);
        EXPECT_EQ(checkCleanTarget(index, true).Reason, CleanRefusal::None);
        const WipeRun run = runWipe(index, true);
        EXPECT_EQ(run.errors(), "");
        EXPECT_FALSE(run.stopped);
        ASSERT_FALSE(run.notices.empty());
        EXPECT_EQ(run.count(cnFinished), 1);
        EXPECT_EQ(run.notices.back().Code, cnFinished);
        // Progress climbs to 100 and is posted only when it changes.
        int last = 0;
        for (const auto& n : run.notices)
            if (n.Code == cnProgress) {
                EXPECT_GT(n.Value, last);
                last = int(n.Value);
            }
        EXPECT_EQ(last, 100);
        EXPECT_TRUE(allZero(readRange(image, r.start, r.length)));
        expectOutsideUnchanged(r.start, r.length);
        before = readRange(image, 0, ImageSize); // the next case starts from here
    }
}

TEST_F(EraseAll, StopsBetweenBlocksAndSaysSo) {
    const WipeRegion& r = kRegions[1];
    const int32_t index = indexOf(r);
    ASSERT_GE(index, 0);
    const WipeRun run = runWipe(index, true, [](const CleanNotice& n) {
        if (n.Code == cnProgress) CleaningActive = false;
    });
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(run.count(cnProgress), 1);
    EXPECT_EQ(run.count(cnFinished), 1);
    // One block of zeros at the start, the rest of the region untouched.
    EXPECT_TRUE(allZero(readRange(image, r.start, 8 * MiB)));
    const auto rest = readRange(image, r.start + 8 * MiB, r.length - 8 * MiB);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), before.begin() + long(r.start + 8 * MiB)));
    expectOutsideUnchanged(r.start, 8 * MiB);
}

TEST(EraseAllFailures, AWriteErrorIsReportedAndEndsTheWipe) {
    // A device that refuses writes, standing in for a failing disk.
    platform::registerDevice("test:refusing", platform::makeMemoryDevice(std::vector<uint8_t>(MiB, 0xAB), 512, false));
    DriveList.clear();
    DriveInfo d;
    d.VolumeName = "test:refusing";
    d.DisplayName = "Refusing";
    d.VolumeSize = MiB;
    d.ClusterSize = 512;
    d.Index = 0;
    DriveList.push_back(d);
    const WipeRun run = runWipe(0, true);
    EXPECT_EQ(run.count(cnError), 1);
    EXPECT_NE(run.errors().find("Write error at byte 0"), std::string::npos) << run.errors();
    EXPECT_EQ(run.count(cnProgress), 0);
    EXPECT_EQ(run.notices.back().Code, cnFinished);
    platform::registerDevice("test:refusing", nullptr);
    DriveList.clear();
}

TEST(CleanRefusals, EachRefusedDriveGetsItsReason) {
    TempDir dir;
    const std::string image = makeRandomImage(dir, "one.img", 20 * MiB, "1M:8M:0c");
    ASSERT_FALSE(image.empty());
    listImages({image});
    const int32_t volume = driveIndexOf(platform::windowName(image, MiB, 8 * MiB));
    ASSERT_GE(volume, 0);
    const int32_t count = int32_t(DriveList.size());
    struct Case {
        const char* what;
        int32_t index;
        bool eraseAll;
        CleanRefusal reason;
    } cases[] = {
        {"negative index", -1, true, CleanRefusal::NoSuchDrive},
        {"index past the list", count, true, CleanRefusal::NoSuchDrive},
        {"free space of a volume that is not mounted", volume, false, CleanRefusal::NotMounted},
        {"erase all of an image volume", volume, true, CleanRefusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CleanCheck check = checkCleanTarget(c.index, c.eraseAll);
        EXPECT_EQ(check.Reason, c.reason) << check.Message;
        if (c.reason != CleanRefusal::None) {
            EXPECT_FALSE(check.Message.empty());
        }
    }
    DriveImages.clear();
    DriveList.clear();
}

TEST(CleanRefusals, TheSystemDriveAndItsDiskAreNeverErased) {
    // The device this machine runs from, as the mount table names it; only
    // the check runs, which opens nothing for writing.
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    std::string rootSource;
    for (const auto& m : platform::parseMountInfo(text.str()))
        if (m.MountPoint == "/" && m.Source.rfind("/dev/", 0) == 0) rootSource = m.Source;
    if (rootSource.empty()) GTEST_SKIP() << "the root file system is not on a block device here";

    DriveList.clear();
    DriveInfo volume;
    volume.VolumeName = rootSource;
    volume.DisplayName = "/";
    volume.ClusterSize = 4096;
    DriveInfo region;
    region.DevicePath = rootSource;
    region.DisplayName = "Unallocated";
    region.StartOffset = 0x100000;
    region.EndOffset = 0x2000000;
    DriveList = {volume, region};
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isSystemDrive(DriveList[size_t(i)]));
        const CleanCheck check = checkCleanTarget(i, true);
        EXPECT_EQ(check.Reason, CleanRefusal::SystemDrive);
        EXPECT_EQ(check.Message, LoadMessage(788));
    }
    DriveList.clear();
}
