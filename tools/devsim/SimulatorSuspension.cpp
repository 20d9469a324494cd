/*
 * Keeps the table of suspended engine connections, keyed by connection. Stalled ones are woken by
 * ReapStalled once the client has hung up, delayed ones by a loop timer at their time, and any of
 * them early by ResumeSuspended. Each entry gets a fresh token from nextToken_, so a timer resumes
 * only the suspension it was set for and not a later one on the same connection. The table is
 * changed under mutex_, and ResumeSuspended relies on its caller holding it.
 */
#include "devsim/SimulatorImpl.h"

#include <poll.h>

// Suspended connections: a stalled device parks its requests until the behaviour changes or
// the client goes away; a delayed or slowed answer parks its connection until its time comes.
// Waking one early (device down, stop) sets its `aborted` flag, so it closes without an answer.

namespace zlk::devsim {
namespace {

// How often stalled connections are checked for a client hang-up; one timer serves all of them,
// and reaperArmed_ keeps it single.
constexpr std::chrono::milliseconds kReapPeriod{250};

} // namespace

void DeviceSimulator::Impl::SuspendStalled(RequestContext& request) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    std::lock_guard lock(mutex_);
    suspended_[request.connection] = {request.device, ++nextToken_, &request.aborted, true,
                                      info != nullptr ? info->connect_fd : -1};
    MHD_suspend_connection(request.connection);
    if (!reaperArmed_) {
        reaperArmed_ = true;
        loop_.At(Clock::now() + kReapPeriod, [this] { ReapStalled(); });
    }
}

void DeviceSimulator::Impl::ReapStalled() {
    std::lock_guard lock(mutex_);
    bool anyLeft = false;
    for (auto it = suspended_.begin(); it != suspended_.end();) {
        const Suspension& s = it->second;
        if (!s.stalled) {
            ++it;
            continue;
        }
        // A zero timeout only looks. POLLRDHUP reports the peer closing its side, and a stall
        // whose descriptor is unknown (-1) is never reaped this way.
        pollfd p{s.fd, POLLRDHUP, 0};
        if (s.fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            s.abort->store(true);
            MHD_resume_connection(it->first);
            it = suspended_.erase(it);
        } else {
            anyLeft = true;
            ++it;
        }
    }
    // The timer stops rearming once no stalled suspension remains; the next SuspendStalled arms it
    // again.
    reaperArmed_ = anyLeft;
    if (anyLeft) {
        loop_.At(Clock::now() + kReapPeriod, [this] { ReapStalled(); });
    }
}

void DeviceSimulator::Impl::SuspendUntil(MHD_Connection* connection, std::size_t device,
                                         Clock::time_point when, std::atomic<bool>* abort) {
    std::uint64_t token = 0;
    {
        std::lock_guard lock(mutex_);
        token = ++nextToken_;
        suspended_[connection] = {device, token, abort, false};
        MHD_suspend_connection(connection);
    }
    // This timer sets no abort flag, so the connection resumes and gives its answer. If the entry
    // was removed or replaced by a newer suspension in the meantime, the token no longer matches
    // and nothing happens.
    loop_.At(when, [this, connection, token] {
        std::lock_guard lock(mutex_);
        const auto found = suspended_.find(connection);
        if (found != suspended_.end() && found->second.token == token) {
            suspended_.erase(found);
            MHD_resume_connection(connection);
        }
    });
}

// Wakes, with abort set, every suspension of device (of all devices when it is empty), limited to
// stalled ones when stalledOnly is set. SetBehaviour passes its device and true; Stop passes
// nullopt and false.
void DeviceSimulator::Impl::ResumeSuspended(std::optional<std::size_t> device, bool stalledOnly) {
    for (auto it = suspended_.begin(); it != suspended_.end();) {
        const Suspension& s = it->second;
        if ((device && s.device != *device) || (stalledOnly && !s.stalled)) {
            ++it;
            continue;
        }
        s.abort->store(true);
        MHD_resume_connection(it->first);
        it = suspended_.erase(it);
    }
}

} // namespace zlk::devsim
