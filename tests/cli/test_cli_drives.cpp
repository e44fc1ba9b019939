// retrovo-cli drives, run as a person or a script would run it.
#include "support/fixture_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>

using rtv::test::runCommand;
using rtv::test::shellQuote;
using rtv::test::TempDir;

namespace {

// Quoted once here because runCommand takes a whole shell command line, and the build path may
// hold spaces.
std::string cli() { return shellQuote(std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli"); }

} // namespace

// Unpacks every image named in the answer key, makes each read-only, lists them all in one drives
// run (JSON first, then the table), and finally compares each file's SHA-256 with the key, which
// shows that listing never changed a byte.
TEST(CliDrives, ListsEachImageAsItsAnswerKeySaysAndNeverWritesIt) {
    const auto answers =
        nlohmann::json::parse(rtv::test::readTextFile(rtv::test::fixturePath("partitioned/answers.json")));
    TempDir dir;
    std::string args;
    std::map<std::string, std::string> pathOf;
    // Each key of answers.json is a fixture name, unpacked from "partitioned/<name>.xz".
    for (const auto& [name, key] : answers.items()) {
        const std::string path = rtv::test::unpackFixture("partitioned/" + name + ".xz", dir);
        ASSERT_FALSE(path.empty());
        ::chmod(path.c_str(), 0444);
        // The unpacked path is what the JSON entries give as "parent", so it is how each image's
        // own entries are picked out of the shared list.
        pathOf[name] = path;
        args += " " + shellQuote(path);
    }
    // The JSON run comes first; *format is non-zero only for " --json", so the else branch checks
    // the plain table.
    for (const char* format : {" --json", ""}) {
        const auto r = runCommand(cli() + " drives" + args + format);
        ASSERT_EQ(r.status, 0) << r.err;
        if (*format) {
            const auto list = nlohmann::json::parse(r.out);
            ASSERT_TRUE(list.is_array());
            for (const auto& [name, key] : answers.items()) {
                SCOPED_TRACE(name);
                std::vector<nlohmann::json> mine;
                for (const auto& e : list)
                    if (e["parent"] == pathOf[name]) mine.push_back(e);
                const auto& volumes = key["volumes"];
                const auto& free = key["unallocated"];
                // Volumes are expected first, then free ranges: with 2 volumes and 1 free range,
                // entries 0 and 1 are volumes and entry 2 is mine[2 + 0].
                ASSERT_EQ(mine.size(), volumes.size() + free.size());
                for (size_t i = 0; i < volumes.size(); ++i) {
                    EXPECT_EQ(mine[i]["kind"], "volume");
                    EXPECT_EQ(mine[i]["file_system"], volumes[i]["file_system"]);
                    EXPECT_EQ(mine[i]["offset"], volumes[i]["offset"]);
                    // The key calls it "length"; the drive list calls it "size".
                    EXPECT_EQ(mine[i]["size"], volumes[i]["length"]);
                    EXPECT_FALSE(mine[i]["display_name"].get<std::string>().empty());
                }
                for (size_t i = 0; i < free.size(); ++i) {
                    const auto& e = mine[volumes.size() + i];
                    EXPECT_EQ(e["kind"], "unallocated");
                    EXPECT_EQ(e["display_name"], "Unallocated, " + name);
                    EXPECT_EQ(e["offset"], free[i]["start"]);
                    // A free range is given as start and end, so its size is their difference:
                    // start 1048576, end 2097152 gives 1048576.
                    EXPECT_EQ(e["size"], free[i]["end"].get<int64_t>() - free[i]["start"].get<int64_t>());
                }
            }
            // Indices run from 0 in list order over the whole list, whatever drives and images it
            // holds.
            for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["index"], i);
        } else {
            // The table names every image's entries too.
            for (const auto& [name, path] : pathOf) EXPECT_NE(r.out.find(name), std::string::npos) << name;
        }
    }
    // Done after both runs, so a write from either would show as a changed checksum.
    for (const auto& [name, key] : answers.items())
        EXPECT_EQ(rtv::test::sha256OfFile(pathOf[name]), key["sha256"].get<std::string>()) << name;
}

// A missing file, a folder, a zero-byte file, an unknown option and an unknown command must each
// exit 2, print nothing on stdout and exactly one line on stderr.
TEST(CliDrives, WrongArgumentsGiveOneLineAndExitTwo) {
    TempDir dir;
    const std::string empty = dir.file("empty.img");
    // The temporary stream creates the zero-byte file and closes it at the end of the statement.
    ASSERT_TRUE(std::ofstream(empty).good());
    const std::string cases[] = {
        "drives " + shellQuote(dir.file("missing.img")),
        "drives " + shellQuote(dir.path()),
        "drives " + shellQuote(empty),
        "drives --bogus",
        "no-such-command",
    };
    for (const auto& args : cases) {
        const auto r = runCommand(cli() + " " + args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_TRUE(r.out.empty()) << args;
        ASSERT_FALSE(r.err.empty()) << args;
        // The first newline must be the last character: one line, ended by its newline.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
    }
    // Help is not an error: exit 0, usage on stdout.
    const auto help = runCommand(cli() + " drives --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: retrovo-cli drives"), std::string::npos);
}

// A file name holding a quote, a backslash, the control byte 0x01, a lone 0xFF byte and a valid
// two-byte é must still give JSON that parses.
TEST(CliDrives, JsonStaysValidForNamesWithQuotesControlsAndBrokenUtf8) {
    TempDir dir;
    const std::string src = rtv::test::unpackFixture("partitioned/bare-fat16.img.xz", dir);
    ASSERT_FALSE(src.empty());
    const std::string odd = dir.file(std::string("q\"uo\\te\x01\xff\xc3\xa9.img"));
    // Renamed in place, so the drive list builds its display name from this file name.
    ASSERT_EQ(std::rename(src.c_str(), odd.c_str()), 0);
    const auto r = runCommand(cli() + " drives --json " + shellQuote(odd));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json list;
    ASSERT_NO_THROW(list = nlohmann::json::parse(r.out)) << r.out;
    // The image's volume is taken to be the last entry of the list.
    const auto& last = list.back();
    // Only the invalid 0xFF byte is replaced, by U+FFFD (EF BF BD); the quote, backslash, control
    // byte and é come back unchanged.
    EXPECT_EQ(last["display_name"], std::string("q\"uo\\te\x01\xef\xbf\xbd\xc3\xa9.img (FAT16)"));
    // The display name says FAT16 while the file_system field gives the joint "FAT12/16".
    EXPECT_EQ(last["file_system"], "FAT12/16");
}
