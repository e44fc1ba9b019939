// Settings in the registry of the current user (the Windows build): what
// SaveSettings writes is there for any registry reader, reads back, and a
// value of the wrong type reads as the default. Elsewhere the store is a
// file (test_settings_store.cpp).
#include "config/settings.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <string>

namespace rtv {
namespace {

// A key of its own below HKCU for the whole run; scripts/test-windows shows
// it with `reg query` afterwards.
const wchar_t kRoot[] = L"Software\\RetrovoTests\\Registry";

class RegistrySettings : public testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
        _putenv_s("RETROVO_REGISTRY_ROOT", "Software\\RetrovoTests\\Registry");
        Settings = TProgramSettings{};
    }
    void TearDown() override { _putenv_s("RETROVO_REGISTRY_ROOT", ""); }

    static std::wstring keyPath() {
        const std::string p = settingsKeyPath();
        return std::wstring(kRoot) + L"\\" + std::wstring(p.begin(), p.end());
    }
    static bool readDword(const wchar_t* name, DWORD& value) {
        DWORD size = sizeof value;
        return RegGetValueW(HKEY_CURRENT_USER, keyPath().c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
               ERROR_SUCCESS;
    }
};

TEST_F(RegistrySettings, SavedValuesAreRegistryValues) {
    Settings.DeepScanTuning = 3;
    Settings.DeepScan = true;
    Settings.UpdatePeriod = 2;
    Settings.EfsWorkspaceDrive = "E:\\ä";
    ASSERT_TRUE(SaveSettings());

    DWORD v = 0;
    ASSERT_TRUE(readDword(L"tune", v));
    EXPECT_EQ(v, 3u);
    ASSERT_TRUE(readDword(L"ds", v));
    EXPECT_EQ(v, 1u);
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, keyPath().c_str(), L"efsd", RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"E:\\\u00e4"); // UTF-16 in the registry

    Settings = TProgramSettings{};
    LoadSettings();
    EXPECT_EQ(Settings.DeepScanTuning, 3);
    EXPECT_TRUE(Settings.DeepScan);
    EXPECT_EQ(Settings.UpdatePeriod, 2);
    EXPECT_EQ(Settings.EfsWorkspaceDrive, "E:\\ä");
}

TEST_F(RegistrySettings, WrongTypeReadsAsDefault) {
    ASSERT_TRUE(SaveSettings());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, keyPath().c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const wchar_t two[] = L"2";
    RegSetValueExW(key, L"chkp", 0, REG_SZ, reinterpret_cast<const BYTE*>(two), sizeof two);
    const BYTE shortValue[2] = {9, 9};
    RegSetValueExW(key, L"tune", 0, REG_DWORD, shortValue, 0); // an empty double word
    RegCloseKey(key);
    LoadSettings();
    EXPECT_EQ(Settings.UpdatePeriod, 1);
    EXPECT_EQ(Settings.DeepScanTuning, 7);
}

} // namespace
} // namespace rtv
#endif
