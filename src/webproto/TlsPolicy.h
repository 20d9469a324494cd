#pragma once

#include <curl/curl.h>
#include <string>

namespace zlk {

// Which certificate faults an HTTPS exchange tolerates. A certificate marked for another
// purpose (key usage, extended key usage) is always accepted; everything else (a broken chain, a
// bad signature) is always refused. With any leniency on, the connection also accepts what older
// devices offer (OpenSSL security level 0, TLS 1.0 and up); with all off it keeps the system's
// defaults.
struct TlsPolicy {
    bool ignoreUnknownAuthority = false;
    bool ignoreInvalidDate = false;
    bool ignoreInvalidName = false;

    [[nodiscard]] bool AnyLeniency() const {
        return ignoreUnknownAuthority || ignoreInvalidDate || ignoreInvalidName;
    }
};

// Puts the policy on an easy handle: peer verification stays on and an OpenSSL verify callback
// forgives exactly the tolerated error classes; the name check is off only when names are
// tolerated; a lenient handle keeps no TLS session to resume and talks down to older devices.
// `policy` must outlive the transfer. `caFile`, when not empty, replaces the system's authorities.
void ApplyTlsPolicy(CURL* easy, const TlsPolicy& policy, const std::string& caFile);

// Whether an X509 verification error code is forgiven by the policy (exposed for tests).
[[nodiscard]] bool TlsErrorTolerated(int x509Error, const TlsPolicy& policy);

} // namespace zlk
