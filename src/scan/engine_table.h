// The engines, one row each: what they are called, which file systems they
// read, how a drive's scan is handed to them and how the files they found are
// written out. Scan control, the recovery pipeline, the command line's
// --engine and the listings all read this table; adding an engine is adding
// its row.
#pragma once

#include "common/drive_info.h"
#include "common/out_stream.h"
#include "common/records.h"
#include "common/scan_thread.h"
#include "config/settings.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

// The setting that asks for an engine family; Default is none of them.
enum class ScanMode : uint8_t { Default, Deep, Raw, Smart };

// Copies `file`'s content to `out` from its start, reports progress with
// ReportWriteProgress, polls StopRequested; returns a WriteResult.
using Writer = int (*)(FileInfo& file, OutStream& out);

// FsKind values as bits of a set.
constexpr uint32_t fsBit(uint8_t fsKind) { return fsKind < 32 ? 1u << fsKind : 0; }
constexpr uint32_t AnyFileSystem = ~0u;

struct Engine {
    const char* name;        // the row's own name: "fat", "deep-fat32", ...
    const char* option;      // the --engine value that asks for it
    ScanMode mode;           // the setting that picks it for a drive
    uint32_t fileSystems;    // fsBit()s of the file systems it reads
    const char* fsText;      // those file systems in a message ("FAT"); null for any
    ScanProcedure scan;
    std::array<uint8_t, 3> kinds; // EngineKind of the files it finds (0: unused)
    const char* kindName;    // the name of those files' kind in listings; null: named by their writer's row
    Writer write;            // writes files of `kinds`; null when another row's writer does
};

// The table, in the order --engine lists the options. Tests put stand-ins
// into rows (scan, write) and put the real ones back with resetEngineTable.
std::span<Engine> engineTable();
// The row called `name` (std::invalid_argument when there is none).
Engine& engineRow(std::string_view name);
void resetEngineTable();

// The engine that scans `drive` under `settings`: the row of the mode the
// settings ask for (Deep and Raw need a drive type) that reads the drive's
// file system; else the Default row that reads it; else the Raw row, which
// reads anything.
const Engine& chooseEngine(const DriveInfo& drive, const TProgramSettings& settings);

// The first row --engine `option` asks for; nullptr for "auto" and unknown values.
const Engine* engineForOption(std::string_view option);
// "auto, fat, ntfs, exfat, deep, raw or smart": every --engine value.
std::string engineOptionList();
// Whether the engine reads volumes of `fsKind`.
bool engineReads(const Engine& engine, uint8_t fsKind);

// The writer of a file kind; nullptr for a kind without one.
Writer writerFor(uint8_t engineKind);
// "fat", "ntfs", "deep-fat", "deep-ntfs", "smart"; "unknown" for any other kind.
const char* engineKindName(uint8_t engineKind);
// Whether the engine chosen for a drive lists files of `engineKind`: files of
// every engine of its mode count (a FAT and an NTFS scan are one family).
bool engineFamilyFinds(const Engine& chosen, int engineKind);
// The --engine values whose scans find files of `engineKind`, in table
// order; "auto" stands for the Default rows and for kinds no row finds.
std::vector<std::string> engineOptionsFor(int engineKind);

} // namespace rtv
