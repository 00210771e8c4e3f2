/*
 * Each hasher owns one OpenSSL digest context, set up for SHA-256 when it is built and set up
 * again after every finish, so one object can produce several digests in turn. A move hands the
 * context over and leaves the source without one. Every OpenSSL failure becomes a
 * std::runtime_error, and files are hashed in 1 MiB chunks through the same update path.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ondine {

namespace {
void begin(EVP_MD_CTX* context) {
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 could not start.");
}
}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    begin(context_);
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

// The current context is freed before the other's is taken; a self-move is skipped so the context
// is not freed out from under itself.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(context_);
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

void Sha256::update(const void* data, std::size_t size) {
    // Empty input returns before `data` is used, so a null pointer with size 0 is accepted.
    if (size == 0) return;
    if (EVP_DigestUpdate(context_, data, size) != 1) throw std::runtime_error("SHA-256 could not read its input.");
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 could not finish its digest.");
    // Setting the context up again right after the final step is what lets the hasher start over
    // empty.
    begin(context_);
    return digest;
}

std::string Sha256::finishHex() { return toHex(finish()); }

std::string Sha256::toHex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    // Each byte gives two digits, the high four bits first: the byte 0xA7 becomes "a7".
    for (std::uint8_t byte : digest) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

std::string Sha256::hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finishHex();
}

std::optional<std::string> Sha256::hexOfFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    Sha256 hasher;
    std::vector<char> chunk(1 << 20);
    // The last read stops short at the end of the file, but gcount() still reports what it got, so
    // that tail is hashed before the loop ends.
    while (file) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        hasher.update(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    // A read error (not the end of the file) must not pass for a digest of
    // the part that was read.
    if (file.bad() || !file.eof()) return std::nullopt;
    return hasher.finishHex();
}

}  // namespace ondine
