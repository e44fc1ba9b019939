#include "common/byte_view.h"
#include "common/careful_read.h"
#include "common/drive_info.h"
#include "common/raw_reader.h"
#include "common/records.h"
#include "common/tbuffer.h"
#include "smartscan/disk_stream.h"
#include "platform/device.h"
#include "common/status.h"
#include "scan/engine_state.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <numeric>

using namespace rtv;

namespace {

// Collects the status lines the readers report.
class Lines final : public StatusSink {
public:
    int addLine(std::string_view text, int kind, bool dialog) override {
        lines.push_back(std::string(text));
        return int(lines.size()) - 1;
    }
    void replaceLast(std::string_view) override {}
    void setProgress(int) override {}
    bool any(std::string_view start) const {
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Bytes that differ from sector to sector and within one, so a read from
// the wrong place shows.
uint8_t patternAt(uint64_t i) { return static_cast<uint8_t>(i * 7 + i / 509); }

std::vector<uint8_t> volumeBytes(size_t bytes, uint8_t sectorsPerCluster, uint64_t totalSectors) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = patternAt(i);
    // A FAT32-style boot sector: 32-bit count, extended signature at 0x42,
    // nothing at 0x28 that looks like an NTFS count.
    std::fill(v.begin(), v.begin() + 512, 0);
    v[0x0D] = sectorsPerCluster;
    putLe(&v[0x20], totalSectors, 4);
    v[0x42] = 0x29;
    return v;
}

// One letterless drive at CurrentDrive whose volume is a registered device.
class Readers : public ::testing::Test {
protected:
    void SetUp() override {
        setStatusSink(&m_lines);
        m_counter = std::make_shared<platform::ReadCounter>();
    }
    void TearDown() override {
        setStatusSink(nullptr);
        platform::registerDevice("mem:vol", nullptr);
        platform::registerDevice("mem:other", nullptr);
        resetEngineState();
    }
    // Installs `bytes` as the current drive, reads counted, optionally through
    // a fault rule.
    void useVolume(std::vector<uint8_t> bytes, uint32_t sectorSize = 512, platform::FaultRule fault = {}) {
        m_bytes = bytes;
        platform::DevicePtr dev = platform::makeMemoryDevice(std::move(bytes), sectorSize);
        if (fault) dev = platform::makeFaultDevice(dev, fault);
        platform::registerDevice("mem:vol", platform::makeCountingDevice(dev, m_counter));
        DriveList.assign(1, DriveInfo{});
        DriveList[0].VolumeName = "mem:vol";
        DriveList[0].Index = 0;
        CurrentDrive = 0;
    }
    std::vector<uint8_t> expect(uint64_t offset, size_t count) const {
        return std::vector<uint8_t>(m_bytes.begin() + long(offset), m_bytes.begin() + long(offset + count));
    }

