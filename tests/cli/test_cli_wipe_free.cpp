// retrovo-cli wipe --free on mounted FAT32 and NTFS volumes (root, loop
// devices, fusefat and ntfs-3g): afterwards no deleted file can be recovered
// by our scans or The Sleuth Kit's, live files are as they were, the file
// system checks clean and no filler file is left.
#include "support/fixture_files.h"
#include "support/loop_devices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using rtv::test::runCommand;
using rtv::test::sha256OfFile;
using rtv::test::shellQuote;
using rtv::test::TempDir;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

std::string cli() { return shellQuote(std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli"); }

int driveIndex(const std::string& device) {
    const auto r = runCommand(cli() + " drives --json");
    if (r.status != 0) return -1;
    for (const auto& e : nlohmann::json::parse(r.out))
        if (e["device"] == device) return e["index"].get<int>();
    return -1;
}

// Every name below `folder`, as paths relative to it.
std::set<std::string> namesBelow(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.insert(std::filesystem::relative(e.path(), folder).string());
    return names;
}

// Checksums of every file below `folder`.
std::set<std::string> checksumsBelow(const std::string& folder) {
    std::set<std::string> sums;
    if (!std::filesystem::exists(folder)) return sums;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) sums.insert(sha256OfFile(e.path().string()));
    return sums;
}

struct TestFile {
    std::string path; // below the volume's root, '/' separated
    size_t size;
    bool deleted;
};

// Live and deleted files in the root and two folder levels; the deleted
// ones have long names (several directory entries each) and sizes from one
// cluster up.
const TestFile kFiles[] = {
    {"live one.bin", 300000, false},
    {"dir1/live two.bin", 70000, false},
    {"dir1/sub/live three.txt", 3000, false},
    {"Work/report.txt", 4000, false},
    {"deleted from the root.bin", 90000, true},
    {"dir1/deleted in dir one.bin", 200000, true},
    {"dir1/sub/deleted in sub folder.bin", 5000, true},
    {"dir1/sub/small deleted file.txt", 700, true},
    {"Work/deleted draft.txt", 2500, true},
};

class WipeFree : public ::testing::Test {
protected:
    void SetUp() override {
        RTV_NEED_LOOP_DEVICES();
        for (const auto& f : kFiles) {
            const std::string local = dir.file("src-" + std::to_string(sums.size()));
            ASSERT_EQ(runCommand("head -c " + std::to_string(f.size) + " /dev/urandom > " + shellQuote(local)).status, 0);
            sums[f.path] = sha256OfFile(local);
            sources[f.path] = local;
        }
    }

    // The checks after the wipe, with the volume mounted at `mp` on `device`;
    // `before` are the names the volume held before it.
    void checkAfterWipe(const std::string& device, const std::string& mp, rtv::test::FuseMount& mount, bool ntfs,
                        const std::set<std::string>& before) {
        // Live files as they were; nothing of ours left behind: every folder
        // holds what it held before.
        for (const auto& f : kFiles) {
            if (!f.deleted) {
                EXPECT_EQ(sha256OfFile(mp + "/" + f.path), sums[f.path]) << f.path;
            }
        }
        EXPECT_EQ(namesBelow(mp), before);
        ASSERT_TRUE(mount.unmount());

        const auto check = runCommand(ntfs ? "ntfsfix -n " + device : "fsck.vfat -n " + device);
        EXPECT_EQ(check.status, 0) << check.out << check.err;

        std::set<std::string> deletedSums;
        for (const auto& f : kFiles)
            if (f.deleted) deletedSums.insert(sums[f.path]);
        // The Sleuth Kit, every file it can find, deleted ones included.
        const std::string tsk = dir.file(ntfs ? "tsk-ntfs" : "tsk-fat");
        runCommand("tsk_recover -e " + device + " " + shellQuote(tsk));
        // Our own scans: the file system's engine and the signature-free DeepScan.
        for (const char* engine : {"auto", "deep"}) {
            const std::string out = dir.file(std::string("ours-") + engine + (ntfs ? "-ntfs" : "-fat"));
            runCommand(cli() + " recover " + device + " --engine " + engine + " --to " + shellQuote(out));
            for (const auto& s : checksumsBelow(out)) EXPECT_EQ(deletedSums.count(s), 0u) << engine << " recovered " << s;
        }
        for (const auto& s : checksumsBelow(tsk)) EXPECT_EQ(deletedSums.count(s), 0u) << "tsk_recover recovered " << s;

        // No deleted entry or record keeps a deleted file's name.
        const auto fls = runCommand("fls -r -d " + device);
        for (const auto& f : kFiles) {
            if (!f.deleted) continue;
            const std::string name = f.path.substr(f.path.find_last_of('/') + 1);
            EXPECT_EQ(fls.out.find(name), std::string::npos) << name << " still listed:\n" << fls.out;
        }
    }

    TempDir dir;
    std::map<std::string, std::string> sums, sources;
};

} // namespace

