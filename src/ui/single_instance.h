// One running copy per user: a second start hands its disk-image arguments
// to the first over a local socket that only the same user can open, and
// ends.
#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace rtv::ui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` is the socket's name; defaultName() for the program.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The program's socket name: product and user.
    static QString defaultName();
    // Hands `arguments` to the copy listening on `name`; true when one
    // received them (the caller then ends).
    static bool handOver(const QString& name, const QStringList& arguments, int timeoutMs = 3000);

    // Starts listening; a socket left behind by a copy that crashed is
    // replaced. False when no socket can be made.
    bool listen();

signals:
    // A second start asked for the window, with its arguments.
    void activated(const QStringList& arguments);

private:
    void acceptConnection();
    QString m_name;
    QLocalServer* m_server = nullptr;
};

} // namespace rtv::ui