    Lines m_lines;
    std::shared_ptr<platform::ReadCounter> m_counter;
    std::vector<uint8_t> m_bytes;
};

} // namespace

TEST_F(Readers, BootSectorCountFollowsItsOrderOfPreference) {
    struct Case {
        const char* what;
        bool ignoreNtfs;
        std::function<void(uint8_t*)> boot;
        int64_t total;
    };
    const Case cases[] = {
        {"NTFS 64-bit count", false, [](uint8_t* b) { putLe(b + 0x28, 1'000'000, 8); putLe(b + 0x20, 5, 4); b[0x26] = 0x29; }, 1'000'000},
        {"NTFS count ignored: FAT32 signature and 32-bit count", true,
         [](uint8_t* b) { putLe(b + 0x28, 1'000'000, 8); putLe(b + 0x20, 500'000, 4); b[0x42] = 0x29; }, 500'000},
        {"FAT12 label: 16-bit count though the 32-bit one is 0", true,
         [](uint8_t* b) { std::copy_n("FAT12   ", 8, b + 0x36); putLe(b + 0x13, 2880, 2); b[0x26] = 0x29; }, 2880},
        {"FAT16 signature 0x28", true, [](uint8_t* b) { b[0x26] = 0x28; putLe(b + 0x20, 70'000, 4); }, 70'000},
        {"no signature, media 0xF0: tracks x heads x 80", true,
         [](uint8_t* b) { b[0x15] = 0xF0; putLe(b + 0x18, 18, 2); putLe(b + 0x1A, 2, 2); }, 2880},
        {"nothing known", false, [](uint8_t* b) { b[0x15] = 0xF8; }, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> vol(64 * 512, 0);
        vol[0x0D] = 4;
        c.boot(vol.data());
        useVolume(vol);
        auto buf = TBuffer::CreateForDrive("?", c.ignoreNtfs, 8);
        EXPECT_EQ(buf->OpenState, 0) << c.what;
        EXPECT_EQ(ByteView(buf->bootSector(), 512).i64le(0x28), c.total) << c.what;
        EXPECT_EQ(buf->SectorsPerCluster, 4) << c.what;
        EXPECT_EQ(buf->ClusterCount, c.total / 4) << c.what;
    }
}

TEST_F(Readers, OpenStatesForZeroSectorsPerClusterAndAnUnreadableDrive) {
    std::vector<uint8_t> vol(8 * 512, 0);
    useVolume(vol);
    auto zero = TBuffer::CreateForDrive("?", false, 8);
    EXPECT_EQ(zero->OpenState, 1);
    EXPECT_TRUE(m_lines.any("Sector Per Cluster - Zero"));

    useVolume(vol, 512, [](uint64_t, uint64_t) { return -1; });
    auto unreadable = TBuffer::CreateForDrive("?", false, 8);
    EXPECT_EQ(unreadable->OpenState, 2);
    EXPECT_TRUE(m_lines.any("Unable to read drive. Administrator rights may be required."));
    uint8_t dest[16];
    EXPECT_EQ(unreadable->ReadBytes(16, dest, 0).delivered, 0u);

    // An entry whose device cannot be opened (it has none yet).
    DriveList[0].VolumeName = "mem:nothing-by-this-name";
    DriveList[0].Device = nullptr;
    auto missing = TBuffer::CreateByName("?");
    EXPECT_EQ(missing->OpenState, 1);
    EXPECT_TRUE(m_lines.any("Open disk error"));
}

TEST_F(Readers, ReadBytesServesTheWindowWithoutTheDevice) {
    useVolume(volumeBytes(256 * 512, 4, 256));
    auto buf = TBuffer::CreateForDrive("?", false, 16);
    const uint64_t afterBoot = m_counter->reads;
    std::vector<uint8_t> out(100);
    ASSERT_EQ(buf->ReadBytes(100, out.data(), 1000).delivered, 100u);
    EXPECT_EQ(out, expect(1000, 100));
    EXPECT_EQ(m_counter->reads, afterBoot + 1);
    EXPECT_EQ(buf->WindowStart, 1);
    EXPECT_EQ(buf->WindowEnd, 17);
    // Anything inside sectors 1..16, up to the window's last byte.
    const std::pair<int64_t, uint32_t> inside[] = {{512, 1}, {3000, 900}, {17 * 512 - 300, 300}};
    for (auto [offset, count] : inside) {
        out.assign(count, 0);
        ASSERT_EQ(buf->ReadBytes(count, out.data(), offset).delivered, count);
        EXPECT_EQ(out, expect(uint64_t(offset), count));
    }
    EXPECT_EQ(m_counter->reads, afterBoot + 1);
    // One byte past it reads the device again.
    out.assign(2, 0);
    ASSERT_EQ(buf->ReadBytes(2, out.data(), 17 * 512 - 1).delivered, 2u);
    EXPECT_EQ(out, expect(17 * 512 - 1, 2));
    EXPECT_EQ(m_counter->reads, afterBoot + 2);
}

TEST_F(Readers, AReadPastTheWindowEndGoesOnWithTheNextWindow) {
    useVolume(volumeBytes(256 * 512, 1, 256));
    auto buf = TBuffer::CreateForDrive("?", false, 4);
    const uint64_t afterBoot = m_counter->reads;
    // Starts inside sector 3 and needs 3000 bytes: windows 3..6 and 7..10.
    std::vector<uint8_t> out(3000);
    ASSERT_EQ(buf->ReadBytes(3000, out.data(), 3 * 512 + 100).delivered, 3000u);
    EXPECT_EQ(out, expect(3 * 512 + 100, 3000));
    EXPECT_EQ(m_counter->reads, afterBoot + 2);
    EXPECT_EQ(buf->WindowStart, 7);
    EXPECT_EQ(buf->WindowEnd, 11);
    // Large requests go to the device in whole windows, never byte by byte.
    EXPECT_EQ(m_counter->bytes - 512, 2u * 4 * 512);
}

TEST_F(Readers, ReadsStopAtTheLastWholeCluster) {
    // 100 sectors on the device, 90 in the boot sector's count, 8 per
    // cluster: 11 clusters, so sectors 88 and on are never read.
    useVolume(volumeBytes(100 * 512, 8, 90));
    auto buf = TBuffer::CreateForDrive("?", false, 16);
    ASSERT_EQ(buf->readableSectors(), 88);
    std::vector<uint8_t> out(4096, 0xEE);
    const ReadResult r = buf->ReadBytes(4096, out.data(), 86 * 512);
    EXPECT_EQ(r.delivered, 1024u);
    EXPECT_EQ(r.stop, ReadStop::End);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 1024), expect(86 * 512, 1024));
    EXPECT_EQ(out[1024], 0);
    EXPECT_EQ(buf->ReadBytes(10, out.data(), 88 * 512).delivered, 0u);
    EXPECT_EQ(buf->ReadBytes(10, out.data(), -512).delivered, 0u);
    EXPECT_EQ(buf->ReadBytes(0, out.data(), 0).delivered, 0u);
}

// One contract for every reader: Whole with bad sectors as zeros, End where
// the device (or the window's volume) ends, Refused outside any device, and
// zeros past what was delivered. The device's end is never reported.
TEST_F(Readers, EveryReaderKeepsTheReadContract) {
    enum Via { Window, Raw, RawAligned, Stream };
    const struct {
        const char* name;
        Via via;
        int64_t end; // where this reader's device or volume ends
    } readers[] = {
        {"window", Window, 88 * 512}, // the last whole cluster
        {"raw", Raw, 100 * 512},
        {"raw aligned", RawAligned, 100 * 512},
        {"stream", Stream, 100 * 512},
    };
    const struct {
        const char* what;
        bool fromEnd; // `offset` counts from the reader's end
        int64_t offset;
        uint32_t count;
        ReadStop stop;
        int64_t delivered; // -1: count
    } cases[] = {
        {"inside", false, 10 * 512 + 7, 1000, ReadStop::Whole, -1},
        {"over a bad sector", false, 49 * 512 + 100, 1536, ReadStop::Whole, -1},
        {"across the end", true, -300, 1000, ReadStop::End, 300},
        {"at the end", true, 0, 10, ReadStop::End, 0},
        {"before the start", false, -512, 100, ReadStop::Refused, 0},
    };
    for (const auto& reader : readers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + ": " + c.what);
            forgetBadSectors();
            useVolume(volumeBytes(100 * 512, 8, 90), 512, [](uint64_t offset, uint64_t size) -> int64_t {
                return offset < 51 * 512 && offset + size > 50 * 512 ? -1 : int64_t(size);
            });
            DriveList[0].SectorSize = 512;
            const int64_t offset = c.fromEnd ? reader.end + c.offset : c.offset;
            std::vector<uint8_t> out(c.count, 0xEE);
            std::unique_ptr<TBuffer> buf;
            std::unique_ptr<TCurrentDiskStream> stream;
            m_lines.lines.clear();
            ReadResult r;
            switch (reader.via) {
            case Window:
                buf = TBuffer::CreateForDrive("?", false, 16);
                r = buf->ReadBytes(c.count, out.data(), offset);
                break;
            case Raw:
                ASSERT_TRUE(OpenRawDevice("mem:vol"));
                r = RawRead(out.data(), c.count, offset);
                break;
            case RawAligned:
                ASSERT_TRUE(OpenRawDevice("mem:vol"));
                r = RawReadAligned(out.data(), c.count, offset);
                break;
            case Stream:
                stream = std::make_unique<TCurrentDiskStream>(platform::openDevice("mem:vol"), "mem:vol");
                r = stream->ReadAt(offset, out.data(), c.count);
                break;
            }
            const size_t delivered = c.delivered < 0 ? c.count : size_t(c.delivered);
            EXPECT_EQ(r.stop, c.stop);
            EXPECT_EQ(r.delivered, delivered);
            std::vector<uint8_t> want(c.count, 0);
            for (size_t i = 0; i < delivered; ++i)
                if ((uint64_t(offset) + i) / 512 != 50) want[i] = patternAt(uint64_t(offset) + i);
            EXPECT_EQ(out, want);
            for (const auto& line : m_lines.lines)
                EXPECT_EQ(line.find("ReadCount"), std::string::npos) << line;
        }
    }
    forgetBadSectors();
}

TEST_F(Readers, AVolumeLongerThanItsDeviceIsReportedOnce) {
    // The boot sector claims 120 sectors; the image holds 100.
    useVolume(volumeBytes(100 * 512, 1, 120));
    auto buf = TBuffer::CreateForDrive("?", false, 16);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(buf->ReadBytes(4096, out.data(), 98 * 512).stop, ReadStop::End);
    EXPECT_EQ(buf->ReadBytes(512, out.data(), 110 * 512).delivered, 0u);
    // A second reader of the same volume says nothing more.
    auto again = TBuffer::CreateForDrive("?", false, 16);
    EXPECT_EQ(again->ReadBytes(4096, out.data(), 98 * 512).stop, ReadStop::End);
    size_t told = 0;
    for (const auto& line : m_lines.lines) {
        told += line.find("is larger than its device") != std::string::npos;
        EXPECT_EQ(line.find("Read Error"), std::string::npos) << line;
    }
    EXPECT_EQ(told, 1u);
    forgetBadSectors();
}

TEST_F(Readers, ARequestEndingPast2To63IsPastTheDevice) {
    // A damaged boot sector claims nearly 2^63 bytes, so cluster numbers up
    // there pass the volume's bounds; the window still holds sectors 1..16.
    auto vol = volumeBytes(100 * 512, 1, 100);
    putLe(&vol[0x28], uint64_t(INT64_MAX / 512), 8);
    useVolume(vol);
    auto buf = TBuffer::CreateForDrive("?", false, 16);
    std::vector<uint8_t> out(4096, 0xEE);
    ASSERT_TRUE(buf->ReadBytes(100, out.data(), 1000).whole());
    out.assign(4096, 0xEE);
    const ReadResult r = buf->ReadBytes(4096, out.data(), INT64_MAX - 100);
    EXPECT_EQ(r.delivered, 0u);
    EXPECT_EQ(r.stop, ReadStop::End);
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 0));
}

