#include "platform/hardware.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "linux/root_files.hpp"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

using root_files::parse_number;
using root_files::read_text;
using root_files::trim;
using root_files::under;

// ---- processors -----------------------------------------------------------------------------

// Bits of CPUID leaf 1 EDX by the names /proc/cpuinfo gives them (bits 10 and 20 are reserved).
constexpr std::array<std::pair<std::string_view, int>, 30> kEdxFlags{{
    {"fpu", 0},      {"vme", 1},  {"de", 2},    {"pse", 3},  {"tsc", 4},    {"msr", 5},
    {"pae", 6},      {"mce", 7},  {"cx8", 8},   {"apic", 9}, {"sep", 11},   {"mtrr", 12},
    {"pge", 13},     {"mca", 14}, {"cmov", 15}, {"pat", 16}, {"pse36", 17}, {"pn", 18},
    {"clflush", 19}, {"dts", 21}, {"acpi", 22}, {"mmx", 23}, {"fxsr", 24},  {"sse", 25},
    {"sse2", 26},    {"ss", 27},  {"ht", 28},   {"tm", 29},  {"ia64", 30},  {"pbe", 31},
}};

using Fields = std::map<std::string, std::string, std::less<>>;

std::string field(const Fields& f, std::string_view key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
}

// The signature CPUID leaf 1 gives in EAX, rebuilt from the display family and model the
// kernel derived from it: families from 15 carry the excess in the extended family, and
// families 6 and 15 carry the model's high nibble in the extended model.
std::optional<std::uint32_t> signature_eax(const Fields& f) {
    const auto family = parse_number<std::uint32_t>(field(f, "cpu family"));
    const auto model = parse_number<std::uint32_t>(field(f, "model"));
    const auto stepping = parse_number<std::uint32_t>(field(f, "stepping"));
    if (!family || !model || !stepping) return std::nullopt;
    const std::uint32_t base_family = std::min<std::uint32_t>(*family, 15);
    const std::uint32_t ext_family = *family - base_family;
    std::uint32_t base_model = *model, ext_model = 0;
    if (base_family == 6 || base_family == 15) {
        base_model = *model & 0xF;
        ext_model = *model >> 4;
    }
    if (ext_family > 0xFF || ext_model > 0xF || base_model > 0xF || *stepping > 0xF)
        return std::nullopt;
    return (ext_family << 20) | (ext_model << 16) | (base_family << 8) | (base_model << 4) |
           *stepping;
}

std::string processor_id(const Fields& f) {
    auto flags = f.find("flags");
    const auto eax = signature_eax(f);
    if (flags == f.end() || !eax) return {};
    std::uint32_t edx = 0;
    std::istringstream words(flags->second);
    for (std::string w; words >> w;) {
        for (const auto& [name, bit] : kEdxFlags)
            if (w == name) edx |= std::uint32_t{1} << bit;
    }
    return fmt::format("{:08X}{:08X}", edx, *eax);
}

ProcessorInfo processor_from(const Fields& f) {
    ProcessorInfo p;
    p.name = field(f, "model name");
    p.processor_id = processor_id(f);
    p.device_id = "CPU" + field(f, "processor");
    return p;
}

// ---- display adapters -----------------------------------------------------------------------

constexpr std::uint64_t kResourceMem = 0x200;        // IORESOURCE_MEM
constexpr std::uint64_t kResourcePrefetch = 0x2000;  // IORESOURCE_PREFETCH

// The size of the largest prefetchable memory range of a PCI "resource" file, whose lines are
// "start end flags" in hexadecimal; 0 when there is none.
std::uint64_t largest_prefetchable_window(std::string_view resource) {
    std::uint64_t best = 0;
    std::istringstream lines{std::string(resource)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream parts(line);
        std::string a, b, c;
        if (!(parts >> a >> b >> c)) continue;
        const auto start = parse_number<std::uint64_t>(a, 16);
        const auto end = parse_number<std::uint64_t>(b, 16);
        const auto flags = parse_number<std::uint64_t>(c, 16);
        if (!start || !end || !flags || *end <= *start) continue;
        if ((*flags & kResourceMem) && (*flags & kResourcePrefetch))
            best = std::max(best, *end - *start + 1);
    }
    return best;
}

std::optional<AdapterMemory> adapter_memory(const fs::path& device) {
    if (auto vram = read_text(device / "mem_info_vram_total")) {
        const auto text = trim(*vram);
        if (auto bytes = parse_number<std::uint64_t>(text)) return AdapterMemory{*bytes};
        return AdapterMemory{std::string(text)};
    }
    if (auto resource = read_text(device / "resource")) {
        if (auto bytes = largest_prefetchable_window(*resource)) return AdapterMemory{bytes};
    }
    return std::nullopt;
}

