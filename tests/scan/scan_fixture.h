// Result lists built by hand for the scan-layer tests.
#pragma once

#include "common/drive_info.h"
#include "common/records.h"
#include "scan/engine_state.h"
#include "scan/filter.h"
#include "scan/result_list.h"

#include <string>

namespace rtv::test {

// Defaults for one found file: in C:\, Status 100, parent record 5, kind 3, drive letter C. Tests
// set only the fields they need with designated initializers.
struct FileSpec {
    std::string name;
    std::string folder = "C:\\";
    int64_t size = 0;
    int8_t status = 100;
    double created = 0;
    double modified = 0;
    int32_t parent = 5;
    uint8_t drive = 0;
    char letter = 'C';
    int32_t record = 0;
    uint8_t kind = 3;
};

// Fills the slot AddFoundFile gives, then raises FoundCount itself; the helper does this increment
// itself after filling the fields.
inline FileInfo& addFile(const FileSpec& s) {
    FileInfo* f = AddFoundFile();
    f->FileName = s.name;
    f->FolderPath = s.folder;
    f->FileSize = s.size;
    f->Status = s.status;
    f->Created = s.created;
    f->Modified = s.modified;
    f->ParentNo = s.parent;
    f->DriveIndex = s.drive;
    f->DriveLetter = s.letter;
    f->RecordNo = s.record;
    f->EngineKind = s.kind;
    ++FoundCount;
    return *f;
}

// Index is the drive's position in DriveList, so addDrive('D') called on a list already holding
// one drive gets Index 1 and VolumeName "volD".
inline DriveInfo& addDrive(char letter) {
    DriveInfo& d = DriveList.emplace_back();
    d.DriveLetter = letter;
    d.Index = static_cast<int32_t>(DriveList.size() - 1);
    d.VolumeName = std::string("vol") + letter;
    return d;
}

} // namespace rtv::test
