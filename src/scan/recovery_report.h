// The report a recovery leaves in its destination: recovery-report.csv and
// recovery-report.html, one row per file of the run.
#pragma once

#include "platform/output_files.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// What became of one file of a recovery run.
struct RecoveredFileRow {
    std::string source;      // its path on the source drive: "C:\dir\name"
    int64_t size = 0;        // its size as found
    std::string rating;      // its rating's text
    std::string result;      // "exact", "partial", "overwritten", "failed", "not attempted"
    int64_t bytesMissing = 0;// partial: bytes not written or written as zeros
    std::string why;         // failed, partial, overwritten: the reason
    std::string sha256;      // of what was written; empty when nothing stays
    std::string destination; // the file written; empty when none stays
};

struct FileInfo;
// Where a file was found, as the report names it: "C:\\docs\\a.txt" on a
// drive with a letter, "disk.img #1 (FAT32): /docs/a.txt" on one without.
std::string reportSourcePath(const FileInfo& file);

// The rows of the run in progress (RecoverSelected clears and fills them).
extern std::vector<RecoveredFileRow> RecoveryRows;

// Where the last run's report went; empty when it could not be written.
struct RecoveryReportFiles {
    std::string csv, html;
    std::string error; // why not, when not
};
extern RecoveryReportFiles LastRecoveryReport;

// Writes both report files of `rows` into `folder` (whose path is
// `folderPath`), under the first of recovery-report, recovery-report(1), ...
// for which neither name exists yet: a file of the user's is never replaced.
RecoveryReportFiles writeRecoveryReport(const platform::OutputFolder& folder, const std::string& folderPath,
                                        const std::vector<RecoveredFileRow>& rows);

// One CSV field as the report writes it (RFC 4180 quoting, and a leading '
// before = + - @ tab or CR so that a spreadsheet shows it as text).
std::string csvField(std::string_view text);
// Text with & < > " ' escaped for HTML.
std::string htmlEscape(std::string_view text);

} // namespace rtv
