/*
 * Turns the rows of a recovery run into a CSV file and an HTML page written side by side in the
 * open destination folder. Each row becomes eight fields through fieldsOf; csvText writes them
 * after a header of column names, and htmlText writes them as a table under a line counting each
 * result. writeRecoveryReport looks for the first number whose CSV and HTML names are both free,
 * creates the two files there, and returns their paths or an error text. RecoveryRows is filled by
 * the recovery run before it calls writeRecoveryReport.
 */
#include "scan/recovery_report.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "platform/device.h"
#include "platform/system.h"
#include "scan/recovery.h"
#include "scan/result_list.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace rtv {

// One row per file of the last run, in RecoverList order; files the run never reached follow with
// the result "not attempted".
std::vector<RecoveredFileRow> RecoveryRows;
RecoveryReportFiles LastRecoveryReport;

namespace {

// How many numbered name pairs are tried before the report gives up with an error.
constexpr unsigned MaxReportNumber = 10'000;

// The CSV header, in the same order as the fields that fieldsOf returns.
const char* const Columns[] = {"source_path", "size", "rating", "result", "bytes_missing", "why", "sha256",
                               "destination"};

std::vector<std::string> fieldsOf(const RecoveredFileRow& r) {
    // A bytesMissing of 0 or less gives an empty field, so rows with nothing missing show a blank
    // cell.
    return {r.source, std::to_string(r.size), r.rating, r.result,
            r.bytesMissing > 0 ? std::to_string(r.bytesMissing) : std::string(), r.why, r.sha256, r.destination};
}

std::string csvText(const std::vector<RecoveredFileRow>& rows) {
    std::string out;
    auto line = [&out](const std::vector<std::string>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) out += ',';
            out += csvField(fields[i]);
        }
        out += "\r\n";
    };
    line(std::vector<std::string>(std::begin(Columns), std::end(Columns)));
    for (const RecoveredFileRow& r : rows) line(fieldsOf(r));
    return out;
}

std::string htmlText(const std::vector<RecoveredFileRow>& rows) {
    // Counted in the order of `results`; a row whose result matches none of the five names is
    // counted nowhere.
    size_t counts[5] = {};
    const char* const results[5] = {"exact", "partial", "overwritten", "failed", "not attempted"};
    for (const RecoveredFileRow& r : rows)
        for (size_t k = 0; k < 5; ++k)
            if (r.result == results[k]) ++counts[k];
    const int64_t now = int64_t(std::time(nullptr));
    // Adding the local offset and then converting seconds to days plus 25569 gives a local
    // date-time in days since 1899-12-30; for example, now 0 with offset 3600 gives 25569.0417.
    const std::string when = isoDateText(double(now + platform::utcOffsetAt(now)) / 86400.0 + 25569.0);

    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>Recovery report</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1.5em;color:#1d2733}\n"
        "table{border-collapse:collapse;font-size:90%}\n"
        "th,td{border:1px solid #c8d2de;padding:.3em .6em;text-align:left;vertical-align:top}\n"
        "th{background:#e9f0fa}\n"
        "td.n{text-align:right}\n"
        "td.h{font-family:monospace;font-size:85%}\n"
        "tr.partial td,tr.overwritten td{background:#fff6e0}\n"
        "tr.failed td,tr.not-attempted td{background:#fde8e8}\n"
        "</style></head><body>\n<h1>Recovery report</h1>\n<p>";
    out += htmlEscape(when);
    out += ": " + std::to_string(rows.size()) + (rows.size() == 1 ? " file" : " files");
    for (size_t k = 0; k < 5; ++k) out += std::string(", ") + std::to_string(counts[k]) + " " + results[k];
    out += ".</p>\n<table>\n<tr>";
    for (const char* c : {"Source", "Size", "Rating", "Result", "Bytes missing", "Why", "SHA-256", "Written to"})
        out += std::string("<th>") + c + "</th>";
    out += "</tr>\n";
    for (const RecoveredFileRow& r : rows) {
        // "not attempted" becomes "not-attempted", so the row's class matches the stylesheet's
        // tr.not-attempted.
        std::string cls = r.result;
        for (char& c : cls)
            if (c == ' ') c = '-';
        const std::vector<std::string> f = fieldsOf(r);
        out += "<tr class=\"" + htmlEscape(cls) + "\">";
        for (size_t i = 0; i < f.size(); ++i) {
            // Size (field 1) and bytes missing (field 4) are right-aligned, and the SHA-256 (field
            // 6) is set in monospace.
            out += i == 1 || i == 4 ? "<td class=\"n\">" : i == 6 ? "<td class=\"h\">" : "<td>";
            out += htmlEscape(f[i]);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table>\n</body></html>\n";
    return out;
}

bool writeAll(std::FILE* fp, const std::string& text) {
    const bool wrote = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
    // fclose runs even after a short write, so the handle is always closed; success needs both
    // steps to succeed.
    return std::fclose(fp) == 0 && wrote;
}

} // namespace

std::string reportSourcePath(const FileInfo& file) {
    std::string path = displayFolderPath(file.FolderPath.view()) + std::string(file.FileName.view());
    // Without a drive letter the path alone cannot tell drives apart, so the drive's display name
    // goes in front.
    const bool letter = file.DriveLetter != '?' && file.DriveLetter != '\0';
    if (!letter && file.DriveIndex < DriveList.size()) return driveDisplayName(DriveList[file.DriveIndex]) + ": " + path;
    return path;
}

std::string csvField(std::string_view text) {
    std::string out = "\"";
    // A field starting with one of these characters gets a leading apostrophe, so spreadsheet
    // programs read it as text rather than as a formula; "-5" becomes "'-5".
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r'))
        out += '\'';
    for (char c : text) {
        // Inner quotes are doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

RecoveryReportFiles writeRecoveryReport(const platform::OutputFolder& folder, const std::string& folderPath,
                                        const std::vector<RecoveredFileRow>& rows) {
    RecoveryReportFiles files;
    for (unsigned n = 0; n <= MaxReportNumber; ++n) {
        const std::string csv = numberedComponent("recovery-report.csv", n);
        const std::string html = numberedComponent("recovery-report.html", n);
        // A number is skipped when either name is taken, so the CSV and the HTML always share one
        // number.
        if (platform::existsIn(folder, csv) || platform::existsIn(folder, html)) continue;
        int error = 0;
        std::FILE* c = platform::createFileIn(folder, csv, &error);
        if (!c) {
            if (error == EEXIST) continue;
            files.error = platform::errorText(error);
            return files;
        }
        std::FILE* h = platform::createFileIn(folder, html, &error);
        if (!h) {
            // The CSV just made is closed and removed, so no half pair is left behind.
            std::fclose(c);
            platform::removeFileIn(folder, csv);
            if (error == EEXIST) continue;
            files.error = platform::errorText(error);
            return files;
        }
        const bool csvOk = writeAll(c, csvText(rows));
        const bool htmlOk = writeAll(h, htmlText(rows));
        if (!csvOk || !htmlOk) {
            files.error = "the report could not be written whole (disk full?)";
            return files;
        }
        // The names already carry their number, so n is 0 here; numberedName only joins each name
        // to the folder.
        files.csv = numberedName(folderPath, csv, 0);
        files.html = numberedName(folderPath, html, 0);
        return files;
    }
    files.error = "every report name up to recovery-report(" + std::to_string(MaxReportNumber) + ") is taken";
    return files;
}

} // namespace rtv
