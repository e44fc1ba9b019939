/*
 * Exercises the recovery path: safePathComponent and safeFolderParts turn names from a disk into
 * path parts, RecoverFile writes one file under Settings.DestinationPath, and RecoverSelected and
 * RecoverCommand run over the ticked files, logging lines a StatusRecorder collects. The fixture
 * replaces the writer of every engine row that has one with nameWriter, so each output holds
 * "data:" plus its name and shows where the file landed. Single tests swap one row's writer for
 * outcomeWriter or stoppingWriter, steered through globals. Every test works in its own temporary
 * root and restores Settings and the engine table afterwards.
 */
#include "scan/recovery.h"

#include "common/display_names.h"
#include "config/settings.h"
#include "platform/system.h"
#include "scan/engines.h"
#include "scan_fixture.h"
#include "support/fixture_files.h"
#include "status_recorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using namespace rtv;
using namespace rtv::test;
namespace fs = std::filesystem;

namespace {

// Separators, colons and control or reserved characters each become one underscore, and so does
// every dot of an all-dot name and a trailing dot or space ("name. " gives "name__"). Device names
// such as con, CON.txt and lpt9 get a leading underscore, but com0 and console do not. An empty
// name becomes "_", and multibyte sequences pass unchanged.
TEST(OutputPaths, NamesFromADiskBecomeOneSafeComponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.doc", "report.doc"},
        {".bashrc", ".bashrc"},
        {"..", "__"},
        {".", "_"},
        {"...", "___"},
        {"", "_"},
        {"..\\..\\x.txt", ".._.._x.txt"},
        {"../../y.txt", ".._.._y.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"C:evil.txt", "C_evil.txt"},
        {"a\x01" "b\x7F.txt", "a_b_.txt"},
        {"tab\there", "tab_here"},
        {"what?<>|\"*.txt", "what______.txt"},
        {"name. ", "name__"},
        {"con", "_con"},
        {"CON.txt", "_CON.txt"},
        {"lpt9.log", "_lpt9.log"},
        {"com0.txt", "com0.txt"},
        {"console.txt", "console.txt"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safePathComponent(in), out) << in;

    // Long names are cut on a character boundary and keep their extension.
    std::string longName;
    // 400 bytes plus ".jpeg" is 405, above the 240-byte limit. An odd length shows that only whole
    // two-byte sequences were kept before the five-byte extension, so at most 117 of them (234
    // bytes) remain.
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9"; // 400 bytes
    const std::string cut = safePathComponent(longName + ".jpeg");
    EXPECT_LE(cut.size(), 240u);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
    EXPECT_EQ(cut.size() % 2, 1u); // whole two-byte characters plus ".jpeg"
}

// Parts are split at backslashes; a leading drive such as "C:" or "?:" and empty parts are
// dropped. Each part goes through safePathComponent, so ".." becomes "__", forward slashes inside
// a part become underscores and a later "D:" becomes "D_".
TEST(OutputPaths, FolderPathsStayBelowTheDestination) {
    using V = std::vector<std::string>;
    const std::pair<std::string, V> cases[] = {
        {"C:\\Docs\\Old\\", V{"Docs", "Old"}},
        {"C:\\", V{}},
        {"", V{}},
        {"?:\\img\\", V{"img"}},
        {"C:\\..\\..\\etc\\", V{"__", "__", "etc"}},
        {"C:\\a\\\\b", V{"a", "b"}},
        {"C:\\/etc/\\x", V{"_etc_", "x"}},
        {"C:\\D:\\x\\", V{"D_", "x"}},
        {"..\\up\\", V{"__", "up"}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safeFolderParts(in), out) << in;
}

// A writer that writes "data:" and the file's name.
int nameWriter(FileInfo& file, OutStream& out) {
    // Reporting the stream position after writing lets the progress test see the bar move inside a
    // file.
    const std::string data = "data:" + file.FileName.str();
    if (!out.write(data.data(), data.size())) return WriteOutputFailed;
    ReportWriteProgress(out.position());
    return WriteOk;
}

// -1 never matches, because the counter starts at 0 and only grows, so by default every file is
// written.
int g_stopAfter = -1;
int g_written = 0;
int stoppingWriter(FileInfo& file, OutStream& out) {
    // With g_stopAfter 1 the first file is written and the second call sets StopRequested and
    // returns WriteStopped without writing anything.
    if (g_written++ == g_stopAfter) {
        StopRequested = true;
        return WriteStopped;
    }
    return nameWriter(file, out);
}

// A writer that writes `g_outcome.bytes` bytes, says `unreadable` of them
// could not be read, and returns `code`.
struct Outcome {
    int64_t bytes = 0;
    int64_t unreadable = 0;
    int code = WriteOk;
};
Outcome g_outcome;
// The code is returned whatever was written, so a test can pair any byte count with any result.
// Zero bytes skips the stream write altogether.
int outcomeWriter(FileInfo&, OutStream& out) {
    const std::string data(size_t(g_outcome.bytes), 'x');
    if (!data.empty() && !out.write(data.data(), data.size())) return WriteOutputFailed;
    WriteUnreadableBytes = g_outcome.unreadable;
    return g_outcome.code;
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        resetEngineState();
        addDrive('C');
        // The process id and test name keep parallel runs and tests apart. Removing first clears
        // anything an earlier run left.
        root = fs::temp_directory_path() / ("rtv-recover-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        dest = root / "out";
        fs::create_directories(root);
        saved = Settings;
        Settings.DestinationPath = dest.string() + "/";
        Settings.KeepFolders = true;
        Settings.RestoreTimestamps = false;
        // Rows without a writer stay null, so kinds nobody writes stay unsupported, as
        // UnknownEngineKindIsUnsupported needs.
        for (Engine& e : engineTable())
            if (e.write) e.write = nameWriter;
        g_stopAfter = -1;
        g_written = 0;
    }
    void TearDown() override {
        // This restores the writers replaced in SetUp and those the tests swap in through
        // engineRow(...).write.
        resetEngineTable();
        Settings = saved;
        StopRequested = false;
        fs::remove_all(root);
        resetEngineState();
    }
    // Every regular file under the root, relative to it.
    std::set<std::string> filesUnderRoot() const {
        std::set<std::string> out;
        // Recovery reports are skipped, so the sets compared hold only recovered files, as paths
        // like "out/..." relative to the root.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && !rtv::test::isRecoveryReport(e.path().filename().string()))
                out.insert(fs::relative(e.path(), root).generic_string());
        return out;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root, dest;
    TProgramSettings saved;
    StatusRecorder log;
};

TEST_F(Recovery, KeptFoldersAndFlat) {
    FileInfo& f = addFile({.name = "a.txt", .folder = "C:\\Docs\\Old\\"});
    // The second argument keeps the folder path: true writes under Docs/Old, false writes flat
    // into the destination. An empty folder lands at the destination's top even with folders kept.
    EXPECT_EQ(RecoverFile(f, true), WriteOk);
    EXPECT_EQ(read(dest / "Docs/Old/a.txt"), "data:a.txt");
    EXPECT_EQ(log.lines.back(), "Restored successfully: " + (dest / "Docs" / "Old" / "a.txt").string());
    EXPECT_EQ(RecoverFile(f, false), WriteOk);
    EXPECT_TRUE(fs::exists(dest / "a.txt"));
    FileInfo& g = addFile({.name = "b.txt", .folder = ""});
    EXPECT_EQ(RecoverFile(g, true), WriteOk);
    EXPECT_TRUE(fs::exists(dest / "b.txt"));
}

TEST_F(Recovery, CollisionsGetNumberedNames) {
    fs::create_directories(dest);
    // Each pass adds another file of the same name, so the number grows. It goes before the last
    // extension: ".cfg" counts as all extension ("(1).cfg") and "x.tar.gz" gives "x.tar(1).gz".
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"a.txt", {"a.txt", "a(1).txt", "a(2).txt"}},
        {"README", {"README", "README(1)"}},
        {".cfg", {".cfg", "(1).cfg"}},
        {"x.tar.gz", {"x.tar.gz", "x.tar(1).gz"}},
    };
    for (const auto& [name, outputs] : cases) {
        for (const char* want : outputs) {
            FileInfo& f = addFile({.name = name, .folder = "C:\\"});
            ASSERT_EQ(RecoverFile(f, true), WriteOk);
            EXPECT_EQ(log.lines.back(), "Restored successfully: " + (dest / want).string());
            EXPECT_EQ(read(dest / want), std::string("data:") + name);
        }
    }
    // An existing file is never truncated, a link never followed.
    std::ofstream(root / "victim") << "keep";
    std::error_code noLinks; // wine has no symbolic links: an existing file takes the name
    fs::create_symlink(root / "victim", dest / "link.txt", noLinks);
    // If no link can be made, an ordinary file holds the name, and the numbered name is still
    // checked.
    if (noLinks) std::ofstream(dest / "link.txt") << "keep";
    FileInfo& f = addFile({.name = "link.txt"});
    // The existing name is neither opened through the link nor truncated: the victim and link.txt
    // keep "keep" and the data goes to link(1).txt.
    EXPECT_EQ(RecoverFile(f, false), WriteOk);
    EXPECT_EQ(read(root / "victim"), "keep");
    EXPECT_EQ(read(dest / "link.txt"), "keep");
    EXPECT_EQ(read(dest / "link(1).txt"), "data:link.txt");
}

TEST_F(Recovery, HostileNamesWriteNothingOutsideTheDestination) {
    const std::pair<const char*, const char*> files[] = {
        {"..\\..\\x.txt", "C:\\"},
        {"../../y.txt", "C:\\..\\..\\"},
        {"..", "C:\\..\\"},
        {"/etc/evil", "C:\\/tmp/\\"},
        {"ctl\x01name.txt", "C:\\dir\x02\\"},
        {"C:\\Windows\\z.dll", "C:\\D:\\"},
        {"nul", "C:\\aux\\"},
    };
    for (const auto& [name, folder] : files) {
        FileInfo& f = addFile({.name = name, .folder = folder});
        EXPECT_EQ(RecoverFile(f, true), WriteOk) << name;
    }
    // y.txt sits in folder "C:\..\..\", which becomes out/__/__. The file ".." in "C:\..\" then
    // needs out/__/__ for itself, finds it a folder, and becomes "__(1)". "nul" in "aux" gets a
    // leading underscore on both.
    const std::set<std::string> want = {
        "out/.._.._x.txt", "out/__/__/.._.._y.txt",
        "out/__/__(1)", // ".." in "..": "__" is already the folder of y.txt
        "out/_tmp_/_etc_evil",   "out/dir_/ctl_name.txt", "out/D_/C__Windows_z.dll",
        "out/_aux/_nul",
    };
    EXPECT_EQ(filesUnderRoot(), want);
    // Every file still carries its content.
    EXPECT_EQ(read(dest / "__/__/.._.._y.txt"), "data:../../y.txt");
}

TEST_F(Recovery, EveryResultCodeHasItsLine) {
    const std::string p = "/out/a.txt";
    const std::pair<int, std::string> lines[] = {
        {0, "Restored successfully: /out/a.txt"},
        {1, "Process interrupted: /out/a.txt"},
        {2, "Cannot load MFT"},
        {3, "Unable to write to \"/out/a.txt\". Disk full?"},
        {4, "Error: Permission denied"},
        {5, "Error: Unsupported File System"},
        {6, "Error: Read Error: /out/a.txt"},
        {7, "Cannot restore encrypted file: /out/a.txt"},
        {8, "Disk open error"},
        {9, "File record not found: /out/a.txt"},
        {10, "File data not found: /out/a.txt"},
        {11, "File record broken: /out/a.txt"},
        {12, "The compressed file is corrupted: /out/a.txt"},
        {13, "Cannot load ntdll module"},
        {14, "File decompression is not supported: /out/a.txt"},
        {15, "Corrupted file: /out/a.txt"},
        {16, ""},
        {-1, ""},
    };
    for (const auto& [code, line] : lines)
        EXPECT_EQ(recoveryStatusLine(code, p, "Permission denied"), line) << code;
}

TEST_F(Recovery, UnknownEngineKindIsUnsupported) {
    // Kind 9 has no writer. RecoverSelected returns the 10 bytes still selected, the file stays
    // ticked and counts as failed, and no empty file is made under its name.
    FileInfo& f = addFile({.name = "odd.bin", .size = 10, .kind = 9});
    f.Checked = 1;
    ListState.SelectedSize = 10;
    // Not written: it stays ticked and selected.
    EXPECT_EQ(RecoverSelected(), 10u);
    EXPECT_EQ(f.Checked, 1);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "Error: Unsupported File System - nothing could be recovered, no file left"),
              log.lines.end());
    // Nothing was written: no empty file is left under the real name.
    EXPECT_FALSE(fs::exists(dest / "odd.bin"));
    EXPECT_EQ(rtv::Recovery.RecoveredCount, 0u);
    EXPECT_EQ(rtv::Recovery.FailedCount, 1u);
}

