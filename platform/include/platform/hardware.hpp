#pragma once
// Facts about the machine: its processor, its graphics adapters and its memory, as Linux reports
// them in /proc, /sys and the PCI id database (/usr/share/misc/pci.ids). Every path is taken
// below a root folder, "/" on a running system, so that tests can hand in a fixture tree. Each
// call reads the files afresh; nothing is cached. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform {

// One logical processor of /proc/cpuinfo.
struct ProcessorInfo {
    // "model name" (for example "12th Gen Intel(R) Core(TM) i7-1260P"); "" when the kernel
    // gives none, as on most ARM machines.
    std::string name;
    // x86 only: the processor signature as the CPUID instruction's leaf 1 gives it, EDX (the
    // feature bits, rebuilt from "flags") then EAX (stepping, model and family, rebuilt from the
    // decimal fields), 16 upper-case hexadecimal digits ("BFEBFBFF000906A3"); "" when the
    // kernel does not give those fields.
    std::string processor_id;
    // "CPU" followed by the kernel's number of the processor ("CPU0").
    std::string device_id;
};

// Memory of an adapter as read: a byte count, or the text of a source that holds something
// other than a plain decimal number (kept so that the caller can report it).
using AdapterMemory = std::variant<std::uint64_t, std::string>;

// A PCI device of the display controller class (base class 0x03: VGA, XGA, 3D, other).
struct DisplayAdapter {
    std::string pci_address;  // "0000:03:00.0"
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    // "<vendor> <device>" from pci.ids ("Intel Corporation DG2 [Arc A770]"); for ids the
    // database does not know, "<vendor> Device <dddd>" or "Device <vvvv>:<dddd>" as lspci says.
    std::string name;
    // The dedicated memory the driver reports: amdgpu's mem_info_vram_total, xe's
    // tile<N>/physical_vram_size_bytes (summed), or i915's device-local memory regions asked on
    // the render node; else the size of the device's largest prefetchable memory window (a BAR:
    // on cards with a resizable BAR it spans the whole memory, otherwise only the part the
    // processor can see at once, 256 MiB on many cards); none when the device has none of these.
    std::optional<AdapterMemory> memory;
    // "<driver> <version>": the bound kernel driver and its module version, or the kernel
    // release for drivers built with the kernel ("amdgpu 6.1.0-18-amd64", "nvidia 535.104.05");
    // none when no driver is bound.
    std::optional<std::string> driver_version;
};

// Every processor block of <root>/proc/cpuinfo in the kernel's order. Fails when the file
// cannot be read; a file without processor blocks gives an empty list.
base::Result<std::vector<ProcessorInfo>> read_processors(const std::filesystem::path& root);

// The display adapters under <root>/sys/bus/pci/devices in PCI address order, named from
// <root>/usr/share/misc/pci.ids. Fails when the device folder cannot be listed; a device whose
// files vanish while they are read is skipped.
base::Result<std::vector<DisplayAdapter>> read_display_adapters(const std::filesystem::path& root);

// The device-local memory in bytes that the DRM driver `driver` reports on the render node
// `node` ("renderD128" of /dev/dri); none when it gives none.
using DeviceMemoryQuery =
    std::function<std::optional<std::uint64_t>(const std::string& driver, const std::string& node)>;
// The same with the driver query of one's choice (none: no device is asked). The one above asks
// the running system's devices (i915's memory-regions query) for the root "/" only.
base::Result<std::vector<DisplayAdapter>> read_display_adapters(const std::filesystem::path& root,
                                                                const DeviceMemoryQuery& query);
DeviceMemoryQuery drm_device_memory_query();
// The sum of the device-class regions in the reply of i915's memory-regions query; none when it
// holds none or is cut short.
std::optional<std::uint64_t> i915_device_memory(std::span<const std::uint8_t> reply);

// MemTotal of <root>/proc/meminfo in bytes.
base::Result<std::uint64_t> total_memory_bytes(const std::filesystem::path& root);

// Vendor and device names of an id pair in a pci.ids text (the part before the device-class
// section); "" for a name it does not hold.
struct PciNames {
    std::string vendor;
    std::string device;
};
PciNames pci_names(std::string_view database, std::uint16_t vendor, std::uint16_t device);

}  // namespace kelvo::platform