TEST_F(Readers, AShortDeviceReadGoesOnAfterWhatArrived) {
    // Every read that starts at sector 32 delivers only 700 bytes: the rest
    // is asked for again from where it stopped, and the window comes whole.
    useVolume(volumeBytes(256 * 512, 1, 256), 512,
              [](uint64_t offset, uint64_t size) -> int64_t { return offset == 32 * 512 ? 700 : int64_t(size); });
    auto buf = TBuffer::CreateForDrive("?", false, 16);
    std::vector<uint8_t> out(2000, 0);
    EXPECT_EQ(buf->ReadBytes(2000, out.data(), 32 * 512).delivered, 2000u);
    EXPECT_EQ(out, expect(32 * 512, 2000));
    EXPECT_EQ(buf->WindowBytes, 16u * 512);
    EXPECT_FALSE(m_lines.any("Read Error"));
}

// A disk with bad sectors: every read that touches one fails, as a failing
// drive's does. Each case reads a range through one of the readers and
// checks that every readable byte arrives, the bad sectors come as zeros,
// they are counted once, and the next read never asks the device for them.
TEST_F(Readers, UnreadableSectorsCostOnlyThemselves) {
    enum Via { Window, Raw, RawAligned };
    struct Case {
        const char* what;
        Via via;
        std::vector<uint64_t> bad; // sector numbers
        uint64_t offset;
        uint32_t count;
        uint32_t windowSectors;
    };
    const Case cases[] = {
        {"one sector inside a window", Window, {40}, 32 * 512, 16 * 512, 16},
        {"a run of sectors over two windows", Window, {46, 47, 48, 49, 50}, 40 * 512 + 100, 20 * 512, 16},
        {"a request that starts in a bad sector", Window, {64}, 64 * 512 + 300, 1000, 8},
        {"every other sector", Window, {80, 82, 84, 86, 88, 90, 92, 94}, 80 * 512, 16 * 512, 16},
        {"the device's last sector", Window, {255}, 250 * 512, 6 * 512, 8},
        {"raw block with two bad sectors", Raw, {100, 107}, 96 * 512, 64 * 512, 0},
        {"raw block ending on a bad sector", Raw, {127}, 120 * 512, 8 * 512, 0},
        {"aligned piece inside a bad sector", RawAligned, {130}, 130 * 512 + 32, 32, 0},
        {"aligned piece next to a bad sector", RawAligned, {131}, 132 * 512 + 32, 32, 0},
    };
    for (const Case& c : cases) {
        forgetBadSectors();
        auto asked = std::make_shared<std::map<uint64_t, int>>(); // bad sector -> times asked
        const std::set<uint64_t> bad(c.bad.begin(), c.bad.end());
        useVolume(volumeBytes(256 * 512, 1, 256), 512, [bad, asked](uint64_t offset, uint64_t size) -> int64_t {
            bool hit = false;
            for (uint64_t s = offset / 512; s * 512 < offset + size; ++s)
                if (bad.count(s)) {
                    ++(*asked)[s];
                    hit = true;
                }
            return hit ? -1 : int64_t(size);
        });
        DriveList[0].SectorSize = 512;
        std::vector<uint8_t> want = expect(c.offset, c.count);
        uint64_t badBytes = 0;
        for (uint64_t i = 0; i < c.count; ++i)
            if (bad.count((c.offset + i) / 512)) {
                want[i] = 0;
                ++badBytes;
            }
        std::unique_ptr<TBuffer> buf;
        if (c.via == Window) buf = TBuffer::CreateForDrive("?", false, c.windowSectors);
        else ASSERT_TRUE(OpenRawDevice("mem:vol"));
        auto readOnce = [&](std::vector<uint8_t>& out) -> uint64_t {
            if (c.via == Window) return buf->ReadBytes(c.count, out.data(), int64_t(c.offset)).delivered;
            if (c.via == Raw) return RawRead(out.data(), c.count, int64_t(c.offset)).delivered;
            return RawReadAligned(out.data(), c.count, int64_t(c.offset)).delivered;
        };
        std::vector<uint8_t> out(c.count, 0xEE);
        UnreadableTally tally;
        EXPECT_EQ(readOnce(out), c.count) << c.what;
        EXPECT_EQ(out, want) << c.what;
        EXPECT_EQ(tally.bytes(), badBytes) << c.what;
        // The window or the raw block may hold sectors around the request;
        // those bad ones count too, each once.
        EXPECT_GE(UnreadableSectorCount(), (badBytes + 511) / 512) << c.what;
        EXPECT_LE(UnreadableSectorCount(), c.bad.size()) << c.what;
        EXPECT_TRUE(m_lines.any("Read Error: ")) << c.what;

        // Again from scratch: the device is never asked for a known bad
        // sector, the bytes and the tally are the same, nothing new counts.
        const auto firstAsks = *asked;
        const uint64_t counted = UnreadableSectorCount();
        if (c.via == Window) buf = TBuffer::CreateForDrive("?", false, c.windowSectors);
        else ASSERT_TRUE(OpenRawDevice("mem:vol"));
        out.assign(c.count, 0xEE);
        UnreadableTally again;
        EXPECT_EQ(readOnce(out), c.count) << c.what;
        EXPECT_EQ(out, want) << c.what;
        EXPECT_EQ(again.bytes(), badBytes) << c.what;
        EXPECT_EQ(*asked, firstAsks) << c.what;
        EXPECT_EQ(UnreadableSectorCount(), counted) << c.what;
    }
    forgetBadSectors();
}

