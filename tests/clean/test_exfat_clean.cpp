// Clean Drive on exFAT volumes of loop devices mounted through exfat-fuse
// (root): after a free-space wipe or an erase, nothing of the deleted files
// is left on the device (neither their bytes nor their names), so neither
// tsk_recover -e nor our scans can bring one back; live files stay, and the
// erased volume comes back empty with its label.
#include "clean_test_support.h"

#include "common/drive_discovery.h"
#include "exfat/exfat_scan.h"
#include "platform/device.h"
#include "support/loop_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace rtv;
using namespace rtv::test;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// The names and a line of the bytes of the files deleted before the wipe.
const char* const kDeleted[] = {"gone in root.txt", "gone in folder.txt", "inner of gone folder.txt"};
const std::string kDeletedBytes = "DELETED FILE CONTENT THAT MUST NOT SURVIVE\n";

std::string repeated(const std::string& line, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += line;
    return out;
}

bool contains(const std::vector<uint8_t>& hay, const std::string& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
}

class ExfatClean : public ::testing::Test {
protected:
    void SetUp() override {
        RTV_NEED_LOOP_DEVICES();
        if (!haveTools()) SKIP_FOR_MISSING("mkfs.exfat, mount.exfat-fuse or tsk_recover is not installed");
        image = dir.file("card.img");
        ASSERT_EQ(runCommand("truncate -s " + std::to_string(24 * MiB) + " " + shellQuote(image)).status, 0);
        loop = std::make_unique<LoopDevice>(image);
        ASSERT_FALSE(loop->path().empty());
        ASSERT_EQ(runCommand("mkfs.exfat -L CARD " + loop->path() + " >/dev/null").status, 0);
        mp = dir.file("mnt");
        mount = std::make_unique<FuseMount>(loop->path(), mp, ExfatFuse{});
        ASSERT_TRUE(mount->ok()) << mount->error();
        std::filesystem::create_directories(mp + "/DCIM/100CAM");
        std::filesystem::create_directories(mp + "/Old");
        { std::ofstream(mp + "/DCIM/100CAM/live.txt") << repeated("LIVE\n", 50000); }
        { std::ofstream(mp + "/" + kDeleted[0]) << repeated(kDeletedBytes, 300000); }
        { std::ofstream(mp + "/DCIM/100CAM/" + kDeleted[1]) << repeated(kDeletedBytes, 70000); }
        { std::ofstream(mp + "/Old/" + kDeleted[2]) << repeated(kDeletedBytes, 9000); }
        runCommand("sync");
        std::filesystem::remove(mp + "/" + kDeleted[0]);
        std::filesystem::remove(mp + "/DCIM/100CAM/" + kDeleted[1]);
        std::filesystem::remove_all(mp + "/Old");
        runCommand("sync");
        // Before the wipe the deleted files are there to be found.
        ASSERT_TRUE(contains(readRange(image, 0, 24 * MiB), kDeletedBytes));

        DriveSources.System = true;
        DriveImages.clear();
        EnumerateDrives();
        index = driveIndexOf(loop->path());
        ASSERT_GE(index, 0);
    }
    void TearDown() override { DriveList.clear(); }

    static bool haveTools() {
        return runCommand("command -v mkfs.exfat && command -v mount.exfat-fuse && command -v tsk_recover && "
                          "command -v fsck.exfat")
                   .status == 0;
    }

    // Nothing of the deleted files on the device, the volume checks clean,
    // and tsk_recover -e and our exFAT scan find none of them.
    void expectNothingDeletedLeft() {
        const std::vector<uint8_t> bytes = readRange(image, 0, 24 * MiB);
        EXPECT_FALSE(contains(bytes, kDeletedBytes));
        for (const char* name : kDeleted) EXPECT_FALSE(contains(bytes, utf16(name))) << name;

        const auto check = runCommand("fsck.exfat -n " + loop->path());
        EXPECT_EQ(check.status, 0) << check.out << check.err;

        const std::string out = dir.file("tsk");
        ASSERT_EQ(runCommand("tsk_recover -e " + shellQuote(image) + " " + shellQuote(out)).status, 0);
        for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(std::none_of(std::begin(kDeleted), std::end(kDeleted), [&](const char* d) { return name == d; }))
                << e.path();
            EXPECT_FALSE(contains(readRange(e.path().string(), 0, e.file_size()), kDeletedBytes)) << e.path();
        }

        const auto volume = ExfatVolume::open(platform::openDevice(image), image);
        ASSERT_TRUE(volume);
        for (const ExfatFound& f : scanExfat(*volume).Files) {
            if (!f.Present) {
                EXPECT_EQ(f.Set.DataLength, 0u) << f.FolderPath << f.Set.Name << " still has data";
            }
        }
    }

    TempDir dir;
    std::string image, mp;
    std::unique_ptr<LoopDevice> loop;
    std::unique_ptr<FuseMount> mount;
    int32_t index = -1;
};

} // namespace

TEST_F(ExfatClean, FreeSpaceWipeLeavesNoDeletedFileAndKeepsTheLiveOnes) {
    const WipeRun run = runWipe(index, false);
    EXPECT_EQ(run.errors(), "");
    EXPECT_GE(run.count(cnStage), 1); // the folders' deleted entries were taken over
    EXPECT_EQ(readTextFile(mp + "/DCIM/100CAM/live.txt"), repeated("LIVE\n", 50000));
    // Only the user's files are left.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(mp)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"100CAM", "DCIM", "live.txt"}));
    ASSERT_TRUE(mount->unmount());
    expectNothingDeletedLeft();
}

TEST_F(ExfatClean, EraseAllFormatsItAgainWithItsLabelAndMountsIt) {
    const WipeRun run = runWipe(index, true);
    EXPECT_EQ(run.errors(), "");
    EXPECT_TRUE(isMounted(mp));
    EXPECT_TRUE(std::filesystem::is_empty(mp));
    EXPECT_EQ(runCommand("blkid -p -s LABEL -o value " + loop->path()).out, "CARD\n");
    ASSERT_TRUE(mount->unmount());
    expectNothingDeletedLeft();
}
