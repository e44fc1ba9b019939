// The settings store: typed named values below keys such as
// "SOFTWARE\Kelvane\Retrovo", kept per user.
//
// On POSIX systems it is one text file, $XDG_CONFIG_HOME/retrovo/settings.conf
// (~/.config when XDG_CONFIG_HOME is unset); RETROVO_CONFIG_DIR names another
// folder for it (tests). Saving writes a temporary file and renames it over
// the old one, so a crash leaves the old or the new file, never half of one.
// A damaged or foreign file is read up to its first invalid line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtv::platform {

// Value types, numbered as the Windows registry numbers them.
enum RegType : uint32_t {
    RegNone = 0,
    RegString = 1,       // text, stored without a final zero
    RegExpandString = 2, // text
    RegBinary = 3,       // bytes
    RegDword = 4,        // 4 bytes, little-endian
};

struct RegValue {
    uint32_t type = RegNone;
    std::vector<uint8_t> data;

    static RegValue number(uint32_t n);
    static RegValue text(std::string_view s, uint32_t type = RegString);
    bool operator==(const RegValue&) const = default;
};

// The file that holds the store.
std::string settingsStoreFile();

// One key of the store. Key paths and value names compare without regard to
// ASCII case; a leading backslash of a path is dropped.
class RegKey {
public:
    // nullptr when the store holds no such key (or cannot be read).
    static std::unique_ptr<RegKey> openForReading(std::string_view path);
    // The key as stored (empty when new); changes go to the store on commit().
    // nullptr when the store's folder cannot be created.
    static std::unique_ptr<RegKey> openForWriting(std::string_view path);

    std::optional<RegValue> query(std::string_view name) const;
    void set(std::string_view name, RegValue value);
    void setNumber(std::string_view name, uint32_t n) { set(name, RegValue::number(n)); }
    void setText(std::string_view name, std::string_view s) { set(name, RegValue::text(s)); }
    // Deletes the value (on commit); nothing when there is none.
    void remove(std::string_view name);

    // Writes the values set since opening into the store, keeping everything
    // else it holds (re-read now, so other writers' keys survive). Atomic.
    // False when the file cannot be written; the old file is then untouched.
    bool commit();

    const std::string& path() const { return m_path; }
    const std::vector<std::pair<std::string, RegValue>>& values() const { return m_values; }

private:
    explicit RegKey(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
    std::vector<std::pair<std::string, RegValue>> m_values;
    std::vector<std::pair<std::string, std::optional<RegValue>>> m_changes; // none: delete
};

// The text form of the store, exposed for tests and tools.
struct StoreKey {
    std::string path;
    std::vector<std::pair<std::string, RegValue>> values;
};
// Reads keys up to the first invalid line (a line without its final newline
// counts as invalid: the file was cut there). `complete` tells whether the
// whole text was valid.
std::vector<StoreKey> parseStore(std::string_view text, bool* complete = nullptr);
std::string formatStore(const std::vector<StoreKey>& keys);

} // namespace rtv::platform