// Time on a bad stretch stays bounded: a failed read is halved, pieces of
// eight sectors are read one by one, and no sector is ever asked for alone
// twice in a run.
TEST_F(Readers, BadStretchesCostABoundedNumberOfReads) {
    const struct {
        const char* what;
        uint64_t from, to; // bad sectors
        uint64_t maxReads; // for one 128-sector window
    } cases[] = {
        {"one bad sector", 77, 78, 24},
        {"sixteen in a row", 70, 86, 40},
        {"the whole window", 64, 192, 128 + 40},
    };
    for (const auto& c : cases) {
        forgetBadSectors();
        useVolume(volumeBytes(256 * 512, 1, 256), 512, [c](uint64_t offset, uint64_t size) -> int64_t {
            return offset < c.to * 512 && offset + size > c.from * 512 ? -1 : int64_t(size);
        });
        auto buf = TBuffer::CreateForDrive("?", false, 128);
        const uint64_t before = m_counter->reads;
        std::vector<uint8_t> out(128 * 512);
        ASSERT_EQ(buf->ReadBytes(uint32_t(out.size()), out.data(), 64 * 512).delivered, out.size()) << c.what;
        EXPECT_LE(m_counter->reads - before, c.maxReads) << c.what;
        EXPECT_EQ(UnreadableSectorCount(), c.to - c.from) << c.what;
        // The same window again, from a new reader: only the good stretches
        // between the known bad ones are read.
        const uint64_t again = m_counter->reads;
        buf = TBuffer::CreateForDrive("?", false, 128);
        ASSERT_EQ(buf->ReadBytes(uint32_t(out.size()), out.data(), 64 * 512).delivered, out.size()) << c.what;
        EXPECT_LE(m_counter->reads - again, 3u) << c.what; // boot sector, before and after the stretch
    }
    forgetBadSectors();
}

