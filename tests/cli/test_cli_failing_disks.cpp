// retrovo-cli on disks whose metadata fails: images behind faultfs, whose
// reads fail with EIO from the kernel on chosen byte ranges, and partition
// tables that claim more than the disk holds. Each test counts what the
// failing disk gives against the same image read whole
// (tests/fixtures/failing/make_failing_images.py made the images).
#include "support/fault_mount.h"
#include "support/fixture_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace rtv::test;

namespace {

// Built program, run under timeout by cli().
const fs::path kCli = fs::path(RETROVO_BINARY_DIR) / "src" / "retrovo-cli";
// MBR offsets and dd seeks below are counted in this unit.
constexpr uint64_t Mib = 1024 * 1024;

// One scan's outcome; a multiset, so a name listed twice counts twice when compared.
struct Listing {
    int status = -1;
    std::string err;
    std::multiset<std::string> names;
};

// One recovery's outcome; hashes keep duplicates, paths are kept once each.
struct Recovery {
    int status = -1;
    std::string err;
    std::multiset<std::string> hashes; // SHA-256 of every file written
    std::set<std::string> paths;       // relative to the destination
};

// An empty string means the program is there; otherwise the text is the reason handed to
// RTV_SKIP_UNLESS_POSSIBLE.
std::string cliReady() { return fs::exists(kCli) ? "" : "retrovo-cli is not built"; }

// The program, stopped if it runs far longer than these small images take:
// a scan that reads a TiB of missing disk then fails instead of hanging.
std::string cli() { return "timeout 600 " + shellQuote(kCli.string()); }

// Each stdout line is parsed as its own JSON row; a line that does not parse, or a row without
// "name", is skipped rather than failing the test.
Listing scan(const std::string& image, const std::string& engine) {
    const CommandResult r =
        runCommand(cli() + " scan " + shellQuote(image) + " --engine " + engine + " --json");
    Listing l{r.status, r.err, {}};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto row = nlohmann::json::parse(line, nullptr, false);
        if (row.is_object() && row.contains("name")) l.names.insert(row["name"].get<std::string>());
    }
    return l;
}

// The destination is emptied first, so files from an earlier run into the same folder are not
// counted; recovery reports are skipped because they are not recovered files.
Recovery recover(const std::string& image, const std::string& engine, const fs::path& to) {
    fs::remove_all(to);
    const CommandResult r = runCommand(cli() + " recover " + shellQuote(image) + " --engine " +
                                       engine + " --to " + shellQuote(to.string()));
    Recovery out{r.status, r.err, {}, {}};
    if (fs::exists(to))
        for (const auto& e : fs::recursive_directory_iterator(to))
            if (e.is_regular_file() && !isRecoveryReport(e.path().filename().string())) {
                out.hashes.insert(sha256OfFile(e.path().string()));
                out.paths.insert(fs::relative(e.path(), to).string());
            }
    return out;
}

// Counts lines, not occurrences: a line naming the text twice counts once.
size_t linesWith(const std::string& text, const std::string& what) {
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.find(what) != std::string::npos;
    return n;
}

// Status lines that would blame the disk for bytes it never had.
void expectNoReadErrors(const std::string& err) {
    EXPECT_EQ(linesWith(err, "Read Error"), 0u) << err;
    EXPECT_EQ(linesWith(err, "could not be read"), 0u) << err;
    EXPECT_EQ(linesWith(err, "Input/output error"), 0u) << err;
}

// Little-endian, as MBR fields are stored: v = 2048 gives bytes 00 08 00 00.
void putLe32(std::vector<char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}

class FailingDisks : public ::testing::Test {
protected:
    // Skips before reading the answer key when the program is not built.
    void SetUp() override {
        RTV_SKIP_UNLESS_POSSIBLE(cliReady());
        std::ifstream in(fixturePath("failing/answers.json"));
        answers = nlohmann::json::parse(in);
    }

    std::string unpack(const std::string& name) { return unpackFixture("failing/" + name + ".xz", dir); }