TEST_F(WipeFree, Fat32ThroughFusefat) {
    const std::string image = dir.file("fat.img");
    ASSERT_EQ(runCommand("truncate -s " + std::to_string(40 * MiB) + " " + shellQuote(image)).status, 0);
    rtv::test::LoopDevice loop(image);
    ASSERT_FALSE(loop.path().empty());
    const std::string dev = loop.path();
    ASSERT_EQ(runCommand("mkfs.vfat -F 32 -n WIPEFAT " + dev + " >/dev/null").status, 0);
    // Files written and deleted with mtools, as another system deletes them.
    const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(runCommand(mt + "mmd -i " + dev + " ::/dir1 ::/dir1/sub ::/Work").status, 0);
    for (const auto& f : kFiles)
        ASSERT_EQ(runCommand(mt + "mcopy -i " + dev + " " + shellQuote(sources[f.path]) + " " + shellQuote("::/" + f.path)).status, 0);
    for (const auto& f : kFiles) {
        if (f.deleted) {
            ASSERT_EQ(runCommand(mt + "mdel -i " + dev + " " + shellQuote("::/" + f.path)).status, 0);
        }
    }
    // The deleted files can be recovered before.
    const auto before = runCommand("fls -r -d " + dev);
    ASSERT_NE(before.out.find("deleted in sub folder.bin"), std::string::npos) << before.out;

    // Mounted as a user mounts it: the mount table names fusefat, not the device.
    const std::string mp = dir.file("fat");
    rtv::test::FuseMount mount(dev, mp, false, true);
    ASSERT_TRUE(mount.ok()) << mount.error();
    const auto names = namesBelow(mp);
    ASSERT_GE(driveIndex(dev), 0);
    const auto r = runCommand(cli() + " wipe --free --drive " + dev + " --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("The Free Space on Drive " + mp + " has been securely cleaned."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Finalizing cleanup: Stage 4 of 4"), std::string::npos) << r.err;
    checkAfterWipe(dev, mp, mount, false, names);
}

TEST_F(WipeFree, NtfsThroughNtfs3g) {
    const std::string image = dir.file("ntfs.img");
    ASSERT_EQ(runCommand("truncate -s " + std::to_string(40 * MiB) + " " + shellQuote(image)).status, 0);
    rtv::test::LoopDevice loop(image);
    ASSERT_FALSE(loop.path().empty());
    const std::string dev = loop.path();
    ASSERT_EQ(runCommand("mkntfs -Q -F -L WipeNtfs " + dev + " >/dev/null 2>&1").status, 0);
    const std::string mp = dir.file("ntfs");
    {
        rtv::test::FuseMount mount(dev, mp, true);
        ASSERT_TRUE(mount.ok()) << mount.error();
        std::filesystem::create_directories(mp + "/dir1/sub");
        std::filesystem::create_directories(mp + "/Work");
        for (const auto& f : kFiles) std::filesystem::copy_file(sources[f.path], mp + "/" + f.path);
        for (const auto& f : kFiles)
            if (f.deleted) std::filesystem::remove(mp + "/" + f.path);
    }
    const auto before = runCommand("fls -r -d " + dev);
    ASSERT_NE(before.out.find("deleted in sub folder.bin"), std::string::npos) << before.out;

    rtv::test::FuseMount mount(dev, mp, true);
    ASSERT_TRUE(mount.ok()) << mount.error();
    const auto names = namesBelow(mp);
    ASSERT_GE(driveIndex(dev), 0);
    const auto r = runCommand(cli() + " wipe --free --drive " + dev + " --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("The Free Space on Drive " + mp + " has been securely cleaned."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Finalizing cleanup. Please wait"), std::string::npos) << r.err;
    checkAfterWipe(dev, mp, mount, true, names);
}

TEST_F(WipeFree, AWriteErrorIsReportedAsItselfAndTheFillersGo) {
    const std::string image = dir.file("limited.img");
    ASSERT_EQ(runCommand("truncate -s " + std::to_string(40 * MiB) + " " + shellQuote(image)).status, 0);
    rtv::test::LoopDevice loop(image);
    ASSERT_FALSE(loop.path().empty());
    ASSERT_EQ(runCommand("mkfs.vfat -F 32 " + loop.path() + " >/dev/null").status, 0);
    const std::string mp = dir.file("limited");
    rtv::test::FuseMount mount(loop.path(), mp, false);
    ASSERT_TRUE(mount.ok()) << mount.error();
    { std::ofstream(mp + "/kept.txt") << "kept"; }
    const auto names = namesBelow(mp);
    // A file-size limit makes the kernel refuse the filler's writes past
    // 1 MiB with EFBIG long before the volume is full.
    const auto r = runCommand("bash -c " + shellQuote("trap '' XFSZ; ulimit -f 1024; exec " + cli() +
                                                      " wipe --free --drive " + loop.path() + " --yes"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No space left"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("failed"), std::string::npos) << r.out;
    EXPECT_EQ(namesBelow(mp), names);
}
