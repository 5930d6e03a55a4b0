// The start-up services that read the machine and write the store: the local-model hardware
// check over fixture trees, the device identifier with the save defaults, the memory monitor
// over a fixture process tree and real files, and the clean-up of the pins' and previews' folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo_test_paths.hpp"
#include "platform/device_id.hpp"
#include "setup/memory_monitoring.hpp"
#include "setup/system.hpp"
#include "src/lib/shell_fixture.hpp"
#include "utils/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace system_setup = nv_screenshot_lib::setup::system;
namespace monitoring = nv_screenshot_lib::setup::memory_monitoring;
using nv_screenshot_lib::utils::diagnostics::HardwareInfo;
using shell_test::Shell;

// Feeds the services prepared folder trees or hand-filled values in place of the real machine, so
// the results do not depend on the computer that runs the tests. A test that touches the store
// makes a Shell, calls the service with its handle and a root folder, then looks at the stored
// keys, the captured log and, where there is one, the returned value. stored() and put() reach the
// store through that same handle, so a key can be seeded before the call and read after it. Tests
// that write files do so in a TempDir of their own. Log texts are compared literally, so rewording
// a message in a service means changing it here as well.
fs::path fixture(const std::string& name) {
    return fs::path(KELVO_TESTS_DIR) / "platform" / "fixtures" / name;
}

// Null is passed as the default, so a failed read, a missing key and a stored null all come back
// as nullopt. A test that expects nullopt therefore cannot tell these three apart, while a stored
// false or 0 still comes back as a value.
std::optional<fw::Json> stored(const Shell& shell, const std::string& key) {
    auto v = nv_screenshot_lib::utils::store::get_store_value(shell.handle(), key, fw::Json());
    if (!v || v->is_null()) return std::nullopt;
    return *v;
}

// The ASSERT needs a function that returns void, and on a failed write it leaves only this helper:
// the test is marked as failed but goes on with the key unset.
void put(const Shell& shell, const std::string& key, fw::Json value) {
    ASSERT_TRUE(nv_screenshot_lib::utils::store::set_store_value(shell.handle(), key, value).ok());
}

// Owns a fresh folder for the length of a scope. The removal at the end deletes symbolic links
// themselves and not what they point to, which matters for the tests that plant links in here.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp() replaces the six X in place, so this has to be a writable array and not a
        // pointer to a literal. The path takes its own copy of the text before the array goes out
        // of scope.
        char name[] = "/tmp/kelvo-startup-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps every byte as it is on disk, which the trim test needs for its carriage
// returns and invalid UTF-8. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes are written out before the caller goes on to the code under test.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Splits at feeds only: a carriage return stays at the end of its line, and a last piece without a
// feed counts as a line. "a\nb" and "a\nb\n" both give two lines, so a check for the final feed
// has to compare the raw text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// ---- the local-model check ------------------------------------------------------------------

constexpr std::uint64_t kGib = 1ull << 30;

