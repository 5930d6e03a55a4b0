#include "platform/device_id.hpp"

#include <glib.h>

#include <cstdlib>
#include <set>

#include <fmt/format.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "linux/root_files.hpp"

namespace kelvo::platform::device_id {

namespace {

namespace fs = std::filesystem;
using root_files::read_text;
using root_files::trim;
using root_files::under;

#ifndef KELVO_DEVICE_ID_KEY
#error "KELVO_DEVICE_ID_KEY is a build setting (platform/CMakeLists.txt)"
#endif
constexpr std::string_view kKey = KELVO_DEVICE_ID_KEY;
static_assert(kKey.size() == 4, "the device-identifier key is four ASCII letters");

// The first file of the list that can be read; the error names the last one tried.
base::Result<std::string> first_readable(const fs::path& root,
                                         std::initializer_list<std::string_view> paths) {
    base::Result<std::string> text = base::err("no file");
    for (auto path : paths) {
        text = read_text(under(root, path));
        if (text) break;
    }
    return text;
}

// The first of the two copies that holds an id. An empty /etc/machine-id is what an image
// built for many machines ships (systemd fills it at the first boot); D-Bus's copy is then the
// one this machine has.
base::Result<std::string> machine_id(const fs::path& root) {
    std::string why;
    for (std::string_view path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto text = read_text(under(root, path));
        if (!text) {
            why = text.error();
            continue;
        }
        // One line of 32 hexadecimal digits, ended by a line feed; taken as stored otherwise.
        std::string line = text->substr(0, text->find('\n'));
        if (!trim(line).empty()) return line;
        why = fmt::format("{} is empty", path);
    }
    return base::err("machine id: " + why);
}

base::Result<std::string> os_name(const fs::path& root) {
    auto text = first_readable(root, {"/etc/os-release", "/usr/lib/os-release"});
    if (!text) return base::err("system name: " + text.error());
    auto name = os_release_value(*text, "PRETTY_NAME");
    if (!name) return base::err("system name: os-release sets no PRETTY_NAME");
    return std::move(*name);
}

}  // namespace

std::string_view device_id_key() {
    return kKey;
}

std::optional<unsigned> count_physical_cores(const fs::path& root) {
    const fs::path cpus = under(root, "/sys/devices/system/cpu");
    std::set<std::string> cores;
    std::error_code ec;
    for (fs::directory_iterator it(cpus, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4 || !name.starts_with("cpu") ||
            name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        // core_cpus_list since Linux 5.6, thread_siblings_list before (and still beside it).
        // Offline processors have no topology and are not counted.
        auto list = read_text(it->path() / "topology" / "core_cpus_list");
        if (!list) list = read_text(it->path() / "topology" / "thread_siblings_list");
        if (list && !trim(*list).empty()) cores.emplace(trim(*list));
    }
    if (cores.empty()) return std::nullopt;
    return static_cast<unsigned>(cores.size());
}

std::string cpu_vendor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return "";
    std::string vendor;
    for (unsigned reg : {ebx, edx, ecx})
        for (int byte = 0; byte < 4; ++byte)
            vendor += static_cast<char>((reg >> (8 * byte)) & 0xff);
    return vendor;
#else
    return "";
#endif
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=')
            continue;
        std::string_view raw = line.substr(name.size() + 1);
        std::string value;
        if (!raw.empty() && raw.front() == '\'') {
            // Single quotes: everything up to the closing quote, as written.
            raw.remove_prefix(1);
            value = raw.substr(0, raw.find('\''));
        } else {
            // Double quotes, or none: a backslash takes the next character literally.
            const bool quoted = !raw.empty() && raw.front() == '"';
            if (quoted) raw.remove_prefix(1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (quoted && raw[i] == '"') break;
                if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value += raw[i];
            }
        }
        // The last assignment wins, as when a shell sources the file.
        found = std::move(value);
    }
    return found;
}

base::Result<IdentityFacts> read_identity_facts(const fs::path& root) {
    auto id = machine_id(root);
    if (!id) return base::err(std::move(id.error()));
    auto system = os_name(root);
    if (!system) return base::err(std::move(system.error()));
    IdentityFacts facts;
    facts.machine_id = std::move(*id);
    const auto cores = count_physical_cores(root);
    facts.physical_cores = cores ? std::to_string(*cores) : "2";
    facts.cpu_vendor = cpu_vendor();
    facts.os_name = std::move(*system);
    return facts;
}

std::string identity_text(const IdentityFacts& facts) {
    return facts.machine_id + facts.physical_cores + facts.cpu_vendor + facts.os_name;
}

std::string hmac_md5_hex(std::string_view key, std::string_view text) {
    gchar* hex = g_compute_hmac_for_data(G_CHECKSUM_MD5,
                                         reinterpret_cast<const guchar*>(key.data()), key.size(),
                                         reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string out(hex);
    g_free(hex);
    return out;
}

fs::path machine_root() {
#if KELVO_TEST_HOOKS
    if (const char* root = std::getenv("KELVO_MACHINE_ROOT"); root && *root) return root;
#endif
    return "/";
}

std::string device_id_or_fallback(const fs::path& root) {
    auto id = compute_device_id(root);
    return id ? std::move(*id) : std::string(kFallbackDeviceId);
}

base::Result<std::string> compute_device_id(const fs::path& root) {
    auto facts = read_identity_facts(root);
    if (!facts) return base::err(std::move(facts.error()));
    return hmac_md5_hex(kKey, identity_text(*facts));
}

}  // namespace kelvo::platform::device_id
