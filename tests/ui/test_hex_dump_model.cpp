// The hexadecimal view of a found file: every row of a file far larger
// than the old 1 KB dump, read a block at a time as rows are asked for.
#include "common/out_stream.h"
#include "common/records.h"
#include "scan/engine_table.h"
#include "ui/hex_dump_model.h"
#include "ui/renderers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace rtv;
using namespace rtv::ui;

namespace {

// The byte at `offset` of the stand-in file.
uint8_t patternAt(int64_t offset) { return uint8_t((offset * 7 + offset / 251) & 0xFF); }

int64_t g_size = 0;       // bytes the stand-in writer gives
int64_t g_failAt = -1;    // it stops with a read error here (-1: never)
int64_t g_bytesWritten = 0;

int patternWriter(FileInfo&, OutStream& out) {
    uint8_t piece[4096];
    for (int64_t at = 0; at < g_size; at += sizeof piece) {
        if (g_failAt >= 0 && at >= g_failAt) throw std::runtime_error("sector 99 could not be read");
        const size_t n = size_t(std::min<int64_t>(sizeof piece, g_size - at));
        for (size_t i = 0; i < n; ++i) piece[i] = patternAt(at + int64_t(i));
        g_bytesWritten += int64_t(n);
        if (!out.write(piece, n)) return 1;
    }
    return 0;
}

QString expectedRow(int64_t offset, int64_t size, int digits) {
    uint8_t row[16];
    const size_t n = size_t(std::min<int64_t>(16, size - offset));
    for (size_t i = 0; i < n; ++i) row[i] = patternAt(offset + int64_t(i));
    return hexRowText(uint64_t(offset), row, n, digits);
}

class HexDumpModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        engineRow("fat").write = patternWriter;
        g_failAt = -1;
        g_bytesWritten = 0;
        file.EngineKind = engineRow("fat").kinds[0];
        file.FileName = "photo.jpg";
    }
    void TearDown() override { resetEngineTable(); }
    FileInfo file;
};

} // namespace

TEST_F(HexDumpModelTest, EveryRowOfALargeFileReadOnDemand) {
    const struct {
        int64_t size;
        int digits;
    } cases[] = {{610 * 1024 + 7, 5}, {1000, 3}, {16, 3}, {4 * 1024 * 1024, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        g_size = file.FileSize = c.size;
        HexDumpModel model;
        model.setFile(&file);
        ASSERT_EQ(model.rowCount(), (c.size + 15) / 16);
        EXPECT_EQ(model.blocksRead(), 0); // nothing read before a row is shown
        const int last = model.rowCount() - 1;
        for (int row : {0, 1 % model.rowCount(), last / 2, last})
            EXPECT_EQ(model.index(row).data().toString(), expectedRow(int64_t(row) * 16, c.size, c.digits)) << row;
        // Four rows: at most the blocks they lie in, never the file whole in memory.
        EXPECT_LE(model.blocksRead(), 3);
        EXPECT_TRUE(model.readError().isEmpty());
        // The writer is stopped once the block is in: the first block reads
        // little more than itself.
        g_bytesWritten = 0;
        model.setFile(&file);
        model.index(0).data();
        EXPECT_LE(g_bytesWritten, HexDumpModel::BlockSize + 4096);
    }
}

TEST_F(HexDumpModelTest, RowsPastAReadErrorSaySo) {
    g_size = file.FileSize = 200 * 1024;
    g_failAt = 100 * 1024;
    HexDumpModel model;
    model.setFile(&file);
    EXPECT_EQ(model.index(0).data().toString(), expectedRow(0, g_size, 5));
    const int past = int(g_failAt / 16) + 10;
    EXPECT_EQ(model.index(past).data().toString(),
              QString::asprintf("%05X:", unsigned(past * 16)) + "  (could not be read)");
    EXPECT_EQ(model.readError(), "sector 99 could not be read");
    // No file, or an empty one: no rows.
    FileInfo empty;
    model.setFile(&empty);
    EXPECT_EQ(model.rowCount(), 0);
    model.setFile(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}
