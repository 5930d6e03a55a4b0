#pragma once
// The device identifier: one name for this computer that every program of the suite computes
// alike, character for character, and that stays the same from one start to the next. It is
// the lower-case hexadecimal HMAC-MD5, under a key built into the programs, of four machine
// facts joined with no separator:
//
//   1. the machine id: the first line of /etc/machine-id (systemd's, or D-Bus's
//      /var/lib/dbus/machine-id where that is missing or empty), as stored;
//   2. the number of physical processor cores in decimal ("2" when it cannot be counted);
//   3. the processor's vendor string, the 12 characters of CPUID leaf 0 ("GenuineIntel");
//      "" on processors without that instruction;
//   4. the operating system's name, PRETTY_NAME of /etc/os-release (or /usr/lib/os-release),
//      as stored (Windows rewrote its product name by build number; nothing here does).
//
// The machine id and the system name must be readable; the other two always give a text.
// Nothing here needs a display or an image library: the installer front end and the uninstall
// feedback tool link this component alone.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelvo::platform::device_id {

struct IdentityFacts {
    std::string machine_id;
    std::string physical_cores;
    std::string cpu_vendor;
    std::string os_name;
};

// The key of the build (a setting of four ASCII letters, the same for all three programs).
std::string_view device_id_key();

// The facts of the machine, files read below `root` ("/" on a running system; the vendor always
// comes from the processor itself). An error names the fact that cannot be read.
base::Result<IdentityFacts> read_identity_facts(const std::filesystem::path& root);

// The four facts joined in their order.
std::string identity_text(const IdentityFacts& facts);

// HMAC-MD5 of `text` under `key`, 32 lower-case hexadecimal characters.
std::string hmac_md5_hex(std::string_view key, std::string_view text);

// Where the machine's files are read: "/" (test builds: $KELVO_MACHINE_ROOT when set).
std::filesystem::path machine_root();

// The identifier of the machine under `root` with the build's key.
base::Result<std::string> compute_device_id(const std::filesystem::path& root = machine_root());

// What the programs report in place of an identifier that cannot be computed: the empty text,
// which is what the main program's pages send while it has stored none. The installer front
// end and the uninstall feedback tool answer their pages with it, so that all three programs of
// one machine report alike.
inline constexpr std::string_view kFallbackDeviceId;
std::string device_id_or_fallback(const std::filesystem::path& root = machine_root());

// Pieces of the facts, for the tests of their sources.
//
// Distinct cores among the online processors of <root>/sys/devices/system/cpu (each core's
// processors share one core_cpus_list), or none when no processor's topology can be read.
[[nodiscard]] std::optional<unsigned> count_physical_cores(const std::filesystem::path& root);
// CPUID leaf 0: EBX, EDX, ECX, each register's bytes low first.
std::string cpu_vendor();
// The value of one variable of an os-release text, unquoted as the format says; none when the
// text does not set it.
[[nodiscard]] std::optional<std::string> os_release_value(std::string_view text,
                                                          std::string_view name);

}  // namespace kelvo::platform::device_id
