/*
 * Turns the JSON lines of an earlier `scan --json` into keys, ties each key to an entry of the
 * current drive list, checks that this run's engine can find it, and matches the keys against
 * FoundFiles. readSelectList comes first and resolveDrives next, because drivesOf, checkEngines
 * and matchSelectList all trust the drive index that resolveDrives leaves. matchSelectList is
 * meant for after the scan, since it reads FoundFiles.
 */
#include "cli/select_list.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "config/settings.h"
#include "scan/engine_table.h"
#include "scan/file_location.h"
#include "scan/scan_control.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <unordered_map>

namespace rtv::cli {

namespace {

// The numeric fields cannot contain '|', and the path comes last, so two keys agree only when
// every field agrees.
std::string indexKey(int drive, int kind, int64_t record, int64_t size, const std::string& path) {
    return std::to_string(drive) + '|' + std::to_string(kind) + '|' + std::to_string(record) + '|' +
           std::to_string(size) + '|' + path;
}

// "--engine deep (or --engine raw, as in the scan that listed it)": the
// options whose scans list files of `kind`.
std::string optionFor(int kind) {
    // For {deep, raw} the text is "--engine deep (or --engine raw, as in the scan that listed
    // it)"; a third option adds ", --engine X" before the closing words.
    const std::vector<std::string> options = engineOptionsFor(kind);
    std::string text = "--engine " + options.front();
    if (options.size() > 1) {
        text += " (or --engine " + options[1];
        for (size_t i = 2; i < options.size(); ++i) text += ", --engine " + options[i];
        text += ", as in the scan that listed it)";
    }
    return text;
}

} // namespace

std::string readSelectList(const std::string& path, SelectList& list) {
    std::ifstream file;
    std::istream* in = &std::cin;
    list.source = path == "-" ? "standard input" : path;
    if (path != "-") {
        file.open(path);
        if (!file) return "cannot read '" + path + "'";
        in = &file;
    }
    std::string text;
    // `number` counts blank and skipped lines too, so an error names the line as an editor shows
    // it.
    for (int number = 1; std::getline(*in, text); ++number) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Parsing without exceptions turns bad JSON into a discarded value, which leaves `why` as
        // "not JSON".
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        // The scan's closing count of unreadable sectors names no file.
        if (j.is_object() && j.value("summary", false) == true) continue;
        std::string why = "not JSON";
        std::optional<FileKey> key;
        if (!j.is_discarded()) key = fileKeyOf(j, why);
        if (!key)
            return "line " + std::to_string(number) + " of " + list.source +
                   " is not a file line of 'retrovo-cli scan --json' (" + why + ")";
        list.lines.push_back({number, std::move(*key)});
    }
    // Only bad(), not eof, is an error, since getline ends every list at eof.
    if (in->bad()) return "cannot read " + list.source;
    if (list.lines.empty()) return list.source + " names no file";
    return {};
}

void resolveDrives(SelectList& list) {
    auto nameOf = [](size_t i) { return driveDisplayName(DriveList[i]); };
    for (auto& l : list.lines) {
        FileKey& k = l.key;
        const bool inList = k.drive >= 0 && size_t(k.drive) < DriveList.size();
        // An empty name, or a name that agrees with the entry at the same index, keeps that index,
        // but an index outside the list becomes -1.
        if (k.driveName.empty() || (inList && nameOf(size_t(k.drive)) == k.driveName)) {
            if (!inList) k.drive = -1;
            continue;
        }
        int found = -1, count = 0;
        for (size_t i = 0; i < DriveList.size(); ++i)
            if (nameOf(i) == k.driveName) {
                found = int(i);
                ++count;
            }
        // Only a unique name is trusted: no match or several matches leave -1, so the line matches
        // nothing.
        k.drive = count == 1 ? found : -1;
    }
}

std::vector<int> drivesOf(const SelectList& list) {
    std::set<int> drives;
    for (const auto& l : list.lines)
        if (l.key.drive >= 0) drives.insert(l.key.drive);
    return {drives.begin(), drives.end()};
}

std::string checkEngines(const SelectList& list) {
    for (const auto& l : list.lines) {
        // Lines without a drive are not checked here; matchSelectList reports them as unmatched.
        if (l.key.drive < 0 || size_t(l.key.drive) >= DriveList.size()) continue;
        const Engine& chosen = chooseEngine(DriveList[size_t(l.key.drive)], Settings);
        if (!engineFamilyFinds(chosen, l.key.engineKind))
            return "line " + std::to_string(l.number) + " of " + list.source + " was found by the " +
                   engineKindName(uint8_t(l.key.engineKind)) + " engine, which this run does not use on drive " +
                   std::to_string(l.key.drive) + "; add " + optionFor(l.key.engineKind);
    }
    return {};
}

SelectMatch matchSelectList(const SelectList& list) {
    std::set<int> drives;
    for (const auto& l : list.lines) drives.insert(l.key.drive);
    FileLocator locator;
    std::unordered_map<std::string, std::vector<FileInfo*>> found;
    // Files are indexed once by key. Several files may share a key, so each key holds a list,
    // narrowed later by offset.
    for (int32_t i = 0; i < FoundCount; ++i) {
        FileInfo* f = FoundFiles[size_t(i)];
        if (!f || !drives.count(f->DriveIndex)) continue;
        FileKey k = fileKeyOf(*f, locator);
        found[indexKey(k.drive, k.engineKind, k.record, k.size, k.path)].push_back(f);
    }
    SelectMatch match;
    // The set lets several lines name the same file without it being listed twice.
    std::set<FileInfo*> chosen;
    for (const auto& l : list.lines) {
        const auto it = found.find(indexKey(l.key.drive, l.key.engineKind, l.key.record, l.key.size, l.key.path));
        bool any = false;
        if (it != found.end())
            for (FileInfo* f : it->second) {
                // An offset of 0 means the line named none, so every file with the key counts.
                if (l.key.offset && locator.diskOffset(*f) != l.key.offset) continue;
                any = true;
                chosen.insert(f);
            }
        if (!any) match.unmatched.push_back(&l);
    }
    // A second pass over FoundFiles gives the files in the scan's order, each once, whatever the
    // order of the lines.
    for (int32_t i = 0; i < FoundCount; ++i)
        if (FileInfo* f = FoundFiles[size_t(i)]; f && chosen.count(f)) match.files.push_back(f);
    return match;
}

} // namespace rtv::cli
