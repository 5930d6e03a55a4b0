// The feedback diagnostics block and the hardware query, over fixture trees of /proc and /sys,
// fake window lists and fake monitors; and set_feedback_device_info in the running shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo_test_paths.hpp"
#include "src/lib/shell_fixture.hpp"
#include "utils/diagnostics.hpp"

namespace {

namespace fs = std::filesystem;
namespace diag = nv_screenshot_lib::utils::diagnostics;
using kelvo::platform::DisplayAdapter;
using kelvo::platform::Monitor;
using kelvo::platform::ProcessorInfo;
using kelvo::platform::WindowInfo;
using shell_test::Shell;
using shell_test::wait_for;

// The target a Records object expects unless a test names another. Blocks from
// write_feedback_block, and hardware_record called with empty options, must log under it or the
// capture fails on destruction.
constexpr const char* kWin = "nv_screenshot_lib::commands::win";

// Only joins the path and does not check that it exists; one test relies on that by asking for a
// root that is not there.
fs::path fixture(const std::string& name) {
    return fs::path(KELVO_TESTS_DIR) / "platform" / "fixtures" / name;
}

// Every record as "LEVEL message", and whether any came under another target than `target`.
class Records {
  public:
    // Takes over the process's log by installing a sink that points at this object. Capturing
    // therefore lasts exactly as long as the object, and a second Records made while the first
    // lives receives the later lines.
    explicit Records(std::string target = kWin) : target_(std::move(target)) {
        // A block of an earlier test's command call would land in this capture.
        EXPECT_TRUE(wait_for([] { return diag::blocks_in_flight() == 0; }));
        fw::log::Config cfg;
        cfg.to_stdout = false;
        // Target and message are copied into strings, so the stored lines do not depend on the
        // record once the sink returns. A foreign target is only noted here and reported by the
        // destructor, so lines() still shows the whole sequence.
        cfg.extra_sink = [this](const base::log::Record& r, std::string_view) {
            std::lock_guard l(m_);
            if (r.target != target_) foreign_.push_back(std::string(r.target));
            lines_.push_back(std::string(base::log::level_name(r.level)) + " " +
                             std::string(r.message));
        };
        EXPECT_TRUE(fw::log::init(std::move(cfg)).ok());
    }
    // The sink holds this object's address, so the log is reset before the members go away.
    // foreign_.front() is evaluated only when the expectation fails, and then the vector has an
    // element, so an empty one is never read.
    ~Records() {
        fw::log::reset();
        std::lock_guard l(m_);
        EXPECT_TRUE(foreign_.empty()) << foreign_.front();
    }
    // Returns a copy made under the lock, which callers may cut up freely. Calling it again later
    // also gives the records that arrived in between.
    std::vector<std::string> lines() const {
        std::lock_guard l(m_);
        return lines_;
    }

