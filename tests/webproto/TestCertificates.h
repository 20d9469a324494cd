#pragma once

// Certificates made on the fly for the HTTPS tests (EC P-256, quick to generate).

#include "ScriptedServer.h"

#include <string>

namespace zlk::test {

struct CertificateAuthority {
    ServerCertificate pair; // the authority's own certificate and key
};

struct CertificateSpec {
    std::string subjectAltName = "IP:127.0.0.1,DNS:localhost";
    long validFromSeconds = -3600; // relative to now
    long validToSeconds = 86400;
};

CertificateAuthority MakeAuthority();
ServerCertificate MakeSelfSigned(const CertificateSpec& spec);
ServerCertificate MakeIssued(const CertificateAuthority& authority, const CertificateSpec& spec);

} // namespace zlk::test
