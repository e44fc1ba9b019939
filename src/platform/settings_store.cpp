// The text form of the settings store, shared by every system that keeps the
// store in a file:
//
//   ; comment
//   [SOFTWARE\Kelvane\Retrovo]
//   "chkp"=dword:00000001
//   "path"="/home/ann/Documents"
//   "other"=str(2):"text of another text type"
//   "blob"=hex(3):01,02,03
//
// Texts escape \\ \" \n \r \t and other control bytes as \xHH; every other
// byte stands as it is (UTF-8 passes through). Every line ends with a newline.
#include "platform/settings_store.h"

#include <cctype>
#include <cstdio>

namespace rtv::platform {

// Low byte first: 0x12345678 is stored as 78 56 34 12.
RegValue RegValue::number(uint32_t n) {
    return {RegDword, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}};
}

// The text's bytes as they are, with no final zero.
RegValue RegValue::text(std::string_view s, uint32_t type) {
    return {type, std::vector<uint8_t>(s.begin(), s.end())};
}

namespace {

// The value of one hex digit in either case; -1 for anything else.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at `pos` (which holds the opening quote); leaves `pos`
// after the closing quote. False when it is not a well-formed text.
bool readQuoted(std::string_view line, size_t& pos, std::vector<uint8_t>& out) {
    // Bytes are appended to out as they are decoded, so on a false return out holds a partial
    // text; parseStore then drops the whole line.
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        // A backslash that ends the line escapes nothing and makes the text invalid.
        if (pos >= line.size()) return false;
        char e = line[pos++];
        switch (e) {
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'x': {
            // \x needs exactly two hex digits: \x41 gives byte 0x41, \x4 followed by the line's
            // end fails.
            if (pos + 2 > line.size()) return false;
            int hi = hexDigit(line[pos]), lo = hexDigit(line[pos + 1]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<uint8_t>(hi << 4 | lo));
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    return false; // no closing quote
}

// Every byte it writes reads back to the same byte. Bytes from 0x80 up pass unchanged, keeping
// UTF-8 legible; only control bytes and 0x7F take \xHH, e.g. byte 0x01 becomes \x01.
void writeQuoted(std::string& out, const uint8_t* p, size_t n) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

bool startsWith(std::string_view s, size_t pos, std::string_view prefix) {
    // substr clamps at the end, so a short tail compares unequal; pos must not pass s.size(),
    // where substr throws std::out_of_range.
    return s.substr(pos, prefix.size()) == prefix;
}

// "(N):" after a type word; at most 10 digits so the number fits.
bool readTypeNumber(std::string_view line, size_t& pos, uint32_t& type) {
    if (pos >= line.size() || line[pos] != '(') return false;
    ++pos;
    uint64_t n = 0;
    size_t digits = 0;
    // The 10-digit cap keeps n inside 64 bits; an eleventh digit stops the loop and the "):" test
    // then fails. "(4294967296):" has ten digits but exceeds 32 bits and is refused.
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])) && digits < 10)
        n = n * 10 + static_cast<uint64_t>(line[pos++] - '0'), ++digits;
    if (digits == 0 || n > 0xFFFFFFFFu || !startsWith(line, pos, "):")) return false;
    pos += 2;
    type = static_cast<uint32_t>(n);
    return true;
}

// pos is just past '='. Every form must reach the line's end exactly. A str(N) form takes any type
// number, so "str(1):" gives an ordinary RegString.
bool parseValue(std::string_view line, size_t pos, RegValue& v) {
    if (pos < line.size() && line[pos] == '"') {
        v.type = RegString;
        return readQuoted(line, pos, v.data) && pos == line.size();
    }
    if (startsWith(line, pos, "str")) {
        pos += 3;
        return readTypeNumber(line, pos, v.type) && readQuoted(line, pos, v.data) &&
               pos == line.size();
    }
    if (startsWith(line, pos, "dword:")) {
        pos += 6;
        // Exactly 8 hex digits, most significant first: "dword:0000002a" gives 42.
        if (line.size() - pos != 8) return false;
        uint32_t n = 0;
        for (size_t i = 0; i < 8; ++i) {
            int d = hexDigit(line[pos + i]);
            if (d < 0) return false;
            n = n << 4 | static_cast<uint32_t>(d);
        }
        v = RegValue::number(n);
        return true;
    }
    if (startsWith(line, pos, "hex")) {
        pos += 3;
        if (!readTypeNumber(line, pos, v.type)) return false;
        // An empty list ("hex(3):") is accepted as no bytes; a trailing comma or a lone digit is
        // not.
        while (pos < line.size()) {
            if (pos + 2 > line.size()) return false;
            int hi = hexDigit(line[pos]), lo = hexDigit(line[pos + 1]);
            if (hi < 0 || lo < 0) return false;
            v.data.push_back(static_cast<uint8_t>(hi << 4 | lo));
            pos += 2;
            if (pos == line.size()) break;
            if (line[pos] != ',' || pos + 1 == line.size()) return false;
            ++pos;
        }
        return true;
    }
    return false;
}