  private:
    std::string target_;
    // Records can come from another thread than the test's, so both the sink and the readers take
    // this lock; mutable lets the const lines() do so.
    mutable std::mutex m_;
    std::vector<std::string> lines_, foreign_;
};

WindowInfo window(std::uint32_t id, std::string app, std::string title,
                  kelvo::platform::ScreenRect frame, std::uint32_t level) {
    WindowInfo w;
    w.id = id;
    w.app_name = std::move(app);
    w.title = std::move(title);
    w.frame = frame;
    w.level = level;
    return w;
}

// Gives three windows and three monitors that are the same for each root, so tests that vary only
// the root can expect the same leading lines and differ in the hardware part alone.
diag::Sources sources(const std::string& root) {
    diag::Sources s;
    s.windows = [] {
        return base::Result<std::vector<WindowInfo>>(std::vector<WindowInfo>{
            window(0x3a0000b, "Firefox", "新标签页 — Mozilla Firefox", {-8, -4, 1936, 1048}, 0),
            window(0xffffffff, "", "", {}, 1),
            window(0x1e00003, "kelvo-screenshot", "KelvoAI截图", {760, 170, 400, 740}, 2),
        });
    };
    // The list covers a fractional scale, a negative position and a monitor that cannot be read.
    // The last one sets only its name to an error and leaves the rest at Monitor's defaults, yet
    // it still counts and gets its own line.
    s.monitors = [] {
        Monitor primary =
            kelvo::fakes::FakeMonitors::monitor("DELL U2720Q", 0, 0, 3840, 2160, 1.5f);
        primary.handle = 431;
        Monitor left = kelvo::fakes::FakeMonitors::monitor("HDMI-1", -1920, 120, 1920, 1080, 1.25f);
        left.handle = 432;
        Monitor gone;  // every property unreadable
        gone.name = base::err("the output went away");
        return base::Result<std::vector<Monitor>>(std::vector<Monitor>{primary, left, gone});
    };
    s.system_root = fixture(root);
    return s;
}

// The eight lines that sources() must produce: a count and three entries for windows, then the
// same for monitors. The printed level runs opposite to WindowInfo::level: with three windows,
// level 0 prints as 2 and level 2 as 0. IDs print as unsigned decimals, so 0xffffffff is
// 4294967295 and not -1. The unreadable monitor prints an empty name, zeros and scale 1.
const std::vector<std::string> kWindowAndMonitorLines = {
    "INFO [feedback] 当前启动的窗口数量: 3",
    "INFO [feedback] 窗口 0: ID=60817419, 应用名=Firefox, 标题=新标签页 — Mozilla Firefox, "
    "位置=(-8, -4), 尺寸=1936x1048, 层级=2",
    "INFO [feedback] 窗口 1: ID=4294967295, 应用名=, 标题=, 位置=(0, 0), 尺寸=0x0, 层级=1",
    "INFO [feedback] 窗口 2: ID=31457283, 应用名=kelvo-screenshot, 标题=KelvoAI截图, "
    "位置=(760, 170), 尺寸=400x740, 层级=0",
    "INFO [set_feedback_log] 当前检测到的显示器数量: 3",
    "INFO [set_feedback_log] 显示器 0: ID=431, 名称=DELL U2720Q, 位置=(0, 0), 分辨率=3840x2160, "
    "缩放=1.5",
    "INFO [set_feedback_log] 显示器 1: ID=432, 名称=HDMI-1, 位置=(-1920, 120), "
    "分辨率=1920x1080, 缩放=1.25",
    "INFO [set_feedback_log] 显示器 2: ID=0, 名称=, 位置=(0, 0), 分辨率=0x0, 缩放=1",
};

// Builds the heading and six field lines from a record. Tests that pass the record they got or
// expect thereby check that the log and the returned values agree.
std::vector<std::string> summary(const diag::HardwareInfo& h) {
    return {"INFO === 系统硬件信息 ===",
            "INFO CPU名称: " + h.cpu_name,
            "INFO 处理器ID: " + h.processor_id,
            "INFO 设备ID: " + h.cpu_device_id,
            "INFO 显卡名称: " + h.gpu_name,
            "INFO 显卡内存: " + h.gpu_memory,
            "INFO 显卡驱动: " + h.gpu_driver_version};
}

// Appends the lists in argument order, which the comma fold guarantees by working from left to
// right. An empty list adds nothing, so cases without extra lines need no special treatment.
template <class... V>
std::vector<std::string> join(V... parts) {
    std::vector<std::string> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

TEST(FeedbackBlock, WindowsMonitorsAndHardwareInOrder) {
    Records records;
    diag::write_feedback_block(sources("laptop_intel_nvidia"));
    // The adapter without a memory field is reported first, then the one with memory is converted:
    // 8589934592 / 1073741824 = 8, written with one decimal as 8.0 GB. System memory and the
    // closing line follow the summary.
    EXPECT_EQ(records.lines(),
              join(kWindowAndMonitorLines,
                   std::vector<std::string>{"INFO 显卡没有AdapterRAM字段",
                                            "INFO 显卡内存转换: 8589934592 bytes -> 8.0 GB"},
                   summary({"13th Gen Intel(R) Core(TM) i7-13700H", "BFEBFBFF000B06A2", "CPU0",
                            "NVIDIA Corporation Device 2860", "8.0 GB", "nvidia 535.104.05"}),
                   std::vector<std::string>{"INFO 系统内存: 32 GB", "INFO ===================="}));
}

TEST(FeedbackBlock, HardwareOfEachFixtureMachine) {
    struct Case {
        const char* root;
        std::vector<std::string> before;  // the query's own lines before the summary
        diag::HardwareInfo record;
        // The number as printed before " GB"; a whole number has no decimals, so 8 and not 8.0.
        const char* memory;
    };
    // An empty adapter list and a failed listing look different: the first leaves the three
    // adapter fields empty and logs nothing extra, the second fills them with 未知 and warns. The
    // arm_board row shows that a processor with neither name nor ID still counts as found, so the
    // query succeeds with empty fields.
    const Case cases[] = {
        {"workstation_amd",
         {"INFO 显卡内存转换: 2147483648 bytes -> 2.0 GB"},
         {"AMD Ryzen 9 5950X 16-Core Processor", "178BFBFF00A20F10", "CPU0",
          "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
          "2.0 GB", "amdgpu 6.1.0-18-amd64"},
         "16.5"},
        // No display controller: three empty adapter fields.
        {"vm_no_display",
         {},
         {"Intel(R) Xeon(R) Processor", "1F8BFBFF000A0671", "CPU0", "", "", ""},
         "8"},
        // Memory the driver reports as no number; no /proc/meminfo counts as 0.
        {"arm_board",
         {"WARN 无法解析显卡内存字符串: unknown"},
         {"", "", "CPU0", "Device 1234:1111", "未知", "example_gpu"},
         "0"},
        {"no_pci",
         {"WARN 显卡查询失败: cannot list " + (fixture("no_pci") / "sys/bus/pci/devices").string() +
          ": No such file or directory，仅返回CPU信息"},
         {"Intel(R) Xeon(R) Processor", "00000BFF000A0671", "CPU0", "未知", "未知", "未知"},
         "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // A new capture for each machine, so the lines of the previous one are not in the
        // comparison.
        Records records;
        diag::write_feedback_block(sources(c.root));
        auto lines = records.lines();
        // Stops the test when the block is too short, since erasing more lines than there are
        // would be undefined behaviour.
        ASSERT_GE(lines.size(), kWindowAndMonitorLines.size());
        lines.erase(lines.begin(), lines.begin() + kWindowAndMonitorLines.size());
        EXPECT_EQ(lines,
                  join(c.before, summary(c.record),
                       std::vector<std::string>{std::string("INFO 系统内存: ") + c.memory + " GB",
                                                "INFO ===================="}));
    }
}

TEST(FeedbackBlock, FailuresReplaceTheirSectionAndTheRestIsStillWritten) {
    Records records;
    diag::Sources s;
    s.windows = [] {
        return base::Result<std::vector<WindowInfo>>(base::err("cannot open display"));
    };
    s.monitors = [] { return base::Result<std::vector<Monitor>>(base::err("no RandR")); };
    s.system_root = fixture("no_processor");
    // The three parts fail independently: each logs its own error and the next one still runs. The
    // processor error appears twice, once bare from the query and once with the block's prefix.
    diag::write_feedback_block(s);
    // A failed query writes neither the memory nor the closing line.
    EXPECT_EQ(records.lines(), (std::vector<std::string>{
                                   "ERROR [feedback] 获取窗口列表失败: cannot open display",
                                   "ERROR [set_feedback_log] 获取显示器列表失败: no RandR",
                                   "ERROR 未找到CPU信息",
                                   "ERROR 获取硬件信息失败: 未找到CPU信息",
                               }));

    // Made while the first capture still exists; from here on the lines go to this one, so it
    // starts empty. It is also destroyed first, and the log is then reset twice.
    Records again;
    s.windows = [] { return base::Result<std::vector<WindowInfo>>(std::vector<WindowInfo>{}); };
    s.monitors = [] { return base::Result<std::vector<Monitor>>(std::vector<Monitor>{}); };
    s.system_root = fixture("no_such_root");
    // hardware_log writes its own error lines into the same capture, ahead of the block's.
    EXPECT_FALSE(diag::hardware_log(s.system_root).ok());
    diag::write_feedback_block(s);
    const std::string cause = "CPU查询失败: cannot read " +
                              (fixture("no_such_root") / "proc/cpuinfo").string() +
                              ": No such file or directory";
    const auto lines = again.lines();
    // Two lines from the direct hardware_log call plus four from the block: two zero counts, the
    // query's error and the prefixed one. The comparison below skips the first two.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"INFO [feedback] 当前启动的窗口数量: 0",
                                        "INFO [set_feedback_log] 当前检测到的显示器数量: 0",
                                        "ERROR " + cause, "ERROR 获取硬件信息失败: " + cause}));
}

