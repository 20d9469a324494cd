#include "webproto/CZLKInetSession.h"

#include "log/LogManager.h"

#include <stdexcept>
#include <string>

namespace zlk {

CZLKInetSession::CZLKInetSession() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw std::runtime_error("Cannot initialise the HTTP library");
    }
    share_ = curl_share_init();
    if (share_ == nullptr) {
        curl_global_cleanup();
        throw std::runtime_error("Cannot create the HTTP session");
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CZLKInetSession::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CZLKInetSession::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // Only the DNS cache: libcurl cannot share connections between concurrent threads, and
    // shared TLS sessions would let a lenient exchange's session serve a strict one.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    Log("CZLKInetSession. Session created: agent:%s. curl:%s.", std::string(kUserAgent).c_str(),
        curl_version());
}

CZLKInetSession::~CZLKInetSession() {
    curl_share_cleanup(share_);
    curl_global_cleanup();
}

void CZLKInetSession::Apply(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent.data());
}

void CZLKInetSession::Lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/,
                           void* self) {
    static_cast<CZLKInetSession*>(self)->locks_.at(static_cast<std::size_t>(data)).lock();
}

void CZLKInetSession::Unlock(CURL* /*handle*/, curl_lock_data data, void* self) {
    static_cast<CZLKInetSession*>(self)->locks_.at(static_cast<std::size_t>(data)).unlock();
}

} // namespace zlk
