/*
 * Keeps the engine rows in a mutable copy of a constant table and answers each question about
 * engines by scanning it in order. It picks the row that scans a drive, the row an --engine value
 * names, and the row that writes and names a kind of found file. Lookups that return a row take
 * the first match, so row order settles ties. resetEngineTable copies the constant rows back over
 * whatever was put into the copy.
 */
#include "scan/engine_table.h"

#include "deepscan/deep_exfat.h"
#include "deepscan/deep_fat.h"
#include "deepscan/deep_scan.h"
#include "exfat/exfat_engine.h"
#include "fat/fat_scan.h"
#include "ntfs/ntfs_scan.h"
#include "smartscan/smart_scan.h"

#include <algorithm>
#include <stdexcept>

namespace rtv {

namespace {

// Each deep row gets its own procedure that fixes DeepScanDrive's mode, since a row's scan takes
// only the thread.
int32_t deepRaw(TScanThread* t) { return DeepScanDrive(t, DeepModeRaw); }
int32_t deepFat32(TScanThread* t) { return DeepScanDrive(t, DeepModeFat32); }
int32_t deepNtfs(TScanThread* t) { return DeepScanDrive(t, DeepModeNtfs); }
int32_t deepExfat(TScanThread* t) { return DeepScanDrive(t, DeepModeExfat); }

constexpr uint32_t FatFileSystems = fsBit(FsFat) | fsBit(FsFat32);

// clang-format off
constexpr auto kEngines = std::to_array<Engine>({
    // name          option   mode               file systems     text     scan       kinds                                            kind name     writer
    {"fat",        "fat",   ScanMode::Default, FatFileSystems,  "FAT",   ScanFat,   {EngineFat16, EngineFat32},     "fat",       WriteFatFile},
    {"ntfs",       "ntfs",  ScanMode::Default, fsBit(FsNtfs),   "NTFS",  NtfsScan,  {EngineNtfs, 0},                "ntfs",      WriteNtfsFile},
    {"exfat",      "exfat", ScanMode::Default, fsBit(FsExfat),  "exFAT", ScanExfat, {EngineExfat, 0},               "exfat",     WriteExfatFile},
    {"deep-fat32", "deep",  ScanMode::Deep,    fsBit(FsFat32),  "FAT32", deepFat32, {EngineDeepFat, 0},             "deep-fat",  WriteDeepFatFile},
    {"deep-ntfs",  "deep",  ScanMode::Deep,    fsBit(FsNtfs),   "NTFS",  deepNtfs,  {EngineDeepNtfs, 0},            "deep-ntfs", WriteDeepNtfsFile},
    // exFAT's entry sets on the surface; the file-system bit comes with the
    // exFAT probe: until then the row is reached through its files' kind.
    {"deep-exfat", "deep",  ScanMode::Deep,    fsBit(FsExfat),  "exFAT", deepExfat, {EngineDeepExfat, 0},           "deep-exfat", WriteDeepExfatFile},
    {"deep-raw",   "raw",   ScanMode::Raw,     AnyFileSystem,   nullptr, deepRaw,   {EngineDeepFat, EngineDeepNtfs, EngineDeepExfat}, nullptr, nullptr},
    {"smart",      "smart", ScanMode::Smart,   AnyFileSystem,   nullptr, ScanSmart, {EngineSmart, 0},               "smart",     WriteSmartFile},
});
// clang-format on

std::array<Engine, kEngines.size()> g_table = kEngines;

// Kind 0 pads the unused slots of kinds, so it never counts as found.
bool finds(const Engine& e, int kind) {
    return kind != 0 && std::find(e.kinds.begin(), e.kinds.end(), kind) != e.kinds.end();
}

// The row that writes files of `kind`.
const Engine* writingRow(uint8_t kind) {
    for (const Engine& e : g_table)
        if (e.kindName && finds(e, kind)) return &e;
    return nullptr;
}

} // namespace

std::span<Engine> engineTable() { return g_table; }

Engine& engineRow(std::string_view name) {
    for (Engine& e : g_table)
        if (name == e.name) return e;
    throw std::invalid_argument("no engine called " + std::string(name));
}

void resetEngineTable() { g_table = kEngines; }

const Engine& chooseEngine(const DriveInfo& drive, const TProgramSettings& settings) {
    ScanMode mode = ScanMode::Default;
    // Smart wins over Raw and Raw over Deep. Raw and Deep apply only when the drive has a nonzero
    // DriveType.
    if (settings.SmartScan)
        mode = ScanMode::Smart;
    else if (drive.DriveType != 0 && settings.RawScan)
        mode = ScanMode::Raw;
    else if (drive.DriveType != 0 && settings.DeepScan)
        mode = ScanMode::Deep;
    // Tries the requested mode, then Default, taking the first row in table order that reads the
    // drive's file system. Deep on FAT32 gives deep-fat32, but Deep on FsFat finds no Deep row and
    // falls to fat.
    for (ScanMode m : {mode, ScanMode::Default})
        for (const Engine& e : g_table)
            if (e.mode == m && engineReads(e, drive.FsKind)) return e;
    // A file system that no row of either mode reads goes to the Raw row.
    for (const Engine& e : g_table)
        if (e.mode == ScanMode::Raw) return e;
    return g_table.front();
}

// fsBit gives 0 for kinds from 32 on, so only AnyFileSystem rows read those.
bool engineReads(const Engine& e, uint8_t fsKind) {
    return e.fileSystems == AnyFileSystem || (e.fileSystems & fsBit(fsKind)) != 0;
}

// Several rows share "deep"; the first of them, deep-fat32, is returned.
const Engine* engineForOption(std::string_view option) {
    for (const Engine& e : g_table)
        if (option == e.option) return &e;
    return nullptr;
}

std::string engineOptionList() {
    std::vector<std::string> options{"auto"};
    for (const Engine& e : g_table)
        if (std::find(options.begin(), options.end(), e.option) == options.end()) options.push_back(e.option);
    std::string text;
    for (size_t i = 0; i < options.size(); ++i)
        text += (i == 0 ? "" : i + 1 == options.size() ? " or " : ", ") + options[i];
    return text;
}

Writer writerFor(uint8_t engineKind) {
    const Engine* e = writingRow(engineKind);
    return e ? e->write : nullptr;
}

const char* engineKindName(uint8_t engineKind) {
    const Engine* e = writingRow(engineKind);
    return e ? e->kindName : "unknown";
}

// Matches on mode, not on the chosen row, so choosing deep-ntfs also lists EngineDeepFat files.
bool engineFamilyFinds(const Engine& chosen, int engineKind) {
    const ScanMode mode = chosen.mode;
    for (const Engine& e : g_table)
        if (e.mode == mode && finds(e, engineKind)) return true;
    return false;
}

std::vector<std::string> engineOptionsFor(int engineKind) {
    std::vector<std::string> out;
    for (const Engine& e : g_table) {
        if (!finds(e, engineKind)) continue;
        // All Default rows are reached through auto, so fat, ntfs and exfat all report auto.
        // EngineDeepFat gives deep and raw.
        const std::string option = e.mode == ScanMode::Default ? "auto" : e.option;
        if (std::find(out.begin(), out.end(), option) == out.end()) out.push_back(option);
    }
    if (out.empty()) out.push_back("auto");
    return out;
}

} // namespace rtv
