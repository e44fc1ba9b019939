// Disk-image containers made from a raw fixture with the tools people use
// (ewfacquire, qemu-img, split) must read back as exactly the raw image; a
// damaged one must be refused quickly with a message saying what is wrong.
#include "image/image.h"
#include "support/fixture_files.h"
#include "support/missing_equipment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

using rtv::test::runCommand;
using rtv::test::shellQuote;
using rtv::test::TempDir;

namespace {

constexpr const char* RawFixture = "sample/deleted-files.img.xz";

bool haveTool(const std::string& tool) {
    return runCommand("command -v " + shellQuote(tool) + " >/dev/null").status == 0;
}

// Runs `script` under bash with RAW (the raw image), DIR (the work folder)
// and HERE (this test's folder, for its helper scripts) set.
rtv::test::CommandResult make(const std::string& script, const std::string& raw,
                              const TempDir& dir) {
    const std::string here = rtv::test::fixturePath("../image");
    return runCommand("RAW=" + shellQuote(raw) + " DIR=" + shellQuote(dir.path()) +
                      " HERE=" + shellQuote(here) + " bash -euo pipefail -c " + shellQuote(script));
}

// The first offset where the device's bytes differ from `raw`, or -1 when
// every byte is the same and the sizes agree.
int64_t firstDifference(rtv::platform::Device& device, const std::vector<uint8_t>& raw) {
    if (device.size() != raw.size()) return int64_t(std::min<uint64_t>(device.size(), raw.size()));
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = 0; at < raw.size(); at += buffer.size()) {
        const int64_t got = device.readAt(at, buffer);
        const size_t want = std::min<size_t>(buffer.size(), raw.size() - at);
        if (got != int64_t(want)) return int64_t(at);
        if (std::memcmp(buffer.data(), raw.data() + at, want) != 0) {
            const auto mismatch =
                std::mismatch(buffer.begin(), buffer.begin() + long(want), raw.begin() + long(at));
            return int64_t(at) + (mismatch.first - buffer.begin());
        }
    }
    return -1;
}

// One raw image for the whole suite, and the containers made from it.
class Containers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        s_raw = rtv::test::unpackFixture(RawFixture, *s_dir);
        s_bytes = rtv::test::readWholeFile(s_raw);
    }
    static void TearDownTestSuite() {
        s_bytes.clear();
        s_dir.reset();
    }
    void SetUp() override {
        ASSERT_FALSE(s_bytes.empty()) << "the raw fixture could not be unpacked";
    }

    static std::unique_ptr<TempDir> s_dir;
    static std::string s_raw;
    static std::vector<uint8_t> s_bytes;
};
std::unique_ptr<TempDir> Containers::s_dir;
std::string Containers::s_raw;
std::vector<uint8_t> Containers::s_bytes;

struct MadeCase {
    const char* what;
    const char* tool;   // skipped (failed under CI) without it
    const char* script; // makes the container in DIR from RAW
    const char* open;   // the file opened, in DIR
    const char* container;
    uint32_t sectorSize;
};

