/*
 * Turns kernel uevent messages into property maps and decides whether a block-device event is a
 * disk or partition arriving or leaving. parseUevent splits the NUL-separated message into
 * KEY=VALUE pairs. classifyBlockEvent reads SUBSYSTEM, DEVTYPE, DEVNAME, DEVPATH and ACTION from
 * that map and uses the caller's sizes from before and after the event to return Arrival, Removal
 * or nothing. Two local helpers take a path's last component and read a missing property as an
 * empty view.
 */
#include "platform/device_notifications.h"

namespace rtv::platform {

namespace {

// Trailing slashes go first, so "/block/sdb/" gives "sdb"; a path without a slash comes back
// whole.
std::string_view lastComponent(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view property(const UeventProperties& p, std::string_view key) {
    auto it = p.find(key);
    return it == p.end() ? std::string_view() : std::string_view(it->second);
}

} // namespace

UeventProperties parseUevent(std::string_view message) {
    UeventProperties p;
    // The header "ACTION@DEVPATH" comes first; udev's own messages start
    // with "libudev" and are not read here.
    size_t end = message.find('\0');
    std::string_view header = message.substr(0, end);
    if (header.find('@') == std::string_view::npos) return p;
    // A message with no NUL at all passes the header check but starts pos at its end, so the map
    // comes back empty.
    size_t pos = end == std::string_view::npos ? message.size() : end + 1;
    while (pos < message.size()) {
        size_t next = message.find('\0', pos);
        if (next == std::string_view::npos) next = message.size();
        std::string_view field = message.substr(pos, next - pos);
        size_t eq = field.find('=');
        // Fields without '=' or with an empty key are dropped; a repeated key keeps its first
        // value, since emplace does not overwrite.
        if (eq != std::string_view::npos && eq > 0) p.emplace(std::string(field.substr(0, eq)), std::string(field.substr(eq + 1)));
        pos = next + 1;
    }
    return p;
}

std::optional<BlockDeviceEvent> classifyBlockEvent(const UeventProperties& p, int64_t sizeBefore, int64_t sizeNow) {
    if (property(p, "SUBSYSTEM") != "block") return std::nullopt;
    const std::string_view type = property(p, "DEVTYPE");
    if (type != "disk" && type != "partition") return std::nullopt;
    const std::string_view devPath = property(p, "DEVPATH");
    std::string_view name = lastComponent(property(p, "DEVNAME"));
    // When DEVNAME is absent, the last component of DEVPATH names the device.
    if (name.empty()) name = lastComponent(devPath);
    if (name.empty()) return std::nullopt;

    BlockDeviceEvent e;
    e.DevicePath = "/dev/" + std::string(name);
    e.Partition = type == "partition";
    e.Disk = e.DevicePath;
    if (e.Partition) {
        // DEVPATH ends in .../block/sdb/sdb1: the disk is the folder above.
        std::string_view parent = devPath.substr(0, devPath.size() - std::min(devPath.size(), lastComponent(devPath).size()));
        std::string_view disk = lastComponent(parent);
        if (!disk.empty()) e.Disk = "/dev/" + std::string(disk);
    }

    const std::string_view action = property(p, "ACTION");
    // With sizeBefore -1, a "remove" is reported. A "change" from -1 to a positive size counts as
    // an arrival.
    const bool hadSize = sizeBefore != 0; // unknown counts as present
    if (action == "add") {
        if (sizeNow <= 0) return std::nullopt; // an empty loop or card-reader slot
        e.EventKind = BlockDeviceEvent::Kind::Arrival;
        return e;
    }
    if (action == "remove") {
        if (!hadSize) return std::nullopt;
        e.EventKind = BlockDeviceEvent::Kind::Removal;
        return e;
    }
    if (action == "change") {
        if (sizeBefore <= 0 && sizeNow > 0) {
            // New media in a slot that was already there is no new device.
            if (property(p, "DISK_MEDIA_CHANGE") == "1") return std::nullopt;
            e.EventKind = BlockDeviceEvent::Kind::Arrival;
            return e;
        }
        if (sizeBefore > 0 && sizeNow == 0) {
            e.EventKind = BlockDeviceEvent::Kind::Removal;
            return e;
        }
    }
    return std::nullopt;
}

} // namespace rtv::platform
