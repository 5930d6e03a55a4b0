// The machine facts read from fixture trees of /proc, /sys and the PCI id database.
#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <string>
#include <variant>

#include "kelvo_test_paths.hpp"
#include "platform/hardware.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::platform::AdapterMemory;
using kelvo::platform::DisplayAdapter;
using kelvo::platform::ProcessorInfo;

fs::path fixture(const std::string& name) {
    return fs::path(KELVO_TESTS_DIR) / "platform" / "fixtures" / name;
}

TEST(Processors, NameSignatureAndNumberOfTheFirstProcessor) {
    struct Case {
        const char* root;
        std::size_t count;
        ProcessorInfo first;
    };
    const Case cases[] = {
        // Family 25 carries 10 in the extended family; model 33 splits into 2 and 1.
        {"workstation_amd", 2, {"AMD Ryzen 9 5950X 16-Core Processor", "178BFBFF00A20F10", "CPU0"}},
        {"laptop_intel_nvidia",
         4,
         {"13th Gen Intel(R) Core(TM) i7-13700H", "BFEBFBFF000B06A2", "CPU0"}},
        // A virtual processor without dts, acpi, tm and pbe.
        {"vm_no_display", 1, {"Intel(R) Xeon(R) Processor", "1F8BFBFF000A0671", "CPU0"}},
        // No model name and no x86 fields; the board block is no processor.
        {"arm_board", 2, {"", "", "CPU0"}},
        {"no_processor", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        auto list = kelvo::platform::read_processors(fixture(c.root));
        ASSERT_TRUE(list.ok()) << list.error();
        ASSERT_EQ(list->size(), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(list->front().name, c.first.name);
        EXPECT_EQ(list->front().processor_id, c.first.processor_id);
        EXPECT_EQ(list->front().device_id, c.first.device_id);
        EXPECT_EQ(list->back().device_id, "CPU" + std::to_string(c.count - 1));
    }
}

TEST(Processors, AMissingCpuinfoIsAnErrorNamingTheFile) {
    auto list = kelvo::platform::read_processors(fixture("no_such_root"));
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), "cannot read " + (fixture("no_such_root") / "proc/cpuinfo").string() +
                                ": No such file or directory");
}

std::string describe(const std::optional<AdapterMemory>& m) {
    if (!m) return "none";
    if (auto* bytes = std::get_if<std::uint64_t>(&*m)) return std::to_string(*bytes) + " bytes";
    return "text " + std::get<std::string>(*m);
}

