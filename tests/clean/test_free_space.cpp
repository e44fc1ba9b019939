// Free-space wipes stopped by the user, on mounted volumes of loop devices
// (root): every filler file goes, the volume checks clean, and the wipe
// reports a stop rather than a completed run.
#include "clean_test_support.h"

#include "common/drive_discovery.h"
#include "support/loop_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace rtv;
using namespace rtv::test;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// Names the wipe gives its own files: digits only (fillers) or DELTMPn.estmp.
std::vector<std::string> leftovers(const std::string& mp) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(mp)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos || name.rfind("DELTMP", 0) == 0)
            found.push_back(e.path().string());
    }
    return found;
}

} // namespace

TEST(FreeSpaceStop, FillersGoAndTheVolumeStaysConsistent) {
    RTV_NEED_LOOP_DEVICES();
    struct Case {
        const char* what;
        bool ntfs;
        int stopAt; // the notification on which the user stops
    } cases[] = {
        {"FAT32 while filling", false, cnClustersDone},
        {"FAT32 in the final cleanup", false, cnStage},
        {"NTFS while filling", true, cnClustersDone},
        {"NTFS in the record passes", true, cnStage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string image = dir.file("v.img");
        ASSERT_EQ(runCommand("truncate -s " + std::to_string(40 * MiB) + " " + shellQuote(image)).status, 0);
        LoopDevice loop(image);
        ASSERT_FALSE(loop.path().empty());
        const std::string mkfs = c.ntfs ? "mkntfs -Q -F -L Stop " : "mkfs.vfat -F 32 -n STOP ";
        ASSERT_EQ(runCommand(mkfs + loop.path() + " >/dev/null 2>&1").status, 0);
        const std::string mp = dir.file("mnt");
        FuseMount mount(loop.path(), mp, c.ntfs);
        ASSERT_TRUE(mount.ok()) << mount.error();
        std::filesystem::create_directories(mp + "/kept");
        { std::ofstream(mp + "/kept/live.txt") << "stays as it is"; }
        // A deleted file, so that the FAT cleanup has a folder to fill.
        { std::ofstream(mp + "/kept/gone.txt") << "deleted"; }
        std::filesystem::remove(mp + "/kept/gone.txt");

        DriveSources.System = true;
        DriveImages.clear();
        EnumerateDrives();
        const int32_t index = driveIndexOf(loop.path());
        ASSERT_GE(index, 0);
        ASSERT_EQ(checkCleanTarget(index, false).Reason, CleanRefusal::None);
        const WipeRun run = runWipe(index, false, [&](const CleanNotice& n) {
            if (n.Code == c.stopAt) CleaningActive = false;
        });
        EXPECT_TRUE(run.stopped);
        EXPECT_EQ(run.errors(), "");
        EXPECT_EQ(run.count(cnFinished), 1);
        EXPECT_EQ(run.notices.back().Code, cnFinished);
        EXPECT_GE(run.count(c.stopAt), 1);
        // Stopped while filling: the final cleanup never starts.
        if (c.stopAt == cnClustersDone) {
            EXPECT_EQ(run.count(cnStage), 0);
        }
        EXPECT_EQ(leftovers(mp), std::vector<std::string>{});
        std::string text;
        std::getline(std::ifstream(mp + "/kept/live.txt"), text);
        EXPECT_EQ(text, "stays as it is");
        ASSERT_TRUE(mount.unmount());
        const auto check = runCommand(c.ntfs ? "ntfsfix -n " + loop.path() : "fsck.vfat -n " + loop.path());
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        DriveList.clear();
    }
}
