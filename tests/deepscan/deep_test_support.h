// Helpers of the DeepScan tests: unpacked fixture images in a temporary
// folder, the answer key, drive entries for regions of an image, hashes.
#pragma once

#include "common/drive_info.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "support/fixture_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace deeptest {

using TempDir = rtv::test::TempDir;

// Unpacks tests/fixtures/deepscan/<name>.img.xz into `dir`; the image path,
// empty on failure.
std::string unpackImage(const std::string& name, const TempDir& dir);

struct KeyEntry {
    std::string image, name, folder, sha256, expect, shortName;
    std::string foundAs, foundIn; // name and folder the scan can know the file by
    int64_t size = 0;
};
std::vector<KeyEntry> answerKey(const std::string& image);

// Overwrites `count` bytes at `offset` of a file with zeros.
void zeroBytes(const std::string& path, int64_t offset, int64_t count);

// Makes a fresh drive list of one entry and makes it current.
rtv::DriveInfo& useDrive(const rtv::DriveInfo& drive);
// An unallocated region of a disk image, as discovery lists it.
rtv::DriveInfo regionOf(const std::string& image, int64_t start, int64_t end);
// A volume inside (or equal to) an image file.
rtv::DriveInfo volumeOf(const std::string& image, int64_t offset, int64_t length);

// Files of the last scan with this name.
std::vector<rtv::FileInfo*> filesNamed(const std::string& name);

// "name (folder, size)" of every file found, for failure messages.
std::string listFound();

std::string sha256Hex(const std::vector<uint8_t>& bytes);

// Runs the writer of the file's kind into memory; returns its result code.
int writeToMemory(rtv::FileInfo& file, std::vector<uint8_t>& out);

// Folder as the key writes it ("\a\b\") from a found folder path ("?:\a\b\").
std::string keyFolder(const std::string& folderPath);

void resetSettings();

} // namespace deeptest