TEST_F(Recovery, AnUnusableDestinationIsCode4WithThePathAndTheRunGoesOn) {
    // A regular file where the destination folder should be makes every write fail. Each failure
    // logs the system's error text with that file's own full path, including the Docs folder a.txt
    // was to go in.
    std::ofstream(root / "out") << "a file where the destination should be";
    FileInfo& a = addFile({.name = "a.txt", .folder = "C:\\Docs\\", .size = 1});
    FileInfo& b = addFile({.name = "b.txt", .size = 1});
    a.Checked = b.Checked = 1;
    RecoverSelected();
    EXPECT_EQ(rtv::Recovery.RecoveredCount, 0u);
    EXPECT_EQ(rtv::Recovery.FailedCount, 2u);
    // Both stay ticked, to be recovered elsewhere.
    EXPECT_EQ(a.Checked, 1);
    EXPECT_EQ(b.Checked, 1);
#ifdef _WIN32
    const std::string says = "Error: No such file or directory: "; // Windows finds no path through a file
#else
    const std::string says = "Error: Not a directory: ";
#endif
    int errors = 0;
    for (const auto& l : log.lines)
        if (l.rfind(says + dest.string(), 0) == 0) ++errors;
    EXPECT_EQ(errors, 2) << ::testing::PrintToString(log.lines);
    // Each line names the file's own path, the folders it was to go in too.
    const std::string aPath = (dest / "Docs" / "a.txt").make_preferred().string();
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), says + aPath), log.lines.end())
        << ::testing::PrintToString(log.lines);
    EXPECT_EQ(log.lines.back(), "Recovery summary: 2 files, 0 exact, 0 partial, 0 overwritten, 2 failed, 0 not attempted");
}

