// The raw interface to encrypted files of advapi32: a backup stream is
// imported with WriteEncryptedFileRaw, which makes an encrypted file the
// current user can read when the key is theirs. Looked up at run time: a
// system without it (or a file system without encryption) gives no object or
// an import error.
#include "platform/encrypted_files.h"
#include "platform/win32/wide.h"

#include <cstring>

namespace rtv::platform {

namespace {

using OpenRawFn = DWORD(WINAPI*)(LPCWSTR, ULONG, PVOID*);
using WriteRawFn = DWORD(WINAPI*)(PFE_IMPORT_FUNC, PVOID, PVOID);
using CloseRawFn = VOID(WINAPI*)(PVOID);

// Carries the caller's read function into the C callback, which receives only an untyped context
// pointer; it lives on importRaw's stack for the length of the write call.
struct ImportState {
    const RawEncryptedFiles::ReadStream* read;
};

// Called by WriteEncryptedFileRaw to fill its buffer: asks the read function for at most *length
// bytes and reports how many it gave, and a reply of zero bytes ends the import.
DWORD WINAPI importCallback(PBYTE data, PVOID context, PULONG length) {
    auto* state = static_cast<ImportState*>(context);
    const size_t got = (*state->read)(data, *length);
    *length = ULONG(got);
    return ERROR_SUCCESS;
}

class AdvapiEncryptedFiles final : public RawEncryptedFiles {
public:
    AdvapiEncryptedFiles(HMODULE lib, OpenRawFn open, WriteRawFn write, CloseRawFn close)
        : m_lib(lib), m_open(open), m_write(write), m_close(close) {}
    // The function pointers point into the loaded library, so they are usable only while this
    // object holds it.
    ~AdvapiEncryptedFiles() override { FreeLibrary(m_lib); }

    int importRaw(const std::string& target, const ReadStream& read) override {
        PVOID context = nullptr;
        const std::wstring path = win32::toWidePath(target);
        // An open failure gives -1 and its Win32 code is not passed on, while a write failure is
        // returned as its Win32 code.
        if (m_open(path.c_str(), CREATE_FOR_IMPORT, &context) != ERROR_SUCCESS) return -1;
        ImportState state{&read};
        const DWORD r = m_write(importCallback, &state, context);
        // The raw context is closed after the write whatever its result.
        m_close(context);
        return r == ERROR_SUCCESS ? 0 : int(r);
    }

    bool readBack(const std::string& target, std::vector<uint8_t>& out) override {
        // Reads the imported file back through the ordinary file API in 64 KiB pieces; out is
        // cleared only once the file opens, and a failed read returns false with what was appended
        // so far.
        win32::Handle h(CreateFileW(win32::toWidePath(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!h.valid()) return false;
        out.clear();
        uint8_t buf[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return false;
            if (got == 0) return true;
            out.insert(out.end(), buf, buf + got);
        }
    }

    void remove(const std::string& path) override { DeleteFileW(win32::toWidePath(path).c_str()); }

private:
    HMODULE m_lib;
    OpenRawFn m_open;
    WriteRawFn m_write;
    CloseRawFn m_close;
};

template <typename Fn>
Fn lookUp(HMODULE lib, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

} // namespace

std::unique_ptr<RawEncryptedFiles> openRawEncryptedFiles() {
    HMODULE lib = LoadLibraryW(L"advapi32.dll");
    if (!lib) return nullptr;
    auto open = lookUp<OpenRawFn>(lib, "OpenEncryptedFileRawW");
    auto write = lookUp<WriteRawFn>(lib, "WriteEncryptedFileRaw");
    auto close = lookUp<CloseRawFn>(lib, "CloseEncryptedFileRaw");
    // All three exports are needed; otherwise the library is released and no object is made.
    if (!open || !write || !close) {
        FreeLibrary(lib);
        return nullptr;
    }
    return std::make_unique<AdvapiEncryptedFiles>(lib, open, write, close);
}

} // namespace rtv::platform
