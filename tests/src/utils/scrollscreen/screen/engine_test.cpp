// The long capture's engine in-process, over a fake wheel and a desktop that shows a scrolling
// synthetic page: an automatic capture grows into the page; a paused one takes exactly one step
// per accepted turn of the user's wheel and discards turns during a step; continue resumes after
// its tip unless paused again; a stop during a step leaves nothing behind for the next capture;
// a wheel held by another program makes the start fail before anything is captured or scrolled.
#include <gtest/gtest.h>

#include "fw/fs_scope.hpp"
#include "long_capture_fixture.hpp"
#include "platform/image_files.hpp"
#include "shrunk_reference.hpp"

namespace long_capture_test {
namespace {

using kelvo::fakes::wait_for;
using namespace std::chrono_literals;

constexpr const char* kEndOfPage = "截图失败: 拼接失败: 匹配点不足，拼接失败";

ScrollingDesktop::PageWindow page(std::uint32_t notches) {
    ScrollingDesktop::PageWindow w;
    w.spec.header = 48;
    w.spec.footer = 24;
    w.spec.seed = 5;
    w.spec.content_height = (w.height - 72) + notches * w.notch;
    return w;
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    auto b = platform::read_file(path);
    return b ? std::move(*b) : std::vector<std::uint8_t>{};
}

// No notch waits for the hook and no step is under way.
bool settled(LongCaptureApp& t) {
    auto& s = screen::shared();
    return wait_for(
        [&] { return t.wheel->quiet() && !s.IS_COMPUTING.load() && s.ACTIVE_WORKERS.load() == 0; },
        10s);
}

TEST(LongCapture, AnAutomaticCaptureGrowsIntoThePageAndAStopLeavesNothing) {
    LongCaptureApp t(page(4));
    ASSERT_TRUE(t.start_capture(800, 600, 100, 100, 1.255).ok());
    EXPECT_TRUE(t.printed.has("鼠标钩子安装成功"));
    EXPECT_TRUE(t.printed.has("滚动监听器已启动"));
    EXPECT_TRUE(t.printed.has("scale_factor: 1.255"));
    EXPECT_TRUE(t.printed.has("绘制选区x:100,y:100,width:800,height:600"));
    const std::uint32_t last = t.desktop->last_offset();
    ASSERT_TRUE(wait_for([&] { return t.desktop->offset() == last; }, 20s));
    // The frame after the page's end is its predecessor again: nothing to stitch, the image and
    // the overlay stay as they were.
    ASSERT_TRUE(t.wait_printed(kEndOfPage));
    t.pause(true);
    ASSERT_TRUE(settled(t));
    const int updates = t.updates();
    EXPECT_EQ(updates, 1 + 4);
    EXPECT_TRUE(t.picture() == t.desktop->truth(last));
    // The file follows once the picture has stood still.
    EXPECT_TRUE(t.written_work_image() == t.desktop->truth(last));
    const auto written = bytes_of(t.work_image());
    // The workers read the scale as whole hundredths.
    EXPECT_TRUE(t.printed.has("scale_factor: 1.25"));

    // One more turn at the end of the page, by hand: it fails and changes nothing.
    t.wheel->turn(Direction::Down);
    ASSERT_TRUE(t.wait_printed(kEndOfPage, 2));
    ASSERT_TRUE(settled(t));
    EXPECT_TRUE(t.picture() == t.desktop->truth(last));
    EXPECT_EQ(bytes_of(t.work_image()), written);
    EXPECT_EQ(t.updates(), updates);

    ASSERT_TRUE(t.stop_capture().ok());
    EXPECT_FALSE(fs::exists(t.work_image()));
    EXPECT_TRUE(t.printed.has("screen_scroll.png 已删除"));
    ASSERT_TRUE(wait_for([&] { return !t.wheel->hooked(); }));
    ASSERT_TRUE(t.wait_printed("自动滚动线程已结束"));
    ASSERT_TRUE(t.wait_printed("监听线程已结束"));
    EXPECT_TRUE(t.printed.has("鼠标钩子已卸载"));
    EXPECT_EQ(t.events(kPanel, "scroll_screenshot_click_stop").size(), 1u);
    // The wheel belongs to the windows again.
    t.wheel->turn(Direction::Up);
    EXPECT_EQ(t.desktop->offset(), last - 100);
    EXPECT_FALSE(t.printed.has("删除 screen_scroll.png 失败: No such file or directory"));
}

TEST(LongCapture, WhilePausedEachAcceptedTurnIsOneNotchAndOneStep) {
    LongCaptureApp t(page(12));
    ASSERT_TRUE(t.start_capture().ok());
    ASSERT_TRUE(wait_for([&] { return t.updates() >= 2; }, 10s));
    t.pause(true);
    ASSERT_TRUE(settled(t));
    const auto injected = t.wheel->injected().size();
    std::uint32_t offset = t.desktop->offset();
    int updates = t.updates();

    // A turn toward the user: swallowed and replaced by one injected notch down, which scrolls.
    t.wheel->turn(Direction::Down);
    ASSERT_TRUE(wait_for([&] { return t.updates() == updates + 1; }, 10s));
    EXPECT_EQ(t.desktop->offset(), offset + 100);
    EXPECT_TRUE(t.printed.has("向下滚动10像素"));
    auto answers = t.wheel->answers();
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[answers.size() - 2], std::pair(Direction::Down, Verdict::Swallow));
    EXPECT_EQ(answers.back(), std::pair(Direction::Down, Verdict::Pass));
    // The step tells the overlay before it lets the next turn in: a turn made as the update
    // arrives may still meet it.
    ASSERT_TRUE(settled(t));

