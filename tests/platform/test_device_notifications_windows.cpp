// Device arrival on Windows: the notification window turns WM_DEVICECHANGE
// for a volume interface into an arrival of its lettered drive and, by the
// name it arrived with, a removal; the waiting socket wakes for each.
#ifdef _WIN32
#include <winsock2.h>

#include "platform/device_notifications.h"

#include <gtest/gtest.h>

#include <dbt.h>
#include <initguid.h>
#include <ntddstor.h>
#include <windows.h>

#include <cstring>
#include <vector>

using rtv::platform::BlockDeviceEvent;
using rtv::platform::DeviceNotifications;

namespace {

// Whether the source's socket has something to read within `ms`.
bool readable(const DeviceNotifications& source, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(SOCKET(source.fd()), &set);
    timeval t{ms / 1000, (ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &t) == 1;
}

// What Windows sends for a volume interface coming or going.
void sendVolumeChange(HWND window, WPARAM what, const std::wstring& interfacePath) {
    std::vector<char> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + interfacePath.size() * sizeof(wchar_t));
    auto* change = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    change->dbcc_size = DWORD(buffer.size());
    change->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    change->dbcc_classguid = GUID_DEVINTERFACE_VOLUME;
    std::memcpy(change->dbcc_name, interfacePath.c_str(), (interfacePath.size() + 1) * sizeof(wchar_t));
    SendMessageW(window, WM_DEVICECHANGE, what, reinterpret_cast<LPARAM>(change));
}

} // namespace

TEST(WindowsDeviceNotifications, VolumeComesAndGoesByItsLetter) {
    auto source = DeviceNotifications::open();
    ASSERT_TRUE(source);
    EXPECT_STREQ(source->source(), "windows");
    EXPECT_FALSE(readable(*source, 50));
    EXPECT_TRUE(source->read().empty());

    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"RetrovoDeviceNotifications", nullptr);
    ASSERT_NE(window, nullptr);
    wchar_t volume[MAX_PATH + 1] = {};
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH));
    std::wstring interfacePath = volume;
    interfacePath.pop_back(); // an interface path has no closing backslash

    sendVolumeChange(window, DBT_DEVICEARRIVAL, interfacePath);
    ASSERT_TRUE(readable(*source, 2000));
    std::vector<BlockDeviceEvent> events = source->read();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventKind, BlockDeviceEvent::Kind::Arrival);
    EXPECT_EQ(events[0].DevicePath, "\\\\.\\C:");
    EXPECT_TRUE(events[0].Partition);
    EXPECT_FALSE(events[0].Disk.empty());

    // Gone: it can no longer be asked, the name it came with tells.
    sendVolumeChange(window, DBT_DEVICEREMOVECOMPLETE, interfacePath);
    ASSERT_TRUE(readable(*source, 2000));
    events = source->read();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventKind, BlockDeviceEvent::Kind::Removal);
    EXPECT_EQ(events[0].DevicePath, "\\\\.\\C:");

    // A device that never arrived goes unreported.
    sendVolumeChange(window, DBT_DEVICEREMOVECOMPLETE, L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}");
    EXPECT_FALSE(readable(*source, 100));
}
#endif
