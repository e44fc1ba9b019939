// retrovo-cli scan and recover on images whose file names try to leave the
// recovery folder.
#include "scan/recovery.h"
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";
// The hostile images and their answers.tsv key are read from here.
const fs::path kFixtures = fs::path(RETROVO_TEST_FIXTURES) / "hostile";

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs a shell command line, keeping stdout.
Outcome run(const std::string& command) {
    Outcome r;
    // popen captures stdout only; stderr goes to the test's own stderr unless the command
    // redirects it.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    // -1 covers both a failed popen and a child ended by a signal; an exit from timeout, 124,
    // stays an ordinary number.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single quotes keep the shell from splitting or expanding the paths used here.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string sha256(const fs::path& p) {
    const Outcome r = run("sha256sum " + quoted(p));
    // sha256sum prints the 64 hex digits first; if the command fails, out is empty and so is the
    // result.
    return r.out.substr(0, 64);
}

class CliOnHostileImages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        // The folder is named by pid and test name so concurrent runs and tests do not share it;
        // remove_all clears any leftover folder of that name.
        work = fs::temp_directory_path() / ("rtv-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work / "parent");
        // Both hostile images are unpacked before every test, though each test uses only the ones
        // it names.
        for (const char* kind : {"ntfs", "fat"}) {
            const fs::path img = work / (std::string("hostile-") + kind + ".img");
            ASSERT_EQ(run("xz -dc " + quoted(kFixtures / (std::string("hostile-") + kind + ".img.xz")) +
                          " > " + quoted(img))
                          .status,
                      0);
        }
        std::ifstream key(kFixtures / "answers.tsv");
        std::string line;
        // The first line is a header and is skipped; only rows of exactly five tab-separated
        // columns enter answers, keyed by column 0 and then column 1.
        std::getline(key, line);
        while (std::getline(key, line)) {
            std::vector<std::string> cols;
            std::stringstream ss(line);
            std::string c;
            while (std::getline(ss, c, '\t')) cols.push_back(c);
            if (cols.size() == 5) answers[cols[0]][cols[1]] = cols[4];
        }
    }
    void TearDown() override { fs::remove_all(work); }

    // Every regular file below parent/, relative to it; fails on anything
    // that is not a plain file or folder.
    std::set<std::string> written() const {
        std::set<std::string> out;
        // By default the iterator does not follow symlinks into folders, and any symlink it meets
        // fails the test.
        for (const auto& e : fs::recursive_directory_iterator(work / "parent")) {
            EXPECT_FALSE(e.is_symlink()) << e.path();
            if (e.is_regular_file() && !rtv::test::isRecoveryReport(e.path().filename().string()))
                out.insert(fs::relative(e.path(), work / "parent").string());
        }
        return out;
    }

    fs::path work;
    std::map<std::string, std::map<std::string, std::string>> answers; // image -> name -> sha
};

