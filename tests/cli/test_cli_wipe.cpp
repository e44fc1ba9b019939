// retrovo-cli wipe, run as a person or a script would run it: on image files
// made here, and as root on loop devices with ntfs-3g and fusefat mounts.
#include "support/fixture_files.h"
#include "support/loop_devices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using rtv::test::runCommand;
using rtv::test::sha256OfFile;
using rtv::test::shellQuote;
using rtv::test::TempDir;

namespace {

// Sizes and offsets below are in bytes: 40 * MiB is 41943040.
constexpr uint64_t MiB = 1024 * 1024;

std::string cli() { return shellQuote(std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli"); }

// The file is filled from /dev/urandom so that no region hashes like zeros. When table is not
// empty, write_table.py writes an MBR from entries shaped start:length:type, as in "9M:9217K:07".
// If either step fails, an empty path is returned, which callers assert against.
std::string makeImage(const TempDir& dir, const std::string& name, uint64_t size, const std::string& table) {
    const std::string path = dir.file(name);
    std::string cmd = "head -c " + std::to_string(size) + " /dev/urandom > " + shellQuote(path);
    if (!table.empty())
        cmd += " && python3 " + shellQuote(std::string(RETROVO_SOURCE_DIR) + "/scripts/fixtures/write_table.py") + " " +
               shellQuote(path) + " mbr " + table;
    return runCommand(cmd).status == 0 ? path : std::string();
}

// The index 'drives' gives the entry reading `device` (and starting at
// `offset` on its disk, when given); -1 when there is none.
int driveIndex(const std::string& images, const std::string& device, int64_t offset = -1) {
    const auto r = runCommand(cli() + " drives --json" + images);
    if (r.status != 0) return -1;
    for (const auto& e : nlohmann::json::parse(r.out))
        if (e["device"] == device && (offset < 0 || e["offset"] == offset)) return e["index"].get<int>();
    return -1;
}

std::string sha256OfRange(const std::string& path, uint64_t offset, uint64_t length) {
    // tail -c +N counts from 1, hence offset + 1: offset 0 starts at the first byte. head -c stops
    // at end of file, so a length past the end hashes just the rest. substr keeps the 64-character
    // hex digest and drops the name sha256sum prints after it.
    const auto r = runCommand("tail -c +" + std::to_string(offset + 1) + " " + shellQuote(path) + " | head -c " +
                              std::to_string(length) + " | sha256sum");
    return r.out.substr(0, 64);
}

} // namespace

// Only the middle of three partitions is wiped. start is 9437184 and length is 9438208, so the
// tail range begins at 18875392 (18 MiB + 1 KiB), before the third partition at 19 MiB.
TEST(CliWipe, EraseAllZeroesOneVolumeOfAnImage) {
    TempDir dir;
    const std::string image = makeImage(dir, "three.img", 40 * MiB, "1M:8M:0c 9M:9217K:07 19M:10M:06");
    ASSERT_FALSE(image.empty());
    const uint64_t start = 9 * MiB, length = 9217 * 1024;
    const std::string head = sha256OfRange(image, 0, start);
    const std::string tail = sha256OfRange(image, start + length, 40 * MiB);
    // Named by the device it reads: an index could point elsewhere once
    // another program's loop device comes or goes.
    const std::string device = image + "@" + std::to_string(start) + "+" + std::to_string(length);
    ASSERT_GE(driveIndex(" " + shellQuote(image), device), 0);
    const auto r = runCommand(cli() + " wipe --all " + shellQuote(image) + " --drive " + shellQuote(device) + " --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("has been securely erased"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Progress: 100%"), std::string::npos) << r.err;
    // The wiped range must hash like the same number of zero bytes read from /dev/zero. Head and
    // tail must keep the hashes taken before the wipe.
    EXPECT_EQ(sha256OfRange(image, start, length), sha256OfRange("/dev/zero", 0, length));
    EXPECT_EQ(sha256OfRange(image, 0, start), head);
    EXPECT_EQ(sha256OfRange(image, start + length, 40 * MiB), tail);
}

// Every case must exit 2 with its own message. The single checksum of the whole image at the end
// shows that none of them wrote a byte.
TEST(CliWipe, WrongUsageAndRefusedDrivesWriteNothing) {
    TempDir dir;
    // One small volume between two free stretches.
    const std::string image = makeImage(dir, "one.img", 20 * MiB, "10M:1M:0c");
    ASSERT_FALSE(image.empty());
    const std::string sum = sha256OfFile(image);
    const std::string img = " " + shellQuote(image);
    const std::string device = image + "@" + std::to_string(10 * MiB) + "+" + std::to_string(MiB);
    ASSERT_GE(driveIndex(img, device), 0);
    const std::string v = " --drive " + shellQuote(device);
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"wipe" + img + v + " --yes", "--all or --free"},
        {"wipe --all --free" + img + v + " --yes", "either --all or --free"},
        {"wipe --all" + img + " --yes", "--drive N or --drive DEVICE"},
        {"wipe --all" + img + " --drive -1 --yes", "drive index or device"},
        {"wipe --all" + img + " --drive /no/such/device --yes", "no drive reads '/no/such/device'"},
        {"wipe --all" + img + " --drive " + shellQuote(image) + " --yes", "holds several drives"},
        {"wipe --all" + img + " --drive 999999 --yes", "There is no drive 999999"},
        {"wipe --free" + img + v + " --yes", "not mounted"},
        {"wipe --all" + img + v, "not wiping without --yes"}, // stdin is no terminal
        {"wipe --all" + img + v + " --bogus", "unknown option"},
        {"wipe --all " + shellQuote(dir.file("missing.img")) + v + " --yes", "cannot read image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Standard input comes from /dev/null, so the case without --yes cannot ask for
        // confirmation and is refused.
        const auto r = runCommand(cli() + " " + c.args + " </dev/null");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(sha256OfFile(image), sum);
}

// ---- Real block devices (root) ----

class CliWipeDevices : public ::testing::Test {
protected:
    // Each test of this fixture runs the loop-device check first. dir holds its images and mount
    // points.
    void SetUp() override {
        RTV_NEED_LOOP_DEVICES();
    }
    TempDir dir;
};

// For each file system the wipe must leave the volume with the same type and label, mounted at the
// same place, with old.txt gone. Bytes outside the window must be unchanged.
TEST_F(CliWipeDevices, EraseAllOfAMountedVolumeFormatsAndMountsItAgain) {
    struct Case {
        const char* what;
        // ntfs selects ntfs-3g instead of fusefat and picks the image and mount folder names.
        bool ntfs;
        bool plain; // mounted without naming the device: the table says "fusefat"
        // Run on the loop device. The label it sets is read before the wipe and must read the same
        // after it.
        const char* mkfs;
        const char* type;
    } cases[] = {
        {"FAT32 through fusefat", false, false, "mkfs.vfat -F 32 -n OLDLABEL", "vfat"},
        {"FAT32 through a plain fusefat mount", false, true, "mkfs.vfat -F 32 -n PLAIN", "vfat"},
        {"NTFS through ntfs-3g", true, false, "mkntfs -Q -F -L OldLabel", "ntfs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The volume is a window of a larger image: the bytes around it show
        // that nothing outside was written.
        const std::string image = makeImage(dir, std::string(c.ntfs ? "n" : c.plain ? "p" : "f") + ".img", 48 * MiB, "");
        ASSERT_FALSE(image.empty());
        const uint64_t start = 4 * MiB, length = 40 * MiB;
        rtv::test::LoopDevice loop(image, start, length);
        ASSERT_FALSE(loop.path().empty());
        ASSERT_EQ(runCommand(std::string(c.mkfs) + " " + loop.path() + " >/dev/null 2>&1").status, 0);
        const std::string mp = dir.file(c.ntfs ? "ntfs" : c.plain ? "plain" : "fat");
        rtv::test::FuseMount mount(loop.path(), mp, c.ntfs, c.plain);
        ASSERT_TRUE(mount.ok()) << mount.error();
        { std::ofstream(mp + "/old.txt") << "old contents"; }
        const std::string head = sha256OfRange(image, 0, start), tail = sha256OfRange(image, start + length, 48 * MiB);
        // The raw blkid output, trailing newline included, is compared unchanged after the wipe.
        const std::string label = runCommand("blkid -p -s LABEL -o value " + loop.path()).out;

        // With no image arguments, drives must list the loop device itself.
        ASSERT_GE(driveIndex("", loop.path()), 0);
        const auto r = runCommand(cli() + " wipe --all --drive " + loop.path() + " --yes");
        EXPECT_EQ(r.status, 0) << r.err;
        // The wipe must mount the volume again at the same folder.
        EXPECT_TRUE(rtv::test::isMounted(mp));
        const auto id = runCommand("blkid -p -s TYPE -s LABEL -o export " + loop.path());
        EXPECT_NE(id.out.find("TYPE=" + std::string(c.type)), std::string::npos) << id.out;
        EXPECT_EQ(runCommand("blkid -p -s LABEL -o value " + loop.path()).out, label);
        EXPECT_FALSE(std::ifstream(mp + "/old.txt").good());
        // The hashes outside the window are taken after the mount is gone.
        mount.unmount();
        EXPECT_EQ(sha256OfRange(image, 0, start), head);
        EXPECT_EQ(sha256OfRange(image, start + length, 48 * MiB), tail);
    }
}

// Both refusals must exit 2 and leave every byte as it was.
TEST_F(CliWipeDevices, ABusyVolumeAndAReadOnlyDeviceAreLeftAlone) {
    const std::string image = makeImage(dir, "busy.img", 40 * MiB, "");
    ASSERT_FALSE(image.empty());
    {
        rtv::test::LoopDevice loop(image);
        ASSERT_FALSE(loop.path().empty());
        ASSERT_EQ(runCommand("mkntfs -Q -F -L Busy " + loop.path() + " >/dev/null 2>&1").status, 0);
        const std::string mp = dir.file("busy");
        rtv::test::FuseMount mount(loop.path(), mp, true);
        ASSERT_TRUE(mount.ok()) << mount.error();
        { std::ofstream(mp + "/held.txt") << "held open"; }
        // The open stream keeps the volume busy until this block ends.
        std::ifstream held(mp + "/held.txt"); // keeps the volume busy
        ASSERT_TRUE(held.good());
        // sync flushes buffered writes so that the checksum taken next matches what the refused
        // wipe must leave.
        runCommand("sync");
        const std::string sum = sha256OfFile(loop.path());
        ASSERT_GE(driveIndex("", loop.path()), 0);
        const auto r = runCommand(cli() + " wipe --all --drive " + loop.path() + " --yes");
        // Refused, as the help says of a drive that stays busy.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Cannot unmount"), std::string::npos) << r.err;
        // stderr gives the cause and stdout states that nothing was written. The volume stays
        // mounted.
        EXPECT_NE(r.out.find("refused: nothing was written"), std::string::npos) << r.out;
        EXPECT_TRUE(rtv::test::isMounted(mp));
        EXPECT_EQ(sha256OfFile(loop.path()), sum);
    }
    {
        const std::string sum = sha256OfFile(image);
        // The last argument makes the device read-only. The wipe must fail with the read/write
        // message and leave the image file's checksum unchanged.
        rtv::test::LoopDevice loop(image, 0, 0, true);
        ASSERT_FALSE(loop.path().empty());
        ASSERT_GE(driveIndex("", loop.path()), 0);
        const auto r = runCommand(cli() + " wipe --all --drive " + loop.path() + " --yes");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Unable to read/write drive"), std::string::npos) << r.err;
        EXPECT_EQ(sha256OfFile(image), sum);
    }
}
