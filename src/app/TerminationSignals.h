#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace zlk {

// SIGTERM and SIGINT as a Qt signal on the GUI thread, so that a console told to stop (a
// session ending, a kill from a script) leaves as it does when closed: devices unloaded,
// settings and layout written, the single-instance lock and socket released. The handler
// only writes a byte to a socket pair; the notifier reads it in the event loop.
//
// One per process; the previous handlers come back when it is destroyed. GUI thread only.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    Q_DISABLE_COPY_MOVE(TerminationSignals)

signals:
    void terminationRequested();

private:
    void Drain();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace zlk
