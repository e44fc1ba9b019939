// Saved scans: the results of a scan written to a file, so that files can be
// chosen and recovered later without scanning again.
//
// The file is JSON Lines (one JSON object a line, UTF-8). The first line says
// what it is: {"format":"retrovo-saved-scan","version":1,...} with the counts
// of the lines that follow. Then, in this order, a line per drive the files
// came from (with the identity of its bytes), per folder, per NTFS extension
// record a DeepScan kept, and per file. README.md describes every field.
#pragma once

#include <cstdint>
#include <string>

namespace rtv {

constexpr const char* SavedScanFormat = "retrovo-saved-scan";
constexpr int SavedScanVersion = 1;

// What tells one disk from another: its size and the SHA-256 of its first and
// last mebibyte (the whole of it when smaller).
struct SourceIdentity {
    uint64_t size = 0;
    std::string headSha256, tailSha256;
    bool operator==(const SourceIdentity&) const = default;
};
// The identity of the bytes the drive `deviceName` is read from; false with
// `why` when they cannot be read.
bool sourceIdentity(const std::string& deviceName, SourceIdentity& out, std::string& why);

// Writes FoundFiles, the folders and the drives they came from to `path`
// (replacing it). `engine` names what found them ("auto", "deep", ...).
// Empty, or why it could not.
std::string saveScan(const std::string& path, const std::string& engine);

struct LoadedScan {
    bool ok = false;
    std::string why;      // when not ok: the refusal, for the user
    std::string engine;   // as saved
    int32_t files = 0;
};
// Replaces the results with those of the saved scan at `path`. Each drive
// is matched to the drive list by the name it is opened by (a drive not in
// the list is added); the scan is refused, and the results are left empty,
// when the file is not a saved scan, has a version this program does not
// read, is damaged or cut short, or a drive's bytes are not those it was
// saved from.
LoadedScan loadScan(const std::string& path);

} // namespace rtv
