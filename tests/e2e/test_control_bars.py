"""The control bars as a person uses them, in the real program under Xvfb: the pointer rests a
second on each button, low on it, before it clicks. While it rests the page has the button under
the pointer and no other window of the program (a hover text) lies over the button; the click's
command then arrives.

- The long-capture bar: pause and continue, then download, close and save, each of the last
  three ending a long capture of its own.
- The recorder bar: pause, resume and end of a recording."""

import re
import subprocess
import time
import unittest

from harness import ProgramTest, wait_until
from test_long_capture import PAGE_TOOL
from test_long_capture_road import BAR, KL_NAME, PAGE, PANEL, LongCaptureUser

RECORDING_PANEL = "screen_recording_panel_all"
RECORDER_BAR = "recorder_bar_panel"
# How long a person's pointer rests on a button before the click.
REST_SECONDS = 1.0
GEOMETRY = re.compile(r"^\s*(0x[0-9a-f]+) .*\(\"com\.kelvoscreenshot\.app\" [^)]*\)\s+"
                      r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", re.M)


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


class BarUser(LongCaptureUser):
    def box(self, selector, window):
        """The element's rectangle on the screen, or None while it is not laid out."""
        r = self.query(f"const r = document.querySelector({selector!r})?.getBoundingClientRect();"
                       " return r && r.width ? [r.x, r.y, r.width, r.height] : null", window)
        if not r:
            return None
        w = self.p.control.windows()[window]
        return (w["x"] + r[0], w["y"] + r[1], r[2], r[3])

    def unlabelled_over(self, rect):
        """Mapped windows of the program that are none of its labelled windows (hover texts,
        pop-ups) and lie over rect."""
        known = {(w["width"], w["height"], w["x"], w["y"])
                 for w in self.p.control.windows().values()}
        tree = self.display.run(["xwininfo", "-root", "-children"]).stdout
        found = []
        for wid, *geometry in GEOMETRY.findall(tree):
            w, h, x, y = map(int, geometry)
            if (w, h, x, y) in known or not overlaps((x, y, w, h), rect):
                continue
            if "IsViewable" in self.display.run(["xwininfo", "-id", wid], check=False).stdout:
                found.append((wid, w, h, x, y))
        return found

    def rest_and_click(self, selector, window):
        """The pointer onto the lower part of the button, a rest there, then a click."""
        rect = wait_until(lambda: self.box(selector, window), 15, what=f"{selector} shown")
        x, y = int(rect[0] + rect[2] / 2), int(rect[1] + rect[3] * 3 / 4)
        self.xdo("mousemove", x, y)
        time.sleep(REST_SECONDS)
        w = self.p.control.windows()[window]
        under = self.query(f"const e = document.elementFromPoint({x - w['x']}, {y - w['y']});"
                           f" return !!e && !!e.closest({selector!r})", window)
        self.assertTrue(under, f"{selector}: the page has something else under the pointer")
        self.assertEqual(self.unlabelled_over(rect), [], f"{selector}: covered while resting")
        self.xdo("click", 1)


class LongCaptureBar(BarUser, ProgramTest):
    @classmethod
    def setUpClass(cls):
        if not PAGE_TOOL.exists():
            raise unittest.SkipTest(f"{PAGE_TOOL} is not built")
        super().setUpClass()

    def setUp(self):
        self.p = self.launch("--autostart", wait_loaded=False)
        for label in (PANEL, "main"):
            self.p.wait_page_loaded(label, 60)
        self.saved = self.p.home / "Pictures"
        self.saved.mkdir()
        self.set_store("manual_save", False)
        self.set_store("manual_save_path", str(self.saved))
        self.assertTrue(self.p.control.request("grant_fs_scope", path=str(self.saved))["ok"])
        self.scroll_page = self.page()

    def bar_of_a_new_capture(self):
        """A long capture of PAGE, opened with its selection as the capture overlay hands it
        over and started with the overlay's own button; waits for its bar."""
        x, y, w, h = PAGE
        r = self.p.control.invoke("open_scroll_screenshot_event",
                                  {"x": x, "y": y, "boundsWidth": w, "boundsHeight": h,
                                   "monitorIds": "all"})
        self.assertTrue(r["ok"], r)
        self.overlay_ready()
        self.rest_and_click('[data-testid="scroll-start"]', PANEL)
        self.xdo("mousemove", x + w // 2, y + h // 2)
        wait_until(lambda: self.shown(BAR) and self.centre('[data-testid="scroll-pause"]', BAR),
                   30, what="the control bar")
        wait_until(self.work_image().exists, 20, what="the first frame")

    def printed(self, line):
        return self.p.stdout().splitlines().count(line)

    def hides(self):
        return sum("[长截图] hide_scroll_screenshot_panel" in l for l in self.p.log_lines())

    def test_each_button_takes_the_click_after_a_rest(self):
        self.bar_of_a_new_capture()
        self.rest_and_click('[data-testid="scroll-pause"]', BAR)
        wait_until(lambda: self.printed("暂停自动滚动true") == 1, 10, what="the pause")
        wait_until(lambda: self.text("scroll-continue", BAR) == "继续滚动", 10, what="paused")
        self.rest_and_click('[data-testid="scroll-continue"]', BAR)
        wait_until(lambda: self.printed("暂停自动滚动false") == 1, 10, what="the continue")
        wait_until(lambda: self.text("scroll-pause", BAR) == "停止滚动", 10, what="continued")

        # Download: with the manual-save settings straight into the folder.
        self.rest_and_click('[data-testid="scroll-bar-download"]', BAR)
        wait_until(lambda: [f for f in self.saved.iterdir() if KL_NAME.match(f.name)], 20,
                   what="the saved long image")
        self.ended()

        self.bar_of_a_new_capture()
        hides = self.hides()
        self.rest_and_click('[data-testid="scroll-bar-close"]', BAR)
        wait_until(lambda: self.hides() == hides + 1, 20, what="the close")
        self.ended()

        self.bar_of_a_new_capture()
        saves = self.printed("save_scroll_screenshot")
        self.rest_and_click('[data-testid="scroll-bar-save"]', BAR)
        wait_until(lambda: self.printed("save_scroll_screenshot") == saves + 1, 20,
                   what="the copy")
        self.ended()

        def clipboard():
            data = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                  env=self.display.env, capture_output=True, timeout=10).stdout
            return data.endswith(b"IEND\xaeB`\x82")
        wait_until(clipboard, 20, what="the long image on the clipboard")


class RecorderBar(BarUser, ProgramTest):
    sound = True

    def test_each_button_takes_the_click_after_a_rest(self):
        self.p = self.launch("--autostart")
        wait_until(lambda: [e for e in self.p.control.events("page_loaded")
                            if e["source"] == RECORDING_PANEL], 60, what="the overlay page")
        wait_until(lambda: any("FFmpeg 已存在" in l for l in self.p.log_lines()), 60,
                   what="FFmpeg found")
        self.xdo("key", "alt+r")
        wait_until(lambda: self.shown(RECORDING_PANEL) and self.query(
            "return !!document.querySelector('[data-testid=\"recording-surface\"]')",
            RECORDING_PANEL), 20, what="the recording overlay")
        self.drag(200, 150, 840, 510)
        self.rest_and_click('[data-testid="start-recording"]', RECORDING_PANEL)
        wait_until(lambda: self.shown(RECORDER_BAR)
                   and self.centre('[data-testid="bar-pause"]', RECORDER_BAR), 30,
                   what="the recorder bar")
        # The end button is enabled once a second is recorded.
        wait_until(lambda: self.query("return document.querySelector('[data-testid=\"bar-end\"]')"
                                      "?.disabled === false", RECORDER_BAR), 20,
                   what="the end button enabled")

        logged = lambda text: any(text in l for l in self.p.log_lines())
        self.rest_and_click('[data-testid="bar-pause"]', RECORDER_BAR)
        wait_until(lambda: logged("[录屏] 录制已暂停"), 20, what="the pause")
        self.rest_and_click('[data-testid="bar-resume"]', RECORDER_BAR)
        wait_until(lambda: logged("[录屏] 录制已继续"), 20, what="the resume")
        self.rest_and_click('[data-testid="bar-end"]', RECORDER_BAR)
        wait_until(lambda: logged("[录屏] 录制已停止"), 120, what="the stop")
        wait_until(lambda: RECORDER_BAR not in self.p.control.windows()
                   and not self.shown(RECORDING_PANEL), 30, what="bar and overlay closed")


if __name__ == "__main__":
    unittest.main()
