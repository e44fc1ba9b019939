// Why a rating, saved scans and the recovery report, through retrovo-cli on
// the sample image and an NTFS volume whose deleted file a live one overwrote.
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using rtv::test::CommandResult;
using rtv::test::runCommand;
using rtv::test::sha256OfFile;
using rtv::test::shellQuote;
using rtv::test::TempDir;
using rtv::test::unpackFixture;

namespace {

const std::string kCli = std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli";

// The binary's path is quoted but args are passed as given, so each caller quotes the paths it
// passes.
CommandResult cli(const std::string& args) { return runCommand(shellQuote(kCli) + " " + args); }

// Every regular file below `dir` (relative path -> SHA-256), the reports aside.
std::map<std::string, std::string> treeHashes(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        // rfind at position 0 is a prefix test, so recovery-report.csv and numbered names such as
        // recovery-report(1).csv are both skipped.
        if (name.rfind("recovery-report", 0) == 0) continue;
        // .string() keeps native separators; a missing dir makes the iterator throw, which fails
        // the test.
        out[fs::relative(e.path(), dir).string()] = sha256OfFile(e.path().string());
    }
    return out;
}

// RFC 4180: quoted fields with "" for a quote, CRLF between records.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    // Parsing starts with one row holding one empty field, so empty text yields a single empty
    // field; for the input a,"b""c" CRLF d the result is the rows {a, b"c} and {d}.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote and both characters are
            // consumed; a single quote closes the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            if (i + 1 < text.size()) rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    return rows;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Every line, the last one included, ends with '\n', and an existing file is replaced.
void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
}

class SavedScans : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        // The sample image is unpacked into this test's own TempDir; an empty path means unpacking
        // failed.
        image = unpackFixture("sample/deleted-files.img.xz", dir);
        ASSERT_FALSE(image.empty());
        saved = dir.file("sample.rtvscan");
    }
    TempDir dir;
    std::string image, saved;
};

TEST_F(SavedScans, RecoverFromASavedScanGivesTheFilesOfARecoverAfterAScan) {
    // Both recoveries must give the same file tree, paths and hashes alike; requiring more than
    // five files stops the comparison from passing on near-empty trees.
    ASSERT_EQ(cli("scan " + shellQuote(image) + " --save " + shellQuote(saved)).status, 0);
    const CommandResult direct = cli("recover " + shellQuote(image) + " --to " + shellQuote(dir.file("direct")));
    const CommandResult later = cli("recover --from " + shellQuote(saved) + " --to " + shellQuote(dir.file("later")));
    EXPECT_EQ(later.status, direct.status) << later.err;
    const auto a = treeHashes(dir.file("direct")), b = treeHashes(dir.file("later"));
    EXPECT_GT(a.size(), 5u);
    EXPECT_EQ(a, b);

    // Lines of scan --json choose among the saved files as among scanned ones.
    const CommandResult listed = cli("scan " + shellQuote(image) + " --json");
    std::istringstream lines(listed.out);
    std::string chosen;
    // The last scan line mentioning "notes.txt" in quotes becomes the one-line selection file.
    for (std::string l; std::getline(lines, l);)
        if (l.find("\"notes.txt\"") != std::string::npos) chosen = l;
    ASSERT_FALSE(chosen.empty());
    writeLines(dir.file("chosen.jsonl"), {chosen});
    const CommandResult one = cli("recover --from " + shellQuote(saved) + " --select " +
                                  shellQuote(dir.file("chosen.jsonl")) + " --to " + shellQuote(dir.file("one")));
    EXPECT_EQ(one.status, 0) << one.err;
    const auto c = treeHashes(dir.file("one"));
    ASSERT_EQ(c.size(), 1u);
    // One volume's file goes to the top; among several it went below its volume's folder.
    const auto& [path, sha] = *c.begin();
    bool same = false;
    // The direct recovery put this file inside its volume's folder, so a match ends with "/" plus
    // the top-level path and has the same hash.
    for (const auto& [whole, hash] : a) same |= whole.ends_with("/" + path) && hash == sha;
    EXPECT_TRUE(same) << path;
}

