// Helpers of the NTFS tests: temporary folders, images as the current
// drive, and hashes through the system's tools.
#pragma once

#include "common/drive_info.h"
#include "common/records.h"
#include "support/fixture_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ntfstest {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "rtv-ntfs-XXXXXX").string();
        if (mkdtemp(tmpl.data())) m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Runs a shell command; returns its standard output, or nullopt-like empty
// string with ok=false when it failed.
inline std::string run(const std::string& cmd, bool* ok = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (ok) *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (ok) *ok = status == 0;
    return out;
}

inline std::string hashBytes(const std::vector<uint8_t>& bytes, const std::string& tool, const std::string& dir) {
    const std::string file = dir + "/hash.bin";
    {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string out = run(tool + " '" + file + "'");
    return out.substr(0, out.find(' '));
}

// SHA-256 of `bytes` as lower-case hex, through a file in `dir`.
inline std::string sha256Bytes(const std::vector<uint8_t>& bytes, const std::string& dir) {
    const std::string file = dir + "/hash.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return rtv::test::sha256OfFile(file);
}

// Makes `image` (a raw NTFS volume) the only drive and the current one.
inline void useImage(const std::string& image) {
    rtv::ClearResults();
    rtv::DriveList.clear();
    rtv::DriveInfo d;
    d.VolumeName = image;
    d.DisplayName = image;
    d.FsKind = rtv::FsNtfs;
    d.DriveLetter = '?';
    d.Index = 0;
    rtv::DriveList.push_back(std::move(d));
    rtv::CurrentDrive = 0;
}

inline const rtv::FileInfo* foundByRecord(int32_t record) {
    for (int32_t i = 0; i < rtv::FoundCount; ++i)
        if (rtv::FoundFiles[size_t(i)]->RecordNo == record) return rtv::FoundFiles[size_t(i)];
    return nullptr;
}

} // namespace ntfstest
