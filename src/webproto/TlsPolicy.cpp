#include "webproto/TlsPolicy.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace zlk {
namespace {

// Where the policy of a connection's SSL_CTX is kept for the verify callback.
int PolicyIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int VerifyCertificate(int preverified, X509_STORE_CTX* store) {
    if (preverified == 1) {
        return 1;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) {
        return 0;
    }
    const auto* policy =
        static_cast<const TlsPolicy*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), PolicyIndex()));
    if (policy == nullptr || !TlsErrorTolerated(X509_STORE_CTX_get_error(store), *policy)) {
        return 0;
    }
    // libcurl reads the final verify result after the handshake: forgive it there too.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

CURLcode PrepareContext(CURL* /*easy*/, void* context, void* policy) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    if (SSL_CTX_set_ex_data(ctx, PolicyIndex(), policy) != 1) {
        return CURLE_SSL_CERTPROBLEM;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyCertificate);
    if (static_cast<const TlsPolicy*>(policy)->AnyLeniency()) {
        // The devices are older self-signed units on the administrator's own network: weak
        // keys, SHA-1 signatures and TLS 1.0 are what they have. Strict mode keeps the
        // system's defaults.
        SSL_CTX_set_security_level(ctx, 0);
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1) {
            return CURLE_SSL_CIPHER;
        }
    }
    return CURLE_OK;
}

} // namespace

bool TlsErrorTolerated(int x509Error, const TlsPolicy& policy) {
    switch (x509Error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return policy.ignoreUnknownAuthority;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return policy.ignoreInvalidDate;
    case X509_V_ERR_INVALID_PURPOSE:
        // Key usage is never checked: devices ship certificates marked for any purpose.
        return true;
    default:
        return false;
    }
}

void ApplyTlsPolicy(CURL* easy, const TlsPolicy& policy, const std::string& caFile) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, policy.ignoreInvalidName ? 0L : 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &PrepareContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<TlsPolicy*>(&policy));
    if (policy.AnyLeniency()) {
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
        // A resumed session skips verification: never resume across a policy change.
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    if (!caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    }
}

} // namespace zlk