TEST_F(SavedScans, ASavedScanIsRefusedWhenTheDiskChangedOrTheFileIsNotOne) {
    ASSERT_EQ(cli("scan " + shellQuote(image) + " --save " + shellQuote(saved)).status, 0);
    const std::vector<std::string> lines = readLines(saved);
    ASSERT_GT(lines.size(), 3u);
    auto other = [&](const std::string& name, const std::vector<std::string>& content) {
        const std::string p = dir.file(name);
        writeLines(p, content);
        return p;
    };
    std::vector<std::string> cut(lines.begin(), lines.end() - 1);
    std::vector<std::string> newer = lines;
    nlohmann::json head = nlohmann::json::parse(lines[0]);
    head["version"] = 99;
    newer[0] = head.dump();
    std::vector<std::string> broken = lines;
    broken[2] = broken[2].substr(0, broken[2].size() / 2);
    // Geometry no boot sector has would size the writers' buffers.
    std::vector<std::string> huge = lines;
    nlohmann::json drive = nlohmann::json::parse(lines[1]);
    // 1 << 30 is 1073741824 sectors per cluster, which the CLI must reject by field name before
    // any buffer is sized from it.
    drive["fat_sectors_per_cluster"] = 1 << 30;
    huge[1] = drive.dump();
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        {other("cut.rtvscan", cut), "ends early"},
        {other("newer.rtvscan", newer), "version 99"},
        {other("broken.rtvscan", broken), "damaged at line 3"},
        {other("huge.rtvscan", huge), "\"fat_sectors_per_cluster\" is out of range"},
        {other("garbage.rtvscan", {"PK\x03\x04 not a scan at all"}), "not a saved scan"},
        {dir.file("missing.rtvscan"), "cannot open"},
    };
    // Each case must exit 2, say why on stderr, and leave out absent or empty; missing.rtvscan is
    // never written, so opening it fails.
    for (const auto& c : cases) {
        const CommandResult r = cli("recover --from " + shellQuote(c.file) + " --to " + shellQuote(dir.file("out")));
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir.file("out")) && !fs::is_empty(dir.file("out"))) << c.file;
    }

    // One byte changed inside the first mebibyte of the FAT32 volume (the
    // image's second mebibyte): not the disk the scan was saved from.
    {
        // The fstream closes at the end of the block, so the changed byte is on disk before the
        // CLI reads the image; 1048576 + 300000 is offset 1348576.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1048576 + 300000);
        f.put('\x5A');
    }
    const CommandResult r = cli("recover --from " + shellQuote(saved) + " --to " + shellQuote(dir.file("out")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not the disk this scan was saved from"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out")) && !fs::is_empty(dir.file("out")));
}

// A saved scan is outside input: names that climb out of the destination
// stay inside it, and a file whose data lies past its volume fails with a
// reason in the report.
TEST_F(SavedScans, AHostileSavedScanWritesOnlyInsideTheDestinationAndTheReportSaysWhyAFileFailed) {
    ASSERT_EQ(cli("scan " + shellQuote(image) + " --save " + shellQuote(saved)).status, 0);
    std::vector<std::string> lines = readLines(saved);
    int changed = 0;
    for (std::string& l : lines) {
        nlohmann::json j = nlohmann::json::parse(l);
        // Only file lines with engine_kind 2 and a non-zero size are changed: the first gets a
        // name and folder that climb upward, the second a formula-like name and a start past the
        // volume, and later lines stay as saved.
        if (j.value("type", "") != "file" || j["engine_kind"] != 2 || j["size"] == 0) continue;
        if (changed == 0) {
            j["name"] = "../../escaped.txt";
            j["folder"] = "C:\\..\\..\\..\\";
        } else if (changed == 1) {
            j["name"] = "=HYPERLINK(\"x\").txt";
            j["start_pos"] = 0x0FFFFFF0; // no cluster of this volume
        } else {
            continue;
        }
        ++changed;
        l = j.dump();
    }
    // Both changes must have found a line, or the rest of the test would check nothing.
    ASSERT_EQ(changed, 2);
    writeLines(saved, lines);
    const fs::path out = fs::path(dir.file("deep")) / "a" / "b";
    const CommandResult r = cli("recover --from " + shellQuote(saved) + " --to " + shellQuote(out.string()));
    // Exit 1 is expected because the recovery runs but the second file fails.
    EXPECT_EQ(r.status, 1) << r.err;
    // The climbing name must land neither in deep/ nor in the TempDir's root, only somewhere under
    // out, with escaped.txt still in its name.
    EXPECT_FALSE(fs::exists(fs::path(dir.file("deep")) / "escaped.txt"));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "escaped.txt"));
    bool inside = false;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.path().filename().string().find("escaped.txt") != std::string::npos) inside = true;
    EXPECT_TRUE(inside);

    const auto rows = parseCsv(rtv::test::readTextFile((out / "recovery-report.csv").string()));
    bool failedWithWhy = false;
    for (const auto& row : rows) {
        // Every row, header included, has eight columns; the failed file's row needs the result
        // failed, a reason, and no hash or destination because nothing was written, and the last
        // row naming =HYPERLINK decides failedWithWhy.
        ASSERT_EQ(row.size(), 8u);
        if (row[0].find("=HYPERLINK") == std::string::npos) continue;
        failedWithWhy = row[3] == "failed" && !row[5].empty() && row[6].empty() && row[7].empty();
        EXPECT_TRUE(failedWithWhy) << row[3] << ": " << row[5];
    }
    EXPECT_TRUE(failedWithWhy);
}