// The message names the sectors that were found bad by the read it reports:
// a stretch that joins sectors known before to new ones starts at the first
// new one.
TEST_F(Readers, TheBadSectorMessageNamesTheFirstNewSector) {
    const struct {
        const char* what;
        uint32_t readBefore; // sectors read from sector 0 by an earlier reader
        const char* told;    // the message of the read of sectors 0..127
    } cases[] = {
        {"all new", 0, "Read Error: 64 unreadable sectors from sector 32 of mem:vol"},
        {"the stretch before it known", 64, "Read Error: 32 unreadable sectors from sector 64 of mem:vol"},
        {"part of it known", 80, "Read Error: 16 unreadable sectors from sector 80 of mem:vol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forgetBadSectors();
        // Sectors 32..95 cannot be read.
        useVolume(volumeBytes(256 * 512, 1, 256), 512, [](uint64_t offset, uint64_t size) -> int64_t {
            return offset < 96 * 512 && offset + size > 32 * 512 ? -1 : int64_t(size);
        });
        std::vector<uint8_t> out(128 * 512);
        if (c.readBefore) {
            auto before = TBuffer::CreateForDrive("?", false, c.readBefore);
            ASSERT_TRUE(before->ReadBytes(c.readBefore * 512, out.data(), 0).whole());
        }
        m_lines.lines.clear();
        ASSERT_TRUE(TBuffer::CreateForDrive("?", false, 128)->ReadBytes(uint32_t(out.size()), out.data(), 0).whole());
        EXPECT_TRUE(m_lines.any(c.told));
        EXPECT_EQ(UnreadableSectorCount(), 64u);
    }
    forgetBadSectors();
}

TEST_F(Readers, AVolumeOf4096ByteSectorsOnA512ByteDeviceIsReadToItsEnd) {
    // 64 volume sectors of 4096 bytes are 512 of the device's.
    std::vector<uint8_t> v = volumeBytes(64 * 4096, 1, 64);
    putLe(&v[0x0B], 4096, 2);
    useVolume(v, 512);
    auto buf = TBuffer::CreateForDrive("?", false, 8);
    EXPECT_EQ(buf->readableSectors(), 512);
    std::vector<uint8_t> out(100);
    ASSERT_EQ(buf->ReadBytes(100, out.data(), 63 * 4096).delivered, 100u);
    EXPECT_EQ(out, expect(63 * 4096, 100));
}

TEST_F(Readers, ADeviceWith4096ByteSectorsKeepsTheWindowsSectorCount) {
    // 64 sectors of 4096 bytes, one sector per cluster.
    useVolume(volumeBytes(64 * 4096, 1, 64), 4096);
    auto buf = TBuffer::CreateForDrive("?", false, 8);
    EXPECT_EQ(buf->SectorSize, 4096);
    EXPECT_EQ(buf->Data.size(), 8u * 4096);
    EXPECT_EQ(buf->WindowBytes, 8u * 4096);
    std::vector<uint8_t> out(5000);
    ASSERT_EQ(buf->ReadBytes(5000, out.data(), 4096 * 3 + 10).delivered, 5000u);
    EXPECT_EQ(out, expect(4096 * 3 + 10, 5000));
    EXPECT_EQ(buf->WindowStart, 3);
    EXPECT_EQ(buf->WindowEnd, 11);

    // A copy takes the sector size and geometry, and opens the device anew.
    auto copy = TBuffer::CreateCopy(*buf, 2);
    EXPECT_EQ(copy->SectorSize, 4096);
    EXPECT_EQ(copy->ClusterCount, buf->ClusterCount);
    EXPECT_EQ(std::memcmp(copy->bootSector(), buf->bootSector(), 512), 0);
    const uint64_t before = m_counter->reads;
    ASSERT_EQ(copy->ReadBytes(100, out.data(), 40 * 4096).delivered, 100u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 100), expect(40 * 4096, 100));
    EXPECT_EQ(m_counter->reads, before + 1);
    EXPECT_EQ(copy->WindowEnd - copy->WindowStart, 2);
}

