// retrovo-cli as scripts use it: the JSON lines of `scan --json` against the
// sample image's answer key, `recover --select` fed with a part of them, and
// what a run prints on stderr at each output level.
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using rtv::test::runCommand;
using rtv::test::shellQuote;
using rtv::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Every command line in this file is built by concatenating strings, so the binary's path is
// shell-quoted once here.
std::string cli() { return shellQuote(std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli"); }

// Each line of text is parsed as one JSON value; a blank line in the middle makes the parse throw,
// so the scan output must hold one record per line.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
}

// "2024-03-05T10:20:31+01:00" as seconds since 1970 UTC; the wall-clock
// part alone in `wall` and the offset in `offset`.
bool parseIsoTime(const std::string& text, int64_t& instant, int64_t& wall, int64_t& offset) {
    // The offset is required, so a time written with "Z" or without a zone does not match and the
    // function returns false.
    static const std::regex form(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d))");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return false;
    auto n = [&](int i) { return std::stoll(m[i].str()); };
    int64_t y = n(1);
    const int64_t mo = n(2), d = n(3);
    // Civil-date to day count with March as the first month, so a leap day falls at the end of the
    // shifted year. Example: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, and days =
    // 584388+134685+92-3+306-719468 = 0.
    y -= mo <= 2;
    // Rounds the era down for negative years, where plain division would round toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    wall = days * 86400 + n(4) * 3600 + n(5) * 60 + n(6);
    // The instant is the wall clock minus the offset: 10:20:31+01:00 is 09:20:31 UTC.
    offset = (m[7].str() == "-" ? -1 : 1) * (n(8) * 3600 + n(9) * 60);
    instant = wall - offset;
    return true;
}

// sha256OfFile only takes a path, so the bytes are written to a file of their own first.
std::string sha256Of(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.file("bytes");
    std::ofstream(path, std::ios::binary) << bytes;
    return rtv::test::sha256OfFile(path);
}

class SampleImage : public ::testing::Test {
protected:
    void SetUp() override {
        image = rtv::test::unpackFixture("sample/deleted-files.img.xz", dir);
        ASSERT_FALSE(image.empty());
        ::chmod(image.c_str(), 0444);
        answers = nlohmann::json::parse(rtv::test::readTextFile(rtv::test::fixturePath("sample/answers.json")));
    }
    // The scan's JSON lines, with the time zone given.
    std::vector<nlohmann::json> scanJson(const std::string& tz = "UTC0", const std::string& options = "") {
        // TZ is set for this one command only; any extra options follow --json.
        const auto r = runCommand("TZ=" + tz + " " + cli() + " scan " + shellQuote(image) + " --json " + options);
        EXPECT_EQ(r.status, 0) << r.err;
        return jsonLines(r.out);
    }
    // The answer of a line: same volume and folder, and the same name (a
    // deleted FAT short name has lost its first letter).
    const nlohmann::json* answerOf(const nlohmann::json& line) const {
        // Two conditions must hold: the same volume, then a path match. The trailing space in the
        // prefix keeps "#1" from matching a "#10" drive name.
        for (const auto& a : answers["files"]) {
            const std::string want = a["path"], got = line["path"];
            const std::string volume = "deleted-files.img #" + std::to_string(a["volume"].get<int>());
            if (!line["drive_name"].get<std::string>().starts_with(volume + " ")) continue;
            const bool fat = line["engine"] == "fat";
            const size_t slash = want.rfind('/');
            // For a FAT line the paths must have equal length, the same folder up to and including
            // the last slash, and the same text after the name's first character, which may
            // differ: "/a/xyz" matches "/a/?yz". The check slash + 1 < size makes sure the name is
            // not empty.
            if (want == got || (fat && got.size() == want.size() && slash + 1 < want.size() &&
                                got.compare(0, slash + 1, want, 0, slash + 1) == 0 &&
                                got.compare(slash + 2, std::string::npos, want, slash + 2) == 0))
                return &a;
        }
        return nullptr;
    }

    TempDir dir;
    std::string image;
    nlohmann::json answers;
};

} // namespace

