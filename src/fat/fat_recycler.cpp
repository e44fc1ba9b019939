/*
 * Maps files found in recycle-bin folders back to their original paths. MapRecycledName reads the
 * folder's INFO2 or INFO index through readFatDirectoryFile, which follows the table's chains. It
 * hands the bytes to TRecycler::LoadIndex and then looks up the file's generated name with
 * FindOriginalPath. The loaded index is cached in FatRunState per folder path until
 * ResetRecycleBinIndex drops it.
 */
#include "fat/fat_recycler.h"

#include "common/drive_info.h"
#include "common/records.h"
#include "fat/fat_entry.h"
#include "fat/fat_run.h"
#include "fat/fat_text.h"
#include "fat/fat_volume.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>

namespace rtv {

namespace {

constexpr size_t IndexLimit = 16u << 20; // far above any real index

// "NAME    EXT" of an entry as "NAME.EXT".
std::string shortNameOf(const ShortEntry& e) {
    // Trailing spaces and NULs pad the 8.3 fields; an empty extension gives the bare name.
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
        return std::string(s);
    };
    std::string name = trim(e.name);
    std::string ext = trim(e.ext);
    return ext.empty() ? name : name + "." + ext;
}

} // namespace

bool IsRecycleBinPath(std::string_view path) {
    std::string_view rest = path;
    // Skips the drive letter, the colon and the separator after it: "C:\RECYCLED\Dc1.txt" leaves
    // "RECYCLED\Dc1.txt", whose first folder is compared in upper case. A path without a colon is
    // read from its start.
    if (auto colon = path.find(':'); colon != std::string_view::npos)
        rest = path.substr(std::min(path.size(), colon + 2));
    rest = rest.substr(0, rest.find('\\'));
    const std::string name = upperAscii(rest);
    return name == "RECYCLED" || name == "RECYCLER" || name == "$RECYCLE.BIN";
}

void TRecycler::LoadIndex(ByteView index) {
    Entries.clear();
    if (!index.has(0, 20)) return;
    const uint32_t version = index.u32le(0);
    // Any other version leaves Entries empty.
    if (version != 0 && version != 5) return;
    RecordSize = index.u32le(12);
    // Any record size other than 280 is read as 800. The loop needs only the 280 bytes every
    // record has, and the UTF-16 path is read pair by pair while bytes remain.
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
        // try_emplace keeps the first record when a number appears twice.
        Entries.try_emplace(std::to_string(number), std::to_string(fileSize) + "," + path);
    }
}

std::string TRecycler::FindOriginalPath(std::string_view name) const {
    std::string n(name);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A leading underscore is read as the 'd'. The second character (the drive letter) is skipped,
    // and up to 30 digits from the third form the record number.
    if (!n.empty() && n[0] == '_') n[0] = 'd';
    if (n.empty() || n[0] != 'd') return {};
    std::string digits;
    for (size_t i = 2; i < n.size() && digits.size() < 30 && std::isdigit(static_cast<unsigned char>(n[i])); ++i)
        digits += n[i];
    if (digits.empty()) return {};
    // The number in the generated name is the record's own number.
    std::string key = digits;
    // Strips leading zeros to match the std::to_string keys, keeping one digit: "007" becomes "7",
    // "000" becomes "0".
    key.erase(0, std::min(key.find_first_not_of('0'), key.size() - 1));
    auto it = Entries.find(key);
    if (it == Entries.end()) return {};
    // The size holds no comma, so the first comma splits it from a path that may contain commas.
    const size_t comma = it->second.find(',');
    return comma == std::string::npos ? std::string() : it->second.substr(comma + 1);
}

// The next MapRecycledName then reloads the index.
void ResetRecycleBinIndex() {
    FatRunState.Recycler.reset();
    FatRunState.IndexFolder.clear();
    FatRunState.IndexLoaded = false;
}

void FreeRecycleBinIndex() { ResetRecycleBinIndex(); }

