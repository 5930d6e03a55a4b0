"""The desktop outside the region stays live while a recording or a long capture runs, in the
real program under Xvfb, without a compositing manager and with one (Debian's xcompmgr): a window
outside the region that draws its frame number 30 times a second (tools/frame_counter.cpp) shows
every new number on the screen, undimmed without a compositor and under a translucent dim with
one; while the region is being chosen the overlay shows the frozen desktop (dimmed) as before."""

import ctypes
import subprocess
import time
import unittest

from counter import FrameCounter, counter_on_screen
from harness import Picture, ProgramTest, holds, wait_until
from test_long_capture import PAGE_TOOL, ScrollPage
from test_recording import BAR, PANEL, SHOTS

# The counter, outside the regions below and away from their bars and previews.
COUNTER = (96, 900, 512, 96)
RECORDED = (200, 150, 840, 510)  # corners of the recorded region
LONG_CAPTURE = (200, 150, 800, 600)  # x, y, width, height of the page and the selection
SCROLL_PANEL = "scroll_screenshot_panel_all"
SCROLL_BAR = "scroll_renderbar_panel"
CAPTURE = "screenshot_panel_all"
# White cells as the screen shows them: as they are, or under the overlays' dim of 0.3.
UNDIMMED, DIMMED = 255, 255 * 0.7


