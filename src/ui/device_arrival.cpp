/*
 * Turns the platform's block-device notifications into batched arrived and removed signals. The
 * system constructor opens a notification source and watches its descriptor with a socket
 * notifier. readSource drains the source and passes the events to deliver, which is the only entry
 * point when there is no source. deliver adds events to a pending list and restarts a single-shot
 * timer, so a burst keeps gathering until 400 ms pass with no new events. flush then keeps each
 * device's last event and emits removals before arrivals, while setSuspended drops whatever is
 * pending.
 */
#include "ui/device_arrival.h"

#include <QSocketNotifier>

#include <algorithm>

namespace rtv::ui {

using platform::BlockDeviceEvent;

namespace {
// Partitions of a new stick are reported one by one within a few
// milliseconds; they make one status line.
constexpr int kGatherMs = 400;
// Read only in the system constructor, so a change affects objects created afterwards, not
// existing ones.
bool g_systemSource = true;
} // namespace

void DeviceArrival::setSystemSourceEnabled(bool enabled) { g_systemSource = enabled; }

// Delegating first sets up the gather timer even when no source opens; without a source m_notifier
// stays null and readSource is never connected.
DeviceArrival::DeviceArrival(QObject* parent) : DeviceArrival(NoSource{}, parent) {
    if (g_systemSource) m_source = platform::DeviceNotifications::open();
    if (!m_source) return;
    m_notifier = new QSocketNotifier(m_source->fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceArrival::readSource);
}

DeviceArrival::DeviceArrival(NoSource, QObject* parent) : QObject(parent) {
    m_gather.setSingleShot(true);
    m_gather.setInterval(kGatherMs);
    connect(&m_gather, &QTimer::timeout, this, &DeviceArrival::flush);
}

DeviceArrival::~DeviceArrival() = default;

const char* DeviceArrival::source() const { return m_source ? m_source->source() : "none"; }

void DeviceArrival::setSuspended(bool suspended) {
    m_suspended = suspended;
    if (suspended) {
        m_pending.clear();
        m_gather.stop();
    }
}

void DeviceArrival::readSource() {
    // Always drained, so that a suspended source does not wake us forever.
    std::vector<BlockDeviceEvent> events = m_source->read();
    deliver(events);
}

void DeviceArrival::deliver(const std::vector<BlockDeviceEvent>& events) {
    if (m_suspended || events.empty()) return;
    m_pending.insert(m_pending.end(), events.begin(), events.end());
    // start() on a running timer restarts it, so each new event pushes the flush back by another
    // kGatherMs.
    m_gather.start();
}

QStringList DeviceArrival::devicesOf(const std::vector<BlockDeviceEvent>& events) {
    QStringList out;
    for (const BlockDeviceEvent& e : events) {
        QString d = QString::fromStdString(e.DevicePath);
        if (!out.contains(d)) out << d;
    }
    return out;
}

QStringList DeviceArrival::namesOf(const std::vector<BlockDeviceEvent>& events) {
    QStringList out;
    for (const BlockDeviceEvent& e : events) {
        // A disk is dropped only when a partition event naming it as Disk is in the same batch:
        // sdb, sdb1 and sdb2 give "sdb1, sdb2", while a lone sdb is listed.
        bool hasPartitions = !e.Partition && std::any_of(events.begin(), events.end(), [&](const BlockDeviceEvent& o) {
            return o.Partition && o.Disk == e.DevicePath;
        });
        QString d = QString::fromStdString(e.DevicePath);
        if (!hasPartitions && !out.contains(d)) out << d;
    }
    return out;
}

void DeviceArrival::flush() {
    std::vector<BlockDeviceEvent> batch = std::move(m_pending);
    // Cleared explicitly because a moved-from vector is valid but unspecified.
    m_pending.clear();
    // A device that came and went within one batch (or went and came back)
    // counts by its last event only.
    std::vector<BlockDeviceEvent> last;
    // Walking backwards keeps the latest event per path, and the reverse restores batch order:
    // [sdb add, sdb remove, sdc add] gives [sdc add, sdb remove], then [sdb remove, sdc add].
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        if (std::none_of(last.begin(), last.end(), [&](const BlockDeviceEvent& e) { return e.DevicePath == it->DevicePath; }))
            last.push_back(*it);
    std::reverse(last.begin(), last.end());
    std::vector<BlockDeviceEvent> gone, come;
    // Any kind other than Removal counts as an arrival.
    for (const BlockDeviceEvent& e : last) (e.EventKind == BlockDeviceEvent::Kind::Removal ? gone : come).push_back(e);
    if (!gone.empty()) emit removed(devicesOf(gone), namesOf(gone));
    if (!come.empty()) emit arrived(devicesOf(come), namesOf(come));
}

} // namespace rtv::ui
