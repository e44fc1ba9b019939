/*
 * Parses the selection options that `scan` and `recover` share, builds the drive list from the
 * images, marks the drives to scan and writes the engine choice into the global Settings, then
 * runs the scan between the sink's beginScan and endProgress. The calls go in order:
 * takeSelectionOption fills a ScanSelection, prepareScan (loadDrives, then chooseDrives, which
 * reads the DriveList that loadDrives built) must succeed, and only then scanSelected. Once
 * catchInterrupt is installed, Ctrl-C sets both the local flag that interrupted() reads and the
 * global StopRequested.
 */
#include "cli/scan_selection.h"

#include "cli/progress_line.h"

#include "common/drive_discovery.h"
#include "config/settings.h"
#include "platform/system.h"
#include "scan/engine_table.h"
#include "scan/scan_control.h"
#include "common/status.h"
#include "smartscan/smart_filters.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace rtv::cli {

namespace {

// A comma-separated list broken into lines of at most `width` columns,
// each indented by `indent` spaces.
std::string indented(const std::string& list, size_t indent, size_t width) {
    std::string out, line;
    for (size_t pos = 0; pos < list.size();) {
        size_t next = list.find(", ", pos);
        // The item keeps its comma (next + 1 - pos) but not the space after it, so "fat, ntfs"
        // gives "fat," and then "ntfs"; the last item runs to the end of the list.
        const std::string item = list.substr(pos, next == std::string::npos ? std::string::npos : next + 1 - pos);
        pos = next == std::string::npos ? list.size() : next + 2;
        // Breaks the line before an item that would pass `width`, counting the indent and the
        // joining space. An item is never split, so one longer than the width stands alone on an
        // overlong line.
        if (!line.empty() && indent + line.size() + 1 + item.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

} // namespace

std::string selectionHelp() {
    // 24 bytes hold "0x", up to 16 hex digits of a 64-bit mask and the terminator.
    char mask[24];
    std::snprintf(mask, sizeof mask, "0x%llX", static_cast<unsigned long long>(SmartMaskAll));
    return std::string(
    "  IMAGE...            disk images to scan (every volume of each by default)\n"
    "  --drive N           scan drive N of the list 'retrovo-cli drives' shows for\n"
    "                      the same images (repeatable)\n"
    "  --engine E          auto (by file system), fat, ntfs, exfat, deep (DeepScan),\n"
    "                      raw (RawScan: ignore the file system) or smart\n"
    "                      (SmartScan: files found by their content); this run only\n"
    "  --formats LIST      SmartScan formats, separated by commas: extensions (jpg,\n"
    "                      png, mp4, mp3, dng, zip, pdf, ...), numbers " + smartFormatNumbers() + ",\n"
    "                      a mask such as " + mask + " or groups:\n" + indented(smartGroupWords(), 22, 80) +
    "  --fat-copy 1|2      which FAT table copy to believe where the two disagree;\n"
    "                      without it the terminal asks once, or the second copy\n"
    "                      is taken when there is no terminal\n");
}

namespace {

// Written from the interrupt handler, hence volatile sig_atomic_t.
volatile std::sig_atomic_t g_interrupted = 0;

void interruptScan() {
    g_interrupted = 1;
    StopRequested = true;
}

// Base 0 lets strtoull take 0x hex and leading-0 octal as well as decimal. The checks reject an
// overflow (errno set), any text left after the digits, and a leading '-', which strtoull would
// otherwise wrap into a huge value.
bool parseNumber(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0' && text[0] != '-';
}

} // namespace

void catchInterrupt() {
    platform::onInterrupt(interruptScan);
}

bool interrupted() { return g_interrupted != 0; }

int takeSelectionOption(const Args& args, size_t& i, ScanSelection& sel, std::string& error) {
    const std::string& a = args[i];
    // On success `i` is left on the value, and each branch's own ++i then moves it past the value,
    // two places past the option.
    auto value = [&](std::string& out) {
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        out = args[++i];
        return true;
    };
    std::string v;
    if (a == "--drive") {
        if (!value(v)) return -1;
        uint64_t n = 0;
        // The upper bound keeps the later cast to int in range; whether the index exists is
        // checked only by chooseDrives.
        if (!parseNumber(v, n) || n > 100000) {
            error = "--drive takes a drive index, not '" + v + "'";
            return -1;
        }
        sel.drives.push_back(static_cast<int>(n));
        ++i;
        return 1;
    }
    if (a == "--engine") {
        if (!value(v)) return -1;
        // "auto" is taken as it stands; every other name must be one engineForOption knows.
        if (v != "auto" && !engineForOption(v)) {
            error = "--engine takes " + engineOptionList() + ", not '" + v + "'";
            return -1;
        }
        sel.engine = v;
        ++i;
        return 1;
    }
    if (a == "--formats") {
        if (!value(v)) return -1;
        std::string why;
        if (!parseSmartFormats(v, sel.formats, why)) {
            error = "--formats: " + why;
            return -1;
        }
        sel.haveFormats = true;
        ++i;
        return 1;
    }
    return 0;
}

std::string prepareScan(const ScanSelection& sel) {
    std::string why = loadDrives(sel);
    // The choice runs only when every image was read.
    return why.empty() ? chooseDrives(sel) : why;
}

std::string loadDrives(const ScanSelection& sel) {
    for (const auto& path : sel.images) {
        const std::string why = AddDriveImage(path);
        if (!why.empty()) return "cannot read image '" + path + "': " + why;
    }
    // Without images the usual list and default selection are used; with images the list is
    // enumerated so that it includes them.
    if (sel.images.empty())
        RefreshDriveList(); // with the usual default selection
    else
        EnumerateDrives();
    return {};
}

std::string chooseDrives(const ScanSelection& sel) {
    // Explicit --drive indices replace the whole selection. Duplicates just mark the same entry
    // again, and the first index out of range ends with an error.
    if (!sel.drives.empty()) {
        for (auto& d : DriveList) d.Selected = false;
        for (int n : sel.drives) {
            if (n < 0 || static_cast<size_t>(n) >= DriveList.size())
                return "no drive " + std::to_string(n) + " (see retrovo-cli drives)";
            DriveList[static_cast<size_t>(n)].Selected = true;
        }
    } else if (!sel.images.empty()) {
        // With images but no --drive, only entries whose Parent is one of the image paths and
        // whose kind is "volume" stay selected.
        for (auto& d : DriveList) {
            bool ofImage = false;
            for (const auto& path : sel.images) ofImage = ofImage || d.Parent == path;
            d.Selected = ofImage && std::string(driveKindName(d)) == "volume";
        }
    }

    // "auto" leaves the choice to the file system of each drive; an option
    // sets the setting of its engines' mode, and a Default-mode engine, which
    // the settings cannot ask for, must read every selected drive.
    const Engine* asked = engineForOption(sel.engine);
    // Without an engine for the option, the mode stays Default and all three scan flags are
    // cleared.
    const ScanMode mode = asked ? asked->mode : ScanMode::Default;
    Settings.SmartScan = mode == ScanMode::Smart;
    Settings.DeepScan = mode == ScanMode::Deep;
    Settings.RawScan = mode == ScanMode::Raw;
    if (sel.haveFormats) Settings.SmartScanMask = sel.formats;
    // For example, a file-system engine asked for a drive of another file system stops at the
    // first such selected drive, naming its index and display name.
    if (asked && mode == ScanMode::Default) {
        for (const auto& d : DriveList) {
            if (!d.Selected || engineReads(*asked, d.FsKind)) continue;
            return "drive " + std::to_string(d.Index) + " (" + d.DisplayName + ") holds " + fsKindName(d.FsKind) +
                   ", not " + asked->fsText;
        }
    }
    bool any = false;
    for (const auto& d : DriveList) any = any || d.Selected;
    // Fails when the selection leaves no drive at all, e.g. images that hold no volume.
    if (!any) return "no drive to scan";
    return {};
}

bool scanSelected() {
    cliSink().beginScan();
    const bool result = StartScan();
    // Runs whatever StartScan returned, so the progress line is ended on failure and on Ctrl-C
    // too.
    cliSink().endProgress();
    return result;
}

} // namespace rtv::cli
