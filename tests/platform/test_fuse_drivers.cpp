// Which device a FUSE mount serves when the mount table does not say: read
// off a made-up process table whose drivers hold made-up files.
#include "platform/posix/fuse_drivers.h"

#include "support/fixture_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using rtv::platform::MountEntry;
using rtv::platform::posix::fuseDriverFiles;
using rtv::platform::posix::HeldFile;

namespace {

// One made-up FUSE driver process. writeProc turns it into a directory named by pid under the fake
// process root.
struct FakeDriver {
    std::string pid;
    std::string name;
    std::vector<std::string> args; // after the program
    std::string connection;        // what fdinfo says; empty: an older kernel
    std::string held;              // the file it holds
};

// A process table with each driver holding /dev/fuse (descriptor 3) and its
// file (descriptor 4).
void writeProc(const std::string& root, const std::vector<FakeDriver>& drivers) {
    namespace fs = std::filesystem;
    // Each driver gets fd/3 linked to /dev/fuse and fd/4 linked to its held file, which is what
    // fuseDriverFiles finds by reading the links.
    for (const auto& d : drivers) {
        const std::string dir = root + "/" + d.pid;
        fs::create_directories(dir + "/fd");
        fs::create_directories(dir + "/fdinfo");
        fs::create_symlink("/dev/fuse", dir + "/fd/3");
        fs::create_symlink(d.held, dir + "/fd/4");
        // The fuse_connection line is written only when connection is set. In the first case,
        // driver 101 writes 44, and the mount whose Minor is 44 expects b.img.
        std::ofstream(dir + "/fdinfo/3") << "pos:\t0\nflags:\t0100002\n"
                                         << (d.connection.empty() ? "" : "fuse_connection:\t" + d.connection + "\n");
        std::ofstream(dir + "/comm") << d.name << "\n";
        // Binary mode keeps the NUL bytes: cmdline holds the program name, then each argument,
        // each followed by a NUL.
        std::ofstream cmd(dir + "/cmdline", std::ios::binary);
        cmd << d.name << '\0';
        for (const auto& a : d.args) cmd << a << '\0';
    }
}

// A fuse.fusefat mount whose Minor is compared with a driver's connection. The default source is
// the driver's name; the last case passes a file path instead.
MountEntry fuseMount(unsigned minor, const std::string& mountPoint, const std::string& source = "fusefat") {
    MountEntry m;
    m.Minor = minor;
    m.Root = "/";
    m.MountPoint = mountPoint;
    m.FsType = "fuse.fusefat";
    m.Source = source;
    return m;
}

} // namespace

TEST(FuseDrivers, TheDriverOfAMountTellsItsDevice) {
    struct stat fuse {};
    // The test runs only where /dev/fuse exists on the host; otherwise it is skipped, not failed.
    if (::stat("/dev/fuse", &fuse) != 0) GTEST_SKIP() << "no /dev/fuse here";
    rtv::test::TempDir dir;
    const std::string a = dir.file("a.img"), b = dir.file("b.img");
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    // The inode and device of the two images are what fuseDriverFiles must report for the file
    // each driver holds.
    struct stat sa {}, sb {};
    ASSERT_EQ(::stat(a.c_str(), &sa), 0);
    ASSERT_EQ(::stat(b.c_str(), &sb), 0);

    // expected is indexed like table, not like drivers. In the first case, the mount with Minor 44
    // comes first and so expects b.img.
    struct Case {
        const char* what;
        std::vector<FakeDriver> drivers;
        std::vector<MountEntry> table;
        std::vector<int> expected; // per entry: 0 none, 1 a.img, 2 b.img
    } cases[] = {
        {"the kernel names the connection",
         {{"100", "fusefat", {"-o", "rw", a, "m"}, "43", a}, {"101", "fusefat", {"-o", "rw", b, "m"}, "44", b}},
         {fuseMount(44, "/x/m"), fuseMount(43, "/y/m")},
         {2, 1}},
        {"older kernel: the arguments name the mount point",
         {{"100", "fusefat", {"-o", "rw", a, "/y/n"}, "", a}, {"101", "fusefat", {b, "sub/m"}, "", b}},
         {fuseMount(44, "/x/sub/m"), fuseMount(43, "/y/n")},
         {2, 1}},
        {"older kernel: one mount of its kind",
         {{"100", "fusefat", {a, "../m"}, "", a}},
         {fuseMount(43, "/y/m")},
         {1}},
        {"older kernel: two mounts the arguments cannot tell apart",
         {{"100", "fusefat", {a, "m"}, "", a}},
         {fuseMount(43, "/x/m"), fuseMount(44, "/y/m")},
         {0, 0}},
        {"a source that names a file is left to the mount table",
         {{"100", "fusefat", {a, "/y/m"}, "43", a}},
         {fuseMount(43, "/y/m", b)},
         {0}},
    };
    // n gives each case a fresh proc directory, so one case's symlinks never meet another's.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string proc = dir.file("proc" + std::to_string(n++));
        writeProc(proc, c.drivers);
        // The fake root is passed in place of the real process table; the answer has one list per
        // mount entry, in table order.
        const auto held = fuseDriverFiles(c.table, proc);
        ASSERT_EQ(held.size(), c.table.size());
        for (size_t i = 0; i < held.size(); ++i) {
            SCOPED_TRACE(c.table[i].MountPoint);
            // 0 marks a mount left unresolved: two mounts whose names the arguments cannot tell
            // apart, or a source that already names a file.
            if (c.expected[i] == 0) {
                EXPECT_TRUE(held[i].empty());
                continue;
            }
            const struct stat& want = c.expected[i] == 1 ? sa : sb;
            ASSERT_EQ(held[i].size(), 1u);
            // The held file is a regular file, so it is reported with Block false and identified
            // by inode and device.
            EXPECT_FALSE(held[i][0].Block);
            EXPECT_EQ(held[i][0].Ino, want.st_ino);
            EXPECT_EQ(held[i][0].Dev, want.st_dev);
        }
    }
}
