// Where `recover` puts what it writes: a deleted file's named data streams
// beside the file under Windows-safe names, and the files of several volumes
// recovered together each below a folder named for its volume.
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The CLI built alongside the tests; SetUp skips every test of the fixture when this file is
// absent.
const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";

using Outcome = rtv::test::CommandResult;
Outcome run(const std::string& command) { return rtv::test::runCommand(command); }
// Paths go through shellQuote because each command below is a single string handed to a shell.
std::string quoted(const fs::path& p) { return rtv::test::shellQuote(p.string()); }

// Path below `dir` ('/' separated) -> SHA-256, of every file below it.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // A destination that recover never created yields an empty map, so the callers' size and
    // lookup checks fail instead of the iterator throwing.
    if (!fs::exists(dir)) return out;
    // generic_string keeps the keys '/'-separated, e.g. "docs/a.txt", matching the paths the tests
    // build; recovery reports are left out so only recovered files count.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && !rtv::test::isRecoveryReport(e.path().filename().string()))
            out[fs::relative(e.path(), dir).generic_string()] = rtv::test::sha256OfFile(e.path().string());
    return out;
}

class RecoverLayout : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be the writable
        // std::string, and the folder it creates is unique per run.
        std::string tmpl = (fs::temp_directory_path() / "rtv-layout-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // work is set only after mkdtemp succeeded, so TearDown never removes a path that was not
        // created here.
        work = tmpl;
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    fs::path work;
};

} // namespace

TEST_F(RecoverLayout, StreamsAreListedWithTheirNameAndWrittenBesideTheirFile) {
    // The fixture image is stored zstd-compressed; without zstd the test cannot unpack it.
    if (run("zstd --version >/dev/null 2>&1").status != 0) SKIP_FOR_MISSING("zstd missing");
    const fs::path dir = fs::path(RETROVO_TEST_FIXTURES) / "ntfs";
    std::ifstream keyFile(dir / "ntfs-streams.json");
    // The answer key gives each file its name, whether it is expected live, its size, stream,
    // folder and SHA-256.
    const nlohmann::json key = nlohmann::json::parse(keyFile);
    const fs::path image = work / "streams.img";
    ASSERT_EQ(run("zstd -dqf " + quoted(dir / "ntfs-streams.img.zst") + " -o " + quoted(image)).status, 0);

    const Outcome scan = run(quoted(kCli) + " scan " + quoted(image) + " --json 2>/dev/null");
    ASSERT_EQ(scan.status, 0) << scan.out;
    std::map<std::string, nlohmann::json> lines; // by name
    std::istringstream in(scan.out);
    // scan --json prints one JSON object per line; lines without a name are ignored, and a
    // repeated name keeps its last line.
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line);
        if (j.contains("name")) lines[j["name"]] = j;
    }

    // stderr is folded into r.out so that a failed check shows the CLI's messages.
    const Outcome r = run(quoted(kCli) + " recover " + quoted(image) + " --to " + quoted(work / "out") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto written = filesBelow(work / "out");
    for (const auto& e : key["files"]) {
        const std::string name = e["name"];
        SCOPED_TRACE(name);
        // Live files and empty ones are not offered by scan, so they must be absent from its list,
        // and they are not looked for on disk.
        if (e["expect"] == "live" || e["size"] == 0) {
            EXPECT_EQ(lines.count(name), 0u);
            continue;
        }
        ASSERT_EQ(lines.count(name), 1u) << scan.out;
        const nlohmann::json& line = lines[name];
        EXPECT_EQ(line["stream"], e["stream"]);
        std::string folder = e["folder"].get<std::string>();
        for (char& c : folder)
            if (c == '\\') c = '/';
        EXPECT_EQ(line["path"], folder + name);
        // "doc.txt:big" comes back as "doc.txt_big": no system the files
        // may be copied to takes a colon in a name.
        folder.erase(0, 1);
        std::string safe = name;
        for (char& c : safe)
            if (c == ':') c = '_';
        // With the leading '/' erased, the lookup key is relative to out, e.g. "docs/doc.txt_big".
        const auto it = written.find(folder + safe);
        ASSERT_NE(it, written.end()) << r.out;
        // The written data must hash to the key's value for this entry, so the stream's own bytes
        // were written.
        EXPECT_EQ(it->second, e["sha256"]);
    }
}

