/*
 * Holds the global options and the start-up values, filled from the system, the message sources
 * and a per-user settings store. A static object runs initStartupValues and sets the default
 * destination before main, so Settings and the product constants are usable early. LoadSettings
 * reads each option under settingsKeyPath with its own default, and SaveSettings writes the same
 * value names back. ReadRegString and ReadRegNumber convert stored values by their type.
 * ParseCommandLine sets the switches and may install an override file, and UtcToLocal converts
 * day-based dates with the platform's offset rules.
 */
#include "config/settings.h"

#include "config/messages.h"
#include "platform/settings_store.h"
#include "platform/system.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace rtv {

// Defined above g_startup in this file, so it is constructed first and the constructor's path
// assignment is not overwritten.
TProgramSettings Settings;

int WindowsVersion = 0;
std::string DocumentsFolder;
std::string ProgramVersion;
bool AdminMode = false;
bool ShowStartupPicture = true;
int TimeZoneBias = 0;
int BuildVariant = 0;
std::string ProductKeyName;
std::atomic<bool> ShuttingDown{false};
std::string ProductName;
std::string WizardMode;

namespace {

// The company part of the settings key.
constexpr const char* CompanyName = "Kelvane";

// Dates are days since 1899-12-30, and this offset turns them into Unix-epoch days.
constexpr double UnixEpochDays = 25569.0; // 1970-01-01 in days since 1899-12-30
constexpr double SecondsPerDay = 86400.0;

bool wizardValueUsed() { return WizardMode == "1" || WizardMode == "2"; }

bool isFolder(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports failure as false instead of throwing.
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string trimmed(std::string s) {
    const char* blanks = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Only a whole decimal string counts: "42" gives 42, while "42x" and "" give 0.
int toNumber(const std::string& s) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    return end && *end == '\0' && !s.empty() ? static_cast<int>(v) : 0;
}

// Constructed during static initialization, before main runs.
struct StartupValues {
    StartupValues() {
        initStartupValues();
        Settings.DestinationPath = DocumentsFolder;
    }
} const g_startup;

} // namespace

std::string settingsKeyPath() {
    return std::string("SOFTWARE\\") + CompanyName + "\\" + ProductKeyName;
}

void initStartupValues() {
    WindowsVersion = platform::systemVersion();
    DocumentsFolder = platform::documentsFolder();
#ifdef RETROVO_VERSION
    ProgramVersion = RETROVO_VERSION;
#endif
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The platform offset is in seconds east of universal time; negating it and dividing by 60
    // gives minutes to add to local time. Example: +3600 gives -60.
    TimeZoneBias = static_cast<int>(-platform::utcOffsetAt(now) / 60);
    BuildVariant = toNumber(LoadStringRes(StrBuildVariant));
    ProductKeyName = LoadStringRes(StrProductKeyName);
    ProductName = LoadStringRes(StrProductName);
    // The key name stands in as the display name when the table has none.
    if (ProductName.empty()) ProductName = ProductKeyName;
    WizardMode = LoadStringRes(StrWizardMode);
}

std::string ReadRegString(const platform::RegKey* key, std::string_view name,
                          std::string_view defaultValue) {
    if (!key) return std::string(defaultValue);
    auto v = key->query(name);
    if (!v) return std::string(defaultValue);
    const auto& d = v->data;
    auto asNumber = [&] {
        uint32_t n = 0;
        // Little-endian: bytes 2C 01 00 00 give 300, returned as "300".
        for (size_t i = 0; i < d.size() && i < 4; ++i) n |= uint32_t(d[i]) << (8 * i);
        return std::to_string(n);
    };
    switch (v->type) {
    case platform::RegString:
    case platform::RegExpandString: {
        std::string s(d.begin(), d.end());
        // A stored text may carry its terminating zero; one trailing zero is dropped.
        if (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    case platform::RegDword: return asNumber();
    // Only a binary of exactly 4 bytes reads as a number; any other binary size gives empty.
    case platform::RegBinary: return d.size() == 4 ? asNumber() : std::string();
    default: return {};
    }
}

uint32_t ReadRegNumber(const platform::RegKey* key, std::string_view name, uint32_t defaultValue) {
    if (!key) return defaultValue;
    auto v = key->query(name);
    if (!v || (v->type != platform::RegDword && v->type != platform::RegBinary)) return defaultValue;
    // A double word of another size is damaged (the registry allows it).
    if (v->type == platform::RegDword && v->data.size() != 4) return defaultValue;
    uint32_t n = 0;
    // A binary value of any length contributes its first up to 4 bytes. Example: the single byte
    // 07 gives 7.
    for (size_t i = 0; i < v->data.size() && i < 4; ++i) n |= uint32_t(v->data[i]) << (8 * i);
    return n;
}

namespace {

// The SmartScan selection in two words. A store without "mask2" was written
// when the selection had one word and formats 1 to 19: its word keeps its
// meaning for those, and the formats added since start as chosen.
SmartMask readSmartMask(const platform::RegKey* k) {
    // The default is AllSmartFormats cut to its low 32 bits, matching what "mask1" holds.
    const SmartMask low = ReadRegNumber(k, "mask1", static_cast<uint32_t>(AllSmartFormats));
    // Without "mask2", the stored word is kept only for the first-word formats, and every other
    // known format is set.
    if (!k->query("mask2")) return (low & SmartMaskFirstWord) | (AllSmartFormats & ~SmartMaskFirstWord);
    const SmartMask high = ReadRegNumber(k, "mask2", static_cast<uint32_t>(AllSmartFormats >> 32));
    // The AND drops bits of formats that are no longer in the tables.
    return (high << 32 | low) & AllSmartFormats;
}

} // namespace

void LoadSettings() {
    TProgramSettings& s = Settings;
    // These defaults are set before the key is opened, so they stand when it can't be opened.
    s.DestinationPath = DocumentsFolder;
    s.KeepFolders = true;
    auto key = platform::RegKey::openForReading(settingsKeyPath());
    if (key) {
        const platform::RegKey* k = key.get();
        auto num = [&](const char* name, int32_t def) {
            return static_cast<int32_t>(ReadRegNumber(k, name, static_cast<uint32_t>(def)));
        };
        // The bool default becomes 0 or 1, and any nonzero stored number reads as true.
        auto flag = [&](const char* name, bool def) { return ReadRegNumber(k, name, def) != 0; };
        s.UpdatePeriod = num("chkp", 1);
        s.LastUpdateCheck = num("lchk", 0);
        s.KeepFolders = flag("kfs", true);
        s.RestoreTimestamps = flag("rts", true);
        s.FatOptimization = flag("efo", true);
        s.CheckFileType = flag("cft", false);
        s.DeepScan = flag("ds", false);
        s.SmartScan = flag("sms", false);
        s.SmartScanMask = readSmartMask(k);
        s.DeepScanTuning = num("tune", 7);
        s.RawScan = flag("rs", false);
        s.DetectExisting = flag("dtex", true);
        s.SmartDetectExisting = flag("sdtex", false);
        s.DetectZeroSized = flag("zf", false);
        s.DisableExitPopup = flag("dsp", false);
        // The stored "wizard" value is consulted only in wizard modes "1" and "2"; any other mode
        // forces false.
        s.WizardAtStartup = wizardValueUsed() ? flag("wizard", WizardMode == "1") : false;
        s.EfsRestore = flag("efs", false);
        s.SendBugReports = flag("log", true);
        s.NetworkAsked = flag("ask", false);
        s.HexPreview = flag("hex", false);
        s.EfsWorkspaceDrive = ReadRegString(k, "efsd", "");
        s.DestinationPath = trimmed(ReadRegString(k, "path", DocumentsFolder));
        // A stored path that is not an existing folder falls back to Documents.
        if (!isFolder(s.DestinationPath)) s.DestinationPath = DocumentsFolder;
        s.ColumnWidth0 = num("cw0", 140);
        s.ColumnWidth1 = num("cw1", 107);
    } else {
        // With no stored settings, only the options named here are set. SmartDetectExisting
        // becomes true here, unlike its stored-branch default, and the options not named keep
        // their current values.
        s.UpdatePeriod = 1;
        s.LastUpdateCheck = 0;
        s.NetworkAsked = false;
        s.SendBugReports = s.KeepFolders = s.RestoreTimestamps = s.FatOptimization =
            s.DetectExisting = s.SmartDetectExisting = true;
        s.DeepScanTuning = 7;
        s.SmartScanMask = AllSmartFormats;
        s.ColumnWidth0 = 140;
        s.ColumnWidth1 = 107;
    }
    s.Language = 10000;
    std::error_code ec;
    if (!s.DestinationPath.empty()) {
        std::filesystem::create_directories(s.DestinationPath, ec);
        // If the destination can't be created, it is left empty rather than pointing at a missing
        // folder.
        if (ec) s.DestinationPath.clear();
    }
}

bool SaveSettings(SettingsPart part) {
    auto key = platform::RegKey::openForWriting(settingsKeyPath());
    if (!key) return false;
    const TProgramSettings& s = Settings;
    if (part == SettingsPart::UpdateCheck) {
        // Writes only the last-check day, so a check does not save other options still being
        // edited.
        key->setNumber("lchk", static_cast<uint32_t>(s.LastUpdateCheck));
        return key->commit();
    }
    // Bools become 0 or 1, and negative ints wrap. For example, -1 is stored as 0xFFFFFFFF, and
    // LoadSettings' cast to int32_t gives -1 again.
    auto num = [&](const char* name, int64_t v) { key->setNumber(name, static_cast<uint32_t>(v)); };
    // No "path" stands for the Documents folder. A value left from an earlier
    // choice would bring that choice back at the next load, so it goes.
    if (s.DestinationPath != DocumentsFolder) key->setText("path", s.DestinationPath);
    else key->remove("path");
    num("language", s.Language);
    num("chkp", s.UpdatePeriod);
    num("kfs", s.KeepFolders);
    num("rts", s.RestoreTimestamps);
    num("efo", s.FatOptimization);
    num("cft", s.CheckFileType);
    num("ds", s.DeepScan);
    num("sms", s.SmartScan);
    // The 64-bit mask is split into two 32-bit words, which readSmartMask joins again.
    key->setNumber("mask1", static_cast<uint32_t>(s.SmartScanMask));
    key->setNumber("mask2", static_cast<uint32_t>(s.SmartScanMask >> 32));
    num("tune", s.DeepScanTuning);
    num("rs", s.RawScan);
    num("dtex", s.DetectExisting);
    num("sdtex", s.SmartDetectExisting);
    num("zf", s.DetectZeroSized);
    num("dsp", s.DisableExitPopup);
    // Written under the same condition LoadSettings reads it, so other modes never store a value.
    if (wizardValueUsed()) num("wizard", s.WizardAtStartup);
    num("efs", s.EfsRestore);
    num("log", s.SendBugReports);
    num("ask", s.NetworkAsked);
    key->setText("efsd", s.EfsWorkspaceDrive);
    num("hex", s.HexPreview);
    num("cw0", s.ColumnWidth0);
    num("cw1", s.ColumnWidth1);
    return key->commit();
}

void ParseCommandLine(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty() || (a[0] != '/' && a[0] != '-')) continue;
        auto upper = [&](size_t k) {
            return k < a.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(a[k])))
                                : '\0';
        };
        // Matching uses only the first letters, so "/rs", "-RS" and "/RSx" all take the next
        // argument as the file. Example: {"-rs", "a.res", "/n"} installs a.res if it is a regular
        // file and clears ShowStartupPicture.
        if (upper(1) == 'R' && upper(2) == 'S') {
            if (i + 1 < args.size()) {
                std::error_code ec;
                // Resolved against the current directory at this moment, so the installed path
                // stays valid if the directory changes later.
                auto full = std::filesystem::absolute(args[i + 1], ec);
                if (!ec && std::filesystem::is_regular_file(full, ec))
                    installOverrideFile(full.string());
            }
            // If RS is the last argument, i moves past the end and the loop stops.
            ++i; // the file name is consumed either way
            continue;
        }
        if (upper(1) == 'A') AdminMode = true;
        else if (upper(1) == 'N') ShowStartupPicture = false;
    }
}

double UtcToLocal(double t) {
    // Whole seconds, with a millisecond of slack: a date made from whole
    // seconds comes back a hair below them after the day arithmetic.
    double seconds = std::floor((t - UnixEpochDays) * SecondsPerDay + 1e-3);
    // Outside any calendar the rules know (and NaN): the bias of start-up.
    if (!(std::fabs(seconds) < 1e13)) return t - TimeZoneBias / 1440.0;
    // The offset in seconds at that instant is divided by 86400 and added as a fraction of a day.
    return t + static_cast<double>(platform::utcOffsetAt(static_cast<int64_t>(seconds))) /
                   SecondsPerDay;
}

} // namespace rtv