TEST_F(CliOnHostileImages, NothingLeavesTheDestinationAndEveryFileComesBack) {
    // These paths must all appear after recovery; a name produced twice gets (1), as a_b.txt and
    // a_b(1).txt show.
    const std::map<std::string, std::set<std::string>> wantPaths = {
        {"ntfs",
         {"out/.._.._x.txt", "out/ctl_name.txt", "out/back_slash_name.txt", "out/a_b.txt",
          "out/a_b(1).txt", "out/..dots__", "out/dir/__/__/inner.txt"}},
        {"fat", {"out/__", "out/.._.._evil.txt", "out/a_b.txt"}},
    };
    for (const auto& [kind, paths] : wantPaths) {
        SCOPED_TRACE(kind);
        const fs::path img = work / ("hostile-" + kind + ".img");
        const Outcome scan = run(quoted(kCli) + " scan " + quoted(img) + " --json 2>/dev/null");
        ASSERT_EQ(scan.status, 0);
        // Each stdout line of scan --json is one found file.
        std::vector<nlohmann::json> found;
        std::stringstream lines(scan.out);
        std::string line;
        while (std::getline(lines, line)) found.push_back(nlohmann::json::parse(line));
        ASSERT_FALSE(found.empty());

        // parent is emptied for each kind so that written() counts only this image's output.
        fs::remove_all(work / "parent");
        fs::create_directories(work / "parent");
        const Outcome rec = run(quoted(kCli) + " recover " + quoted(img) + " --to " +
                            quoted(work / "parent" / "out") + " 2>/dev/null");
        EXPECT_EQ(rec.status, 0);

        const std::set<std::string> files = written();
        // Everything under out/, one file per file found, names readable.
        EXPECT_EQ(files.size(), found.size());
        // Every byte must be at least 0x20 and must not be DEL or a backslash; bytes above 0x7F
        // are allowed.
        for (const auto& f : files) {
            EXPECT_EQ(f.rfind("out/", 0), 0u) << f;
            for (unsigned char c : f) EXPECT_TRUE(c >= 0x20 && c != 0x7F && c != '\\') << f;
        }
        for (const auto& p : paths) EXPECT_TRUE(files.count(p)) << p;
        // Every file of the key is listed under its name as on disk and came
        // back with its content.
        std::multiset<std::string> contents;
        // A multiset keeps duplicate contents; each key entry needs its on-disk name listed by
        // scan and its hash among the written files.
        for (const auto& f : files) contents.insert(sha256(work / "parent" / f));
        std::set<std::string> listed;
        for (const auto& j : found) listed.insert(j["name"].get<std::string>());
        ASSERT_FALSE(answers[kind].empty());
        for (const auto& [name, sha] : answers[kind]) {
            EXPECT_TRUE(listed.count(name)) << name;
            EXPECT_TRUE(contents.count(sha)) << name;
        }
    }
}

TEST_F(CliOnHostileImages, FlatPutsEveryFileInTheDestination) {
    const fs::path img = work / "hostile-ntfs.img";
    // With --flat and --name inner, only the matching file comes back, written straight into out
    // without the dir/__/__ folders it gets otherwise.
    const Outcome rec = run(quoted(kCli) + " recover " + quoted(img) + " --flat --name inner --to " +
                        quoted(work / "parent" / "out") + " 2>/dev/null");
    EXPECT_EQ(rec.status, 0);
    EXPECT_EQ(written(), (std::set<std::string>{"out/inner.txt"}));
}

TEST_F(CliOnHostileImages, WrongArgumentsAreUsageErrors) {
    const fs::path img = work / "hostile-ntfs.img";
    // A bad engine name, a missing image, drive 99, the formats list 0,20, recover without --to, a
    // non-numeric size, an unknown type and the fat engine on the NTFS image must each exit 2.
    const std::string cases[] = {
        "scan " + quoted(img) + " --engine bogus",
        "scan " + quoted(work / "missing.img"),
        "scan " + quoted(img) + " --drive 99",
        "scan " + quoted(img) + " --formats 0,20",
        "recover " + quoted(img),
        "recover " + quoted(img) + " --to x --min-size lots",
        "recover " + quoted(img) + " --to x --type 'No Such Type'",
        "recover " + quoted(img) + " --engine fat --to x",
    };
    for (const auto& c : cases) EXPECT_EQ(run(quoted(kCli) + " " + c + " 2>/dev/null").status, 2) << c;
    // Refused arguments must write nothing below parent.
    EXPECT_TRUE(written().empty());
}

} // namespace

namespace {

class CliOnDamagedImages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCli)) SKIP_FOR_MISSING("retrovo-cli not built");
        work = fs::temp_directory_path() / ("rtv-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work);
        image = work / "ntfs.img";
        ASSERT_EQ(run("zstd -dqf " + quoted(fs::path(RETROVO_TEST_FIXTURES) / "ntfs" / "ntfs-deleted.img.zst") +
                      " -o " + quoted(image))
                      .status,
                  0);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    // Reads a whole file as bytes; a missing file gives an empty string.
    static std::string readAll(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path work, image;
};

} // namespace