TEST_F(SampleImage, JsonLinesNameDrivePathOffsetAndTimesAsTheAnswerKeySays) {
    const auto lines = scanJson();
    // The FAT32 and NTFS volumes together hold eight deleted files, each listed exactly once.
    ASSERT_EQ(lines.size(), 8u); // the deleted files of both volumes
    std::ifstream disk(image, std::ios::binary);
    std::set<std::string> seen;
    int located = 0;
    for (const auto& l : lines) {
        SCOPED_TRACE(l.dump());
        const nlohmann::json* a = answerOf(l);
        ASSERT_NE(a, nullptr);
        seen.insert((*a)["path"]);
        const bool fat = (*a)["volume"] == 1;
        EXPECT_EQ(l["drive_name"], fat ? "deleted-files.img #1 (FAT32)" : "deleted-files.img #2 (NTFS)");
        EXPECT_EQ(l["engine"], fat ? "fat" : "ntfs");
        EXPECT_EQ(l["size"], (*a)["size"]);
        // The folder ends in a slash, so the path is the plain concatenation.
        EXPECT_EQ(l["path"].get<std::string>(), l["folder"].get<std::string>() + l["name"].get<std::string>());
        EXPECT_EQ(l["deleted"], true);
        EXPECT_EQ(l["status_text"], "Excellent");
        int64_t instant, wall, offset;
        EXPECT_TRUE(parseIsoTime(l["modified"], instant, wall, offset));
        EXPECT_TRUE(parseIsoTime(l["created"], instant, wall, offset));
        EXPECT_EQ(offset, 0); // TZ=UTC0
        // The data lies where the offset says: the files of the sample are
        // in one piece each.
        if (l["offset"].is_null()) {
            EXPECT_EQ(l["engine"], "ntfs"); // only a file held inside its record has none
            EXPECT_LT(l["size"].get<int64_t>(), 700);
            continue;
        }
        ++located;
        // Reads `size` bytes straight from the image at the listed offset; this only works because
        // each file is stored contiguously.
        std::string bytes(l["size"].get<size_t>(), '\0');
        disk.seekg(l["offset"].get<int64_t>());
        ASSERT_TRUE(disk.read(bytes.data(), std::streamsize(bytes.size())));
        EXPECT_EQ(sha256Of(bytes), (*a)["sha256"]);
    }
    EXPECT_EQ(seen.size(), lines.size());
    // Seven of the eight lines have an offset; the remaining one is the resident NTFS file.
    EXPECT_EQ(located, 7);
}

TEST_F(SampleImage, TimesCarryTheOffsetOfTheZoneTheyAreShownIn) {
    // NTFS keeps universal time: another zone shows the same instant. FAT
    // keeps the local reading: the same wall clock, with the zone's offset.
    const auto utc = scanJson("UTC0");
    // In POSIX TZ syntax the sign is inverted, so "IST-5:30" is UTC+05:30, checked below as 19800
    // seconds.
    const auto india = scanJson("IST-5:30");
    ASSERT_EQ(utc.size(), india.size());
    // The two scans are compared line by line, which assumes the CLI lists files in the same order
    // whatever the zone.
    for (size_t i = 0; i < utc.size(); ++i) {
        SCOPED_TRACE(india[i].dump());
        int64_t instantU, wallU, offsetU, instantI, wallI, offsetI;
        ASSERT_TRUE(parseIsoTime(utc[i]["modified"], instantU, wallU, offsetU));
        ASSERT_TRUE(parseIsoTime(india[i]["modified"], instantI, wallI, offsetI));
        EXPECT_EQ(offsetU, 0);
        EXPECT_EQ(offsetI, 5 * 3600 + 30 * 60);
        // NTFS stores UTC, so only the instant must agree; FAT stores local time, so the
        // wall-clock reading stays the same and only the offset changes.
        if (utc[i]["engine"] == "ntfs")
            EXPECT_EQ(instantI, instantU);
        else
            EXPECT_EQ(wallI, wallU);
    }
}

TEST_F(SampleImage, SelectRecoversTheChosenLinesAndReportsTheStaleOne) {
    const auto lines = scanJson();
    ASSERT_EQ(lines.size(), 8u);
    // Two files chosen, one from each volume, and a line of a file that is
    // not there (any more).
    std::vector<nlohmann::json> chosen;
    for (const auto& l : lines)
        if (l["name"] == "notes.txt" || l["name"] == "Long file name with spaces.txt") chosen.push_back(l);
    ASSERT_EQ(chosen.size(), 2u);
    // A copy of a real line with a record number and path that match nothing on the image.
    nlohmann::json stale = chosen[0];
    stale["record"] = 4000;
    stale["path"] = "/gone.txt";
    {
        std::ofstream list(dir.file("chosen.jsonl"));
        for (const auto& l : chosen) list << l.dump() << "\n";
        list << "\n" << stale.dump() << "\n";
    }
    const std::string out = dir.file("out");
    auto r = runCommand(cli() + " recover " + shellQuote(image) + " --select " + shellQuote(dir.file("chosen.jsonl")) +
                        " --to " + shellQuote(out));
    // Status 1 means some lines matched nothing, yet the two real files must still be written.
    EXPECT_EQ(r.status, 1) << r.err; // the stale line
    EXPECT_NE(r.err.find("line 4 of " + dir.file("chosen.jsonl") + " matches no file found now"), std::string::npos)
        << r.err;
    std::set<std::string> written;
    // Recovery reports are left out so that only recovered files are compared.
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && !rtv::test::isRecoveryReport(e.path().filename().string()))
            written.insert("/" + fs::relative(e.path(), out).generic_string());
    // The two volumes' files, each below a folder named for its volume.
    EXPECT_EQ(written, (std::set<std::string>{"/deleted-files.img #1 (FAT32)/Long file name with spaces.txt",
                                              "/deleted-files.img #2 (NTFS)/folder/sub/notes.txt"}));
    for (const auto& l : chosen) {
        const nlohmann::json* a = answerOf(l);
        ASSERT_NE(a, nullptr);
        // Without --flat, a file is written below its drive name plus its path on the volume.
        EXPECT_EQ(rtv::test::sha256OfFile(out + "/" + l["drive_name"].get<std::string>() + l["path"].get<std::string>()),
                  (*a)["sha256"]);
    }

    // From standard input, the list without the stale line: all written.
    {
        std::ofstream list(dir.file("notes.jsonl"));
        for (const auto& l : chosen)
            if (l["name"] == "notes.txt") list << l.dump() << "\n";
    }
    // "--select -" reads the list from standard input, and --flat puts the file straight into the
    // target folder with no volume or path folders.
    r = runCommand(cli() + " recover " + shellQuote(image) + " --select - --flat --to " + shellQuote(dir.file("flat")) +
                   " < " + shellQuote(dir.file("notes.jsonl")));
    EXPECT_EQ(r.status, 0) << r.err;
    // This relies on `chosen` keeping the scan's order, with the FAT32 file first, so chosen[1] is
    // notes.txt.
    EXPECT_EQ(rtv::test::sha256OfFile(dir.file("flat/notes.txt")), answerOf(chosen[1])->at("sha256"));
}

