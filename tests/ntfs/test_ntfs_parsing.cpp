// Hand-built records, run lists and LZNT1 streams: the cases real tools do
// not produce, chiefly damaged ones.
#include "common/byte_view.h"
#include "ntfs/lznt1.h"
#include "ntfs/ntfs_overwrite.h"
#include "ntfs/ntfs_volume.h"
#include "common/sized_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace rtv;

namespace {

// Builds NTFS structures by hand with putLe, mostly in damaged forms, and passes them through
// ByteView to the record, boot-sector, fixup, attribute-list, run-list, LZNT1, stream-copy and
// cluster-claim code. The helpers at the top assemble file records from resident attributes and
// $FILE_NAME values. Later helpers build LZNT1 chunks and an in-memory ClusterReader. Table-driven
// cases use SCOPED_TRACE so that a failure names its case; this helper narrows each int to its low
// byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(uint8_t(b));
    return v;
}

// A 1024-byte file record with the given attributes (each a full attribute
// as bytes), ending with the end marker.
std::vector<uint8_t> record(const std::vector<std::vector<uint8_t>>& attrs) {
    // Zero-filled, so the update sequence fields at 4 and 6 are 0; the attributes plus the 4-byte
    // end marker must fit in the 1024 bytes.
    std::vector<uint8_t> r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    // Offset 0x14 says where the first attribute starts; attributes follow back to back from 0x38,
    // and type 0xFFFFFFFF ends them.
    putLe(&r[0x14], 0x38, 2);
    size_t at = 0x38;
    for (const auto& a : attrs) {
        std::memcpy(&r[at], a.data(), a.size());
        at += a.size();
    }
    putLe(&r[at], 0xFFFFFFFF, 4);
    return r;
}

// A resident attribute of `type` holding `value`, optionally named.
std::vector<uint8_t> resident(uint32_t type, const std::vector<uint8_t>& value, bool named = false) {
    const size_t nameLen = named ? 3 : 0;
    // A named attribute carries the three UTF-16 characters "ADS" at 0x18 plus two padding bytes,
    // putting its value at 0x20; an unnamed one starts at 0x18.
    const size_t valueAt = 0x18 + nameLen * 2 + (named ? 2 : 0);
    // Length rounds up to 8 bytes: an unnamed 3-byte value needs 0x18 + 3 = 27 bytes, stored as
    // 32.
    std::vector<uint8_t> a((valueAt + value.size() + 7) / 8 * 8, 0);
    putLe(&a[0], type, 4);
    putLe(&a[4], a.size(), 4);
    a[9] = uint8_t(nameLen);
    putLe(&a[0x0A], 0x18, 2);
    putLe(&a[0x10], value.size(), 4);
    putLe(&a[0x14], valueAt, 2);
    if (named) std::memcpy(&a[0x18], "A\0D\0S\0", 6);
    std::memcpy(&a[valueAt], value.data(), value.size());
    return a;
}

std::vector<uint8_t> fileNameValue(const std::u16string& name, int nameSpace, uint32_t parent) {
    std::vector<uint8_t> v(0x42 + name.size() * 2, 0);
    putLe(&v[0], parent, 8);
    v[0x40] = uint8_t(name.size());
    v[0x41] = uint8_t(nameSpace);
    for (size_t i = 0; i < name.size(); ++i) putLe(&v[0x42 + 2 * i], name[i], 2);
    return v;
}

} // namespace

// ------------------------------------------------------------ attributes

TEST(NtfsRecord, FindAttributeCountsPositionsAndSkipsNamedAttributes) {
    // Positions count every attribute from 0: standard information 0, the names 1 and 2, the named
    // data 3, the unnamed data 4.
    auto r = record({resident(AttrStandardInformation, std::vector<uint8_t>(0x48, 1)),
                     resident(AttrFileName, fileNameValue(u"first", 1, 5)),
                     resident(AttrFileName, fileNameValue(u"second", 1, 5)),
                     resident(AttrData, bytes({'a', 'd', 's'}), true), resident(AttrData, bytes({'x', 'y'}))});
    const ByteView v(r.data(), r.size());
    // The third argument picks the nth attribute of that type, counting from 1, so a third name is
    // not found.
    const NtfsAttribute fn1 = FindAttribute(v, AttrFileName, 1);
    ASSERT_TRUE(fn1);
    EXPECT_EQ(fn1.position, 1);
    EXPECT_EQ(FindAttribute(v, AttrFileName, 2).position, 2);
    EXPECT_FALSE(FindAttribute(v, AttrFileName, 3));
    // The named stream (position 3) is passed over for the unnamed data.
    const NtfsAttribute data = FindAttribute(v, AttrData);
    ASSERT_TRUE(data);
    EXPECT_EQ(data.position, 4);
    EXPECT_EQ(data.value().size(), 2u);
}

