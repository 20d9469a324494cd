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

void AddExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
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

} // namespace

TlsIdentity GenerateSelfSignedIdentity(const CertificateOptions& options) {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    Owned<X509> cert(X509_new());
    Check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
          "serial");
    BN_free(bn);
    constexpr long kDay = 24L * 3600L;
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), options.validFromDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), options.validToDays * kDay);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ZLK device simulator"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(options.commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    Check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(cert.get(), NID_subject_key_identifier, "hash");
    const std::string altNames = SubjectAltNames(options);
    if (!altNames.empty()) {
        AddExtension(cert.get(), NID_subject_alt_name, altNames);
    }
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    Owned<BIO> certBio(BIO_new(BIO_s_mem()));
    Owned<BIO> keyBio(BIO_new(BIO_s_mem()));
    Check(certBio && keyBio, "memory");
    Check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "write certificate");
    Check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          "write key");
    return {BioText(certBio.get()), BioText(keyBio.get())};
}

TlsIdentity LoadIdentity(const std::string& certificateFile, const std::string& keyFile) {
    return {ReadText(certificateFile), ReadText(keyFile)};
}

} // namespace zlk::devsim
