// retrovo-cli scan: scans drives and disk images and lists what it found.
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/file_json.h"
#include "cli/scan_selection.h"
#include "common/display_names.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "scan/file_location.h"
#include "common/status.h"
#include "scan/result_list.h"
#include "scan/saved_scan.h"
#include "scan/scan_control.h"

#include <cstdio>
#include <string>

namespace rtv::cli {

namespace {

// runScan prints this, then selectionHelp(), kOutputHelp and kScanHelpTail, in the same layout as
// recover's help.
const char* kScanHelp =
    "usage: retrovo-cli scan [IMAGE...] [--drive N]... [--engine E] [--formats LIST] [--json] [--save FILE]\n"
    "\n"
    "Scans the chosen drives (by default every volume of the given images;\n"
    "without images, the drives a new start of the program selects) and prints\n"
    "one line per file found: name, folder, size, rating, created, modified,\n"
    "separated by tabs. Status lines and progress go to stderr. Ctrl-C stops\n"
    "the scan and prints what was found so far. Nothing is written anywhere.\n"
    "On a terminal one line on stderr shows the progress: percent, MB/s, files\n"
    "found, time elapsed and left.\n"
    "\n"
    "options:\n";

const char* kScanHelpTail =
    "  --json              one JSON object per file and line: drive, drive_name,\n"
    "                      engine, engine_kind, record, path (\"/docs/a.txt\"),\n"
    "                      folder, name, size, offset (of the data on the disk or\n"
    "                      image, null when unknown), status, status_text,\n"
    "                      rating_reason (why that rating: \"clusters free\",\n"
    "                      \"2 of 12 clusters now used by \\\\dir\\\\x.doc\", ...),\n"
    "                      created, modified (\"2024-03-05T10:20:31+01:00\", null\n"
    "                      when unknown), deleted. 'recover --select' reads such\n"
    "                      lines back. When sectors could not be read, a last\n"
    "                      line says how many:\n"
    "                      {\"summary\":true,\"files\":N,\"unreadable_sectors\":N}\n"
    "  --save FILE         also write the results to FILE (a saved scan, JSON\n"
    "                      Lines), for 'retrovo-cli recover --from FILE' later\n"
    "                      without scanning again\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 scanned, 1 the last chosen drive could not be read,\n"
    "2 a wrong argument or an unreadable image.\n";

// Fields are separated by tabs on one line, in the column order the help text gives; the folder
// goes through displayFolderPath.
void printFile(const FileInfo& f) {
    std::printf("%s\t%s\t%lld\t%s\t%s\t%s\n", f.FileName.c_str(), displayFolderPath(f.FolderPath.view()).c_str(),
                static_cast<long long>(f.FileSize), statusText(f.Status).c_str(),
                dateText(f.Created).c_str(), dateText(f.Modified).c_str());
}

} // namespace

// Parses the options, prepares the scan and scans. It then prints every found file, as JSON lines
// or as tab-separated text, and saves the results when --save was given. The output is printed
// even when the scan failed or was stopped.
int runScan(const Args& givenArgs) {
    Args args = givenArgs;
    std::string fatCopyError;
    if (!takeFatCopyOption(args, fatCopyError)) return usageError("scan: " + fatCopyError);
    if (wantsHelp(args)) {
        std::fputs(kScanHelp, stdout);
        std::fputs(selectionHelp().c_str(), stdout);
        std::fputs(kOutputHelp, stdout);
        std::fputs(kScanHelpTail, stdout);
        return ExitOk;
    }
    ScanSelection sel;
    Verbosity verbosity = Verbosity::Normal;
    bool json = false;
    std::string save;
    for (size_t i = 0; i < args.size();) {
        std::string error;
        const int taken = takeSelectionOption(args, i, sel, error);
        if (taken < 0) return usageError("scan: " + error);
        if (taken > 0 || takeOutputOption(args, i, verbosity) > 0) continue;
        const std::string& a = args[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--save") {
            // An empty file name counts as missing, not as a name.
            if (i + 1 >= args.size() || args[i + 1].empty()) return usageError("scan: --save needs a file name");
            save = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usageError("scan: unknown option '" + a + "' (see retrovo-cli scan --help)");
        } else {
            sel.images.push_back(a);
        }
        ++i;
    }
    // The verbosity is set before prepareScan, so the status lines it produces already follow the
    // chosen level.
    cliSink().setVerbosity(verbosity);
    // An empty result means the scan is ready; anything else is a usage error (exit 2).
    const std::string why = prepareScan(sel);
    if (!why.empty()) return usageError("scan: " + why);
    // Installed before the scan, so Ctrl-C ends the scan and the files found so far are still
    // printed below.
    catchInterrupt();
    // The result only decides the exit status; it does not decide whether files are printed.
    const bool scanned = scanSelected();
    if (json) {
        // The lines go out in blocks of about a megabyte.
        FileJsonWriter writer;
        // The block can exceed 1 MiB by one line, since it is written out only after a line has
        // pushed it past the threshold.
        std::string block;
        block.reserve(size_t(1) << 20);
        for (int32_t i = 0; i < FoundCount; ++i) {
            // Null entries in FoundFiles are skipped in both output forms.
            if (const FileInfo* f = FoundFiles[static_cast<size_t>(i)]) writer.appendLine(block, *f);
            if (block.size() >= (size_t(1) << 20)) {
                std::fwrite(block.data(), 1, block.size(), stdout);
                block.clear();
            }
        }
        // Writes whatever is left over, which may be nothing.
        std::fwrite(block.data(), 1, block.size(), stdout);
    } else {
        for (int32_t i = 0; i < FoundCount; ++i)
            if (const FileInfo* f = FoundFiles[static_cast<size_t>(i)]) printFile(*f);
    }
    // Written only with --json and only when some sector could not be read. "files" is FoundCount,
    // which also counts null entries that printed no line.
    if (json && LastScan.UnreadableSectors > 0) {
        // What the scan could not read belongs to its result, not only to the
        // status lines on stderr. (A healthy scan keeps its lines all files.)
        nlohmann::ordered_json o;
        o["summary"] = true;
        o["files"] = FoundCount;
        o["unreadable_sectors"] = LastScan.UnreadableSectors;
        std::string line = jsonLine(o);
        line += '\n';
        std::fputs(line.c_str(), stdout);
    }
    // Flushed before saving, so the results are out even if the save then fails.
    std::fflush(stdout);
    if (!save.empty()) {
        // A failed save returns exit status 2 even though the results were already printed.
        if (const std::string why = saveScan(save, sel.engine); !why.empty()) return usageError("scan: --save: " + why);
        AddStatus("Scan saved to " + save, KindPlain, false);
    }
    // Exit status 1 only when scanSelected reported failure.
    return scanned ? ExitOk : ExitFailed;
}

} // namespace rtv::cli
