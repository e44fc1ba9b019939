/*
 * Answers questions about the running system on Linux: the program's own folder, the home and
 * documents folders, the kernel version as one number, the local UTC offset, regular files in a
 * folder by name pattern, terminal facts, a SIGINT hook and loading shared libraries through
 * dlopen. The only shared state is the interrupt handler pointer, which onInterrupt stores before
 * it installs the signal action that reads it.
 */
#include "platform/system.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace rtv::platform {

// Follows the /proc/self/exe link. Gives "." when the link cannot be read, and "/" for a program
// in the root folder.
std::string programFolder() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    buf.resize(static_cast<size_t>(n));
    auto slash = buf.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return buf.substr(0, slash);
}

namespace {

// "/" when HOME is unset or empty.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

// The documents entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
// Only "$HOME/..." and absolute paths are meaningful there.
std::string userDirsDocuments() {
    // Any non-empty XDG_CONFIG_HOME is used here, relative or not.
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    std::string dir = cfg && *cfg ? cfg : homeFolder() + "/.config";
    std::ifstream in(dir + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        // Only the first line that starts with the key counts. A badly quoted value returns empty
        // instead of searching further.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') return {};
        v = v.substr(1, v.size() - 2);
        // With HOME=/home/u, "$HOME/Docs" becomes "/home/u/Docs". A value that is still relative
        // after this is refused.
        if (v.compare(0, 5, "$HOME") == 0) v = homeFolder() + v.substr(5);
        if (v.empty() || v.front() != '/') return {};
        // "$HOME/" alone means "no documents folder" by convention.
        if (v == homeFolder() || v == homeFolder() + "/") return {};
        return v;
    }
    return {};
}

} // namespace

std::string documentsFolder() {
    std::string d = userDirsDocuments();
    if (!d.empty()) return d;
    std::string home = homeFolder();
    // A home of "/" gives "/Documents" rather than "//Documents".
    return home == "/" ? "/Documents" : home + "/Documents";
}

// A release "6.8.0-45" gives major 6 and minor 8, so 608. The minor is capped at 99 so it cannot
// spill into the major. Returns 0 when uname fails.
int systemVersion() {
    struct utsname u {};
    if (::uname(&u) != 0) return 0;
    int major = 0, minor = 0;
    const char* p = u.release;
    while (*p >= '0' && *p <= '9') major = major * 10 + (*p++ - '0');
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') minor = minor * 10 + (*p++ - '0');
    }
    return major * 100 + (minor > 99 ? 99 : minor);
}

// tm_gmtoff is in seconds east of UTC, so +3600 means one hour ahead. Returns 0 when the time
// cannot be converted.
int64_t utcOffsetAt(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (!::localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

void reloadTimeZone() { ::tzset(); }

// The length check comes first, so the suffix comparison never starts before the name does. stat
// follows links, so a link to a regular file is listed. Paths come in the order readdir gives,
// unsorted.
std::vector<std::string> listFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < prefix.size() + suffix.size()) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        std::string path = folder + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(std::move(path));
    }
    ::closedir(d);
    return out;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    // argv[0], the program's own name, is dropped.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

bool isTerminal(int stream) { return ::isatty(stream) != 0; }

int terminalColumns(int stream) {
    winsize ws{};
    // 0 when the stream is no terminal or its size is unknown.
    return ::ioctl(stream, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

namespace {
void (*g_interruptHandler)() = nullptr;
// The stored handler runs inside the signal handler itself.
void interruptSignal(int) {
    if (g_interruptHandler) g_interruptHandler();
}
} // namespace

void onInterrupt(void (*handler)()) {
    g_interruptHandler = handler;
    // sa_flags stays zero, with no SA_RESTART, so blocking calls that SIGINT interrupts fail with
    // EINTR.
    struct sigaction sa {};
    sa.sa_handler = interruptSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

const char* sharedLibrarySuffix() { return ".so"; }

std::unique_ptr<DynamicLibrary> DynamicLibrary::load(const std::string& path) {
    // RTLD_LOCAL: a module's symbols never take the place of the program's.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h, path));
}

DynamicLibrary::~DynamicLibrary() {
    if (m_handle) ::dlclose(m_handle);
}

// Null when the library has no such symbol.
void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(m_handle, name); }

} // namespace rtv::platform
