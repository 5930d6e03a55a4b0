"""A long capture as a user takes it, in the real program under Xvfb over kelvo_scroll_page.

- From the capture: Alt+Z, a selection dragged over the page, the capture toolbar's long-capture
  button, "开始滚动": the control bar stands below the selection, right-aligned, 240 x 44; the
  stitched image grows beside the selection and equals the page's ground truth; the bar's pause
  and continue toggle its text; its download with the manual-save settings writes
  kl_YYYYMMDDHHmmss.png equal to the stitched image, and bar, overlay and work image go.
- From the tray: the overlay's own save of the selection writes the desktop as it is now (not a
  capture from before); a second long capture copied from the bar puts the stitched image on the
  clipboard.
- Started with the pointer outside the selection, the tip stays and nothing scrolls until the
  pointer is in it; at the end of the page the bar says so and no more steps are taken until the
  user scrolls or continues."""

import json
import os
import re
import subprocess
import time
import unittest
from pathlib import Path

from harness import Picture, ProgramTest, wait_until
from test_long_capture import PAGE_TOOL, ScrollPage
from test_resident import WATCHER, tray_host

CAPTURE = "screenshot_panel_all"
PANEL = "scroll_screenshot_panel_all"
BAR = "scroll_renderbar_panel"
END_OF_PAGE = "截图失败: 拼接失败: 匹配点不足，拼接失败"
SHOTS = Path(os.environ.get("KELVO_LONG_CAPTURE_SHOTS", "/tmp"))
KL_NAME = re.compile(r"^kl_\d{14}\.png$")
# The page's window, and the selection drawn over it exactly.
PAGE = (200, 150, 800, 600)


