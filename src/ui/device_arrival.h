// Storage devices plugged in and pulled out, as the main window hears of
// them: the platform's notifications read on the main thread, the events of
// one moment (a stick and its partitions) gathered into one arrival and one
// removal.
#pragma once

#include "platform/device_notifications.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace rtv::ui {

class DeviceArrival : public QObject {
    Q_OBJECT
public:
    // Opens the system's notifications; without them (no socket allowed)
    // nothing ever arrives, and source() says "none".
    explicit DeviceArrival(QObject* parent = nullptr);
    // Without a source: events come only through deliver() (tests).
    struct NoSource {};
    DeviceArrival(NoSource, QObject* parent = nullptr);
    ~DeviceArrival() override;

    // While suspended (the Clean Drive dialog is open, the session ends)
    // events are read and dropped.
    void setSuspended(bool suspended);
    bool suspended() const { return m_suspended; }
    const char* source() const;

    // Whether windows created from now on listen to the system (on by
    // default; the GUI tests listen only where they attach a device).
    static void setSystemSourceEnabled(bool enabled);

    // Hands events in as if the system had reported them.
    void deliver(const std::vector<platform::BlockDeviceEvent>& events);

    // The device paths of a batch as the user is told them: a disk is left
    // out when some of its partitions are in the batch ("/dev/sdb1, /dev/sdb2").
    static QStringList namesOf(const std::vector<platform::BlockDeviceEvent>& events);
    // Every device path of a batch, disks included.
    static QStringList devicesOf(const std::vector<platform::BlockDeviceEvent>& events);

signals:
    // `devices` every device path, `names` those to tell the user.
    void arrived(const QStringList& devices, const QStringList& names);
    void removed(const QStringList& devices, const QStringList& names);

private:
    void readSource();
    void flush();

    std::unique_ptr<platform::DeviceNotifications> m_source;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_gather;
    std::vector<platform::BlockDeviceEvent> m_pending;
    bool m_suspended = false;
};

} // namespace rtv::ui
