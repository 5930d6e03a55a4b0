#include "platform/hardware.hpp"

#include <fcntl.h>
#include <i915_drm.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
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

// The memory of the xe driver's tiles (each tile<N>/physical_vram_size_bytes), summed; none
// when the device has no such tile.
std::optional<std::uint64_t> xe_tile_memory(const fs::path& device) {
    std::optional<std::uint64_t> total;
    for (int tile = 0; tile < 8; ++tile) {
        auto text = read_text(device / fmt::format("tile{}", tile) / "physical_vram_size_bytes");
        if (!text) break;
        if (auto bytes = parse_number<std::uint64_t>(*text)) total = total.value_or(0) + *bytes;
    }
    return total;
}

// The name of the device's DRM render node ("renderD128"), or "".
std::string render_node(const fs::path& device) {
    std::error_code ec;
    for (fs::directory_iterator it(device / "drm", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("renderD")) return name;
    }
    return "";
}

std::string bound_driver(const fs::path& device) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(device / "driver", ec);
    return ec ? std::string() : target.filename().string();
}

// Sources in this order, the first that gives a figure: what amdgpu reports
// (mem_info_vram_total), what xe reports per tile, the device-local memory regions that the
// DRM driver reports on the render node (i915), and only then the largest prefetchable PCI
// window, which spans the whole memory only on cards with a resizable BAR.
std::optional<AdapterMemory> adapter_memory(const fs::path& device,
                                            const DeviceMemoryQuery& query) {
    if (auto vram = read_text(device / "mem_info_vram_total")) {
        const auto text = trim(*vram);
        if (auto bytes = parse_number<std::uint64_t>(text)) return AdapterMemory{*bytes};
        return AdapterMemory{std::string(text)};
    }
    if (auto tiles = xe_tile_memory(device)) return AdapterMemory{*tiles};
    if (query) {
        const std::string node = render_node(device);
        if (!node.empty())
            if (auto bytes = query(bound_driver(device), node)) return AdapterMemory{*bytes};
    }
    if (auto resource = read_text(device / "resource")) {
        if (auto bytes = largest_prefetchable_window(*resource)) return AdapterMemory{bytes};
    }
    return std::nullopt;
}

std::optional<std::string> driver_version(const fs::path& root, const fs::path& device) {
    const std::string driver = bound_driver(device);
    if (driver.empty()) return std::nullopt;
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

std::optional<std::uint64_t> i915_device_memory(std::span<const std::uint8_t> reply) {
    // The reply is the regions' count, three reserved words and then the regions (the struct
    // ends in a flexible array, so it is read by its parts).
    constexpr std::size_t head = offsetof(drm_i915_query_memory_regions, regions);
    std::uint32_t num_regions = 0;
    if (reply.size() < head) return std::nullopt;
    std::memcpy(&num_regions, reply.data(), sizeof num_regions);
    const std::size_t room = (reply.size() - head) / sizeof(drm_i915_memory_region_info);
    if (num_regions > room) return std::nullopt;
    std::optional<std::uint64_t> total;
    for (std::size_t i = 0; i < num_regions; ++i) {
        drm_i915_memory_region_info region{};
        std::memcpy(&region, reply.data() + head + i * sizeof region, sizeof region);
        if (region.region.memory_class == I915_MEMORY_CLASS_DEVICE)
            total = total.value_or(0) + region.probed_size;
    }
    return total;
}

DeviceMemoryQuery drm_device_memory_query() {
    return [](const std::string& driver, const std::string& node) -> std::optional<std::uint64_t> {
        // The query's number means something else to every other driver.
        if (driver != "i915" || node.find('/') != std::string::npos) return std::nullopt;
        const int fd = ::open(("/dev/dri/" + node).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        drm_i915_query_item item{};
        item.query_id = DRM_I915_QUERY_MEMORY_REGIONS;
        drm_i915_query query{};
        query.num_items = 1;
        query.items_ptr = reinterpret_cast<std::uintptr_t>(&item);
        std::optional<std::uint64_t> bytes;
        // The first call tells the reply's length, the second fills it.
        if (::ioctl(fd, DRM_IOCTL_I915_QUERY, &query) == 0 && item.length > 0 &&
            item.length < (1 << 20)) {
            std::vector<std::uint8_t> reply(static_cast<std::size_t>(item.length));
            item.data_ptr = reinterpret_cast<std::uintptr_t>(reply.data());
            if (::ioctl(fd, DRM_IOCTL_I915_QUERY, &query) == 0 &&
                item.length == static_cast<std::int32_t>(reply.size()))
                bytes = i915_device_memory(reply);
        }
        ::close(fd);
        return bytes;
    };
}

base::Result<std::vector<DisplayAdapter>> read_display_adapters(const fs::path& root) {
    // Device nodes are the running system's: a fixture tree has none.
    return read_display_adapters(root, root == "/" ? drm_device_memory_query() : nullptr);
}

base::Result<std::vector<DisplayAdapter>> read_display_adapters(const fs::path& root,
                                                                const DeviceMemoryQuery& query) {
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
        a.memory = adapter_memory(device, query);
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