class LongCaptureUser:
    """What a person does with the long capture, for a test class that has started the program
    as self.p."""

    def set_store(self, key, value):
        self.store_set(self.p, key, value)

    def query(self, script, window=PANEL):
        return self.p.control.eval(script, window=window)

    def text(self, testid, window=PANEL):
        return self.query(f"return document.querySelector('[data-testid=\"{testid}\"]')"
                          "?.textContent ?? null", window)

    def centre(self, selector, window):
        return self.element_centre(self.p, selector, window)

    def click(self, selector, window):
        self.click_element(self.p, selector, window)

    def drag(self, x0, y0, x1, y1):
        super().drag(x0, y0, x1, y1, pause=0.03)

    def shown(self, label):
        w = self.p.control.windows().get(label)
        return bool(w and w["visible"])

    def shot(self, name, x, y, painted):
        """A screenshot once the pixel at (x, y) is what `painted` wants."""
        path = SHOTS / name

        def seen():
            self.display.screenshot(str(path))
            return painted(Picture(path.read_bytes()).at(x, y)[:3])
        wait_until(seen, 20, what=f"{name} painted")

    def work_image(self):
        return self.p.local_data / "ScrollScreenshot" / "screen_scroll.png"

    def written(self, truth, since=0):
        """The work image once the engine has written a picture of the truth's size after
        stdout line `since` (it writes the picture once it has stood still for a moment)."""
        line = f"[长截图] 长图已写入: {truth.width}x{truth.height}"
        wait_until(lambda: line in self.p.stdout().splitlines()[since:], 20,
                   what=f"the work image written at {truth.width}x{truth.height}")
        return self.work_image().read_bytes()

    def preview_shows(self, height):
        """The preview beside the selection has been drawn from a picture `height` rows tall."""
        wait_until(lambda: self.query("return document.querySelector("
                                      "'[data-testid=\"scroll-preview\"] canvas') ? document"
                                      ".querySelector('[data-testid=\"scroll-preview\"]')"
                                      ".dataset.height : null") == str(height),
                   20, what=f"the preview of {height} rows")

    def holds(self, condition, seconds, what):
        """`condition` stays true for `seconds` (looked at every 50 ms)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertTrue(condition(), what)
            time.sleep(0.05)

    def page(self, **kw):
        page = ScrollPage(self.display, *PAGE, notch=80, notches=5, **kw)
        self.addCleanup(page.close)
        return page

    def overlay_ready(self):
        wait_until(lambda: self.shown(PANEL) and self.query(
            "return !!document.querySelector('[data-testid=\"scroll-surface\"]')"), 20,
                   what="the long-capture overlay")

    def draw_selection(self):
        x, y, w, h = PAGE
        self.drag(x, y, x + w, y + h)
        wait_until(lambda: self.text("scroll-size") == f"{w}*{h}", 10, what="the selection")
        wait_until(lambda: self.centre('[data-testid="scroll-toolbar"]', PANEL), 10,
                   what="the toolbar")

    def capture_to_the_end(self, page):
        """Start, the pointer into the selection as the tip asks, scrolled to the page's end."""
        self.click('[data-testid="scroll-start"]', PANEL)
        x, y, w, h = PAGE
        self.xdo("mousemove", x + w // 2, y + h // 2)
        wait_until(lambda: self.shown(BAR) and self.centre('[data-testid="scroll-pause"]', BAR),
                   30, what="the control bar")
        wait_until(lambda: page.offset == page.last, 60, what="the end of the page")
        wait_until(lambda: END_OF_PAGE in self.p.stdout(), 30, what="a step at the end")

    def ended(self):
        wait_until(lambda: BAR not in self.p.control.windows() and not self.shown(PANEL), 20,
                   what="bar and overlay closed")
        wait_until(lambda: not self.work_image().exists(), 10, what="the work image deleted")

    def kl_files(self):
        return [f for f in self.saved.iterdir() if KL_NAME.match(f.name)]


class LongCaptureRoad(LongCaptureUser, ProgramTest):
    @classmethod
    def setUpClass(cls):
        for tool in (PAGE_TOOL, WATCHER):
            if not tool.exists():
                raise unittest.SkipTest(f"{tool} is not built")
        super().setUpClass()

    def setUp(self):
        self.bus, self.watcher = tray_host(self)
        self.p = self.launch("--autostart", env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address},
                             wait_loaded=False)
        self.saved = self.p.home / "Pictures"
        self.saved.mkdir()
        for label in (CAPTURE, PANEL, "main"):
            self.p.wait_page_loaded(label, 60)
        self.set_store("manual_save", False)
        self.set_store("manual_save_path", str(self.saved))
        # As the save-folder command grants the folder the user chose.
        self.assertTrue(self.p.control.request("grant_fs_scope", path=str(self.saved))["ok"])

    # ---- the roads ----------------------------------------------------------------------------

    def test_from_the_capture_overlay_to_a_saved_long_image(self):
        page = self.page()
        self.xdo("mousemove", 1500, 900)
        self.xdo("key", "alt+z")
        wait_until(lambda: self.shown(CAPTURE) and self.query(
            "return !!document.querySelector('[data-testid=\"overlay\"]')", CAPTURE), 20,
                   what="the capture overlay")
        x, y, w, h = PAGE
        self.drag(x, y, x + w, y + h)
        wait_until(lambda: self.text("size-label", CAPTURE) == f"{w}*{h}", 30,
                   what="the capture's selection")
        self.click(".icon-Longscreenshot_Tools_Outlined", CAPTURE)

        # The selection comes over with the toolbar below it.
        self.overlay_ready()
        wait_until(lambda: self.text("scroll-size") == f"{w}*{h}", 10, what="the preset selection")
        bar_at = wait_until(lambda: self.centre('[data-testid="scroll-toolbar"]', PANEL), 10,
                            what="the toolbar")
        self.shot("long-capture-drawing.png", bar_at[0], bar_at[1] + 18,
                  lambda px: min(px) > 235)

        self.capture_to_the_end(page)
        bar = self.p.placed(BAR, (x + w - 240, y + h + 10, 240, 44))
        self.assertEqual(bar, (x + w - 240, y + h + 10, 240, 44))
        truth = page.truth(self.p.home / "truth.png", 0, page.last)
        self.preview_shows(truth.height)
        # The preview's right of the selection; the live page shows through the selection.
        self.shot("long-capture-capturing.png", x + w + 60, y + h - 20,
                  lambda px: px != (0, 0, 0))
        stitched = self.written(truth)
        work = Picture(stitched)
        self.assertEqual((work.width, work.height), (truth.width, truth.height))
        if work.rgba != truth.rgba:
            (SHOTS / "long-capture-work.png").write_bytes(stitched)
        self.assertTrue(work.rgba == truth.rgba, "the stitched image differs from the page")

        # At the end the bar says so and its button continues; pause and continue toggle the
        # bar's text.
        wait_until(lambda: self.text("scroll-end", BAR) == "已到底部", 20, what="the end shown")
        self.click('[data-testid="scroll-end"]', BAR)
        wait_until(lambda: self.text("scroll-pause", BAR) == "停止滚动", 10, what="continued")
        self.click('[data-testid="scroll-pause"]', BAR)
        wait_until(lambda: self.text("scroll-continue", BAR) == "继续滚动", 10, what="paused")
        self.shot("long-capture-bar.png", x + w - 230, y + h + 32, lambda px: min(px) > 235)
        self.click('[data-testid="scroll-continue"]', BAR)
        wait_until(lambda: self.text("scroll-pause", BAR) == "停止滚动", 10, what="continued")

        # Download with the manual-save settings: straight into the folder, no dialog.
        self.click('[data-testid="scroll-bar-download"]', BAR)
        files = wait_until(self.kl_files, 20, what="the saved long image")
        self.ended()
        saved = wait_until(lambda: files[0].read_bytes() if files[0].stat().st_size else None, 10,
                           what="the file written")
        self.assertTrue(Picture(saved).rgba == work.rgba, "the saved image differs")
        self.assertEqual(self.p.control.dialogs(), [])

    def test_from_the_tray_the_selection_is_the_desktop_now_and_the_bar_copies(self):
        item = self.watcher.wait_item()
        page = self.page()
        # A capture before, closed: its background shows the page at its start.
        self.xdo("mousemove", 1500, 900)
        self.xdo("key", "alt+z")
        wait_until(lambda: self.shown(CAPTURE), 20, what="the capture overlay")
        wait_until(lambda: self.query("return !!document.querySelector('[data-testid=\"overlay\"]')",
                                      CAPTURE), 20, what="its page")
        self.xdo("key", "Escape")
        wait_until(lambda: not self.shown(CAPTURE), 10, what="the capture closed")
        # Then the page moves on.
        page.point_at()
        self.xdo("click", 5)
        wait_until(lambda: page.offset == page.notch, 10, what="one notch")

        self.watcher.click(item, "长截图")
        self.overlay_ready()
        self.draw_selection()
        self.click('[data-testid="scroll-download"]', PANEL)
        try:
            files = wait_until(self.kl_files, 20, what="the saved selection")
        except AssertionError:
            print([l for l in self.p.stdout().splitlines() if "save" in l or "保存" in l or "crop" in l][-20:])
            raise
        wait_until(lambda: not self.shown(PANEL), 10, what="the overlay closed")
        saved = wait_until(lambda: files[0].read_bytes() if files[0].stat().st_size else None, 10,
                           what="the file written")
        now = page.truth(self.p.home / "now.png", page.notch, page.notch)
        picture = Picture(saved)
        self.assertEqual((picture.width, picture.height), (now.width, now.height))
        self.assertTrue(picture.rgba == now.rgba, "the selection is not the desktop as it is now")

        # A long capture from the tray, copied from the bar.
        self.watcher.click(item, "长截图")
        self.overlay_ready()
        self.draw_selection()
        since = len(self.p.stdout().splitlines())
        self.capture_to_the_end(page)
        truth = page.truth(self.p.home / "t.png", page.notch, page.last)
        stitched = Picture(self.written(truth, since))
        self.assertTrue(stitched.rgba == truth.rgba)
        self.click('[data-testid="scroll-bar-save"]', BAR)
        self.ended()

        def clipboard():
            data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                  env=self.display.env, capture_output=True, timeout=10).stdout
            return data if data.endswith(b"IEND\xaeB`\x82") else None
        copied = Picture(wait_until(clipboard, 20, what="the copy on the clipboard"))
        self.assertTrue(copied.rgba == stitched.rgba, "the clipboard holds another picture")

    def test_the_scrolling_waits_for_the_pointer_and_stops_at_the_end(self):
        item = self.watcher.wait_item()
        page = self.page()
        self.watcher.click(item, "长截图")
        self.overlay_ready()
        self.draw_selection()
        # Started, the pointer left where the start button was, outside the selection (the bar
        # comes up beside it): the tip stays and nothing scrolls.
        self.click('[data-testid="scroll-start"]', PANEL)
        wait_until(lambda: self.shown(BAR) and self.centre('[data-testid="scroll-pause"]', BAR),
                   30, what="the control bar")
        wait_until(lambda: "滚动监听器已启动" in self.p.stdout(), 10, what="the engine started")
        tip = "将鼠标移入选区域后将开始滚动截图截图过程中请不要手动滚动"
        self.holds(lambda: self.text("scroll-tip") == tip and page.offset == 0 and
                   "当前活动线程+1" not in self.p.stdout(), 3,
                   "the tip shows and nothing scrolls while the pointer is outside")

        # In the selection: the tip goes and the page scrolls to its end.
        x, y, w, h = PAGE
        self.xdo("mousemove", x + w // 2, y + h // 2)
        wait_until(lambda: self.text("scroll-tip") is None, 10, what="the tip gone")
        wait_until(lambda: page.offset == page.last, 60, what="the end of the page")

        # The content stands still: the bar says the end is reached and the steps stop.
        wait_until(lambda: self.text("scroll-end", BAR) == "已到底部", 30, what="the end shown")
        failed = self.p.stdout().count(END_OF_PAGE)
        accepted = self.p.stdout().count("当前活动线程+1")
        self.holds(lambda: self.p.stdout().count(END_OF_PAGE) == failed and
                   self.p.stdout().count("当前活动线程+1") == accepted, 2.5,
                   "no more steps at the end")

        # The user scrolls back a notch: the scrolling goes on and stops at the end again.
        self.xdo("click", 4)
        wait_until(lambda: self.text("scroll-pause", BAR) == "停止滚动", 10, what="scrolling again")
        wait_until(lambda: self.text("scroll-end", BAR) == "已到底部", 30, what="the end again")
        self.assertEqual(page.offset, page.last)
        truth = page.truth(self.p.home / "truth.png", 0, page.last)
        self.assertTrue(Picture(self.written(truth)).rgba == truth.rgba)

        # The bar's button continues from the end.
        self.click('[data-testid="scroll-end"]', BAR)
        wait_until(lambda: self.text("scroll-pause", BAR) == "停止滚动", 10, what="continued")
        self.click('[data-testid="scroll-bar-close"]', BAR)
        self.ended()


if __name__ == "__main__":
    unittest.main()
