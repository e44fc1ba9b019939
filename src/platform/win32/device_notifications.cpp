// Windows tells about storage devices coming and going through window
// messages: a message-only window, on a thread of its own, registers for the
// disk and volume device interfaces (RegisterDeviceNotification) and turns
// each WM_DEVICECHANGE into an event. The caller waits on a loopback socket
// (what a program's event loop can wait on here) that gets one byte per
// event; read() hands the events over.
#include <winsock2.h>

#include "platform/device_notifications.h"

#include "platform/win32/wide.h"

#include <dbt.h>
#include <initguid.h>
#include <ntddstor.h>
#include <winioctl.h>

#include <condition_variable>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace rtv::platform {

namespace {

using win32::Handle;

// The disk a device interface (or a volume on it) belongs to:
// \\.\PhysicalDriveN, empty when the device does not say.
std::string diskOf(const std::wstring& path) {
    Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return {};
    STORAGE_DEVICE_NUMBER number{};
    DWORD bytes = 0;
    if (!DeviceIoControl(h.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &bytes,
                         nullptr) ||
        number.DeviceType != FILE_DEVICE_DISK)
        return {};
    return "\\\\.\\PhysicalDrive" + std::to_string(number.DeviceNumber);
}

// A volume interface as the drive list names it: \\.\E: for a volume with
// a letter, else its \\?\Volume{...} name.
std::string volumeDevice(const std::wstring& interfacePath) {
    std::wstring volume;
    if (interfacePath.starts_with(L"\\\\?\\Volume{")) {
        volume = interfacePath + L"\\"; // named by the volume's own name already
    } else {
        wchar_t name[MAX_PATH + 1] = {};
        if (!GetVolumeNameForVolumeMountPointW((interfacePath + L"\\").c_str(), name, MAX_PATH)) return {};
        volume = name;
    }
    wchar_t paths[4 * MAX_PATH] = {};
    DWORD length = 0;
    if (GetVolumePathNamesForVolumeNameW(volume.c_str(), paths, DWORD(std::size(paths)), &length) && paths[0] &&
        paths[1] == L':')
        return win32::toUtf8(std::wstring(L"\\\\.\\") + paths[0] + L':');
    volume.pop_back();
    return win32::toUtf8(volume);
}

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = wchar_t(towlower(c));
    return s;
}

class WindowsDeviceNotifications final : public DeviceNotifications {
public:
    ~WindowsDeviceNotifications() override {
        if (m_window) PostMessageW(m_window, WM_CLOSE, 0, 0);
        if (m_thread.joinable()) m_thread.join();
        if (m_reader != INVALID_SOCKET) closesocket(m_reader);
        if (m_writer != INVALID_SOCKET) closesocket(m_writer);
        if (m_wsa) WSACleanup();
    }

    bool start() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        m_wsa = true;
        if (!socketPair()) return false;
        std::mutex startMutex;
        std::condition_variable started;
        bool done = false;
        m_thread = std::thread([&] {
            HWND window = createWindow();
            {
                std::lock_guard lock(startMutex);
                m_window = window;
                done = true;
                started.notify_one(); // under the lock: start() may return at once
            }
            if (!window) return;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        std::unique_lock lock(startMutex);
        started.wait(lock, [&] { return done; });
        return m_window != nullptr;
    }

    int fd() const override { return int(m_reader); }
    const char* source() const override { return "windows"; }

    std::vector<BlockDeviceEvent> read() override {
        char drain[64];
        while (recv(m_reader, drain, sizeof drain, 0) > 0) {
        }
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    // A connected pair of loopback sockets; the reading end does not block.
    bool socketPair() {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == INVALID_SOCKET) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  listen(listener, 1) == 0 &&
                  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        if (ok) {
            m_writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            ok = m_writer != INVALID_SOCKET &&
                 connect(m_writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        if (ok) {
            m_reader = accept(listener, nullptr, nullptr);
            u_long nonBlocking = 1;
            ok = m_reader != INVALID_SOCKET && ioctlsocket(m_reader, FIONBIO, &nonBlocking) == 0;
        }
        closesocket(listener);
        return ok;
    }

    HWND createWindow() {
        static const wchar_t* kClass = L"RetrovoDeviceNotifications";
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WindowsDeviceNotifications::windowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc); // fails harmlessly when a second source registers it again
        HWND window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (!window) return nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        for (const GUID& kind : {GUID_DEVINTERFACE_DISK, GUID_DEVINTERFACE_VOLUME}) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kind;
            if (HDEVNOTIFY n = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE))
                m_registrations.push_back(n);
        }
        if (m_registrations.empty()) {
            DestroyWindow(window);
            return nullptr;
        }
        return window;
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<WindowsDeviceNotifications*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
        case WM_DEVICECHANGE:
            if (self && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
                auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
                if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                    self->deviceChange(wParam == DBT_DEVICEARRIVAL,
                                       *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header));
            }
            return TRUE;
        case WM_CLOSE:
            if (self)
                for (HDEVNOTIFY n : self->m_registrations) UnregisterDeviceNotification(n);
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }

    // A device that went can no longer be asked what it was: it goes by the
    // name its arrival had.
    void deviceChange(bool arrival, const DEV_BROADCAST_DEVICEINTERFACE_W& change) {
        const std::wstring path = change.dbcc_name;
        const std::wstring key = lower(path);
        BlockDeviceEvent event;
        if (arrival) {
            const bool volume = IsEqualGUID(change.dbcc_classguid, GUID_DEVINTERFACE_VOLUME);
            event.Disk = diskOf(path);
            event.DevicePath = volume ? volumeDevice(path) : event.Disk;
            event.Partition = volume;
            if (event.DevicePath.empty()) return;
            if (event.Disk.empty()) event.Disk = event.DevicePath;
            m_known[key] = event;
        } else {
            auto it = m_known.find(key);
            if (it == m_known.end()) return;
            event = it->second;
            event.EventKind = BlockDeviceEvent::Kind::Removal;
            m_known.erase(it);
        }
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        const char byte = 1;
        send(m_writer, &byte, 1, 0);
    }

    bool m_wsa = false;
    SOCKET m_reader = INVALID_SOCKET, m_writer = INVALID_SOCKET;
    HWND m_window = nullptr;
    std::thread m_thread;
    std::vector<HDEVNOTIFY> m_registrations;
    std::map<std::wstring, BlockDeviceEvent> m_known; // the window's thread only
    std::mutex m_mutex;
    std::vector<BlockDeviceEvent> m_events;
};

} // namespace

std::unique_ptr<DeviceNotifications> DeviceNotifications::open(const std::string&) {
    auto source = std::make_unique<WindowsDeviceNotifications>();
    if (!source->start()) return nullptr;
    return source;
}

} // namespace rtv::platform
