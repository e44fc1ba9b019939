/*
 * Backs the DeepScan tests: unpacks fixture images, reads the tab-separated answer key, builds
 * drive entries for regions and volumes of an image and installs one as the single current drive.
 * useDrive resets the engine state before adding its entry, so a test calls it before its scan.
 * filesNamed, listFound and writeToMemory then work on the FoundFiles that scan left.
 */
#include "deep_test_support.h"

#include "config/settings.h"
#include "platform/device.h"
#include "common/write_result.h"
#include "scan/engine_state.h"
#include "scan/engine_table.h"
#include "scan/engines.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace deeptest {

std::string unpackImage(const std::string& name, const TempDir& dir) {
    return rtv::test::unpackFixture("deepscan/" + name + ".img.xz", dir);
}

std::vector<KeyEntry> answerKey(const std::string& image) {
    std::ifstream in(std::string(RETROVO_TEST_FIXTURES) + "/deepscan/deepscan.tsv");
    std::vector<KeyEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        // A line needs nine tab-separated fields. Field 3, the size, is parsed with stoll and
        // stored last; fields 4 to 8 fill sha256, expect, shortName, foundAs and foundIn. An
        // unreadable key file gives an empty list.
        if (f.size() < 9 || f[0] != image) continue;
        out.push_back(KeyEntry{f[0], f[1], f[2], f[4], f[5], f[6], f[7], f[8], std::stoll(f[3])});
    }
    return out;
}

void zeroBytes(const std::string& path, int64_t offset, int64_t count) {
    // Opened for reading as well as writing, so the file keeps its length; opening for writing
    // alone would truncate it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    const std::vector<char> zeros(size_t(count), 0);
    f.write(zeros.data(), std::streamsize(zeros.size()));
}

rtv::DriveInfo& useDrive(const rtv::DriveInfo& drive) {
    rtv::resetEngineState();
    rtv::DriveList.push_back(drive);
    // The new entry is taken as element 0, with Index and CurrentDrive both 0. The returned
    // reference lets a test read what the scan changed in it.
    rtv::DriveList[0].Index = 0;
    rtv::CurrentDrive = 0;
    return rtv::DriveList[0];
}

rtv::DriveInfo regionOf(const std::string& image, int64_t start, int64_t end) {
    rtv::DriveInfo d;
    d.DevicePath = image;
    d.DisplayName = "Unallocated";
    d.DriveLetter = '?';
    d.DriveType = 3;
    d.StartOffset = start;
    d.EndOffset = end;
    // The disk window equals the region: for 5 MiB to 24 MiB, DiskOffset is 5 MiB, and DiskLength,
    // VolumeSize and FreeSize are 19 MiB.
    d.DiskOffset = start;
    d.DiskLength = end - start;
    d.VolumeSize = d.FreeSize = end - start;
    return d;
}

rtv::DriveInfo volumeOf(const std::string& image, int64_t offset, int64_t length) {
    rtv::DriveInfo d;
    // A volume at offset 0 is the image file itself; any other is named by windowName from its
    // offset and length.
    d.VolumeName = offset == 0 ? image : rtv::platform::windowName(image, uint64_t(offset), uint64_t(length));
    d.DisplayName = "Unassigned";
    d.DriveLetter = '?';
    d.DriveType = 3;
    d.VolumeSize = d.FreeSize = length;
    return d;
}

std::vector<rtv::FileInfo*> filesNamed(const std::string& name) {
    std::vector<rtv::FileInfo*> out;
    for (int32_t i = 0; i < rtv::FoundCount; ++i)
        if (rtv::FoundFiles[size_t(i)]->FileName.view() == name) out.push_back(rtv::FoundFiles[size_t(i)]);
    return out;
}

std::string listFound() {
    std::string out;
    for (int32_t i = 0; i < rtv::FoundCount; ++i) {
        const rtv::FileInfo& f = *rtv::FoundFiles[size_t(i)];
        out += f.FileName.str() + " (" + f.FolderPath.str() + ", " + std::to_string(f.FileSize) + ", kind " +
               std::to_string(f.EngineKind) + ")\n";
    }
    return out;
}

std::string sha256Hex(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    const std::string file = dir.path() + "/bytes";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    return rtv::test::sha256OfFile(file);
}

int writeToMemory(rtv::FileInfo& file, std::vector<uint8_t>& out) {
    rtv::MemoryOutStream stream;
    const rtv::Writer write = rtv::writerFor(file.EngineKind);
    // With no writer for the kind the result is WriteDataNotFound and out is left as it was;
    // otherwise out gets whatever the writer produced, even on a failure code.
    if (!write) return rtv::WriteDataNotFound;
    const int result = write(file, stream);
    out = stream.bytes();
    return result;
}

std::string keyFolder(const std::string& folderPath) {
    // Drops the drive part up to the first colon; a path without a colon is returned unchanged.
    const size_t colon = folderPath.find(':');
    return colon == std::string::npos ? folderPath : folderPath.substr(colon + 1);
}

void resetSettings() { rtv::Settings = rtv::TProgramSettings{}; }

} // namespace deeptest