TEST_F(Recovery, AFolderNameTakenByAFileOrALinkGetsTheNextNumber) {
    fs::create_directories(dest);
    fs::create_directories(root / "elsewhere");
    // A file already named Docs turns the folder into Docs(1), which b.txt reuses. A link named
    // Linked is passed over the same way, with deeper folders made inside Linked(1). A file "__"
    // pushes the folder ".." to "__(1)".
    std::ofstream(dest / "Docs") << "a file where a folder should go";
    // Making a link takes a right ordinary Windows users lack (and wine has
    // none): the cases through the link go where it cannot be made.
    std::error_code noLink;
    fs::create_directory_symlink(root / "elsewhere", dest / "Linked", noLink);
    const struct {
        const char* name;
        const char* folder;
        const char* lands;
        bool throughLink = false;
    } cases[] = {
        {"a.txt", "C:\\Docs\\", "Docs(1)/a.txt"},
        {"b.txt", "C:\\Docs\\", "Docs(1)/b.txt"},            // the same numbered folder again
        {"c.txt", "C:\\Linked\\", "Linked(1)/c.txt", true},  // a link inside DIR is never followed
        {"d.txt", "C:\\Linked\\Deeper\\", "Linked(1)/Deeper/d.txt", true},
        {"..", "C:\\", "__"},                                // a file "__" first ...
        {"e.txt", "C:\\..\\", "__(1)/e.txt"},                // ... then a folder ".." that also becomes "__"
    };
    for (const auto& c : cases) {
        // Cases that go through the link are skipped when the link could not be made.
        if (c.throughLink && noLink) continue;
        FileInfo& f = addFile({.name = c.name, .folder = c.folder, .size = 1});
        EXPECT_EQ(RecoverFile(f, true), WriteOk) << c.name;
        EXPECT_EQ(read(dest / c.lands), std::string("data:") + c.name) << c.name;
        EXPECT_EQ(log.lines.back(), "Restored successfully: " + (dest / c.lands).make_preferred().string());
    }
    // An empty target shows the link was never followed, and the Docs file keeps its content.
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_EQ(read(dest / "Docs"), "a file where a folder should go");
}