TEST_F(Readers, FirstSectorOfEachLetterlessDriveIsItsOwn) {
    std::vector<uint8_t> a(4096, 0xA1), b(4096, 0xB2);
    useVolume(a);
    platform::registerDevice("mem:other", platform::makeMemoryDevice(b));
    DriveList.push_back(DriveInfo{});
    DriveList[1].VolumeName = "mem:other";
    DriveList[1].Index = 1;
    uint8_t sector[512];
    ASSERT_TRUE(ReadFirstSector("?", 1, sector));
    EXPECT_EQ(sector[0], 0xB2);
    ASSERT_TRUE(ReadFirstSector("?", 0, sector));
    EXPECT_EQ(sector[0], 0xA1);
    EXPECT_EQ(CurrentDrive, 0);
}

TEST_F(Readers, RawReadRemembersTheLastBlock) {
    useVolume(volumeBytes(64 * 512, 1, 64));
    RawReader.FatCopyDecided = false;
    RawReader.UseSecondaryFat = false;
    ASSERT_TRUE(OpenRawDevice("mem:vol"));
    EXPECT_TRUE(RawReader.FatCopyDecided);
    EXPECT_TRUE(RawReader.UseSecondaryFat);
    std::vector<uint8_t> out(4096);
    const struct {
        int64_t count, offset;
        bool device;
    } steps[] = {
        {2048, 4096, true},  // first read
        {2048, 4096, false}, // same again
        {512, 4096, false},  // smaller, same offset
        {4096, 4096, true},  // larger
        {512, 4608, true},   // another offset
    };
    for (const auto& s : steps) {
        const uint64_t before = m_counter->reads;
        ASSERT_TRUE(RawRead(out.data(), s.count, s.offset).whole());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + s.count), expect(uint64_t(s.offset), size_t(s.count)));
        EXPECT_EQ(m_counter->reads - before, s.device ? 1u : 0u) << s.count << "@" << s.offset;
    }
    // Reopening forgets it.
    ASSERT_TRUE(OpenRawDevice("mem:vol"));
    EXPECT_EQ(RawReader.LastRead.Count, 0);
    EXPECT_FALSE(OpenRawDevice("mem:nothing-by-this-name"));
    EXPECT_EQ(RawRead(out.data(), 512, 0).stop, ReadStop::Refused);
}

