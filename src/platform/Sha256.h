#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ondine {

// SHA-256 over OpenSSL. Feed a large file chunk by chunk with update() and
// take the digest once at the end; digests read as lower-case hexadecimal,
// two digits per byte, which is how model and speaker-model digests are
// written down and compared.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    // The digest of everything fed so far; the hasher then starts over empty.
    Digest finish();
    std::string finishHex();

    static std::string toHex(const Digest& digest);
    // One-shot digest of `bytes` in hexadecimal.
    static std::string hex(std::string_view bytes);
    // Hexadecimal digest of a whole file, or nothing when it cannot be read.
    static std::optional<std::string> hexOfFile(const std::filesystem::path& path);

private:
    evp_md_ctx_st* context_ = nullptr;
};

}  // namespace ondine