const MadeCase MadeCases[] = {
    {"E01 in three segments", "ewfacquire",
     "ewfacquire -u -q -c none -S 20MiB -t \"$DIR/segments\" \"$RAW\"; "
     "test -f \"$DIR/segments.E03\"",
     "segments.E01", "E01", 512},
    {"E01 compressed, 4096-byte sectors", "ewfacquire",
     "ewfacquire -u -q -c deflate:best -P 4096 -t \"$DIR/packed\" \"$RAW\"", "packed.E01", "E01",
     4096},
    {"VHD fixed", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on \"$RAW\" \"$DIR/fixed.vhd\"",
     "fixed.vhd", "VHD", 512},
    {"VHD dynamic", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on \"$RAW\" "
     "\"$DIR/dynamic.vhd\"",
     "dynamic.vhd", "VHD", 512},
    {"VHD differencing, every block in its parent", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on \"$RAW\" "
     "\"$DIR/base.vhd\"; "
     "qemu-img create -q -f vpc -o subformat=dynamic,force_size=on \"$DIR/child.vhd\" $(stat -c %s "
     "\"$RAW\"); "
     "python3 \"$HERE/make_vhd_child.py\" \"$DIR/child.vhd\" \"$DIR/base.vhd\" 'C:\\VMs\\base.vhd'",
     "child.vhd", "VHD", 512},
    {"VHDX", "qemu-img", "qemu-img convert -f raw -O vhdx \"$RAW\" \"$DIR/disk.vhdx\"", "disk.vhdx",
     "VHDX", 512},
    {"VMDK monolithic sparse", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse \"$RAW\" \"$DIR/mono.vmdk\"",
     "mono.vmdk", "VMDK", 512},
    {"VMDK split into 2 GB extents", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse \"$RAW\" "
     "\"$DIR/split.vmdk\"; "
     "test -f \"$DIR/split-s001.vmdk\"",
     "split.vmdk", "VMDK", 512},
    {"VMDK stream-optimised", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized \"$RAW\" \"$DIR/stream.vmdk\"",
     "stream.vmdk", "VMDK", 512},
    {"qcow2", "qemu-img", "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/disk.qcow2\"",
     "disk.qcow2", "qcow2", 512},
    {"qcow2 overlay on a backing file", "qemu-img",
     "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/backing.qcow2\"; "
     "qemu-img create -q -f qcow2 -b backing.qcow2 -F qcow2 \"$DIR/overlay.qcow2\"",
     "overlay.qcow2", "qcow2", 512},
    {"split raw, letters", "split", "split -b 20M \"$RAW\" \"$DIR/x\"; test -f \"$DIR/xac\"", "xaa",
     "split raw", 512},
    {"split raw, numbers from 001", "split",
     "split -b 20M -d -a 3 --numeric-suffixes=1 \"$RAW\" \"$DIR/disk.\"; test -f \"$DIR/disk.003\"",
     "disk.001", "split raw", 512},
};

void PrintTo(const MadeCase& c, std::ostream* os) {
    *os << c.what;
}

