/*
 * Wraps an OpenSSL EVP SHA-256 digest: construction starts it, update feeds it bytes, and
 * finishHex finalizes it once and returns lower-case hexadecimal, two digits per byte.
 */
#pragma once
// Temporary until platform/Sha256.h lands.
#include <openssl/evp.h>
#include <cstdio>
#include <string>
namespace ondine {
class Sha256Stand {
public:
    Sha256Stand() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256Stand() { EVP_MD_CTX_free(ctx_); }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    std::string finishHex() {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        std::string hex;
        char two[3];
        // A buffer size of 3 holds two hex digits and the terminator; a 32-byte digest gives 64
        // characters.
        for (unsigned i = 0; i < length; ++i) { std::snprintf(two, 3, "%02x", digest[i]); hex += two; }
        return hex;
    }
private:
    EVP_MD_CTX* ctx_;
};
}