TEST_F(SavedScans, TheReportHasARowPerFileWithTheHashOfWhatWasWritten) {
    const fs::path out = dir.file("out");
    fs::create_directories(out);
    // A file of the user's with the report's name stays as it is.
    { std::ofstream(out / "recovery-report.csv") << "mine"; }
    const CommandResult r = cli("recover " + shellQuote(image) + " --to " + shellQuote(out.string()));
    // Exit 2 means refusal; 0 and 1 are both accepted because only the report is checked here.
    ASSERT_NE(r.status, 2) << r.err;
    EXPECT_EQ(rtv::test::readTextFile((out / "recovery-report.csv").string()), "mine");
    // The user's file already holds the report name, so the CLI's CSV and HTML go to the (1)
    // names.
    const auto rows = parseCsv(rtv::test::readTextFile((out / "recovery-report(1).csv").string()));
    ASSERT_GT(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"source_path", "size", "rating", "result", "bytes_missing", "why",
                                                  "sha256", "destination"}));
    size_t written = 0;
    for (size_t k = 1; k < rows.size(); ++k) {
        const auto& row = rows[k];
        ASSERT_EQ(row.size(), 8u) << k;
        // Rows without a destination wrote nothing; every other row must hash as recorded and lie
        // inside out, checked by a prefix test on its parent folder.
        if (row[7].empty()) continue;
        ++written;
        EXPECT_EQ(row[6], sha256OfFile(row[7])) << row[7];
        EXPECT_EQ(fs::path(row[7]).parent_path().string().rfind(out.string(), 0), 0u) << row[7];
    }
    // There must be one row with a destination for each recovered file, reports excluded.
    EXPECT_EQ(written, treeHashes(out).size());
    const std::string html = rtv::test::readTextFile((out / "recovery-report(1).html").string());
    EXPECT_NE(html.find("<table>"), std::string::npos);
    // The HTML report must hold a table but no src= or href= attributes.
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
}

TEST(RatingReasons, TheReasonNamesTheLiveFileThatTookTheClusters) {
    if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
    TempDir dir;
    const std::string image = unpackFixture("ntfs/ntfs-reused.img.zst", dir);
    ASSERT_FALSE(image.empty());
    // The key lists the image's files, and each non-live entry carries the rating reason that scan
    // must print for it.
    const nlohmann::json key =
        nlohmann::json::parse(rtv::test::readTextFile(rtv::test::fixturePath("ntfs/ntfs-reused.json")));
    const CommandResult r = cli("scan " + shellQuote(image) + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> reasons;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        const nlohmann::json j = nlohmann::json::parse(l);
        // Reasons are keyed by name; a name that scan never printed reads as an empty string,
        // which fails the comparison.
        if (j.contains("name")) reasons[j["name"].get<std::string>()] = j["rating_reason"].get<std::string>();
    }
    int checked = 0;
    for (const auto& f : key["files"]) {
        if (f["expect"] == "live") continue;
        ++checked;
        EXPECT_EQ(reasons[f["name"].get<std::string>()], f["reason"].get<std::string>()) << f["name"];
    }
    // The key must hold exactly two non-live files, so the loop cannot pass without checking them.
    EXPECT_EQ(checked, 2);
}

} // namespace
