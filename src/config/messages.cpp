/*
 * Resolves numbered texts and data resources from up to three sources, in a fixed order: an
 * optional override resource file, an optional shared library exporting GetMessage, and a table
 * parsed from embedded text. LoadStringRes tries them in that order and keeps the first non-empty
 * text. LoadMessage maps a message number to a string id and fills in the placeholders.
 * LoadResData looks only in the override file before the embedded resources. installOverrideFile
 * and findLanguageModule set the shared state g_sources, and every lookup reads it.
 */
#include "config/messages.h"

#include "config/resource_file.h"
#include "config/settings.h"
#include "platform/system.h"

#include <cstring>
#include <map>
#include <memory>

namespace rtv {

namespace embedded {
extern const unsigned char messages_txt[];
extern const std::size_t messages_txt_size;
} // namespace embedded

// The program's own data resources (resources.cpp).
std::vector<uint8_t> ownResource(int name);

namespace {

// config/data/messages.txt: `N: "text"` is string 10000 + N, `@ID: "text"`
// string ID; the text runs from the first to the last quote of the line.
std::map<int, std::string> parseTable(std::string_view text) {
    // If two lines give the same id, the later one wins. Example: `12: "Hi"` gives entry 10012 and
    // `@1402: "x"` gives 1402; empty lines and lines starting with ';' are skipped.
    std::map<int, std::string> table;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == ';') continue;
        int base = 10000;
        size_t pos = 0;
        if (line[0] == '@') base = 0, pos = 1;
        int n = 0;
        size_t digits = 0;
        // At most six digits are read, so base + n stays below 1,010,000. A seventh digit then
        // stands where ": \"" must be, and the line is dropped.
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && digits < 6)
            n = n * 10 + (line[pos++] - '0'), ++digits;
        // Taking the last quote lets the text itself contain quotes. With no quote at all, both
        // positions are npos, so close <= open rejects the line.
        size_t open = line.find('"', pos), close = line.rfind('"');
        if (digits == 0 || line.substr(pos, 3) != ": \"" || close <= open) continue;
        table[base + n] = std::string(line.substr(open + 1, close - open - 1));
    }
    return table;
}

const std::map<int, std::string>& ownTable() {
    // Parsed once, on the first lookup; the initialization of a function-local static is
    // thread-safe.
    static const std::map<int, std::string> table = parseTable(std::string_view(
        reinterpret_cast<const char*>(embedded::messages_txt), embedded::messages_txt_size));
    return table;
}

using GetMessageFn = int (*)(int32_t id, char* buffer, int32_t size);

// Where texts come from besides the program's own table; set up at start-up,
// read by every thread afterwards.
struct MessageSources {
    std::unique_ptr<ResourceFile> overrides; // the override file
    std::string overridePath;
    std::unique_ptr<platform::DynamicLibrary> module;
    GetMessageFn getMessage = nullptr; // the module's
};
MessageSources g_sources;

// A module that claims more than this is broken; its text is not asked for again.
constexpr int MaxModuleText = 1 << 20;

std::string moduleString(int id) {
    if (!g_sources.getMessage) return {};
    std::vector<char> buffer(1024, '\0');
    int needed = g_sources.getMessage(id, buffer.data(), static_cast<int32_t>(buffer.size()));
    // A return larger than the buffer means the text was cut, so it is fetched again with room for
    // the zero. For example, needed 1500 gives a 1,501-byte buffer.
    if (needed > static_cast<int>(buffer.size()) && needed < MaxModuleText) {
        buffer.assign(static_cast<size_t>(needed) + 1, '\0');
        g_sources.getMessage(id, buffer.data(), static_cast<int32_t>(buffer.size()));
    }
    // Up to the first zero, and never past the buffer if the module left none.
    size_t len = strnlen(buffer.data(), buffer.size());
    return std::string(buffer.data(), len);
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
    size_t pos = 0;
    // The search resumes after each inserted text, so a replacement that itself contains `what` is
    // not scanned again, and the loop ends.
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        pos += with.size();
    }
}

} // namespace

std::string ownString(int id) {
    auto it = ownTable().find(id);
    return it == ownTable().end() ? std::string() : it->second;
}

std::string LoadStringRes(int id, std::string_view defaultValue) {
    if (g_sources.overrides) {
        std::string s = g_sources.overrides->string(id);
        // An empty text counts as absent, so the next source is tried.
        if (!s.empty()) return s;
    }
    if (std::string s = moduleString(id); !s.empty()) return s;
    if (std::string s = ownString(id); !s.empty()) return s;
    return std::string(defaultValue);
}

std::string LoadMessage(int n) { return LoadMessage(n, {}); }

std::string LoadMessage(int n, std::string_view arg) {
    // Example: n = 5 gives id 10005; n = -1402 gives id 1402.
    int id = n >= 0 ? 10000 + n : -n;
    std::string s = LoadStringRes(id);
    // "%0" is replaced before the argument goes in, so a "%0" inside arg stays as it is.
    replaceAll(s, "%0", ProductName);
    replaceAll(s, "%s", arg);
    return s;
}

std::vector<uint8_t> LoadResData(int name) {
    if (g_sources.overrides)
        if (auto data = g_sources.overrides->data(name)) return std::move(*data);
    return ownResource(name);
}

std::string findLanguageModule(const std::string& folder, const std::string& prefix) {
    unloadLanguageModule();
    std::string where = folder.empty() ? platform::programFolder() : folder;
    for (const auto& path : platform::listFiles(where, prefix, platform::sharedLibrarySuffix())) {
        auto lib = platform::DynamicLibrary::load(path);
        if (!lib) continue;
        if (void* fn = lib->symbol("GetMessage")) {
            // Libraries without GetMessage are dropped at the end of their iteration. The kept one
            // lives in g_sources.module, and the function pointer is only usable while it does.
            g_sources.getMessage = reinterpret_cast<GetMessageFn>(fn);
            g_sources.module = std::move(lib);
            return path;
        }
    }
    return {};
}

void unloadLanguageModule() {
    // The pointer is cleared before the library is released, so moduleString sees null rather than
    // calling into a released module.
    g_sources.getMessage = nullptr;
    g_sources.module.reset();
}

bool installOverrideFile(const std::string& path) {
    // Both fields are cleared first, so a failed open leaves no override and overrideFile()
    // returns empty.
    g_sources.overrides.reset();
    g_sources.overridePath.clear();
    if (path.empty()) return true;
    g_sources.overrides = ResourceFile::open(path);
    if (!g_sources.overrides) return false;
    g_sources.overridePath = path;
    return true;
}

std::string overrideFile() { return g_sources.overridePath; }

} // namespace rtv