    // Turns during a step are discarded: two in a row move the content one notch.
    const int blocked = t.printed.count("计算进行中，阻止所有滚动事件");
    t.wheel->turn(Direction::Down);
    t.wheel->turn(Direction::Down);
    ASSERT_TRUE(wait_for([&] { return t.updates() == updates + 2; }, 10s));
    ASSERT_TRUE(settled(t));
    EXPECT_EQ(t.desktop->offset(), offset + 200);
    EXPECT_EQ(t.printed.count("计算进行中，阻止所有滚动事件"), blocked + 1);

    // A tilt to the right counts as a turn away from the user: one vertical notch up, and an
    // upward step (a change of direction).
    t.wheel->turn(Direction::Right);
    ASSERT_TRUE(wait_for([&] { return t.desktop->offset() == offset + 100; }, 10s));
    ASSERT_TRUE(settled(t));
    EXPECT_TRUE(t.printed.has("检测到滚动方向改变，清除重叠高度缓存"));

    // Nothing but the three replacements was injected while paused.
    EXPECT_EQ(t.wheel->injected().size(), injected + 3);
}

TEST(LongCapture, ContinueResumesAfterItsTipUnlessPausedAgain) {
    LongCaptureApp t(page(30));
    ASSERT_TRUE(t.start_capture().ok());
    t.pause(true);
    ASSERT_TRUE(settled(t));
    // The start's own tip went as soon as the scrolling found the pointer in the region (or
    // stays for the continue to take over, when the pause came first).
    const auto before = t.events(kPanel, "show_scroll_tip").size();

    // Continued and paused again at once: the tip comes and goes, the capture stays paused.
    t.pause(false);
    t.pause(true);
    ASSERT_TRUE(
        wait_for([&] { return t.events(kPanel, "show_scroll_tip").size() == before + 2; }, 5s));
    const auto injected = t.wheel->injected().size();
    std::this_thread::sleep_for(500ms);  // past the moment the tip's thread would resume
    EXPECT_EQ(t.wheel->injected().size(), injected);
    auto tips = t.events(kPanel, "show_scroll_tip");
    EXPECT_EQ(tips[before].payload, fw::Json(true));
    EXPECT_EQ(tips[before + 1].payload, fw::Json(false));

    // Continued: the scrolling resumes once the tip has been shown, not at once.
    const auto continued = std::chrono::steady_clock::now();
    t.pause(false);
    ASSERT_TRUE(wait_for([&] { return t.wheel->injected().size() > injected; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - continued, 2100ms);
}

TEST(LongCapture, AStopDuringAStepLeavesNothingForTheNextCapture) {
    LongCaptureApp t(page(20));
    ASSERT_TRUE(t.start_capture().ok());
    t.desktop->close_gate();
    ASSERT_TRUE(wait_for([&] { return t.desktop->gate_reached(); }, 10s));
    ASSERT_TRUE(t.stop_capture().ok());
    EXPECT_TRUE(t.printed.has("还有1个处理线程未完成,但不再等待"));
    EXPECT_FALSE(fs::exists(t.work_image()));
    t.desktop->open_gate();
    ASSERT_TRUE(t.wait_printed("[长截图] 长截图已结束，丢弃本次截图"));
    // The late step wrote nothing and told nobody.
    EXPECT_FALSE(fs::exists(t.work_image()));
    EXPECT_EQ(t.updates(), 1);
    ASSERT_TRUE(wait_for([&] { return !t.wheel->hooked(); }));

    // A new capture at once runs clean, from where the page stands.
    const std::uint32_t first = t.desktop->offset();
    ASSERT_TRUE(t.start_capture().ok());
    EXPECT_EQ(t.wheel->hooks_opened(), 2);
    ASSERT_TRUE(wait_for([&] { return t.updates() >= 1 + 1 + 3; }, 15s));
    t.pause(true);
    ASSERT_TRUE(settled(t));
    EXPECT_TRUE(t.written_work_image() == t.desktop->truth(t.desktop->offset(), first));

    // Started again while it runs: it keeps its hook and threads, begins a new picture and
    // scrolls on (unpaused).
    const std::uint32_t again = t.desktop->offset();
    ASSERT_TRUE(t.start_capture().ok());
    EXPECT_TRUE(t.printed.has("滚动监听器已经在运行中，继续使用现有监听器"));
    EXPECT_TRUE(t.printed.has("状态已重置"));
    EXPECT_EQ(t.wheel->hooks_opened(), 2);
    ASSERT_TRUE(wait_for([&] { return t.desktop->offset() >= again + 200; }, 15s));
    t.pause(true);
    ASSERT_TRUE(settled(t));
    EXPECT_TRUE(t.picture() == t.desktop->truth(t.desktop->offset(), again));
}

TEST(LongCapture, AWheelHeldByAnotherProgramFailsTheStartBeforeAnythingHappens) {
    LongCaptureApp t(page(4));
    t.wheel->hold_by_other(true);
    auto started = t.start_capture();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(),
              "安装鼠标钩子失败: another program holds the mouse wheel (button 4)");
    EXPECT_TRUE(t.printed.has("安装鼠标钩子失败"));
    EXPECT_FALSE(fs::exists(t.work_image()));
    EXPECT_EQ(t.updates(), 0);
    EXPECT_EQ(t.desktop->captures(), 0);
    EXPECT_TRUE(t.wheel->injected().empty());
    EXPECT_FALSE(t.wheel->hooked());

    // Once the wheel is free a start works.
    t.wheel->hold_by_other(false);
    ASSERT_TRUE(t.start_capture().ok());
    ASSERT_TRUE(t.stop_capture().ok());
    ASSERT_TRUE(wait_for([&] { return !t.wheel->hooked(); }));

    // Notches by amount, with no hook in between: a tenth of it, at least one.
    const struct {
        std::int32_t amount;
        std::vector<Direction> notches;
    } cases[] = {{25, {Direction::Down, Direction::Down}},
                 {-25, {Direction::Up, Direction::Up}},
                 {9, {Direction::Down}},
                 {10, {Direction::Down}},
                 {-9, {Direction::Up}},
                 {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const auto before = t.wheel->injected();
        screen::scroll_wheel_notches(c.amount);
        const auto after = t.wheel->injected();
        EXPECT_EQ(std::vector<Direction>(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                         after.end()),
                  c.notches);
    }
}

TEST(LongCapture, AStepStitchesOntoThePictureInMemoryAndDropsASlowFrame) {
    LongCaptureApp t(page(12));
    ASSERT_TRUE(t.start_capture().ok());
    t.pause(true);
    ASSERT_TRUE(settled(t));

    // The file replaced behind the engine's back: the step stitches onto the picture it kept,
    // and the file shows that picture again once it stands still.
    const std::uint32_t offset = t.desktop->offset();
    ASSERT_TRUE(platform::write_image_file(t.work_image(), t.desktop->frame(offset)).ok());
    int updates = t.updates();
    t.wheel->turn(Direction::Down);
    ASSERT_TRUE(wait_for([&] { return t.updates() == updates + 1; }, 10s));
    ASSERT_TRUE(settled(t));
    EXPECT_TRUE(t.picture() == t.desktop->truth(offset + 100));
    EXPECT_TRUE(t.written_work_image() == t.desktop->truth(offset + 100));

    // Frames whose capture took six seconds or more are dropped; 5 s is not too slow. The step's
    // clock runs on with real time as well, which a loaded machine stretches: the kept frame
    // stays well below the limit.
    for (const auto& [jump_ms, dropped] : {std::pair{5000, false}, std::pair{6000, true}}) {
        SCOPED_TRACE(jump_ms);
        const Image before = t.picture();
        const auto slow_lines =
            t.printed.count("[长截图] 截图处理耗时过长，可能是系统负载过高，尝试简化处理...");
        updates = t.updates();
        t.clock->next_capture_takes_ms = jump_ms;
        t.wheel->turn(Direction::Down);
        ASSERT_TRUE(wait_for([&] { return t.updates() == updates + 1; }, 10s));
        ASSERT_TRUE(settled(t));
        EXPECT_EQ(t.picture() == before, dropped);
        EXPECT_EQ(t.printed.count("[长截图] 截图处理耗时过长，可能是系统负载过高，尝试简化处理..."),
                  slow_lines + (dropped ? 1 : 0));
    }

    // An unreadable work image does not matter to a step: the next one stitches as before and the
    // file is the picture again.
    ASSERT_TRUE(platform::write_file(t.work_image(), std::vector<std::uint8_t>{1, 2, 3}).ok());
    updates = t.updates();
    t.wheel->turn(Direction::Down);
    ASSERT_TRUE(wait_for([&] { return t.updates() == updates + 1; }, 10s));
    ASSERT_TRUE(settled(t));
    const Image expected = t.desktop->truth(t.desktop->offset());
    EXPECT_TRUE(t.picture() == expected);
    EXPECT_TRUE(t.written_work_image() == expected);
}

TEST(LongCapture, TheScrollingWaitsForThePointerInTheRegionWithItsTipShown) {
    LongCaptureApp t(page(20));
    // Where the start button left it: below the region, on the control bar.
    t.monitors->set_cursor(base::PhysicalPositionF{800, 720});
    ASSERT_TRUE(t.start_capture().ok());
    // The overlay's own tip stays: nothing tells it to go, and nothing scrolls.
    EXPECT_TRUE(kelvo::fakes::holds_for(
        [&] { return t.wheel->injected().empty() && t.events(kPanel, "show_scroll_tip").empty(); },
        1000ms));

    // In the region: the tip goes and the scrolling begins.
    t.monitors->set_cursor(base::PhysicalPositionF{500, 400});
    ASSERT_TRUE(wait_for([&] { return t.desktop->offset() >= 200; }, 10s));
    auto tips = t.events(kPanel, "show_scroll_tip");
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].payload, fw::Json(false));
    EXPECT_TRUE(t.printed.has("[长截图] 鼠标已在选区内"));

    // Out again: the tip is back and the scrolling waits until the pointer returns.
    t.monitors->set_cursor(base::PhysicalPositionF{99, 400});
    ASSERT_TRUE(wait_for([&] { return t.events(kPanel, "show_scroll_tip").size() == 2; }, 5s));
    EXPECT_EQ(t.events(kPanel, "show_scroll_tip")[1].payload, fw::Json(true));
    EXPECT_TRUE(t.printed.has("[长截图] 鼠标不在选区内，移入选区后开始滚动"));
    ASSERT_TRUE(settled(t));
    const auto injected = t.wheel->injected().size();
    EXPECT_TRUE(
        kelvo::fakes::holds_for([&] { return t.wheel->injected().size() == injected; }, 700ms));
    t.monitors->set_cursor(base::PhysicalPositionF{899, 699});
    ASSERT_TRUE(wait_for([&] { return t.wheel->injected().size() > injected; }, 5s));
    EXPECT_EQ(t.events(kPanel, "show_scroll_tip").back().payload, fw::Json(false));
}

TEST(LongCapture, AtTheEndOfTheContentTheScrollingStopsUntilTheUserTurnsTheWheelOrContinues) {
    LongCaptureApp t(page(3));
    ASSERT_TRUE(t.start_capture().ok());
    const std::uint32_t last = t.desktop->last_offset();
    auto ends = [&] { return t.events(kPanel, "scroll_screenshot_end_reached"); };
    ASSERT_TRUE(wait_for([&] { return !ends().empty(); }, 20s));
    EXPECT_EQ(ends()[0].payload, fw::Json(true));
    EXPECT_EQ(t.desktop->offset(), last);
    // A few steps stood still before the end was taken for reached.
    EXPECT_EQ(t.printed.count(kEndOfPage), 3);
    EXPECT_TRUE(t.printed.has("[长截图] 内容已停止移动，已到达末尾，停止自动滚动"));
    ASSERT_TRUE(settled(t));

    // No more notches and no more failing steps; the picture, standing still, reaches the file.
    const auto injected = t.wheel->injected().size();
    EXPECT_TRUE(kelvo::fakes::holds_for(
        [&] { return t.wheel->injected().size() == injected && t.printed.count(kEndOfPage) == 3; },
        1500ms));
    EXPECT_TRUE(t.picture() == t.desktop->truth(last));
    EXPECT_TRUE(t.written_work_image() == t.desktop->truth(last));

    // The user turns the wheel back: the scrolling goes on, comes back to the end and stops
    // there again, the picture as it was.
    t.wheel->turn(Direction::Up);
    ASSERT_TRUE(wait_for([&] { return ends().size() == 3; }, 20s));
    EXPECT_EQ(ends()[1].payload, fw::Json(false));
    EXPECT_EQ(ends()[2].payload, fw::Json(true));
    EXPECT_GT(t.wheel->injected().size(), injected);
    ASSERT_TRUE(settled(t));
    EXPECT_TRUE(t.picture() == t.desktop->truth(last));

    // Continued from the bar: the end is forgotten and notches come again after the tip.
    const auto before = t.wheel->injected().size();
    t.pause(false);
    ASSERT_TRUE(wait_for([&] { return ends().size() == 4; }, 5s));
    EXPECT_EQ(ends()[3].payload, fw::Json(false));
    ASSERT_TRUE(wait_for([&] { return t.wheel->injected().size() > before; }, 10s));
}

TEST(LongCapture, ALongCaptureKeepsOnlyItsEdgesAsTheyAreAndGivesThePictureBackWhole) {
    LongCaptureApp t(page(26));
    ASSERT_TRUE(t.start_capture().ok());
    const std::uint32_t last = t.desktop->last_offset();
    ASSERT_TRUE(wait_for([&] { return t.desktop->offset() == last; }, 60s));
    ASSERT_TRUE(t.wait_printed(kEndOfPage));
    t.pause(true);
    ASSERT_TRUE(settled(t));
    // The rows the steps left behind are packed: the picture holds only its top frame and its
    // bottom two as they are.
    {
        auto& work = screen::shared().WORK_IMAGE;
        std::lock_guard l(work.m);
        ASSERT_TRUE(work.picture);
        EXPECT_GE(work.picture->packed_begin(), 600u);
        EXPECT_GT(work.picture->packed_end(), work.picture->packed_begin() + 1000);
        EXPECT_LE(work.picture->packed_end() + 1200, work.picture->height());
    }
    // Whole wherever it goes: a copy, the file, a save, the preview.
    const Image truth = t.desktop->truth(last);
    EXPECT_TRUE(t.picture() == truth);
    EXPECT_TRUE(t.written_work_image() == truth);
    auto preview = screen::scroll_preview_since(0);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->height, truth.height);
    EXPECT_TRUE(t.saved_as(t.local_data() / "saved.png") == truth);
}

