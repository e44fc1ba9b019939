/*
 * Windows versions of the platform layer's system queries: program and documents folders, the
 * system version, the UTC offset, file listings, command-line arguments, console checks, an
 * interrupt hook and dynamic library loading. Strings cross the system boundary as UTF-16 and come
 * back as UTF-8 through win32::toUtf8, while paths go in through win32::toWidePath. onInterrupt
 * stores its handler in a file-level pointer, which consoleControl reads when the console reports
 * Ctrl+C or Ctrl+Break.
 */
#include "platform/system.h"
#include "platform/win32/wide.h"

#include <shellapi.h>
#include <shlobj.h>

#include <ctime>

namespace rtv::platform {

std::string programFolder() {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    // A result that fills the whole buffer means the name was cut off, so "." is returned as for a
    // failure.
    if (n == 0 || n >= buf.size()) return ".";
    buf.resize(n);
    // Either separator ends the folder, so "C:\tools\x.exe" gives "C:\tools".
    const size_t slash = buf.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return ".";
    return win32::toUtf8(buf.substr(0, slash));
}

std::string documentsFolder() {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) && path) out = win32::toUtf8(path);
    // The known-folder call allocates path with the COM allocator, and CoTaskMemFree on nullptr
    // does nothing, so this runs on both outcomes.
    CoTaskMemFree(path);
    if (!out.empty()) return out;
    wchar_t profile[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    // n counts characters without the terminator, and n >= MAX_PATH means the buffer was too
    // small, so that case falls through to the fixed folder.
    if (n > 0 && n < MAX_PATH) return win32::toUtf8(std::wstring(profile, n)) + "\\Documents";
    return "C:\\Documents";
}

int systemVersion() {
    // GetVersionEx answers with what the manifest claims; ntdll tells the truth.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
        if (auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))))
            if (fn(&info) == 0) return int(info.dwMajorVersion * 100 + (info.dwMinorVersion > 99 ? 99 : info.dwMinorVersion));
    return 0;
}

int64_t utcOffsetAt(int64_t unixSeconds) {
    // The local time the system's rules give for that instant, minus the
    // instant itself.
    const int64_t ticks = (unixSeconds + 11644473600LL) * 10000000LL;
    // 11644473600 is the number of seconds from the FILETIME epoch (1601) to 1970, and a tick is
    // 100 ns. Unix 0 gives 116444736000000000 ticks, and instants before 1601 report offset 0.
    if (ticks < 0) return 0;
    FILETIME utc{DWORD(ticks), DWORD(uint64_t(ticks) >> 32)};
    SYSTEMTIME utcParts{}, localParts{};
    if (!FileTimeToSystemTime(&utc, &utcParts)) return 0;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts)) return 0;
    FILETIME local{};
    if (!SystemTimeToFileTime(&localParts, &local)) return 0;
    const int64_t localTicks = int64_t(uint64_t(local.dwHighDateTime) << 32 | local.dwLowDateTime);
    // At UTC+2 the difference is 72000000000 ticks, which gives 7200.
    return (localTicks - ticks) / 10000000LL;
}

// Refreshes only the C runtime's time-zone variables. utcOffsetAt asks the system directly.
void reloadTimeZone() { _tzset(); }

std::vector<std::string> listFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix) {
    std::vector<std::string> out;
    // Joined in the folder's own style: both separators work here.
    const char* separator = folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos ? "/" : "\\";
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = win32::toWidePath(folder) + L"\\*";
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        // Skipping directories also drops "." and "..".
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
        const std::string name = win32::toUtf8(found.cFileName);
        // This length check comes first, so the suffix position below cannot underflow. With
        // prefix "log" and suffix ".txt", a name needs at least 7 characters.
        if (name.size() < prefix.size() + suffix.size()) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        // Names come in the order FindNextFileW gives them, unsorted.
        out.push_back(folder + separator + name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return out;
}

std::vector<std::string> programArguments(int, char**) {
    // The narrow argv holds the ANSI code page's idea of the arguments: take
    // the UTF-16 command line instead. Output goes out as UTF-8 too.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return out;
    // Starts at 1 to skip the program's own path.
    for (int i = 1; i < count; ++i) out.push_back(win32::toUtf8(words[i]));
    LocalFree(words);
    return out;
}

bool isTerminal(int stream) {
    // 0 is input, 1 is output, and any other value is the error stream.
    const DWORD which = stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or file, so a redirected stream is not a terminal.
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

int terminalColumns(int stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &info)) return 0;
    // The visible window's width, not the buffer's: Left 0 and Right 119 give 120.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {
void (*g_interruptHandler)() = nullptr;
BOOL WINAPI consoleControl(DWORD event) {
    // FALSE passes close, logoff and shutdown on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interruptHandler) g_interruptHandler();
    // TRUE marks the event handled, so the default handler does not end the process.
    return TRUE;
}
} // namespace

void onInterrupt(void (*handler)()) {
    g_interruptHandler = handler;
    SetConsoleCtrlHandler(consoleControl, TRUE);
}

const char* sharedLibrarySuffix() { return ".dll"; }

std::unique_ptr<DynamicLibrary> DynamicLibrary::load(const std::string& path) {
    // No error boxes for a broken module, and its own folder searched for
    // what it needs rather than the current one.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryExW(win32::toWidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // The old mode is restored at once, so the rest of the process keeps its setting.
    SetErrorMode(oldMode);
    if (!h) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(reinterpret_cast<void*>(h), path));
}

DynamicLibrary::~DynamicLibrary() {
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

void* DynamicLibrary::symbol(const char* name) const {
    // Null when the module exports no such name.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

} // namespace rtv::platform