TEST_F(RecoverLayout, EachVolumeOfADiskGoesBelowAFolderOfItsOwn) {
    if (run("mkfs.vfat --help >/dev/null 2>&1; mcopy -V >/dev/null 2>&1 && python3 -V >/dev/null 2>&1").status != 0)
        SKIP_FOR_MISSING("mkfs.vfat, mtools or python3 missing");
    // Two FAT16 volumes, each with a deleted "report.txt" of its own.
    const std::string M = std::to_string(1024 * 1024);
    const fs::path disk = work / "disk.img";
    std::map<int, std::string> content;
    for (int n : {1, 2}) {
        const fs::path volume = work / ("v" + std::to_string(n));
        const fs::path text = work / "report.txt";
        // Volume 1 gets 3001 'b's and volume 2 gets 3002 'c's, so the two report.txt files differ
        // and each hash identifies its volume.
        std::ofstream(text) << "report of volume " << n << "\n" << std::string(3000 + n, char('a' + n)) << "\n";
        content[n] = rtv::test::sha256OfFile(text.string());
        // The hidden-sector count equals the volume's start on the disk in 512-byte sectors: 1 MiB
        // is 2048 and 9 MiB is 2048 + 16384 = 18432, matching the dd seeks below.
        const std::string offset = std::to_string(n == 1 ? 2048 : 2048 + 16384);
        // Each volume is formatted, given report.txt, and then has it deleted, so a deleted file
        // is left to recover.
        ASSERT_EQ(run("truncate -s 8M " + quoted(volume) + " && mkfs.vfat -F 16 -s 1 -h " + offset + " -n VOL" +
                      std::to_string(n) + " " + quoted(volume) + " >/dev/null && mcopy -i " + quoted(volume) + " " +
                      quoted(text) + " ::report.txt && mdel -i " + quoted(volume) + " ::report.txt")
                      .status,
                  0);
    }
    // A 17 MiB disk holds volume 1 at 1 MiB and volume 2 at 9 MiB, each 8 MiB long; the partition
    // table is written last by the project's script.
    ASSERT_EQ(run("truncate -s 17M " + quoted(disk) + " && dd if=" + quoted(work / "v1") + " of=" + quoted(disk) +
                  " bs=1M seek=1 conv=notrunc status=none && dd if=" + quoted(work / "v2") + " of=" + quoted(disk) +
                  " bs=1M seek=9 conv=notrunc status=none && python3 " +
                  quoted(fs::path(RETROVO_SOURCE_DIR) / "scripts/fixtures/write_table.py") + " " + quoted(disk) +
                  " mbr 1M:8M:06 9M:8M:06")
                  .status,
              0);

    // The volumes' names as the drive list shows them.
    const Outcome d = run(quoted(kCli) + " drives " + quoted(disk) + " --json 2>/dev/null");
    ASSERT_EQ(d.status, 0);
    std::vector<std::pair<int, std::string>> volumes; // index, display name
    // Only entries whose parent is this disk and whose fs_kind is 1 are kept, and both volumes
    // must appear.
    for (const auto& v : nlohmann::json::parse(d.out))
        if (v["parent"] == disk.string() && v["fs_kind"] == 1)
            volumes.emplace_back(v["index"].get<int>(), v["display_name"].get<std::string>());
    ASSERT_EQ(volumes.size(), 2u) << d.out;

    const Outcome both = run(quoted(kCli) + " recover " + quoted(disk) + " --to " + quoted(work / "both") + " 2>&1");
    EXPECT_EQ(both.status, 0) << both.out;
    const auto written = filesBelow(work / "both");
    // Recovering the whole disk must write exactly two files, one per volume.
    EXPECT_EQ(written.size(), 2u) << both.out;
    for (size_t k = 0; k < volumes.size(); ++k) {
        SCOPED_TRACE(volumes[k].second);
        // The display name as a folder name: '/' and the like become '_'.
        std::string folder = volumes[k].second;
        // For instance, a display name "A/B" would give the folder "A_B".
        for (char& c : folder)
            if (std::string("/\\:*?\"<>|").find(c) != std::string::npos) c = '_';
        bool found = false;
        // A match needs the file directly inside that folder, no deeper, holding the content of
        // volume k + 1, so the drive list must give the volumes in partition order.
        for (const auto& [path, sha] : written)
            found |= path.rfind(folder + "/", 0) == 0 && path.find('/', folder.size() + 1) == std::string::npos &&
                     sha == content[int(k) + 1];
        EXPECT_TRUE(found) << both.out;
    }

    // One volume: no folder for it.
    const Outcome one = run(quoted(kCli) + " recover " + quoted(disk) + " --drive " +
                            std::to_string(volumes[1].first) + " --to " + quoted(work / "one") + " 2>&1");
    EXPECT_EQ(one.status, 0) << one.out;
    // --drive takes the index from the drive list, so only the second volume is recovered; its
    // single report.txt must sit at the top of the destination.
    const auto alone = filesBelow(work / "one");
    ASSERT_EQ(alone.size(), 1u) << one.out;
    // A key without '/' means the file sits directly in the destination.
    EXPECT_EQ(alone.begin()->first.find('/'), std::string::npos) << alone.begin()->first;
    EXPECT_EQ(alone.begin()->second, content[2]);
}
