// A DeepScan lists live files too: `scan --json` says of each whether it is
// deleted, as its record says (NTFS: the in-use flag; FAT: the 0xE5 mark),
// and the closing line counts the deleted ones apart.
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";
const fs::path kFixtures = fs::path(RETROVO_TEST_FIXTURES) / "deepscan";

using rtv::test::runCommand;

std::string quoted(const fs::path& p) { return rtv::test::shellQuote(p.string()); }

class DeletedState : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        work = fs::temp_directory_path() / ("rtv-state-" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        std::ifstream in(kFixtures / "deepscan.json");
        answers = nlohmann::json::parse(in);
    }
    void TearDown() override { fs::remove_all(work); }

    fs::path work;
    nlohmann::json answers;
};

TEST_F(DeletedState, DeepScanRowsSayWhetherTheFileIsDeleted) {
    struct Case {
        const char* image;
        const char* closing;
    } cases[] = {
        {"lost-ntfs", "Files with potentially recoverable content: 7 (5 deleted, 2 present)"},
        {"fat32", "Files with potentially recoverable content: 5 (3 deleted, 2 present)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const nlohmann::json& key = answers[c.image];
        const fs::path img = work / (std::string(c.image) + ".img");
        std::string unpack = "xz -dc " + quoted(kFixtures / (std::string(c.image) + ".img.xz"));
        // A volume that no table names any more is cut out of its disk: the
        // drive list's numbers for it move when the system's drives change.
        if (key.contains("volume_offset"))
            unpack += " | tail -c +" + std::to_string(key["volume_offset"].get<int64_t>() + 1) + " | head -c " +
                      std::to_string(key["volume_size"].get<int64_t>());
        ASSERT_EQ(runCommand(unpack + " > " + quoted(img)).status, 0);
        const auto r = runCommand(quoted(kCli) + " scan " + quoted(img) + " --engine deep --json");
        ASSERT_EQ(r.status, 0);
        // The rows by size, which is unique among each image's files.
        std::map<int64_t, nlohmann::json> bySize;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const auto row = nlohmann::json::parse(line);
            bySize[row["size"].get<int64_t>()] = row;
        }
        for (const auto& want : answers[c.image]["files"]) {
            SCOPED_TRACE(want["name"].get<std::string>());
            const auto found = bySize.find(want["size"].get<int64_t>());
            ASSERT_NE(found, bySize.end()) << r.out;
            EXPECT_EQ(found->second["deleted"].get<bool>(), want["expect"] == "deleted") << found->second.dump();
        }
        EXPECT_NE(r.err.find(c.closing), std::string::npos) << r.err;
    }
}

} // namespace
