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

// A server certificate for `options` signed by `issuer` (a self-signed identity from above),
// with a fresh P-256 key. The certificate PEM holds the chain: this certificate, then the
// issuer's. Trusting the issuer's certificate makes a client check this one fully (dates and
// names included), which a self-signed certificate trusted directly does not give.
TlsIdentity GenerateIssuedIdentity(const CertificateOptions& options, const TlsIdentity& issuer);

// Reads a PEM certificate and key from files. Throws std::runtime_error when one is unreadable.
TlsIdentity LoadIdentity(const std::string& certificateFile, const std::string& keyFile);

} // namespace zlk::devsim
