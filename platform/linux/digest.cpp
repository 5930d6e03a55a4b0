/*
 * Computes SHA-256 digests with libsodium, for bytes fed in pieces or for a whole open file, and
 * writes them as lower-case hex. The text helpers bring a given digest to that same form, so that
 * two digests can be compared as plain strings.
 */
#include "platform/digest.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"

namespace kelvo::platform {

struct Sha256::State {
    crypto_hash_sha256_state s;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    crypto_hash_sha256_init(&state_->s);
}
// Defined here, where State is complete, as unique_ptr needs in order to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> piece) {
    crypto_hash_sha256_update(&state_->s, piece.data(), piece.size());
}

// Finalizing ends the hash state: call this once, after the last update.
std::string Sha256::hex_digest() {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_->s, sum);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : sum) {
        // High half first: 0xa7 gives "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

base::Result<std::string> sha256_of_descriptor(int fd, std::string_view what) {
    Sha256 hash;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    off_t at = 0;
    for (;;) {
        // pread takes its own offset, so the descriptor's file position neither matters nor moves.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::err(fmt::format("{}: {}", what, base::errno_text()));
        if (n == 0) break;
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
        at += n;
    }
    return hash.hex_digest();
}

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_sha256_hex(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace kelvo::platform
