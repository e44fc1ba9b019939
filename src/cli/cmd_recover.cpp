// retrovo-cli recover: scans, ticks every file that passes the filter and
// writes them below a destination folder.
#include "cli/commands.h"
#include "cli/scan_selection.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "config/settings.h"
#include "platform/system.h"
#include "scan/categorization.h"
#include "scan/filter.h"
#include "scan/recovery.h"
#include "scan/result_list.h"
#include "scan/status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace rtv::cli {

namespace {

const char* kRecoverHelp =
    "usage: retrovo-cli recover [IMAGE...] [--drive N]... [--engine E] --to DIR [options]\n"
    "\n"
    "Scans like 'retrovo-cli scan', ticks every file found that passes the\n"
    "filter below and writes each one below DIR, one status line per file on\n"
    "stderr. Names read from the disk are made safe: nothing is ever written\n"
    "outside DIR, and an existing file is never overwritten (a numbered name\n"
    "such as a(1).txt is used). Ctrl-C stops after the current file; the files\n"
    "written so far stay.\n"
    "\n"
    "options:\n";

const char* kRecoverHelpTail =
    "  --to DIR            destination folder (created when missing)\n"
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
    "  --yes               go on when DIR lies on a disk that is recovered from\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 every ticked file was written, 1 some were not (or none was\n"
    "found, or the run was stopped), 2 a wrong argument or an unreadable image.\n";

bool parseBytes(const std::string& text, int64_t& value) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > static_cast<unsigned long long>(INT64_MAX)) return false;
    value = static_cast<int64_t>(v);
    return true;
}

// The type id of a category or group by name (any case); 0 when unknown.
uint16_t typeIdByName(const std::string& name) {
    const std::string want = upperAscii(name);
    for (size_t j = 0; j < CategoryList.size() && j <= CategoryTypeLast - CategoryTypeBase; ++j)
        if (upperAscii(CategoryList[j].Name) == want) return static_cast<uint16_t>(CategoryTypeBase + j);
    for (const auto& c : CategoryList)
        for (const auto& g : c.Info.Groups)
            if (upperAscii(g.Name) == want) {
                if (g.GroupIndex == OtherFilesGroupIndex) return OtherFilesGroupId;
                if (g.GroupIndex >= 0) return static_cast<uint16_t>(g.GroupIndex + 1);
            }
    return 0;
}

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

int runRecover(const Args& givenArgs) {
    Args args = givenArgs;
    std::string fatCopyError;
    if (!takeFatCopyOption(args, fatCopyError)) return usageError("recover: " + fatCopyError);
    if (wantsHelp(args)) {
        std::fputs(kRecoverHelp, stdout);
        std::fputs(kSelectionHelp, stdout);
        std::fputs(kRecoverHelpTail, stdout);
        return ExitOk;
    }
    ScanSelection sel;
    std::string to, name, type;
    bool flat = false, noTimestamps = false, hideOverwritten = false, hideTemporary = false, yes = false;
    bool haveMin = false, haveMax = false;
    int64_t minSize = 0, maxSize = 0;
    for (size_t i = 0; i < args.size();) {
        std::string error;
        const int taken = takeSelectionOption(args, i, sel, error);
        if (taken < 0) return usageError("recover: " + error);
        if (taken > 0) continue;
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--to" || a == "--name" || a == "--type" || a == "--min-size" || a == "--max-size") {
            if (!value(v)) return usageError("recover: " + a + " needs a value");
            if (a == "--to") {
                to = v;
            } else if (a == "--name") {
                name = v;
            } else if (a == "--type") {
                type = v;
            } else {
                int64_t n = 0;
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
        } else if (!a.empty() && a[0] == '-') {
            return usageError("recover: unknown option '" + a + "' (see retrovo-cli recover --help)");
        } else {
            sel.images.push_back(a);
        }
        ++i;
    }
    if (to.empty()) return usageError("recover: --to DIR is required");
    if (haveMin && haveMax && minSize > maxSize) return usageError("recover: --min-size is above --max-size");
    if (!type.empty()) {
        BuildFileTypeTables();
        if (typeIdByName(type) == 0) return usageError("recover: no file type '" + type + "'");
    }
    const std::string why = prepareScan(sel);
    if (!why.empty()) return usageError("recover: " + why);

    std::error_code ec;
    const std::filesystem::path dest = std::filesystem::absolute(to, ec);
    Settings.DestinationPath = ec ? to : dest.string();
    Settings.KeepFolders = !flat;
    Settings.RestoreTimestamps = !noTimestamps;

    catchInterrupt();
    if (!scanSelected() && FoundCount == 0) return ExitFailed;
    if (interrupted()) {
        AddStatus("Process interrupted", KindPlain, false);
        return ExitFailed;
    }

    // The filter of the result list; the size bounds are inclusive here.
    clearFilter();
    FilterName = !name.empty();
    FilterNameText = name;
    HideOverwritten = hideOverwritten;
    HideTemporary = hideTemporary;
    if (haveMin) {
        FilterSize = true;
        FilterSizeKind = 0;
        FilterSizeBytes = minSize - 1;
    } else if (haveMax) {
        FilterSize = true;
        FilterSizeKind = 1;
        FilterSizeBytes = maxSize < INT64_MAX ? maxSize + 1 : maxSize;
    }
    RebuildList(0, '?', type.empty() ? 0 : typeIdByName(type));
    for (size_t r = 0; r < ListedFiles.size(); ++r) {
        FileInfo* f = FoundFiles[static_cast<size_t>(ListedFiles[r])];
        const bool within = !(haveMin && haveMax) || f->FileSize <= maxSize;
        setChecked(*f, within);
    }
    const uint64_t ticked = [] {
        uint64_t n = 0;
        for (int32_t i = 0; i < FoundCount; ++i) n += FoundFiles[static_cast<size_t>(i)]->Checked == 1;
        return n;
    }();
    if (ticked == 0) {
        AddStatus("No file to recover", KindPlain, false);
        return ExitFailed;
    }

    const uint64_t written = RecoverCommand([yes](const std::string& warning) { return askToGoOn(warning, yes); });
    if (interrupted()) {
        AddStatus("Process interrupted", KindPlain, false);
        return ExitFailed;
    }
    return written == ticked ? ExitOk : ExitFailed;
}

} // namespace rtv::cli
