// retrovo-cli on volumes as Linux tools write them and with the damage real
// disks show (tests/fixtures/realdisks/make_real_disk_images.py): every
// deleted file of the answer key is listed and comes back byte for byte, and
// `recover` ends with exit status 0.
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";
const fs::path kFixtures = fs::path(RETROVO_TEST_FIXTURES) / "realdisks";

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome run(const std::string& command) {
    Outcome r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void putLe(std::string& s, size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) s[at + i] = char(v >> (8 * i));
}

// SHA-256 of every regular file below `dir`.
std::multiset<std::string> contentsBelow(const fs::path& dir) {
    std::multiset<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && !rtv::test::isRecoveryReport(e.path().filename().string()))
            out.insert(run("sha256sum " + quoted(e.path())).out.substr(0, 64));
    return out;
}

class RealDisks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        work = fs::temp_directory_path() / ("rtv-real-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work);
        std::ifstream in(kFixtures / "answers.json");
        answers = nlohmann::json::parse(in);
    }
    void TearDown() override { fs::remove_all(work); }

    fs::path unpack(const std::string& image) {
        const fs::path img = work / image;
        EXPECT_EQ(run("xz -dc " + quoted(kFixtures / (image + ".xz")) + " > " + quoted(img)).status, 0);
        return img;
    }

    // Scans `img` with `engine` and returns the files listed (JSON lines).
    std::vector<nlohmann::json> scan(const fs::path& img, const std::string& engine) {
        const Outcome r = run(quoted(kCli) + " scan " + quoted(img) + " --engine " + engine + " --json 2>/dev/null");
        EXPECT_EQ(r.status, 0);
        std::vector<nlohmann::json> found;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) found.push_back(nlohmann::json::parse(line));
        return found;
    }

    // Recovers everything `engine` finds on `img` below `to`; the exit status.
    int recover(const fs::path& img, const std::string& engine, const fs::path& to) {
        return run(quoted(kCli) + " recover " + quoted(img) + " --engine " + engine + " --to " + quoted(to) +
                   " 2>/dev/null")
            .status;
    }

    fs::path work;
    nlohmann::json answers;
};

TEST_F(RealDisks, EveryDeletedFileIsListedAndRecoveredExactly) {
    ASSERT_FALSE(answers.empty());
    for (const auto& [image, key] : answers.items()) {
        SCOPED_TRACE(image);
        const fs::path img = unpack(image);
        const std::string engine = key["engine"];
        const auto found = scan(img, engine);
        std::set<std::string> names;
        for (const auto& f : found) {
            names.insert(f["name"].get<std::string>());
            // Nothing listed claims more than the volume holds.
            EXPECT_LE(f["size"].get<int64_t>(), key["size"].get<int64_t>()) << f["name"];
        }
        const fs::path out = work / (image + ".out");
        EXPECT_EQ(recover(img, engine, out), 0);
        const auto contents = contentsBelow(out);
        EXPECT_EQ(contents.size(), found.size());
        for (const auto& want : key["deleted"]) {
            SCOPED_TRACE(want.dump());
            // The DeepScan names a deleted 8.3 entry by what is left of it;
            // the other engines list the name as it stands on the disk.
            if (engine != "deep" && !want["name"].is_null()) {
                EXPECT_TRUE(names.count(want["name"].get<std::string>()));
            }
            EXPECT_EQ(contents.count(want["sha256"].get<std::string>()), 1u);
        }
    }
}

TEST_F(RealDisks, DeepScanPrefersTheDeletedRecordOverAStaleInUseCopy) {
    // stale.bin's record has an older in-use copy before the MFT. Once
    // with the boot sector (the copy at the record's place in the MFT wins),
    // once with it and its backup gone (the MFT's place is unknown: the
    // deleted record wins by its sequence number). Either way the file is
    // listed once, as deleted, and comes back.
    const auto& key = answers["ntfs-stale.img"];
    for (const bool bootGone : {false, true}) {
        SCOPED_TRACE(bootGone ? "boot sector gone" : "boot sector intact");
        const fs::path img = unpack("ntfs-stale.img");
        if (bootGone) {
            std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
            const std::string zeros(512, '\0');
            f.seekp(0);
            f.write(zeros.data(), 512);
            f.seekp(key["size"].get<int64_t>() - 512);
            f.write(zeros.data(), 512);
        }
        int listed = 0;
        for (const auto& f : scan(img, "deep"))
            if (f["name"] == "stale.bin") {
                ++listed;
                EXPECT_TRUE(f["deleted"].get<bool>());
            }
        EXPECT_EQ(listed, 1);
        const fs::path out = work / (bootGone ? "out-noboot" : "out");
        EXPECT_EQ(recover(img, "deep", out), 0);
        const auto contents = contentsBelow(out);
        for (const auto& want : key["deleted"])
            EXPECT_EQ(contents.count(want["sha256"].get<std::string>()), 1u) << want["name"];
    }
}

