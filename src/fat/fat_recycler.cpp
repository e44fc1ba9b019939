#include "fat/fat_recycler.h"

#include "common/drive_info.h"
#include "fat/fat_text.h"
#include "fat/fat_volume.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>

namespace rtv {

namespace {

constexpr size_t IndexLimit = 16u << 20; // far above any real index

std::unique_ptr<TRecycler> g_recycler;
std::string g_loadedIndexFolder;
bool g_indexLoaded = false;

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// "NAME    EXT" of an entry as "NAME.EXT".
std::string shortNameOf(ByteView e) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
        return std::string(s);
    };
    std::string name = trim(e.chars(0, 8));
    std::string ext = trim(e.chars(8, 3));
    return ext.empty() ? name : name + "." + ext;
}

} // namespace

bool IsRecycleBinPath(std::string_view path) {
    std::string_view rest = path;
    if (auto colon = path.find(':'); colon != std::string_view::npos)
        rest = path.substr(std::min(path.size(), colon + 2));
    rest = rest.substr(0, rest.find('\\'));
    const std::string name = upper(rest);
    return name == "RECYCLED" || name == "RECYCLER" || name == "$RECYCLE.BIN";
}

void TRecycler::LoadIndex(ByteView index) {
    Entries.clear();
    if (!index.has(0, 20)) return;
    const uint32_t version = index.u32le(0);
    if (version != 0 && version != 5) return;
    RecordSize = index.u32le(12);
    const size_t size = RecordSize == 280 ? 280 : 800;
    // Each record: ANSI path (260), record number, drive, deletion time,
    // size; 800-byte records add the path in UTF-16.
    for (size_t pos = 20; index.has(pos, 280); pos += size) {
        ByteView r = index.sub(pos, size);
        const uint32_t number = r.u32le(260);
        const uint32_t fileSize = r.u32le(276);
        std::string path;
        if (size == 280) {
            std::string_view ansi = r.chars(0, 260);
            ansi = ansi.substr(0, ansi.find('\0'));
            path = decodeCodePage(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()),
                                  1252);
        } else {
            std::u16string wide;
            for (size_t i = 280; r.has(i, 2) && i < 800; i += 2) {
                const char16_t c = r.u16le(i);
                if (c == 0) break;
                wide += c;
            }
            path = WideToAnsi(wide);
        }
        Entries.try_emplace(std::to_string(number), std::to_string(fileSize) + "," + path);
    }
}

std::string TRecycler::FindOriginalPath(std::string_view name) const {
    std::string n(name);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!n.empty() && n[0] == '_') n[0] = 'd';
    if (n.empty() || n[0] != 'd') return {};
    std::string digits;
    for (size_t i = 2; i < n.size() && digits.size() < 30 && std::isdigit(static_cast<unsigned char>(n[i])); ++i)
        digits += n[i];
    if (digits.empty()) return {};
    // The number in the generated name is the record's own number.
    std::string key = digits;
    key.erase(0, std::min(key.find_first_not_of('0'), key.size() - 1));
    auto it = Entries.find(key);
    if (it == Entries.end()) return {};
    const size_t comma = it->second.find(',');
    return comma == std::string::npos ? std::string() : it->second.substr(comma + 1);
}

void ResetRecycleBinIndex() {
    g_recycler.reset();
    g_loadedIndexFolder.clear();
    g_indexLoaded = false;
}

void FreeRecycleBinIndex() {
    g_recycler.reset();
    g_loadedIndexFolder.clear();
    g_indexLoaded = false;
}

std::vector<uint8_t> readFatDirectoryFile(uint32_t dirCluster, std::string_view wanted, size_t limit) {
    std::vector<uint8_t> out;
    if (!VolumeReader) return out;
    const uint64_t clusterBytes = FatBoot.ClusterBytes();
    if (clusterBytes == 0 || dirCluster < 2 || dirCluster > maxFatCluster()) return out;
    const uint32_t endMark = fatEndThreshold();
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> cluster(clusterBytes);
    uint32_t first = 0, size = 0;
    bool found = false;
    // Find the live entry in the folder's chain.
    for (uint32_t c = dirCluster; !found && c >= 2 && c <= maxFatCluster() && seen.insert(c).second;
         c = GetFatEntry(c, false)) {
        const uint32_t got = VolumeReader->ReadBytes(uint32_t(clusterBytes), cluster.data(), clusterOffset(c));
        ByteView dir(cluster.data(), got);
        for (size_t p = 0; dir.has(p, 32); p += 32) {
            ByteView e = dir.sub(p, 32);
            const uint8_t b0 = e.u8(0), attr = e.u8(11);
            if (b0 == 0) break;
            if (b0 == 0xE5 || attr == 0x0F || (attr & 0x18)) continue;
            if (upper(shortNameOf(e)) == wanted) {
                first = uint32_t(e.u16le(20)) << 16 | e.u16le(26);
                size = e.u32le(28);
                found = true;
                break;
            }
        }
        if (seen.size() > 65536 * 32 / clusterBytes + 1) break;
    }
    if (!found || size == 0 || size > limit) return out;
    // The index is a live file: its chain is intact.
    seen.clear();
    out.reserve(size);
    for (uint32_t c = first; out.size() < size && c >= 2 && c <= maxFatCluster() && c < endMark &&
                             seen.insert(c).second;
         c = GetFatEntry(c, false)) {
        const uint32_t got = VolumeReader->ReadBytes(uint32_t(clusterBytes), cluster.data(), clusterOffset(c));
        const size_t take = std::min<size_t>(got, size - out.size());
        out.insert(out.end(), cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(take));
        if (got < clusterBytes) break;
    }
    return out;
}

void MapRecycledName(FileInfo& file, uint32_t folderCluster) {
    const std::string folder = file.FolderPath.str();
    if (!g_indexLoaded || folder != g_loadedIndexFolder) {
        if (!g_recycler) g_recycler = std::make_unique<TRecycler>();
        g_loadedIndexFolder = folder;
        g_indexLoaded = true;
        g_recycler->Entries.clear();
        std::vector<uint8_t> index = readFatDirectoryFile(folderCluster, "INFO2", IndexLimit);
        if (index.empty()) index = readFatDirectoryFile(folderCluster, "INFO", IndexLimit);
        g_recycler->LoadIndex(ByteView(index.data(), index.size()));
    }
    const std::string original = g_recycler->FindOriginalPath(file.FileName.view());
    if (original.empty()) return;
    const size_t slash = original.rfind('\\');
    if (slash == std::string::npos) {
        file.FileName = original;
        return;
    }
    file.FolderPath = std::string_view(original).substr(0, slash + 1);
    file.FileName = std::string_view(original).substr(slash + 1);
}

} // namespace rtv
