// The machine facts read from fixture trees of /proc, /sys and the PCI id database.
#include <gtest/gtest.h>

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
