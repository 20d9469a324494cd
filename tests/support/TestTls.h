#pragma once

#include <memory>
#include <string>

using SSL_CTX = struct ssl_ctx_st;

namespace zlk::test {

// A self-signed certificate for 127.0.0.1, made once per test program.
struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;

    static const TestCertificate& Get();
};

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A TLS server context using the test certificate.
SslCtxPtr MakeServerContext();

} // namespace zlk::test
