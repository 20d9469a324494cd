#pragma once

#include <array>
#include <curl/curl.h>
#include <mutex>
#include <string_view>

namespace zlk {

// The one process-wide HTTP session: libcurl's global state, the user agent, and a DNS cache
// shared between the exchanges of all devices. Connections and TLS sessions are never shared
// (each exchange has its own), so one device's certificate leniency never carries over to
// another or to a stricter exchange.
//
// Create it once before the first exchange, on one thread, and destroy it after the last
// exchange has ended (the application waits for abandoned workers first). Exchanges on any
// number of threads may use it at once. Throws std::runtime_error when libcurl cannot start.
class CZLKInetSession {
public:
    static constexpr std::string_view kUserAgent = "ZLK Agent";

    CZLKInetSession();
    ~CZLKInetSession();
    CZLKInetSession(const CZLKInetSession&) = delete;
    CZLKInetSession& operator=(const CZLKInetSession&) = delete;

    // Puts the session's settings (agent, shared DNS cache) on an easy handle of an exchange.
    void Apply(CURL* easy) const;

private:
    static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
    static void Unlock(CURL* handle, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

} // namespace zlk
