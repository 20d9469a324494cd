/*
 * Builds X.509 v3 certificates from fresh EC P-256 keys and returns each one with its key as PEM
 * text. NewCert either self-signs or signs with a given issuer, marks an authority as a CA and
 * gives a leaf only a subjectAltName. MakeIssued reads the authority's PEM back into OpenSSL
 * objects and signs with them, so an authority travels between calls as text only. Every OpenSSL
 * object is owned by a unique_ptr with a matching free call.
 */
#include "TestCertificates.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace zlk::test {
namespace {

// Lets unique_ptr release the key with EVP_PKEY_free when it goes out of scope.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Throws rather than returning null, so callers never sign with a missing key.
Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("key generation failed");
    }
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // With no config database, each extension value must be complete inline text; issuer and
    // subject are set so extensions that refer to either can be resolved.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        throw std::runtime_error("bad extension " + value);
    }
    // -1 appends the extension at the end; the certificate keeps its own copy, so the local one is
    // freed next.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

Cert NewCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
             long from, long to, bool authority, const std::string& altName) {
    // Shared by every call, so certificates made in one process get serials 1, 2, 3 and so on.
    static long serial = 1;
    Cert cert(X509_new());
    // Version numbers start at zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Offsets are seconds from now; MakeAuthority's -3600 and 86400 * 30 give a window from an
    // hour ago to 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // With no issuer, the certificate names itself as issuer and is signed with its own key.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_subject_alt_name, altName);
    }
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        throw std::runtime_error("signing failed");
    }
    return cert;
}

// The key is written without a cipher or password. The memory BIO owns the bytes BIO_get_mem_data
// points at, so they are copied before each BIO_free.
ServerCertificate ToPem(X509* cert, EVP_PKEY* key) {
    ServerCertificate pem;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    pem.certPem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    size = BIO_get_mem_data(bio, &data);
    pem.keyPem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// Returns a raw pointer that the caller must wrap in Key or Cert; passing no password callback
// suits unencrypted PEM.
template <typename T, typename Reader> auto FromPem(const std::string& text, Reader reader) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    T* object = reader(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return object;
}

} // namespace

CertificateAuthority MakeAuthority() {
    const Key key = NewKey();
    const Cert cert =
        NewCert(key.get(), "ZLK Test Authority", nullptr, nullptr, -3600, 86400L * 30, true, "");
    return CertificateAuthority{ToPem(cert.get(), key.get())};
}

ServerCertificate MakeSelfSigned(const CertificateSpec& spec) {
    const Key key = NewKey();
    const Cert cert = NewCert(key.get(), "zlk-device", nullptr, nullptr, spec.validFromSeconds,
                              spec.validToSeconds, false, spec.subjectAltName);
    return ToPem(cert.get(), key.get());
}

ServerCertificate MakeIssued(const CertificateAuthority& authority, const CertificateSpec& spec) {
    const Key key = NewKey();
    const Cert issuer(FromPem<X509>(authority.pair.certPem, &PEM_read_bio_X509));
    const Key issuerKey(FromPem<EVP_PKEY>(authority.pair.keyPem, &PEM_read_bio_PrivateKey));
    const Cert cert =
        NewCert(key.get(), "zlk-device", issuer.get(), issuerKey.get(), spec.validFromSeconds,
                spec.validToSeconds, false, spec.subjectAltName);
    return ToPem(cert.get(), key.get());
}

} // namespace zlk::test
