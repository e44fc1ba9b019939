// Test helpers for fixture files: a temporary folder that removes itself,
// and unpacking of the compressed images of tests/fixtures into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtv::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);

// Unpacks tests/fixtures/<relative> (.xz or .zst) into `dir` (sparse, so the
// zeros of a disk image cost no disk space) and returns the unpacked path
// (the name without the compression suffix). Empty when it fails.
std::string unpackFixture(const std::string& relative, const TempDir& dir);

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> readWholeFile(const std::string& path);
std::string readTextFile(const std::string& path);
// SHA-256 of a file as lower-case hex (through sha256sum), empty on failure.
std::string sha256OfFile(const std::string& path);

// Whether a file below a recovery's destination is the report the recovery
// left there (recovery-report.csv, recovery-report(1).html, ...) rather than
// a recovered file.
inline bool isRecoveryReport(const std::string& fileName) { return fileName.rfind("recovery-report", 0) == 0; }

// Runs a shell command; returns its exit status and, when asked, what it
// printed on stdout and stderr.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};
CommandResult runCommand(const std::string& command);
// Quotes a word for the shell.
std::string shellQuote(const std::string& word);

} // namespace rtv::test
