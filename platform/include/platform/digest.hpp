#pragma once
// SHA-256 of what the program downloads, unpacks or runs, and the configured digests it is
// compared with (64 hex digits).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelvo::platform {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> piece);
    // Lower-case hex of everything given so far; the state is spent afterwards.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of what the open file holds from its start to its end, read with pread (the file
// position is not moved). Errors read "<what>: <reason>".
base::Result<std::string> sha256_of_descriptor(int fd, std::string_view what);

// ASCII letters in lower case.
std::string lower_ascii(std::string s);
// Exactly 64 lower-case hex digits.
bool is_sha256_hex(std::string_view s);

}  // namespace kelvo::platform
