/*
 * Checks ByteView's bounded reads: little- and big-endian integers of fixed and chosen widths, and
 * sign extension. Reads that would cross the end, even at offsets near SIZE_MAX, must return zero.
 * sub and exact must clip or refuse. The checked multiply and add helpers must report overflow as
 * an empty optional.
 */
#include "common/byte_view.h"

#include <gtest/gtest.h>

#include <vector>

using rtv::ByteView;

TEST(ByteView, ReadsLittleAndBigEndianWithinBounds) {
    const std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
    ByteView v(b.data(), b.size());
    EXPECT_EQ(v.u16le(0), 0x0201);
    EXPECT_EQ(v.u32le(0), 0x04030201u);
    EXPECT_EQ(v.u64le(0), 0x0807060504030201ull);
    EXPECT_EQ(v.u32be(0), 0x01020304u);
    EXPECT_EQ(v.le(0, 3), 0x030201u);
    // The single byte 0xFF read as signed gives -1.
    EXPECT_EQ(v.sle(8, 1), -1);
    // Bytes 0x08 then 0xFF, read little-endian, form 0xFF08, which is -248 as a 16-bit signed
    // value.
    EXPECT_EQ(v.sle(7, 2), int16_t(0xFF08));
}

TEST(ByteView, ReadsPastTheEndGiveZeroNotGarbage) {
    const std::vector<uint8_t> b = {0xAA, 0xBB, 0xCC};
    ByteView v(b.data(), b.size());
    // Four bytes are asked for but only three exist, so the whole read gives 0, not a partial
    // value.
    EXPECT_EQ(v.u32le(0), 0u);
    EXPECT_EQ(v.u16le(2), 0u);
    EXPECT_EQ(v.u8(3), 0u);
    // Offset plus width would wrap around size_t, so the bound check must not be fooled by the
    // overflow.
    EXPECT_EQ(v.u64le(SIZE_MAX - 2), 0u);
    EXPECT_FALSE(v.has(SIZE_MAX, 2));
    // sub(2) of three bytes leaves one; an offset past the end leaves an empty view.
    EXPECT_EQ(v.sub(2).size(), 1u);
    EXPECT_TRUE(v.sub(5).empty());
    // exact(1, 3) needs bytes 1 to 3, but only two remain, so it gives no view at all.
    EXPECT_FALSE(v.exact(1, 3).has_value());
    EXPECT_TRUE(v.exact(1, 2).has_value());
}

TEST(ByteView, CheckedArithmeticCatchesOverflow) {
    // 2^40 × 2^30 = 2^70 does not fit in 64 bits.
    EXPECT_FALSE(rtv::checkedMul<uint64_t>(1ull << 40, 1ull << 30).has_value());
    EXPECT_EQ(rtv::checkedMul<uint64_t>(4096, 8).value(), 32768u);
    EXPECT_FALSE(rtv::checkedAdd<int64_t>(INT64_MAX, 1).has_value());
}
