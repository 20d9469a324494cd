#include "support/TestTls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace zlk::test {
namespace {

std::string TakeBio(BIO* bio) {
    char* data = nullptr;
    // The pointer and length refer to the BIO's own buffer, so the text is copied before the BIO
    // is freed.
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

TestCertificate Make() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr) {
        throw std::runtime_error("cannot make a test certificate");
    }
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Starting the validity an hour back keeps a slightly skewed clock from finding it not yet
    // valid. It expires a day later.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24L * 3600);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, and the certificate is signed with its own key, which makes it
    // self-signed.
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());

    BIO* certificateBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certificateBio, certificate);
    BIO* keyBio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key PEM is written unencrypted.
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return {TakeBio(certificateBio), TakeBio(keyBio)};
}

} // namespace

const TestCertificate& TestCertificate::Get() {
    static const TestCertificate made = Make();
    return made;
}

void SslCtxFree::operator()(SSL_CTX* ctx) const {
    SSL_CTX_free(ctx);
}

SslCtxPtr MakeServerContext() {
    const TestCertificate& made = TestCertificate::Get();
    SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
    BIO* certificateBio =
        BIO_new_mem_buf(made.certificatePem.data(), static_cast<int>(made.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(made.keyPem.data(), static_cast<int>(made.keyPem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The && chain stops at the first failure, so nothing is loaded from a certificate or key that
    // failed to parse.
    bool ok = context && certificate != nullptr && key != nullptr &&
              SSL_CTX_use_certificate(context.get(), certificate) == 1 &&
              SSL_CTX_use_PrivateKey(context.get(), key) == 1;
    // Released before the check, so these references are let go on success and failure alike. A
    // thrown error frees the context through SslCtxPtr.
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!ok) {
        throw std::runtime_error("cannot make a TLS server context");
    }
    return context;
}

} // namespace zlk::test
