// Small services of the operating system the configuration layer needs:
// well-known folders, the system version, time-zone rules and shared
// libraries. One implementation per system (platform/posix, platform/win32).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtv::platform {

// The folder of the running program's executable, without a final slash.
std::string programFolder();
// The user's Documents folder: the user-folder setting for documents when
// there is one, else "Documents" in the home folder.
std::string documentsFolder();
// Major * 100 + minor version of the running system.
int systemVersion();

// Seconds to add to universal time to get local time at the given instant
// (seconds since 1970-01-01 UTC), with the rules in force then.
int64_t utcOffsetAt(int64_t unixSeconds);
// Re-reads the time-zone setting (after TZ changed, say).
void reloadTimeZone();

// Regular files in `folder` whose names start with `prefix` and end with
// `suffix`, in the order the file system lists them; full paths.
std::vector<std::string> listFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix);

// The program's arguments after its name, as UTF-8 (on systems whose
// command line is UTF-16, converted from it; `argv` is used elsewhere).
std::vector<std::string> programArguments(int argc, char** argv);
// Whether standard stream 0 (input), 1 (output) or 2 (errors) is a terminal.
bool isTerminal(int stream);
// The width of the terminal of that stream in columns; 0 when unknown.
int terminalColumns(int stream);
// Calls `handler` when the user interrupts the program (Ctrl+C). The handler
// may run on another thread or in a signal handler: it only sets flags.
void onInterrupt(void (*handler)());

// How the names of shared libraries end here: ".so", ".dll".
const char* sharedLibrarySuffix();

// A shared library loaded for the lifetime of the object.
class DynamicLibrary {
public:
    // nullptr when the file cannot be loaded.
    static std::unique_ptr<DynamicLibrary> load(const std::string& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    // The exported symbol, nullptr when there is none.
    void* symbol(const char* name) const;
    const std::string& path() const { return m_path; }

private:
    DynamicLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    void* m_handle;
    std::string m_path;
};

} // namespace rtv::platform