#ifdef _WIN32
TEST_F(Recovery, TheDestinationCannotBeRenamedDuringTheRun) {
    for (int i = 0; i < 3; ++i)
        setChecked(addFile({.name = "f" + std::to_string(i), .folder = "C:\\Docs\\", .size = 1}), true);
    RecoverHooks hooks;
    // Answering yes lets the run start although the destination shares the source's drive.
    hooks.confirmSameDisk = [](const std::string&) { return true; }; // the temporary folder is on C:
    int calls = 0;
    std::error_code renamed;
    hooks.betweenFiles = [&] {
        // On the second call, after the first file, the rename is tried while the run holds the
        // destination. It has to fail, and all three files land in the original folder.
        if (++calls == 2) fs::rename(dest, root / "moved", renamed);
    };
    EXPECT_EQ(RecoverCommand(hooks), 3u) << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(renamed) << "the held destination was renamed";
    EXPECT_EQ(filesUnderRoot(), (std::set<std::string>{"out/Docs/f0", "out/Docs/f1", "out/Docs/f2"}));
}
#else
TEST_F(Recovery, ADestinationMovedOrSwappedForALinkDuringTheRunTakesNoMoreFiles) {
    const fs::path moved = root / "moved";
    const fs::path elsewhere = root / "elsewhere";
    const struct {
        const char* what;
        bool link; // a link to another folder takes DIR's name; else nothing does
    } cases[] = {{"swapped for a link", true}, {"moved away", false}};
    for (const auto& c : cases) {
        fs::remove_all(dest);
        fs::remove_all(moved);
        fs::create_directories(elsewhere);
        // The files the last case could not write stay ticked: this case
        // starts from its own four.
        for (int32_t i = 0; i < FoundCount; ++i)
            if (FoundFiles[static_cast<size_t>(i)]) setChecked(*FoundFiles[static_cast<size_t>(i)], false);
        for (int i = 0; i < 4; ++i)
            setChecked(addFile({.name = "f" + std::to_string(i), .folder = "C:\\Docs\\", .size = 1}), true);
        log.lines.clear();
        RecoverHooks hooks;
        int calls = 0;
        hooks.betweenFiles = [&] {
            // The hook runs before each file, four calls for four files. The third call comes
            // after two files were written, and there the destination is moved and, in the link
            // case, replaced by a link to elsewhere.
            if (++calls != 3) return; // after two files
            fs::rename(dest, moved);
            if (c.link) fs::create_directory_symlink(elsewhere, dest);
        };
        // The return is 2 here, the files written before the move. The other two each get the
        // error line naming the destination and their path, and nothing is written through the
        // link or a remade folder.
        EXPECT_EQ(RecoverCommand(hooks), 2u) << c.what << ::testing::PrintToString(log.lines);
        EXPECT_EQ(calls, 4) << c.what;
        // The two files written before stay in the folder that was DIR; the
        // others are written nowhere, DIR is not made again.
        EXPECT_EQ(filesUnderRoot(), (std::set<std::string>{"moved/Docs/f0", "moved/Docs/f1"})) << c.what;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
        // symlink_status finds the name only when the link was made, and does not look through it.
        EXPECT_EQ(fs::exists(fs::symlink_status(dest)), c.link) << c.what;
        for (const char* name : {"f2", "f3"}) {
            const std::string path = (dest / "Docs" / name).string();
            const std::string line = "Error: the destination folder " + dest.string() +
                                     " was moved, removed or replaced during the recovery; not written: " + path;
            EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), line), log.lines.end())
                << c.what << ::testing::PrintToString(log.lines);
        }
        fs::remove(dest);
    }
}
#endif

