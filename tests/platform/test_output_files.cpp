// Recovered files as the system makes them: created only where nothing
// stands (an existing file is never truncated), and given the found times;
// where the system keeps a creation time (Windows) that one too.
#include "platform/output_files.h"
#include "support/fixture_files.h"
#ifndef _WIN32
#include "support/loop_devices.h"
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace rtv {
namespace {

fs::path utf8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

TEST(OutputFiles, CreatedOnlyWhereNothingStands) {
    test::TempDir dir;
    const std::string path = dir.file("f\xC3\xA4.bin"); // a name beyond ASCII
    int error = -1;
    std::FILE* f = platform::createOutputFile(path, &error);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(std::fwrite("data", 1, 4, f), 4u);
    std::fclose(f);

    EXPECT_EQ(platform::createOutputFile(path, &error), nullptr);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(fs::file_size(utf8Path(path)), 4u); // not truncated

    EXPECT_EQ(platform::createOutputFile(dir.file("missing/x"), &error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

// A new file with one byte, given these times.
std::FILE* timedFile(const std::string& path, double created, double modified) {
    int error = 0;
    std::FILE* f = platform::createOutputFile(path, &error);
    if (!f) return nullptr;
    std::fputs("x", f);
    if (!platform::setFileTimes(f, created, modified)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

constexpr double kCreated = 1104537600.5; // 2005-01-01 00:00:00.5 UTC
constexpr double kModified = 1714557600;  // 2024-05-01 10:00:00 UTC

TEST(OutputFiles, ModificationTimeSet) {
    test::TempDir dir;
    const std::string path = dir.file("t.bin");
    std::FILE* f = timedFile(path, kCreated, kModified);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(utf8Path(path)));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count(), 1714557600);
}

#ifdef _WIN32
TEST(OutputFiles, CreationTimeSet) {
    // wine keeps files on a Unix file system, which has no creation time to set.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "wine's file system keeps no creation time";
    test::TempDir dir;
    std::FILE* f = timedFile(dir.file("c.bin"), kCreated, kModified);
    ASSERT_NE(f, nullptr);
    FILETIME c{}, a{}, m{};
    const bool got = GetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), &c, &a, &m);
    std::fclose(f);
    ASSERT_TRUE(got);
    auto unixOf = [](const FILETIME& t) {
        return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7 - 11644473600.0;
    };
    EXPECT_DOUBLE_EQ(unixOf(c), kCreated);
    EXPECT_DOUBLE_EQ(unixOf(m), kModified);
}
#endif

#ifndef _WIN32
// A destination made where it is named, relative paths included, and a
// file where a folder should be refused.
TEST(OutputFiles, TheDestinationIsMadeWhereItIsNamed) {
    test::TempDir dir;
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    fs::create_directories("sub");
    std::ofstream("afile") << "x";
    const struct {
        const char* given;
        const char* made; // relative to the folder; empty: refused
        int error;
    } cases[] = {
        {"new/dir", "new/dir", 0},
        {".hidden/new", ".hidden/new", 0},
        {"./dot/x/", "dot/x", 0},
        {"sub/../up", "up", 0},
        {"sub//twice", "sub/twice", 0},
        {"afile/below", "", ENOTDIR},
        {"afile", "", ENOTDIR},
    };
    for (const auto& c : cases) {
        int error = -1;
        const platform::OutputFolder folder = platform::openDestination(c.given, &error);
        EXPECT_EQ(folder.isOpen(), c.error == 0) << c.given;
        EXPECT_EQ(error, c.error) << c.given;
        if (c.error == 0) {
            EXPECT_TRUE(fs::is_directory(c.made)) << c.given;
            EXPECT_TRUE(platform::sameFolderAt(folder, c.made)) << c.given;
        }
    }
    fs::current_path(saved);
}

// Where a new destination folder lies: a FUSE file system reports a device
// number of its own, so the device it serves comes from the mount table.
TEST(OutputFiles, AFolderOnAMountedFileSystemIsOnTheDiskItIsReadFrom) {
    RTV_SKIP_UNLESS_POSSIBLE(test::loopDevicesUnavailable());
    test::TempDir dir;
    const struct {
        const char* what;
        const char* mkfs;
        bool ntfs;
        bool mountTheFile; // ntfs-3g on the image file itself, no loop device
    } cases[] = {
        {"FAT through fusefat", "mkfs.vfat -C %s 16384 >/dev/null", false, false},
        {"NTFS through ntfs-3g", "truncate -s 16M %s && mkntfs -F -Q -q %s", true, false},
        {"an NTFS image file mounted through ntfs-3g", "truncate -s 16M %s && mkntfs -F -Q -q %s", true, true},
    };
    for (const auto& c : cases) {
        const std::string image = dir.file("volume.img");
        fs::remove(image);
        std::string cmd = c.mkfs;
        for (size_t at; (at = cmd.find("%s")) != std::string::npos;) cmd.replace(at, 2, test::shellQuote(image));
        ASSERT_EQ(test::runCommand(cmd).status, 0) << c.what;
        std::optional<test::LoopDevice> loop;
        if (!c.mountTheFile) {
            loop.emplace(image);
            ASSERT_FALSE(loop->path().empty()) << c.what;
        }
        const std::string source = loop ? loop->path() : image;
        const std::string mp = dir.file("mnt");
        test::FuseMount mount(source, mp, c.ntfs);
        ASSERT_TRUE(mount.ok()) << c.what << ": " << mount.error();
        EXPECT_TRUE(platform::folderOnDiskOf(mp + "/not/made/yet", source)) << c.what;
        EXPECT_TRUE(platform::folderOnDiskOf(mp, source + "@0+512")) << c.what;
        EXPECT_FALSE(platform::folderOnDiskOf(dir.file("beside/it"), source)) << c.what;
        EXPECT_FALSE(fs::exists(mp + "/not")) << c.what;
    }
}
#endif

} // namespace
} // namespace rtv
