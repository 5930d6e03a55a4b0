#pragma once
// SHA-256 of downloads, computed piece by piece as they arrive, and the configured digests they
// are compared with (64 hex digits).
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace nv_screenshot_lib::utils::digest {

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

// ASCII letters in lower case.
std::string lower(std::string s);
// Exactly 64 lower-case hex digits.
bool is_sha256_hex(const std::string& s);

}  // namespace nv_screenshot_lib::utils::digest