TEST_F(Recovery, PartialFilesStayAndAreNamedEmptyOnesGo) {
    // Only NTFS-kind files are made here, so outcomeWriter decides every case.
    engineRow("ntfs").write = outcomeWriter;
    const struct {
        Outcome outcome;
        bool kept;
        const char* tail;  // after "<line>: PATH"
        const char* count; // what the closing line counts it as
        int8_t rating = StatusExcellent;
    } cases[] = {
        {{20000, 0, WriteOk}, true, "", "1 exact, 0 partial, 0 overwritten, 0 failed"},
        {{20000, 0, WriteOk}, true, "", "0 exact, 0 partial, 1 overwritten, 0 failed", StatusOverwritten},
        {{20000, 8192, WriteReadError}, true,
         " (8192 bytes could not be read and are zeros) - partial file kept, 20000 of 20000 bytes",
         "0 exact, 1 partial, 0 overwritten, 0 failed"},
        {{4096, 4096, WriteReadError}, false,
         " (4096 bytes could not be read and are zeros) - nothing could be recovered, no file left",
         "0 exact, 0 partial, 0 overwritten, 1 failed"},
        {{100, 0, WriteOutputFailed}, true, " - partial file kept, 100 of 20000 bytes",
         "0 exact, 1 partial, 0 overwritten, 0 failed", StatusOverwritten},
        {{0, 0, WriteRecordNotFound}, false, " - nothing could be recovered, no file left",
         "0 exact, 0 partial, 0 overwritten, 1 failed"},
        {{0, 0, WriteReadError}, false, " - nothing could be recovered, no file left",
         "0 exact, 0 partial, 0 overwritten, 1 failed"},
    };
    uint64_t partial = 0;
    for (const auto& c : cases) {
        g_outcome = c.outcome;
        // Failed and partial files stay ticked, so earlier files are unticked first and each case
        // recovers only its new one.
        for (int32_t i = 0; i < FoundCount; ++i) setChecked(*FoundFiles[size_t(i)], false);
        FileInfo& f = addFile({.name = "f.bin", .size = 20000});
        f.Status = c.rating;
        setChecked(f, true);
        log.lines.clear();
        RecoverSelected();
        const fs::path out = dest / "f.bin";
        EXPECT_EQ(fs::exists(out), c.kept) << c.tail;
        if (c.kept) {
            EXPECT_EQ(fs::file_size(out), uint64_t(c.outcome.bytes)) << c.tail;
        }
        // A complete write is kept and counted exact, or overwritten when rated so. Bytes written
        // with a failure are kept as partial: 8192 unreadable of 20000, or 100 of 20000 on an
        // output failure even when rated overwritten. When every written byte was unreadable (4096
        // of 4096) or none was written, the file is removed and counted failed.
        const std::string head =
            c.outcome.code == WriteOk && c.rating == StatusOverwritten
                ? "Restored, but its content is most likely another file's (rated Overwritten): "
            : c.outcome.code == WriteOk             ? "Restored successfully: "
            : c.outcome.code == WriteReadError      ? "Error: Read Error: "
            : c.outcome.code == WriteRecordNotFound ? "File record not found: "
                                                    : "";
        if (!head.empty()) EXPECT_EQ(log.lines.at(1), head + out.string() + c.tail);
        else EXPECT_EQ(log.lines.at(1), "Unable to write to \"" + out.string() + "\". Disk full?" + c.tail);
        partial = c.kept && c.outcome.code != WriteOk;
        EXPECT_EQ(rtv::Recovery.PartialCount, partial) << c.tail;
        // The line before the summary names the kept partial files only when one exists.
        EXPECT_EQ(partial != 0, log.lines.at(log.lines.size() - 2).find("partial file kept:") != std::string::npos)
            << c.tail;
        EXPECT_EQ(log.lines.back(), "Recovery summary: 1 file, " + std::string(c.count) + ", 0 not attempted");
        // Only what was written whole is unticked.
        EXPECT_EQ(f.Checked, c.outcome.code == WriteOk ? 0 : 1) << c.tail;
        fs::remove_all(dest);
    }
}