TEST_F(RealDisks, ABootSectorThatFailsTheNtfsChecksIsNamedAsSuchNotAsAccessRights) {
    // The name "NTFS" stays (so the volume is listed as NTFS), the end
    // signature goes: the MFT scan refuses the boot sector.
    const fs::path img = unpack("ntfs-plain.img");
    {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(510);
        f.write("\0\0", 2);
    }
    const Outcome r = run(quoted(kCli) + " scan " + quoted(img) + " --engine ntfs 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Is not a NTFS drive"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Administrator rights"), std::string::npos) << r.out;
}

TEST_F(RealDisks, ASecondFileSystemSignatureIsReportedAndTheVolumeStillReadAsNtfs) {
    // Left-overs of earlier formats: a FAT32 boot sector where FAT32 keeps
    // its backup (sector 6), an ext superblock at 1024.
    const fs::path fat = unpack("fat32-reformat.img");
    std::string fatBoot(512, '\0');
    std::ifstream(fat, std::ios::binary).read(fatBoot.data(), 512);
    std::string ext(1024, '\0');
    putLe(ext, 4, 4000, 4);       // blocks
    putLe(ext, 24, 2, 4);         // 4 KiB blocks
    putLe(ext, 56, 0xEF53, 2);    // magic
    struct Case {
        const char* what;
        int64_t at;
        std::string bytes;
        const char* line; // expected status line part, or nullptr for none
    };
    const Case cases[] = {
        {"intact", 0, "", nullptr},
        {"FAT32 backup boot sector", 6 * 512, fatBoot, "Another file system's signature (FAT32)"},
        {"ext superblock", 1024, ext, "Another file system's signature (ext2/3/4)"},
    };
    const auto& key = answers["ntfs-plain.img"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path img = unpack("ntfs-plain.img");
        {
            std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.at);
            f.write(c.bytes.data(), std::streamsize(c.bytes.size()));
        }
        const Outcome r = run(quoted(kCli) + " scan " + quoted(img) + " --json 2>&1");
        EXPECT_EQ(r.status, 0);
        const bool said = r.out.find("Another file system's signature") != std::string::npos;
        EXPECT_EQ(said, c.line != nullptr) << r.out;
        if (c.line) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
        for (const auto& want : key["deleted"])
            EXPECT_NE(r.out.find("\"name\":\"" + want["name"].get<std::string>() + "\""), std::string::npos);
    }
}

TEST_F(RealDisks, ReformattedFat32GivesBackAtLeastWhatTskRecoverFinds) {
    if (run("command -v tsk_recover >/dev/null").status != 0) SKIP_FOR_MISSING("tsk_recover (sleuthkit) is not installed");
    const auto& key = answers["fat32-reformat.img"];
    const fs::path img = unpack("fat32-reformat.img");
    std::set<std::string> wanted;
    for (const auto& f : key["deleted"]) wanted.insert(f["sha256"].get<std::string>());
    auto exact = [&](const std::multiset<std::string>& contents) {
        size_t n = 0;
        for (const auto& sha : wanted) n += contents.count(sha) ? 1 : 0;
        return n;
    };
    ASSERT_EQ(run("tsk_recover -e " + quoted(img) + " " + quoted(work / "tsk") + " >/dev/null 2>&1").status, 0);
    const size_t tsk = exact(contentsBelow(work / "tsk"));
    EXPECT_EQ(recover(img, "deep", work / "ours"), 0);
    const size_t ours = exact(contentsBelow(work / "ours"));
    EXPECT_GE(ours, tsk);
    EXPECT_GT(tsk, 0u); // the comparison means something
    EXPECT_EQ(ours, wanted.size());
    std::printf("reformatted FAT32: %zu of %zu deleted files back byte for byte, tsk_recover -e %zu\n", ours,
                wanted.size(), tsk);
}

} // namespace
