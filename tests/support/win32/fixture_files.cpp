// The fixture helpers for the Windows build of the tests, run under wine.
// No Unix tools there: compressed images are unpacked beforehand by
// scripts/test-windows into RETROVO_UNPACKED_FIXTURES (the same relative
// paths, without the compression suffix) and copied from there; SHA-256 comes
// from the system's hash provider.
#include "support/fixture_files.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace rtv::test {

namespace {
// The string's bytes are taken as UTF-8, so names outside the system code page survive the
// conversion to a Windows path.
fs::path utf8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
} // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    // GetTempPathW returns the length without the NUL, or 0 on failure.
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0) throw std::runtime_error("no temporary folder");
    const std::u8string u8 = (fs::path(std::wstring(base, n)) / "retrovo-test-XXXXXX").u8string();
    std::string pattern(u8.begin(), u8.end());
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // Read-only files (the image tests make some) go too.
    std::error_code ec;
    // Owner permissions are added to every entry first so that remove_all can delete read-only
    // files. Errors end the walk through ec and never throw from the destructor.
    for (auto it = fs::recursive_directory_iterator(utf8Path(m_path), ec); !ec && it != fs::end(it); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(utf8Path(m_path), ec);
}

std::string fixturePath(const std::string& relative) { return std::string(RETROVO_TEST_FIXTURES) + "/" + relative; }

// Wraps the word in double quotes for cmd.exe, which runs the lines that runCommand builds.
std::string shellQuote(const std::string& word) { return "\"" + word + "\""; }

std::string unpackFixture(const std::string& relative, const TempDir& dir) {
    std::string unpacked = relative;
    // E.g. "sample/disk.img.xz" becomes "sample/disk.img". That file is looked up under
    // RETROVO_UNPACKED_FIXTURES and copied into dir as disk.img.
    if (unpacked.ends_with(".xz"))
        unpacked.resize(unpacked.size() - 3);
    else if (unpacked.ends_with(".zst"))
        unpacked.resize(unpacked.size() - 4);
    else
        return {};
    const char* root = std::getenv("RETROVO_UNPACKED_FIXTURES");
    // Without the variable there are no unpacked copies to use, so the call returns empty as a
    // failure.
    if (!root || !*root) return {};
    const std::string name = unpacked.substr(unpacked.find_last_of('/') + 1);
    const std::string dest = dir.file(name);
    std::error_code ec;
    // With an error code and default options, an existing destination or a missing source shows up
    // in ec, and the result is empty.
    fs::copy_file(utf8Path(std::string(root) + "/" + unpacked), utf8Path(dest), ec);
    return ec ? std::string() : dest;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string sha256OfFile(const std::string& path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    if (!in) return {};
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
    std::string hex;
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
        // The file is hashed in 1 MiB pieces, so a disk image never has to fit in memory.
        std::vector<char> buf(1 << 20);
        bool ok = true;
        // The loop ends at end of file or when BCryptHashData fails. The final short read still
        // hashes its gcount bytes.
        while (ok && in) {
            in.read(buf.data(), std::streamsize(buf.size()));
            const auto got = in.gcount();
            if (got > 0) ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(buf.data()), ULONG(got), 0) == 0;
        }
        unsigned char digest[32];
        // A failure at any step leaves hex empty, the same empty result as an unreadable file.
        if (ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
            static const char* digits = "0123456789abcdef";
            for (unsigned char b : digest) {
                // The high nibble comes first: the byte 0x3c gives "3c".
                hex += digits[b >> 4];
                hex += digits[b & 15];
            }
        }
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return hex;
}

CommandResult runCommand(const std::string& command) {
    // cmd.exe runs the command; its input is empty and its output goes to
    // files through inherited handles (wine's cmd mis-reads "2>" after a
    // quoted word, so no redirection in the command line).
    CommandResult r;
    TempDir dir;
    const std::string outFile = dir.file("out"), errFile = dir.file("err");
    // Inheritable handles let the child use these files as its standard handles, since
    // CreateProcessW is called with inheritance on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto create = [&](const std::string& path, DWORD access, DWORD disposition) {
        const std::wstring w = utf8Path(path).wstring();
        return CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = create(outFile, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = create(errFile, GENERIC_WRITE, CREATE_ALWAYS);
    // NUL gives the child empty input, as /dev/null does on POSIX.
    HANDLE in = create("NUL", GENERIC_READ, OPEN_EXISTING);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    // Leading NAME=value words set the command's environment, as in sh
    // ("TZ=UTC0 program ..."); cmd.exe has no such form, so they are set
    // here around the start of the child and restored after.
    std::string rest = command;
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    // Matches one leading NAME=value followed by spaces; the value stops at whitespace. E.g.
    // "TZ=UTC0 program -x" gives name TZ, value UTC0 and leaves "program -x".
    static const std::regex assignment(R"(^([A-Za-z_][A-Za-z0-9_]*)=(\S*) +)");
    std::smatch m;
    while (std::regex_search(rest, m, assignment)) {
        const std::wstring name = fs::path(std::u8string(m[1].first, m[1].second)).wstring();
        const std::wstring value = fs::path(std::u8string(m[2].first, m[2].second)).wstring();
        // An environment variable holds at most 32767 characters, so the old value fits. A zero
        // return is treated as unset, and restoring then deletes the variable.
        std::vector<wchar_t> old(32768);
        const DWORD n = GetEnvironmentVariableW(name.c_str(), old.data(), DWORD(old.size()));
        saved.emplace_back(name, n ? std::optional<std::wstring>(std::wstring(old.data(), n)) : std::nullopt);
        SetEnvironmentVariableW(name.c_str(), value.c_str());
        rest = m.suffix();
    }
    const std::u8string u8(rest.begin(), rest.end());
    // /s makes cmd.exe remove only the outer quotes added here and run the rest as written.
    std::wstring line = L"cmd.exe /s /c \"" + fs::path(u8).wstring() + L"\"";
    PROCESS_INFORMATION pi{};
    // The child gets its environment when it is created, so restoring the parent's environment
    // right afterwards does not change the child's.
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // Values are restored in reverse order, so a name assigned twice ends with the value it had
    // before the command.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        // The child's exit code as it returned it; status stays -1 when the process could not be
        // started.
        r.status = int(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    for (HANDLE h : {out, err, in})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    r.out = readTextFile(outFile);
    r.err = readTextFile(errFile);
    return r;
}

} // namespace rtv::test
