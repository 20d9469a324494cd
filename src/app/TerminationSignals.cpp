#include "app/TerminationSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zlk {
namespace {

// A signal handler reaches nothing but globals.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
int gWriteEnd = -1;
struct sigaction gPreviousTerm {};
struct sigaction gPreviousInt {};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void OnSignal(int /*signal*/) {
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a pending request.
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        return; // without it the default handlers stay: the process simply ends
    }
    gWriteEnd = fds_[0];
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &gPreviousTerm);
    ::sigaction(SIGINT, &action, &gPreviousInt);
}

TerminationSignals::~TerminationSignals() {
    if (fds_[0] < 0) {
        return;
    }
    ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    gWriteEnd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void TerminationSignals::Drain() {
    char bytes[16];
    while (::read(fds_[1], bytes, sizeof bytes) > 0) {
    }
    emit terminationRequested();
}

} // namespace zlk