// ---- choosing the adapter -------------------------------------------------------------------

DisplayAdapter adapter(std::string name, std::optional<kelvo::platform::AdapterMemory> memory,
                       std::optional<std::string> driver = "i915 6.1.0") {
    // memory has three kinds of value: nullopt for an adapter without the field, a number of
    // bytes, or a text that may or may not be a number. The choice treats each differently.
    DisplayAdapter a;
    a.name = std::move(name);
    a.memory = std::move(memory);
    a.driver_version = std::move(driver);
    return a;
}

// One fixed processor, so that the results below vary only with the adapters.
const std::vector<ProcessorInfo> kCpu = {{"Intel(R) Core(TM) Ultra 7 155H", "ID", "CPU0"}};

TEST(HardwareRecord, AdapterChoiceAndMemoryText) {
    using M = kelvo::platform::AdapterMemory;
    struct Case {
        const char* what;
        std::vector<DisplayAdapter> adapters;
        std::vector<std::string> lines;  // before the summary
        std::string name, memory, driver;
    };
    // The first adapter whose memory is neither missing, 0, "0" nor empty is chosen; a text that
    // is no number qualifies too. If none qualifies, the first adapter is taken with unknown
    // memory. 4293918720 is 1 MiB below 4 GiB, about 3.999, hence 4.0; 18446744073709551616 is
    // 2^64, one more than 64 bits hold. Adapters without the field are all logged before the
    // conversion line. Numbers given as text are logged without the word bytes.
    const Case cases[] = {
        {"memory 0 is skipped for a later adapter with memory",
         {adapter("A", M{std::uint64_t{0}}), adapter("B", M{std::uint64_t{2147483648}}, "xe 1")},
         {"INFO 显卡内存转换: 2147483648 bytes -> 2.0 GB"},
         "B",
         "2.0 GB",
         "xe 1"},
        {"just under 4 GiB rounds to 4.0",
         {adapter("A", M{std::uint64_t{4293918720}})},
         {"INFO 显卡内存转换: 4293918720 bytes -> 4.0 GB"},
         "A",
         "4.0 GB",
         "i915 6.1.0"},
        {"only adapters with memory 0: the first one, memory unknown",
         {adapter("A", M{std::uint64_t{0}}, std::nullopt), adapter("B", M{std::string("0")})},
         {},
         "A",
         "未知",
         ""},
        {"an empty text is no memory; a number text with a plus sign is",
         {adapter("A", M{std::string()}), adapter("B", M{std::string("+4293918720")})},
         {"INFO 显卡内存转换: +4293918720 -> 4.0 GB"},
         "B",
         "4.0 GB",
         "i915 6.1.0"},
        {"a text that is no number counts as memory but reads as unknown",
         {adapter("A", M{std::string("about 4 GB")}), adapter("B", M{std::uint64_t{1}})},
         {"WARN 无法解析显卡内存字符串: about 4 GB"},
         "A",
         "未知",
         "i915 6.1.0"},
        {"a number beyond 64 bits is no number",
         {adapter("A", M{std::string("18446744073709551616")})},
         {"WARN 无法解析显卡内存字符串: 18446744073709551616"},
         "A",
         "未知",
         "i915 6.1.0"},
        {"each adapter without memory is named once, also after the chosen one",
         {adapter("A", std::nullopt), adapter("B", M{std::uint64_t{1073741824}}),
          adapter("C", std::nullopt)},
         {"INFO 显卡没有AdapterRAM字段", "INFO 显卡没有AdapterRAM字段",
          "INFO 显卡内存转换: 1073741824 bytes -> 1.0 GB"},
         "B",
         "1.0 GB",
         "i915 6.1.0"},
        {"no adapter at all", {}, {}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Records records;
        auto r = diag::hardware_record(kCpu, c.adapters, {});
        ASSERT_TRUE(r.ok()) << r.error();
        // A missing driver version is expected as an empty string, while unknown memory is 未知; the
        // two are not interchangeable.
        const diag::HardwareInfo expected{kCpu[0].name, "ID", "CPU0", c.name, c.memory, c.driver};
        EXPECT_EQ(*r, expected);
        EXPECT_EQ(records.lines(), join(c.lines, summary(expected)));
    }
}

// With default options hardware_record returns its failure and logs nothing itself, so the ERROR
// lines seen in the block tests are written by its callers.
TEST(HardwareRecord, ProcessorFailures) {
    const base::Result<std::vector<DisplayAdapter>> failed_adapters = base::err("no PCI");
    Records records;
    auto listing =
        diag::hardware_record(base::err("cannot read /proc/cpuinfo"), failed_adapters, {});
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error(), "CPU查询失败: cannot read /proc/cpuinfo");
    // Without a processor the failed adapter listing is not reported either.
    auto none = diag::hardware_record(std::vector<ProcessorInfo>{}, failed_adapters, {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "未找到CPU信息");
    EXPECT_TRUE(records.lines().empty());
}

// The three points, compared with the default style: a memory text that is no number is kept as
// the result instead of 未知, the query writes the closing line itself after a success, and a failed
// adapter listing is warned about before the processor is checked.
TEST(HardwareRecord, TheLocalModelCopyDiffersInItsThreePoints) {
    const std::string target = "nv_screenshot_lib::setup::system";
    const diag::QueryOptions local{target, diag::QueryStyle::LocalModel};
    using M = kelvo::platform::AdapterMemory;
    {
        // Each block has its own capture for this target, and the first is gone before the second
        // begins; a line under the default target would fail the destructor's check.
        Records records(target);
        auto r =
            diag::hardware_record(kCpu, std::vector{adapter("A", M{std::string("4 GB")})}, local);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->gpu_memory, "4 GB");
        EXPECT_EQ(records.lines(),
                  join(std::vector<std::string>{"WARN 无法解析显卡内存字符串: 4 GB"}, summary(*r),
                       std::vector<std::string>{"INFO ===================="}));
    }
    {
        Records records(target);
        const base::Result<std::vector<DisplayAdapter>> failed = base::err("no PCI");
        auto r = diag::hardware_record(kCpu, failed, local);
        ASSERT_TRUE(r.ok());
        // No closing line after a failed adapter listing.
        EXPECT_EQ(records.lines(),
                  join(std::vector<std::string>{"WARN 显卡查询失败: no PCI，仅返回CPU信息"},
                       summary(*r)));
        auto none = diag::hardware_record(std::vector<ProcessorInfo>{}, failed, local);
        EXPECT_EQ(none.error(), "未找到CPU信息");
        // The earlier call ended with summary lines, so a warning in last place can only come from
        // this second call.
        EXPECT_EQ(records.lines().back(), "WARN 显卡查询失败: no PCI，仅返回CPU信息");
    }
}

