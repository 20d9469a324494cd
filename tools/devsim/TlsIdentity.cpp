/*
 * Builds TLS identities with OpenSSL: a P-256 key and an X.509 v3 certificate, either self-signed
 * as a CA or signed by a given issuer as a server certificate, both returned as PEM text. An
 * identity can also be read from two files. OpenSSL objects are held in Owned pointers whose Free
 * deleter picks the matching free function, so a throw from Check releases whatever was made so
 * far.
 */
#include "devsim/TlsIdentity.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace zlk::devsim {
namespace {

// One call operator per OpenSSL type used, so Owned<T> works for these four types only.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
    }
}

// Copies the bytes written so far; the BIO still owns its buffer, so the string has to be made
// before the BIO is freed.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return {data, static_cast<std::size_t>(length)};
}

std::string SubjectAltNames(const CertificateOptions& options) {
    std::string names;
    for (const auto& dns : options.dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto& ip : options.ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    return names;
}

// The context names issuer and subject so a value such as "hash" for the key identifier can be
// computed from them; without a configuration database, values have to be literal.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    Check(ext != nullptr, "extension");
    Check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Owned<EVP_PKEY> ReadKey(const std::string& pem) {
    // The memory BIO reads the string's bytes in place, read-only, so pem has to outlive it, as it
    // does here.
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Check(bio != nullptr, "memory");
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Check(key != nullptr, "issuer key");
    return key;
}

Owned<X509> ReadCertificate(const std::string& pem) {
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Check(bio != nullptr, "memory");
    Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Check(cert != nullptr, "issuer certificate");
    return cert;
}

// A random 128-bit serial with the top bit cleared, so its DER integer encoding needs no leading
// zero byte and stays at 16 content bytes.
void SetSerial(X509* cert) {
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    Check(ok, "serial");
}

// A certificate for `options` and `key`; self-signed when no issuer is given.
Owned<X509> MakeCertificate(const CertificateOptions& options, EVP_PKEY* key, X509* issuer,
                            EVP_PKEY* issuerKey) {
    Owned<X509> cert(X509_new());
    Check(cert != nullptr, "certificate");
    // Version value 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    SetSerial(cert.get());
    constexpr long kDay = 24L * 3600L;
    // Offsets from now in seconds; the defaults make the certificate valid from one day ago to 365
    // days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), options.validFromDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), options.validToDays * kDay);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ZLK device simulator"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(options.commonName.c_str()),
                               -1, -1, 0);
    // A self-signed certificate's issuer is the subject name just built; an issued one takes the
    // issuer's subject.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The self-signed certificate is a CA allowed to sign certificates, so a client may load it as
    // a trust anchor and GenerateIssuedIdentity may use it as issuer; an issued certificate is a
    // server-only leaf.
    if (issuer == nullptr) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyCertSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // "hash" derives the identifier from the subject's public key, which is why the key is set
    // before the extensions.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    const std::string altNames = SubjectAltNames(options);
    if (!altNames.empty()) {
        AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // Signed with the issuer's key when there is one, otherwise with the certificate's own key.
    Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

TlsIdentity ToPem(X509* cert, EVP_PKEY* key) {
    Owned<BIO> certBio(BIO_new(BIO_s_mem()));
    Owned<BIO> keyBio(BIO_new(BIO_s_mem()));
    Check(certBio && keyBio, "memory");
    Check(PEM_write_bio_X509(certBio.get(), cert) == 1, "write certificate");
    // The key is written unencrypted: no cipher and no passphrase.
    Check(PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write key");
    return {BioText(certBio.get()), BioText(keyBio.get())};
}

} // namespace

TlsIdentity GenerateSelfSignedIdentity(const CertificateOptions& options) {
    // Each identity gets a fresh key, and the certificate signs itself.
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    Owned<X509> cert = MakeCertificate(options, key.get(), nullptr, nullptr);
    return ToPem(cert.get(), key.get());
}

// Both issuer parts are parsed first, so a bad issuer fails before any key is generated.
TlsIdentity GenerateIssuedIdentity(const CertificateOptions& options, const TlsIdentity& issuer) {
    Owned<EVP_PKEY> issuerKey = ReadKey(issuer.privateKeyPem);
    Owned<X509> issuerCert = ReadCertificate(issuer.certificatePem);
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    Owned<X509> cert = MakeCertificate(options, key.get(), issuerCert.get(), issuerKey.get());
    TlsIdentity identity = ToPem(cert.get(), key.get());
    // The issuer's PEM is appended as given, so the chain reads leaf first, then issuer.
    identity.certificatePem += issuer.certificatePem;
    return identity;
}

// Both files are read whole without checking that they parse as PEM; bad content shows up later,
// such as when StartEngine cannot start the HTTPS engine.
TlsIdentity LoadIdentity(const std::string& certificateFile, const std::string& keyFile) {
    return {ReadText(certificateFile), ReadText(keyFile)};
}

} // namespace zlk::devsim
