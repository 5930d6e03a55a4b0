// The minisign verifier against keys and signatures made by minisign itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes/minisign_cli.hpp"
#include "minisign.hpp"

namespace {

namespace ms = fw::plugins::minisign;
using kelvo::testing::base64;
using kelvo::testing::MinisignKey;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Makes two fresh key pairs and one data file per test in a temporary folder. Signatures are made
// over the file on disk, while verification reads data_, so the two must hold the same bytes.
class Minisign : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here returns from SetUp and the test body does not run, but TearDown still does,
        // with dir_ empty.
        if (!kelvo::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kelvo-minisign-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        auto k = MinisignKey::create(dir_, "trusted");
        auto o = MinisignKey::create(dir_, "other");
        ASSERT_TRUE(k && o);
        key_ = *k;
        other_ = *o;
        data_ = "#!/bin/sh\necho installer\n";
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before sign() reads it.
        std::ofstream(dir_ / "package") << data_;
    }
    void TearDown() override {
        // The error code keeps remove_all from throwing during clean-up.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // ASSERT macros return without a value and so cannot be used in a function that returns one. A
    // failure is recorded with EXPECT, and the caller goes on with an empty key.
    ms::PublicKey public_key(const MinisignKey& k) {
        auto p = ms::parse_public_key(k.public_base64);
        EXPECT_TRUE(p.ok()) << p.error();
        return p.ok() ? *p : ms::PublicKey{};
    }

    std::string sign(const MinisignKey& k, bool legacy,
                     const std::string& comment = "timestamp:1") {
        auto s = k.sign(dir_ / "package", legacy, comment);
        EXPECT_TRUE(s.has_value());
        return s.value_or("");
    }

    // Joins parsing and verifying into one status, so an error seen by a test may come from either
    // step. The signature text may be the plain file or its base64 form, as parse_signature takes
    // both.
    base::Status verify(const ms::PublicKey& key, std::string_view data, const std::string& sig) {
        auto parsed = ms::parse_signature(sig);
        if (!parsed) return base::err(parsed.error());
        return ms::verify(key, bytes_of(data), *parsed);
    }

    std::filesystem::path dir_;
    MinisignKey key_, other_;
    std::string data_;
};

TEST_F(Minisign, TheSettingIs152Base64CharactersOfTheKeyFile) {
    auto k = public_key(key_);
    // The key file's comment names the key id as minisign prints it: without leading zeros.
    std::string id = k.key_id_hex();
    // For an id of zeros alone the search gives npos, and the minimum then keeps the last digit:
    // "00A1" becomes "A1", while "0000" becomes "0".
    const std::size_t zeros = std::min(id.find_first_not_of('0'), id.size() - 1);
    id.erase(0, zeros);
    // 152 characters for an id of 16 digits; each leading zero makes the file a byte shorter.
    EXPECT_EQ(key_.public_base64.size(), (key_.public_file.size() + 2) / 3 * 4);
    // Base64 turns each started group of 3 bytes into 4 characters: 113 bytes make (113 + 2) / 3 =
    // 38 groups, hence 152 characters. A shorter id can drop the file below that, so the fixed
    // number is checked just for a full id.
    if (zeros == 0) {
        EXPECT_EQ(key_.public_base64.size(), 152u);
    }
    EXPECT_NE(key_.public_file.find("public key " + id + "\n"), std::string::npos)
        << key_.public_file;
    // The key line alone is the same key.
    auto line = key_.public_file.substr(key_.public_file.find('\n') + 1);
    auto from_line = ms::parse_public_key(line);
    ASSERT_TRUE(from_line.ok()) << from_line.error();
    EXPECT_EQ(from_line->key, k.key);
    EXPECT_EQ(from_line->key_id, k.key_id);
}

TEST_F(Minisign, PrehashedAndLegacySignaturesHoldInBothForms) {
    auto key = public_key(key_);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto file = sign(key_, legacy);
        auto parsed = ms::parse_signature(file);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->prehashed, !legacy);
        // As a file and as the manifest carries it (base64 of the file).
        EXPECT_TRUE(verify(key, data_, file).ok());
        auto s = verify(key, data_, base64(file));
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    }
}

