#pragma once

#include <curl/curl.h>
#include <string_view>

namespace zlk {

// The one process-wide HTTP session: libcurl's global state and the user agent. Each thread
// that runs exchanges (a device's worker) keeps a DNS cache of its own across its exchanges.
// Connections and TLS sessions are never shared (each exchange has its own), so one device's
// certificate leniency never carries over to another or to a stricter exchange.
//
// Create it once before the first exchange, on one thread, and destroy it after the last
// exchange has ended and every thread that ran one has ended or is the destroying thread (the
// application waits for abandoned workers first). Exchanges on any number of threads may use
// it at once. Throws std::runtime_error when libcurl cannot start.
class CZLKInetSession {
public:
    static constexpr std::string_view kUserAgent = "ZLK Agent";

    CZLKInetSession();
    ~CZLKInetSession();
    CZLKInetSession(const CZLKInetSession&) = delete;
    CZLKInetSession& operator=(const CZLKInetSession&) = delete;

    // Puts the session's settings (agent, the calling thread's DNS cache) on an easy handle of
    // an exchange that runs on the calling thread.
    void Apply(CURL* easy) const;
};

} // namespace zlk