def compositing(display):
    """Whether a compositing manager holds the screen's _NET_WM_CM_S0 selection."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.name.encode())
    if not d:
        return False
    try:
        return x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        x.XCloseDisplay(d)


class LiveDesktop(ProgramTest):
    compositor = False

    def setUp(self):
        # The counter first: openbox, just started on a new display, may never map a window
        # asked for while the compositing manager starts.
        self.counter = FrameCounter(self.display, *COUNTER).__enter__()
        self.addCleanup(self.counter.__exit__, None, None, None)
        if self.compositor:
            manager = subprocess.Popen(["xcompmgr"], env=self.display.env)
            self.addCleanup(manager.wait)
            self.addCleanup(manager.kill)
            wait_until(lambda: compositing(self.display), 5, what="xcompmgr")

    # ---- acting as the user -----------------------------------------------------------------

    def page(self, script, window):
        return self.p.control.eval(script, window=window)

    def centre(self, selector, window):
        return self.element_centre(self.p, selector, window)

    def click(self, selector, window):
        self.click_element(self.p, selector, window)

    def shown(self, label):
        w = self.p.control.windows().get(label)
        return bool(w and w["visible"])

    def launch_ready(self, label):
        self.p = self.launch("--autostart")
        wait_until(lambda: [e for e in self.p.control.events("page_loaded")
                            if e["source"] == label], 60, what=f"the {label} page")

    # ---- what the screen shows --------------------------------------------------------------

    def seen(self, name):
        """The counter's number and white brightness on the screen now, and when it was due."""
        # Named by the class too: the composited class runs beside this one.
        path = SHOTS / f"{type(self).__name__}-{name}"
        before = time.monotonic()
        self.display.screenshot(str(path))
        after = time.monotonic()
        number, white = counter_on_screen(Picture(path.read_bytes()), COUNTER)
        return number, white, self.counter.frame_at(before), self.counter.frame_at(after)

    def assert_live(self, name, white):
        """The counter on screen keeps up with the one drawn: three screenshots, each showing a
        newer number, each within half a second of the frame due then, its white cells as bright
        as `white`."""
        numbers = []
        for i in range(3):
            def current():
                number, bright, due_from, due_to = self.seen(f"{name}-{i}.png")
                ok = (number is not None and due_from - 15 <= number <= due_to
                      and abs(bright - white) < 24 and (not numbers or number > numbers[-1]))
                return (number, bright) if ok else None
            try:
                number, _ = wait_until(current, 10, interval=0.2, what=f"{name}: the live counter")
            except AssertionError:
                self.fail(f"{name}: the screen shows {self.seen(name + '-last.png')} "
                          f"(number, white, due from, due to) after {numbers}")
            numbers.append(number)
            time.sleep(0.2)

    def assert_frozen(self, name):
        """The counter on screen stands still (the overlay's frozen desktop, dimmed)."""
        # Dimmed first: before the overlay shows, a counter starved on a busy machine may stand
        # still on the live desktop as well.
        def dimmed():
            number, white, _, _ = self.seen(name + "-0.png")
            return number if number and abs(white - DIMMED) < 24 else None
        first = wait_until(dimmed, 10, what=f"{name}: a number, dimmed",
                           describe=lambda: self.seen(name + "-0.png"))
        holds(lambda: self.seen(name + "-1.png")[0] == first, 0.5,
              what=f"{name}: the frozen desktop standing still")

    # ---- the roads --------------------------------------------------------------------------

    def test_while_recording_the_desktop_outside_the_region_is_live(self):
        self.launch_ready(PANEL)
        wait_until(lambda: any("FFmpeg 已存在" in l for l in self.p.log_lines()), 60,
                   what="FFmpeg found")
        self.xdo("key", "alt+r")
        wait_until(lambda: self.shown(PANEL) and self.page(
            "return !!document.querySelector('[data-testid=\"recording-surface\"]')", PANEL), 30,
                   what="the overlay over the desktop")
        self.drag(*RECORDED)
        wait_until(lambda: self.page("return document.querySelector('[data-testid="
                                     "\"recording-size\"]')?.textContent", PANEL) == "640*360", 20,
                   what="the region")
        self.assert_frozen("live-recording-choosing")
        self.click('[data-testid="start-recording"]', PANEL)
        wait_until(lambda: self.shown(BAR) and self.centre('[data-testid="bar-pause"]', BAR), 60,
                   what="the control bar")
        self.assert_live("live-recording", DIMMED if self.compositor else UNDIMMED)
        # Paused, the desktop stays live.
        self.click('[data-testid="bar-pause"]', BAR)
        wait_until(lambda: self.centre('[data-testid="bar-resume"]', BAR), 20, what="paused")
        self.assert_live("live-recording-paused", DIMMED if self.compositor else UNDIMMED)
        self.click('[data-testid="bar-end"]', BAR)
        wait_until(lambda: not self.shown(PANEL), 20, what="the recording ended")

    def test_while_a_long_capture_runs_the_desktop_outside_the_selection_is_live(self):
        if not PAGE_TOOL.exists():
            self.skipTest(f"{PAGE_TOOL} is not built")
        page = ScrollPage(self.display, *LONG_CAPTURE, notch=80, notches=5)
        self.addCleanup(page.close)
        self.launch_ready(SCROLL_PANEL)
        self.p.wait_page_loaded(CAPTURE, 60)
        self.xdo("mousemove", 1500, 700)
        self.xdo("key", "alt+z")
        wait_until(lambda: self.shown(CAPTURE) and self.page(
            "return !!document.querySelector('[data-testid=\"overlay\"]')", CAPTURE), 20,
                   what="the capture overlay")
        x, y, w, h = LONG_CAPTURE
        self.drag(x, y, x + w, y + h)
        wait_until(lambda: self.page("return document.querySelector('[data-testid=\"size-label\"]')"
                                     "?.textContent", CAPTURE) == f"{w}*{h}", 30,
                   what="the selection")
        self.click(".icon-Longscreenshot_Tools_Outlined", CAPTURE)
        wait_until(lambda: self.shown(SCROLL_PANEL) and self.centre(
            '[data-testid="scroll-toolbar"]', SCROLL_PANEL), 20, what="the long-capture toolbar")
        self.assert_frozen("live-long-capture-choosing")
        self.click('[data-testid="scroll-start"]', SCROLL_PANEL)
        self.xdo("mousemove", x + w // 2, y + h // 2)
        wait_until(lambda: self.shown(SCROLL_BAR) and self.centre(
            '[data-testid="scroll-pause"]', SCROLL_BAR), 30, what="the control bar")
        self.assert_live("live-long-capture", DIMMED if self.compositor else UNDIMMED)
        self.click('[data-testid="scroll-bar-close"]', SCROLL_BAR)
        wait_until(lambda: not self.shown(SCROLL_PANEL), 20, what="the long capture closed")


class LiveDesktopComposited(LiveDesktop):
    compositor = True




if __name__ == "__main__":
    unittest.main()
