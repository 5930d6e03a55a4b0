/*
 * Parses minisign public keys and signatures and checks Ed25519 signatures over bytes in memory or
 * an open file. Callers parse a key and a signature first, then pass both to verify or
 * verify_file. Each of these compares the key ids, picks the bytes that were signed (the data
 * itself, or its digest when the signature is prehashed) and ends in the same check of two
 * signatures. The only shared state is the one-time initialisation of libsodium.
 */
#include "minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"

namespace fw::plugins::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so cutting the prefix off leaves exactly the comment
// text that was signed.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The
    // static runs it once, even with several threads, and keeps a failure for the life of the
    // process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard base64 with padding; every character must belong to it except those in `ignore`.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view in,
                                                       const char* ignore = nullptr) {
    // An upper bound, cut to the real length below: 56 characters give room for 45 bytes and may
    // decode to 42.
    std::vector<std::uint8_t> out(in.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at a foreign character without failing, so the end
    // must also be compared with the end of the input.
    if (sodium_base642bin(out.data(), out.size(), in.data(), in.size(), ignore, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != in.data() + in.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines are views into the caller's text, which must outlive them. A closing newline adds no
// extra line, but blank lines in between are counted, which matters to the exact line counts the
// parsers demand.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
    std::string out;
    // Printed from the last byte to the first, as minisign shows ids: bytes 01 02 ... 08 become
    // 0807060504030201.
    for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
    return out;
}

// The text itself when it is a minisign file, else its base64 decoding when that is one.
std::optional<std::string> file_text(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) return std::string(text);
    // Line breaks are skipped so that wrapped base64 is accepted. A bare key line also decodes
    // here, but its bytes start with the algorithm mark, not the comment, so it yields nullopt and
    // parse_public_key reads it as a key line.
    auto decoded = decode_base64(text, "\r\n");
    if (!decoded) return std::nullopt;
    std::string s(decoded->begin(), decoded->end());
    if (!trim(s).starts_with(kUntrusted)) return std::nullopt;
    return s;
}

}  // namespace

std::string PublicKey::key_id_hex() const {
    return hex_id(key_id);
}

base::Result<PublicKey> parse_public_key(std::string_view text) {
    std::string_view key_line;
    // Declared outside the branch because key_line may point into it until the decoding below.
    std::string file;
    if (auto f = file_text(text)) {
        file = std::move(*f);
        auto lines = lines_of(trim(file));
        if (lines.size() != 2)
            return base::err(
                "the public key is not a minisign public-key file (two lines expected)");
        key_line = trim(lines[1]);
    } else {
        key_line = trim(text);
    }
    auto raw = decode_base64(key_line);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key; the copies below rely
    // on this length.
    if (!raw || raw->size() != 42)
        return base::err("the public key line is not base64 of 42 bytes");
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return base::err("the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), key.key.begin());
    return key;
}

base::Result<Signature> parse_signature(std::string_view text) {
    auto file = file_text(text);
    if (!file) return base::err("the signature is not a minisign signature file");
    auto lines = lines_of(trim(*file));
    if (lines.size() != 4)
        return base::err("the signature is not a minisign signature file (four lines expected)");
    if (!lines[2].starts_with(kTrusted))
        return base::err("the signature has no trusted comment line");
    auto sig = decode_base64(trim(lines[1]));
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!sig || sig->size() != 74) return base::err("the signature line is not base64 of 74 bytes");
    Signature s;
    // The case of the second letter tells the forms apart: "Ed" signs the data itself, "ED" signs
    // its digest.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        s.prehashed = false;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        s.prehashed = true;
    } else {
        return base::err("the signature uses an unknown algorithm");
    }
    std::copy(sig->begin() + 2, sig->begin() + 10, s.key_id.begin());
    std::copy(sig->begin() + 10, sig->end(), s.signature.begin());
    // Kept byte for byte, without trimming, because the second signature covers this text; a
    // dropped trailing space would make it fail.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(trim(lines[3]));
    if (!global || global->size() != 64)
        return base::err("the trusted comment's signature is not base64 of 64 bytes");
    std::copy(global->begin(), global->end(), s.global_signature.begin());
    return s;
}

namespace {

base::Status check_key(const PublicKey& key, const Signature& sig) {
    if (!sodium_ready()) return base::err("the signature library cannot be initialised");
    // Comparing ids gives a clear message for a wrong key. It proves nothing about the data; that
    // rests on check_signatures.
    if (sig.key_id != key.key_id)
        return base::err(
            fmt::format("the signature was made with key {}, not with the trusted key {}",
                        hex_id(sig.key_id), key.key_id_hex()));
    return {};
}

// The signature over the data (the bytes, or their digest), then the one over the comment.
base::Status check_signatures(const PublicKey& key, std::span<const std::uint8_t> signed_bytes,
                              const Signature& sig) {
    if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                    key.key.data()) != 0)
        return base::err("the signature does not match the data");
    // The second signature covers the 64 bytes of the first followed by the comment, so a comment
    // cannot be moved to another signature. A 20-byte comment makes an 84-byte message.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return base::err("the signature of the trusted comment does not hold");
    return {};
}

}  // namespace

base::Status verify(const PublicKey& key, std::span<const std::uint8_t> data,
                    const Signature& sig) {
    if (auto s = check_key(key, sig); !s) return s;
    if (sig.prehashed) {
        // An unkeyed BLAKE2b digest at its full 64 bytes; verify_file must use the same length to
        // agree.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        return check_signatures(key, digest, sig);
    }
    return check_signatures(key, data, sig);
}

// The descriptor stays the caller's: it is not closed, and its file position neither matters nor
// moves. The key is checked before anything is read.
base::Status verify_file(const PublicKey& key, int fd, const Signature& sig) {
    if (auto s = check_key(key, sig); !s) return s;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::err(fmt::format("cannot read the file: {}", base::errno_text(errno)));
    const auto size = static_cast<std::size_t>(st.st_size);
    if (sig.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<std::uint8_t> buf(1 << 20);
        off_t at = 0;
        while (true) {
            // Reads to the end of the file in pieces of up to 1 MiB, so memory use does not grow
            // with the file. An interrupted read is repeated at the same offset, and a short one
            // advances only by what arrived.
            ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return base::err(fmt::format("cannot read the file: {}", base::errno_text(errno)));
            if (n == 0) break;
            crypto_generichash_update(&state, buf.data(), static_cast<unsigned long long>(n));
            at += n;
        }
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        return check_signatures(key, digest, sig);
    }
    // The legacy form signs the bytes themselves: they are mapped from the file (the page cache
    // holds them, not this process's heap) for the one check.
    if (size == 0) return check_signatures(key, {}, sig);
    // mmap refuses a length of zero, which is why an empty file is answered before this point.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return base::err(fmt::format("cannot read the file: {}", base::errno_text(errno)));
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    // The result is held until the mapping is released, so success and failure both unmap it.
    auto s = check_signatures(key, {static_cast<const std::uint8_t*>(mapped), size}, sig);
    ::munmap(mapped, size);
    return s;
}

}  // namespace fw::plugins::minisign