    // A disk of the two volumes behind an MBR: FAT32 at 1 MiB, NTFS after it.
    std::string partitionedDisk() {
        // MBR entries start at byte 446, 16 bytes each: type at +4, first sector at +8, sector
        // count at +12, all in 512-byte sectors, so the FAT32 volume at 1 MiB starts at sector
        // 2048.
        const std::string fat = unpack("fat32-names.img"), ntfs = unpack("ntfs-names.img");
        const uint64_t fatBytes = fs::file_size(fat), ntfsBytes = fs::file_size(ntfs);
        const std::string disk = dir.file("disk.img");
        std::vector<char> mbr(512, 0);
        const struct {
            uint64_t offset, bytes;
            uint8_t type;
        } parts[] = {{Mib, fatBytes, 0x0C}, {Mib + fatBytes, ntfsBytes, 0x07}};
        for (size_t i = 0; i < 2; ++i) {
            const size_t e = 446 + 16 * i;
            mbr[e + 4] = char(parts[i].type);
            putLe32(mbr, e + 8, uint32_t(parts[i].offset / 512));
            putLe32(mbr, e + 12, uint32_t(parts[i].bytes / 512));
        }
        // The 55 AA signature at the end of sector 0 marks it as a partition table.
        mbr[510] = char(0x55);
        mbr[511] = char(0xAA);
        std::ofstream(disk, std::ios::binary).write(mbr.data(), std::streamsize(mbr.size()));
        // The file is first set to its full size, so dd's sparse writes leave the gaps as holes.
        fs::resize_file(disk, Mib + fatBytes + ntfsBytes);
        // seek counts whole MiB, so the NTFS volume lands at Mib + fatBytes only when the FAT
        // image's size is a multiple of 1 MiB.
        const auto dd = [&](const std::string& from, uint64_t at) {
            return runCommand("dd if=" + shellQuote(from) + " of=" + shellQuote(disk) + " bs=1M seek=" +
                              std::to_string(at / Mib) + " conv=notrunc,sparse status=none")
                .status;
        };
        EXPECT_EQ(dd(fat, Mib), 0);
        EXPECT_EQ(dd(ntfs, Mib + fatBytes), 0);
        return disk;
    }

    // The two numbers stored in answers.json for that byte range of that image, passed to
    // FaultyImage as bytes whose reads fail.
    BadBytes range(const std::string& image, const std::string& what) const {
        const auto& r = answers[image]["ranges"][what];
        return {r[0].get<uint64_t>(), r[1].get<uint64_t>()};
    }
    // Checksums of the image's deleted files as the answer key records them; recovery must give
    // these.
    std::multiset<std::string> deletedHashes(const std::string& image) const {
        std::multiset<std::string> out;
        for (const auto& f : answers[image]["deleted"]) out.insert(f["sha256"].get<std::string>());
        return out;
    }
    std::multiset<std::string> deletedNames(const std::string& image) const {
        std::multiset<std::string> out;
        for (const auto& f : answers[image]["deleted"]) out.insert(f["name"].get<std::string>());
        return out;
    }

    TempDir dir;
    nlohmann::json answers;
};

