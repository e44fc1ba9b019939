/*
 * Provides the POSIX calls declared in the compatibility headers on top of Win32: temporary
 * folders, environment variables, a fixed user id and dlopen-style library loading. Every path
 * handed to a wide Win32 call first goes through `wide`, which converts UTF-8 and turns slashes
 * into backslashes.
 */
#include "posix_compat.h"
#include "dlfcn.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {
std::wstring wide(const char* s) {
    // The first call only measures the length, terminator included; on failure n is 0 and the
    // result ends up empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(wcslen(w.c_str()));
    for (auto& c : w)
        if (c == L'/') c = L'\\';
    return w;
}
} // namespace

extern "C" char* mkdtemp(char* templ) {
    const size_t n = std::strlen(templ);
    if (n < 6 || std::strcmp(templ + n - 6, "XXXXXX") != 0) return nullptr;
    // Seeded once per process, mixed with the process id so parallel test processes draw different
    // names.
    static std::mt19937 random{std::random_device{}() ^ GetCurrentProcessId()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = n - 6; i < n; ++i) templ[i] = letters[random() % 36];
        if (CreateDirectoryW(wide(templ).c_str(), nullptr)) return templ;
        // Only a name collision retries; any other error, or 100 collisions, yields nullptr.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

extern "C" int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

extern "C" unsigned geteuid(void) { return 1000; }

extern "C" void* dlopen(const char* path, int flags) {
    HMODULE h = nullptr;
    if (flags & RTLD_NOLOAD) {
        // Flags 0 raise the module's reference count, so a later dlclose balances it just as for
        // LoadLibraryW.
        if (!GetModuleHandleExW(0, wide(path).c_str(), &h)) return nullptr;
        return reinterpret_cast<void*>(h);
    }
    return reinterpret_cast<void*>(LoadLibraryW(wide(path).c_str()));
}

extern "C" void* dlsym(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

extern "C" int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1; }
