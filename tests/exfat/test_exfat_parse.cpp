// Hand-made boot regions and entry sets: what the parsers accept and what
// they refuse.
#include "exfat_test_support.h"

#include "exfat/exfat_entry.h"

#include <gtest/gtest.h>

#include <functional>

namespace rtv {
namespace {

using namespace exfattest;

// One row of the boot-region table. The geometry hook edits fields before makeBootRegion lays out
// the bytes, so a bad field goes out with a matching checksum. The bytes hook edits the finished
// region. Only the name, signature and BPB-zero rows set reseal; resealing lets those edits get
// past the checksum, so the parser must refuse them for what they are.
struct BootCase {
    const char* name;
    std::function<void(ExfatGeometry&)> geometry;      // before the region is built
    std::function<void(std::vector<uint8_t>&)> bytes;  // after (resealed unless noted)
    bool reseal;
    bool accepted;
};

// Every row starts from smallGeometry. The cluster rows show the size limit: 512-byte sectors with
// a cluster shift of 16 give 512 << 16 = 32 MiB and are accepted, while shift 17 gives 64 MiB and
// is refused. The sector rows accept shift 12 (4096) and refuse 8 (256) and 13 (8192).
TEST(ExfatBoot, RegionTable) {
    auto none = [](ExfatGeometry&) {};
    auto same = [](std::vector<uint8_t>&) {};
    const BootCase cases[] = {
        {"plain 512-byte sectors", none, same, false, true},
        {"4096-byte sectors", [](ExfatGeometry& g) { g.BytesPerSectorShift = 12; g.SectorsPerClusterShift = 0; }, same, false, true},
        {"32 MiB clusters", [](ExfatGeometry& g) { g.SectorsPerClusterShift = 16; g.ClusterCount = 10; g.VolumeLength = 256 + (10u << 16); }, same, false, true},
        {"64 MiB clusters", [](ExfatGeometry& g) { g.SectorsPerClusterShift = 17; g.ClusterCount = 10; g.VolumeLength = 256 + (10u << 17); }, same, false, false},
        {"256-byte sectors", [](ExfatGeometry& g) { g.BytesPerSectorShift = 8; }, same, false, false},
        {"8192-byte sectors", [](ExfatGeometry& g) { g.BytesPerSectorShift = 13; }, same, false, false},
        {"three FATs", [](ExfatGeometry& g) { g.NumberOfFats = 3; }, same, false, false},
        {"FAT inside the boot regions", [](ExfatGeometry& g) { g.FatOffset = 12; }, same, false, false},
        {"FAT too short", [](ExfatGeometry& g) { g.FatLength = 7; }, same, false, false},
        {"heap overlaps the FAT", [](ExfatGeometry& g) { g.ClusterHeapOffset = 130; }, same, false, false},
        {"heap past the volume", [](ExfatGeometry& g) { g.VolumeLength = 256 + 8000 - 1; }, same, false, false},
        {"no clusters", [](ExfatGeometry& g) { g.ClusterCount = 0; }, same, false, false},
        {"root outside the heap", [](ExfatGeometry& g) { g.RootCluster = 1002; }, same, false, false},
        {"root cluster 1", [](ExfatGeometry& g) { g.RootCluster = 1; }, same, false, false},
        // The checksum leaves out the flags and the percentage in use.
        {"volume flags changed", none, [](std::vector<uint8_t>& r) { r[106] ^= 2; r[112] = 55; }, false, true},
        {"checksum mismatch", none, [](std::vector<uint8_t>& r) { r[500] ^= 1; }, false, false},
        {"checksum sector damaged", none, [](std::vector<uint8_t>& r) { r[11 * 512 + 300] ^= 1; }, false, false},
        {"wrong name", none, [](std::vector<uint8_t>& r) { r[3] = 'N'; }, true, false},
        {"no signature", none, [](std::vector<uint8_t>& r) { r[510] = 0; }, true, false},
        {"BPB area not zero", none, [](std::vector<uint8_t>& r) { r[20] = 1; }, true, false},
        {"cut short", none, [](std::vector<uint8_t>& r) { r.resize(11 * 512); }, false, false},
    };
    // The rows are independent: each builds a fresh region from a fresh geometry.
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExfatGeometry g = smallGeometry();
        c.geometry(g);
        std::vector<uint8_t> region = makeBootRegion(g);
        c.bytes(region);
        // This reseal comes after the damage, so the region's checksum covers the edited bytes.
        // The row at 11 * 512 + 300 corrupts the checksum sector itself. The cut-short row keeps
        // 11 sectors and so drops that sector.
        if (c.reseal) resealBootRegion(region.data(), g.sectorBytes());
        const ExfatBootCheck check = parseExfatBootRegion(ByteView(region.data(), region.size()));
        // The problem text is streamed out so a failing row shows the parser's own reason.
        EXPECT_EQ(check.geometry.has_value(), c.accepted) << check.problem;
        // An accepted region must report the same cluster count, cluster size and root cluster
        // that went into makeBootRegion.
        if (check.geometry) {
            EXPECT_EQ(check.geometry->ClusterCount, g.ClusterCount);
            EXPECT_EQ(check.geometry->clusterBytes(), g.clusterBytes());
            EXPECT_EQ(check.geometry->RootCluster, g.RootCluster);
        } else {
            // A refusal is expected to come with a non-empty problem text.
            EXPECT_FALSE(check.problem.empty());
        }
    }
}

// The active FAT moves one FatLength on (128 + 8 sectors, times 512) only when the flag is set and
// there are two FATs. With NumberOfFats 1, the flag is ignored.
TEST(ExfatBoot, ActiveFatFollowsTheFlags) {
    ExfatGeometry g = smallGeometry();
    g.NumberOfFats = 2;
    EXPECT_EQ(g.activeFatOffset(), 128u * 512);
    g.VolumeFlags = ExfatFlagActiveFat;
    EXPECT_EQ(g.activeFatOffset(), (128u + 8) * 512);
    g.NumberOfFats = 1; // a stray flag on a one-FAT volume
    EXPECT_EQ(g.activeFatOffset(), 128u * 512);
}

// One entry-set row. spec drives makeEntrySet, damage edits the built bytes, and problem is the
// expected outcome; None also means a set must come back.
struct SetCase {
    const char* name;
    SetSpec spec;
    std::function<void(std::vector<uint8_t>&)> damage;
    ExfatSetProblem problem;
};

std::u16string units(size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char16_t(u'a' + i % 26));
    return s;
}

