// The file-system table: every row found by its own signature (volumes made
// by the tools of the file systems the program does not read are named in
// the command line's tests), and the geometry and allocation test of the
// volumes the program reads, made by their format tools.
#include "common/file_system.h"
#include "common/fs_kind.h"
#include "platform/device.h"
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace rtv {
namespace {

using namespace rtv::test;

using Head = std::vector<uint8_t>;

void put(Head& h, size_t at, std::string_view bytes) { std::memcpy(h.data() + at, bytes.data(), bytes.size()); }
void putLe(Head& h, size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) h[at + i] = uint8_t(v >> (8 * i));
}
void putBe(Head& h, size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) h[at + i] = uint8_t(v >> (8 * (width - 1 - i)));
}

// `command` with every IMG replaced by the image's quoted path.
std::string withImage(std::string command, const std::string& image) {
    const std::string quoted = shellQuote(image);
    for (size_t at = 0; (at = command.find("IMG", at)) != std::string::npos; at += quoted.size())
        command.replace(at, 3, quoted);
    return command;
}

// An ext superblock at 1024 with the given feature words.
Head extHead(uint32_t compat, uint32_t incompat) {
    Head h(4096, 0);
    putLe(h, 1024 + 4, 8192, 4);  // blocks
    putLe(h, 1024 + 24, 2, 4);    // 4 KiB blocks
    putLe(h, 1024 + 56, 0xEF53, 2);
    putLe(h, 1024 + 0x5C, compat, 4);
    putLe(h, 1024 + 0x60, incompat, 4);
    return h;
}

