"""The long capture's engine in the real program under Xvfb, driven through the test-only entry
(its commands and pages come later), over kelvo_scroll_page: a window that scrolls a synthetic
page a known number of rows per wheel notch between a fixed header and footer.

- An automatic capture scrolls the page to its end and its work image is the page's ground
  truth; paused, the page does not move, each accepted `xdotool click 5` moves it one notch and
  runs one step, and clicks during a step are discarded.
- After a stop the work image is gone and the wheel scrolls the page directly; a new capture
  started at once runs clean.
- Another client holding a wheel button: the start fails with its text and nothing scrolls.
- On two monitors of different heights the part of the region below the shorter one is
  transparent."""

import subprocess
import threading
import unittest

from harness import BUILD, Picture, ProgramTest, holds, wait_until

PAGE_TOOL = BUILD / "tests" / "kelvo_scroll_page"
GRAB_TOOL = BUILD / "tests" / "kelvo_grab_key"
PANEL = "scroll_screenshot_panel_all"
UPDATE = "scroll_screenshot_image_update_event"
END_OF_PAGE = "截图失败: 拼接失败: 匹配点不足，拼接失败"
BLOCKED = "计算进行中，阻止所有滚动事件"


class ScrollPage:
    """kelvo_scroll_page's window, with the offsets it reports."""

    def __init__(self, display, x, y, width, height, notch, notches, start=0):
        self.display = display
        self.geometry = (x, y, width, height)
        # The content holds exactly `notches` notches beyond the first view.
        self.options = ["--notch", str(notch), "--content", str(height - 72 + notches * notch),
                        "--header", "48", "--footer", "24", "--seed", "5"]
        self.notch = notch
        self.last = notches * notch
        self.proc = subprocess.Popen(
            [str(PAGE_TOOL), "window", str(x), str(y), str(width), str(height),
             *self.options, "--start", str(start)],
            env=display.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.offsets = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(lambda: self.offsets, 10, what="the page's first paint")

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("offset "):
                self.offsets.append(int(line.split()[1]))

    @property
    def offset(self):
        return self.offsets[-1]

    def point_at(self):
        x, y, w, h = self.geometry
        self.display.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])

    def truth(self, path, first, last):
        x, y, w, h = self.geometry
        subprocess.run([str(PAGE_TOOL), "truth", str(path), str(w), str(h), str(first), str(last),
                        *self.options], check=True)
        return Picture(path.read_bytes())

    def close(self):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.proc.stdout.close()


class LongCaptureTestCase(ProgramTest):
    @classmethod
    def setUpClass(cls):
        for tool in (PAGE_TOOL, GRAB_TOOL):
            if not tool.exists():
                raise unittest.SkipTest(f"{tool} is not built")
        super().setUpClass()

    def page(self, *args, **kw):
        page = ScrollPage(self.display, *args, **kw)
        self.addCleanup(page.close)
        return page

    def engine(self, p, action, **args):
        """Asks the engine through the test-only entry and returns its answer."""
        name = "kelvo_test_long_capture_result"
        before = len(p.control.events(name))
        p.control.request("emit", event="kelvo_test_long_capture",
                          payload={"action": action, **args})
        answers = wait_until(lambda: p.control.events(name)[before:], 30,
                             what=f"the engine's answer to {action}")
        self.assertEqual(answers[0]["payload"]["action"], action)
        return answers[0]["payload"]

    def start(self, p, page_or_region):
        x, y, w, h = getattr(page_or_region, "geometry", page_or_region)
        return self.engine(p, "start", x=x, y=y, width=w, height=h, scale=1.0, screenId="all",
                           label=PANEL)

    @staticmethod
    def updates(p):
        return len([e for e in p.control.events(UPDATE) if e["target"] == PANEL])

    @staticmethod
    def printed(p, line):
        return p.stdout().splitlines().count(line)

    def work_image(self, p):
        return p.local_data / "ScrollScreenshot" / "screen_scroll.png"

    def written(self, p, truth, since=0):
        """The work image once the engine has written a picture of the truth's size after
        stdout line `since` (it writes the picture once it has stood still for a moment)."""
        line = f"[长截图] 长图已写入: {truth.width}x{truth.height}"
        wait_until(lambda: line in p.stdout().splitlines()[since:], 20,
                   what=f"the work image written at {truth.width}x{truth.height}")
        return Picture(self.work_image(p).read_bytes())

    def settled(self, p):
        """Waits until every notch the hook accepted has had its step."""
        def done():
            lines = p.stdout().splitlines()
            ended = sum(1 for l in lines if l.startswith("[长截图] 耗时:") or
                        l.startswith("截图失败: ") or l == "[长截图] 长截图已结束，丢弃本次截图" or
                        l == "已有拼接计算正在进行，跳过当前滚动和截图")
            return ended == lines.count("当前活动线程+1")
        wait_until(done, 20, what="the steps to end")


