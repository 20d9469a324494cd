#include "webproto/CZLKInetSession.h"

#include "log/LogManager.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace zlk {
namespace {

struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// The calling thread's DNS cache. A worker serves one device, so its cache holds that device's
// name only: libcurl walks a whole cache to expire entries at every exchange, and one cache
// shared by a fleet (one entry per device) made that walk the largest cost of a poll at a few
// thousand devices. Used by one thread only, so it needs no locks. Ends with the thread.
CURLSH* ThreadDnsCache() {
    thread_local const std::unique_ptr<CURLSH, ShareCleanup> share = [] {
        CURLSH* created = curl_share_init();
        if (created != nullptr) {
            curl_share_setopt(created, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
        return std::unique_ptr<CURLSH, ShareCleanup>(created);
    }();
    return share.get();
}

} // namespace

CZLKInetSession::CZLKInetSession() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("Cannot initialise the HTTP library");
    }
    Log("CZLKInetSession. Session created: agent:%s. curl:%s.", std::string(kUserAgent).c_str(),
        curl_version());
}

CZLKInetSession::~CZLKInetSession() {
    curl_global_cleanup();
}

// A member although it reads no member: it needs libcurl's global state, which the session is.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
void CZLKInetSession::Apply(CURL* easy) const {
    if (CURLSH* cache = ThreadDnsCache(); cache != nullptr) {
        curl_easy_setopt(easy, CURLOPT_SHARE, cache);
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent.data());
}

} // namespace zlk
