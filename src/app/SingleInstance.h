#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace zlk {

// One console per user and settings file. The first instance holds a lock file and listens
// on a local socket; a second one finds the lock taken, sends its workspace path (made
// absolute, since the first instance runs in another folder) over the socket and exits.
//
// The name carries the user and the settings file's location: instances that share settings
// share a workspace history and must not run twice, while a test with its own
// XDG_CONFIG_HOME gets an instance of its own. A lock left by a crashed instance is taken
// over (QLockFile checks the owner's process), and a stale socket is removed before listening.
// GUI thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    Q_DISABLE_COPY_MOVE(SingleInstance)

    // Takes the lock and starts listening. False when another instance holds it.
    bool TryBecomeFirst();
    // Second instance: hands `path` (may be empty: only bring the window to the front) to
    // the first. True when the first instance acknowledged it.
    [[nodiscard]] static bool HandOver(const QString& path);

    // The local socket's name (also the lock file's base name).
    [[nodiscard]] static QString ServerName();

signals:
    // A second instance started; `path` is absolute, or empty when it named no file.
    void activationRequested(const QString&); // absolute path, or empty

private:
    void Accept();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace zlk