class LongCaptureTest(LongCaptureTestCase):
    def test_a_capture_scrolls_pauses_stops_and_starts_again(self):
        p = self.launch("--autostart", wait_loaded=False)
        page = self.page(200, 150, 800, 600, notch=80, notches=8)
        page.point_at()
        started = self.start(p, page)
        self.assertTrue(started["ok"], started)
        self.assertIn("鼠标钩子安装成功", p.stdout())

        # Automatic, then paused in the middle of the page: it stands still for 3 s.
        wait_until(lambda: page.offset >= 2 * page.notch, 20, what="two notches")
        self.engine(p, "pause")
        self.settled(p)
        still = page.offset
        holds(lambda: page.offset == still, 3, what="the paused page standing still",
              describe=lambda: page.offset)

        # Each accepted click is one notch and one step; the second of two quick clicks comes
        # during the step and is discarded.
        updates, blocked = self.updates(p), self.printed(p, BLOCKED)
        self.display.run(["xdotool", "click", "5"])
        wait_until(lambda: self.updates(p) == updates + 1, 20, what="the step of a click")
        self.assertEqual(page.offset, still + page.notch)
        self.display.run(["xdotool", "click", "--repeat", "2", "--delay", "40", "5"])
        wait_until(lambda: self.updates(p) == updates + 2, 20, what="the step of two clicks")
        self.settled(p)
        self.assertEqual(page.offset, still + 2 * page.notch)
        self.assertGreater(self.printed(p, BLOCKED), blocked)

        # Continued to the end of the page: the work image is the page from its first view down.
        self.engine(p, "continue")
        wait_until(lambda: page.offset == page.last, 30, what="the end of the page")
        wait_until(lambda: self.printed(p, END_OF_PAGE) > 0, 20, what="a step at the end")
        self.engine(p, "pause")
        truth = page.truth(p.home / "truth.png", 0, page.last)
        work = self.written(p, truth)
        self.assertEqual((work.width, work.height), (truth.width, truth.height))
        self.assertTrue(work.rgba == truth.rgba, "the work image differs from the page")

        # Stopped: no work image, and the wheel reaches the page directly again.
        self.assertTrue(self.engine(p, "stop")["ok"])
        self.assertFalse(self.work_image(p).exists())
        wait_until(lambda: "鼠标钩子已卸载" in p.stdout(), 10, what="the hook's release")
        self.display.run(["xdotool", "click", "4"])
        wait_until(lambda: page.offset == page.last - page.notch, 10, what="a direct scroll")

        # Started again at once: a clean capture from where the page stands.
        first = page.offset
        steps = self.updates(p)
        since = len(p.stdout().splitlines())
        self.assertTrue(self.start(p, page)["ok"])
        wait_until(lambda: page.offset == page.last, 20, what="the end again")
        wait_until(lambda: self.updates(p) == steps + 2, 20, what="the new capture's step")
        self.engine(p, "pause")
        self.settled(p)
        truth = page.truth(p.home / "truth2.png", first, page.last)
        work = self.written(p, truth, since)
        self.assertTrue(work.rgba == truth.rgba and work.height == truth.height)
        self.assertTrue(self.engine(p, "stop")["ok"])

        # Another client holds a wheel button: the start fails and nothing scrolls.
        wait_until(lambda: p.stdout().count("鼠标钩子已卸载") == 2, 10, what="the second release")
        holder = subprocess.Popen([str(GRAB_TOOL), "button5"], env=self.display.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, 5)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "grabbed")
        self.display.run(["xdotool", "click", "4"])
        wait_until(lambda: page.offset == page.last - page.notch, 10, what="a direct scroll")
        accepted = self.printed(p, "当前活动线程+1")
        failed = self.start(p, page)
        self.assertFalse(failed["ok"])
        self.assertEqual(failed["error"],
                         "安装鼠标钩子失败: another program holds the mouse wheel (button 5)")
        holds(lambda: page.offset == page.last - page.notch
              and self.printed(p, "当前活动线程+1") == accepted
              and not self.work_image(p).exists(), 1, what="nothing scrolled or stepped",
              describe=lambda: (page.offset, self.printed(p, "当前活动线程+1"),
                                self.work_image(p).exists()))


class LongCaptureAcrossMonitorsTest(LongCaptureTestCase):
    # A taller monitor beside a shorter one.
    monitors = [(1280, 1024, 0, 0), (1280, 720, 1280, 0)]

    def test_the_region_below_the_shorter_monitor_is_transparent(self):
        p = self.launch("--autostart", wait_loaded=False)
        # The pointer rests on a page at its end, away from the region: nothing there scrolls.
        page = self.page(100, 100, 400, 300, notch=80, notches=1, start=80)
        page.point_at()
        started = self.start(p, (1000, 600, 600, 300))
        self.assertTrue(started["ok"], started)
        frame = Picture(self.work_image(p).read_bytes())
        self.assertEqual((frame.width, frame.height), (600, 300))
        # Columns from 280 lie on the shorter monitor, rows from 120 below its bottom.
        for x, y, alpha in ((279, 299, 255), (280, 119, 255), (280, 120, 0), (599, 299, 0),
                            (0, 0, 255), (599, 0, 255)):
            self.assertEqual(frame.at(x, y)[3], alpha, (x, y))
        self.assertTrue(self.engine(p, "stop")["ok"])


if __name__ == "__main__":
    unittest.main()
