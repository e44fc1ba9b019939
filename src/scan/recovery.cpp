#include "scan/recovery.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "config/messages.h"
#include "config/settings.h"
#include "platform/device.h"
#include "platform/output_files.h"
#include "platform/system.h"
#include "platform/sha256.h"
#include "scan/categorization.h"
#include "scan/recovery_report.h"
#include "scan/result_list.h"
#include "common/status.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <set>

namespace rtv {

std::vector<FileInfo*> RecoverList;

namespace {

// A numbered name is tried this many times before the folder counts as full.
constexpr unsigned MaxCollisionNumber = 1'000'000;

#ifdef _WIN32
constexpr char PathSeparator = '\\';
#else
constexpr char PathSeparator = '/';
#endif

char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string stripTrailingSeparators(std::string s) {
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

std::string errnoText(int code) { return platform::errorText(code); }

void setBar(int percent) {
    Recovery.BarPosition = percent;
    SetProgress(percent);
}

} // namespace

std::vector<std::string> safeFolderParts(std::string_view folderPath) {
    // The drive root ("C:\") is not part of the folder below the destination.
    std::string_view rest = folderPath;
    if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) parts.push_back(safePathComponent(rest.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> outputFolderParts(const FileInfo& file, bool keepFolders, std::string_view volumeFolder) {
    std::vector<std::string> parts;
    if (!volumeFolder.empty()) parts.emplace_back(volumeFolder);
    if (keepFolders)
        for (std::string& part : safeFolderParts(file.FolderPath.view())) parts.push_back(std::move(part));
    return parts;
}

std::string outputFolderFor(const FileInfo& file, bool keepFolders, const std::string& destination,
                            std::string_view volumeFolder) {
    std::string folder = stripTrailingSeparators(destination);
    for (const std::string& part : outputFolderParts(file, keepFolders, volumeFolder)) {
        if (folder.empty() || folder.back() != PathSeparator) folder += PathSeparator;
        folder += part;
    }
    return folder;
}

std::string numberedComponent(const std::string& name, unsigned n) {
    if (n == 0) return name;
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return base + "(" + std::to_string(n) + ")" + ext;
}

std::string numberedName(const std::string& folder, const std::string& name, unsigned n) {
    std::string path = folder;
    if (path.empty() || path.back() != PathSeparator) path += PathSeparator;
    return path + numberedComponent(name, n);
}

double localToUnixSeconds(double localDateTime) {
    constexpr double UnixEpochDays = 25569.0;
    // Date-times are exact to the millisecond; rounding there keeps 08:30
    // from reading as 08:29:59.999.
    const double local = std::round((localDateTime - UnixEpochDays) * 86400000.0) / 1000.0;
    if (!(std::fabs(local) < 1e13)) return local;
    // The offset in force at the instant itself: guess from the local
    // reading, then correct once with the offset at the guessed instant.
    const auto whole = static_cast<int64_t>(std::floor(local));
    int64_t guess = whole - platform::utcOffsetAt(whole);
    guess = whole - platform::utcOffsetAt(guess);
    return static_cast<double>(guess) + (local - std::floor(local));
}

bool ApplyTimestamps(const FileInfo& file, std::FILE* out) {
    // A file that came with no date (one found by its content that keeps
    // none inside it) keeps the time it was written at: none is made up.
    if (!std::isfinite(file.Created) || !std::isfinite(file.Modified)) return true;
    return platform::setFileTimes(out, localToUnixSeconds(file.Created), localToUnixSeconds(file.Modified));
}

namespace {
// Whether `path` lies on a drive that files of FoundFiles come from (only
// ticked ones, or all).
bool destinationOnDriveOfFiles(std::string_view path, bool tickedOnly) {
    if (path.empty()) return false;
    const char first = upperChar(path[0]);
    if (first == '\\') return false;
    const std::string folder(path);
    std::vector<bool> asked(DriveList.size());
    for (int32_t i = 0; i < FoundCount; ++i) {
        const FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (!f || (tickedOnly && f->Checked != 1)) continue;
        if (upperChar(f->DriveLetter) == first) return true;
        // Drives without a letter: ask the system, once a drive, whether the
        // folder (or, while it does not exist, its nearest existing parent)
        // is on the disk the drive is read from.
        if ((f->DriveLetter == '?' || f->DriveLetter == '\0') && f->DriveIndex < DriveList.size() &&
            !asked[f->DriveIndex]) {
            asked[f->DriveIndex] = true;
            if (platform::folderOnDiskOf(folder, DriveList[f->DriveIndex].deviceName())) return true;
        }
    }
    return false;
}
} // namespace

bool DestinationOnSourceDrive(std::string_view path) { return destinationOnDriveOfFiles(path, true); }

bool DestinationOnScannedDrive(std::string_view path) { return destinationOnDriveOfFiles(path, false); }

bool CreateDirectoryTree(const std::string& path) {
    int error = 0;
    return !path.empty() && platform::openDestination(stripTrailingSeparators(path), &error).isOpen();
}

RecoveryTarget openRecoveryTarget(const std::string& path) {
    RecoveryTarget target;
    target.path = stripTrailingSeparators(path);
    target.folder = platform::openDestination(target.path, &target.error);
    return target;
}

std::string recoveryStatusLine(int code, const std::string& path, const std::string& systemError) {
    switch (code) {
    case WriteOk: return LoadMessage(MsgRestoredSuccessfully, path);
    case WriteStopped: return LoadMessage(MsgInterruptedWith, path);
    case WriteNoMft: return LoadMessage(MsgCannotLoadMft);
    case WriteOutputFailed: return LoadMessage(MsgWriteFailedDiskFull, path);
    case WriteCreateFailed: return LoadMessage(MsgErrorWith, systemError);
    case WriteUnsupported: return LoadMessage(MsgErrorWith, LoadMessage(MsgUnsupportedFileSystem));
    case WriteReadError: return LoadMessage(MsgErrorWith, LoadMessage(MsgReadErrorWrite)) + ": " + path;
    case WriteEncryptedFailed: return LoadMessage(MsgCannotRestoreEncrypted) + " " + path;
    case WriteDiskOpenError: return LoadMessage(MsgDiskOpenError);
    case WriteRecordNotFound: return LoadMessage(MsgFileRecordNotFound) + ": " + path;
    case WriteDataNotFound: return LoadMessage(MsgFileDataNotFound) + ": " + path;
    case WriteRecordBroken: return LoadMessage(MsgFileRecordBroken) + ": " + path;
    case WriteCompressedCorrupt: return LoadMessage(MsgCompressedCorrupt) + ": " + path;
    case WriteNoDecompressor: return LoadMessage(MsgNoDecompressor);
    case WriteCompressionUnsupported: return LoadMessage(MsgCompressionUnsupported) + ": " + path;
    case WriteDataCorrupt: return "Corrupted file: " + path;
    default: return {};
    }
}

std::string sameDiskWarning() {
    return "We STRONGLY recommend restoring files to a different disk \xE2\x80\x93 ideally\r\n"
           "a flash drive. Restoring files to the same disk significantly reduces\r\n"
           "the probability that your data can be recovered.\r\n"
           "\r\n"
           "Do you wish to continue?";
}

int RecoverFile(FileInfo& file, bool keepFolders) {
    return RecoverFile(file, keepFolders, openRecoveryTarget(Settings.DestinationPath));
}

namespace {
// Hands the bytes on and hashes what was taken, so that the report's SHA-256
// needs no second read of the written file.
class HashingOutStream final : public OutStream {
public:
    explicit HashingOutStream(OutStream& inner) : m_inner(inner) {}
    bool write(const void* data, size_t size) override {
        const int64_t before = m_inner.position();
        const bool ok = m_inner.write(data, size);
        const int64_t taken = m_inner.position() - before;
        if (taken > 0) m_hash.update(data, size_t(taken));
        return ok;
    }
    int64_t position() const override { return m_inner.position(); }
    std::string finishHex() { return m_hash.finishHex(); }

private:
    OutStream& m_inner;
    platform::Sha256 m_hash;
};
} // namespace

int RecoverFile(FileInfo& file, bool keepFolders, const RecoveryTarget& target, std::string_view volumeFolder,
                RecoveredFileRow* row) {
    if (row) {
        *row = RecoveredFileRow{};
        row->source = reportSourcePath(file);
        row->size = std::max<int64_t>(file.FileSize, 0);
        row->rating = statusText(file.Status);
        row->result = "failed";
    }
    const std::string& root = target.path;
    const std::string name = safePathComponent(file.FileName.view());
    std::string folderPath = root;
    std::string fileName = name;
    auto failed = [&](const std::string& path, const std::string& why) {
        AddStatus(recoveryStatusLine(WriteCreateFailed, path, why), KindError, false);
        ++Recovery.FailedCount;
        if (row) row->why = why;
        return WriteCreateFailed;
    };

    // The destination is written only while its name still leads to the
    // folder opened at the start: moved, removed or swapped for a link, it
    // is not made again and nothing follows the link.
    if (target.folder.isOpen() && !platform::sameFolderAt(target.folder, root)) {
        std::string path = outputFolderFor(file, keepFolders, root, volumeFolder);
        if (path.empty() || path.back() != PathSeparator) path += PathSeparator;
        path += name;
        return failed(path, "the destination folder " + root +
                                " was moved, removed or replaced during the recovery; not written: " + path);
    }

    // Every folder below the destination is opened from its parent without
    // following links; a folder name taken by a file gets the next number.
    // The folders stay open until the file is written (on Windows an open
    // folder cannot be renamed).
    std::FILE* fp = nullptr;
    int error = target.error;
    std::vector<platform::OutputFolder> opened;
    const platform::OutputFolder* folder = target.folder.isOpen() ? &target.folder : nullptr;
    {
        // The path goes on below a folder that could not be opened, so
        // that an error names the file itself.
        const std::vector<std::string> parts = outputFolderParts(file, keepFolders, volumeFolder);
        opened.reserve(parts.size()); // `folder` points into it
        for (const std::string& part : parts) {
            std::string used;
            if (folder) {
                platform::OutputFolder sub = platform::openSubfolder(*folder, part, used, &error);
                if (sub.isOpen()) {
                    opened.push_back(std::move(sub));
                    folder = &opened.back();
                } else {
                    folder = nullptr;
                }
            }
            if (folderPath.empty() || folderPath.back() != PathSeparator) folderPath += PathSeparator;
            folderPath += used.empty() ? part : used;
        }
    }
    if (folder) {
        // Exclusive creation: an existing file is never truncated, and a name
        // taken between the test and the creation moves on to the next number.
        for (unsigned n = 0; n <= MaxCollisionNumber; ++n) {
            fileName = numberedComponent(name, n);
            fp = platform::createFileIn(*folder, fileName, &error);
            if (fp || error != EEXIST) break;
        }
    }
    std::string path = folderPath;
    if (path.empty() || path.back() != PathSeparator) path += PathSeparator;
    path += fileName;
    if (!fp) {
        if (error == 0) error = EEXIST;
        return failed(path, errnoText(error) + ": " + path);
    }

    FileOutStream out(fp);
    HashingOutStream hashed(out);
    const Writer writer = writerFor(file.EngineKind);
    Recovery.CurrentFileBytes = 0;
    WriteUnreadableBytes = 0;
    int code = writer ? writer(file, hashed) : WriteUnsupported;
    const int64_t unreadable = code == WriteReadError ? std::max<int64_t>(WriteUnreadableBytes, 0) : 0;
    // Bytes the writer handed over but the system could not store are a
    // failed write, not a recovered file.
    if (code == WriteOk && std::fflush(fp) != 0) code = WriteOutputFailed;
    if (code == WriteOk && Settings.RestoreTimestamps) ApplyTimestamps(file, fp);
    const int64_t written = out.position();
    const bool closed = out.close();
    if (!closed && code == WriteOk) code = WriteOutputFailed;

    // A file of which nothing could be written goes; one with some of its
    // bytes stays (what could be read is worth having) and is named partial.
    bool removed = false, partial = false;
    if (code != WriteOk) {
        if (written <= unreadable)
            removed = platform::removeFileIn(*folder, fileName);
        else
            partial = true;
    }
    // A file rated Overwritten is written whole from clusters that newer
    // files took: what came back is most likely theirs.
    const bool overwritten = code == WriteOk && file.Status == StatusOverwritten;
    if (code == WriteOk)
        ++(overwritten ? Recovery.OverwrittenCount : Recovery.ExactCount);
    else if (partial)
        ++Recovery.PartialCount;
    else if (code == WriteStopped)
        ++Recovery.NotAttemptedCount; // nothing of it stays, as if Stop had come before it
    else
        ++Recovery.FailedCount;
    std::string line = overwritten ? "Restored, but its content is most likely another file's (rated Overwritten): " + path
                                   : recoveryStatusLine(code, path);
    if (!line.empty()) {
        if (unreadable > 0)
            line += " (" + std::to_string(unreadable) + " bytes could not be read and are zeros)";
        if (partial) {
            line += " - partial file kept, " + std::to_string(written) + " of " +
                    std::to_string(std::max<int64_t>(file.FileSize, 0)) + " bytes";
        } else if (removed) {
            line += " - nothing could be recovered, no file left";
        }
        if (code == WriteNoMft)
            AddStatus(line, KindError, true);
        else
            AddStatus(line, overwritten ? KindWarning : KindPlain, false);
    }
    if (row) {
        if (!removed) {
            row->sha256 = hashed.finishHex();
            row->destination = path;
        }
        if (code == WriteOk) {
            row->result = overwritten ? "overwritten" : "exact";
            // Written as its record describes it; what the rating knows of
            // clusters other files took still goes with it.
            row->why = ratingReasonText(file);
            if (overwritten && row->why.empty())
                row->why = "its clusters were rated Overwritten: the content is most likely another file's";
        } else if (partial) {
            row->result = "partial";
            row->bytesMissing = std::max<int64_t>(file.FileSize - written, 0) + unreadable;
            row->why = recoveryStatusLine(code, path);
        } else {
            row->result = code == WriteStopped ? "not attempted" : "failed";
            row->why = recoveryStatusLine(code, path);
            if (row->why.empty()) row->why = "error " + std::to_string(code);
        }
    }
    return code;
}

std::vector<std::string> volumeFoldersOf(const std::vector<FileInfo*>& files) {
    std::vector<std::string> folders;
    std::vector<bool> present;
    size_t volumes = 0;
    for (const FileInfo* f : files) {
        if (present.size() <= f->DriveIndex) present.resize(size_t(f->DriveIndex) + 1, false);
        if (!present[f->DriveIndex]) ++volumes;
        present[f->DriveIndex] = true;
    }
    if (volumes < 2) return folders;
    folders.resize(present.size());
    std::set<std::string> taken;
    for (size_t i = 0; i < present.size(); ++i) {
        if (!present[i]) continue;
        std::string name = safePathComponent(i < DriveList.size() ? driveDisplayName(DriveList[i])
                                                                  : "Drive " + std::to_string(i));
        // Two images of one name in different places: the drive's index
        // keeps their files apart.
        if (!taken.insert(upperAscii(name)).second) {
            name = safePathComponent(name + " (drive " + std::to_string(i) + ")");
            taken.insert(upperAscii(name));
        }
        folders[i] = name;
    }
    return folders;
}

std::string recoverySummaryLine() {
    const RecoveryCounters& r = Recovery;
    return "Recovery summary: " + std::to_string(RecoverList.size()) + (RecoverList.size() == 1 ? " file, " : " files, ") +
           std::to_string(r.ExactCount) + " exact, " + std::to_string(r.PartialCount) + " partial, " +
           std::to_string(r.OverwrittenCount) + " overwritten, " + std::to_string(r.FailedCount) + " failed, " +
           std::to_string(r.NotAttemptedCount) + " not attempted";
}

uint64_t RecoverSelected() {
    // The destination is opened (and made) only when there is a file to write.
    RecoveryTarget target;
    for (int32_t i = 0; i < FoundCount; ++i) {
        const FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (f && f->Checked == 1) {
            target = openRecoveryTarget(Settings.DestinationPath);
            break;
        }
    }
    return RecoverSelected(target);
}

uint64_t RecoverSelected(const RecoveryTarget& target, const std::function<void()>& betweenFiles) {
    Recovery.TotalToRecover = 0;
    Recovery.RecoveredCount = 0;
    Recovery.SelectedCount = 0;
    Recovery.ExactCount = Recovery.OverwrittenCount = Recovery.PartialCount = 0;
    Recovery.FailedCount = Recovery.NotAttemptedCount = 0;
    Recovery.Stopped = false;
    RecoverList.clear();
    for (int32_t i = 0; i < FoundCount; ++i) {
        FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (f && f->Checked == 1) ++Recovery.SelectedCount;
    }
    if (Recovery.SelectedCount == 0) {
        AddStatus(LoadMessage(MsgSelectFilesToRecover), KindWarning, true);
    } else {
        for (int32_t i = 0; i < FoundCount; ++i) {
            FileInfo* f = FoundFiles[static_cast<size_t>(i)];
            if (!f || f->Checked != 1) continue;
            RecoverList.push_back(f);
            Recovery.TotalToRecover += f->FileSize > 0 ? static_cast<uint64_t>(f->FileSize) : 0;
        }
        const std::vector<std::string> volumeFolders = volumeFoldersOf(RecoverList);
        Recovery.DoneBytes = 0;
        Recovery.ProgressVisible = true;
        setBar(0);
        AddStatus(LoadMessage(MsgUndeleteStart), KindPlain, false);
        RecoveryRows.clear();
        RecoveryRows.reserve(RecoverList.size());
        size_t attempted = 0;
        for (FileInfo* f : RecoverList) {
            if (betweenFiles) betweenFiles();
            if (StopRequested) break;
            ++attempted;
            DriveScope scope(f->DriveIndex);
            // What was written whole is unticked; the rest stays ticked, to
            // be tried again (elsewhere, or after Stop).
            const std::string_view volumeFolder =
                f->DriveIndex < volumeFolders.size() ? std::string_view(volumeFolders[f->DriveIndex]) : std::string_view();
            RecoveredFileRow& row = RecoveryRows.emplace_back();
            if (RecoverFile(*f, Settings.KeepFolders, target, volumeFolder, &row) == WriteOk) {
                ++Recovery.RecoveredCount;
                setChecked(*f, false);
            }
            --Recovery.SelectedCount;
            Recovery.DoneBytes += f->FileSize > 0 ? static_cast<uint64_t>(f->FileSize) : 0;
            if (Recovery.TotalToRecover != 0)
                setBar(static_cast<int>(Recovery.DoneBytes * 100 / Recovery.TotalToRecover));
            ProcessEvents();
        }
        Recovery.Stopped = StopRequested;
        Recovery.NotAttemptedCount += RecoverList.size() - attempted;
        for (size_t k = attempted; k < RecoverList.size(); ++k) {
            const FileInfo& f = *RecoverList[k];
            RecoveryRows.push_back({reportSourcePath(f),
                                    std::max<int64_t>(f.FileSize, 0), statusText(f.Status), "not attempted", 0,
                                    "the recovery was stopped before it", {}, {}});
        }
        LastRecoveryReport = {};
        if (target.folder.isOpen()) {
            LastRecoveryReport = writeRecoveryReport(target.folder, target.path, RecoveryRows);
            if (!LastRecoveryReport.error.empty())
                AddStatus("The recovery report could not be written: " + LastRecoveryReport.error, KindWarning, false);
            else
                AddStatus("Recovery report: " + LastRecoveryReport.html + " and " + LastRecoveryReport.csv, KindPlain,
                          false);
        }
        AddStatus(LoadMessage(StopRequested ? MsgUndeleteInterrupted : MsgUndeleteEnd), KindPlain, false);
        if (Recovery.PartialCount > 0)
            AddStatus(std::to_string(Recovery.PartialCount) +
                          (Recovery.PartialCount == 1 ? " partial file" : " partial files") +
                          " kept: what could not be read or written is missing or zeros (see the lines above)",
                      KindWarning, false);
        AddStatus(recoverySummaryLine(), Recovery.ExactCount == RecoverList.size() ? KindPlain : KindWarning, false);
        setBar(100);
        Recovery.ProgressVisible = false;
    }
    SyncSelectAllBox();
    return ListState.SelectedSize;
}

uint64_t RecoverCommand(const RecoverHooks& hooks) {
    std::string destination = Settings.DestinationPath;
    const size_t b = destination.find_first_not_of(" \t");
    if (b == std::string::npos) {
        AddStatus("Please specify destination path", KindWarning, true);
        return 0;
    }
    if (hooks.goOn && !hooks.goOn()) return 0;
    // Nothing is made before this question: on the source drive even a new
    // folder may take the place of a deleted file.
    if (DestinationOnSourceDrive(Settings.DestinationPath) &&
        !(hooks.confirmSameDisk && hooks.confirmSameDisk(sameDiskWarning())))
        return 0;
    const std::string folder = stripTrailingSeparators(Settings.DestinationPath);
    const bool existed = platform::isFolder(folder);
    if (!existed && hooks.confirmCreate && !hooks.confirmCreate()) return 0;
    const RecoveryTarget target = openRecoveryTarget(folder);
    if (!target.folder.isOpen()) {
        AddStatus(std::string(existed ? "Cannot open the destination folder: "
                                      : "Failed to create the directory structure: ") +
                      errnoText(target.error) + ": " + folder,
                  KindError, true);
        return 0;
    }
    if (hooks.starting) hooks.starting();
    StopRequested = false;
    ListState.SelectedSize = RecoverSelected(target, hooks.betweenFiles);
    return Recovery.RecoveredCount;
}

uint64_t RecoverCommand(const std::function<bool(const std::string& warning)>& confirmSameDisk) {
    RecoverHooks hooks;
    hooks.confirmSameDisk = confirmSameDisk;
    return RecoverCommand(hooks);
}

} // namespace rtv