TEST_F(Recovery, RunCountsProgressAndUnticks) {
    std::vector<FileInfo*> files;
    for (int i = 0; i < 4; ++i) {
        FileInfo& f = addFile({.name = "f" + std::to_string(i), .size = 25});
        files.push_back(&f);
    }
    addFile({.name = "not-ticked", .size = 1000});
    for (FileInfo* f : files) setChecked(*f, true);
    // Four ticked files of 25 bytes make 100; the unticked 1000-byte file adds nothing.
    ASSERT_EQ(ListState.SelectedSize, 100u);
    // RecoverSelected returns the selected bytes left over, 0 when all four were written and
    // unticked.
    EXPECT_EQ(RecoverSelected(), 0u);
    EXPECT_EQ(rtv::Recovery.RecoveredCount, 4u);
    EXPECT_EQ(rtv::Recovery.SelectedCount, 0u);
    EXPECT_EQ(log.lines.front(), "Start undelete");
    EXPECT_EQ(log.lines.at(log.lines.size() - 2), "End undelete");
    EXPECT_EQ(log.lines.back(), "Recovery summary: 4 files, 4 exact, 0 partial, 0 overwritten, 0 failed, 0 not attempted");
    EXPECT_EQ(log.progress.back(), 100);
    // The writer's reports move the bar within each file as well.
    EXPECT_NE(std::find(log.progress.begin(), log.progress.end(), 50), log.progress.end());
    for (FileInfo* f : files) EXPECT_EQ(f->Checked, 0);
    EXPECT_FALSE(fs::exists(dest / "not-ticked"));
}

