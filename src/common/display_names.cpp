/*
 * Turns drive entries, byte counts and engine folder paths into user-facing text. driveDisplayName
 * uses an unallocated form or a titled form: the title comes from baseTitle, the file system from
 * fsName, and the size from entryBytes through byteSizeText. Folder paths lose a "?:" prefix, get
 * '/' separators and always start with '/'.
 */
#include "common/display_names.h"

#include <cctype>
#include <cstdio>

namespace rtv {
namespace {

// Everything after the last '/', or the whole path when it has none.
std::string baseName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The disk or image an entry lies on: an image by its file name, a device
// by its path.
std::string parentName(const DriveInfo& d) {
    // Uses Parent when set, else the entry's own device name; "/dev/" paths stay whole, other
    // paths shrink to their file name.
    const std::string_view parent = d.Parent.empty() ? std::string_view(d.deviceName()) : std::string_view(d.Parent);
    if (parent.starts_with("/dev/")) return std::string(parent);
    return baseName(parent);
}

// Unallocated means a device path plus a nonempty [StartOffset, EndOffset) span.
bool isUnallocated(const DriveInfo& d) { return !d.DevicePath.empty() && d.StartOffset < d.EndOffset; }

bool endsWithNoCase(std::string_view s, std::string_view tail) {
    // A tail longer than the string can never match; the comparison ignores ASCII case.
    if (tail.size() > s.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// "deleted-files.img #1", "/media/usb", "C:", "Unassigned". A volume inside
// a container whose file name does not say so names the container:
// "backup [VHDX] #2".
std::string baseTitle(const DriveInfo& d) {
    // '?' marks an entry with no letter; 'c' becomes "C:".
    if (d.DriveLetter != '?')
        return std::string(1, char(std::toupper(static_cast<unsigned char>(d.DriveLetter)))) + ":";
    std::string title = d.DisplayName.empty() ? d.deviceName() : d.DisplayName;
    if (!d.Container.empty()) {
        const std::string file = baseName(d.Parent);
        // "backup" with container VHDX becomes "backup [VHDX] #2", while "backup.vhdx" already
        // names its type and stays as it is.
        if (!file.empty() && title.starts_with(file) && !endsWithNoCase(file, "." + d.Container))
            title.insert(file.size(), " [" + d.Container + "]");
    }
    return title;
}

std::string fsName(const DriveInfo& d) {
    // A name found by the probe wins over the registered file system's name; the result is empty
    // when there is neither.
    if (!d.FsName.empty()) return d.FsName;
    const FileSystem* fs = d.fileSystem();
    return fs ? fs->name : std::string();
}

int64_t entryBytes(const DriveInfo& d) {
    // Prefers the volume size, then the unallocated span, then the disk length.
    if (d.VolumeSize > 0) return d.VolumeSize;
    if (d.EndOffset > d.StartOffset) return d.EndOffset - d.StartOffset;
    return d.DiskLength;
}

} // namespace

std::string byteSizeText(int64_t bytes) {
    // Negative counts are shown as "0 bytes".
    if (bytes < 0) bytes = 0;
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // For example, 10000 bytes gives 9.765…, which prints as "9.8 KiB"; the loop never goes past
    // EiB.
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // 1023.97 KiB would round to "1024.0 KiB": it is "1 MiB".
    while (value >= 1023.95 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    std::string s = text;
    // "33.0 MiB" reads better as "33 MiB".
    if (const size_t zero = s.find(".0 "); zero != std::string::npos) s.erase(zero, 2);
    return s;
}

std::string driveDisplayName(const DriveInfo& d, NameStyle style) {
    const std::string fs = fsName(d);
    if (isUnallocated(d)) {
        const std::string parent = parentName(d);
        if (style == NameStyle::Short) return "Unallocated, " + parent;
        return "Unallocated \u2014 " + parent + ", " + byteSizeText(entryBytes(d));
    }
    const std::string title = baseTitle(d);
    if (style == NameStyle::Short) return fs.empty() ? title : title + " (" + fs + ")";
    return title + " \u2014 " + (fs.empty() ? std::string() : fs + ", ") + byteSizeText(entryBytes(d));
}

std::string displayFolderPath(std::string_view folderPath) {
    // A real letter keeps the path as given, backslashes included; "?:\docs\" becomes "/docs/".
    if (folderPath.size() >= 2 && folderPath[1] == ':' && folderPath[0] != '?') return std::string(folderPath);
    if (folderPath.size() >= 2 && folderPath[1] == ':') folderPath.remove_prefix(2);
    std::string out(folderPath);
    for (char& c : out)
        if (c == '\\') c = '/';
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    return out;
}

std::string volumeFilePath(std::string_view folderPath, std::string_view name) {
    // Unlike displayFolderPath, this drops any letter prefix: "C:\docs" with "a.txt" gives
    // "/docs/a.txt".
    if (folderPath.size() >= 2 && folderPath[1] == ':') folderPath.remove_prefix(2);
    std::string out(folderPath);
    for (char& c : out)
        if (c == '\\') c = '/';
    if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
    // After the insert above, out holds at least "/", so back() always has a character.
    if (out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

} // namespace rtv
