// What the recovery pipeline needs of the system beyond plain file writes:
// the times of a written file, and whether a folder lies on the disk that a
// drive is read from.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rtv::platform {

// Creates `path` for writing and reading, only when nothing stands there yet
// (an existing file is never truncated). nullptr with an errno-style code
// in `error` (EEXIST when the name is taken) otherwise.
std::FILE* createOutputFile(const std::string& path, int* error);

// Flushes `file` and gives it these times (seconds since 1970-01-01 UTC);
// the last-access time is left alone. Systems that keep no creation time
// set only the modification time. False when the system refused.
bool setFileTimes(std::FILE* file, double createdUnixSeconds, double modifiedUnixSeconds);

// Whether writing into `folder` may overwrite the disk that `deviceName`
// (a device path, or an image file with an optional "@OFFSET+LENGTH"
// window) is read from. A folder that does not exist yet counts where its
// nearest existing parent lies, by the device its file system is read from
// (for a FUSE mount, the device the mount table names). A disk image is a
// file on some disk: writing beside it never touches the bytes inside it,
// so the answer for one is false unless the folder lies on the image's own
// file system, mounted.
bool folderOnDiskOf(const std::string& folder, const std::string& deviceName);

// ---- Writing below the destination without leaving it ----
// Every folder and file below the destination is opened relative to its
// parent and never through a symbolic link, so a link found inside the
// destination (put there by anyone) cannot lead a recovered file outside.

// An open folder below the destination; closes itself. On Windows it is
// held so that it cannot be renamed or removed while it is open.
class OutputFolder {
public:
    OutputFolder() = default;
    explicit OutputFolder(int fd) : m_fd(fd) {}
    ~OutputFolder();
    OutputFolder(OutputFolder&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Opens the destination folder itself (the user's choice: a link there is
// followed), creating it and its missing parents; the folders it makes are
// opened from their parents, never through a link. The folder is held for
// as long as the object lives (on Windows it cannot be renamed or removed
// meanwhile). Error: errno-style code.
OutputFolder openDestination(const std::string& path, int* error);
// Whether `path` still names the folder `folder` was opened as (false when
// it was removed, renamed, or something else now stands at its name).
bool sameFolderAt(const OutputFolder& folder, const std::string& path);

// Opens the folder `name` inside `parent`, creating it when missing. When
// `name` is taken by something that is not a real folder (a file, a
// symbolic link, a device), the first free or folder name of name(1),
// name(2), ... is used instead; `used` gets the name that was taken.
OutputFolder openSubfolder(const OutputFolder& parent, const std::string& name, std::string& used, int* error);

// Creates a new file `name` in `folder`: never an existing one, never
// through a link. nullptr with EEXIST when the name is taken.
std::FILE* createFileIn(const OutputFolder& folder, const std::string& name, int* error);
// Removes the file `name` from `folder` (not a folder, not through a link).
bool removeFileIn(const OutputFolder& folder, const std::string& name);
// Whether anything by that name exists in `folder` (links not followed).
bool existsIn(const OutputFolder& folder, const std::string& name);

// Whether `path` names an existing folder (links followed).
bool isFolder(const std::string& path);

// Whether `path` can take recovered files: an existing folder that may be
// written to, or a path whose nearest existing parent is one. False with an
// errno-style code otherwise (ENOTDIR for a file or a device, EACCES, EROFS).
bool destinationUsable(const std::string& path, int* error);

} // namespace rtv::platform
