// retrovo-cli on the file systems beyond FAT and NTFS: exFAT volumes made
// with mkfs.exfat and exfat-fuse come back with their names and folders, byte
// for byte; file systems the program does not read are named, and a scan of
// them says that only the SmartScan finds files there.
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace rtv::test;

namespace {

const std::string kCli = (fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli").string();

nlohmann::json answerKey(const std::string& image) {
    std::ifstream in(fixturePath("exfat/" + image + ".json"));
    return nlohmann::json::parse(in);
}

// The entries of `image` in the drive list `drives --json` gives (the
// system's own drives come first).
nlohmann::json drivesOf(const std::string& image) {
    const CommandResult r = runCommand(shellQuote(kCli) + " drives --json " + shellQuote(image));
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json ofImage = nlohmann::json::array();
    for (const auto& d : nlohmann::json::parse(r.out, nullptr, false))
        if (d["parent"] == image) ofImage.push_back(d);
    return ofImage;
}

class ExfatCli : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        image = unpackFixture(std::string("exfat/") + GetParam() + ".img.xz", dir);
        ASSERT_FALSE(image.empty());
        key = answerKey(GetParam());
    }
    TempDir dir;
    std::string image;
    nlohmann::json key;
};

TEST_P(ExfatCli, DrivesScanAndRecoverEveryDeletedFileWithItsName) {
    const nlohmann::json drives = drivesOf(image);
    ASSERT_EQ(drives.size(), 1u) << drives.dump();
    EXPECT_EQ(drives[0]["file_system"], "exFAT");
    // "4K", "1M": as mkfs.exfat was told.
    const std::string cluster = key["cluster_size"];
    const int64_t unit = cluster.back() == 'M' ? 1 << 20 : 1 << 10;
    EXPECT_EQ(drives[0]["cluster_size"].get<int64_t>(), std::stoll(cluster) * unit);
    EXPECT_NE(drives[0]["display_name"].get<std::string>().find("(exFAT)"), std::string::npos);

    // The scan lists the deleted files by their paths, and nothing live.
    const CommandResult scan = runCommand(shellQuote(kCli) + " scan --json " + shellQuote(image));
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::map<std::string, nlohmann::json> listed;
    std::istringstream lines(scan.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json f = nlohmann::json::parse(line);
        EXPECT_EQ(f["engine"], "exfat");
        EXPECT_TRUE(f["deleted"].get<bool>());
        listed[f["path"]] = f;
    }

    const fs::path out = dir.file("out");
    const CommandResult recover =
        runCommand(shellQuote(kCli) + " recover " + shellQuote(image) + " --to " + shellQuote(out.string()));
    ASSERT_EQ(recover.status, 0) << recover.err;
    // Every recovered file: its folder below the recovery folder and its SHA-256.
    std::multimap<std::string, std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file())
            written.emplace(fs::relative(e.path().parent_path(), out).generic_string(), sha256OfFile(e.path().string()));

    int back = 0;
    for (const auto& k : key["files"]) {
        const std::string path = k["path"];
        SCOPED_TRACE(path);
        // Empty files are listed only when the settings ask for them.
        if (!k["deleted"].get<bool>() || k["size"] == 0) {
            EXPECT_EQ(listed.count(path), 0u) << "listed";
            continue;
        }
        const auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << "not listed by its path";
        EXPECT_EQ(it->second["size"], k["size"]);
        // Recovered into its own folder, byte for byte (its name may be made
        // shorter to fit the destination).
        const fs::path inVolume = fs::path(path).parent_path().relative_path();
        const std::string folder = inVolume.empty() ? "." : inVolume.generic_string();
        bool intact = false;
        for (auto [w, end] = written.equal_range(folder); w != end; ++w) intact = intact || w->second == k["sha256"];
        EXPECT_TRUE(intact);
        back += intact;
    }
    EXPECT_EQ(back, 14); // the fifteenth deleted file is empty
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatCli, ::testing::Values("basic", "bigclust", "sector4k"));

// File systems the program does not read, made by their own tools.
TEST(UnreadFileSystems, NamedAndTheScanPointsToTheSmartScan) {
    if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
    struct Case {
        const char* tool;
        const char* options;
        uint64_t bytes;
        const char* fileSystem;
    };
    const Case cases[] = {
        {"mkfs.ext4", "-q -F", 16 << 20, "ext2/3/4"},
        {"mkfs.xfs", "-q -f", 320ull << 20, "XFS"},
        {"mkfs.btrfs", "-q -f", 128 << 20, "Btrfs"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        if (runCommand(std::string("command -v ") + c.tool + " >/dev/null").status != 0) {
            SKIP_FOR_MISSING(std::string(c.tool) + " missing");
            continue;
        }
        const std::string image = dir.file(std::string(c.tool) + ".img");
        ASSERT_EQ(runCommand("truncate -s " + std::to_string(c.bytes) + " " + shellQuote(image)).status, 0);
        const CommandResult made = runCommand(std::string(c.tool) + " " + c.options + " " + shellQuote(image) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;

        const nlohmann::json drives = drivesOf(image);
        ASSERT_EQ(drives.size(), 1u) << drives.dump();
        EXPECT_EQ(drives[0]["file_system"], c.fileSystem);

        const CommandResult scan = runCommand(shellQuote(kCli) + " scan " + shellQuote(image) + " 2>&1");
        EXPECT_NE(scan.status, 0);
        EXPECT_NE(scan.out.find("only the SmartScan can find files there"), std::string::npos) << scan.out;
        EXPECT_EQ(scan.out.find("FAT32 table"), std::string::npos) << scan.out;
        // The SmartScan is not refused.
        EXPECT_EQ(runCommand(shellQuote(kCli) + " scan --engine smart " + shellQuote(image)).status, 0);
    }
}

} // namespace