// Each row is compared with the complete log, so a step that must not run, such as the adapter
// check for an Ultra processor, would show up as an extra line.
TEST(LocalModelCheck, DecisionLinesForEachKindOfMachine) {
    struct Case {
        const char* cpu;
        const char* gpu;
        const char* gpu_memory;
        // An empty value means that the amount of memory could not be found out. The log then
        // shows 0 GB, but the refusal has a text of its own, different from the one for too little
        // memory.
        std::optional<std::uint64_t> memory;
        bool yes;
        std::vector<std::string> reasons;  // between the first line and the conclusion
    };
    const std::string intel = "Intel(R) Core(TM) ";
    // The two lines that 32 GiB of system memory produces once the processor is known to be an
    // Intel Core. Rows with another amount spell theirs out.
    const std::vector<std::string> mem32 = {"INFO 系统内存: 32 GB", "INFO ===================="};
    // Takes both lists by value, so joining onto mem32 or onto a row's reasons leaves the original
    // as it was for the next use.
    auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Two separate rules are covered. An Ultra is judged by system memory alone, with 24 GiB
    // included: 16 GiB plus half a GiB is logged as 16.5 GB and refused. An i5, i7 or i9 of
    // generation 12 to 14 needs an Intel Arc adapter with strictly more than 1 GB: "1.0 GB" is
    // refused, "4.0 GB" passes, and a text that holds no number counts as 0. Whole amounts are
    // logged without decimals, so "4.0 GB" becomes "4 GB".
    const Case cases[] = {
        {"Intel(R) Core(TM) Ultra 7 155H", "", "", 32 * kGib, true,
         with(mem32,
              {"INFO 检测到Intel Core Ultra系列CPU", "INFO Ultra系列满足内存要求，支持本地模型"})},
        // Exactly 24 GiB is enough; the adapter is never looked at.
        {"Intel(R) Core(TM) Ultra 5 125U",
         "未知",
         "未知",
         24 * kGib,
         true,
         {"INFO 系统内存: 24 GB", "INFO ====================", "INFO 检测到Intel Core Ultra系列CPU",
          "INFO Ultra系列满足内存要求，支持本地模型"}},
        {"Intel(R) Core(TM) Ultra 7 155H",
         "",
         "",
         16 * kGib + kGib / 2,
         false,
         {"INFO 系统内存: 16.5 GB", "INFO ====================",
          "INFO 检测到Intel Core Ultra系列CPU", "INFO Ultra系列系统内存不足24GB，当前: 16.5 GB"}},
        {"Intel(R) Core(TM) Ultra 7 155H",
         "",
         "",
         std::nullopt,
         false,
         {"INFO 系统内存: 0 GB", "INFO ====================", "INFO 检测到Intel Core Ultra系列CPU",
          "INFO 无法获取系统内存信息，Ultra系列需要24GB以上内存"}},
        // A mobile 12th generation part counts as generation 12.
        {"12th Gen Intel(R) Core(TM) i7-1260P", "Intel Corporation DG2 [Arc A770]", "4.0 GB",
         32 * kGib, true,
         with(mem32, {"INFO 检测到Intel Core 12代i5/i7/i9 CPU", "INFO Intel Arc显卡内存: 4 GB",
                      "INFO Intel Arc显卡内存满足要求: 4 GB > 1 GB"})},
        {"13th Gen Intel(R) Core(TM) i5-13400", "Intel Corporation DG2 [Arc A380]", "1.0 GB",
         32 * kGib, false,
         with(mem32, {"INFO 检测到Intel Core 13代i5/i7/i9 CPU", "INFO Intel Arc显卡内存: 1 GB",
                      "INFO Intel Arc显卡内存不满足要求: 1 GB <= 1 GB"})},
        // A memory text without "GB" is read whole.
        {"14th Gen Intel(R) Core(TM) i9-14900K", "Intel(R) Arc(TM) B580 Graphics", "12.5",
         32 * kGib, true,
         with(mem32, {"INFO 检测到Intel Core 14代i5/i7/i9 CPU", "INFO Intel Arc显卡内存: 12.5 GB",
                      "INFO Intel Arc显卡内存满足要求: 12.5 GB > 1 GB"})},
        {"14th Gen Intel(R) Core(TM) i7-14700", "Intel Corporation DG2 [Arc A750]", "未知",
         32 * kGib, false,
         with(mem32, {"INFO 检测到Intel Core 14代i5/i7/i9 CPU", "INFO Intel Arc显卡内存: 0 GB",
                      "INFO Intel Arc显卡内存不满足要求: 0 GB <= 1 GB"})},
        {"13th Gen Intel(R) Core(TM) i7-13700", "Intel(R) UHD Graphics 770", "0.2 GB", 32 * kGib,
         false,
         with(mem32, {"INFO 检测到Intel Core 13代i5/i7/i9 CPU",
                      "INFO 非Intel Arc系列显卡，不支持本地模型: Intel(R) UHD Graphics 770"})},
        // An "Arc" of another maker is no Intel Arc.
        {"13th Gen Intel(R) Core(TM) i7-13700H", "NVIDIA Arc-like 4090", "24.0 GB", 32 * kGib,
         false,
         with(mem32, {"INFO 检测到Intel Core 13代i5/i7/i9 CPU",
                      "INFO 非Intel Arc系列显卡，不支持本地模型: NVIDIA Arc-like 4090"})},
        {"12th Gen Intel(R) Core(TM) i3-12100", "Intel Corporation DG2 [Arc A770]", "16.0 GB",
         32 * kGib, false,
         with(mem32, {"INFO 不支持的CPU型号: 12th Gen Intel(R) Core(TM) i3-12100 "
                      "(仅支持Ultra系列或i5/i7/i9 12-14代)"})},
        {"11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", "", "", 32 * kGib, false,
         with(mem32, {"INFO 不支持的CPU型号: 11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz "
                      "(仅支持Ultra系列或i5/i7/i9 12-14代)"})},
        // Not an Intel Core: the memory is not even read.
        {"AMD Ryzen 9 5950X 16-Core Processor",
         "",
         "",
         32 * kGib,
         false,
         {"INFO 非Intel Core系列CPU: AMD Ryzen 9 5950X 16-Core Processor"}},
        {"Intel(R) Celeron(R) N4020 CPU @ 1.10GHz",
         "",
         "",
         32 * kGib,
         false,
         {"INFO 非Intel Core系列CPU: Intel(R) Celeron(R) N4020 CPU @ 1.10GHz"}},
        {"", "", "", 32 * kGib, false, {"INFO 非Intel Core系列CPU: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        // Made anew for each row, because the comparison below takes in the whole log and lines of
        // an earlier row would break it.
        kelvo::fakes::LogCapture log;
        // Only the three fields that the rows vary are filled in; the others keep their defaults,
        // and the expected lines mention none of them.
        HardwareInfo info;
        info.cpu_name = c.cpu;
        info.gpu_name = c.gpu;
        info.gpu_memory = c.gpu_memory;
        EXPECT_EQ(system_setup::decide_local_model_support(info, c.memory), c.yes);
        auto expected = with({"INFO 开始检查设备兼容性..."}, c.reasons);
        // The closing line is derived from the expected answer, so the log and the returned value
        // are held to agree with each other.
        expected.push_back(c.yes ? "INFO 设备支持本地模型运行" : "INFO 设备不支持本地模型运行");
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST(LocalModelCheck, FixtureMachinesLogTheirQueryAndStoreTheAnswer) {
    Shell shell;
    // A 12th generation desktop with an Arc card; the integrated adapter reports no memory.
    shell.log.clear();
    auto arc =
        system_setup::check_local_model_support(shell.handle(), fixture("desktop_intel_arc"));
    // Stops the test on a failure, since the result is dereferenced on the next line.
    ASSERT_TRUE(arc.ok()) << arc.error();
    EXPECT_TRUE(*arc);
    EXPECT_EQ(stored(shell, "device_can_use_local"), fw::Json(true));
    // The whole log in order: adapter query, summary, decision. The card's 17179869184 bytes
    // divided by 1073741824 give 16, which the query turns into the text "16.0 GB"; the decision
    // reads the number back out of that text and logs it as "16 GB".
    EXPECT_EQ(shell.log.lines(), (std::vector<std::string>{
                                     "INFO 显卡没有AdapterRAM字段",
                                     "INFO 显卡内存转换: 17179869184 bytes -> 16.0 GB",
                                     "INFO === 系统硬件信息 ===",
                                     "INFO CPU名称: 12th Gen Intel(R) Core(TM) i7-12700K",
                                     "INFO 处理器ID: BFEBFBFF000B06A2",
                                     "INFO 设备ID: CPU0",
                                     "INFO 显卡名称: Intel Corporation DG2 [Arc A770]",
                                     "INFO 显卡内存: 16.0 GB",
                                     "INFO 显卡驱动: i915 6.1.0-18-amd64",
                                     "INFO ====================",
                                     "INFO 开始检查设备兼容性...",
                                     "INFO 系统内存: 32 GB",
                                     "INFO ====================",
                                     "INFO 检测到Intel Core 12代i5/i7/i9 CPU",
                                     "INFO Intel Arc显卡内存: 16 GB",
                                     "INFO Intel Arc显卡内存满足要求: 16 GB > 1 GB",
                                     "INFO 设备支持本地模型运行",
                                 }));

    // The same generation with an NVIDIA card: no, written over the earlier yes.
    auto nvidia =
        system_setup::check_local_model_support(shell.handle(), fixture("laptop_intel_nvidia"));
    ASSERT_TRUE(nvidia.ok());
    EXPECT_FALSE(*nvidia);
    EXPECT_EQ(stored(shell, "device_can_use_local"), fw::Json(false));
    // The log was not cleared after the first run, but that run was matched in full above and did
    // not hold this line, so it can only come from the second.
    EXPECT_TRUE(
        shell.log.has("INFO 非Intel Arc系列显卡，不支持本地模型: NVIDIA Corporation Device 2860"));

    // An Ultra without a readable PCI tree: the adapter is unknown, the summary has no closing
    // line, and 32 GiB admit it.
    shell.log.clear();
    auto ultra = system_setup::check_local_model_support(shell.handle(), fixture("ultra_laptop"));
    ASSERT_TRUE(ultra.ok());
    EXPECT_TRUE(*ultra);
    const auto lines = shell.log.lines();
    // Guards the fixed indexes below: reading lines[8] from a shorter log would be out of range.
    ASSERT_GE(lines.size(), 10u);
    // Only the two ends of the warning are checked; what the failed listing reports in between is
    // left open.
    EXPECT_TRUE(lines[0].starts_with("WARN 显卡查询失败: cannot list ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("，仅返回CPU信息")) << lines[0];
    EXPECT_EQ(lines[7], "INFO 显卡驱动: 未知");
    EXPECT_EQ(lines[8], "INFO 开始检查设备兼容性...");
    EXPECT_EQ(lines.back(), "INFO 设备支持本地模型运行");
}

TEST(LocalModelCheck, AnUnreadableTreeLeavesTheKeyAsItWas) {
    TempDir tree;
    fs::create_directories(tree.path / "proc");
    // The processor file is a link to nothing: the processor listing fails.
    fs::create_symlink(tree.path / "gone", tree.path / "proc" / "cpuinfo");
    // Runs once with an earlier yes in the store and once with no key. The first shows that a
    // failed query does not turn the answer into no, the second that it does not create the key.
    for (auto before : {std::optional<fw::Json>(true), std::optional<fw::Json>()}) {
        Shell shell;
        if (before) put(shell, "device_can_use_local", *before);
        // Drops whatever the set-up logged, since the list below must be the complete log of the
        // call.
        shell.log.clear();
        auto r = system_setup::check_local_model_support(shell.handle(), tree.path);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("CPU查询失败: cannot read ")) << r.error();
        // The same failure is logged twice, first as the processor query reports it and then with
        // the prefix of the hardware check. The caller receives the text without that prefix.
        EXPECT_EQ(shell.log.lines(), (std::vector<std::string>{
                                         "ERROR " + r.error(),
                                         "ERROR 获取硬件信息失败: " + r.error(),
                                     }));
        // Two empty optionals compare equal, so the round without a key is covered by this same
        // line.
        EXPECT_EQ(stored(shell, "device_can_use_local"), before);
    }
}

// ---- device identifier and save defaults ----------------------------------------------------

TEST(DeviceIdAndDefaults, FreshStoreGetsTheIdentifierAndTheThreeDefaults) {
    Shell shell;
    const fs::path root = fixture("identity/workstation");
    system_setup::init_device_id_and_save_settings(shell.handle(), root);
    // The expected identifier is computed from the same tree and not written out. This checks that
    // the service uses the given root and stores the result unchanged, not how the identifier is
    // formed.
    const std::string id = kelvo::platform::device_id::compute_device_id(root).value();
    EXPECT_EQ(stored(shell, "deviceId"), fw::Json(id));
    EXPECT_TRUE(shell.log.has("INFO deviceId: " + id));
    EXPECT_EQ(stored(shell, "save_time"), fw::Json("permanent"));
    EXPECT_EQ(stored(shell, "copy_auto_save"), fw::Json(true));
    EXPECT_EQ(stored(shell, "manual_save"), fw::Json(true));
}

// A key that is present is kept even when its type or spelling is unexpected: "INIT" is not
// "init", and the number 7, the text "yes" and the number 0 stay as they are. A false must survive
// too, so a test for truth instead of presence would overwrite a user's choice. The missing key is
// covered by the fresh store test above.
TEST(DeviceIdAndDefaults, StoredChoicesStayAndOnlyInitOrMissingBecomeDefaults) {
    struct Case {
        const char* key;
        fw::Json before;
        fw::Json after;
    };
    const Case cases[] = {
        {"save_time", "init", "permanent"},
        {"save_time", "7d", "7d"},
        {"save_time", "30d", "30d"},
        {"save_time", "permanent", "permanent"},
        {"save_time", "INIT", "INIT"},
        {"save_time", 7, 7},
        {"copy_auto_save", false, false},
        {"copy_auto_save", true, true},
        {"copy_auto_save", "yes", "yes"},
        {"manual_save", false, false},
        {"manual_save", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + (" " + fw::dump_json(c.before)));
        // A new store for each row, because the call fills in the other defaults as well and these
        // would carry over into the next row.
        Shell shell;
        put(shell, c.key, c.before);
        system_setup::init_device_id_and_save_settings(shell.handle(),
                                                       fixture("identity/workstation"));
        EXPECT_EQ(stored(shell, c.key), c.after);
    }
}

// The two halves of the call are independent: a failure to compute the identifier is logged,
// writes nothing over the old value and does not keep the save defaults from being set.
TEST(DeviceIdAndDefaults, AMachineWithoutItsIdentityKeepsTheOldIdentifierButGetsTheDefaults) {
    Shell shell;
    put(shell, "deviceId", "0123456789abcdef0123456789abcdef");
    system_setup::init_device_id_and_save_settings(shell.handle(),
                                                   fixture("identity/no_machine_id"));
    EXPECT_EQ(stored(shell, "deviceId"), fw::Json("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(
        shell.log.contains("ERROR [init_device_id_and_save_settings] 无法计算设备ID: "
                           "machine id: cannot read "));
    EXPECT_EQ(stored(shell, "save_time"), fw::Json("permanent"));
    EXPECT_EQ(stored(shell, "copy_auto_save"), fw::Json(true));
}

// ---- memory monitor -------------------------------------------------------------------------

TEST(MemoryMonitor, ChildrenAndGrandchildrenAreCountedAndSummed) {
    // 100 has two children (200, 300); 200 has two (201, 202), 300 one whose memory cannot be
    // read (301); 2011 is a great-grandchild and 400 belongs to someone else.
    auto f = monitoring::tally(fixture("proc_tree"), 100);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->children, 2u);
    EXPECT_EQ(f->grandchildren, 3u);
    // The amounts are in KiB. Five processes are counted but only four terms are summed: 301 adds
    // to the count and nothing to the memory, and process 100 itself is in neither. The sums are
    // 215140 / 1024, about 210.1, and below 83968 / 1024, exactly 82.0, the figures that the
    // record line prints.
    EXPECT_DOUBLE_EQ(f->working_set_mib, (40960 + 20480 + 102400 + 51300) / 1024.0);
    EXPECT_DOUBLE_EQ(f->private_mib, (10240 + 2048 + 61440 + 10240) / 1024.0);

    std::tm at{};
    // std::tm counts years from 1900 and months from zero, so 125 and 0 stand for January 2025 and
    // print as "2501". The single-digit day, hour, minute and second check the padding to two
    // digits.
    at.tm_year = 125;
    at.tm_mon = 0;
    at.tm_mday = 2;
    at.tm_hour = 9;
    at.tm_min = 5;
    at.tm_sec = 7;
    EXPECT_EQ(monitoring::record_line(at, *f),
              "250102 09:05:07 | 进程: 2+3=5 | 内存: 210.1MB(工作集) 82.0MB(私有)\n");
    // An empty tally still formats as a complete line of zeros; leaving out the record when there
    // are no children is up to monitor_cycle().
    EXPECT_EQ(monitoring::record_line(at, {}),
              "250102 09:05:07 | 进程: 0+0=0 | 内存: 0.0MB(工作集) 0.0MB(私有)\n");
    // A process without children, and no /proc at all.
    EXPECT_EQ(monitoring::tally(fixture("proc_tree"), 400)->children, 0u);
    // A missing process tree is an error and not a tally of zero, so it cannot be mistaken for a
    // process without children.
    EXPECT_FALSE(monitoring::tally(fixture("no_such_root"), 100).ok());
}

TEST(MemoryMonitor, EachCycleAppendsOneRecordWhileThereAreChildren) {
    TempDir dir;
    const fs::path log = dir.path / monitoring::kLogName;
    // Without children the file is made, and stays empty.
    ASSERT_TRUE(monitoring::monitor_cycle(log, {fixture("proc_tree"), 400}).ok());
    ASSERT_TRUE(fs::exists(log));
    // Creating the file and writing a record are separate steps: a cycle without children does
    // only the first.
    EXPECT_EQ(fs::file_size(log), 0u);
    // These cycles go on with the file made above. Exactly three lines afterwards show that each
    // cycle appends and does not overwrite, and that the childless one left nothing behind.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(monitoring::monitor_cycle(log, {fixture("proc_tree"), 100}).ok());
    const auto lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 3u);
    // The front of each record is the time of the run, so only the part that follows from the
    // fixture is compared.
    for (const auto& l : lines)
        EXPECT_TRUE(l.ends_with(" | 进程: 2+3=5 | 内存: 210.1MB(工作集) 82.0MB(私有)")) << l;

    // A folder in the file's place ends the monitor.
    const fs::path folder = dir.path / "taken";
    fs::create_directories(folder);
    EXPECT_FALSE(monitoring::monitor_cycle(folder, {fixture("proc_tree"), 100}).ok());
}

TEST(MemoryMonitor, TrimKeepsTheLastThousandLinesOnceTheFileReachesFiveMebibytes) {
    TempDir dir;
    const fs::path log = dir.path / monitoring::kLogName;
    auto fill = [&](std::size_t size, const std::string& line_end, bool invalid_utf8) {
        std::string text;
        for (int n = 0; text.size() < size; ++n) {
            text += fmt::format("line {:06} ", n);
            // These bytes are no valid UTF-8. The expected text is built from raw bytes, so a trim
            // that replaced or dropped them while decoding would fail the comparison.
            if (invalid_utf8) text += "\xff\xfe\xc3";
            text += std::string(80, 'x') + line_end;
        }
        text.resize(size);
        write_file(log, text);
        return text;
    };
    struct Case {
        const char* what;
        std::size_t size;
        const char* line_end;
        bool invalid_utf8;
    };
    const Case cases[] = {
        {"just below the limit", monitoring::kTrimSize - 1, "\n", false},
        {"at the limit", monitoring::kTrimSize, "\n", false},
        {"carriage returns", monitoring::kTrimSize + 100, "\r\n", false},
        {"invalid UTF-8, 6 MiB", 6 * 1024 * 1024, "\n", true},
        {"larger than a trim reads", 12 * 1024 * 1024, "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = fill(c.size, c.line_end, c.invalid_utf8);
        ASSERT_TRUE(monitoring::trim_memory_log(log).ok());
        const std::string after = read_file(log);
        // The limit itself belongs to the trimmed sizes. One byte less, and the file has to stay
        // identical byte for byte.
        if (c.size < monitoring::kTrimSize) {
            EXPECT_EQ(after, before);
            continue;
        }
        auto lines = lines_of(before);
        // The cut of fill() may end inside a line: that last piece is a line of its own.
        std::vector<std::string> kept(lines.end() - 1000, lines.end());
        std::string expected;
        for (auto& l : kept) {
            // A return before a feed belongs to the line end and is dropped with it, so "\r\n" is
            // written back as "\n". The last piece is exempt: a cut between the two would leave a
            // return with no feed after it, which is content. Comparing addresses picks out the
            // last element itself and not a line with equal text.
            if (!l.empty() && l.back() == '\r' && &l != &kept.back()) l.pop_back();
            expected += l + "\n";
        }
        EXPECT_EQ(after, expected);
        EXPECT_EQ(lines_of(after).size(), 1000u);
    }

    // At the limit with fewer lines than kept: every line is written back, each with a feed.
    write_file(log, std::string(monitoring::kTrimSize - 1, 'y') + "\nlast");
    ASSERT_TRUE(monitoring::trim_memory_log(log).ok());
    // The file holds two lines in kTrimSize + 4 bytes, and the trim makes it one byte longer. The
    // bound is the number of lines and not the size, so a trimmed file may still be above the
    // limit.
    EXPECT_EQ(read_file(log), std::string(monitoring::kTrimSize - 1, 'y') + "\nlast\n");
    // No file is no error; nothing is left beside the log.
    EXPECT_TRUE(monitoring::trim_memory_log(dir.path / "none.log").ok());
    // One entry means that no helper file of a trim is left over and that the call for the missing
    // file did not create it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// What an earlier run left for pins and previews goes before any window opens; a link is removed
// itself (what it points to stays), a folder that is not empty stays, other files stay.
TEST(TransientFolders, PinsAndPreviewsAreEmptiedWithoutFollowingLinks) {
    TempDir dir;
    const fs::path& local = dir.path;
    fs::create_directories(local / "Pins" / "kept");
    fs::create_directories(local / "Previews");
    fs::create_directories(local / "Screenshots");
    auto write = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "png"; };
    write(local / "Pins" / "1700000000000.png");
    write(local / "Pins" / "kept" / "inner.png");
    write(local / "Previews" / "work.png");
    write(local / "Screenshots" / "shot.png");
    fs::create_symlink(local / "Screenshots" / "shot.png", local / "Pins" / "link.png");
    // Entering this link, or deleting recursively through it, would cost the screenshot behind it,
    // which the check on Screenshots below would show.
    fs::create_directory_symlink(local / "Screenshots", local / "Previews" / "folder");

    system_setup::clean_transient_folders(local);

    // Sorted because a directory iterator gives its entries in no defined order. It throws when
    // the folder does not exist, so the empty list expected for Previews also shows that the
    // folder itself remains.
    auto names = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names(local / "Pins"), std::vector<std::string>{"kept"});
    // The file inside "kept" must survive as well: the clean-up may try to remove a subfolder but
    // must not empty it first.
    EXPECT_EQ(names(local / "Pins" / "kept"), std::vector<std::string>{"inner.png"});
    EXPECT_EQ(names(local / "Previews"), std::vector<std::string>{});
    EXPECT_EQ(names(local / "Screenshots"), std::vector<std::string>{"shot.png"});

    // A profile without the folders, or with a link in place of one, is left alone.
    TempDir fresh;
    // Nothing is compared after this call; it has to return without throwing although the profile
    // folder does not exist.
    system_setup::clean_transient_folders(fresh.path / "missing");
    // Here the link stands in for Pins itself. Listing through it would reach the real screenshots
    // and treat them as leftover pins, so the folder has to be checked for being a link before its
    // entries are touched.
    fs::create_directory_symlink(local / "Screenshots", fresh.path / "Pins");
    system_setup::clean_transient_folders(fresh.path);
    EXPECT_EQ(names(local / "Screenshots"), std::vector<std::string>{"shot.png"});
}

}  // namespace
