#pragma once
// Verification of minisign signatures (Ed25519; the legacy "Ed" form signs the bytes, the
// prehashed "ED" form signs their BLAKE2b-512 digest). A signature holds only when it was made
// with the trusted key (same key id), its signature over the data holds, and the global
// signature over the trusted comment holds too.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace fw::plugins::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};  // as stored: little-endian
    std::array<std::uint8_t, 32> key{};

    // Upper-case hex as minisign prints it ("45BC6E3595E76E04").
    std::string key_id_hex() const;
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// From the updater setting: base64 of the public-key file (comment line and key line). The key
// line alone (56 base64 characters) is taken too.
base::Result<PublicKey> parse_public_key(std::string_view text);

// From a signature file, or from base64 of one (as update manifests carry it).
base::Result<Signature> parse_signature(std::string_view text);

base::Status verify(const PublicKey& key, std::span<const std::uint8_t> data, const Signature& sig);
// The same for the whole content of an open file, read through the descriptor (from its start,
// whatever its offset).
base::Status verify_file(const PublicKey& key, int fd, const Signature& sig);

}  // namespace fw::plugins::minisign