TEST_F(Readers, RawReadAlignedReadsWholeSectorsFromTheRegionStart) {
    useVolume(volumeBytes(64 * 512, 1, 64));
    ASSERT_TRUE(OpenRawDevice("mem:vol"));
    std::vector<uint8_t> out(1024, 0);
    // No sector size known yet: nothing is read.
    EXPECT_EQ(RawReadAligned(out.data(), 512, 0).stop, ReadStop::Refused);
    DriveList[0].SectorSize = 512;
    DriveList[0].StartOffset = 8 * 512; // a region that starts at sector 8

    const struct {
        int64_t count, offset, copied;
    } cases[] = {
        {700, 512, 700}, // a count that is not whole sectors
        {4, 100, 4},     // a piece inside one sector
        {4, 510, 4},     // a piece over a sector boundary still comes whole
        {100, 0, 100},
        {1024, 256, 1024},           // from inside a sector
        {1024, 55 * 512 + 256, 256}, // to the device's end
    };
    for (const auto& c : cases) {
        out.assign(1024, 0);
        const ReadResult r = RawReadAligned(out.data(), c.count, c.offset);
        const int64_t copied = int64_t(r.delivered);
        EXPECT_EQ(copied, c.copied) << c.count << "@" << c.offset;
        EXPECT_EQ(r.whole(), c.copied == c.count) << c.count << "@" << c.offset;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + copied), expect(uint64_t(8 * 512 + c.offset), size_t(copied)));
    }
}