std::vector<uint8_t> readFatDirectoryFile(uint32_t dirCluster, std::string_view wanted, size_t limit) {
    std::vector<uint8_t> out;
    TBuffer* volume = FatRunState.Volume.get();
    if (!volume) return out;
    const uint64_t clusterBytes = FatRunState.Boot.ClusterBytes();
    if (clusterBytes == 0 || dirCluster < 2 || dirCluster > maxFatCluster()) return out;
    const uint32_t endMark = fatEndThreshold();
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> cluster(clusterBytes);
    uint32_t first = 0, size = 0;
    bool found = false;
    // Find the live entry in the folder's chain.
    for (uint32_t c = dirCluster; !found && c >= 2 && c <= maxFatCluster() && seen.insert(c).second;
         c = GetFatEntry(c, false)) {
        const size_t got = volume->ReadBytes(uint32_t(clusterBytes), cluster.data(), clusterOffset(c)).delivered;
        ByteView dir(cluster.data(), got);
        for (size_t p = 0; dir.has(p, 32); p += 32) {
            const ShortEntry e = *readShortEntry(dir.sub(p, 32));
            // A first byte 0 ends the entries in use (fatgen103, "FAT
            // Directory Structure"); the rest of the cluster is free.
            if (e.lead() == 0) break;
            if (e.deleted() || e.attributes == AttrLongName || (e.attributes & (AttrLabel | AttrDirectory)))
                continue;
            if (upperAscii(shortNameOf(e)) == wanted) {
                first = e.firstCluster;
                size = e.size;
                found = true;
                break;
            }
        }
        // Caps the search at about 65536 entries of 32 bytes; with 4096-byte clusters it stops
        // once more than 513 clusters are read.
        if (seen.size() > 65536 * 32 / clusterBytes + 1) break;
    }
    if (!found || size == 0 || size > limit) return out;
    // The index is a live file: its chain is intact.
    seen.clear();
    out.reserve(size);
    // Reads the file's chain until size bytes are in, or an end mark, a revisited cluster or an
    // out-of-range cluster is reached. A partial read also ends it, so the result may be short.
    for (uint32_t c = first; out.size() < size && c >= 2 && c <= maxFatCluster() && c < endMark &&
                             seen.insert(c).second;
         c = GetFatEntry(c, false)) {
        const ReadResult got = volume->ReadBytes(uint32_t(clusterBytes), cluster.data(), clusterOffset(c));
        const size_t take = std::min<size_t>(got.delivered, size - out.size());
        out.insert(out.end(), cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(take));
        if (!got.whole()) break;
    }
    return out;
}

void MapRecycledName(FileInfo& file, uint32_t folderCluster) {
    const std::string folder = file.FolderPath.str();
    FatRun& run = FatRunState;
    // IndexLoaded stays set even when nothing was read, so a folder without an index is not
    // searched again for each of its files.
    if (!run.IndexLoaded || folder != run.IndexFolder) {
        if (!run.Recycler) run.Recycler = std::make_unique<TRecycler>();
        run.IndexFolder = folder;
        run.IndexLoaded = true;
        run.Recycler->Entries.clear();
        std::vector<uint8_t> index = readFatDirectoryFile(folderCluster, "INFO2", IndexLimit);
        if (index.empty()) index = readFatDirectoryFile(folderCluster, "INFO", IndexLimit);
        run.Recycler->LoadIndex(ByteView(index.data(), index.size()));
    }
    const std::string original = run.Recycler->FindOriginalPath(file.FileName.view());
    if (original.empty()) return;
    // Without a backslash only the name changes; otherwise "C:\Docs\a.txt" gives folder "C:\Docs\"
    // and name "a.txt".
    const size_t slash = original.rfind('\\');
    if (slash == std::string::npos) {
        file.FileName = original;
        return;
    }
    file.FolderPath = std::string_view(original).substr(0, slash + 1);
    file.FileName = std::string_view(original).substr(slash + 1);
}

} // namespace rtv
