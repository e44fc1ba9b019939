// The settings store as one text file below the user's configuration folder.
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace rtv::platform {

// Every comparison of key paths and value names in this file goes through this one function, so
// lookup, replacement and erasure all share its idea of equality.
bool keyPathsEqual(std::string_view a, std::string_view b); // settings_store.cpp

namespace {

// Larger files are not ours: read only this much of them.
constexpr size_t MaxStoreSize = 4 << 20;

// RETROVO_CONFIG_DIR is taken as given, even when relative; XDG_CONFIG_HOME counts only when
// absolute. With HOME unset or empty the result is "/.config/retrovo".
std::string storeFolder() {
    if (const char* dir = std::getenv("RETROVO_CONFIG_DIR"); dir && *dir) return dir;
    if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && *cfg && cfg[0] == '/')
        return std::string(cfg) + "/retrovo";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/retrovo";
}

// Returns false only when the file cannot be opened. A read error after that ends the loop and
// still returns true with what was read. EINTR is retried. A 5 MiB file yields only its first
// 4194304 bytes.
bool readStore(std::string& text) {
    int fd = ::open(settingsStoreFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() >= MaxStoreSize) {
            text.resize(MaxStoreSize);
            break;
        }
    }
    ::close(fd);
    return true;
}

// A missing or unopenable file gives an empty list, the same as an empty store.
std::vector<StoreKey> loadStore() {
    std::string text;
    if (!readStore(text)) return {};
    return parseStore(text);
}

// Makes each prefix that ends before a slash, then the whole path. For "/a/b" the prefixes are ""
// (skipped), "/a" and "/a/b". EEXIST also hides a file standing in the way, so the final stat
// checks that the whole path really is a folder. New folders get mode 0700, before umask.
bool makeFolders(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Loops over short writes. A write of zero bytes counts as failure, so the loop cannot spin
// forever.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Temporary file, flushed to disk, then renamed over the old file.
bool saveStore(const std::vector<StoreKey>& keys) {
    std::string folder = storeFolder();
    if (!makeFolders(folder)) return false;
    std::string target = settingsStoreFile();
    // The process id in the name keeps two processes from writing the same temporary file.
    std::string temp = target + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The data is flushed before the rename, so the name never points at a file whose bytes are
    // not yet on disk. The result of close counts too.
    bool ok = writeAll(fd, formatStore(keys)) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary file is removed, and the old settings file stays as it was.
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is ignored because the
    // new file is already in place.
    if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// "\A" and "A" therefore name the same key.
std::string_view withoutLeadingBackslash(std::string_view path) {
    if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
    return path;
}

// Replaces the first value whose name matches, keeping its position and the name it was first
// stored under. Otherwise appends.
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

std::string settingsStoreFile() { return storeFolder() + "/settings.conf"; }

// Reads the whole store on every call. Returns nullptr when no section matches, including when the
// file is missing.
std::unique_ptr<RegKey> RegKey::openForReading(std::string_view path) {
    path = withoutLeadingBackslash(path);
    for (auto& k : loadStore())
        if (keyPathsEqual(k.path, path)) {
            std::unique_ptr<RegKey> key(new RegKey(std::string(path)));
            key->m_values = std::move(k.values);
            return key;
        }
    return nullptr;
}

// Unlike openForReading, this gives a key even when the store has no such section yet. If several
// sections match, the last one's values are kept.
std::unique_ptr<RegKey> RegKey::openForWriting(std::string_view path) {
    path = withoutLeadingBackslash(path);
    // A path that cannot stand in a section line is refused like a key
    // without write access.
    if (path.empty() || path.find_first_of("[]\r\n") != std::string_view::npos) return nullptr;
    // Making the folder now refuses the key at open time when the location cannot be created.
    if (!makeFolders(storeFolder())) return nullptr;
    std::unique_ptr<RegKey> key(new RegKey(std::string(path)));
    for (auto& k : loadStore())
        if (keyPathsEqual(k.path, path)) key->m_values = std::move(k.values);
    return key;
}

std::optional<RegValue> RegKey::query(std::string_view name) const {
    for (const auto& [n, v] : m_values)
        if (keyPathsEqual(n, name)) return v;
    return std::nullopt;
}

// m_values serves queries at once, and m_changes is what commit writes. Both replace any earlier
// entry of the same name, so only the last set or remove of a name is written.
void RegKey::set(std::string_view name, RegValue value) {
    putValue(m_values, name, value);
    putValue(m_changes, name, std::optional<RegValue>(std::move(value)));
}

void eraseValue(std::vector<std::pair<std::string, RegValue>>& values, std::string_view name) {
    std::erase_if(values, [&](const auto& v) { return keyPathsEqual(v.first, name); });
}

// An empty optional in m_changes marks an erasure for commit.
void RegKey::remove(std::string_view name) {
    eraseValue(m_values, name);
    putValue(m_changes, name, std::optional<RegValue>());
}

// The store is read again here, so sections and values written by others since this key was opened
// are kept. Only this key's recorded changes are applied to the last matching section, which is
// added at the end if none exists.
bool RegKey::commit() {
    auto keys = loadStore();
    StoreKey* mine = nullptr;
    for (auto& k : keys)
        if (keyPathsEqual(k.path, m_path)) mine = &k;
    if (!mine) {
        keys.push_back({m_path, {}});
        mine = &keys.back();
    }
    for (const auto& [name, v] : m_changes) {
        if (v) putValue(mine->values, name, *v);
        else eraseValue(mine->values, name);
    }
    if (!saveStore(keys)) return false;
    // Changes are cleared only after a successful save, so a failed commit can be retried with the
    // same changes.
    m_changes.clear();
    return true;
}

} // namespace rtv::platform
