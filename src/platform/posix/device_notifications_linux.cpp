// Block-device events on Linux: the udev monitor when a udev daemon runs
// (its events come after the device nodes exist), else the kernel's own
// uevent broadcast.
#include "platform/device_notifications.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#ifdef RETROVO_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace rtv::platform {

namespace {

// Device sizes in sectors, as sysfs tells them; 0 when the device is gone.
class SizeBook {
public:
    // Reads the size of every entry under the root at construction, so the first event for a
    // device already present has a size to compare against; names starting with a dot are skipped.
    explicit SizeBook(std::string root) : m_root(std::move(root)) {
        if (DIR* d = opendir(m_root.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') m_sizes[e->d_name] = current(e->d_name);
            closedir(d);
        }
    }
    // Empty names, names with a slash and ".." are refused so the read stays one level under the
    // root; an unreadable or unparsable size file gives 0, the same as a device that is gone.
    int64_t current(const std::string& name) const {
        if (name.empty() || name.find('/') != std::string::npos || name == "..") return 0;
        FILE* f = std::fopen((m_root + "/" + name + "/size").c_str(), "r");
        if (!f) return 0;
        long long v = 0;
        if (std::fscanf(f, "%lld", &v) != 1) v = 0;
        std::fclose(f);
        return v;
    }
    // The name is the last path part of DEVNAME, else of DEVPATH. Before is -1 for a name never
    // seen; now is 0 on remove, without reading sysfs. The book is updated before classifying, so
    // the next event for that name compares against this one.
    std::optional<BlockDeviceEvent> take(const UeventProperties& p) {
        auto name = p.find("DEVNAME");
        std::string n = name == p.end() ? std::string() : name->second;
        if (size_t s = n.rfind('/'); s != std::string::npos) n = n.substr(s + 1);
        if (n.empty()) {
            auto path = p.find("DEVPATH");
            // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole value is kept.
            if (path != p.end()) n = path->second.substr(path->second.rfind('/') + 1);
        }
        auto action = p.find("ACTION");
        const bool removed = action != p.end() && action->second == "remove";
        auto known = m_sizes.find(n);
        const int64_t before = known == m_sizes.end() ? -1 : known->second;
        const int64_t now = removed ? 0 : current(n);
        if (removed) m_sizes.erase(n);
        else m_sizes[n] = now;
        return classifyBlockEvent(p, before, now);
    }

private:
    std::string m_root;
    std::unordered_map<std::string, int64_t> m_sizes;
};

class KernelUevents : public DeviceNotifications {
public:
    KernelUevents(int fd, const std::string& root) : m_fd(fd), m_sizes(root) {}
    // The object owns the socket and closes it once.
    ~KernelUevents() override { ::close(m_fd); }
    int fd() const override { return m_fd; }
    const char* source() const override { return "kernel"; }
    std::vector<BlockDeviceEvent> read() override {
        std::vector<BlockDeviceEvent> out;
        char buffer[8192];
        // Drains the socket without waiting: with MSG_DONTWAIT recvfrom returns below zero once
        // nothing is queued, which ends the loop; a datagram longer than the buffer is cut at 8192
        // bytes.
        for (;;) {
            sockaddr_nl from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) break;
            // The sender's port id is 0 only for the kernel; messages from other processes are
            // dropped.
            if (from.nl_pid != 0) continue; // only the kernel speaks here
            UeventProperties p = parseUevent(std::string_view(buffer, size_t(n)));
            if (auto e = m_sizes.take(p)) out.push_back(std::move(*e));
        }
        return out;
    }

private:
    int m_fd;
    SizeBook m_sizes;
};

#ifdef RETROVO_HAVE_LIBUDEV
class UdevMonitor : public DeviceNotifications {
public:
    UdevMonitor(udev* u, udev_monitor* m, const std::string& root) : m_udev(u), m_monitor(m), m_sizes(root) {}
    // Each object holds one reference to the monitor and one to the context, released here.
    ~UdevMonitor() override {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    int fd() const override { return udev_monitor_get_fd(m_monitor); }
    const char* source() const override { return "udev"; }
    std::vector<BlockDeviceEvent> read() override {
        std::vector<BlockDeviceEvent> out;
        // A null device means nothing more is queued; a null property value is stored as an empty
        // string.
        while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
            UeventProperties p;
            for (udev_list_entry* e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e)) {
                const char* value = udev_list_entry_get_value(e);
                p.emplace(udev_list_entry_get_name(e), value ? value : "");
            }
            // The properties were copied into p, so the device is released before take.
            udev_device_unref(dev);
            if (auto e = m_sizes.take(p)) out.push_back(std::move(*e));
        }
        return out;
    }

private:
    udev* m_udev;
    udev_monitor* m_monitor;
    SizeBook m_sizes;
};

std::unique_ptr<DeviceNotifications> openUdev(const std::string& root) {
    // Without a daemon the monitor would never hear anything.
    if (::access("/run/udev/control", F_OK) != 0) return nullptr;
    udev* u = udev_new();
    if (!u) return nullptr;
    udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
    // On any failure the monitor and context are released here, as no UdevMonitor owns them yet.
    if (!m || udev_monitor_filter_add_match_subsystem_devtype(m, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(m) < 0) {
        if (m) udev_monitor_unref(m);
        udev_unref(u);
        return nullptr;
    }
    return std::make_unique<UdevMonitor>(u, m, root);
}
#endif

std::unique_ptr<DeviceNotifications> openKernel(const std::string& root) {
    // Non-blocking, so read can drain it until nothing is left.
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return nullptr;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = 1; // the kernel's broadcast
    // A failed bind closes the socket and gives no object.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<KernelUevents>(fd, root);
}

} // namespace

// Falls back to the kernel socket when libudev is not built in or its monitor cannot be opened;
// nullptr when neither opens. Both sources get the same root for their size book.
std::unique_ptr<DeviceNotifications> DeviceNotifications::open(const std::string& sysClassBlock) {
#ifdef RETROVO_HAVE_LIBUDEV
    if (auto u = openUdev(sysClassBlock)) return u;
#endif
    return openKernel(sysClassBlock);
}

} // namespace rtv::platform