TEST_F(Recovery, FilesOfSeveralVolumesGoBelowAFolderPerVolume) {
    // Two more volumes, the last two of one name (two images called alike):
    // each keeps a folder of its own.
    for (int i = 1; i <= 2; ++i) {
        // Both images share one display name, so the second one's folder gets " (drive 2)" from
        // its drive index.
        DriveInfo& d = addDrive('?');
        d.DisplayName = "disk.img #1 (FAT32)";
        d.VolumeName = "/images/" + std::to_string(i) + "/disk.img";
    }
    for (uint8_t drive = 0; drive < 3; ++drive)
        setChecked(addFile({.name = "same.txt", .folder = (drive ? "?:\\a\\" : "C:\\a\\"), .drive = drive,
                            .letter = drive ? '?' : 'C'}),
                   true);
    // One folder per file, in order. Drive C's folder is its display name made safe, and the
    // images keep theirs apart.
    const std::vector<std::string> folders = volumeFoldersOf({FoundFiles[0], FoundFiles[1], FoundFiles[2]});
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], safePathComponent(driveDisplayName(DriveList[0])));
    EXPECT_EQ(folders[1], "disk.img #1 (FAT32)");
    EXPECT_EQ(folders[2], "disk.img #1 (FAT32) (drive 2)");
    RecoverSelected();
    EXPECT_EQ(rtv::Recovery.ExactCount, 3u);
    for (const std::string& folder : folders) EXPECT_TRUE(fs::exists(dest / folder / "a" / "same.txt")) << folder;
    // Files of one volume: no folder for it.
    EXPECT_TRUE(volumeFoldersOf({FoundFiles[1]}).empty());
    Settings.KeepFolders = false;
    // Only the third file is ticked again, so one volume and KeepFolders false put it straight
    // into the destination.
    setChecked(*FoundFiles[2], true);
    RecoverSelected();
    EXPECT_TRUE(fs::exists(dest / "same.txt"));
}

TEST_F(Recovery, StopKeepsTheRestTicked) {
    engineRow("ntfs").write = stoppingWriter;
    g_stopAfter = 1;
    for (int i = 0; i < 4; ++i) setChecked(addFile({.name = "f" + std::to_string(i), .size = 0}), true);
    RecoverSelected();
    EXPECT_EQ(rtv::Recovery.RecoveredCount, 1u);
    EXPECT_EQ(log.lines[2], "Process interrupted: " + (dest / "f1").string() +
                                " - nothing could be recovered, no file left");
    EXPECT_FALSE(fs::exists(dest / "f1"));
    EXPECT_EQ(log.lines.at(log.lines.size() - 2), "Undelete process interrupted");
    // The file Stop cut short left nothing: it counts, and stays ticked, as
    // one not attempted.
    EXPECT_EQ(log.lines.back(), "Recovery summary: 4 files, 1 exact, 0 partial, 0 overwritten, 0 failed, 3 not attempted");
    EXPECT_TRUE(rtv::Recovery.Stopped);
    EXPECT_EQ(FoundFiles[0]->Checked, 0);
    EXPECT_EQ(FoundFiles[1]->Checked, 1);
    EXPECT_EQ(FoundFiles[2]->Checked, 1);
    EXPECT_EQ(FoundFiles[3]->Checked, 1);
    EXPECT_TRUE(fs::exists(dest / "f0"));
}