class MadeContainers : public Containers, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(MadeContainers, ReadBackAsTheRawImage) {
    const MadeCase& c = GetParam();
    if (!haveTool(c.tool)) SKIP_FOR_MISSING(std::string(c.tool) + " is not installed");
    TempDir dir;
    const auto made = make(c.script, s_raw, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // Kept away from its maker's folder: its parent and extents are found
    // from its own place, not the current folder.
    const rtv::image::OpenedImage image = rtv::image::openImage(dir.file(c.open));
    ASSERT_TRUE(image.device) << image.error;
    EXPECT_EQ(image.container, c.container);
    EXPECT_EQ(image.device->sectorSize(), c.sectorSize);
    EXPECT_EQ(firstDifference(*image.device, s_bytes), -1);
    // Writes never reach the container.
    const uint8_t zero[512] = {};
    EXPECT_EQ(image.device->writeAt(0, zero), -1);
}

INSTANTIATE_TEST_SUITE_P(Tools, MadeContainers, ::testing::ValuesIn(MadeCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

struct DamagedCase {
    const char* what;
    const char* tool;
    const char* script;
    const char* open;
    const char* container; // still recognised by its signature
    const char* message;   // what the error must say
};

const DamagedCase DamagedCases[] = {
    {"E01 cut short", "ewfacquire",
     "ewfacquire -u -q -c deflate:fast -t \"$DIR/cut\" \"$RAW\"; truncate -s 100000 "
     "\"$DIR/cut.E01\"",
     "cut.E01", "E01", "segment cut.E01 is cut short"},
    {"E01 missing its second segment", "ewfacquire",
     "ewfacquire -u -q -c none -S 20MiB -t \"$DIR/gap\" \"$RAW\"; rm \"$DIR/gap.E02\"", "gap.E01",
     "E01", "the segment after gap.E01 is missing"},
    {"VHDX with both headers broken", "qemu-img",
     "qemu-img convert -f raw -O vhdx \"$RAW\" \"$DIR/broken.vhdx\"; "
     "for at in 65536 131072; do printf 'XXXX' | dd of=\"$DIR/broken.vhdx\" bs=1 seek=$at "
     "conv=notrunc status=none; "
     "done",
     "broken.vhdx", "VHDX", "image header: unsupported signature"},
    {"VHD dynamic with a broken dynamic header", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic \"$RAW\" \"$DIR/broken.vhd\"; "
     "printf 'XXXXXXXX' | dd of=\"$DIR/broken.vhd\" bs=1 seek=512 conv=notrunc status=none",
     "broken.vhd", "VHD", "dynamic disk header: unsupported signature"},
    {"VHD differencing without its parent", "qemu-img",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on \"$RAW\" "
     "\"$DIR/base.vhd\"; "
     "qemu-img create -q -f vpc -o subformat=dynamic,force_size=on \"$DIR/orphan.vhd\" $(stat -c "
     "%s \"$RAW\"); "
     "python3 \"$HERE/make_vhd_child.py\" \"$DIR/orphan.vhd\" \"$DIR/base.vhd\" 'gone.vhd'",
     "orphan.vhd", "VHD", "parent disk gone.vhd was not found"},
    {"VMDK missing its extent", "qemu-img",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse \"$RAW\" "
     "\"$DIR/lost.vmdk\"; "
     "rm \"$DIR/lost-s001.vmdk\"",
     "lost.vmdk", "VMDK", "extent files could not be opened: no such file"},
    {"qcow2 of an unknown version", "qemu-img",
     "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/future.qcow2\"; "
     "printf '\\x00\\x00\\x00\\x63' | dd of=\"$DIR/future.qcow2\" bs=1 seek=4 conv=notrunc "
     "status=none",
     "future.qcow2", "qcow2", "file header: unsupported format version: 99"},
    {"qcow2 overlay without its backing file", "qemu-img",
     "qemu-img convert -f raw -O qcow2 \"$RAW\" \"$DIR/gone.qcow2\"; "
     "qemu-img create -q -f qcow2 -b gone.qcow2 -F qcow2 \"$DIR/overlay.qcow2\"; rm "
     "\"$DIR/gone.qcow2\"",
     "overlay.qcow2", "qcow2", "gone.qcow2 was not found"},
    {"split raw missing a middle piece", "split",
     "split -b 20M -d -a 3 --numeric-suffixes=1 \"$RAW\" \"$DIR/disk.\"; rm \"$DIR/disk.002\"",
     "disk.001", "split raw", "disk.002 of the split image is missing"},
    {"split raw with a short middle piece", "split",
     "split -b 20M \"$RAW\" \"$DIR/x\"; truncate -s 1M \"$DIR/xab\"", "xaa", "split raw",
     "xab of the split image is shorter"},
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.what;
}

class DamagedContainers : public Containers, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedContainers, AreRefusedQuicklySayingWhy) {
    const DamagedCase& c = GetParam();
    if (!haveTool(c.tool)) SKIP_FOR_MISSING(std::string(c.tool) + " is not installed");
    TempDir dir;
    const auto made = make(c.script, s_raw, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto start = std::chrono::steady_clock::now();
    const rtv::image::OpenedImage image = rtv::image::openImage(dir.file(c.open));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(image.device);
    EXPECT_EQ(image.container, c.container);
    EXPECT_NE(image.error.find(c.message), std::string::npos) << image.error;
    // A damaged container is refused at once, not after minutes of retries.
    EXPECT_LT(took, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedContainers, ::testing::ValuesIn(DamagedCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// A chunk of an evidence file whose stored checksum no longer matches its
// data reads as unreadable, like a bad sector; the chunks around it read
// as the raw image.
TEST_F(Containers, EvidenceChunkFailingItsChecksumIsUnreadable) {
    if (!haveTool("ewfacquire")) SKIP_FOR_MISSING("ewfacquire is not installed");
    TempDir dir;
    const auto made = make("ewfacquire -u -q -c none -b 64 -t \"$DIR/flip\" \"$RAW\"", s_raw, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // The FAT32 boot sector: stored once uncompressed in its chunk (its
    // backup is in the same chunk).
    constexpr uint64_t BootAt = 1048576, ChunkSize = 64 * 512;
    std::vector<uint8_t> evidence = rtv::test::readWholeFile(dir.file("flip.E01"));
    const auto found = std::search(evidence.begin(), evidence.end(), s_bytes.begin() + BootAt,
                                   s_bytes.begin() + BootAt + 512);
    ASSERT_NE(found, evidence.end());
    const auto flipAt = (found - evidence.begin()) + 100;
    ASSERT_EQ(runCommand("printf '\\x5a' | dd of=" + shellQuote(dir.file("flip.E01")) +
                         " bs=1 seek=" + std::to_string(flipAt) + " conv=notrunc status=none")
                  .status,
              0);

    const rtv::image::OpenedImage image = rtv::image::openImage(dir.file("flip.E01"));
    ASSERT_TRUE(image.device) << image.error;
    std::vector<uint8_t> chunk(ChunkSize);
    std::vector<uint64_t> unreadable;
    for (uint64_t at = 0; at < s_bytes.size(); at += ChunkSize) {
        const int64_t got = image.device->readAt(at, chunk);
        if (got < 0) {
            EXPECT_EQ(image.device->lastError(), 5) << "EIO, as for a bad sector";
            unreadable.push_back(at);
            continue;
        }
        ASSERT_EQ(got, int64_t(ChunkSize));
        ASSERT_EQ(std::memcmp(chunk.data(), s_bytes.data() + at, ChunkSize), 0) << "at " << at;
    }
    EXPECT_EQ(unreadable, std::vector<uint64_t>{BootAt});
    // A larger read over the chunk fails as a whole; a second read of the
    // same chunk (from the library's cache) fails again.
    std::vector<uint8_t> big(1 << 20);
    EXPECT_EQ(image.device->readAt(BootAt - 65536, big), -1);
    EXPECT_EQ(image.device->readAt(BootAt + 512, std::span(chunk).first(512)), -1);
}

// The scans read one device from several threads at once.
TEST_F(Containers, ReadsFromSeveralThreadsAtOnce) {
    if (!haveTool("ewfacquire")) SKIP_FOR_MISSING("ewfacquire is not installed");
    TempDir dir;
    const auto made =
        make("ewfacquire -u -q -c deflate:fast -b 16 -t \"$DIR/shared\" \"$RAW\"", s_raw, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const rtv::image::OpenedImage image = rtv::image::openImage(dir.file("shared.E01"));
    ASSERT_TRUE(image.device) << image.error;
    constexpr int Threads = 4;
    std::vector<int> wrong(Threads, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < Threads; ++t)
        readers.emplace_back([&, t] {
            // Interleaved, odd-sized reads, so the threads keep moving the
            // handle between chunks.
            std::vector<uint8_t> buffer(12345);
            for (uint64_t at = uint64_t(t) * 4099; at + buffer.size() <= s_bytes.size();
                 at += 7 * 12345 * Threads)
                if (image.device->readAt(at, buffer) != int64_t(buffer.size()) ||
                    std::memcmp(buffer.data(), s_bytes.data() + at, buffer.size()) != 0)
                    ++wrong[size_t(t)];
        });
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
}

// Raw images and look-alikes are read as they are.
TEST_F(Containers, RawImagesAndOrdinaryNamesStayRaw) {
    TempDir dir;
    // A raw image whose name ends like a piece but with no second piece,
    // and images named like pieces that are separate disks ("card01").
    const auto made = make("cp \"$RAW\" \"$DIR/alone.001\"; cp \"$RAW\" \"$DIR/card01\"; "
                           "head -c 1M \"$RAW\" > \"$DIR/card02\"",
                           s_raw, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* name : {"alone.001", "card01"}) {
        const rtv::image::OpenedImage image = rtv::image::openImage(dir.file(name));
        ASSERT_TRUE(image.device) << name << ": " << image.error;
        EXPECT_EQ(image.container, "") << name;
        EXPECT_EQ(firstDifference(*image.device, s_bytes), -1) << name;
    }
    const rtv::image::OpenedImage missing = rtv::image::openImage(dir.file("absent.img"));
    EXPECT_FALSE(missing.device);
    EXPECT_FALSE(missing.error.empty());
}

} // namespace
