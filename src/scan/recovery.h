// The recovery pipeline: every ticked file is written below the destination
// folder by the writer of the engine that found it, one status line each.
#pragma once

#include "common/safe_names.h"

#include "common/out_stream.h"
#include "common/records.h"
#include "common/write_result.h"
#include "platform/output_files.h"
#include "scan/engine_table.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// The files of the running recovery, in FoundFiles order.
extern std::vector<FileInfo*> RecoverList;

// What a front end asks and shows along the "Recover File" command; any of
// them may be empty.
struct RecoverHooks {
    // Asked once a destination is given, before the same-disk question;
    // false ends the command (the window asks about ticked files its filter
    // hides).
    std::function<bool()> goOn;
    // Asked with the warning text when the destination lies on a source
    // drive; answers whether to go on. Empty: the command ends there.
    std::function<bool(const std::string& warning)> confirmSameDisk;
    // Asked after the same-disk question when the destination folder does
    // not exist yet; false ends the command with nothing created. Empty: the
    // folder is made.
    std::function<bool()> confirmCreate;
    // Called when the files are about to be written.
    std::function<void()> starting;
    // Called before each file of the run.
    std::function<void()> betweenFiles;
};

// The destination folder of a run, opened once before the first file: every
// folder and file below it is made relative to this folder, never through
// its path again, so a folder moved or swapped for a link meanwhile cannot
// send the writes anywhere else.
struct RecoveryTarget {
    std::string path;              // as given, without trailing separators
    platform::OutputFolder folder; // not open when it could not be opened
    int error = 0;                 // why not, errno-style
};
// Opens the destination folder `path`, making it and its missing parents.
RecoveryTarget openRecoveryTarget(const std::string& path);

// The "Recover File" command without its window. Returns the files written
// (RecoveredCount); 0 when nothing was attempted.
uint64_t RecoverCommand(const RecoverHooks& hooks);
uint64_t RecoverCommand(const std::function<bool(const std::string& warning)>& confirmSameDisk);
// Writes every ticked file below Settings.DestinationPath; returns the
// remaining SelectedSize. Files written whole are unticked, the others stay
// ticked; Recovery counts what became of each.
uint64_t RecoverSelected();
// The same below an open destination; `betweenFiles` runs before each file.
uint64_t RecoverSelected(const RecoveryTarget& target, const std::function<void()>& betweenFiles = {});
// The run's closing line: "Recovery summary: N files, N exact, N partial,
// N overwritten, N failed, N not attempted".
std::string recoverySummaryLine();
// Writes one file below Settings.DestinationPath; returns its result code.
int RecoverFile(FileInfo& file, bool keepFolders);
// The same below an open destination, inside `volumeFolder` when given;
// `row`, when given, gets what became of the file for the recovery report
// (scan/recovery_report.h).
struct RecoveredFileRow;
int RecoverFile(FileInfo& file, bool keepFolders, const RecoveryTarget& target, std::string_view volumeFolder = {},
                RecoveredFileRow* row = nullptr);
// When the files come from more than one volume, each volume's files go
// below a folder of its own: its display name made safe, by drive index
// (empty for drives without files). Empty when they come from one volume.
std::vector<std::string> volumeFoldersOf(const std::vector<FileInfo*>& files);
// Gives the open output file the file's creation and modification times.
bool ApplyTimestamps(const FileInfo& file, std::FILE* out);
// Whether the destination lies on a drive that ticked files come from; a
// folder not made yet counts where its nearest existing parent lies.
bool DestinationOnSourceDrive(std::string_view path);
// The same for the drives of every file found, ticked or not.
bool DestinationOnScannedDrive(std::string_view path);
// Creates a folder with all missing parents.
bool CreateDirectoryTree(const std::string& path);

// The status line of a result code; empty for codes without one.
std::string recoveryStatusLine(int code, const std::string& path, const std::string& systemError = {});
// The text of the same-disk question.
std::string sameDiskWarning();

// ---- Output paths ----
// safePathComponent: common/safe_names.h.
// The folder names of a FolderPath below its drive root ("C:\a\b\" gives
// a, b), each made safe; empty names are skipped.
std::vector<std::string> safeFolderParts(std::string_view folderPath);
// The folders a file goes below the destination: its volume's folder when
// given, then (keeping folders) the safe parts of its folder path.
std::vector<std::string> outputFolderParts(const FileInfo& file, bool keepFolders, std::string_view volumeFolder = {});
// Destination (without trailing separators) and those folders, joined with
// the system's separator.
std::string outputFolderFor(const FileInfo& file, bool keepFolders, const std::string& destination,
                            std::string_view volumeFolder = {});
// name(n) with the number before the extension; `name` itself for 0.
std::string numberedComponent(const std::string& name, unsigned n);
// `name` in `folder`, or the first of name(1), name(2), ... that does not
// exist yet (the number goes before the extension).
std::string numberedName(const std::string& folder, const std::string& name, unsigned n);

// Local date-time (days since 1899-12-30) to seconds since 1970 UTC.
double localToUnixSeconds(double localDateTime);

} // namespace rtv
