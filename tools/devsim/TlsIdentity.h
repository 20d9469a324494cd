#pragma once

#include <string>
#include <vector>

namespace zlk::devsim {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

struct CertificateOptions {
    std::string commonName = "localhost";
    std::vector<std::string> dnsNames{"localhost"};
    std::vector<std::string> ipAddresses{"127.0.0.1", "::1"};
    long validFromDays = -1; // relative to now; negative is in the past
    long validToDays = 365;
};

// A self-signed certificate (it is its own CA, so a client may trust it as a CA file) with a
// P-256 key. Throws std::runtime_error when OpenSSL fails.
TlsIdentity GenerateSelfSignedIdentity(const CertificateOptions& options = {});

// Reads a PEM certificate and key from files. Throws std::runtime_error when one is unreadable.
TlsIdentity LoadIdentity(const std::string& certificateFile, const std::string& keyFile);

} // namespace zlk::devsim
