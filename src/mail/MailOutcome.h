#pragma once

#include "mail/SmtpError.h"

#include <functional>
#include <optional>
#include <string>

namespace zlk {

// How a queued mail ended.
enum class MailResult {
    Sent,    // the server accepted it
    Failed,  // its own transaction failed
    Dropped, // it left the queue unsent: the queue was emptied (after another mail failed, by
             // ClearQueue, or with the client)
};

// What the sender of one mail learns about it, once.
struct MailOutcome {
    MailResult result = MailResult::Sent;
    // Failed: what failed. Dropped: the failure that emptied the queue, if one did.
    std::optional<SmtpError> error;
    std::string text; // the error's fixed text; empty without an error

    [[nodiscard]] bool Sent() const { return result == MailResult::Sent; }
};

// Called once per mail with its outcome, on the thread that ended it (the sending thread, or
// the one that emptied the queue), without any of the client's locks held. Must not throw.
using MailDone = std::function<void(const MailOutcome&)>;

} // namespace zlk
