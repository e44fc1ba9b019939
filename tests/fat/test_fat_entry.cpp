// The entry views and the directory reader the FAT engine and the DeepScan
// share: field offsets, and the naming rules each of them sets.
#include "fat_test_support.h"

#include "fat/fat_entry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rtv {
namespace {

using namespace fattest;

TEST(FatEntry, ShortAndLongViewsReadTheirFields) {
    HandImage img;
    const size_t at = img.rootOffset();
    img.putEntry(at, "REPORT  TXT", 0x21, 0x0012ABCD, 123456, 0x5821, 0x6000, 77);
    img.Bytes[at + 12] = 0x18;
    // Creation and modification apart, each byte of its own, so a field read
    // from the other's offset, or a swapped byte, shows.
    const uint8_t created[4] = {0x12, 0x34, 0x56, 0x47}; // time 0x3412, date 0x4756
    std::memcpy(&img.Bytes[at + 14], created, 4);
    img.Bytes[at + 18] = 0xEE; // last access date, read by nobody
    img.Bytes[at + 19] = 0xEE;
    const ByteView e(img.Bytes.data() + at, 32);
    const std::optional<ShortEntry> s = readShortEntry(e);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "REPORT  ");
    EXPECT_EQ(s->ext, "TXT");
    EXPECT_EQ(s->attributes, 0x21);
    EXPECT_EQ(s->caseFlags, 0x18);
    EXPECT_EQ(s->createdFine, 77);
    EXPECT_EQ(s->createdDate, 0x4756);
    EXPECT_EQ(s->createdTime, 0x3412);
    EXPECT_EQ(s->modifiedDate, 0x5821);
    EXPECT_EQ(s->modifiedTime, 0x6000);
    EXPECT_EQ(s->firstCluster, 0x0012ABCDu);
    EXPECT_EQ(entryFirstCluster(e), 0x0012ABCDu);
    EXPECT_EQ(s->size, 123456u);
    EXPECT_FALSE(s->deleted());
    EXPECT_EQ(decodeShortName(e), "report.txt");
    EXPECT_FALSE(readShortEntry(e.sub(0, 31)));
    EXPECT_FALSE(readLongEntry(e)); // a short entry is no long-name slot

    const size_t after = img.putLongEntry(at + 32, u"a long file name.txt", "ALONGF~1TXT", 0x20, 9, 10, false);
    const ByteView first(img.Bytes.data() + at + 32, 32);
    const std::optional<LongEntry> l = readLongEntry(first);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->order, 0x42); // two slots, the last part first
    EXPECT_EQ(l->firstClusterLow, 0);
    EXPECT_EQ(longNamePart(first), u"ame.txt");
    EXPECT_EQ(after, at + 32 + 3 * 32);
}

// A directory of one cluster in memory; cluster 2 at byte 0.
struct MemoryDirectory {
    std::vector<uint8_t> Bytes = std::vector<uint8_t>(512, 0);
    FatDirSource Source;

    MemoryDirectory() {
        Source.ClusterBytes = 512;
        Source.LastCluster = 2;
        Source.ClusterPos = [](uint32_t c) { return (int64_t(c) - 2) * 512; };
        Source.Read = [this](int64_t pos, uint8_t* slot) {
            if (pos < 0 || size_t(pos) + 32 > Bytes.size()) return FatDirSource::Slot::Failed;
            std::memcpy(slot, Bytes.data() + pos, 32);
            return FatDirSource::Slot::Read;
        };
        Source.Next = [](uint32_t, bool) { return 0xFFFFu; };
    }

    // Writes long-name slots for `name` at the end of the cluster, with
    // the short entry after them when `withShort`; the slots carry the short
    // name's checksum plus `checksumDelta`.
    void put(std::u16string_view name, bool withShort, uint8_t checksumDelta) {
        HandImage img;
        const size_t at = img.rootOffset();
        const size_t end = img.putLongEntry(at, name, "LONGNA~1TXT", 0x20, 2, 10, false);
        const size_t slots = (end - at) / 32 - 1;
        const uint8_t checksum = shortNameChecksum(ByteView(img.Bytes.data() + end - 32, 32));
        for (size_t k = 0; k < slots; ++k) img.Bytes[at + k * 32 + 13] = uint8_t(checksum + checksumDelta);
        const size_t copied = slots + (withShort ? 1 : 0);
        std::memcpy(Bytes.data() + 512 - copied * 32, img.Bytes.data() + at, copied * 32);
    }

    std::vector<std::string> names(const FatNameRules& rules) {
        std::vector<std::string> out;
        FatDirReader dir(Source, 2, false);
        FatDirItem item;
        while (nextDirItem(dir, rules, false, item))
            if (!item.Name.empty()) out.push_back(item.Name); // the free slots in front
        return out;
    }
};

TEST(FatEntry, NamingRulesOfTheEngineAndTheDeepScan) {
    const std::u16string longName = u"abcdefghijklmnop.txt"; // two slots
    FatNameRules engine;                                        // the FAT scan's rules
    FatNameRules deep;
    deep.MatchChecksum = false;
    deep.NeedShortEntry = true;
    FatNameRules deepFat16 = deep;
    deepFat16.JoinLongSlots = false;

    struct Case {
        const char* what;
        bool withShort;
        uint8_t checksumDelta;
        const FatNameRules* rules;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"matching checksum", true, 0, &engine, {"abcdefghijklmnop.txt"}},
        {"foreign long name on a live entry", true, 1, &engine, {"LONGNA~1.TXT"}},
        {"deep scan ignores the checksum", true, 1, &deep, {"abcdefghijklmnop.txt"}},
        {"deep scan without FAT32 keeps the first slot read", true, 0, &deepFat16, {"nop.txt"}},
        {"long name at the directory's end: the engine keeps it", false, 0, &engine, {"abcdefghijklmnop.txt"}},
        {"long name at the directory's end: the deep scan stops", false, 0, &deep, {}},
    };
    for (const Case& c : cases) {
        MemoryDirectory dir;
        dir.put(longName, c.withShort, c.checksumDelta);
        EXPECT_EQ(dir.names(*c.rules), c.expected) << c.what;
    }
}

} // namespace
} // namespace rtv