TEST_F(CliOnDamagedImages, UnusableDestinationsAndSourcesAreRefusedBeforeTheScan) {
    // A regular file and a FIFO give the cases below paths that exist but are the wrong kind.
    std::ofstream(work / "a-file") << "x";
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string args;
    } cases[] = {
        {"destination is a file", quoted(image) + " --to " + quoted(work / "a-file")},
        {"destination below a file", quoted(image) + " --to " + quoted(work / "a-file" / "sub")},
        {"destination is a device", quoted(image) + " --to /dev/null"},
        {"source is a FIFO", quoted(work / "fifo") + " --to " + quoted(work / "out")},
        {"source is a folder", quoted(work) + " --to " + quoted(work / "out")},
    };
    for (const auto& c : cases) {
        // A FIFO must not block: the whole call is given a few seconds.
        const Outcome r = run("timeout 20 " + quoted(kCli) + " recover " + c.args + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Scan Complete"), std::string::npos) << c.what; // refused before the scan
        EXPECT_FALSE(fs::exists(work / "out")) << c.what;
    }
    // Only root can mount, so elsewhere the read-only case is skipped, as it also is when the
    // mount fails.
    if (::geteuid() == 0) {
        fs::create_directories(work / "ro");
        // A 1 MiB tmpfs is mounted read-only and unmounted before the checks; the CLI's message
        // must carry the system's Read-only file system text.
        if (run("mount -t tmpfs -o ro,size=1m rtv-test " + quoted(work / "ro") + " 2>/dev/null").status == 0) {
            const Outcome r = run(quoted(kCli) + " recover " + quoted(image) + " --to " + quoted(work / "ro" / "out") +
                                  " 2>&1");
            run("umount " + quoted(work / "ro"));
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_NE(r.out.find("Read-only file system"), std::string::npos) << r.out;
        }
    }
}

