// Helpers of the signature scan tests: the sample files made by
// scripts/make_smartscan_fixtures, images built from them, and a drive-list
// entry over an image in memory.
#pragma once

#include "common/drive_info.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "config/settings.h"
#include "platform/device.h"
#include "scan/engine_state.h"
#include "scan/engines.h"
#include "common/status.h"
#include "smartscan/smart_filters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace rtv::test {

using Bytes = std::vector<uint8_t>;

// Byte writers for hand-made format samples.
inline void put(Bytes& b, std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
}
inline void putText(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void be16(Bytes& b, unsigned v) { put(b, {int(v >> 8), int(v & 0xFF)}); }
inline void be32(Bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v & 0xFFFF); }
inline void be64(Bytes& b, uint64_t v) { be32(b, uint32_t(v >> 32)), be32(b, uint32_t(v)); }
inline void le16(Bytes& b, unsigned v) { put(b, {int(v & 0xFF), int(v >> 8)}); }
inline void le32(Bytes& b, uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); }

inline Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A temporary folder removed when the test program ends.
struct TempFolder {
    std::filesystem::path path;
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// The samples of both sets, unpacked once per test program into a temporary
// folder.
inline const std::filesystem::path& samplesDir() {
    static const TempFolder folder{[] {
        auto d = std::filesystem::temp_directory_path() / ("retrovo-smart-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        // Where no tar can run (the Windows build under wine) they were
        // unpacked beforehand (scripts/test-windows).
        if (const char* unpacked = std::getenv("RETROVO_UNPACKED_FIXTURES"); unpacked && *unpacked) {
            std::error_code ec;
            std::filesystem::copy(std::filesystem::path(unpacked) / "smartscan" / "samples", d,
                                  std::filesystem::copy_options::recursive, ec);
            if (ec) ADD_FAILURE() << "cannot copy the unpacked samples: " << ec.message();
            return d;
        }
        for (const char* tarball : {"samples.tar.xz", "more-samples.tar.xz", "media-samples.tar.xz"}) {
            const std::string cmd = "tar -xJf '" + std::string(RETROVO_TEST_FIXTURES) + "/smartscan/" + tarball +
                                    "' -C '" + d.string() + "' --exclude=./ANSWERS";
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot unpack the samples: " << cmd;
        }
        return d;
    }()};
    return folder.path;
}

inline Bytes sample(const std::string& name) {
    Bytes b = readFile(samplesDir() / name);
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

// Builds a disk image: random data, files at chosen offsets, zeros.
class ImageBuilder {
public:
    explicit ImageBuilder(uint64_t seed = 1) : m_rng(seed) {}
    void random(size_t n) {
        for (size_t i = 0; i < n; ++i) m_bytes.push_back(static_cast<uint8_t>(m_rng() >> 24));
    }
    void zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    void alignZeros() { zeros((512 - m_bytes.size() % 512) % 512); }
    // Places `b` where the image ends now and returns its offset.
    int64_t place(const Bytes& b) {
        const int64_t at = static_cast<int64_t>(m_bytes.size());
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return at;
    }
    Bytes& bytes() { return m_bytes; }

private:
    std::mt19937_64 m_rng;
    Bytes m_bytes;
};

// Makes `image` the only drive of the list and clears the results.
inline void useImage(const Bytes& image, const std::string& name = "mem:smart-test") {
    platform::registerDevice(name, platform::makeMemoryDevice(image, 512));
    resetEngineState();
    DriveInfo d;
    d.VolumeName = name;
    d.DriveLetter = '?';
    d.StartOffset = 0;
    d.VolumeSize = static_cast<int64_t>(image.size());
    d.EndOffset = d.VolumeSize;
    d.SectorSize = 512;
    d.ClusterSize = 4096;
    d.Index = 0;
    DriveList.push_back(std::move(d));
    CurrentDrive = 0;
}

inline int32_t scanWith(SmartMask mask, bool detectExisting = false) {
    Settings.SmartScanMask = mask;
    Settings.SmartDetectExisting = detectExisting;
    StopRequested = false;
    return ScanSmart(nullptr);
}

inline std::vector<FileInfo*> found() {
    std::vector<FileInfo*> out;
    for (int32_t i = 0; i < FoundCount; ++i) out.push_back(FoundFiles[static_cast<size_t>(i)]);
    return out;
}

inline FileInfo* foundAt(int64_t startPos) {
    for (FileInfo* f : found())
        if (f->StartPos == startPos) return f;
    return nullptr;
}

inline Bytes recover(FileInfo& f, int* code = nullptr) {
    MemoryOutStream out;
    const int rc = WriteSmartFile(f, out);
    if (code) *code = rc;
    return out.bytes();
}

// Collects status lines.
class LineSink final : public StatusSink {
public:
    int addLine(std::string_view text, int, bool) override {
        lines.emplace_back(text);
        return static_cast<int>(lines.size()) - 1;
    }
    void replaceLast(std::string_view text) override {
        if (lines.empty()) lines.emplace_back();
        lines.back() = std::string(text);
    }
    void setProgress(int) override {}
    std::vector<std::string> lines;
};

} // namespace rtv::test