TEST(LongCapture, ThePreviewFollowsThePictureAndAStepSendsOnlyTheRowsItChanged) {
    LongCaptureApp t(page(12));
    // 800 pixels shown at most 300 page pixels wide at scale 1.25: a factor of 3.
    ASSERT_TRUE(t.start_capture(800, 600, 100, 100, 1.25).ok());
    ASSERT_TRUE(wait_for([&] { return t.updates() >= 3; }, 10s));
    t.pause(true);
    ASSERT_TRUE(settled(t));
    auto full = screen::scroll_preview_since(0);
    ASSERT_TRUE(full.has_value());
    Image expected = shrunk(t.picture(), 3);
    EXPECT_EQ(full->width, 800u);
    EXPECT_EQ(full->height, t.picture().height);
    EXPECT_EQ(full->preview_width, expected.width);
    EXPECT_EQ(full->preview_height, expected.height);
    EXPECT_EQ(full->y, 0u);
    EXPECT_TRUE(full->rgba == expected.rgba);

    // One more step: only the rows from the seam down come, and laid over what the page has
    // they make the new preview.
    const int updates = t.updates();
    t.wheel->turn(Direction::Down);
    ASSERT_TRUE(wait_for([&] { return t.updates() == updates + 1; }, 10s));
    ASSERT_TRUE(settled(t));
    auto band = screen::scroll_preview_since(full->revision);
    ASSERT_TRUE(band.has_value());
    expected = shrunk(t.picture(), 3);
    EXPECT_GT(band->revision, full->revision);
    EXPECT_EQ(band->preview_height, expected.height);
    EXPECT_GT(band->y, full->preview_height / 2);
    EXPECT_EQ(band->rows, band->preview_height - band->y);
    std::vector<std::uint8_t> merged = full->rgba;
    merged.resize(std::size_t{band->y} * band->preview_width * 4);
    merged.insert(merged.end(), band->rgba.begin(), band->rgba.end());
    EXPECT_TRUE(merged == expected.rgba);

    // Nothing since: no rows. A revision the preview never gave: all of them.
    auto none = screen::scroll_preview_since(band->revision);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->rows, 0u);
    auto unknown = screen::scroll_preview_since(band->revision + 100);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->y == 0 && unknown->rgba == expected.rgba);

    // A new capture: a revision of the old one gets the new preview whole; a stop leaves none.
    ASSERT_TRUE(t.start_capture(800, 600, 100, 100, 1.25).ok());
    auto fresh = screen::scroll_preview_since(band->revision);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->y, 0u);
    EXPECT_EQ(fresh->height, 600u);
    ASSERT_TRUE(t.stop_capture().ok());
    EXPECT_FALSE(screen::scroll_preview_since(0).has_value());
    EXPECT_FALSE(screen::long_picture_copy().has_value());
}

}  // namespace
}  // namespace long_capture_test
