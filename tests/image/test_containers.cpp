// Disk-image containers made from a raw fixture with the tools people use
// (ewfacquire, qemu-img, split) must read back as exactly the raw image.
// (Damaged ones are refused through the command line: tests/cli.)
#include "image/image.h"
#include "support/disk_containers.h"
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

using rtv::test::haveTool;
using rtv::test::makeContainer;

// Runs a bash script with RAW and DIR set, as the recipes are.
rtv::test::CommandResult make(const char* script, const std::string& raw, const TempDir& dir) {
    return makeContainer({"", "", script, "", "", 0, ""}, raw, dir);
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
        s_raw = rtv::test::unpackFixture(rtv::test::ContainerSourceFixture, *s_dir);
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

class MadeContainers : public Containers,
                       public ::testing::WithParamInterface<rtv::test::ContainerRecipe> {};

TEST_P(MadeContainers, ReadBackAsTheRawImage) {
    const rtv::test::ContainerRecipe& c = GetParam();
    if (!haveTool(c.tool)) SKIP_FOR_MISSING(std::string(c.tool) + " is not installed");
    TempDir dir;
    const auto made = makeContainer(c, s_raw, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    // Opened from this process's folder, not the container's: its parent and
    // extents are found next to it.
    const rtv::image::OpenedImage image = rtv::image::openImage(dir.file(c.open));
    ASSERT_TRUE(image.device) << image.error;
    EXPECT_EQ(image.container, c.container);
    EXPECT_EQ(image.device->sectorSize(), c.sectorSize);
    EXPECT_EQ(firstDifference(*image.device, s_bytes), -1);
    // Writes never reach the container.
    const uint8_t zero[512] = {};
    EXPECT_EQ(image.device->writeAt(0, zero), -1);
}

INSTANTIATE_TEST_SUITE_P(Tools, MadeContainers, ::testing::ValuesIn(rtv::test::containerRecipes()),
                         [](const auto& info) { return rtv::test::recipeTestName(info.param); });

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
