/*
 * Checks the text form of the settings store. formatStore turns keys with typed values into text,
 * and parseStore reads it back, reporting through its flag whether the whole text was read. The
 * first test round-trips awkward values; the second feeds broken texts and counts the values of
 * the first key read before reading stops.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace rtv::platform {
namespace {

// Whatever the program stores comes back the same: every byte in names and
// texts, every value type, empty values.
TEST(SettingsStoreText, EveryValueSurvivesTheTextForm) {
    std::string allBytes;
    // Bytes 1 to 255 and then a NUL, so one text and one value name carry quotes, backslashes,
    // line breaks and a zero byte.
    for (int c = 1; c < 256; ++c) allBytes += static_cast<char>(c);
    allBytes += '\0';
    // Besides helper-made values, raw pairs give a two-byte dword, type 7 with loose bytes and
    // type 0xFFFFFFFF, which must come back with the same type number and bytes.
    std::vector<StoreKey> keys = {
        {"SOFTWARE\\Kelvane\\Retrovo",
         {{"text", RegValue::text(allBytes)},
          {allBytes, RegValue::number(0xDEADBEEF)},
          {"empty", RegValue::text("")},
          {"expand", RegValue::text("a\\b\"c", RegExpandString)},
          {"bin", {RegBinary, {0, 1, 0xFE, 0xFF}}},
          {"nobytes", {RegBinary, {}}},
          {"short dword", {RegDword, {1, 2}}},
          {"multi", {7, {'a', 0, 'b', 0, 0}}},
          {"huge type", {0xFFFFFFFFu, {9}}}}},
        {"SOFTWARE\\Other", {{"x", RegValue::number(0)}}},
        {"Empty\\Key", {}},
    };
    // Starts false, so the check below shows that parseStore set it.
    bool complete = false;
    std::string text = formatStore(keys);
    auto back = parseStore(text, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(back.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(back[i].path, keys[i].path);
        EXPECT_EQ(back[i].values, keys[i].values);
    }
    // One value a line: no stored byte can start a line of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 + 9 + 1);
}

TEST(SettingsStoreText, ReadingStopsAtTheFirstInvalidLine) {
    const struct {
        const char* what;
        std::string text;
        size_t values; // values read into the first key
        bool complete;
    } cases[] = {
        {"whole", "[K]\n\"a\"=dword:00000001\n\"b\"=\"x\"\n", 2, true},
        {"comments, blank lines, CR LF", "; c\n\n[K]\r\n\"a\"=dword:00000001\r\n", 1, true},
        {"last line without newline", "[K]\n\"a\"=dword:00000001\n\"b\"=\"x\"", 1, false},
        {"value before any key", "\"a\"=dword:00000001\n[K]\n", 0, false},
        {"text runs on", "[K]\n\"a\"=\"x\" y\n", 0, false},
        {"dword too long", "[K]\n\"a\"=dword:000000001\n", 0, false},
        {"dword not hex", "[K]\n\"a\"=dword:0000000g\n", 0, false},
        {"hex with a trailing comma", "[K]\n\"a\"=hex(3):01,\n", 0, false},
        {"hex with one digit", "[K]\n\"a\"=hex(3):1\n", 0, false},
        {"type number too large", "[K]\n\"a\"=hex(4294967296):01\n", 0, false},
        {"escape cut short", "[K]\n\"a\"=\"\\x4\"\n", 0, false},
        {"key without its bracket", "[K]\n\"a\"=dword:00000001\n[L\n", 1, false},
        {"same name twice: the later one", "[K]\n\"a\"=dword:00000001\n\"A\"=dword:00000002\n", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set opposite to the expected flag, so a parser that leaves it untouched fails every
        // case.
        bool complete = !c.complete;
        auto keys = parseStore(c.text, &complete);
        EXPECT_EQ(complete, c.complete);
        // A text that fails before its first key gives no keys, which counts as 0 values.
        EXPECT_EQ(keys.empty() ? 0 : keys[0].values.size(), c.values);
    }
    // The names a and A count as one: the later value replaces the earlier, so the single value
    // left is 2.
    auto keys = parseStore("[K]\n\"a\"=dword:00000001\n\"A\"=dword:00000002\n");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].values[0].second, RegValue::number(2));
}

} // namespace
} // namespace rtv::platform
