#include "ui/single_instance.h"

#include "config/settings.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace rtv::ui {

namespace {
// What a second start sends: a version mark, then its arguments.
constexpr quint32 kHandOverMark = 0x52545631; // "RTV1"
constexpr qsizetype kMaxArguments = 4096;
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}
SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    return QString::fromStdString(ProductKeyName).toLower() + "-" + QString::number(::getuid());
}

bool SingleInstance::handOver(const QString& name, const QStringList& arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out << kHandOverMark << arguments;
    socket.write(block);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running copy answers with one byte once it has taken them.
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.read(1) == "1";
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    // Only this user may talk to the running copy.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        if (m_server->serverError() != QAbstractSocket::AddressInUseError) return false;
        // Nobody answered a moment ago: a crashed copy's socket.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            quint32 mark = 0;
            QStringList arguments;
            in >> mark >> arguments;
            if (!in.commitTransaction()) {
                // Not all there yet, or nonsense: a wrong mark or a stream
                // that cannot be read ends the talk.
                if (in.status() != QDataStream::ReadPastEnd) socket->abort();
                return;
            }
            if (mark != kHandOverMark || arguments.size() > kMaxArguments) {
                socket->abort();
                return;
            }
            socket->write("1");
            socket->flush();
            emit activated(arguments);
        });
    }
}

} // namespace rtv::ui
