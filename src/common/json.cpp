#include "common/json.h"

#include <cmath>
#include <cstdio>

namespace rtv {

namespace {

// Length of the well-formed UTF-8 character at `s[i]`, 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8Length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    // lo and hi bound the second byte only: E0 needs A0 or more to rule out overlong three-byte
    // forms, ED stops at 9F to exclude surrogates, F0 needs 90 against overlong four-byte forms,
    // and F4 stops at 8F to stay at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    // A character cut off by the end of the string counts as invalid.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

} // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
}

std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

void JsonObject::key(std::string_view name) {
    // m_text starts as "{", so a size above 1 means a field is already written and a comma must
    // come first.
    if (m_text.size() > 1) m_text += ',';
    appendJsonString(m_text, name);
    m_text += ':';
}

JsonObject& JsonObject::field(std::string_view name, std::string_view text) {
    key(name);
    appendJsonString(m_text, text);
    return *this;
}

JsonObject& JsonObject::field(std::string_view name, int64_t number) {
    key(name);
    m_text += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::field(std::string_view name, double number) {
    key(name);
    // NaN and the infinities have no JSON form, so they are written as null.
    if (!std::isfinite(number)) {
        m_text += "null";
    } else {
        char buf[32];
        // 17 significant digits let any double be read back to the same value.
        std::snprintf(buf, sizeof buf, "%.17g", number);
        m_text += buf;
    }
    return *this;
}

JsonObject& JsonObject::field(std::string_view name, bool value) {
    key(name);
    m_text += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::raw(std::string_view name, std::string_view json) {
    key(name);
    // The text goes in unchecked; the caller must pass valid JSON.
    m_text.append(json);
    return *this;
}

} // namespace rtv
