/*
 * Writes the JSON line of each found file and reads it back as a key. appendJsonString escapes
 * text by hand, using sequenceAt to put one U+FFFD over each maximal ill-formed part of the UTF-8.
 * This lets FileJsonWriter::appendLine build millions of lines straight into one string, without
 * building JSON objects. jsonLine and asPrinted go through nlohmann::json's dump with its replace
 * handler instead. FileJsonWriter caches display names per drive index and per status value. The
 * two fileKeyOf overloads build the same FileKey from a parsed line or from a FileInfo; the
 * FileInfo one passes its path through asPrinted so that it can match a path read back from a
 * line.
 */
#include "cli/file_json.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "scan/engine_table.h"
#include "scan/result_list.h"

#include <charconv>

namespace rtv::cli {

namespace {

// dump(-1) writes a single line without indentation. ensure_ascii false keeps non-ASCII text as
// UTF-8, and the replace handler puts U+FFFD over invalid UTF-8 instead of throwing.
template <class Json>
std::string dumpLine(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text as it reads after a trip through a JSON line.
std::string asPrinted(const std::string& text) { return nlohmann::json::parse(dumpLine(nlohmann::json(text))); }

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0
// when none starts there; `maximal` gets the length of its longest
// well-formed start (at least 1), which one U+FFFD replaces.
size_t sequenceAt(std::string_view text, size_t at, size_t& maximal) {
    // Reads text[i] unchecked; the loop below tests bounds before each continuation byte.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    // Some lead bytes narrow the range of the second byte. "E0 80 80" is overlong: 0x80 is below
    // low 0xA0, so the result is 0 with maximal 1. E0 gets one U+FFFD, then each 80 byte, which
    // cannot lead, gets its own.
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    // C0, C1, F5 to FF and lone continuation bytes keep length 0, so each is replaced on its own.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    maximal = 1;
    if (length == 0) return 0;
    if (lead == 0xE0) low = 0xA0;      // no overlong forms
    else if (lead == 0xED) high = 0x9F; // no surrogates
    else if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    for (size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) return 0;
        const uint8_t b = byte(at + k);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
        // A cut-off sequence such as "E2 82" at the end of the text reaches maximal 2, then fails
        // the bounds test. One U+FFFD then covers both bytes.
        maximal = k + 1;
    }
    return length;
}

// 24 chars are enough for any int64_t, which needs at most 20 with its sign.
void appendNumber(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// An empty text from isoDateText, meaning a time it cannot render, becomes JSON null.
void appendTimeOrNull(std::string& out, double localDateTime) {
    const std::string text = isoDateText(localDateTime);
    if (text.empty())
        out += "null";
    else
        appendJsonString(out, text);
}

} // namespace

std::string jsonLine(const nlohmann::ordered_json& value) { return dumpLine(value); }
std::string jsonLine(const nlohmann::json& value) { return dumpLine(value); }

// Printable ASCII other than '"' and '\\' is not copied byte by byte. It is copied in runs from
// `plain` whenever a byte needing work, or the end, is reached.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0; // start of the bytes not yet copied
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.data() + plain, i - plain);
        if (c >= 0x80) {
            size_t maximal = 0;
            if (const size_t length = sequenceAt(text, i, maximal)) {
                out.append(text.data() + i, length);
                i += length;
            } else {
                out += kReplacement;
                i += maximal;
            }
        } else {
            out += '\\';
            switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\t': out += 't'; break;
            case '\n': out += 'n'; break;
            case '\f': out += 'f'; break;
            case '\r': out += 'r'; break;
            default:
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
            ++i;
        }
        plain = i;
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// The vector grows to the highest index asked for, and each name is computed once. An index past
// DriveList gets an empty name, and that empty name is cached too.
const std::string& FileJsonWriter::driveName(uint8_t driveIndex) {
    if (m_driveNames.size() <= driveIndex) m_driveNames.resize(size_t(driveIndex) + 1);
    std::optional<std::string>& name = m_driveNames[driveIndex];
    if (!name) name = driveIndex < DriveList.size() ? driveDisplayName(DriveList[driveIndex]) : std::string();
    return *name;
}

const std::string& FileJsonWriter::statusName(int8_t status) {
    // The cast maps -128..127 onto 0..255, so every int8_t status has its own slot in the
    // 256-entry array (-1 uses slot 255).
    std::optional<std::string>& name = m_statusNames[static_cast<uint8_t>(status)];
    if (!name) name = statusText(status);
    return *name;
}

// Keys are written in a fixed order. fileKeyOf later reads drive, record, size, engine_kind, path,
// drive_name and offset back by name, so renaming any of them breaks recover --select.
void FileJsonWriter::appendLine(std::string& out, const FileInfo& f) {
    out += "{\"drive\":";
    appendNumber(out, f.DriveIndex);
    out += ",\"drive_name\":";
    appendJsonString(out, driveName(f.DriveIndex));
    out += ",\"engine\":";
    appendJsonString(out, engineKindName(f.EngineKind));
    out += ",\"engine_kind\":";
    appendNumber(out, f.EngineKind);
    out += ",\"record\":";
    appendNumber(out, f.RecordNo);
    out += ",\"path\":";
    appendJsonString(out, volumeFilePath(f.FolderPath.view(), f.FileName.view()));
    out += ",\"folder\":";
    appendJsonString(out, displayFolderPath(f.FolderPath.view()));
    out += ",\"name\":";
    appendJsonString(out, f.FileName.view());
    out += ",\"stream\":";
    if (f.StreamName.empty())
        out += "null";
    else
        appendJsonString(out, f.StreamName.view());
    out += ",\"size\":";
    appendNumber(out, f.FileSize);
    out += ",\"offset\":";
    if (const auto at = m_locator.diskOffset(f))
        appendNumber(out, *at);
    else
        out += "null";
    out += ",\"status\":";
    appendNumber(out, f.Status);
    out += ",\"status_text\":";
    // A content note is added in parentheses: status text S with note N prints "S (N)".
    if (const std::string note = contentNote(f); !note.empty())
        appendJsonString(out, statusName(f.Status) + " (" + note + ")");
    else
        appendJsonString(out, statusName(f.Status));
    out += ",\"validated\":";
    // Only the validity bits decide this. Any value other than ContentValid or ContentInvalid is
    // written as null.
    switch (f.ContentCheck & ContentValidityMask) {
    case ContentValid: out += "true"; break;
    case ContentInvalid: out += "false"; break;
    default: out += "null";
    }
    out += ",\"reassembled\":";
    out += f.ContentCheck & ContentReassembled ? "true" : "false";
    out += ",\"rating_reason\":";
    appendJsonString(out, ratingReasonText(f));
    out += ",\"created\":";
    appendTimeOrNull(out, f.Created);
    out += ",\"modified\":";
    appendTimeOrNull(out, f.Modified);
    out += ",\"deleted\":";
    out += f.Exists ? "false" : "true";
    out += "}\n";
}

// Fails on the first required field that is missing or of the wrong type, with `why` naming it.
// drive_name is optional. offset may be absent or null, but any other value must be a whole
// number.
std::optional<FileKey> fileKeyOf(const nlohmann::json& j, std::string& why) {
    if (!j.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    auto integer = [&](const char* name, auto& out) {
        const auto it = j.find(name);
        if (it == j.end() || !it->is_number_integer()) {
            why = std::string("no whole number \"") + name + "\"";
            return false;
        }
        // get converts the JSON number to the type of the FileKey field it fills, for example int
        // for drive.
        out = it->template get<std::decay_t<decltype(out)>>();
        return true;
    };
    FileKey k;
    if (!integer("drive", k.drive) || !integer("record", k.record) || !integer("size", k.size)) return std::nullopt;
    if (!integer("engine_kind", k.engineKind)) return std::nullopt;
    const auto path = j.find("path");
    if (path == j.end() || !path->is_string()) {
        why = "no text \"path\"";
        return std::nullopt;
    }
    k.path = path->get<std::string>();
    if (const auto name = j.find("drive_name"); name != j.end() && name->is_string())
        k.driveName = name->get<std::string>();
    if (const auto at = j.find("offset"); at != j.end() && !at->is_null()) {
        if (!at->is_number_integer()) {
            why = "\"offset\" is not a whole number";
            return std::nullopt;
        }
        k.offset = at->get<int64_t>();
    }
    return k;
}

// Fills the same fields a line holds, except driveName, which stays empty.
FileKey fileKeyOf(const FileInfo& f, FileLocator& locator) {
    FileKey k;
    k.drive = f.DriveIndex;
    k.engineKind = f.EngineKind;
    k.record = f.RecordNo;
    k.path = asPrinted(volumeFilePath(f.FolderPath.view(), f.FileName.view()));
    k.size = f.FileSize;
    k.offset = locator.diskOffset(f);
    return k;
}

} // namespace rtv::cli