TEST(FileSystems, SignaturesNameTheFileSystemsNotRead) {
    struct Case {
        const char* what;
        std::function<Head()> make;
        uint8_t kind;
        const char* name;
    };
    const Case cases[] = {
        {"ext2", [] { return extHead(0, 0); }, FsExt, "ext2"},
        {"ext3: a journal", [] { return extHead(0x4, 0); }, FsExt, "ext3"},
        {"ext4: extents", [] { return extHead(0x4, 0x40); }, FsExt, "ext4"},
        {"ext: absurd block size", [] {
             Head h = extHead(0, 0);
             putLe(h, 1024 + 24, 9, 4);
             return h;
         }, FsNone, ""},
        {"XFS", [] {
             Head h(4096, 0);
             put(h, 0, "XFSB");
             putBe(h, 4, 4096, 4);
             return h;
         }, FsXfs, "XFS"},
        {"XFS magic with an odd block size", [] {
             Head h(4096, 0);
             put(h, 0, "XFSB");
             putBe(h, 4, 3000, 4);
             return h;
         }, FsNone, ""},
        {"Btrfs", [] {
             Head h(0x11000, 0);
             put(h, 0x10040, "_BHRfS_M");
             return h;
         }, FsBtrfs, "Btrfs"},
        {"HFS+", [] {
             Head h(4096, 0);
             put(h, 1024, "H+");
             putBe(h, 1026, 4, 2);
             return h;
         }, FsHfsPlus, "HFS+"},
        {"HFSX", [] {
             Head h(4096, 0);
             put(h, 1024, "HX");
             putBe(h, 1026, 5, 2);
             return h;
         }, FsHfsPlus, "HFS+"},
        {"APFS", [] {
             Head h(4096, 0);
             put(h, 32, "NXSB");
             return h;
         }, FsApfs, "APFS"},
        {"ReFS", [] {
             Head h(4096, 0);
             put(h, 3, std::string_view("ReFS\0\0\0\0", 8));
             put(h, 16, "FSRS");
             return h;
         }, FsRefs, "ReFS"},
        {"BitLocker, whose boot sector carries a FAT-like parameter block", [] {
             Head h(4096, 0);
             h[0] = 0xEB, h[1] = 0x58, h[2] = 0x90;
             put(h, 3, "-FVE-FS-");
             putLe(h, 0x0B, 512, 2);
             h[0x0D] = 8;
             putLe(h, 0x0E, 0, 2);
             h[0x15] = 0xF8;
             putLe(h, 0x24, 0x1FE0, 4);
             putLe(h, 0x20, 0x100000, 4);
             h[510] = 0x55, h[511] = 0xAA;
             return h;
         }, FsBitLocker, "BitLocker"},
        {"zeros", [] { return Head(0x11000, 0); }, FsNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto device = platform::makeMemoryDevice(c.make());
        const IdentifiedVolume id = identifyVolume(*device);
        EXPECT_EQ(id.kind(), c.kind);
        EXPECT_EQ(id.name, c.name);
        if (id.fs) {
            EXPECT_FALSE(id.fs->readsFiles());
            EXPECT_FALSE(id.geometry);
        }
    }
}

// The geometry and allocation test of the file systems the program reads,
// against what their format tools were told.
TEST(FileSystems, GeometryAndAllocationOfVolumesMadeByTheTools) {
    struct Case {
        const char* tool;
        const char* command;
        uint8_t kind;
        uint64_t clusterBytes;
        uint32_t sectorBytes;
    };
    const Case cases[] = {
        // A fixed root: cluster 2 is the first file's.
        {"mkfs.vfat", "mkfs.vfat -F 16 -s 4 IMG && echo hi | mcopy -i IMG - ::a.txt", FsFat, 2048, 512},
        {"mkfs.vfat", "mkfs.vfat -F 32 -s 8 -S 4096 IMG", FsFat32, 32768, 4096},
        {"mkntfs", "mkntfs -q -F -f -c 8192 IMG", FsNtfs, 8192, 512},
        {"mkfs.exfat", "mkfs.exfat -c 64K IMG", FsExfat, 65536, 512},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        if (runCommand(std::string("command -v ") + c.tool + " >/dev/null").status != 0) {
            SKIP_FOR_MISSING(std::string(c.tool) + " missing");
            continue;
        }
        const std::string image = dir.file(std::to_string(n++) + ".img");
        ASSERT_EQ(runCommand("truncate -s 64M " + shellQuote(image)).status, 0);
        const CommandResult made = runCommand(withImage(c.command, image) + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        const auto device = platform::openDevice(image);
        ASSERT_TRUE(device);
        const IdentifiedVolume id = identifyVolume(*device);
        ASSERT_EQ(id.kind(), c.kind) << id.name;
        ASSERT_TRUE(id.geometry);
        const VolumeGeometry& g = *id.geometry;
        EXPECT_EQ(g.ClusterSize, c.clusterBytes);
        EXPECT_EQ(g.SectorSize, c.sectorBytes);
        // The data area lies inside the volume and covers most of it.
        EXPECT_LE(g.DataOffset + g.ClusterCount * g.ClusterSize, device->size());
        EXPECT_GT(g.ClusterCount * g.ClusterSize, device->size() / 2);
        ASSERT_TRUE(g.clusterOffset(g.FirstCluster));
        EXPECT_EQ(g.clusterAt(*g.clusterOffset(g.FirstCluster + 3) + 1), g.FirstCluster + 3);
        EXPECT_FALSE(g.clusterOffset(g.FirstCluster + g.ClusterCount));
        // A fresh volume: its first clusters hold the file system's own
        // structures (the root folder, the bitmap, the MFT), its last ones
        // nothing.
        const std::unique_ptr<ClusterAllocation> allocation = id.fs->allocation(device, g);
        ASSERT_TRUE(allocation);
        const uint64_t last = g.FirstCluster + g.ClusterCount - 1;
        EXPECT_EQ(allocation->allocated(g.FirstCluster), true);
        EXPECT_EQ(allocation->allocated(last - 1), false);
        EXPECT_EQ(allocation->allocated(last + 1), std::nullopt);
    }
}

} // namespace
} // namespace rtv