std::optional<std::string> driver_version(const fs::path& root, const fs::path& device) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(device / "driver", ec);
    if (ec || target.filename().empty()) return std::nullopt;
    const std::string driver = target.filename().string();
    std::string version;
    if (auto v = read_text(under(root, "/sys/module") / driver / "version")) {
        version = std::string(trim(*v));
    } else if (auto release = read_text(under(root, "/proc/sys/kernel/osrelease"))) {
        version = std::string(trim(*release));
    }
    return version.empty() ? driver : driver + " " + version;
}

std::string adapter_name(const std::string& database, std::uint16_t vendor, std::uint16_t device) {
    const PciNames names = pci_names(database, vendor, device);
    if (names.vendor.empty()) return fmt::format("Device {:04x}:{:04x}", vendor, device);
    if (names.device.empty()) return fmt::format("{} Device {:04x}", names.vendor, device);
    return names.vendor + " " + names.device;
}

bool is_hex4(std::string_view s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

base::Result<std::vector<ProcessorInfo>> read_processors(const fs::path& root) {
    auto text = read_text(under(root, "/proc/cpuinfo"));
    if (!text) return base::err(std::move(text.error()));
    std::vector<ProcessorInfo> out;
    Fields block;
    const auto finish = [&] {
        // Blocks without a processor number (the trailing "Hardware" block of ARM kernels)
        // describe the board, not a processor.
        if (block.count("processor")) out.push_back(processor_from(block));
        block.clear();
    };
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (trim(line).empty()) {
            finish();
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        block.emplace(std::string(trim(std::string_view(line).substr(0, colon))),
                      std::string(trim(std::string_view(line).substr(colon + 1))));
    }
    finish();
    return out;
}

base::Result<std::vector<DisplayAdapter>> read_display_adapters(const fs::path& root) {
    const fs::path folder = under(root, "/sys/bus/pci/devices");
    std::error_code ec;
    std::vector<fs::path> devices;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        devices.push_back(it->path());
    if (ec) return base::err(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
    // Addresses are fixed-width ("0000:00:02.0"), so text order is bus order.
    std::sort(devices.begin(), devices.end());

    std::optional<std::string> database;
    std::vector<DisplayAdapter> out;
    for (const auto& device : devices) {
        auto cls = read_text(device / "class");
        if (!cls) continue;
        const auto class_code = parse_number<std::uint32_t>(*cls, 16);
        if (!class_code || (*class_code >> 16) != 0x03) continue;
        auto vendor_text = read_text(device / "vendor");
        auto device_text = read_text(device / "device");
        if (!vendor_text || !device_text) continue;
        const auto vendor = parse_number<std::uint16_t>(*vendor_text, 16);
        const auto product = parse_number<std::uint16_t>(*device_text, 16);
        if (!vendor || !product) continue;
        // Read once, on the first adapter; without the database the names fall back to ids.
        if (!database) database = read_text(under(root, "/usr/share/misc/pci.ids")).value_or("");

        DisplayAdapter a;
        a.pci_address = device.filename().string();
        a.vendor_id = *vendor;
        a.device_id = *product;
        a.name = adapter_name(*database, *vendor, *product);
        a.memory = adapter_memory(device);
        a.driver_version = driver_version(root, device);
        out.push_back(std::move(a));
    }
    return out;
}

base::Result<std::uint64_t> total_memory_bytes(const fs::path& root) {
    const fs::path path = under(root, "/proc/meminfo");
    auto text = read_text(path);
    if (!text) return base::err(std::move(text.error()));
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream parts(line.substr(9));
        std::string amount, unit;
        parts >> amount >> unit;
        const auto kib = parse_number<std::uint64_t>(amount);
        // The kernel writes kB meaning KiB; any other unit would be a format we do not know.
        if (!kib || unit != "kB" || *kib > UINT64_MAX / 1024)
            return base::err(fmt::format("unreadable MemTotal in {}: {}", path.string(), line));
        return *kib * 1024;
    }
    return base::err(fmt::format("no MemTotal in {}", path.string()));
}

PciNames pci_names(std::string_view database, std::uint16_t vendor, std::uint16_t device) {
    const std::string want_vendor = fmt::format("{:04x}", vendor);
    const std::string want_device = fmt::format("{:04x}", device);
    PciNames names;
    bool in_vendor = false;
    std::size_t pos = 0;
    while (pos < database.size()) {
        std::size_t eol = database.find('\n', pos);
        if (eol == std::string_view::npos) eol = database.size();
        std::string_view line = database.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() != '\t') {
            // Vendors come first; the device-class section ("C 03  Display controller") ends
            // them.
            if (in_vendor || line.starts_with("C ")) break;
            if (line.size() > 6 && is_hex4(line.substr(0, 4)) && line.substr(0, 4) == want_vendor) {
                in_vendor = true;
                names.vendor = std::string(trim(line.substr(4)));
            }
            continue;
        }
        if (!in_vendor || line.size() < 2 || line[1] == '\t') continue;  // subsystem lines
        const auto id = line.substr(1, 4);
        if (is_hex4(id) && id == want_device) {
            names.device = std::string(trim(line.substr(5)));
            break;
        }
    }
    return names;
}

}  // namespace kelvo::platform