TEST_F(SampleImage, SelectListsThatCannotBeUsedStopBeforeTheScan) {
    const auto lines = scanJson();
    ASSERT_FALSE(lines.empty());
    nlohmann::json smart = lines[0];
    smart["engine"] = "smart";
    smart["engine_kind"] = 6;
    nlohmann::json noPath = lines[0];
    noPath.erase("path");
    const struct {
        const char* what;
        std::string text;
        std::string says;
    } cases[] = {
        {"not JSON", "{\"drive\":", "line 1 of " + dir.file("list") + " is not a file line"},
        {"no path", noPath.dump(), "no text \"path\""},
        {"an empty list", "\n\n", "names no file"},
        {"another engine's line", smart.dump(), "add --engine smart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same list file.
        std::ofstream(dir.file("list")) << c.text << "\n";
        const auto r = runCommand(cli() + " recover " + shellQuote(image) + " --select " + shellQuote(dir.file("list")) +
                                  " --to " + shellQuote(dir.file("out")));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A bad list must be rejected before any volume is scanned: no "Scan " message and no
        // output folder created.
        EXPECT_EQ(r.err.find("Scan "), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
    // A list file that does not exist is also a usage error with status 2.
    const auto missing = runCommand(cli() + " recover " + shellQuote(image) + " --select " +
                                    shellQuote(dir.file("none.jsonl")) + " --to " + shellQuote(dir.file("out")));
    EXPECT_EQ(missing.status, 2);
}

TEST_F(SampleImage, OutputLevelsAndTheProgressLine) {
    // `script` gives the program a terminal; its output comes back on stdout.
    if (runCommand("script -qec true /dev/null").status != 0) SKIP_FOR_MISSING("no script(1) for a terminal");
    const struct {
        const char* what;
        bool terminal;
        const char* options;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    } cases[] = {
        {"pipe", false, "", {"Scan deleted-files.img #1 (FAT32) ...", "Start undelete", "End undelete"},
         {"Restored successfully", "%", "\r"}},
        {"pipe, verbose", false, "--verbose", {"Scan deleted-files.img #2 (NTFS) ...", "Restored successfully: "}, {"%"}},
        {"pipe, quiet", false, "--quiet", {}, {"Scan", "Analyzing", "undelete", "Restored"}},
        {"terminal", true, "", {"100%", " MB/s", " files", " elapsed", " left", "of 8 files written", "\r\033[K"},
         {"Restored successfully"}},
        {"terminal, quiet", true, "-q", {}, {"%", "Scan", "undelete"}},
    };
    // Each case gets its own output folder, so the existence check below cannot pass on files left
    // by an earlier case.
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out" + std::to_string(run++));
        const std::string command = cli() + " recover " + shellQuote(image) + " " + c.options + " --to " + shellQuote(out);
        const auto r = c.terminal ? runCommand("script -qec " + shellQuote(command) + " /dev/null")
                                  : runCommand(command);
        EXPECT_EQ(r.status, 0) << r.err;
        // Under script, stderr goes to the pseudo-terminal and is captured together with stdout in
        // r.out.
        const std::string& shown = c.terminal ? r.out : r.err;
        for (const auto& s : c.has) EXPECT_NE(shown.find(s), std::string::npos) << s << " in:\n" << shown;
        for (const auto& s : c.lacks) EXPECT_EQ(shown.find(s), std::string::npos) << s << " in:\n" << shown;
        // Quiet output to a pipe must leave stderr completely empty, not just free of the listed
        // words.
        if (!c.terminal && std::string(c.options) == "--quiet") {
            EXPECT_EQ(shown, "");
        }
        // The output level changes only what is printed: every case must still write the files.
        EXPECT_TRUE(fs::exists(out + "/deleted-files.img #2 (NTFS)/folder/sub/notes.txt"));
    }
}