TEST(Numbers, GibibytesAndShortestDecimals) {
    EXPECT_EQ(diag::gib_one_decimal(0), "0.0");
    EXPECT_EQ(diag::gib_one_decimal(2147483648ull), "2.0");
    EXPECT_EQ(diag::gib_one_decimal(4293918720ull), "4.0");
    // 268435456 bytes are exactly 0.25 GiB; the tie goes to the even digit, giving 0.2 and not
    // 0.3.
    EXPECT_EQ(diag::gib_one_decimal(268435456ull), "0.2");
    EXPECT_EQ(diag::shortest_decimal(16.5), "16.5");
    EXPECT_EQ(diag::shortest_decimal(16.0), "16");
    // 16318412 KiB divided by 1048576 gives GiB; the text has just enough digits to read back as
    // the same double.
    EXPECT_EQ(diag::shortest_decimal(16318412.0 / 1048576.0), "15.562450408935547");
    EXPECT_EQ(diag::shortest_decimal(1e-7), "0.0000001");
    // The float must be formatted as a float: widened to double first, 1.1f would print as
    // 1.10000002384185791.
    EXPECT_EQ(diag::shortest_decimal(1.1f), "1.1");
    EXPECT_EQ(diag::shortest_decimal(1.0f), "1");
}

// ---- the command ----------------------------------------------------------------------------