TEST_F(Readers, EntryBytesComeFromTheFilesOwnDrive) {
    useVolume(std::vector<uint8_t>(64 * 512, 0x11)); // drive 0: another volume
    std::vector<uint8_t> mine = volumeBytes(64 * 512, 4, 64);
    platform::registerDevice("mem:other", platform::makeMemoryDevice(mine));
    DriveList.push_back(DriveInfo{});
    DriveList[1].VolumeName = "mem:other";
    DriveList[1].Index = 1;
    FileInfo file;
    file.EngineKind = EngineNtfs;
    file.DriveIndex = 1;
    file.EntryPos = 2;      // cluster 2 of 4 sectors
    file.EntryOffset = 1024; // two sectors into it
    std::vector<uint8_t> out(1024, 0);
    ASSERT_TRUE(ReadEntryBytes(file, out.data(), 4, 512));
    EXPECT_EQ(out, std::vector<uint8_t>(mine.begin() + 10 * 512, mine.begin() + 11 * 512 + 512));
    EXPECT_EQ(CurrentDrive, 0);

    file.EngineKind = EngineFat32;
    EXPECT_FALSE(ReadEntryBytes(file, out.data(), 4, 512));
    file.EngineKind = EngineNtfs;
    file.EntryPos = 0;
    EXPECT_FALSE(ReadEntryBytes(file, out.data(), 4, 512));
}
