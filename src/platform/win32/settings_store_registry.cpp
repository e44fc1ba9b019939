// The settings store in the registry of the current user. Key paths below
// HKEY_CURRENT_USER as the program names them; RETROVO_REGISTRY_ROOT puts
// every key below another key instead (tests). Texts are stored as UTF-16
// strings, numbers as double words, everything else as it is.
#include "platform/settings_store.h"
#include "platform/win32/wide.h"

#include <cstdlib>
#include <cstring>

namespace rtv::platform {

bool keyPathsEqual(std::string_view a, std::string_view b); // settings_store.cpp

namespace {

std::string_view withoutLeadingBackslash(std::string_view path) {
    if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
    return path;
}

// Prefixes the path with RETROVO_REGISTRY_ROOT when that is set and non-empty: root Tests and path
// Software\A give Tests\Software\A, while an empty path names the root key itself.
std::wstring keyPath(std::string_view path) {
    std::string full;
    if (const char* root = std::getenv("RETROVO_REGISTRY_ROOT"); root && *root) {
        full = root;
        if (!path.empty()) full += '\\';
    }
    full += path;
    return win32::toWide(full);
}

// REG_MULTI_SZ counts as text, so its buffer goes through the same UTF-16 conversion as a single
// string.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A value as read from the registry, in the store's form: texts as UTF-8
// without the final zero.
RegValue fromRegistry(DWORD type, const std::vector<uint8_t>& data) {
    RegValue v;
    v.type = type;
    if (!isText(type)) {
        v.data = data;
        return v;
    }
    // An odd final byte is dropped and every trailing zero unit removed: 8 bytes holding abc and
    // its terminator become 4 units, then abc.
    std::wstring w(data.size() / 2, L'\0');
    if (!w.empty()) std::memcpy(w.data(), data.data(), w.size() * 2);
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    const std::string s = win32::toUtf8(w);
    v.data.assign(s.begin(), s.end());
    return v;
}

std::vector<uint8_t> toRegistry(const RegValue& v) {
    if (!isText(v.type)) return v.data;
    std::wstring w = win32::toWide(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
    // Exactly one terminating zero is added, so abc is stored as 4 UTF-16 units, 8 bytes.
    w.push_back(L'\0');
    std::vector<uint8_t> out(w.size() * 2);
    std::memcpy(out.data(), w.data(), out.size());
    return out;
}

// Every value of an open key.
std::vector<std::pair<std::string, RegValue>> readValues(HKEY key) {
    std::vector<std::pair<std::string, RegValue>> values;
    DWORD maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return values;
    // The maximum name length excludes the terminating zero, hence the extra unit; data gets two
    // spare bytes.
    std::wstring name(maxName + 1, L'\0');
    std::vector<uint8_t> data(maxData + 2);
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = DWORD(name.size()), dataLen = DWORD(data.size()), type = 0;
        const LONG r = RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r == ERROR_MORE_DATA) { // changed while we read: size up and retry
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                             nullptr, nullptr);
            name.assign(maxName + 1, L'\0');
            data.assign(maxData + 2, 0);
            // Undoing the increment makes the loop retry the same index with the larger buffers.
            --i;
            continue;
        }
        // Any other error ends the enumeration, keeping the values read so far.
        if (r != ERROR_SUCCESS) break;
        std::vector<uint8_t> bytes(data.begin(), data.begin() + dataLen);
        values.emplace_back(win32::toUtf8(std::wstring_view(name.data(), nameLen)), fromRegistry(type, bytes));
    }
    return values;
}

} // namespace

// Names the key under which settings are kept, with the test root appended when set; nothing is
// opened.
std::string settingsStoreFile() {
    std::string root = "HKEY_CURRENT_USER";
    if (const char* r = std::getenv("RETROVO_REGISTRY_ROOT"); r && *r) root += std::string("\\") + r;
    return root;
}

std::unique_ptr<RegKey> RegKey::openForReading(std::string_view path) {
    path = withoutLeadingBackslash(path);
    HKEY key = nullptr;
    // The key is read once and closed at once: the RegKey holds a copy of its values, and query,
    // set and remove work only on that copy until commit.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    std::unique_ptr<RegKey> k(new RegKey(std::string(path)));
    k->m_values = readValues(key);
    RegCloseKey(key);
    return k;
}

std::unique_ptr<RegKey> RegKey::openForWriting(std::string_view path) {
    path = withoutLeadingBackslash(path);
    // An empty path is refused, so nothing is written straight into the root key.
    if (path.empty()) return nullptr;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    std::unique_ptr<RegKey> k(new RegKey(std::string(path)));
    k->m_values = readValues(key);
    RegCloseKey(key);
    return k;
}

std::optional<RegValue> RegKey::query(std::string_view name) const {
    // Names are matched with keyPathsEqual, and the first value it accepts as equal is returned.
    for (const auto& [n, v] : m_values)
        if (keyPathsEqual(n, name)) return v;
    return std::nullopt;
}

namespace {
template <typename Value>
void putValue(std::vector<std::pair<std::string, Value>>& values, std::string_view name, Value v) {
    for (auto& [n, existing] : values)
        if (keyPathsEqual(n, name)) {
            existing = std::move(v);
            return;
        }
    values.emplace_back(std::string(name), std::move(v));
}
} // namespace

void RegKey::set(std::string_view name, RegValue value) {
    // value is copied into the snapshot before being moved into the pending changes.
    putValue(m_values, name, value);
    putValue(m_changes, name, std::optional<RegValue>(std::move(value)));
}

void RegKey::remove(std::string_view name) {
    std::erase_if(m_values, [&](const auto& v) { return keyPathsEqual(v.first, name); });
    // An empty optional records a deletion for commit.
    putValue(m_changes, name, std::optional<RegValue>());
}

bool RegKey::commit() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(m_path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto& [name, v] : m_changes) {
        const std::wstring w = win32::toWide(name);
        if (!v) {
            const LONG r = RegDeleteValueW(key, w.c_str());
            // A value that is already absent counts as deleted.
            ok = ok && (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND);
            continue;
        }
        const std::vector<uint8_t> data = toRegistry(*v);
        // Once one change fails, ok stays false and the && skips every later change; empty data is
        // passed as a null pointer with size zero.
        ok = ok && RegSetValueExW(key, w.c_str(), 0, v->type, data.empty() ? nullptr : data.data(),
                                  DWORD(data.size())) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    // Pending changes are cleared only when all succeeded, so a failed commit keeps all of them
    // for the next attempt.
    if (ok) m_changes.clear();
    return ok;
}

} // namespace rtv::platform
