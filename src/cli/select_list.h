// recover --select: the JSON lines of an earlier `scan --json` (chosen with
// grep, jq or an editor) name the files to recover.
#pragma once

#include "cli/file_json.h"
#include "common/records.h"

#include <string>
#include <vector>

namespace rtv::cli {

struct SelectLine {
    int number = 0; // line number in the list, from 1
    FileKey key;
};

struct SelectList {
    std::string source; // the file name, or "standard input"
    std::vector<SelectLine> lines;
};

// Reads the list from a file, or from stdin for "-". Blank lines and the
// scan's summary line are skipped. Empty, or why the list cannot be used (it cannot be read, or a
// line is not a file line of `scan --json`).
std::string readSelectList(const std::string& path, SelectList& list);

// Points each line at the entry of the drive list (built for the same
// images) that it names: the same index when the names agree, else the one
// entry of that name. Lines whose drive is gone keep -1 and match nothing.
void resolveDrives(SelectList& list);
// The drives the lines name, each once, in increasing order.
std::vector<int> drivesOf(const SelectList& list);

// Empty, or why a line cannot come from the engine this run uses on its
// drive (a SmartScan line while the file system is scanned, say), with the
// --engine option that would find it.
std::string checkEngines(const SelectList& list);

struct SelectMatch {
    std::vector<FileInfo*> files;            // in the order of FoundFiles, each once
    std::vector<const SelectLine*> unmatched; // lines that match no file of this scan
};

// The found files each line names. A line names a file when the drive, the
// engine kind, the record number, the path and the size agree, and the
// data's offset too when the line has one; nothing looser is tried.
SelectMatch matchSelectList(const SelectList& list);

} // namespace rtv::cli