TEST(NtfsRecord, DamagedAttributeWalksEndWithoutLeavingTheRecord) {
    struct Case {
        const char* what;
        size_t lengthAt;
        uint32_t length;
    };
    const Case cases[] = {
        {"length running past the record", 0x38, 5000},
        {"zero length", 0x38, 0},
        {"length wrapping around", 0x38, 0xFFFFFFF8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = record({resident(AttrData, bytes({1, 2, 3}))});
        // Overwrites the length field 4 bytes into the attribute at 0x38: 5000 runs past the 1024
        // bytes, 0 would revisit one attribute forever, and 0xFFFFFFF8 wraps the offset.
        putLe(&r[c.lengthAt + 4], c.length, 4);
        EXPECT_FALSE(FindAttribute(ByteView(r.data(), r.size()), AttrData));
    }
    // An unknown type code ends the walk too.
    auto r = record({resident(0x55, bytes({1})), resident(AttrData, bytes({1, 2, 3}))});
    EXPECT_FALSE(FindAttribute(ByteView(r.data(), r.size()), AttrData));
    // First-attribute offset beyond the record.
    auto far = record({resident(AttrData, bytes({1}))});
    putLe(&far[0x14], 0xFFF0, 2);
    EXPECT_FALSE(FindAttribute(ByteView(far.data(), far.size()), AttrData));
}

TEST(NtfsRecord, ChoosesThePosixNameAsStored) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, int>> names;
        const char* chosen;
    };
    const Case cases[] = {
        {"POSIX before Win32", {{u"Win32 name", 1}, {u"posix name", 0}}, "posix name"},
        {"Win32 before DOS", {{u"SHORT~1.TXT", 2}, {u"Long name.txt", 1}}, "Long name.txt"},
        {"tie: the first", {{u"one", 3}, {u"two", 3}}, "one"},
        {"namespace above 3 is no name", {{u"odd", 4}}, ""},
        {"blanks kept", {{u"  padded.txt \t", 1}}, "  padded.txt \t"},
        {"one blank is a name", {{u" ", 1}}, " "},
        {"kept whole outside Latin-1", {{u"\u65e5\u672c\U0001F600.txt", 1}}, "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> attrs;
        // Namespace 0 beats 1 and 1 beats 2; between equal namespaces the first stored name stays;
        // namespace 4 gives no name.
        for (const auto& [name, ns] : c.names) attrs.push_back(resident(AttrFileName, fileNameValue(name, ns, 42)));
        auto r = record(attrs);
        NtfsFileName fn;
        const bool found = chooseFileName(ByteView(r.data(), r.size()), fn);
        EXPECT_EQ(found, *c.chosen != '\0');
        if (found) {
            // Returned as UTF-8 with blanks untouched; the CJK characters take 3 bytes each and
            // the emoji's surrogate pair takes 4.
            EXPECT_EQ(fn.name, c.chosen);
            EXPECT_EQ(fn.parent, 42);
        }
    }
    // A name length that runs past the attribute's value is not read.
    auto value = fileNameValue(u"abc", 1, 5);
    value[0x40] = 200;
    auto r = record({resident(AttrFileName, value)});
    NtfsFileName fn;
    EXPECT_FALSE(chooseFileName(ByteView(r.data(), r.size()), fn));
}