TEST(SetFeedbackDeviceInfo, RepliesNullAtOnceThenWritesTheBlockThenTellsThePages) {
    Shell shell;
    shell.start();
    // Managed before the dispatch, so the command reads the fixture machine and not the one
    // running the test.
    ASSERT_TRUE(shell.handle().manage(std::make_shared<diag::Sources>(sources("workstation_amd"))));
    std::mutex m;
    std::vector<std::string> at_event;  // the log when the event arrived
    int events = 0;
    // The log is copied at the moment the event arrives. The closing line must be in that copy,
    // which proves the event is sent after the block and not merely at about the same time.
    shell.handle().listen(std::string(diag::kBlockWrittenEvent), [&](const fw::Event& e) {
        std::lock_guard l(m);
        EXPECT_TRUE(e.payload.is_null());
        at_event = shell.log.lines();
        ++events;
    });
    testing::internal::CaptureStdout();
    // The dispatch runs on the shell's main thread, and the answer is checked there before
    // anything else can run on that thread.
    auto answer = shell.on_main([&] {
        auto d = shell.dispatch("set_feedback_device_info", {});
        // Answered before the handler returned to the dispatcher: a sync reply.
        EXPECT_EQ(d.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        return d;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    // The command prints this one line to standard output; the block itself goes to the log.
    EXPECT_EQ(out, "set_feedback_log\n");
    ASSERT_TRUE(answer.handled);
    ASSERT_EQ(answer.answer.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    // get() is called twice, which works only on a shared future; a plain one gives its value
    // once.
    EXPECT_TRUE(answer.answer.get().ok);
    EXPECT_EQ(answer.answer.get().value, nullptr);

    // The block is written after the reply, so the test has to wait for it; events is read under
    // the lock the listener takes.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard l(m);
        return events == 1;
    }));
    // Set-up tasks of the shell may log meanwhile: look at the block's own lines only.
    std::lock_guard l(m);
    std::vector<std::string> block;
    // Keeps lines tagged [feedback], lines that mention memory and the closing line. Monitor and
    // processor lines are left out, so only the ends of the block are checked here.
    for (const auto& line : at_event)
        if (line.find("[feedback]") != std::string::npos ||
            line.find("内存") != std::string::npos || line == "INFO ====================")
            block.push_back(line);
    // Stops before front() and back(), which are undefined on an empty vector.
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.front(), "INFO [feedback] 当前启动的窗口数量: 3");
    EXPECT_EQ(block.back(), "INFO ====================");
    EXPECT_EQ(block[block.size() - 2], "INFO 系统内存: 16.5 GB");
}

}  // namespace
