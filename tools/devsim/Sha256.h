/*
 * Wraps an OpenSSL EVP context for SHA-256: Update takes bytes in any number of pieces, then
 * HexDigest finalizes the context and returns the digest as lower-case hex. The deleter frees the
 * context.
 */
#pragma once

#include <memory>
#include <openssl/evp.h>
#include <string>

namespace zlk::devsim {

// Incremental SHA-256, hexadecimal result.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void Update(const char* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
    std::string HexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &length);
        static const char* const kHex = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // High nibble first, so byte 0xAB becomes "ab".
            text += kHex[digest[i] >> 4];
            text += kHex[digest[i] & 15];
        }
        return text;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

} // namespace zlk::devsim
