// JSON output for listings. Text from disks (names, paths) is not always
// valid UTF-8: bytes that do not form a character become U+FFFD, control
// characters are escaped, so the output always parses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace rtv {

// Appends `text` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

// A JSON object written field by field: {"a":1,"b":"x"}.
class JsonObject {
public:
    JsonObject& field(std::string_view name, std::string_view text);
    JsonObject& field(std::string_view name, const char* text) { return field(name, std::string_view(text)); }
    JsonObject& field(std::string_view name, int64_t number);
    JsonObject& field(std::string_view name, double number);
    JsonObject& field(std::string_view name, bool value);
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int64_t>)
    JsonObject& field(std::string_view name, T number) {
        return field(name, static_cast<int64_t>(number));
    }
    // A value that is already JSON (an array, a nested object).
    JsonObject& raw(std::string_view name, std::string_view json);
    std::string str() const { return m_text + "}"; }

private:
    void key(std::string_view name);
    std::string m_text = "{";
};

} // namespace rtv