// std::includes needs sorted ranges, which multisets are; a hash the key holds twice must also
// appear at least twice.
bool includes(const std::multiset<std::string>& all, const std::multiset<std::string>& part) {
    return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

// Needs no failing device: the names as the disks hold them.
TEST_F(FailingDisks, NamesReadOffTheDiskAreListedAsTheyAreAndMadeSafeOnlyWhenWritten) {
    // Blank or trailing-space names must appear raw in the listing and only take on the written
    // forms when recovery writes them to disk.
    const struct {
        const char* image;
        const char* engine;
        std::set<std::string> written; // what the blank names become below the destination
    } cases[] = {
        {"ntfs-names.img", "ntfs", {"_", "trail__"}},
        {"fat32-names.img", "fat", {"Docs/trail__"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = unpack(c.image);
        const Listing l = scan(image, c.engine);
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_EQ(l.names, deletedNames(c.image));
        const Recovery r = recover(image, c.engine, fs::path(dir.path()) / "out");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.hashes, deletedHashes(c.image));
        // Each written name must exist exactly once below the destination.
        for (const std::string& name : c.written) EXPECT_EQ(r.paths.count(name), 1u) << name;
    }
}

class FailingDisksThroughFuse : public FailingDisks {
protected:
    // The FUSE check runs first so tests without faultfs skip before any fixture is read.
    void SetUp() override {
        RTV_SKIP_UNLESS_POSSIBLE(faultFsUnavailable());
        FailingDisks::SetUp();
    }
    std::string mountPoint(const std::string& name) const { return dir.file("mnt-" + name); }
};

// Every engine must list the same names on a disk whose first partition claims far more than the
// disk holds, report the cut once, and blame no read errors on bytes that were never there.
TEST_F(FailingDisksThroughFuse, APartitionLargerThanItsDiskIsCutAtTheDisksEndByEveryEngine) {
    const std::string healthy = partitionedDisk();
    // One bit of the first entry's sector count: 2^31 sectors, a TiB more.
    const std::string flipped = dir.file("flipped.img");
    fs::copy_file(healthy, flipped);
    {
        std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
        // Byte 446 + 12 + 3 is the top byte of the first entry's little-endian sector count;
        // setting its bit 0x80 adds 2^31 sectors, which at 512 bytes each is 1 TiB.
        f.seekp(446 + 12 + 3);
        // The byte is read first so its other bits stay as they were.
        char top = 0;
        f.seekg(446 + 12 + 3);
        f.get(top);
        f.seekp(446 + 12 + 3);
        f.put(char(top | 0x80));
    }
    // No bad ranges: the disk is served through FUSE only so its reads end where the file ends.
    FaultyImage disk(flipped, mountPoint("flipped"), {});
    ASSERT_FALSE(disk.path().empty()) << disk.error();
    for (const char* engine : {"auto", "deep", "raw", "smart"}) {
        SCOPED_TRACE(engine);
        const Listing whole = scan(healthy, engine);
        const Listing cut = scan(disk.path(), engine);
        EXPECT_EQ(cut.status, 0) << cut.err;
        EXPECT_EQ(cut.names, whole.names);
        EXPECT_EQ(linesWith(cut.err, "it is cut there"), 1u) << cut.err;
        expectNoReadErrors(cut.err);
    }
}

// Each case makes sector 0 unreadable and expects the same names from every engine and the same
// recovered files, with one status line saying how the loss was bridged.
TEST_F(FailingDisksThroughFuse, AnUnreadableSectorZeroLosesNoVolume) {
    // Partition table, FAT32 boot sector (copy in sector 6), NTFS boot
    // sector (copy in the last sector): each unreadable in turn.
    const struct {
        const char* what;
        std::string image;
        std::string statusLine;
    } cases[] = {
        {"partition table", partitionedDisk(), "2 volumes were found by their boot sectors"},
        {"FAT32 boot sector", unpack("fat32-names.img"), "its copy in sector 6 is used"},
        {"NTFS boot sector", unpack("ntfs-names.img"), "its copy in sector 16383 is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The mount point is named after the image, so each case mounts in its own folder.
        FaultyImage disk(c.image, mountPoint(fs::path(c.image).stem().string()), {{0, 512}});
        ASSERT_FALSE(disk.path().empty()) << disk.error();
        for (const char* engine : {"auto", "deep", "raw", "smart"}) {
            SCOPED_TRACE(engine);
            const Listing whole = scan(c.image, engine);
            const Listing failing = scan(disk.path(), engine);
            EXPECT_EQ(failing.status, 0) << failing.err;
            EXPECT_FALSE(whole.names.empty());
            EXPECT_EQ(failing.names, whole.names);
        }
        // Recovery is compared for the auto engine only, and its stderr must hold the case's
        // status line once.
        const Recovery whole = recover(c.image, "auto", fs::path(dir.path()) / "whole");
        const Recovery failing = recover(disk.path(), "auto", fs::path(dir.path()) / "failing");
        EXPECT_EQ(failing.status, 0) << failing.err;
        EXPECT_EQ(linesWith(failing.err, c.statusLine), 1u) << failing.err;
        EXPECT_FALSE(whole.hashes.empty());
        EXPECT_EQ(failing.hashes, whole.hashes);
    }
}

// With only record 0 unreadable the mirror's copy is used; with both unreadable the scan falls
// back to searching the volume, and either way every deleted file must still be listed and
// recovered.
TEST_F(FailingDisksThroughFuse, AnUnreadableMftRecordZeroIsReadFromItsMirrorOrTheVolumeIsSearched) {
    const std::string image = unpack("ntfs-names.img");
    const struct {
        const char* what;
        std::vector<BadBytes> bad;
        const char* statusLine;
    } cases[] = {
        {"the MFT's own copy", {range("ntfs-names.img", "mft_record0")}, "its copy in $MFTMirr is used"},
        {"both copies",
         {range("ntfs-names.img", "mft_record0"), range("ntfs-names.img", "mirror_record0")},
         "Searching the whole volume for file records instead (DeepScan)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyImage disk(image, mountPoint("ntfs"), c.bad);
        ASSERT_FALSE(disk.path().empty()) << disk.error();
        const Listing l = scan(disk.path(), "auto");
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_TRUE(includes(l.names, deletedNames("ntfs-names.img")));
        EXPECT_EQ(linesWith(l.err, c.statusLine), 1u) << l.err;
        const Recovery r = recover(disk.path(), "auto", fs::path(dir.path()) / "out");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(includes(r.hashes, deletedHashes("ntfs-names.img")));
    }
}

// The root folder's bytes fail, so the scan must name it as not read whole and still find the
// deleted files, which lie in subfolders.
TEST_F(FailingDisksThroughFuse, AnUnreadableRootFolderIsNamedAndItsFilesAreFoundOnTheVolume) {
    const std::string image = unpack("fat32-names.img");
    FaultyImage disk(image, mountPoint("fat"), {range("fat32-names.img", "root_folder")});
    ASSERT_FALSE(disk.path().empty()) << disk.error();
    const Listing l = scan(disk.path(), "auto");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(linesWith(l.err, "The folder ?:\\ could not be read whole"), 1u) << l.err;
    // Every deleted file of the healthy image lies in a folder below the
    // root: all are found, and come back byte for byte.
    EXPECT_TRUE(includes(l.names, deletedNames("fat32-names.img")));
    const Recovery r = recover(disk.path(), "auto", fs::path(dir.path()) / "out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(includes(r.hashes, deletedHashes("fat32-names.img")));
}

} // namespace
