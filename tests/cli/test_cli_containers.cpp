// retrovo-cli on disk images kept in containers (E01, VHD, VHDX, VMDK,
// qcow2, split raw): each lists the same volumes and recovers the same files
// as the raw image it was made from; a damaged one is refused with exit 2
// and a message saying what is wrong.
#include "support/disk_containers.h"
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>

using rtv::test::ContainerRecipe;
using rtv::test::runCommand;
using rtv::test::shellQuote;
using rtv::test::TempDir;

namespace {

std::string cli() {
    return shellQuote(std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli");
}

// The drive list's entries of one image (the system's own drives, which
// other tests may be mounting meanwhile, are listed too).
nlohmann::json imageEntries(const std::string& image) {
    const auto r = runCommand(cli() + " drives --json " + shellQuote(image));
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json list = nlohmann::json::parse(r.out, nullptr, false);
    nlohmann::json mine = nlohmann::json::array();
    if (list.is_array())
        for (const auto& entry : list)
            if (entry.value("parent", "") == image) mine.push_back(entry);
    return mine;
}

// The same without what names the image: the rest must not depend on the
// container it is kept in.
nlohmann::json listedVolumes(const std::string& image) {
    nlohmann::json list = imageEntries(image);
    for (auto& entry : list)
        for (const char* naming :
             {"index", "display_name", "device", "parent", "container", "disk_number"})
            entry.erase(naming);
    return list;
}

// SHA-256 of every file `recover` writes from the image, by its path.
std::map<std::string, std::string> recoveredFiles(const std::string& image, const TempDir& dir) {
    const std::string to = dir.file("recovered");
    const auto r =
        runCommand(cli() + " recover -q " + shellQuote(image) + " --to " + shellQuote(to));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto sums =
        runCommand("cd " + shellQuote(to) + " && find . -type f -print0 | xargs -0r sha256sum");
    std::map<std::string, std::string> files;
    std::istringstream lines(sums.out);
    // Each volume's files lie below a folder named for it, after the image's
    // file name ("./disk.qcow2 #1 (FAT32)/...", "./xaa [split raw] #1 (FAT32)/..."):
    // compared without it.
    // The recovery report names the image too, so it is left out.
    const std::string named = "./" + std::filesystem::path(image).filename().string();
    for (std::string line; std::getline(lines, line);) {
        if (line.size() <= 66) continue;
        std::string path = line.substr(66);
        if (rtv::test::isRecoveryReport(std::filesystem::path(path).filename().string())) continue;
        if (const size_t hash = path.find(" #"); path.rfind(named, 0) == 0 && hash != std::string::npos)
            path = "./" + path.substr(hash + 1);
        files[path] = line.substr(0, 64);
    }
    return files;
}

class CliContainers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        s_raw = rtv::test::unpackFixture(rtv::test::ContainerSourceFixture, *s_dir);
        if (s_raw.empty()) return;
        s_volumes = listedVolumes(s_raw);
        s_files = recoveredFiles(s_raw, *s_dir);
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override {
        ASSERT_FALSE(s_raw.empty()) << "the raw fixture could not be unpacked";
        // The raw image itself must give something to compare with.
        ASSERT_GE(s_volumes.size(), 2u);
        ASSERT_FALSE(s_files.empty());
    }

    // Makes the recipe's container in `dir` and sets `image` to it; leaves
    // it empty when the test was skipped (a missing tool) or failed.
    static void make(const ContainerRecipe& c, const TempDir& dir, std::string& image) {
        if (!rtv::test::haveTool(c.tool))
            SKIP_FOR_MISSING(std::string(c.tool) + " is not installed");
        const auto made = rtv::test::makeContainer(c, s_raw, dir);
        ASSERT_EQ(made.status, 0) << made.err;
        image = dir.file(c.open);
    }

    static std::unique_ptr<TempDir> s_dir;
    static std::string s_raw;
    static nlohmann::json s_volumes;
    static std::map<std::string, std::string> s_files;
};
std::unique_ptr<TempDir> CliContainers::s_dir;
std::string CliContainers::s_raw;
nlohmann::json CliContainers::s_volumes;
std::map<std::string, std::string> CliContainers::s_files;

class CliMadeContainers : public CliContainers,
                          public ::testing::WithParamInterface<ContainerRecipe> {};

TEST_P(CliMadeContainers, ListAndRecoverAsTheRawImage) {
    const ContainerRecipe& c = GetParam();
    TempDir dir;
    std::string image;
    make(c, dir, image);
    if (image.empty()) return;

    EXPECT_EQ(listedVolumes(image), s_volumes);
    const nlohmann::json list = imageEntries(image);
    ASSERT_FALSE(list.empty());
    for (const auto& entry : list)
        EXPECT_EQ(entry.value("container", ""), c.container);
    // The container is named where the file's own name does not say it.
    const std::string shown = list[0].value("display_name", "");
    EXPECT_TRUE(shown == std::string(c.open) + " #1 (FAT32)" ||
                shown == std::string(c.open) + " [" + c.container + "] #1 (FAT32)")
        << shown;

    EXPECT_EQ(recoveredFiles(image, dir), s_files);
}

INSTANTIATE_TEST_SUITE_P(Tools, CliMadeContainers,
                         ::testing::ValuesIn(rtv::test::containerRecipes()),
                         [](const auto& info) { return rtv::test::recipeTestName(info.param); });

class CliDamagedContainers : public CliContainers,
                             public ::testing::WithParamInterface<ContainerRecipe> {};

TEST_P(CliDamagedContainers, AreRefusedWithExit2AndWhatIsWrong) {
    const ContainerRecipe& c = GetParam();
    TempDir dir;
    std::string image;
    make(c, dir, image);
    if (image.empty()) return;
    for (const char* command : {" drives ", " scan "}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        const auto r = runCommand(cli() + command + shellQuote(image));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // Refused at once, not after minutes of retries.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, CliDamagedContainers,
                         ::testing::ValuesIn(rtv::test::damagedContainerRecipes()),
                         [](const auto& info) { return rtv::test::recipeTestName(info.param); });

// A chunk of an evidence file whose checksum fails is counted as unreadable
// sectors, as a bad sector of a disk is, and the scan goes on.
TEST_F(CliContainers, ChunkFailingItsChecksumCountsAsUnreadableSectors) {
    if (!rtv::test::haveTool("ewfacquire")) SKIP_FOR_MISSING("ewfacquire is not installed");
    TempDir dir;
    const auto made = rtv::test::makeContainer(
        {"", "", "ewfacquire -u -q -c none -b 64 -t \"$DIR/flip\" \"$RAW\"", "", "", 0, ""}, s_raw,
        dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // One byte of the chunk holding the NTFS volume's boot sector (stored
    // as it is: no compression), whose copy at the volume's end stays good.
    const std::vector<uint8_t> raw = rtv::test::readWholeFile(s_raw);
    const std::vector<uint8_t> evidence = rtv::test::readWholeFile(dir.file("flip.E01"));
    constexpr size_t NtfsAt = 35651584;
    ASSERT_GT(raw.size(), NtfsAt + 512);
    const auto found = std::search(evidence.begin(), evidence.end(), raw.begin() + NtfsAt,
                                   raw.begin() + NtfsAt + 512);
    ASSERT_NE(found, evidence.end());
    ASSERT_EQ(runCommand("printf '\\x5a' | dd of=" + shellQuote(dir.file("flip.E01")) +
                         " bs=1 conv=notrunc status=none seek=" +
                         std::to_string(found - evidence.begin() + 100))
                  .status,
              0);

    const auto good = runCommand(cli() + " scan " + shellQuote(s_raw));
    const auto flipped = runCommand(cli() + " scan " + shellQuote(dir.file("flip.E01")));
    EXPECT_EQ(flipped.status, 0) << flipped.err;
    EXPECT_EQ(good.err.find("could not be read"), std::string::npos) << good.err;
    EXPECT_NE(flipped.err.find("64 sectors could not be read"), std::string::npos) << flipped.err;
    // The NTFS volume is still found, through its boot sector's copy.
    EXPECT_EQ(listedVolumes(dir.file("flip.E01")), s_volumes);
}

} // namespace