TEST(ExfatEntrySetParse, Table) {
    auto keep = [](std::vector<uint8_t>&) {};
    SetSpec deleted;
    deleted.deleted = true;
    SetSpec longest;
    longest.name = units(255);
    SetSpec fifteen;
    fifteen.name = units(15);
    // Writes NameLength at byte 3 of the stream entry, the second 32-byte slot, then reseals the
    // checksum at bytes 2 and 3. Only the length check can then fail. Length 16 is one unit more
    // than a single name entry holds, as the fifteen-unit row shows.
    auto setNameLength = [](uint8_t n) {
        return [n](std::vector<uint8_t>& s) {
            s[32 + 3] = n;
            putLe(s.data() + 2, exfatSetChecksum(ByteView(s.data(), s.size()), true), 2);
        };
    };
    // The 255-unit name needs 17 name entries plus the stream, 18 secondaries, and is accepted;
    // counts of 1 and 19 are refused. Type 0x41 is a name entry (0xC1) with bit 7 cleared, so the
    // set is partly deleted.
    const SetCase cases[] = {
        {"live", {}, keep, ExfatSetProblem::None},
        {"deleted", deleted, keep, ExfatSetProblem::None},
        {"255-unit name", longest, keep, ExfatSetProblem::None},
        {"name filling one entry", fifteen, keep, ExfatSetProblem::None},
        {"checksum mismatch", {}, [](std::vector<uint8_t>& s) { s[40] ^= 1; }, ExfatSetProblem::ChecksumMismatch},
        {"deleted, checksum mismatch", deleted, [](std::vector<uint8_t>& s) { s[70] ^= 1; }, ExfatSetProblem::ChecksumMismatch},
        {"truncated", {}, [](std::vector<uint8_t>& s) { s.resize(s.size() - 1); }, ExfatSetProblem::Truncated},
        {"name length 0", {}, setNameLength(0), ExfatSetProblem::BadNameLength},
        {"name longer than its entries", {}, setNameLength(16), ExfatSetProblem::BadNameLength},
        {"one secondary", {}, [](std::vector<uint8_t>& s) { s[1] = 1; }, ExfatSetProblem::BadSecondaryCount},
        {"19 secondaries", longest, [](std::vector<uint8_t>& s) { s[1] = 19; s.resize(20 * 32, 0xC1); }, ExfatSetProblem::BadSecondaryCount},
        {"no stream", {}, [](std::vector<uint8_t>& s) { s[32] = 0xC1; }, ExfatSetProblem::NoStream},
        {"name slot of another type", {}, [](std::vector<uint8_t>& s) { s[64] = 0xC2; }, ExfatSetProblem::BadNameEntry},
        {"part deleted", {}, [](std::vector<uint8_t>& s) { s[64] = 0x41; }, ExfatSetProblem::MixedState},
        {"a label, not a file", {}, [](std::vector<uint8_t>& s) { s[0] = 0x83; }, ExfatSetProblem::NotAFile},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = makeEntrySet(c.spec);
        c.damage(bytes);
        const ExfatSetParse p = parseExfatEntrySet(ByteView(bytes.data(), bytes.size()));
        EXPECT_EQ(p.problem, c.problem);
        EXPECT_EQ(p.set.has_value(), c.problem == ExfatSetProblem::None);
        if (p.set) {
            // A parsed set consumes every 32-byte entry of the bytes it was given.
            EXPECT_EQ(p.entries, bytes.size() / 32);
            EXPECT_EQ(p.set->Deleted, c.spec.deleted);
            EXPECT_EQ(p.set->Name.size(), c.spec.name.size()); // ASCII names
        }
    }
}

