/*
 * Hashes data in pieces with libsodium and writes the sum as text in the one form is_sha256_hex
 * accepts, so a digest configured with capitals has to pass through lower before it is checked or
 * compared.
 */
#include "utils/digest.hpp"

#include <sodium.h>

#include <algorithm>

namespace nv_screenshot_lib::utils::digest {

struct Sha256::State {
    crypto_hash_sha256_state s;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    crypto_hash_sha256_init(&state_->s);
}
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> piece) {
    crypto_hash_sha256_update(&state_->s, piece.data(), piece.size());
}

std::string Sha256::hex_digest() {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_->s, sum);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : sum) {
        // The high half goes first: byte 0xA7 gives digits[10], then digits[7], "a7"; 32 bytes
        // make 64 characters.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_sha256_hex(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace nv_screenshot_lib::utils::digest
