// The device identifier: its digest, its four facts read from fixture trees, and the processor
// vendor against what the kernel says of the processor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "kelvo_test_paths.hpp"
#include "platform/device_id.hpp"

namespace {

namespace fs = std::filesystem;
namespace id = kelvo::platform::device_id;

fs::path fixture(const std::string& name) {
    return fs::path(KELVO_TESTS_DIR) / "platform" / "fixtures" / "identity" / name;
}

TEST(DeviceId, DigestIsHmacMd5InLowerCaseHex) {
    // RFC 2202's first two HMAC-MD5 cases, then the four-letter key over an identity text
    // (digests computed apart from this code).
    EXPECT_EQ(id::hmac_md5_hex(std::string(16, '\x0b'), "Hi There"),
              "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(id::hmac_md5_hex("Jefe", "what do ya want for nothing?"),
              "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(id::hmac_md5_hex("kvsd",
                               "6f1e0c2d9a8b4c7d8e9f0a1b2c3d4e5f4GenuineIntelDebian "
                               "GNU/Linux 12 (bookworm)"),
              "4bf8126f5186242075679a2f4c8f7f16");

    const std::string_view key = id::device_id_key();
    ASSERT_EQ(key.size(), 4u);
    for (char c : key) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << key;
}

TEST(DeviceId, EachFactChangesTheIdentifierInItsPlace) {
    const id::IdentityFacts base{"6f1e0c2d9a8b4c7d8e9f0a1b2c3d4e5f", "4", "GenuineIntel",
                                 "Debian GNU/Linux 12 (bookworm)"};
    EXPECT_EQ(id::identity_text(base),
              "6f1e0c2d9a8b4c7d8e9f0a1b2c3d4e5f4GenuineIntelDebian GNU/Linux 12 (bookworm)");
    auto digest = [](const id::IdentityFacts& f) {
        return id::hmac_md5_hex("kvsd", id::identity_text(f));
    };
    auto cores = base;
    cores.physical_cores = "8";
    auto vendor = base;
    vendor.cpu_vendor = "AuthenticAMD";
    EXPECT_EQ(digest(cores), "71f00129b873557a36640aff18940e80");
    EXPECT_EQ(digest(vendor), "cfefa03a87d2e4c0dfc0991b9e270f77");
    auto machine = base;
    machine.machine_id[0] = '7';
    auto system = base;
    system.os_name = "Debian GNU/Linux 13 (trixie)";
    EXPECT_NE(digest(machine), digest(base));
    EXPECT_NE(digest(system), digest(base));
}

TEST(DeviceId, FactsFromTheirFilesAndTheirFallbacks) {
    struct Case {
        const char* root;
        id::IdentityFacts facts;  // the vendor is the processor's own
    };
    const Case cases[] = {
        // Eight processors on four cores, one more offline; the machine id's line feed is not
        // part of it.
        {"workstation",
         {"6f1e0c2d9a8b4c7d8e9f0a1b2c3d4e5f", "4", "", "Debian GNU/Linux 12 (bookworm)"}},
        // D-Bus's machine id, without a line feed; os-release in /usr/lib with escapes; the
        // older topology file.
        {"older", {"0123456789abcdef0123456789abcdef", "2", "", "Some \"Quoted\" $Name"}},
        // No topology to count: the cores read "2". Single quotes.
        {"bare", {"ffffffffffffffffffffffffffffffff", "2", "", "Bare Linux"}},
        // An empty /etc/machine-id (an image not booted yet): D-Bus's copy is the machine's.
        {"blank_machine_id", {"00112233445566778899aabbccddeeff", "2", "", "Image Linux"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        auto facts = id::read_identity_facts(fixture(c.root));
        ASSERT_TRUE(facts.ok()) << facts.error();
        EXPECT_EQ(facts->machine_id, c.facts.machine_id);
        EXPECT_EQ(facts->physical_cores, c.facts.physical_cores);
        EXPECT_EQ(facts->cpu_vendor, id::cpu_vendor());
        EXPECT_EQ(facts->os_name, c.facts.os_name);
        auto computed = id::compute_device_id(fixture(c.root));
        ASSERT_TRUE(computed.ok());
        EXPECT_EQ(*computed, id::hmac_md5_hex(id::device_id_key(), id::identity_text(*facts)));
        // The same machine gives the same identifier every time.
        EXPECT_EQ(*computed, id::compute_device_id(fixture(c.root)).value());
    }
}

TEST(DeviceId, AMissingMachineIdOrSystemNameGivesNoIdentifier) {
    auto no_id = id::compute_device_id(fixture("no_machine_id"));
    ASSERT_FALSE(no_id.ok());
    EXPECT_TRUE(no_id.error().starts_with("machine id: cannot read ")) << no_id.error();
    auto nameless = id::compute_device_id(fixture("nameless"));
    ASSERT_FALSE(nameless.ok());
    EXPECT_EQ(nameless.error(), "system name: os-release sets no PRETTY_NAME");
    EXPECT_FALSE(id::compute_device_id(fixture("no_such_root")).ok());
    // What the programs report then.
    EXPECT_EQ(id::device_id_or_fallback(fixture("no_machine_id")), "");
    EXPECT_EQ(id::device_id_or_fallback(fixture("workstation")),
              id::compute_device_id(fixture("workstation")).value());
}

TEST(DeviceId, OsReleaseValuesAreUnquotedAsTheFormatSays) {
    struct Case {
        const char* text;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='it is \"so\"'\n", "it is \"so\""},
        {"PRETTY_NAME=\"a \\\"b\\\" \\\\ \\$c \\`d\\`\"", "a \"b\" \\ $c `d`"},
        {"  PRETTY_NAME=\"padded\"  \r\n", "padded"},
        {"# PRETTY_NAME=\"commented\"\nNAME=x\n", std::nullopt},
        {"PRETTY_NAME_SHORT=x\nXPRETTY_NAME=y\n", std::nullopt},
        {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "second"},
        {"PRETTY_NAME=\n", ""},
        {"PRETTY_NAME=\"统信 UOS\"\n", "统信 UOS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(id::os_release_value(c.text, "PRETTY_NAME"), c.value);
    }
}

TEST(DeviceId, TheVendorIsWhatTheKernelReadsFromTheSameInstruction) {
#if defined(__x86_64__) || defined(__i386__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, vendor;
    while (std::getline(cpuinfo, line)) {
        if (line.starts_with("vendor_id")) {
            vendor = line.substr(line.find(':') + 2);
            break;
        }
    }
    ASSERT_FALSE(vendor.empty());
    EXPECT_EQ(id::cpu_vendor(), vendor);
    EXPECT_EQ(id::cpu_vendor().size(), 12u);
#else
    EXPECT_EQ(id::cpu_vendor(), "");
#endif
}

TEST(DeviceId, CoresOfThisMachineAreAtMostItsProcessors) {
    auto cores = id::count_physical_cores("/");
    ASSERT_TRUE(cores.has_value());
    EXPECT_GE(*cores, 1u);
    EXPECT_LE(*cores, std::thread::hardware_concurrency());
}

}  // namespace
