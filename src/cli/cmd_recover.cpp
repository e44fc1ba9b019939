// retrovo-cli recover: scans, ticks every file that passes the filter and
// writes them below a destination folder.
#include "cli/commands.h"
#include "cli/file_json.h"
#include "cli/progress_line.h"
#include "cli/scan_selection.h"
#include "cli/select_list.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "config/settings.h"
#include "platform/device.h"
#include "platform/output_files.h"
#include "platform/system.h"
#include "scan/categorization.h"
#include "scan/filter.h"
#include "scan/recovery.h"
#include "scan/result_list.h"
#include "scan/saved_scan.h"
#include "common/status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

namespace rtv::cli {

namespace {

// runRecover prints this, then selectionHelp(), kOutputHelp and kRecoverHelpTail, so this part
// ends at "options:" and the shared option texts fall in between.
const char* kRecoverHelp =
    "usage: retrovo-cli recover [IMAGE...] [--drive N]... [--engine E] --to DIR [options]\n"
    "       retrovo-cli recover --from SAVED --to DIR [options]\n"
    "\n"
    "Scans like 'retrovo-cli scan', ticks every file found that passes the\n"
    "filter below (and, with --select, is named in the list) and writes each\n"
    "one below DIR. Failures are reported on stderr, and on a terminal one\n"
    "line shows the progress. Names read from the disk are made safe: nothing\n"
    "is ever written outside DIR, and an existing file is never overwritten (a\n"
    "numbered name such as a(1).txt is used). Files of several volumes go\n"
    "below a folder per volume, named as 'retrovo-cli drives' names it.\n"
    "Ctrl-C stops after the current file; the files written so far stay. The\n"
    "drives scanned are only read.\n"
    "With --from, the files are those of a scan saved with 'scan --save': no\n"
    "scan runs, and the saved scan is refused when a drive it names is not the\n"
    "disk it was saved from. DIR gets recovery-report.csv and .html, a row per\n"
    "file: what became of it and the SHA-256 of what was written.\n"
    "\n"
    "options:\n";

// The exit statuses described here match the finish calls and usageError returns in runRecover.
const char* kRecoverHelpTail =
    "  --to DIR            destination folder (created when missing)\n"
    "  --from SAVED        the files of a saved scan instead of a new scan\n"
    "  --flat              write every file directly into DIR (default: keep\n"
    "                      the folders the files were in)\n"
    "  --no-timestamps     leave the written files' times at now\n"
    "  --name TEXT         only files whose name holds TEXT (any case)\n"
    "  --min-size BYTES    only files of at least BYTES\n"
    "  --max-size BYTES    only files of at most BYTES\n"
    "  --hide-overwritten  leave out files rated Overwritten\n"
    "  --hide-temporary    leave out temporary files (TEMP in name or folder,\n"
    "                      TMP in name)\n"
    "  --type CATEGORY     only files of a category or group of the file-type\n"
    "                      table (\"Photos and Images\", \"PDF Document\", ...)\n"
    "  --select FILE       only the files of FILE ('-': standard input): lines\n"
    "                      printed by 'retrovo-cli scan --json' for the same\n"
    "                      images and engine, chosen with grep, jq or an editor.\n"
    "                      Only the drives the lines name are scanned (unless\n"
    "                      --drive is given); a line that matches no file found\n"
    "                      now is reported and makes the exit status 1\n"
    "  --yes               go on when DIR lies on a disk that is recovered from\n"
    "  --json              print, when done, one JSON object on stdout that counts\n"
    "                      the files: {\"summary\":true,\"files\":N,\"exact\":N,\n"
    "                      \"partial\":N,\"overwritten\":N,\"failed\":N,\n"
    "                      \"not_attempted\":N,\"stopped\":false}\n"
    "  --help              this text\n"
    "\n"
    "Files of which part could not be read are written with zeros in place of\n"
    "the unreadable sectors, kept, and named as partial; a file of which nothing\n"
    "could be written is removed. A file rated Overwritten is written whole, but\n"
    "its content is most likely another file's; its line says so. The last\n"
    "status line counts the files written exactly, partial, overwritten, failed\n"
    "and not attempted (after Ctrl-C).\n"
    "\n"
    "Exit status: 0 every ticked file was written whole, 1 some were not (partial\n"
    "files, or none was found, a --select line matched nothing, or the run was\n"
    "stopped), 2 a wrong argument, an unusable destination or an unreadable\n"
    "image or list.\n";

// Accepts only a whole non-negative decimal number that fits in int64_t.
bool parseBytes(const std::string& text, int64_t& value) {
    // The leading '-' is refused up front because strtoull would silently negate "-5" into a huge
    // unsigned value.
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    // errno is cleared so that an ERANGE seen afterwards comes from this strtoull call.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Trailing text such as "10k" leaves end off the terminator and is refused. So is a value
    // above INT64_MAX, such as "9223372036854775808".
    if (errno != 0 || *end != '\0' || v > static_cast<unsigned long long>(INT64_MAX)) return false;
    value = static_cast<int64_t>(v);
    return true;
}

// The type id of a category or group by name (any case); 0 when unknown.
uint16_t typeIdByName(const std::string& name) {
    // Categories are matched first, then groups, so a name shared by both yields the category id.
    const std::string want = upperAscii(name);
    // Category j gets id CategoryTypeBase + j; for example, j = 2 gives CategoryTypeBase + 2.
    // Categories lying past CategoryTypeLast are not matched by name here.
    for (size_t j = 0; j < CategoryList.size() && j <= CategoryTypeLast - CategoryTypeBase; ++j)
        if (upperAscii(CategoryList[j].Name) == want) return static_cast<uint16_t>(CategoryTypeBase + j);
    for (const auto& c : CategoryList)
        for (const auto& g : c.Info.Groups)
            if (upperAscii(g.Name) == want) {
                // Any group whose index is OtherFilesGroupIndex maps to its own fixed id.
                if (g.GroupIndex == OtherFilesGroupIndex) return OtherFilesGroupId;
                // Group index 4 gives id 5; the +1 keeps index 0 away from the 0 that means
                // unknown. A matching group with some other negative index is skipped, and the
                // search goes on.
                if (g.GroupIndex >= 0) return static_cast<uint16_t>(g.GroupIndex + 1);
            }
    return 0;
}

// The closing object of --json: what became of the `ticked` files.
void printSummaryJson(uint64_t ticked) {
    // The counts come from the global Recovery counters that the recovery fills.
    const RecoveryCounters& r = Recovery;
    // done is the sum of the four outcomes; the remainder of ticked is reported as not attempted.
    // For example, ticked 10 and done 7 give 3, and the test keeps the unsigned subtraction from
    // wrapping when done exceeds ticked.
    const uint64_t done = r.ExactCount + r.PartialCount + r.OverwrittenCount + r.FailedCount;
    nlohmann::ordered_json o;
    o["summary"] = true;
    o["files"] = ticked;
    o["exact"] = r.ExactCount;
    o["partial"] = r.PartialCount;
    o["overwritten"] = r.OverwrittenCount;
    o["failed"] = r.FailedCount;
    // Also the files of a run that never started (the same-disk question
    // answered no).
    o["not_attempted"] = ticked > done ? ticked - done : 0;
    // Counts as stopped when either the recovery recorded a stop or Ctrl-C was caught.
    o["stopped"] = r.Stopped || interrupted();
    std::fputs((jsonLine(o) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The warning is shown even with --yes. Without --yes and with stdin not a terminal, nobody can
// answer, so the answer is no. On a terminal, only "y", "Y" or "yes" goes on; an empty line or end
// of input is a no.
bool askToGoOn(const std::string& warning, bool yes) {
    std::fprintf(stderr, "Possible Data Loss\n%s\n", warning.c_str());
    if (yes) return true;
    if (!platform::isTerminal(0)) {
        std::fprintf(stderr, "retrovo-cli: recover: not going on without --yes\n");
        return false;
    }
    std::fprintf(stderr, "[y/N] ");
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

} // namespace

// Everything is checked before any disk is read: the arguments, the --type name, the --select list
// and whether the destination can take files. Next, the drives are loaded or a saved scan is read.
// After that come the scan, the filter and the ticking, and finally RecoverCommand writes the
// ticked files.
int runRecover(const Args& givenArgs) {
    // Works on a copy because takeFatCopyOption is handed a list it may modify, and the caller's
    // list is const.
    Args args = givenArgs;
    std::string fatCopyError;
    if (!takeFatCopyOption(args, fatCopyError)) return usageError("recover: " + fatCopyError);
    if (wantsHelp(args)) {
        std::fputs(kRecoverHelp, stdout);
        std::fputs(selectionHelp().c_str(), stdout);
        std::fputs(kOutputHelp, stdout);
        std::fputs(kRecoverHelpTail, stdout);
        return ExitOk;
    }
    ScanSelection sel;
    Verbosity verbosity = Verbosity::Normal;
    std::string to, name, type, select, from;
    bool flat = false, noTimestamps = false, hideOverwritten = false, hideTemporary = false, yes = false;
    bool json = false;
    bool haveMin = false, haveMax = false;
    int64_t minSize = 0, maxSize = 0;
    // i advances only at the bottom of the loop or inside value(). The selection and output
    // helpers move i themselves, which is why their branch continues without ++i.
    for (size_t i = 0; i < args.size();) {
        std::string error;
        const int taken = takeSelectionOption(args, i, sel, error);
        if (taken < 0) return usageError("recover: " + error);
        // takeOutputOption is only tried when takeSelectionOption took nothing, because of the
        // short-circuit ||.
        if (taken > 0 || takeOutputOption(args, i, verbosity) > 0) continue;
        const std::string& a = args[i];
        // Consumes the next argument as the option's value and returns false when there is none.
        // Unlike scan's --save, an empty next argument is accepted here; an empty --to is then
        // caught by the to.empty() test.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--to" || a == "--name" || a == "--type" || a == "--min-size" || a == "--max-size" ||
            a == "--select" || a == "--from") {
            if (!value(v)) return usageError("recover: " + a + " needs a value");
            if (a == "--to") {
                to = v;
            } else if (a == "--from") {
                from = v;
            } else if (a == "--select") {
                select = v;
            } else if (a == "--name") {
                name = v;
            } else if (a == "--type") {
                type = v;
            } else {
                int64_t n = 0;
                // The two conditional expressions below pick which variable receives the number
                // and its have-flag. Repeating the same option keeps the last value.
                if (!parseBytes(v, n)) return usageError("recover: " + a + " takes a number of bytes, not '" + v + "'");
                (a == "--min-size" ? minSize : maxSize) = n;
                (a == "--min-size" ? haveMin : haveMax) = true;
            }
        } else if (a == "--flat") {
            flat = true;
        } else if (a == "--no-timestamps") {
            noTimestamps = true;
        } else if (a == "--hide-overwritten") {
            hideOverwritten = true;
        } else if (a == "--hide-temporary") {
            hideTemporary = true;
        } else if (a == "--yes") {
            yes = true;
        } else if (a == "--json") {
            json = true;
        } else if (!a.empty() && a[0] == '-') {
            return usageError("recover: unknown option '" + a + "' (see retrovo-cli recover --help)");
        } else {
            sel.images.push_back(a);
        }
        ++i;
    }
    // All of these argument checks run before anything is read from a disk.
    if (to.empty()) return usageError("recover: --to DIR is required");
    if (!from.empty() && (!sel.images.empty() || !sel.drives.empty()))
        return usageError("recover: --from takes the drives of the saved scan; give no images or --drive");
    if (haveMin && haveMax && minSize > maxSize) return usageError("recover: --min-size is above --max-size");
    // Checking the name now makes a wrong --type fail before any scan. The id is looked up again
    // for RebuildList further down.
    if (!type.empty()) {
        BuildFileTypeTables();
        if (typeIdByName(type) == 0) return usageError("recover: no file type '" + type + "'");
    }
    SelectList selectList;
    if (!select.empty()) {
        if (const std::string bad = readSelectList(select, selectList); !bad.empty())
            return usageError("recover: --select: " + bad);
    }
    std::error_code ec;
    // Uses the error_code overload, so a failure sets ec instead of throwing. In that case the raw
    // --to text is used, both here and for Settings.DestinationPath.
    const std::filesystem::path dest = std::filesystem::absolute(to, ec);
    // A destination that cannot take files is found now, not after the scan.
    int destError = 0;
    // destinationUsable fills destError, which becomes the reason in the message.
    if (!platform::destinationUsable(ec ? to : dest.string(), &destError))
        return usageError("recover: cannot write below '" + to + "': " + platform::errorText(destError));
    cliSink().setVerbosity(verbosity);
    std::string why;
    if (!from.empty()) {
        const LoadedScan loaded = loadScan(from);
        if (!loaded.ok) return usageError("recover: --from: " + loaded.why);
        // For a saved scan no drives are chosen here. The drives come from the saved file, and
        // chooseDrives is skipped below.
        AddStatus("Saved scan " + from + ": " + std::to_string(loaded.files) + " files", KindPlain, false);
        // The files to recover are chosen below, as after a scan.
        for (int32_t i = 0; i < FoundCount; ++i) FoundFiles[size_t(i)]->Checked = 0;
        // The selected size is reset along with the ticks cleared just above, so both start from
        // nothing before setChecked ticks the chosen files.
        ListState.SelectedSize = 0;
    } else {
        // An empty why means the drives loaded; every later step is skipped while why holds a
        // reason.
        why = loadDrives(sel);
    }
    if (why.empty() && !select.empty()) {
        // Drives named by --drive take precedence over those drawn from the list. If neither
        // leaves any drive, the run ends with a usage error.
        resolveDrives(selectList);
        // Only the drives the list names, unless chosen by hand.
        if (sel.drives.empty()) sel.drives = drivesOf(selectList);
        if (sel.drives.empty()) why = "no drive that " + selectList.source + " names is in the drive list";
    }
    // Only a new scan chooses drives, because a saved scan brings its own.
    if (why.empty() && from.empty()) why = chooseDrives(sel);
    if (!why.empty()) return usageError("recover: " + why);
    // The list's engines are checked only against a new scan, after the drives are chosen.
    if (!select.empty() && from.empty())
        if (const std::string bad = checkEngines(selectList); !bad.empty())
            return usageError("recover: --select: " + bad);

    // Without --flat the folder structure is kept, and without --no-timestamps the file times are
    // restored.
    Settings.DestinationPath = ec ? to : dest.string();
    Settings.KeepFolders = !flat;
    Settings.RestoreTimestamps = !noTimestamps;

    // Installed before the scan, so a Ctrl-C during the scan or the recovery is seen by
    // interrupted().
    catchInterrupt();
    // From here on, every end of the run closes --json with the counts.
    auto finish = [json](int code, uint64_t ticked) {
        // json is captured by value, so every exit below prints the summary when --json was given.
        if (json) printSummaryJson(ticked);
        return code;
    };
    // scanSelected runs only for a new scan, because of the short-circuit. The run ends here only
    // when the scan reports failure and nothing was found; a failed scan that still found files
    // goes on.
    if (from.empty() && !scanSelected() && FoundCount == 0) return finish(ExitFailed, 0);
    if (interrupted()) {
        AddStatus("Process interrupted", KindPlain, false);
        return finish(ExitFailed, 0);
    }

    // The filter of the result list; the size bounds are inclusive here.
    clearFilter();
    // The filter holds a single size bound. When both bounds are given only the minimum goes in,
    // and the maximum is checked per file below.
    ResultFilterState& filter = FilterState;
    filter.FilterName = !name.empty();
    filter.FilterNameText = name;
    filter.HideOverwritten = hideOverwritten;
    filter.HideTemporary = hideTemporary;
    if (haveMin) {
        filter.FilterSize = true;
        filter.FilterSizeKind = 0;
        // For example, --min-size 100 stores 99 and --max-size 100 stores 101 (see 410), which
        // gives the inclusive bounds of the filter. minSize is never negative, so the -1 cannot
        // overflow.
        filter.FilterSizeBytes = minSize - 1;
    } else if (haveMax) {
        filter.FilterSize = true;
        filter.FilterSizeKind = 1;
        // At INT64_MAX the +1 is skipped so that it cannot overflow.
        filter.FilterSizeBytes = maxSize < INT64_MAX ? maxSize + 1 : maxSize;
    }
    // 0 as the type id means no type restriction.
    RebuildList(0, '?', type.empty() ? 0 : typeIdByName(type));
    // With a list, only its files; every line that names none is reported.
    std::set<const FileInfo*> named;
    // A pointer set makes the per-file membership test below cheap.
    size_t unmatched = 0;
    if (!select.empty()) {
        const SelectMatch match = matchSelectList(selectList);
        named.insert(match.files.begin(), match.files.end());
        unmatched = match.unmatched.size();
        // The drive name, and the space after it, are printed only when the line named a drive.
        for (const SelectLine* l : match.unmatched)
            std::fprintf(stderr, "retrovo-cli: recover: line %d of %s matches no file found now: %s%s%s\n",
                         l->number, selectList.source.c_str(), l->key.driveName.c_str(),
                         l->key.driveName.empty() ? "" : " ", l->key.path.c_str());
    }
    // Only files left in ListedFiles by the filter are ticked or unticked here.
    for (size_t r = 0; r < ListState.ListedFiles.size(); ++r) {
        FileInfo* f = FoundFiles[static_cast<size_t>(ListState.ListedFiles[r])];
        // When both bounds are given, this is where the maximum is enforced. For example, with
        // --min-size 10 and --max-size 20, a file of 25 bytes passes the filter but fails this
        // test.
        const bool within = !(haveMin && haveMax) || f->FileSize <= maxSize;
        setChecked(*f, within && (select.empty() || named.count(f)));
    }
    // Counts ticks over all found files, not only the listed ones.
    const uint64_t ticked = [] {
        uint64_t n = 0;
        for (int32_t i = 0; i < FoundCount; ++i) n += FoundFiles[static_cast<size_t>(i)]->Checked == 1;
        return n;
    }();
    // The summary then reports 0 files, since nothing was handed to the recovery.
    if (ticked == 0) {
        AddStatus("No file to recover", KindPlain, false);
        return finish(ExitFailed, 0);
    }

    cliSink().beginRecovery();
    // The callback is how RecoverCommand asks the same-disk question. Its return value, the number
    // of files written, is compared with ticked below.
    const uint64_t written = RecoverCommand([yes](const std::string& warning) { return askToGoOn(warning, yes); });
    cliSink().endProgress();
    if (interrupted()) {
        AddStatus("Process interrupted", KindPlain, false);
        return finish(ExitFailed, ticked);
    }
    // Exit status 0 only when every ticked file was written and every --select line matched a
    // file.
    return finish(written == ticked && unmatched == 0 ? ExitOk : ExitFailed, ticked);
}

} // namespace rtv::cli
