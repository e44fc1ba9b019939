/*
 * POSIX versions of the fixture helpers, built on the shell. runCommand runs a command through
 * std::system and captures stdout and stderr in files in its own TempDir. The other helpers build
 * quoted command lines for xz, zstd, cp and sha256sum and run them through runCommand.
 */
#include "support/fixture_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace rtv::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place with a
    // unique suffix.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/retrovo-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // Read-only files (the image tests make some) go too.
    std::system(("chmod -R u+w " + shellQuote(m_path) + " 2>/dev/null; rm -rf " + shellQuote(m_path)).c_str());
}

std::string fixturePath(const std::string& relative) { return std::string(RETROVO_TEST_FIXTURES) + "/" + relative; }

std::string shellQuote(const std::string& word) {
    std::string q = "'";
    // Single quotes turn off every shell expansion, and a quote inside the word is written as
    // '\'', so it's becomes 'it'\''s'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string unpackFixture(const std::string& relative, const TempDir& dir) {
    const std::string source = fixturePath(relative);
    // For a name with no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name
    // is kept.
    std::string name = relative.substr(relative.find_last_of('/') + 1);
    std::string tool;
    // The size checks mean a name that is only the suffix is not handled. "disk.img.xz" becomes
    // "disk.img".
    if (name.size() > 3 && name.ends_with(".xz")) {
        tool = "xz -dc ";
        name.resize(name.size() - 3);
    } else if (name.size() > 4 && name.ends_with(".zst")) {
        tool = "zstd -dcq ";
        name.resize(name.size() - 4);
    } else {
        return {};
    }
    const std::string dest = dir.file(name);
    // With pipefail, a failing decompressor fails the pipeline even when cp succeeds. That is why
    // the command runs under bash.
    const std::string cmd = "set -o pipefail; " + tool + shellQuote(source) +
                            " | cp --sparse=always /dev/stdin " + shellQuote(dest);
    if (runCommand("bash -c " + shellQuote(cmd)).status != 0) return {};
    return dest;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string sha256OfFile(const std::string& path) {
    const CommandResult r = runCommand("sha256sum " + shellQuote(path));
    // sha256sum prints 64 hex digits and then the file name; only the digits are kept.
    if (r.status != 0 || r.out.size() < 64) return {};
    return r.out.substr(0, 64);
}

CommandResult runCommand(const std::string& command) {
    CommandResult r;
    // Each call gets its own TempDir, removed on return, so separate calls never share output
    // files.
    TempDir dir;
    const std::string outFile = dir.file("out"), errFile = dir.file("err");
    const std::string full = "(" + command + ") </dev/null >" + shellQuote(outFile) + " 2>" + shellQuote(errFile);
    const int raw = std::system(full.c_str());
    // The exit code when the shell exited normally, or 128 plus the signal number when it was
    // killed (SIGKILL gives 137). It is -1 when the shell could not be started.
    r.status = raw == -1 ? -1 : (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
    r.out = readTextFile(outFile);
    r.err = readTextFile(errFile);
    return r;
}

} // namespace rtv::test
