// Entry sets found on a bare surface: the search across block ends, the
// cluster heap worked out from where folders' directories begin, and the
// folder paths rebuilt from it.
#include "exfat_test_support.h"

#include "exfat/exfat_deep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace rtv {
namespace {

using namespace exfattest;

// A surface with entry sets placed by hand.
struct Surface {
    std::vector<uint8_t> bytes;
    explicit Surface(size_t size) : bytes(size, 0xAA) {}
    void put(uint64_t at, const SetSpec& spec) {
        const std::vector<uint8_t> set = makeEntrySet(spec);
        std::memcpy(bytes.data() + at, set.data(), set.size());
    }
    std::vector<ExfatSurfaceSet> search(size_t block) const {
        ExfatSurfaceSearch s;
        for (size_t at = 0; at < bytes.size(); at += block)
            s.feed(ByteView(bytes.data() + at, std::min(block, bytes.size() - at)), at);
        return s.take();
    }
};

SetSpec folder(const char16_t* name, uint32_t cluster, bool deleted = true) {
    SetSpec s;
    s.name = name;
    s.attributes = 0x10;
    s.firstCluster = cluster;
    s.validLength = s.dataLength = 32768; // one cluster of the old volume below
    s.deleted = deleted;
    return s;
}
SetSpec file(const char16_t* name, uint32_t cluster, uint8_t flags = 0x03) {
    SetSpec s;
    s.name = name;
    s.firstCluster = cluster;
    s.streamFlags = flags;
    s.validLength = s.dataLength = 10000;
    return s;
}

// Sets at every position relative to the ends of the blocks they are fed
// in are each found once, whole.
TEST(ExfatSurfaceSearch, SetsAcrossBlockEnds) {
    const std::u16string longName(200, u'x'); // 14 name entries: 512 bytes with the rest
    for (size_t at : {size_t(0), size_t(480), size_t(512 - 64), size_t(1024 - 32), size_t(1500 & ~31u)}) {
        SCOPED_TRACE(at);
        Surface s(4096);
        SetSpec spec = file(u"", 9);
        spec.name = longName;
        s.put(at, spec);
        s.put(3000 & ~31u, file(u"second.txt", 40));
        // Blocks of one slot each cut every set several times.
        for (size_t block : {size_t(32), size_t(96), size_t(512)}) {
            SCOPED_TRACE(block);
            const std::vector<ExfatSurfaceSet> found = s.search(block);
            ASSERT_EQ(found.size(), 2u);
            EXPECT_EQ(found[0].Offset, at);
            EXPECT_EQ(found[0].Set.Name.size(), 200u);
            EXPECT_EQ(found[1].Set.Name, "second.txt");
        }
    }
}

// A set cut by a block's end is not completed from a block that does not
// follow on.
TEST(ExfatSurfaceSearch, CutSetIsDroppedWhenTheNextBlockIsElsewhere) {
    Surface s(2048);
    s.put(512 - 64, file(u"cut across.txt", 9));
    ExfatSurfaceSearch search;
    search.feed(ByteView(s.bytes.data(), 512), 0);
    search.feed(ByteView(s.bytes.data() + 1024, 512), 1024);
    EXPECT_TRUE(search.sets().empty());
}

// An old volume: heap at 1 MiB + 3 sectors, 32 KiB clusters; folders A (its
// set lost with the root), B inside A, C inside B, and files in each.
constexpr uint64_t Heap = (1 << 20) + 3 * 512, Cluster = 32768;
uint64_t at(uint32_t c, uint64_t slot = 0) { return Heap + (c - 2) * Cluster + slot * 32; }

Surface oldVolume() {
    Surface s(at(40));
    s.put(at(5), folder(u"B", 9));        // in A's directory (cluster 5)
    s.put(at(5, 4), file(u"a.jpg", 20));
    s.put(at(9), file(u"b.txt", 21, 0x01)); // first set of B's directory
    s.put(at(9, 3), folder(u"C", 14));
    s.put(at(14), file(u"c.bin", 22));
    s.put(at(14, 3), folder(u"D", 30));   // empty: votes for nothing
    return s;
}

TEST(ExfatHeapInference, FromFoldersAndTheirFirstSets) {
    const std::vector<ExfatSurfaceSet> sets = oldVolume().search(65536);
    ASSERT_EQ(sets.size(), 6u);
    const ExfatHeapLayout right{Heap, Cluster};
    struct Case {
        const char* name;
        std::optional<ExfatHeapLayout> hint;
        std::optional<ExfatHeapLayout> expected;
    };
    const Case cases[] = {
        {"no hint", std::nullopt, right},
        {"the format there now has smaller clusters", ExfatHeapLayout{Heap, 4096}, right},
        {"the format there now has its heap elsewhere", ExfatHeapLayout{1 << 20, Cluster}, right},
        {"the hint is right", right, right},
    };
    for (const Case& c : cases) EXPECT_EQ(inferExfatHeap(sets, c.hint), c.expected) << c.name;

    // One folder alone: it tells the cluster size when the heap starts where
    // the hint's does, and nothing otherwise.
    const std::vector<ExfatSurfaceSet> one{sets[2], sets[3], sets[4]}; // b.txt, C, c.bin
    EXPECT_EQ(inferExfatHeap(one, ExfatHeapLayout{Heap, 4096}), right);
    EXPECT_EQ(inferExfatHeap(one, ExfatHeapLayout{Heap + 4096, 4096}), (ExfatHeapLayout{Heap + 4096, 4096}));
    EXPECT_EQ(inferExfatHeap(one, std::nullopt), std::nullopt);

    // Without folders nothing tells where the heap was: only a hint does.
    const std::vector<ExfatSurfaceSet> files{sets[1], sets[4]};
    EXPECT_EQ(inferExfatHeap(files, std::nullopt), std::nullopt);
    EXPECT_EQ(inferExfatHeap(files, ExfatHeapLayout{4096, 4096}), (ExfatHeapLayout{4096, 4096}));
}

TEST(ExfatSurfaceFiles, FolderPathsAndDataPositions) {
    const std::vector<ExfatSurfaceSet> sets = oldVolume().search(65536);
    const std::vector<ExfatSurfaceFile> files = rebuildExfatFiles(sets, ExfatHeapLayout{Heap, Cluster});
    std::map<std::string, const ExfatSurfaceFile*> byName;
    for (const ExfatSurfaceFile& f : files) byName[sets[f.SetIndex].Set.Name] = &f;
    ASSERT_EQ(byName.size(), 6u);
    EXPECT_EQ(byName["a.jpg"]->FolderPath, "Lost folder 5\\");
    EXPECT_FALSE(byName["a.jpg"]->FolderKnown);
    EXPECT_EQ(byName["B"]->FolderPath, "Lost folder 5\\");
    EXPECT_EQ(byName["b.txt"]->FolderPath, "Lost folder 5\\B\\");
    EXPECT_TRUE(byName["b.txt"]->FolderKnown);
    EXPECT_EQ(byName["c.bin"]->FolderPath, "Lost folder 5\\B\\C\\");
    EXPECT_EQ(byName["c.bin"]->DataOffset, at(22));
    EXPECT_TRUE(byName["c.bin"]->Exact);
    EXPECT_FALSE(byName["b.txt"]->Exact); // chained: its run is a guess

    // Without a heap nothing is placed.
    for (const ExfatSurfaceFile& f : rebuildExfatFiles(sets, std::nullopt)) {
        EXPECT_EQ(f.FolderPath, "");
        EXPECT_FALSE(f.DataOffset);
    }
}

// Damaged sets that make folders hold each other (or themselves) end the
// climb instead of looping.
TEST(ExfatSurfaceFiles, FoldersHoldingEachOtherDoNotLoop) {
    Surface s(at(12));
    s.put(at(5), folder(u"self", 5));   // its own directory's first set
    s.put(at(7), folder(u"X", 9));
    s.put(at(9), folder(u"Y", 7));
    s.put(at(9, 3), file(u"in y.txt", 10));
    const std::vector<ExfatSurfaceSet> sets = s.search(4096);
    const std::vector<ExfatSurfaceFile> files = rebuildExfatFiles(sets, ExfatHeapLayout{Heap, Cluster});
    ASSERT_EQ(files.size(), 4u);
    for (const ExfatSurfaceFile& f : files) EXPECT_LT(f.FolderPath.size(), 200u) << f.FolderPath;
}

// The same set met twice (a copy of a directory) is one file.
TEST(ExfatSurfaceFiles, RepeatedSetIsOneFile) {
    Surface s(at(8));
    s.put(at(5), file(u"twice.txt", 20));
    s.put(at(6, 7), file(u"twice.txt", 20));
    const std::vector<ExfatSurfaceSet> sets = s.search(4096);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(rebuildExfatFiles(sets, ExfatHeapLayout{Heap, Cluster}).size(), 1u);
}

} // namespace
} // namespace rtv
