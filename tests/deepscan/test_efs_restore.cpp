// The raw backup stream of an encrypted file, byte by byte, and the restore
// on a system without the raw encrypted-file interface.
#include "deep_test_support.h"

#include "common/byte_view.h"
#include "config/settings.h"
#include "deepscan/efs_restore.h"
#include "common/status.h"

#include <gtest/gtest.h>

using namespace rtv;

namespace {

std::string wide(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(EfsRestore, ChunkSizes) {
    const struct {
        int64_t bytes;
        uint32_t size;
        uint8_t code;
    } cases[] = {{1, 1024, 10},      {1024, 1024, 10},   {1025, 2048, 11},   {4096, 4096, 12},
                 {8192, 8192, 13},   {16000, 16384, 14}, {32768, 32768, 15}, {32769, 65536, 16},
                 {100000, 65536, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ChunkSizeFor(c.bytes).Size, c.size);
        EXPECT_EQ(ChunkSizeFor(c.bytes).Code, c.code);
    }
}

// Checks one data block at `at` and returns the offset after it.
size_t expectBlock(const std::vector<uint8_t>& s, size_t at, uint64_t fileOffset, uint32_t length, uint8_t code,
                   uint8_t clusterCode, const std::vector<uint8_t>& data) {
    const ByteView v(s.data(), s.size());
    EXPECT_EQ(v.u32le(at), length + 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + at + 4), 12), wide("GURE") + std::string(4, '\0'));
    EXPECT_EQ(v.u64le(at + 16), fileOffset);
    EXPECT_EQ(v.u32le(at + 24), 0x1F0u);
    EXPECT_EQ(v.u32le(at + 28), length);
    EXPECT_EQ(v.u32le(at + 32), length);
    EXPECT_EQ(v.u16le(at + 36), 0);
    EXPECT_EQ(v.u8(at + 38), code);
    EXPECT_EQ(v.u8(at + 39), code);
    EXPECT_EQ(v.u8(at + 40), clusterCode);
    EXPECT_EQ(v.u8(at + 41), 1);
    EXPECT_EQ(v.u16le(at + 42), 1);
    EXPECT_EQ(v.u32le(at + 44), length);
    for (size_t i = at + 48; i < at + 512; ++i)
        if (s[i] != 0) {
            ADD_FAILURE() << "padding byte " << i - at << " is not zero";
            break;
        }
    EXPECT_TRUE(std::equal(data.begin() + long(fileOffset), data.begin() + long(fileOffset + length), s.begin() + long(at + 512)));
    return at + 512 + length;
}

TEST(EfsRestore, BackupStreamLayout) {
    const std::vector<uint8_t> metadata = {0xAA, 0xBB, 0xCC};
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
    MemoryOutStream out;
    ASSERT_TRUE(writeEfsBackupStream(ByteView(data.data(), data.size()), ByteView(metadata.data(), metadata.size()),
                                     4096, out));
    const std::vector<uint8_t>& s = out.bytes();
    const std::string head(reinterpret_cast<const char*>(s.data()), 20 + 30 + 4 + 12 + 3 + 42);
    std::string want;
    want += std::string("\x00\x01\x00\x00", 4) + wide("ROBS") + std::string(8, '\0');
    want += std::string("\x1E\x00\x00\x00", 4) + wide("NTFS") + std::string(12, '\0') +
            std::string("\x02\x00\x00\x00\x10\x19", 6);
    want += std::string("\x13\x00\x00\x00", 4) + wide("GURE") + std::string(4, '\0') + "\xAA\xBB\xCC";
    want += std::string("\x2A\x00\x00\x00", 4) + wide("NTFS") + std::string(12, '\0') +
            std::string("\x0E\x00\x00\x00", 4) + wide("::$DATA");
    EXPECT_EQ(head, want);
    // 100,000 bytes: one block of 65,536 and one of 34,464, both code 16;
    // 4,096-byte clusters give cluster code 13.
    size_t at = want.size();
    at = expectBlock(s, at, 0, 65536, 16, 13, data);
    at = expectBlock(s, at, 65536, 34464, 16, 13, data);
    EXPECT_EQ(at, s.size());

    // A 700-byte file is one block with a 1,024-byte buffer code.
    MemoryOutStream small;
    ASSERT_TRUE(writeEfsBackupStream(ByteView(data.data(), 700), ByteView(), 512, small));
    const size_t smallHead = 20 + 30 + 4 + 12 + 42;
    EXPECT_EQ(expectBlock(small.bytes(), smallHead, 0, 700, 10, 10, data), small.bytes().size());
}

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
    setStatusSink(&sink);
    const std::vector<uint8_t> encrypted = {1, 2, 3, 4, 5};
    std::vector<uint8_t> content = encrypted;
    deeptest::resetSettings();
    EXPECT_EQ(RestoreEncryptedFile(content, ByteView(), 4096), 7); // feature off
    Settings.EfsRestore = true;
    EXPECT_EQ(RestoreEncryptedFile(content, ByteView(), 4096), 7); // no workspace
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("EFS recovery workspace"), std::string::npos);
    deeptest::TempDir workspace;
    Settings.EfsWorkspaceDrive = workspace.path();
    EXPECT_EQ(RestoreEncryptedFile(content, ByteView(), 4096), 7); // no raw interface here
    EXPECT_EQ(content, encrypted);
    setStatusSink(nullptr);
    deeptest::resetSettings();
}

} // namespace