TEST_F(CliOnDamagedImages, ACutImageGivesPartialFilesNamedAsSuchAndExit1) {
    const Outcome whole = run(quoted(kCli) + " recover " + quoted(image) + " --to " + quoted(work / "whole") + " 2>&1");
    ASSERT_EQ(whole.status, 0) << whole.out;
    const std::string big = readAll(work / "whole" / "big.bin");
    // 2u << 20 is 2 MiB, so a cut 1 MiB into the data still leaves bytes missing.
    ASSERT_GT(big.size(), 2u << 20);
    // Cut the image 1 MiB into big.bin's data.
    const std::string disk = readAll(image);
    // The first 4096 bytes of big.bin locate its data in the raw image; the test expects a cut at
    // at + 1 MiB to leave exactly its first MiB readable.
    const size_t at = disk.find(big.substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    fs::resize_file(image, at + (1u << 20));

    const Outcome cut = run(quoted(kCli) + " recover " + quoted(image) + " --to " + quoted(work / "cut") + " 2>&1");
    EXPECT_EQ(cut.status, 1) << cut.out;
    // big.bin: its first MiB exact, the rest zeros, kept and named partial.
    const std::string got = readAll(work / "cut" / "big.bin");
    ASSERT_EQ(got.size(), big.size());
    EXPECT_EQ(got.substr(0, 1u << 20), big.substr(0, 1u << 20));
    EXPECT_EQ(got.find_first_not_of('\0', 1u << 20), std::string::npos);
    // The missing count is the size less 1 MiB; a 3 MiB big.bin would report 2097152 bytes.
    const std::string line = "Error: Read Error: " + (work / "cut" / "big.bin").string() + " (" +
                             std::to_string(big.size() - (1u << 20)) +
                             " bytes could not be read and are zeros) - partial file kept";
    EXPECT_NE(cut.out.find(line), std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find("partial file kept:"), std::string::npos) << cut.out; // the summary
    // No empty leftovers: every file written holds something, and every file
    // whose bytes all lay past the cut is gone.
    for (const auto& e : fs::recursive_directory_iterator(work / "cut")) {
        if (e.is_regular_file()) {
            EXPECT_GT(e.file_size(), 0u) << e.path();
        }
    }
    std::istringstream lines(cut.out);
    for (std::string l; std::getline(lines, l);) {
        // For each line saying nothing was recovered, the path runs from the work folder up to "
        // (" or up to that tail, and that file must not exist.
        const size_t tail = l.find(" - nothing could be recovered, no file left");
        if (tail == std::string::npos) continue;
        const size_t path = l.find(work.string());
        ASSERT_NE(path, std::string::npos) << l;
        std::string p = l.substr(path, l.find(" (", path) == std::string::npos ? tail - path : l.find(" (", path) - path);
        EXPECT_FALSE(fs::exists(p)) << p;
    }
}

namespace {

// The last line of `out` as JSON.
nlohmann::json lastJsonLine(const std::string& out) {
    // Trailing newlines are dropped and the text after the last newline is kept; with exceptions
    // off, bad JSON parses to a discarded value that fails comparisons instead of throwing.
    std::string line = out;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
    return nlohmann::json::parse(line, nullptr, false);
}

} // namespace

TEST_F(CliOnDamagedImages, TheClosingLineAndJsonCountWhatBecameOfEachFile) {
    // The whole image: every deleted file of the answer key, exactly.
    std::ifstream keyFile(fs::path(RETROVO_TEST_FIXTURES) / "ntfs" / "ntfs-deleted.json");
    const nlohmann::json key = nlohmann::json::parse(keyFile);
    int deleted = 0;
    // Each comparison adds 1 for a key file that is not expected live.
    for (const auto& f : key["files"]) deleted += f["expect"] != "live";
    const Outcome whole =
        run(quoted(kCli) + " recover " + quoted(image) + " --json --to " + quoted(work / "whole") + " 2>/dev/null");
    ASSERT_EQ(whole.status, 0);
    // The last stdout line is the JSON summary, and on the whole image every deleted file is
    // exact.
    EXPECT_EQ(lastJsonLine(whole.out),
              nlohmann::json::parse(R"({"summary":true,"files":)" + std::to_string(deleted) +
                                    R"(,"exact":)" + std::to_string(deleted) +
                                    R"(,"partial":0,"overwritten":0,"failed":0,"not_attempted":0,"stopped":false})"))
        << whole.out;
    std::map<std::string, std::string> before; // path below the destination -> content
    // Content per relative path is the reference used to classify the cut runs.
    for (const auto& e : fs::recursive_directory_iterator(work / "whole"))
        if (e.is_regular_file() && !rtv::test::isRecoveryReport(e.path().filename().string()))
            before[fs::relative(e.path(), work / "whole").string()] = readAll(e.path());
    ASSERT_EQ(int(before.size()), deleted);

    // Cut into big.bin's data, and at its start: the counts say what is
    // below the destination afterwards.
    const std::string disk = readAll(image);
    const size_t at = disk.find(before.at("big.bin").substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    // "into" keeps big.bin's first MiB, so it stays as a partial file; "start" cuts at its first
    // byte, so nothing of it can be read and it must be gone.
    const struct {
        const char* name;
        size_t cut;
        bool bigKept; // big.bin kept partial, or gone as failed
    } cases[] = {{"into", at + (1u << 20), true}, {"start", at, false}};
    for (const auto& c : cases) {
        const fs::path cutImage = work / (std::string(c.name) + ".img");
        // Each case writes a new image from the first c.cut bytes, leaving the original image
        // intact for the next case.
        std::ofstream(cutImage, std::ios::binary).write(disk.data(), std::streamsize(c.cut));
        const fs::path out = work / c.name;
        const Outcome r = run(quoted(kCli) + " recover " + quoted(cutImage) + " --json --to " + quoted(out) + " 2>" +
                              quoted(work / "stderr"));
        const std::string err = readAll(work / "stderr");
        EXPECT_EQ(r.status, 1) << c.name << "\n" << err;
        int exact = 0, partial = 0, failed = 0;
        // Files are classed by what is on disk: a missing file counts as failed, an identical one
        // as exact, anything else as partial, and the summary must agree.
        for (const auto& [path, content] : before) {
            if (!fs::exists(out / path)) ++failed;
            else if (readAll(out / path) == content) ++exact;
            else ++partial;
        }
        EXPECT_EQ(fs::exists(out / "big.bin"), c.bigKept) << c.name;
        const nlohmann::json summary = lastJsonLine(r.out);
        EXPECT_EQ(summary["files"], deleted) << r.out;
        EXPECT_EQ(summary["exact"], exact) << c.name << " " << r.out;
        EXPECT_EQ(summary["partial"], partial) << c.name << " " << r.out;
        EXPECT_EQ(summary["failed"], failed) << c.name << " " << r.out;
        EXPECT_EQ(summary["overwritten"], 0) << r.out;
        EXPECT_EQ(summary["not_attempted"], 0) << r.out;
        // The same counts must appear in the human-readable summary line on stderr.
        const std::string line = "Recovery summary: " + std::to_string(deleted) + " files, " + std::to_string(exact) +
                                 " exact, " + std::to_string(partial) + " partial, 0 overwritten, " +
                                 std::to_string(failed) + " failed, 0 not attempted";
        EXPECT_NE(err.find(line), std::string::npos) << c.name << "\n" << err;
    }
}

TEST_F(CliOnDamagedImages, AnOverwrittenFileIsCountedAndItsLineSaysWhy) {
    // fat12.img: the key rates one file Overwritten and lists a zero-length
    // one that is not recovered.
    const fs::path fat = work / "fat12.img";
    ASSERT_EQ(run("xz -dc " + quoted(fs::path(RETROVO_TEST_FIXTURES) / "fat" / "fat12.img.xz") + " > " + quoted(fat))
                  .status,
              0);
    std::ifstream keyFile(fs::path(RETROVO_TEST_FIXTURES) / "fat" / "answers.tsv");
    int files = 0, overwritten = 0;
    std::vector<std::string> victims;
    // Rows need at least seven columns and must be fat12.img entries of kind file or recycled;
    // entries marked zero are skipped because they are not recovered, and rating=0 marks the
    // overwritten file, whose cols[3] is its path below out.
    for (std::string l; std::getline(keyFile, l);) {
        std::vector<std::string> cols;
        std::stringstream ss(l);
        for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
        if (cols.size() < 7 || cols[0] != "fat12.img" || (cols[1] != "file" && cols[1] != "recycled") ||
            cols[6] == "zero")
            continue;
        ++files;
        if (cols[6] == "rating=0") {
            ++overwritten;
            victims.push_back(cols[3]);
        }
    }
    ASSERT_EQ(overwritten, 1);
    const Outcome r = run(quoted(kCli) + " recover " + quoted(fat) + " --json --to " + quoted(work / "out") + " 2>" +
                          quoted(work / "stderr"));
    const std::string err = readAll(work / "stderr");
    // Written whole: the exit status says every file was written.
    EXPECT_EQ(r.status, 0) << err;
    const nlohmann::json summary = lastJsonLine(r.out);
    EXPECT_EQ(summary["files"], files) << r.out;
    EXPECT_EQ(summary["overwritten"], overwritten) << r.out;
    // Every other file is exact, so exact equals files minus overwritten.
    EXPECT_EQ(summary["exact"], files - overwritten) << r.out;
    const std::string victim = (work / "out" / victims[0]).string();
    // The warning names the overwritten file by its full output path, and the file must still be
    // written.
    EXPECT_NE(err.find("Restored, but its content is most likely another file's (rated Overwritten): " + victim),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::exists(victim));
}
