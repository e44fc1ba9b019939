// The raw backup stream of an encrypted file, byte by byte, and the restore
// on a system without the raw encrypted-file interface.
#include "deep_test_support.h"

#include "common/byte_view.h"
#include "config/settings.h"
#include "deepscan/efs_restore.h"
#include "common/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

using namespace rtv;

namespace {

// The expected table implies a rule: the size is the smallest power of two that holds the byte
// count, but never below 1,024 or above 65,536, and the code is that size's base-2 exponent. For
// example, 16,000 bytes rounds up to 16,384 with code 14, and 100,000 bytes stops at 65,536 with
// code 16.
TEST(EfsRestore, ChunkSizes) {
    const struct {
        int64_t bytes;
        uint32_t size;
        uint8_t code;
    } cases[] = {{1, 1024, 10},      {1024, 1024, 10},   {1025, 2048, 11},   {4096, 4096, 12},
                 {8192, 8192, 13},   {16000, 16384, 14}, {32768, 32768, 15}, {32769, 65536, 16},
                 {100000, 65536, 16}};
    for (const auto& c : cases) {
        // Each failure message carries the byte count, so it is clear which row broke.
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ChunkSizeFor(c.bytes).Size, c.size);
        EXPECT_EQ(ChunkSizeFor(c.bytes).Code, c.code);
    }
}

// Bytes written out in hex ("00 01 2A ..."), blanks and line breaks ignored.
std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        // Only digits and uppercase A–F count as hex; lowercase letters and every other character
        // are skipped like blanks.
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        // Digits are paired high then low, so "2A" gives 0x2A. A trailing unpaired digit is
        // dropped.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// The left operand is taken by value, so a chain like a + b + c appends into one growing copy and
// leaves the named constants untouched.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stream of the format's layout, typed field by field from its
// description: nothing here is computed the way the writer computes it.
const std::vector<uint8_t> kFileHeader = hex("00 01 00 00  52 00 4F 00 42 00 53 00  00 00 00 00 00 00 00 00");
const std::vector<uint8_t> kMetadataStreamHeader = hex("1E 00 00 00  4E 00 54 00 46 00 53 00"
                                                       "  00 00 00 00 00 00 00 00 00 00 00 00  02 00 00 00  10 19");
const std::vector<uint8_t> kMarker = hex("47 00 55 00 52 00 45 00  00 00 00 00"); // "GURE"
const std::vector<uint8_t> kDataStreamHeader =
    hex("2A 00 00 00  4E 00 54 00 46 00 53 00  00 00 00 00 00 00 00 00 00 00 00 00  0E 00 00 00"
        "  3A 00 3A 00 24 00 44 00 41 00 54 00 41 00"); // "::$DATA"
const std::vector<uint8_t> kPadding(464, 0);

TEST(EfsRestore, BackupStreamBytes) {
    std::vector<uint8_t> data(70000);
    // Since 31 is odd, i*31 mod 256 runs through all 256 values before repeating. A slice taken
    // from the wrong offset within that span therefore has different bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
    // Copies the half-open range [from, to) of the pattern, which is the data each block should
    // carry.
    auto part = [&](size_t from, size_t to) { return std::vector<uint8_t>(data.begin() + long(from), data.begin() + long(to)); };
    const std::vector<uint8_t> metadata = {0xAA, 0xBB, 0xCC};

    // 70,000 bytes in 4,096-byte clusters (cluster code 13): a first block
    // of 65,536 (code 16), then the 4,464 left, whose buffer is chosen
    // again (8,192, code 13).
    const std::vector<uint8_t> want =
        kFileHeader + kMetadataStreamHeader + hex("13 00 00 00") + kMarker + metadata + kDataStreamHeader +
        hex("00 02 01 00") + kMarker +
        hex("00 00 00 00 00 00 00 00  F0 01 00 00  00 00 01 00  00 00 01 00  00 00  10 10  0D  01  01 00"
            "  00 00 01 00") +
        kPadding + part(0, 65536) +
        hex("70 13 00 00") + kMarker +
        hex("00 00 01 00 00 00 00 00  F0 01 00 00  70 11 00 00  70 11 00 00  00 00  0D 0D  0D  01  01 00"
            "  70 11 00 00") +
        kPadding + part(65536, 70000);
    MemoryOutStream out;
    ASSERT_TRUE(writeEfsBackupStream(ByteView(data.data(), data.size()), ByteView(metadata.data(), metadata.size()),
                                     4096, out));
    // The sizes are checked first, so std::mismatch below cannot read past the end of the written
    // bytes.
    ASSERT_EQ(out.bytes().size(), want.size());
    EXPECT_TRUE(out.bytes() == want) << "first difference at byte "
                                     << std::mismatch(want.begin(), want.end(), out.bytes().begin()).first - want.begin();

    // 700 bytes without metadata in 512-byte clusters: one block, buffer
    // 1,024 (code 10), cluster code 10.
    const std::vector<uint8_t> small =
        kFileHeader + kMetadataStreamHeader + hex("10 00 00 00") + kMarker + kDataStreamHeader +
        hex("BC 04 00 00") + kMarker +
        hex("00 00 00 00 00 00 00 00  F0 01 00 00  BC 02 00 00  BC 02 00 00  00 00  0A 0A  0A  01  01 00"
            "  BC 02 00 00") +
        kPadding + part(0, 700);
    MemoryOutStream smallOut;
    // With empty metadata the expected stream has nothing between the first marker and the data
    // stream header.
    ASSERT_TRUE(writeEfsBackupStream(ByteView(data.data(), 700), ByteView(), 512, smallOut));
    EXPECT_TRUE(smallOut.bytes() == small);
}

// Collects status lines in order. addLine returns the new line's index, and replacements and
// progress are ignored.
class Lines : public StatusSink {
public:
    int addLine(std::string_view text, int, bool) override {
        lines.emplace_back(text);
        return int(lines.size()) - 1;
    }
    void replaceLast(std::string_view) override {}
    void setProgress(int) override {}
    std::vector<std::string> lines;
};

TEST(EfsRestore, WithoutTheSystemInterfaceTheEncryptedBytesStay) {
    Lines sink;
    // The sink is installed before any restore call so that the workspace message lands in it.
    setStatusSink(&sink);
    const std::vector<uint8_t> encrypted = {1, 2, 3, 4, 5};
    std::vector<uint8_t> content = encrypted;
    deeptest::resetSettings();
    // The result is 7 in every case below, and the content must stay byte-for-byte the encrypted
    // input.
    EXPECT_EQ(RestoreEncryptedFile(content, ByteView(), 4096), 7); // feature off
    Settings.EfsRestore = true;
    EXPECT_EQ(RestoreEncryptedFile(content, ByteView(), 4096), 7); // no workspace
    // Exactly one line after two calls means the feature-off call reports nothing, and the missing
    // workspace reports once.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("EFS recovery workspace"), std::string::npos);
    deeptest::TempDir workspace;
    Settings.EfsWorkspaceDrive = workspace.path();
    EXPECT_EQ(RestoreEncryptedFile(content, ByteView(), 4096), 7); // no raw interface here
    EXPECT_EQ(content, encrypted);
    // The global sink is cleared before the local one goes out of scope. Settings are reset
    // afterwards so EfsRestore does not leak into later tests.
    setStatusSink(nullptr);
    deeptest::resetSettings();
}

} // namespace
