// The JSON line of one found file, as `scan --json` prints it and
// `recover --select` reads it back.
#pragma once

#include "common/records.h"
#include "scan/file_location.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtv::cli {

// One line of JSON; text that is not valid UTF-8 (names from a damaged
// disk) gets U+FFFD for each bad byte, so the line always parses.
std::string jsonLine(const nlohmann::ordered_json& value);
std::string jsonLine(const nlohmann::json& value);

// Appends `text` as a JSON string, quoted and escaped as jsonLine writes
// it: '"', '\\' and the control characters escaped (\n, \t, ... or \u00XX),
// everything else as it is, and U+FFFD for each maximal ill-formed part of
// the UTF-8.
void appendJsonString(std::string& out, std::string_view text);

// The JSON lines of found files, written straight into a buffer (a listing
// holds millions of them). One file's fields, in the order they are printed:
//   drive, drive_name, engine, engine_kind, record, path, folder, name,
//   size, offset, status, status_text, rating_reason, created, modified,
//   deleted.
// `offset` and the times are null when unknown; `deleted` is false for a
// file its file system still lists.
class FileJsonWriter {
public:
    // Appends the file's line, with its '\n'.
    void appendLine(std::string& out, const FileInfo& file);

private:
    const std::string& driveName(uint8_t driveIndex);
    const std::string& statusName(int8_t status);

    FileLocator m_locator;
    // Taken once per drive and per rating, not once per file.
    std::vector<std::optional<std::string>> m_driveNames;
    std::array<std::optional<std::string>, 256> m_statusNames;
};

// What identifies a file of an earlier scan of the same drives with the
// same engine: the drive (by name, as drive indices move when the system's
// own drives come and go), the engine kind, the engine's record number, the
// path inside the volume, the size and (when known) the data's offset.
struct FileKey {
    int drive = -1;
    std::string driveName; // as the drive list names it; empty when the line has none
    int engineKind = 0;
    int64_t record = 0;
    std::string path;
    int64_t size = 0;
    std::optional<int64_t> offset;
};

// The key of a JSON line, or none (with `why`) when the line is not a file
// line of `scan --json`.
std::optional<FileKey> fileKeyOf(const nlohmann::json& line, std::string& why);
// The key of a found file, its path as `scan --json` prints it.
FileKey fileKeyOf(const FileInfo& file, FileLocator& locator);

} // namespace rtv::cli