// The name holds a code point outside the 16-bit range, so its UTF-16 surrogate pair must become
// one UTF-8 character. Attributes 0x10 | 0x01 make it a read-only folder, and stream flags 0x03
// include the no-FAT-chain bit.
TEST(ExfatEntrySetParse, NamesSizesAndTimes) {
    SetSpec spec;
    spec.name = u"\u00dcber \U0001F4F7 \u6587.jpg";
    spec.attributes = 0x10 | 0x01;
    spec.streamFlags = 0x03;
    spec.validLength = 5000;
    spec.dataLength = 9000;
    spec.firstCluster = 77;
    // 2024-02-29 13:45:58 + 1.23 s, UTC-5:30 (-22 quarters).
    spec.created = (uint32_t(2024 - 1980) << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 29u;
    spec.created10ms = 123;
    // Bit 7 marks the offset as valid. The low seven bits are two's complement: 128 - 22 = 106
    // stands for -22 quarters, -22 * 15 = -330 minutes.
    spec.createdOffset = uint8_t(0x80 | (128 - 22));
    spec.deleted = true;
    const std::vector<uint8_t> bytes = makeEntrySet(spec);
    const ExfatSetParse p = parseExfatEntrySet(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(p.set) << int(p.problem);
    const ExfatEntrySet& s = *p.set;
    EXPECT_EQ(s.Name, "\u00dcber \U0001F4F7 \u6587.jpg");
    EXPECT_TRUE(s.isFolder());
    EXPECT_TRUE(s.noFatChain());
    EXPECT_EQ(s.validBytes(), 5000u);
    EXPECT_EQ(s.DataLength, 9000u);
    EXPECT_EQ(s.FirstCluster, 77u);
    // Days from 1899-12-30 to 2024-02-29 are 45351.
    const double secs = (s.Created.localDateTime() - 45351) * 86400;
    EXPECT_NEAR(secs, 13 * 3600 + 45 * 60 + 58 + 1.23, 0.001);
    EXPECT_EQ(s.Created.utcOffsetMinutes(), -330);
    // Modified was never set; a zero stamp reads as no date and carries no offset.
    EXPECT_EQ(s.Modified.localDateTime(), 0);
    EXPECT_FALSE(s.Modified.utcOffsetMinutes());
}

// The stamp's year field counts from 1980 in seven bits: every year up to
// 2107 is a date of its own, and impossible days are no date.
TEST(ExfatTimestamp, WholeYearRange) {
    // Year-1980 goes in bits 25-31, month in 21-24, day in 16-20, hour in 11-15 and minute in
    // 5-10. Seconds are counted in two-second units in bits 0-4, so 29 means 58 s.
    auto stamp = [](unsigned year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned twoSeconds) {
        return (uint32_t(year - 1980) << 25) | (month << 21) | (day << 16) | (h << 11) | (m << 5) | twoSeconds;
    };
    // Days since 1899-12-30, counted independently of the code under test.
    auto days = [](int y, unsigned m, unsigned d) {
        // A year starting in March puts leap days at its end. 719468 shifts the count to
        // 1970-01-01, and adding 25569 moves the origin back to 1899-12-30; days(1970, 1, 1) is
        // 25569.
        y -= m <= 2;
        const int era = y / 400;
        const unsigned yoe = unsigned(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return double(era * 146097 + int(doe) - 719468 + 25569);
    };
    struct Case {
        const char* name;
        uint32_t stamp;
        uint8_t tenMs;
        double expected; // 0: no date
    };
    // In the 2049 row, 23:59:58 is 86398 s and tenMs 100 adds one second. 2100 is divisible by 100
    // but not by 400, so its February 29 is no date.
    const Case cases[] = {
        {"first day", stamp(1980, 1, 1, 0, 0, 0), 0, days(1980, 1, 1)},
        {"2049", stamp(2049, 12, 31, 23, 59, 29), 100, days(2049, 12, 31) + (86398 + 1.0) / 86400},
        {"2051", stamp(2051, 6, 1, 12, 0, 0), 0, days(2051, 6, 1) + 0.5},
        {"leap day 2096", stamp(2096, 2, 29, 6, 0, 0), 0, days(2096, 2, 29) + 0.25},
        {"last year", stamp(2107, 12, 31, 0, 0, 1), 0, days(2107, 12, 31) + 2.0 / 86400},
        {"2100 is no leap year", stamp(2100, 2, 29, 0, 0, 0), 0, 0},
        {"month 13", stamp(2060, 13, 1, 0, 0, 0), 0, 0},
        {"no date", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ExfatTimestamp t{c.stamp, c.tenMs, 0};
        EXPECT_NEAR(t.localDateTime(), c.expected, 1e-7) << c.name;
    }
}

} // namespace
} // namespace rtv