TEST_F(Recovery, NothingTickedOrNoDestination) {
    addFile({.name = "a"});
    RecoverSelected();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Please select the files you want to recover."}));
    // A destination of spaces counts as none: RecoverCommand returns 0, logs the request for a
    // path and leaves the file ticked.
    Settings.DestinationPath = "  ";
    setChecked(*FoundFiles[0], true);
    EXPECT_EQ(RecoverCommand(nullptr), 0u);
    EXPECT_EQ(log.lines.back(), "Please specify destination path");
    EXPECT_EQ(FoundFiles[0]->Checked, 1);
}

TEST_F(Recovery, TimestampsRestored) {
#ifdef _WIN32
    GTEST_SKIP() << "TZ names no time zone on Windows: the system's own one applies";
#endif
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    platform::reloadTimeZone();
    Settings.RestoreTimestamps = true;
    // 2024-05-01 12:00 local summer time is 10:00 UTC; 2024-01-15 08:30
    // local winter time is 07:30 UTC.
    FileInfo& summer = addFile({.name = "s.txt", .created = 45413.5, .modified = 45413.5});
    FileInfo& winter = addFile({.name = "w.txt", .created = 45306.0 + 8.5 / 24, .modified = 45306.0 + 8.5 / 24});
    ASSERT_EQ(RecoverFile(summer, false), WriteOk);
    ASSERT_EQ(RecoverFile(winter, false), WriteOk);
    auto modified = [&](const char* name) {
        const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(dest / name));
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_EQ(modified("s.txt"), 1714557600);
    EXPECT_EQ(modified("w.txt"), 1705303800);
    // The earlier TZ, or its absence, is put back and reloaded so later tests see the usual zone.
    if (oldTz)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    platform::reloadTimeZone();
}

TEST_F(Recovery, SameDiskWarningByDriveLetter) {
    addDrive('D');
    FileInfo& onC = addFile({.name = "a", .drive = 0, .letter = 'C'});
    // The check looks only at ticked files and compares drive letters without regard to case; D
    // and a UNC path do not match C.
    EXPECT_FALSE(DestinationOnSourceDrive("c:\\out")); // nothing ticked
    onC.Checked = 1;
    EXPECT_TRUE(DestinationOnSourceDrive("c:\\out"));
    EXPECT_FALSE(DestinationOnSourceDrive("D:\\out"));
    EXPECT_FALSE(DestinationOnSourceDrive("\\\\server\\share"));
    // An image file is no disk: writing beside it harms nothing inside it.
    DriveInfo& img = addDrive('?');
    // The image drive's volume name is a file path with an offset suffix. A destination beside the
    // image gets no warning, because writing there cannot touch the image's contents.
    img.VolumeName = (root / "disk.img").string() + "@0+512";
    std::ofstream(root / "disk.img") << "x";
    FileInfo& inImage = addFile({.name = "b", .drive = 2, .letter = '?'});
    onC.Checked = 0;
    inImage.Checked = 1;
    EXPECT_FALSE(DestinationOnSourceDrive(dest.string()));

    Settings.DestinationPath = "C:\\out";
    onC.Checked = 1;
    std::string asked;
    // The callback gets the warning text. Returning false cancels the run: nothing is recovered, 0
    // is returned and the file stays ticked.
    EXPECT_EQ(RecoverCommand([&](const std::string& w) { asked = w; return false; }), 0u);
    EXPECT_NE(asked.find("Do you wish to continue?"), std::string::npos);
    EXPECT_EQ(onC.Checked, 1);
}

} // namespace