TEST(DisplayAdapters, OnlyDisplayControllersWithNamesMemoryAndDriver) {
    struct Expected {
        std::string address, name, memory;
        std::optional<std::string> driver;
    };
    struct Case {
        const char* root;
        std::vector<Expected> adapters;
    };
    const Case cases[] = {
        // The driver's memory count wins over the memory windows; the audio function and the
        // host bridge are no display controllers.
        {"workstation_amd",
         {{"0000:0b:00.0",
           "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
           "2147483648 bytes", "amdgpu 6.1.0-18-amd64"}}},
        // Only a non-prefetchable window: no memory. The 3D controller's largest prefetchable
        // window is 8 GiB; its driver has a version of its own. Its id is in the database
        // only under another vendor.
        {"laptop_intel_nvidia",
         {{"0000:00:02.0", "Intel Corporation Raptor Lake-P [Iris Xe Graphics]", "none",
           "i915 6.1.0-18-amd64"},
          {"0000:01:00.0", "NVIDIA Corporation Device 2860", "8589934592 bytes",
           "nvidia 535.104.05"}}},
        {"vm_no_display", {}},
        // A vendor listed after the class section is no vendor; a driver without a version
        // and no kernel release leaves the driver's name alone.
        {"arm_board", {{"0001:01:00.0", "Device 1234:1111", "text unknown", "example_gpu"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        auto list = kelvo::platform::read_display_adapters(fixture(c.root));
        ASSERT_TRUE(list.ok()) << list.error();
        ASSERT_EQ(list->size(), c.adapters.size());
        for (std::size_t i = 0; i < c.adapters.size(); ++i) {
            const DisplayAdapter& a = (*list)[i];
            EXPECT_EQ(a.pci_address, c.adapters[i].address);
            EXPECT_EQ(a.name, c.adapters[i].name);
            EXPECT_EQ(describe(a.memory), c.adapters[i].memory);
            EXPECT_EQ(a.driver_version, c.adapters[i].driver);
        }
    }
}

// Intel Arc cards: the memory the driver reports, not the 256 MiB window that a card without a
// resizable BAR shows the processor.
TEST(DisplayAdapters, ArcMemoryComesFromTheDriver) {
    std::vector<std::string> asked;
    const kelvo::platform::DeviceMemoryQuery query =
        [&](const std::string& driver, const std::string& node) -> std::optional<std::uint64_t> {
        asked.push_back(driver + " " + node);
        if (driver == "i915" && node == "renderD128") return 16ull << 30;
        return std::nullopt;
    };
    struct Case {
        const char* what;
        kelvo::platform::DeviceMemoryQuery query;
        std::vector<std::string> memory;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        // i915 answers its memory-regions query on the render node; xe reports per tile.
        {"the drivers asked",
         query,
         {"17179869184 bytes", "12884901888 bytes"},
         {"i915 renderD128"}},
        // Nobody to ask (the node cannot be opened): only the window is left for i915.
        {"no device query", nullptr, {"268435456 bytes", "12884901888 bytes"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        auto list = kelvo::platform::read_display_adapters(fixture("desktop_arc"), c.query);
        ASSERT_TRUE(list.ok()) << list.error();
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0].name, "Intel Corporation DG2 [Arc A770]");
        EXPECT_EQ((*list)[1].name, "Intel Corporation Battlemage G21 [Arc B580]");
        EXPECT_EQ(
            (std::vector<std::string>{describe((*list)[0].memory), describe((*list)[1].memory)}),
            c.memory);
        EXPECT_EQ(asked, c.asked);
    }
}

// The reply of i915's memory-regions query: a head of four 32-bit words, then one record of
// 88 bytes per region (class, instance, a reserved word, the probed size, ...).
TEST(DisplayAdapters, I915MemoryRegionsReplyCountsTheDeviceRegions) {
    auto reply = [](std::vector<std::pair<std::uint16_t, std::uint64_t>> regions,
                    std::size_t cut = 0) {
        std::vector<std::uint8_t> out(16 + regions.size() * 88);
        const auto n = static_cast<std::uint32_t>(regions.size());
        std::memcpy(out.data(), &n, 4);
        for (std::size_t i = 0; i < regions.size(); ++i) {
            std::memcpy(out.data() + 16 + i * 88, &regions[i].first, 2);
            std::memcpy(out.data() + 16 + i * 88 + 8, &regions[i].second, 8);
        }
        out.resize(out.size() - cut);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint64_t> memory;
    };
    const Case cases[] = {
        {"system and one device region", reply({{0, 32ull << 30}, {1, 16ull << 30}}), 16ull << 30},
        {"two tiles", reply({{0, 8ull << 30}, {1, 4ull << 30}, {1, 4ull << 30}}), 8ull << 30},
        {"system memory only (integrated)", reply({{0, 32ull << 30}}), std::nullopt},
        {"cut short", reply({{0, 1}, {1, 16ull << 30}}, 1), std::nullopt},
        {"no head", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kelvo::platform::i915_device_memory(c.bytes), c.memory);
    }
}

TEST(DisplayAdapters, NoDeviceFolderIsAnError) {
    auto list = kelvo::platform::read_display_adapters(fixture("no_pci"));
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), "cannot list " + (fixture("no_pci") / "sys/bus/pci/devices").string() +
                                ": No such file or directory");
}

TEST(Memory, MemTotalInBytes) {
    auto bytes = kelvo::platform::total_memory_bytes(fixture("workstation_amd"));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, 17301504ull * 1024);
    EXPECT_FALSE(kelvo::platform::total_memory_bytes(fixture("arm_board")).ok());
}

TEST(PciNames, VendorsAndDevicesOfTheVendorPartOnly) {
    const std::string db =
        "# comment\r\n"
        "10de  NVIDIA Corporation\r\n"
        "\t2684  AD102 [GeForce RTX 4090]\r\n"
        "\t\t10de 167c  RTX 4090 Founders Edition\r\n"
        "8086  Intel Corporation\n"
        "\t167c  Not the subsystem above\n"
        "C 03  Display controller\n"
        "\t00  VGA compatible controller\n";
    struct Case {
        std::uint16_t vendor, device;
        const char* vendor_name;
        const char* device_name;
    };
    const Case cases[] = {
        {0x10de, 0x2684, "NVIDIA Corporation", "AD102 [GeForce RTX 4090]"},
        // Subsystem lines are not devices of the vendor.
        {0x10de, 0x167c, "NVIDIA Corporation", ""},
        {0x8086, 0x167c, "Intel Corporation", "Not the subsystem above"},
        {0x1234, 0x0000, "", ""},
    };
    for (const auto& c : cases) {
        const auto names = kelvo::platform::pci_names(db, c.vendor, c.device);
        EXPECT_EQ(names.vendor, c.vendor_name);
        EXPECT_EQ(names.device, c.device_name);
    }
}

// The running system: whatever it has, the readers answer without failing on it.
TEST(RunningSystem, ReadsThisMachine) {
    auto cpus = kelvo::platform::read_processors("/");
    ASSERT_TRUE(cpus.ok()) << cpus.error();
    EXPECT_FALSE(cpus->empty());
    auto memory = kelvo::platform::total_memory_bytes("/");
    ASSERT_TRUE(memory.ok()) << memory.error();
    EXPECT_GT(*memory, 0u);
    if (fs::exists("/sys/bus/pci/devices")) {
        auto adapters = kelvo::platform::read_display_adapters("/");
        EXPECT_TRUE(adapters.ok()) << adapters.error();
    }
}

}  // namespace
