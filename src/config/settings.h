// The program's options, the command-line switches and the other values fixed
// at start-up.
//
// `Settings` holds the built-in defaults from the moment the program starts,
// so engines and tests that never call LoadSettings see sane values.
// LoadSettings fills it from the settings store (platform/settings_store.h),
// SaveSettings writes it back.
#pragma once

#include "smartscan/smart_formats.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtv {

namespace platform {
class RegKey;
}

// Every SmartScan format: bit n for format number n, from the format tables.
inline const SmartMask AllSmartFormats = SmartMaskAll;

// The options, in their stored order. Comments give the stored value name.
struct TProgramSettings {
    int32_t Language = 10000;              // "language": always 10000; written, never read
    int32_t UpdatePeriod = 1;              // "chkp": 0 none, 1 weekly, 2 every 14 days, 3 every 30
    int32_t LastUpdateCheck = 0;           // "lchk": whole day number of the last check
    bool KeepFolders = true;               // "kfs"
    bool RestoreTimestamps = true;         // "rts"
    bool FatOptimization = true;           // "efo"
    bool CheckFileType = false;            // "cft"
    bool DeepScan = false;                 // "ds"
    bool SmartScan = false;                // "sms"
    SmartMask SmartScanMask = AllSmartFormats; // "mask1" (bits 0-31), "mask2" (bits 32-63)
    int32_t DeepScanTuning = 7;            // "tune": position between Speed and Quality
    bool RawScan = false;                  // "rs"
    bool DetectExisting = true;            // "dtex" (DeepScan)
    bool SmartDetectExisting = false;      // "sdtex": true when nothing is stored yet
    bool DetectZeroSized = false;          // "zf"
    bool DisableExitPopup = false;         // "dsp"
    bool WizardAtStartup = false;          // "wizard": default true only in wizard mode "1"
    bool EfsRestore = false;               // "efs"
    bool SendBugReports = true;            // "log"
    bool NetworkAsked = false;             // "ask": the user chose about bug reports and update checks
    bool HexPreview = false;               // "hex"
    std::string EfsWorkspaceDrive;         // "efsd"
    std::string DestinationPath;           // "path": default the Documents folder
    int32_t ColumnWidth0 = 140;            // "cw0": Filename column
    int32_t ColumnWidth1 = 107;            // "cw1": Path column

    bool operator==(const TProgramSettings&) const = default;
};

extern TProgramSettings Settings;

// ---- Start-up values (set before anything else runs; see initStartupValues) ----

// Major version * 100 + minor version of the system (Linux: the kernel's).
extern int WindowsVersion;
// The user's Documents folder (XDG "DOCUMENTS" folder, else ~/Documents).
extern std::string DocumentsFolder;
// The program's version text, from the build.
extern std::string ProgramVersion;
// Switch A.
extern bool AdminMode;
// The user's session is ending (log-off, shut-down, SIGTERM): no more
// questions, no crash reports. Atomic: the crash handler reads it.
extern std::atomic<bool> ShuttingDown;
// Cleared by switch N.
extern bool ShowStartupPicture;
// Minutes to add to local time to get universal time, at start-up.
extern int TimeZoneBias;
// The product constants of the message table.
extern int BuildVariant;           // constant 1401 as a number
extern std::string ProductKeyName; // constant 1402: settings sub-key, "$PRODUCT" in texts
extern std::string ProductName;    // constant 1403, or ProductKeyName when empty: "%0"
extern std::string WizardMode;     // constant 1405: "1", "2" or anything else

// The settings key below the user's store: "SOFTWARE\<company>\<ProductKeyName>".
std::string settingsKeyPath();

// Sets the start-up values above from the system, the build and the message
// table, and the path default of Settings. Runs once by itself before main();
// call it again after installing an override file or a language module so the
// product constants follow them. Cheap and idempotent.
void initStartupValues();

// Fills Settings from the store.
void LoadSettings();

enum class SettingsPart { General, UpdateCheck };
// General: every option but "lchk". UpdateCheck: "lchk" only. A store that
// cannot be written makes this a silent no-op; returns whether it was written.
bool SaveSettings(SettingsPart part = SettingsPart::General);

// Reads the switches A, N and RS (as /X or -X, any case) from `args` (the
// arguments without the program name). RS takes the next argument as the
// override file; it is installed when it exists.
void ParseCommandLine(const std::vector<std::string>& args);

// Universal date-time -> local date-time (both in days since 1899-12-30),
// with the time-zone rules in force at that date.
double UtcToLocal(double t);

// Value readers. `key` may be null (the key could not be opened): the default.
// Texts: text values as stored, numbers in decimal, 4-byte binaries as numbers,
// other types empty. Numbers: number values, or the first up to 4 bytes of a
// binary value little-endian; anything else the default.
std::string ReadRegString(const platform::RegKey* key, std::string_view name,
                          std::string_view defaultValue);
uint32_t ReadRegNumber(const platform::RegKey* key, std::string_view name,
                       uint32_t defaultValue);

} // namespace rtv
