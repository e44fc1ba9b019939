// Volumes of the geometries mkntfs, mkfs.fat and Windows make beside the
// usual ones: NTFS (tests/fixtures/ntfs/make_ntfs_images.py geometry) with
// clusters of 128 KiB and 2 MiB, 4 KiB sectors with 4 KiB file records;
// FAT32 of 4 KiB sectors (tests/fixtures/fat/make_fat_images.sh s4096).
// Each engine that reads them recovers every deleted file byte for byte, the
// RawScan also when the boot sector is broken.
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";
const fs::path kFixtures = fs::path(RETROVO_TEST_FIXTURES) / "ntfs";

using Outcome = rtv::test::CommandResult;

Outcome run(const std::string& command) { return rtv::test::runCommand(command); }

std::string quoted(const fs::path& p) { return rtv::test::shellQuote(p.string()); }

// SHA-256 -> file name, of every file below `dir`.
std::map<std::string, std::string> digestsBelow(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    const Outcome r = run("find " + quoted(dir) + " -type f -exec sha256sum {} +");
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() > 66) out[line.substr(0, 64)] = fs::path(line.substr(66)).filename().string();
    return out;
}

// Recovers every file `engine` finds on `image` into `out`: the digests of
// what it wrote, and its output in `log`.
std::map<std::string, std::string> recoverWith(const fs::path& image, const std::string& engine, const fs::path& out,
                                               std::string& log) {
    const Outcome r = run(quoted(kCli) + " recover " + quoted(image) + " --engine " + engine + " --to " +
                          quoted(out) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    log = r.out;
    return digestsBelow(out);
}

nlohmann::json volumes() {
    std::ifstream key(kFixtures / "geometry.json");
    return nlohmann::json::parse(key)["volumes"];
}

class NtfsGeometry : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        if (run("zstd --version >/dev/null 2>&1").status != 0) SKIP_FOR_MISSING("zstd missing");
        volume = volumes().at(size_t(GetParam()));
        std::string tmpl = (fs::temp_directory_path() / "rtv-geometry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        work = tmpl;
        image = work / "volume.img";
        ASSERT_EQ(run("zstd -dqf " + quoted(kFixtures / volume["image"].get<std::string>()) + " -o " +
                      quoted(image))
                      .status,
                  0);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    nlohmann::json volume;
    fs::path work, image;
};

std::string nameOf(const ::testing::TestParamInfo<int>& info) {
    std::string n = volumes().at(size_t(info.param))["image"];
    n = n.substr(0, n.find('.'));
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

} // namespace

TEST_P(NtfsGeometry, TheDriveListShowsTheClusterSize) {
    const Outcome r = run(quoted(kCli) + " drives " + quoted(image) + " --json 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    // The machine's own mounted volumes are listed too.
    int seen = 0;
    for (const auto& d : nlohmann::json::parse(r.out)) {
        if (d["device"] != image.string()) continue;
        ++seen;
        EXPECT_EQ(d["file_system"], "NTFS");
        EXPECT_EQ(d["cluster_size"], volume["cluster"]);
    }
    EXPECT_EQ(seen, 1) << r.out;
}

TEST_P(NtfsGeometry, EveryDeletedFileComesBackExactlyFromEachEngine) {
    // The Sleuth Kit, where present, agrees with the answer key: it is the
    // oracle the key is checked against (it reads clusters up to 64 KiB).
    std::map<std::string, std::string> oracle;
    const bool tsk = run("tsk_recover -V >/dev/null 2>&1").status == 0;
    if (!tsk && rtv::test::underCi()) ADD_FAILURE() << "tsk_recover (sleuthkit) missing: no oracle";
    if (tsk && volume["cluster"] <= 65536) {
        run("tsk_recover -e " + quoted(image) + " " + quoted(work / "tsk") + " >/dev/null 2>&1");
        oracle = digestsBelow(work / "tsk");
        ASSERT_FALSE(oracle.empty()) << "tsk_recover gave nothing";
    }
    for (const char* engine : {"ntfs", "deep", "raw"}) {
        SCOPED_TRACE(engine);
        std::string log;
        const std::map<std::string, std::string> got = recoverWith(image, engine, work / engine, log);
        for (const auto& f : volume["files"]) {
            const std::string sha = f["sha256"], name = f["name"];
            SCOPED_TRACE(name);
            if (f["expect"] == "live") {
                // The DeepScan lists present files too.
                if (std::string(engine) == "ntfs") {
                    EXPECT_EQ(got.count(sha), 0u) << "a live file was recovered";
                }
                continue;
            }
            EXPECT_EQ(got.count(sha), 1u) << "not recovered byte for byte\n" << log;
            if (!oracle.empty()) {
                EXPECT_EQ(oracle.count(sha), 1u) << "tsk_recover disagrees with the key";
            }
        }
    }
}

TEST_P(NtfsGeometry, ABrokenBootSectorIsReplacedByItsCopyAtTheVolumesEnd) {
    // The copy lies in the volume's last sector: 512 bytes before the end,
    // or 4,096 on a volume of 4 KiB sectors.
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(size_t(volume["sector"].get<int>()), '\0');
        f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    std::string log;
    const std::map<std::string, std::string> got = recoverWith(image, "raw", work / "raw", log);
    for (const auto& f : volume["files"]) {
        SCOPED_TRACE(f["name"].get<std::string>());
        if (f["expect"] != "live") EXPECT_EQ(got.count(f["sha256"]), 1u) << "not recovered byte for byte\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsGeometry, ::testing::Range(0, 3), nameOf);

TEST(FatGeometry, FourKiBSectorsAreReadByEachEngine) {
    if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
    const fs::path dir = fs::path(RETROVO_TEST_FIXTURES) / "fat";
    std::ifstream keyFile(dir / "fat32-s4096.json");
    const nlohmann::json key = nlohmann::json::parse(keyFile);
    std::string tmpl = (fs::temp_directory_path() / "rtv-geometry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path work = tmpl, image = work / "fat.img";
    ASSERT_EQ(run("xz -dc " + quoted(dir / key["image"].get<std::string>()) + " > " + quoted(image)).status, 0);
    for (const char* engine : {"fat", "deep", "raw"}) {
        SCOPED_TRACE(engine);
        std::string log;
        const std::map<std::string, std::string> got = recoverWith(image, engine, work / engine, log);
        for (const auto& f : key["files"]) {
            SCOPED_TRACE(f["name"].get<std::string>());
            // The DeepScan may list a live file too; the FAT engine never.
            if (f["deleted"] || std::string(engine) == "fat") {
                EXPECT_EQ(got.count(f["sha256"]), f["deleted"] ? 1u : 0u) << log;
            }
        }
    }
    fs::remove_all(work);
}