TEST(NtfsBoot, ClusterAndRecordSizesIncludingTheNegativePowersOfTwo) {
    // Bytes per sector, sectors per cluster and clusters per record as
    // mkntfs writes them; the two last bytes above 0x80 are 2^-n.
    const struct {
        uint16_t bytesPerSector;
        uint8_t clusterByte;
        int8_t recordByte;
        uint32_t sectorsPerCluster, recordSize;
    } cases[] = {
        {512, 8, -10, 8, 1024},          // 4 KiB clusters, 1 KiB records
        {512, 0x80, -10, 128, 1024},     // 64 KiB: the largest plain count
        {512, 0xF8, -10, 256, 1024},     // 128 KiB
        {512, 0xF4, -10, 4096, 1024},    // 2 MiB
        {4096, 2, -12, 2, 4096},         // 4 KiB sectors, 8 KiB clusters, 4 KiB records
        {4096, 1, 1, 1, 4096},           // a record of one 4 KiB cluster
        {512, 0x81, -10, 0, 1024},       // 2^127 sectors: nonsense
        {512, 0, -10, 0, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.clusterByte));
        std::vector<uint8_t> sector(512, 0);
        putLe(&sector[0x0B], c.bytesPerSector, 2);
        // Up to 0x80 this byte is the count itself; above that it means 2^(256 - byte), so 0xF8
        // gives 256 and 0xF4 gives 4096, while 0x81 (2^127) comes back as 0.
        sector[0x0D] = c.clusterByte;
        // Read signed: -n means 2^n bytes (-10 gives 1024); a positive value counts clusters, so 1
        // with one 4096-byte sector per cluster gives 4096.
        sector[0x40] = uint8_t(c.recordByte);
        const NtfsBootSector boot(ByteView(sector.data(), sector.size()));
        EXPECT_EQ(boot.sectorsPerCluster(), c.sectorsPerCluster);
        EXPECT_EQ(boot.recordSize(), c.recordSize);
    }
}

