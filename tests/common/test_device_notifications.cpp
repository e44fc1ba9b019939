// What a block-device uevent means: the kernel's message split into its
// properties, and arrivals, removals and media changes told apart.
#include "platform/device_notifications.h"

#include <gtest/gtest.h>

using namespace rtv::platform;
using Kind = BlockDeviceEvent::Kind;

namespace {

// Builds a buffer the way the kernel sends a uevent: each field followed by a NUL byte, the header
// first.
std::string message(std::initializer_list<const char*> fields) {
    std::string m;
    for (const char* f : fields) {
        m += f;
        m += '\0';
    }
    return m;
}

} // namespace

TEST(Uevents, KernelMessagesSplitIntoProperties) {
    // The header and the field "BROKEN", which has no '=', are not properties. That leaves the six
    // KEY=VALUE fields.
    UeventProperties p = parseUevent(message({"add@/devices/pci0/usb1/host6/block/sdb/sdb1", "ACTION=add",
                                              "DEVPATH=/devices/pci0/usb1/host6/block/sdb/sdb1", "SUBSYSTEM=block",
                                              "DEVNAME=sdb1", "DEVTYPE=partition", "PARTN=1", "BROKEN"}));
    EXPECT_EQ(p.size(), 6u);
    EXPECT_EQ(p["DEVNAME"], "sdb1");
    EXPECT_EQ(p["DEVTYPE"], "partition");
    // udev's own broadcasts and garbage carry no header and are not read.
    EXPECT_TRUE(parseUevent(message({"libudev", "ACTION=add"})).empty());
    // An empty buffer gives no properties.
    EXPECT_TRUE(parseUevent("").empty());
}

TEST(Uevents, ArrivalsRemovalsAndMediaChanges) {
    // before and now are the device sizes passed to classifyBlockEvent; -1 appears only in the
    // "add" cases.
    struct Case {
        const char* what;
        const char* action;
        const char* type;
        const char* subsystem;
        bool mediaChange;
        int64_t before, now;
        std::optional<Kind> expect;
    };
    // The size decides most cases. An "add" or "change" with size 0 gives nothing. A "change" from
    // 0 to 8192 is an arrival unless DISK_MEDIA_CHANGE is set. Going from 8192 to 0 with that flag
    // is a removal. Unchanged sizes, and subsystems or types other than block disk/partition, give
    // nothing.
    const Case cases[] = {
        {"a partition of a new stick", "add", "partition", "block", false, -1, 2048, Kind::Arrival},
        {"a new disk", "add", "disk", "block", false, -1, 4096, Kind::Arrival},
        {"an empty card-reader slot or loop device", "add", "disk", "block", false, -1, 0, std::nullopt},
        {"a partition pulled out", "remove", "partition", "block", false, 2048, 0, Kind::Removal},
        {"an empty slot going away", "remove", "disk", "block", false, 0, 0, std::nullopt},
        {"a loop device attached", "change", "disk", "block", false, 0, 8192, Kind::Arrival},
        {"media put into an existing reader", "change", "disk", "block", true, 0, 8192, std::nullopt},
        {"a loop device detached", "change", "disk", "block", true, 8192, 0, Kind::Removal},
        {"a change that keeps the size", "change", "disk", "block", false, 8192, 8192, std::nullopt},
        {"not a block device", "add", "usb_device", "usb", false, -1, 10, std::nullopt},
        {"another kind of block device", "add", "other", "block", false, -1, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case describes loop3. A partition adds "/loop3p1" to DEVPATH and is named loop3p1,
        // so the expected Disk is /dev/loop3 either way.
        UeventProperties p{{"ACTION", c.action},
                           {"SUBSYSTEM", c.subsystem},
                           {"DEVTYPE", c.type},
                           {"DEVPATH", std::string("/devices/virtual/block/loop3") +
                                           (std::string(c.type) == "partition" ? "/loop3p1" : "")},
                           {"DEVNAME", std::string(c.type) == "partition" ? "loop3p1" : "loop3"}};
        if (c.mediaChange) p["DISK_MEDIA_CHANGE"] = "1";
        auto e = classifyBlockEvent(p, c.before, c.now);
        ASSERT_EQ(e.has_value(), c.expect.has_value()) << c.what;
        // Cases with no expected event have nothing more to check.
        if (!e) continue;
        EXPECT_EQ(e->EventKind, *c.expect) << c.what;
        bool partition = std::string(c.type) == "partition";
        EXPECT_EQ(e->Partition, partition) << c.what;
        EXPECT_EQ(e->DevicePath, partition ? "/dev/loop3p1" : "/dev/loop3") << c.what;
        EXPECT_EQ(e->Disk, "/dev/loop3") << c.what;
    }
    // udev names the node with its full path.
    auto e = classifyBlockEvent({{"ACTION", "add"}, {"SUBSYSTEM", "block"}, {"DEVTYPE", "partition"},
                                 {"DEVPATH", "/devices/x/block/nvme0n1/nvme0n1p2"}, {"DEVNAME", "/dev/nvme0n1p2"}},
                                -1, 100);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->DevicePath, "/dev/nvme0n1p2");
    EXPECT_EQ(e->Disk, "/dev/nvme0n1");
}