TEST_F(Minisign, AChangedByteOrCommentOrAnotherKeyIsRefused) {
    auto key = public_key(key_);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto file = sign(key_, legacy, "timestamp:1\tfile:package");
        // The data is 25 bytes long, so the first, a middle and the last byte (0, 12 and 24) are
        // changed in turn. Flipping the lowest bit guarantees a different value, for example "#"
        // (0x23) becomes 0x22.
        for (std::size_t at : {std::size_t{0}, data_.size() / 2, data_.size() - 1}) {
            auto changed = data_;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            auto s = verify(key, changed, file);
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error(), "the signature does not match the data");
        }
        auto longer = verify(key, data_ + "\n", file);
        EXPECT_FALSE(longer.ok());

        // The trusted comment is covered by the global signature.
        auto forged = file;
        // The replacement has the same 11 characters, so the layout of the file is unchanged. The
        // signature over the data still holds, which is why the error below names the trusted
        // comment.
        forged.replace(forged.find("timestamp:1"), 11, "timestamp:2");
        auto s = verify(key, data_, forged);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), "the signature of the trusted comment does not hold");

        // Signed by another key: its id does not match.
        auto wrong = verify(key, data_, sign(other_, legacy));
        ASSERT_FALSE(wrong.ok());
        EXPECT_NE(wrong.error().find("not with the trusted key " + key.key_id_hex()),
                  std::string::npos)
            << wrong.error();

        // Another key that claims the trusted key's id still fails on the signature itself.
        auto impostor = public_key(other_);
        // With the ids equal, the check by id passes and the refusal has to come from the key
        // bytes themselves.
        impostor.key_id = key.key_id;
        EXPECT_FALSE(verify(impostor, data_, file).ok());
    }
}

TEST_F(Minisign, MalformedKeysAndSignaturesAreErrors) {
    const std::string pubkeys[] = {
        "",
        "not base64 at all!",
        base64("untrusted comment: only one line"),
        base64("untrusted comment: x\nAAAA\n"),
        // An "ED" tag is not a public-key algorithm.
        base64("untrusted comment: x\n" + base64("ED" + std::string(40, 'k')) + "\n"),
        key_.public_base64.substr(0, 100),
    };
    // The "ED" entry has 2 + 40 = 42 bytes, the length of a real key, so its tag is what fails it.
    // The last entry is valid base64, 100 characters for 75 bytes, but its key line is cut short.
    for (const auto& p : pubkeys) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(ms::parse_public_key(p).ok());
    }

    auto good = sign(key_, false);
    // Copies the signature file without the line numbered drop, counting from 0: untrusted
    // comment, signature, trusted comment, global signature. lines(3) thus keeps the first three.
    auto lines = [&](int drop) {
        std::string out;
        int n = 0;
        std::size_t pos = 0;
        while (pos < good.size()) {
            auto nl = good.find('\n', pos);
            if (n++ != drop) out += good.substr(pos, nl - pos + 1);
            pos = nl == std::string::npos ? good.size() : nl + 1;
        }
        return out;
    };
    auto bad_algorithm = good;
    // A prehashed signature starts with the tag "ED", whose base64 begins with "RU". Adding 1
    // steps over the newline, and swapping two characters for two keeps the length, so the tag
    // alone is wrong.
    bad_algorithm.replace(bad_algorithm.find("\nRU") + 1, 2, "XX");
    const std::string signatures[] = {
        "",
        "garbage",
        base64("garbage"),
        lines(3),  // no global signature
        lines(2),  // no trusted comment
        bad_algorithm,
        good.substr(0, good.size() / 2),
    };
    for (const auto& s : signatures) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(ms::parse_signature(s).ok());
    }
}

}  // namespace