TEST(NtfsRecord, FixupsRestoreSectorEndsAndIgnoreEntriesOutsideTheRecord) {
    std::vector<uint8_t> buf(1024 + 64, 0xEE); // bytes after the record must stay
    uint8_t* r = buf.data();
    std::memset(r, 0, 1024);
    // The update sequence array sits at 0x30 with 3 entries: the check value, then the saved last
    // two bytes of each 512-byte sector.
    putLe(&r[4], 0x30, 2);
    putLe(&r[6], 3, 2);
    putLe(&r[0x30], 0x0707, 2);  // check value
    putLe(&r[0x32], 0xA1B2, 2);  // saved end of sector 1
    putLe(&r[0x34], 0xC3D4, 2);  // saved end of sector 2
    putLe(&r[510], 0x0707, 2);
    putLe(&r[1022], 0x0707, 2);
    ApplyFixups(r, 1024);
    EXPECT_EQ(ByteView(r, 1024).u16le(510), 0xA1B2);
    EXPECT_EQ(ByteView(r, 1024).u16le(1022), 0xC3D4);

    // A count far beyond the record's sectors, and an array at its very end.
    putLe(&r[6], 0xFFFF, 2);
    ApplyFixups(r, 1024);
    putLe(&r[4], 1022, 2);
    ApplyFixups(r, 1024);
    // Only the 0xEE guard is checked: whatever these calls do inside the record, nothing behind it
    // may change.
    for (size_t i = 1024; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
}

TEST(NtfsRecord, FixupsCheckEveryStrideEndAgainstTheSequenceNumber) {
    // As the cases show, the first field is a window in bytes; true makes strides past it an
    // OutOfReach result, while false leaves them unchecked.
    constexpr FixupRules DeepScanRules{1024, true};
    struct Case {
        const char* what;
        size_t size;
        FixupRules rules;
        std::vector<size_t> torn; // strides whose end no longer holds the sequence number
        FixupResult result;
        size_t restored;          // strides put back
    };
    const Case cases[] = {
        {"intact record", 1024, {}, {}, FixupResult::Applied, 2},
        {"first stride torn", 1024, {}, {1}, FixupResult::Torn, 0},
        {"last stride torn", 1024, {}, {2}, FixupResult::Torn, 0},
        {"intact 4 KiB record", 4096, {}, {}, FixupResult::Applied, 8},
        {"4 KiB record torn in its seventh stride", 4096, {}, {7}, FixupResult::Torn, 0},
        {"4 KiB record where strides must lie in the first kilobyte", 4096, DeepScanRules, {}, FixupResult::OutOfReach, 0},
        {"strides past the window are neither checked nor restored", 4096, {1024, false}, {5}, FixupResult::Applied, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 512 bytes per stride gives 2 strides for 1 KiB and 8 for 4 KiB; the array count adds one
        // for the check value.
        const size_t strides = c.size / 512;
        std::vector<uint8_t> r(c.size, 0);
        putLe(&r[4], 0x30, 2);
        putLe(&r[6], strides + 1, 2);
        putLe(&r[0x30], 0x0707, 2); // the update sequence number
        for (size_t i = 1; i <= strides; ++i) {
            putLe(&r[0x30 + 2 * i], 0xA000 + i, 2); // the stride end's real value
            putLe(&r[512 * i - 2], 0x0707, 2);
        }
        for (size_t i : c.torn) putLe(&r[512 * i - 2], 0xBAD0 + i, 2);
        const std::vector<uint8_t> before = r;
        EXPECT_EQ(applyFixups(r, c.rules), c.result);
        // Strides up to restored must hold their saved 0xA000 + i; the rest keep what they held.
        for (size_t i = 1; i <= strides; ++i)
            EXPECT_EQ(ByteView(r.data(), r.size()).u16le(512 * i - 2),
                      i <= c.restored ? 0xA000 + i : ByteView(before.data(), before.size()).u16le(512 * i - 2))
                << "stride " << i;
        // A Torn or OutOfReach record stays byte for byte as it was, even in the strides before
        // the torn one.
        if (c.restored == 0) {
            EXPECT_EQ(r, before);
        }
    }
}

TEST(NtfsRecord, AttributeListYieldsEachUnnamedDataRecordOnce) {
    // Entry layout: type at 0, 16-bit entry length at 4, name length at 6, record of the attribute
    // at 0x10.
    auto entry = [](uint32_t type, uint32_t record, int nameLen, uint16_t length = 0x20) {
        std::vector<uint8_t> e(length, 0);
        putLe(&e[0], type, 4);
        putLe(&e[4], length, 2);
        e[6] = uint8_t(nameLen);
        putLe(&e[0x10], record, 8);
        return e;
    };
    std::vector<uint8_t> list;
    for (auto e : {entry(AttrStandardInformation, 40, 0), entry(AttrData, 41, 0), entry(AttrData, 42, 3),
                   entry(AttrData, 41, 0), entry(AttrData, 43, 0)})
        list.insert(list.end(), e.begin(), e.end());
    // The standard information entry and the named stream in 42 are skipped, and the second entry
    // for 41 adds nothing, leaving 41 and 43 in list order.
    EXPECT_EQ(dataRecordsOfList(ByteView(list.data(), list.size())), (std::vector<int64_t>{41, 43}));
    // A zero entry length ends the walk instead of looping on one entry.
    auto stuck = entry(AttrData, 44, 0);
    putLe(&stuck[4], 0, 2);
    list.insert(list.begin(), stuck.begin(), stuck.end());
    EXPECT_TRUE(dataRecordsOfList(ByteView(list.data(), list.size())).empty());
}

// ------------------------------------------------------------ data runs

TEST(NtfsRuns, DecodesLengthsOffsetsAndSparseRuns) {
    // 0x18 clusters at 0x5634; 8 sparse; 5 clusters 5 back (0x562F); 0x100
    // at +0x1000 (0x662F).
    const auto runs = bytes({0x21, 0x18, 0x34, 0x56, 0x01, 0x08, 0x11, 0x05, 0xFB, 0x22, 0x00, 0x01, 0x00, 0x10, 0x00});
    // Covers VCNs 0 to 0x124, all 0x125 clusters. Header 0x21 means one length byte and two offset
    // bytes; a header with no offset bytes (0x01) marks a sparse run; offsets are signed and
    // relative, so 0xFB is -5.
    NtfsRunList list(ByteView(runs.data(), runs.size()), 0, 0x18 + 8 + 5 + 0x100 - 1);
    ASSERT_EQ(list.runs().size(), 4u);
    struct Probe {
        int64_t vcn;
        bool found, sparse;
        int64_t lcn, left;
    };
    const Probe probes[] = {
        {0, true, false, 0x5634, 0x18},        {0x17, true, false, 0x5634 + 0x17, 1},
        {0x18, true, true, 0, 8},              {0x20, true, false, 0x562F, 5},
        {0x25, true, false, 0x662F, 0x100},    {0x18 + 8 + 5 + 0x100, false, false, 0, 0},
        {-1, false, false, 0, 0},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.vcn);
        int64_t lcn = -7, left = -7;
        bool sparse = false;
        // left counts clusters from the VCN to the end of its run: VCN 0x17 is the first run's
        // last, giving 1; a sparse VCN reports lcn 0.
        EXPECT_EQ(list.MapVcn(p.vcn, lcn, left, sparse), p.found);
        if (p.found) {
            EXPECT_EQ(sparse, p.sparse);
            EXPECT_EQ(lcn, p.lcn);
            EXPECT_EQ(left, p.left);
        }
    }
}

TEST(NtfsRuns, DamagedListsKeepWhatCameBefore) {
    struct Case {
        const char* what;
        std::vector<uint8_t> runs;
        size_t kept;
    };
    const Case cases[] = {
        {"entry running past the list", bytes({0x11, 0x04, 0x10, 0x44, 0x01, 0x02}), 1},
        {"no end marker", bytes({0x11, 0x04, 0x10}), 1},
        {"length of zero bytes", bytes({0x11, 0x04, 0x10, 0x10, 0x05}), 1},
        {"offset below cluster 0", bytes({0x11, 0x04, 0x10, 0x11, 0x04, 0x80, 0x00}), 1},
        {"nine-byte field", bytes({0x91, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0},
        {"run of length 0", bytes({0x11, 0x00, 0x10, 0x00}), 0},
        // A cluster just below 2^63: the clusters of the run's later VCNs
        // would lie past it.
        {"cluster number past any volume",
         bytes({0x11, 0x04, 0x10, 0x81, 0x04, 0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // kept counts the runs before the damage: after 4 clusters at 0x10, header 0x44 wants 8
        // bytes with only 2 left, and offset byte 0x80 (-128) would land below 0x10 - 128 < 0.
        NtfsRunList list(ByteView(c.runs.data(), c.runs.size()), 0, 100);
        EXPECT_EQ(list.runs().size(), c.kept);
    }
    // Absurd VCN ranges give an empty list instead of overflowing.
    const auto one = bytes({0x11, 0x04, 0x10, 0x00});
    // A negative first VCN, a first VCN beyond the last, and 0..INT64_MAX, whose count INT64_MAX +
    // 1 overflows, each leave no runs.
    for (auto [first, last] : {std::pair<int64_t, int64_t>{-5, 3}, {10, 2}, {0, INT64_MAX}}) {
        NtfsRunList list(ByteView(one.data(), one.size()), first, last);
        int64_t lcn, left;
        bool sparse;
        EXPECT_FALSE(list.MapVcn(0, lcn, left, sparse));
    }
}

// ------------------------------------------------------------ LZNT1

namespace {
// A compressed chunk from its body bytes.
std::vector<uint8_t> chunk(const std::vector<uint8_t>& body, bool compressed = true) {
    // Header: the low 12 bits are the body size minus 1, bits 12 to 14 the signature 3, and bit 15
    // the compressed flag, hence 0xB000 or 0x3000.
    std::vector<uint8_t> c(2);
    putLe(c.data(), (compressed ? 0xB000 : 0x3000) | (body.size() - 1), 2);
    c.insert(c.end(), body.begin(), body.end());
    return c;
}
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}
} // namespace

TEST(Lznt1, DecodesLiteralsBackReferencesAndPlainChunks) {
    // "abc", then 6 bytes from 3 back: "abcabcabc".
    const auto abc = chunk(bytes({0x08, 'a', 'b', 'c', 0x03, 0x20}));
    std::vector<uint8_t> plainBody(4096);
    for (size_t i = 0; i < plainBody.size(); ++i) plainBody[i] = uint8_t(i * 7);
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        size_t produced;
        std::vector<std::pair<size_t, std::string>> expect; // bytes at offsets
    };
    const Case cases[] = {
        {"literals and an overlapping copy", abc, 9, {{0, "abcabcabc"}}},
        {"short chunk: the next one starts at 4096", join({abc, chunk(bytes({0x00, 'x', 'y', 'z'}))}), 4099,
         {{0, "abcabcabc"}, {9, std::string(4087, '\0')}, {4096, "xyz"}}},
        {"plain chunk", join({chunk(plainBody, false), abc}), 4105,
         {{0, std::string(plainBody.begin(), plainBody.begin() + 8)}, {4096, "abcabcabc"}}},
        {"zero header ends the stream", join({abc, bytes({0, 0}), chunk(bytes({0x00, 'q'}))}), 9, {{0, "abc"}}},
        {"empty input", {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(16 * 4096, 0);
        size_t produced = 99;
        ASSERT_TRUE(lznt1Decompress(ByteView(c.in.data(), c.in.size()), out, produced));
        // A chunk that stops short of 4096 output bytes leaves zeros up to the next 4096 boundary,
        // where the next chunk starts; produced ends at its last byte, 4096 + 3 = 4099.
        EXPECT_EQ(produced, c.produced);
        for (const auto& [at, text] : c.expect)
            EXPECT_EQ(std::string(out.begin() + at, out.begin() + at + text.size()), text);
    }
}

TEST(Lznt1, MalformedUnitsAreRejected) {
    std::vector<uint8_t> longBody(4200, 0);
    longBody[0] = 0;
    // At position 1, token 0x1003 asks for offset 2 with 1 byte written; 0xB040 announces a
    // 0x41-byte body with only 1 byte present; 0x8002 lacks signature 3; token 0x0FFF at position
    // 1 copies 0xFFF + 3 = 4098 bytes.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"back-reference before the chunk start", chunk(bytes({0x02, 'a', 0x03, 0x10}))},
        {"back-reference at the very start", chunk(bytes({0x01, 0x00, 0x00}))},
        {"chunk longer than the input", bytes({0x40, 0xB0, 0x00, 'a'})},
        {"wrong signature", bytes({0x02, 0x80, 0x00, 'a', 'b', 'c'})},
        {"back-reference cut off", chunk(bytes({0x02, 'a', 0x03}))},
        {"copy past 4096 bytes", chunk(bytes({0x02, 'a', 0xFF, 0x0F, 0x02, 'a', 0xFF, 0x0F}))},
    };
    for (const auto& [what, in] : cases) {
        SCOPED_TRACE(what);
        std::vector<uint8_t> out(16 * 4096, 0);
        size_t produced;
        EXPECT_FALSE(lznt1Decompress(ByteView(in.data(), in.size()), out, produced));
    }
    // More chunks than the output holds.
    const auto abc = chunk(bytes({0x08, 'a', 'b', 'c', 0x03, 0x20}));
    // Room for one 4096-byte chunk, but the 16 input bytes hold two 8-byte chunks.
    std::vector<uint8_t> small(4096);
    size_t produced;
    EXPECT_FALSE(lznt1Decompress(ByteView(join({abc, abc}).data(), 16), small, produced));
}

TEST(Lznt1, GarbageNeverReadsOrWritesOutsideItsBuffers) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        // Input and output sit inside larger blocks whose margins must stay.
        const size_t inSize = rng() % 6000, outSize = rng() % 20000;
        // 32-byte margins sit on both sides; the output's margins hold 0xA5, so any stray write
        // shows.
        std::vector<uint8_t> inBlock(inSize + 64), outBlock(outSize + 64, 0xA5);
        for (auto& b : inBlock) b = uint8_t(rng());
        // Mostly well-signed headers, so the decoder gets past the first check.
        if (inSize >= 2 && round % 4) inBlock[32 + 1] = uint8_t(0xB0 | (inBlock[32 + 1] & 0x0F));
        size_t produced = 0;
        lznt1Decompress(ByteView(inBlock.data() + 32, inSize), std::span<uint8_t>(outBlock.data() + 32, outSize),
                        produced);
        ASSERT_LE(produced, outSize);
        for (size_t i = 0; i < 32; ++i) {
            ASSERT_EQ(outBlock[i], 0xA5);
            ASSERT_EQ(outBlock[32 + outSize + i], 0xA5);
        }
    }
}

// ------------------------------------------------------------ run streams

namespace {

// 32 clusters of 512 bytes, cluster k filled with k + 1; the last one only
// half there, as at a device's end.
class MemoryClusters final : public ClusterReader {
public:
    // 31 full clusters plus 256 bytes: cluster 31 is the half one, and byte i holds i / 512 + 1.
    MemoryClusters() : m_disk(31 * 512 + 256) {
        for (size_t i = 0; i < m_disk.size(); ++i) m_disk[i] = uint8_t(i / 512 + 1);
    }
    int64_t clusterSize() const override { return 512; }
    ReadResult readClusters(int64_t lcn, int64_t bytes, uint8_t* dest) override {
        const std::span<uint8_t> out(dest, size_t(bytes));
        // A read touching cluster failAt is refused outright; -1 never matches.
        if (failAt >= lcn && failAt < lcn + (bytes + 511) / 512) return zeroPastDelivered(ReadResult::refused(), out);
        const int64_t at = lcn * 512;
        // Bytes present from lcn on, clamped to 0..bytes: lcn 31 asking for 512 gets 16128 - 15872
        // = 256, which upTo reports as a short read.
        const int64_t n = std::clamp<int64_t>(int64_t(m_disk.size()) - at, 0, bytes);
        std::memcpy(dest, m_disk.data() + at, size_t(n));
        return zeroPastDelivered(ReadResult::upTo(size_t(n), out.size()), out);
    }
    std::vector<uint8_t> m_disk;
    int64_t failAt = -1;
};

std::vector<uint8_t> clusters(std::initializer_list<std::pair<int, size_t>> fills) {
    std::vector<uint8_t> v;
    for (auto [value, count] : fills) v.insert(v.end(), count, uint8_t(value));
    return v;
}

} // namespace

TEST(NtfsRuns, StreamWriterFollowsItsEnginesRules) {
    // The other rules keep their defaults, which the cases show: a run is cut at the limit, data
    // after a sparse tail is rejected, and a short read is padded with zeros.
    const RunCopyRules mftScan{.clusterLimit = 32};
    const RunCopyRules deepScan{
        .clusterLimit = 32, .cutRunAtLimit = false, .realAfterSparse = true, .shortReadFails = true};
    // One compressed unit whose real cluster (5) stands between sparse ones.
    const auto scattered = bytes({0x01, 0x01, 0x11, 0x01, 0x05, 0x01, 0x0E, 0x00});
    std::vector<uint8_t> abc(16 * 512, 0);
    std::memcpy(abc.data(), "abcabcabc", 9);
    struct Case {
        const char* what;
        std::vector<uint8_t> runs;
        int64_t lastVcn;
        bool compressed;
        RunCopyRules rules;
        int64_t failAt;
        int result;
        std::vector<uint8_t> out;
        uint64_t unreadable;
    };
    // Run 0x11 0x04 0x1E is 4 clusters at 30 under a 32-cluster limit. The MFT scan writes cluster
    // 30, the 256 real bytes of cluster 31 and 256 unreadable zeros, then stops; DeepScan writes
    // nothing.
    const Case cases[] = {
        {"plain run", bytes({0x11, 0x02, 0x03, 0x00}), 1, false, mftScan, -1, WriteOk, clusters({{4, 512}, {5, 512}}), 0},
        {"run across the volume's end, MFT scan: what lies before it", bytes({0x11, 0x04, 0x1E, 0x00}), 3, false,
         mftScan, -1, WriteRecordBroken, clusters({{31, 512}, {32, 256}, {0, 256}}), 256},
        {"run across the volume's end, DeepScan: nothing of it", bytes({0x11, 0x04, 0x1E, 0x00}), 3, false, deepScan,
         -1, WriteRecordBroken, {}, 0},
        {"nothing to read from", bytes({0x11, 0x02, 0x03, 0x00}), 1, false, mftScan, 4, WriteReadError, {}, 0},
        {"device ending inside a run, MFT scan: zeros for the rest", bytes({0x11, 0x01, 0x1F, 0x00}), 0, false,
         mftScan, -1, WriteOk, clusters({{32, 256}, {0, 256}}), 256},
        {"device ending inside a run, DeepScan: the copy fails", bytes({0x11, 0x01, 0x1F, 0x00}), 0, false,
         deepScan, -1, WriteReadError, {}, 0},
        {"data after a unit's sparse tail, MFT scan: corrupt", scattered, 15, true, mftScan, -1,
         WriteCompressedCorrupt, std::vector<uint8_t>(16 * 512, 0), 0},
        {"data after a unit's sparse tail, DeepScan: taken", scattered, 15, true, deepScan, -1, WriteOk, abc, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryClusters disk;
        disk.failAt = c.failAt;
        // Cluster 5 holds "abc" and a copy of 6 bytes from 3 back.
        const auto unit = chunk(bytes({0x08, 'a', 'b', 'c', 0x03, 0x20}));
        std::memcpy(disk.m_disk.data() + 5 * 512, unit.data(), unit.size());
        // Zeros after the chunk form a zero header, which ends the unit after its 9 bytes.
        std::memset(disk.m_disk.data() + 5 * 512 + unit.size(), 0, 512 - unit.size());
        const NtfsRunList runs(ByteView(c.runs.data(), c.runs.size()), 0, c.lastVcn);
        MemoryOutStream stream;
        SizedOutput out(stream, (c.lastVcn + 1) * 512);
        RunStreamWriter writer(disk, out, c.rules);
        EXPECT_EQ(writer.copy(runs, 0, c.lastVcn, c.compressed), c.result);
        EXPECT_EQ(stream.bytes(), c.out);
        EXPECT_EQ(writer.unreadable(), c.unreadable);
    }
}

// ------------------------------------------------------------ ownership

TEST(NtfsClaims, TheNewestClaimOwnsASharedCluster) {
    // Each claim gives first cluster, count, record and time; all claims are added, then finish
    // runs, then the queries.
    ClaimList claims;
    claims.add({100, 10, 1, 45000.0});  // older file, clusters 100..109
    claims.add({105, 10, 2, 45001.0});  // newer file, clusters 105..114
    claims.add({200, 4, 3, 45001.0});   // same time as 2, elsewhere
    claims.add({198, 4, 4, 45001.0});   // same time, lower first cluster: owns 200, 201
    claims.finish();
    struct Q {
        int32_t record;
        int64_t cluster;
        bool owns;
    };
    // The later time wins an overlap: 105 lies in both 1 and 2, and 2 is newer. At equal times the
    // lower first cluster wins, so 4 (from 198) takes 200 from 3. Unclaimed clusters such as 500
    // and 99 belong to any record.
    const Q queries[] = {
        {1, 100, true}, {1, 104, true}, {1, 105, false}, {2, 105, true}, {2, 114, true},
        {1, 110, false}, // file 2's
        {3, 200, false}, {4, 200, true}, {3, 202, true}, {9, 500, true}, {9, 99, true},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(std::to_string(q.record) + "@" + std::to_string(q.cluster));
        EXPECT_EQ(claims.OwnerCheck(q.record, q.cluster), q.owns);
    }
}

TEST(NtfsClaims, RunsAreGatheredFromRealClustersOnly) {
    // 4 clusters at 10, 2 sparse, 3 at 14 (follows on), 2 past a 20-cluster volume end.
    const auto runs = bytes({0x11, 0x04, 0x0A, 0x01, 0x02, 0x11, 0x03, 0x04, 0x11, 0x03, 0x05, 0x00});
    NtfsRunList list(ByteView(runs.data(), runs.size()), 0, 11);
    ClaimList claims;
    claims.RegisterClaims(list, 20, 7, 1.0);
    // The sparse run adds no claim, 10..13 and 14..16 touch and merge, and 19..21 keeps only
    // cluster 19 of the 20-cluster volume.
    ASSERT_EQ(claims.claims().size(), 2u);
    EXPECT_EQ(claims.claims()[0].FirstCluster, 10);
    EXPECT_EQ(claims.claims()[0].ClusterCount, 7); // 10..13 and 14..16 are one run
    EXPECT_EQ(claims.claims()[1].FirstCluster, 19);
    EXPECT_EQ(claims.claims()[1].ClusterCount, 1); // cut at the volume's end
}
