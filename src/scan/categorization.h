// File-type categorization: the groups of extensions and the categories of
// the file-type table, and the sorting of every found file into them by its
// extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// GroupId of a file that matched no group, and the GroupIndex of the
// "Other Files" entry that collects such files.
constexpr uint16_t OtherFilesGroupId = 0xFFFF;
constexpr int32_t OtherFilesGroupIndex = 0xFFFE;
// Picture of a group without extensions.
constexpr int32_t NoImageIndex = 64;

inline constexpr std::string_view UncategorizedName = "Uncategorized Files";
inline constexpr std::string_view OtherFilesName = "Other Files";

struct FileTypeExtension {
    std::string Extension; // upper case, with the leading dot
    int32_t Number = NoImageIndex;
};

// An entry of GroupList. Its position in the list is its group index.
struct FileTypeGroup {
    std::string Name;
    std::vector<FileTypeExtension> Extensions;
    bool InCategory = false; // some category names it
    // The group's picture: the number of its first extension.
    int32_t imageIndex() const {
        return Extensions.empty() ? NoImageIndex : Extensions.front().Number;
    }
};

struct TCategoryGroup {
    std::string Name;               // as written in the category
    int32_t GroupIndex = -1;        // in GroupList; -1 unknown; OtherFilesGroupIndex
    int32_t ImageIndex = NoImageIndex;
    std::string Extensions = ",";   // ".JPG,.JPEG," — every entry followed by a comma
    int32_t FileCount = 0;
};

struct TCategoryInfo {
    int32_t FileCount = 0;
    std::vector<TCategoryGroup> Groups;
};

struct FileTypeCategory {
    std::string Name;
    TCategoryInfo Info;
};

extern std::vector<FileTypeGroup> GroupList;
extern std::vector<FileTypeCategory> CategoryList;

// Reads the file-type table (data resource 150) and fills GroupList and
// CategoryList. False when the resource is missing or is not XML; the tables
// then hold only "Uncategorized Files" with "Other Files".
bool BuildFileTypeTables();
// The same from a table given as text (tests, other front ends).
bool buildFileTypeTablesFrom(std::string_view xml);

// Assigns GroupId and Categories of every file of FoundFiles and recounts
// the files of every group and category.
void CategorizeFiles();
// The same for the files from FoundFiles index `from` on, added to the
// counts as they stand: the files a running scan found since `from`.
void CategorizeNewFiles(int32_t from);

} // namespace rtv
