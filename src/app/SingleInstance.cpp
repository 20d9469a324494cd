/*
 * Decides whether this process is the first console for its user and settings file, and lets a
 * later process pass a workspace path to it. TryBecomeFirst takes the lock file before starting
 * the local server, so the lock, not the socket, decides which process is first. Accept reads one
 * newline-ended path per connection, answers it and emits it. HandOver on the second instance
 * writes that line and waits for the answer.
 */
#include "app/SingleInstance.h"

#include "log/LogManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QStandardPaths>
#include <unistd.h>

namespace zlk {
namespace {

constexpr int kWaitMs = 3000;

QString UserName() {
    QString user = qEnvironmentVariable("USER");
    // Falls back to the numeric uid when USER is unset or empty, so the user part of the name is
    // never empty.
    return user.isEmpty() ? QString::number(::getuid()) : user;
}

// One message: the path's UTF-8 bytes, then a new line. The first instance answers "1\n".
QByteArray Frame(const QString& path) {
    return path.toUtf8() + '\n';
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::ServerName() {
    // The first 12 hex characters of a SHA-1 of the settings file's location keep the name short
    // while separating instances that use different settings.
    const QString settingsFile = QSettings().fileName();
    const QByteArray hash =
        QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("Norvane_Technologies_ZLK-%1-%2")
        .arg(UserName(), QString::fromLatin1(hash));
}

bool SingleInstance::TryBecomeFirst() {
    const QString name = ServerName();
    lock_ = std::make_unique<QLockFile>(QDir::temp().filePath(name + QStringLiteral(".lock")));
    lock_->setStaleLockTime(0); // only a dead owner makes a lock stale
    // A time-out of 0 makes tryLock return at once instead of waiting for the holder.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name); // left by a crashed first instance
    // A failed listen is logged but still counts as first: this instance holds the lock and simply
    // cannot receive hand-overs.
    if (!server_->listen(name)) {
        Log("SingleInstance. Cannot listen: %s.", server_->errorString().toLocal8Bit().constData());
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
    return true;
}

void SingleInstance::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Waits until a whole line has arrived; a partial line stays buffered until the next
            // readyRead.
            if (!socket->canReadLine()) {
                return;
            }
            // chopped(1) removes the newline that canReadLine guaranteed.
            const QString path = QString::fromUtf8(socket->readLine()).chopped(1);
            socket->write("1\n");
            socket->flush();
            emit activationRequested(path);
        });
    }
}

bool SingleInstance::HandOver(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    // The connect, the write and each read wait are limited to kWaitMs, and any time-out returns
    // false.
    if (!socket.waitForConnected(kWaitMs)) {
        return false;
    }
    const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    socket.write(Frame(absolute));
    if (!socket.waitForBytesWritten(kWaitMs)) {
        return false;
    }
    // The answer can arrive in pieces, so it keeps waiting until a full line is buffered.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kWaitMs)) {
            return false;
        }
    }
    return socket.readLine() == "1\n";
}

} // namespace zlk
