#include "common/json.h"

#include <gtest/gtest.h>

// Invalid input is replaced byte by byte: "\xe2(x" loses only its lead byte, because '(' is no
// continuation byte and is kept, while the overlong "\xc0\x80" gives two replacements.
TEST(Json, EscapesControlsAndReplacesBytesThatAreNoCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("nul\0in", 6), "\"nul\\u0000in\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""}, // é € 😀 kept
        {"\xff", "\"\\ufffd\""},
        {"\xc0\x80", "\"\\ufffd\\ufffd\""},            // overlong NUL
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // past U+10FFFF
        {"\xe2\x82", "\"\\ufffd\\ufffd\""},            // cut short at the end
        {"\xe2(x", "\"\\ufffd(x\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(rtv::jsonString(in), want) << want;
}

TEST(Json, ObjectsJoinFieldsOfEveryType) {
    rtv::JsonObject o;
    o.field("s", "x").field("n", int64_t(-5)).field("u", uint32_t(7)).field("b", true).field("d", 0.5);
    EXPECT_EQ(o.str(), R"({"s":"x","n":-5,"u":7,"b":true,"d":0.5})");
}