bool namesEqual(std::string_view a, std::string_view b) {
    // Byte by byte after tolower; texts of different lengths never match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Works line by line; any invalid line, or a last line with no newline, returns what was read
// before it with complete left false. Empty text gives no keys and complete true. CR before the
// newline is dropped; blank lines and ';' lines are skipped. A repeated key header makes a second
// entry, not a merged one.
std::vector<StoreKey> parseStore(std::string_view text, bool* complete) {
    std::vector<StoreKey> keys;
    // Set false first so every early return reports an incomplete read.
    if (complete) *complete = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return keys; // cut in the middle of a line
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // A header needs at least one character between the brackets: "[]" is invalid, and
            // "[a[b]" is refused by the bracket test below.
            if (line.size() < 3 || line.back() != ']') return keys;
            std::string_view path = line.substr(1, line.size() - 2);
            if (path.find_first_of("[]") != std::string_view::npos) return keys;
            keys.push_back({std::string(path), {}});
            continue;
        }
        // A value line must follow some key header.
        if (line[0] != '"' || keys.empty()) return keys;
        size_t pos = 0;
        std::vector<uint8_t> name;
        // The name's closing quote must be followed at once by '=', with no space.
        if (!readQuoted(line, pos, name) || pos >= line.size() || line[pos] != '=') return keys;
        RegValue v;
        if (!parseValue(line, pos + 1, v)) return keys;
        auto& values = keys.back().values;
        std::string n(name.begin(), name.end());
        bool replaced = false;
        for (auto& [existing, value] : values)
            if (namesEqual(existing, n)) value = v, replaced = true;
        if (!replaced) values.emplace_back(std::move(n), std::move(v));
    }
    if (complete) *complete = true;
    return keys;
}

// Starts with the fixed comment line, then each key and its values in the forms parseValue reads.
std::string formatStore(const std::vector<StoreKey>& keys) {
    static const char* hex = "0123456789abcdef";
    std::string out = "; Retrovo settings. Written by the program: edit only while it is not running.\n";
    for (const auto& k : keys) {
        out += '[';
        out += k.path;
        out += "]\n";
        for (const auto& [name, v] : k.values) {
            writeQuoted(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
            out += '=';
            // A dword needs exactly 4 bytes; a RegDword of any other size falls through to hex(4):
            // with its bytes.
            if (v.type == RegDword && v.data.size() == 4) {
                char buf[16];
                uint32_t n = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 |
                             uint32_t(v.data[2]) << 16 | uint32_t(v.data[3]) << 24;
                // %08x gives eight lower-case digits, the exact count the reader demands.
                std::snprintf(buf, sizeof buf, "dword:%08x", n);
                out += buf;
            } else if (v.type == RegString) {
                writeQuoted(out, v.data.data(), v.data.size());
            } else if (v.type == RegExpandString) {
                out += "str(2):";
                writeQuoted(out, v.data.data(), v.data.size());
            } else {
                // Any other type, RegBinary and RegNone included, is written as comma-separated
                // pairs: bytes 01 02 ff give "hex(3):01,02,ff"; no bytes give "hex(N):" with
                // nothing after it.
                out += "hex(" + std::to_string(v.type) + "):";
                for (size_t i = 0; i < v.data.size(); ++i) {
                    if (i) out += ',';
                    out += hex[v.data[i] >> 4];
                    out += hex[v.data[i] & 15];
                }
            }
            out += '\n';
        }
    }
    return out;
}

// Shared by every file-backed store.
bool keyPathsEqual(std::string_view a, std::string_view b) { return namesEqual(a, b); }

} // namespace rtv::platform
