"""The capture overlay as a user meets it: the real program under Xvfb freezes a desktop of known
pixels, and everything after that is done with the pointer and the keyboard through xdotool.

A selection dragged from (100,100) to (740,580) reads "640*480" and the copy key puts exactly that
region on the X clipboard; on the screen the frozen desktop is dimmed to 70 % outside the
selection and shown as it is inside, and the hole goes with the selection when it moves; Escape
and the right button leave the clipboard alone and hide the overlay through
`hide_fullscreen_panel`; the magnifier reads a pixel of known colour, Shift
switches its notation and Q copies the value; a click picks the frame of the window under the
pointer, the upper one of two, around which the dimming is cut while it is highlighted (and only
there, also at the next opening); the pin key lays a pin over the selection that zooms with the wheel
and closes with Escape; a second capture starts from a clean overlay. Opened by its global shortcut,
the overlay takes every key from the first press: Escape at once, Escape in the middle of a drag,
a tool key right after the selection and Enter right after a shape was drawn; Enter right after
the mouse-up, in a capture opened right after the last copy, copies that selection, also while
the page is too busy to take the drag at once; a drag started the moment the dimmed desktop
shows, before the page has taken the capture, gives its selection and hole, also right after a
capture that Escape closed. The text tool takes
Chinese from a real input method (IBus with its pinyin engine) as a text field of a page does."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import BUILD, Picture, ProgramTest, first_line, png, wait_until


def rgb_of(data):
    """(width, height, RGB bytes) of a PNG."""
    picture = Picture(data)
    return picture.width, picture.height, picture.rgb()

SHOTS = Path(os.environ.get("KELVO_OVERLAY_SHOTS", "/tmp"))
PANEL = "screenshot_panel_all"
WINDOW_TOOL = BUILD / "tests" / "kelvo_dock_window"
WIDTH, HEIGHT = 1280, 800
KNOWN = (300, 200, 40, (0x12, 0xAB, 0x34))


def desktop(x, y):
    """The desktop's pixels: a pattern that differs from pixel to pixel, and a square of one
    known colour."""
    kx, ky, size, rgb = KNOWN
    if kx <= x < kx + size and ky <= y < ky + size:
        return rgb
    return ((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255)


class OverlayTest(ProgramTest):
    """The overlay over a desktop of known pixels, and the means to drive it."""
    display_size = (WIDTH, HEIGHT)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pattern = Path(tempfile.mkdtemp(prefix="kelvo-overlay-")) / "desktop.png"
        cls.pattern.write_bytes(png(WIDTH, HEIGHT, desktop))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pattern.parent, True)
        super().tearDownClass()

    # ---- helpers ------------------------------------------------------------------------------

    def page(self, script):
        return self.p.control.eval(script, window=PANEL)

    def visible(self):
        return self.p.control.windows()[PANEL]["visible"]

    def handed_over(self):
        return len([e for e in self.p.control.events("screenshot_data")
                    if e.get("target") == PANEL])

    def open_capture(self):
        # Each capture hands the page its data before the panel shows; the page then lays its
        # overlay over the frozen desktop.
        before = self.handed_over()
        r = self.p.control.invoke("open_screenshot_event", {})
        self.assertTrue(r["ok"], r)
        wait_until(self.visible, 15, what="the overlay shown")
        wait_until(lambda: self.handed_over() > before and self.page(
            "return !!document.querySelector('[data-testid=\"overlay\"]')"), 20,
                   what="the overlay over the frozen desktop")

    def size_label(self):
        return self.page(
            "return document.querySelector('[data-testid=\"size-label\"]')?.textContent ?? ''")

    def clipboard(self, target="image/png"):
        data = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                              env=self.display.env, capture_output=True, timeout=10).stdout
        # A picture counts once it is whole: a read while the owner is still taking the
        # selection, or a transfer cut short on a loaded machine, is read again.
        if target == "image/png" and not (data.startswith(b"\x89PNG\r\n\x1a\n")
                                          and data.endswith(b"IEND\xaeB`\x82")):
            return b""
        return data

    def hides_logged(self):
        return sum(1 for l in self.p.log_lines() if "[hide_fullscreen_panel] screenshot" in l)

    def region(self, x, y, w, h):
        return b"".join(bytes(desktop(i, j)) for j in range(y, y + h) for i in range(x, x + w))


class Overlay(OverlayTest):
    def setUp(self):
        # The frozen desktop: the pattern as the root window's background.
        self.display.run(["display", "-window", "root", str(self.pattern)], check=False)
        # --autostart: the main window stays hidden and covers nothing.
        self.p = self.launch("--autostart")
        wait_until(lambda: [e for e in self.p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")

    # ---- the cases ----------------------------------------------------------------------------

    def test_a_dragged_selection_is_copied_exactly_and_the_next_capture_starts_clean(self):
        self.open_capture()
        self.drag(100, 100, 740, 580)
        wait_until(lambda: self.size_label() == "640*480", 10, what="the size label")
        self.display.screenshot(str(SHOTS / "overlay-selection.png"))

        self.xdo("key", "ctrl+c")
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden by the copy")
        data = wait_until(lambda: self.clipboard(), 15, what="a picture on the clipboard")
        w, h, rgb = rgb_of(data)
        self.assertEqual((w, h), (640, 480))
        self.assertEqual(rgb, self.region(100, 100, 640, 480), "exactly that region")

        # The second capture: no selection, no size label, nothing drawn.
        self.open_capture()
        self.assertEqual(self.size_label(), "")
        self.assertEqual(self.page("""
            const bar = document.querySelector('[data-testid="toolbar"]');
            return [bar ? getComputedStyle(bar).visibility : 'none',
                    !!document.querySelector('[data-testid="selection-move"]')]"""),
            ["hidden", False])
        self.xdo("key", "Escape")
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden")

    def screen_png(self):
        return subprocess.run(["import", "-window", "root", "png:-"], env=self.display.env,
                              capture_output=True, check=True, timeout=30).stdout

    def steady_screen(self):
        """The screen as a capture will freeze it, once the windows have painted."""
        shots = [self.screen_png()]

        def steady():
            shots.append(self.screen_png())
            return shots[-1] == shots[-2]

        wait_until(steady, 10, what="the windows painted")
        return Picture(shots[-1])

    def mask_errors(self, shot, selection, frozen=None, skip=()):
        """Where the screen differs from the frozen desktop (the known pattern, or the picture
        `frozen` of the screen taken before the capture) dimmed to 70 % outside `selection`
        (x, y, w, h) and shown as it is inside; the frame's border lines, its handles, the size
        label, the toolbar and the areas in `skip` (x, y, w, h) are left out."""
        sx, sy, sw, sh = selection
        errors = []
        for y in range(20, HEIGHT - 20, 37):
            for x in range(20, WIDTH - 20, 41):
                near_frame = (sx - 8 <= x <= sx + sw + 8 and sy - 8 <= y <= sy + sh + 8
                              and not (sx + 8 <= x <= sx + sw - 8 and sy + 8 <= y <= sy + sh - 8))
                label = sx - 2 <= x <= sx + 120 and sy - 45 <= y <= sy
                toolbar = sy + sh <= y <= sy + sh + 60
                skipped = any(kx <= x < kx + kw and ky <= y < ky + kh for kx, ky, kw, kh in skip)
                if near_frame or label or toolbar or skipped:
                    continue
                inside = sx <= x < sx + sw and sy <= y < sy + sh
                was = frozen.at(x, y)[:3] if frozen else desktop(x, y)
                want = was if inside else tuple(round(c * 0.7) for c in was)
                got = shot.at(x, y)[:3]
                if any(abs(g - w) > 2 for g, w in zip(got, want)):
                    errors.append(((x, y), "inside" if inside else "outside", got, want))
        return errors

    def masked_screen(self, selection, frozen=None, skip=()):
        """The screen once it shows the mask around `selection` (the mask follows a moment
        after the page took the selection)."""
        last = {}

        def masked():
            last["png"] = self.screen_png()
            last["shot"] = Picture(last["png"])
            last["errors"] = self.mask_errors(last["shot"], selection, frozen, skip)
            return not last["errors"]

        try:
            wait_until(masked, 10, what=f"the mask around {selection}")
        except AssertionError:
            (SHOTS / "overlay-mask-wrong.png").write_bytes(last["png"])
            # What the page itself shows: wrong pixels under a page that shows nothing there
            # are the window's composition, not the page's.
            page = self.page("return [...document.querySelectorAll('[data-testid]')].filter(e =>"
                             " getComputedStyle(e).visibility !== 'hidden'"
                             " && e.getClientRects().length).map(e => e.dataset.testid).join(' ')"
                             " + ' | magnifier box: ' + getComputedStyle(document.querySelector("
                             "'.k-screenshot-magnifier')).visibility")
            self.fail(f"{len(last['errors'])} pixels wrong, the first: {last['errors'][:5]}; "
                      f"the page shows: {page}")
        return last["shot"]

    def test_the_mask_dims_the_frozen_desktop_around_the_selection_and_follows_it(self):
        self.open_capture()
        self.drag(100, 100, 740, 580)
        wait_until(lambda: self.size_label() == "640*480", 10, what="the size label")
        self.masked_screen((100, 100, 640, 480))
        # The frame: a white line with black dashes on it (grey where a dash ends), on the
        # selection's first pixels. The page draws it in a frame of its own, which on a busy
        # machine may come after the window has moved the mask, with an earlier page frame on
        # screen until then.
        last = {}

        def framed_edge():
            last["png"] = self.screen_png()
            shot = Picture(last["png"])
            edge = last["edge"] = {shot.at(100, y)[:3] for y in range(130, 300)}
            return ({(255, 255, 255), (0, 0, 0)} <= edge
                    and all(r == g == b for r, g, b in edge))

        try:
            wait_until(framed_edge, 10, what="the selection's frame")
        except AssertionError:
            (SHOTS / "overlay-frame-wrong.png").write_bytes(last["png"])
            frames = self.page("return document.querySelectorAll('.k-screenshot-frame').length")
            self.fail(f"the frame's left edge shows {sorted(last['edge'])}; "
                      f"frames in the page: {frames}")

        # Moved by its inside, the hole goes with the selection and the old place dims.
        self.drag(400, 300, 600, 250)
        self.masked_screen((300, 50, 640, 480))
        self.xdo("key", "Escape")
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden")

    def test_escape_and_the_right_button_cancel_without_touching_the_clipboard(self):
        subprocess.run(["xclip", "-selection", "clipboard"], input=b"before", env=self.display.env,
                       check=True, timeout=10)
        for cancel in (("key", "Escape"), ("click", 3)):
            with self.subTest(cancel=cancel):
                before = self.hides_logged()
                self.open_capture()
                self.drag(200, 150, 500, 400)
                wait_until(lambda: self.size_label() == "300*250", 10, what="the selection")
                self.xdo(*cancel)
                wait_until(lambda: not self.visible(), 10, what="the overlay hidden")
                wait_until(lambda: self.hides_logged() == before + 1, 10,
                           what="hide_fullscreen_panel with \"screenshot\"")
                self.assertEqual(self.clipboard("UTF8_STRING"), b"before")

    def test_the_magnifier_reads_the_colour_switches_notation_and_copies_it(self):
        self.open_capture()
        kx, ky, _, _ = KNOWN
        self.xdo("mousemove", kx + 10, ky + 10)
        readout = lambda: self.page(
            "return document.querySelector('[data-testid=\"magnifier-value\"]')?.textContent ?? ''")
        wait_until(lambda: readout() == "#12AB34", 10, what="the hex readout")
        self.xdo("key", "shift")
        wait_until(lambda: readout() == "18, 171, 52", 10, what="the RGB readout")
        self.xdo("key", "q")
        wait_until(lambda: not self.visible(), 10, what="the overlay closed by the copy")
        wait_until(lambda: self.clipboard("UTF8_STRING") == b"rgb(18, 171, 52)", 10,
                   what="the colour value on the clipboard")

    def window(self, x, y, w, h, colour):
        proc = subprocess.Popen([str(WINDOW_TOOL), str(x), str(y), str(w), str(h), colour,
                                 "normal"], env=self.display.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.addCleanup(proc.stdin.close)
        self.addCleanup(proc.stdout.close)
        self.assertEqual(first_line(proc, 30, "the window mapped"), "mapped")
        name = f"kelvo-test-window-{colour}"
        wid = wait_until(lambda: self.display.window_ids(name), 10, what=name)[0]
        # The frame the window manager put round it: client geometry plus its extents.
        out = self.display.run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).stdout
        left, right, top, bottom = (int(v) for v in out.split("=")[1].split(","))
        g = self.display.geometry(wid)
        return (g["x"] - left, g["y"] - top, g["width"] + left + right,
                g["height"] + top + bottom)

    def test_a_click_picks_the_frame_of_the_upper_window(self):
        lower = self.window(150, 150, 500, 350, "aa2222")
        upper = self.window(400, 300, 420, 300, "2222aa")
        self.assertNotEqual(lower, upper)
        frozen = self.steady_screen()
        self.open_capture()
        # In the overlap: the upper window's frame, the dimming cut around it (the magnifier
        # beside the pointer left out).
        self.xdo("mousemove", 500, 400)
        near_pointer = [(500 - 260, 400 - 300, 520, 600)]
        self.masked_screen(upper, frozen, near_pointer)
        self.xdo("click", 1)
        wait_until(lambda: self.size_label() == f"{upper[2]}*{upper[3]}", 10,
                   what=f"the upper frame {upper}")
        self.xdo("key", "ctrl+c")
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden by the copy")
        w, h, rgb = rgb_of(wait_until(self.clipboard, 15, what="the picked window"))
        self.assertEqual((w, h), upper[2:])
        # Well inside the client area the picture is the upper window's colour.
        i = ((h // 2) * w + w // 2) * 3
        self.assertEqual(tuple(rgb[i:i + 3]), (0x22, 0x22, 0xAA))

        # Where only the lower one is: its frame, and nothing of the last opening's cut (the
        # windows' frames show another focus now).
        frozen = self.steady_screen()
        self.open_capture()
        self.xdo("mousemove", 200, 200)
        self.masked_screen(lower, frozen, [(200 - 260, 200 - 300, 520, 600)])
        self.xdo("click", 1)
        wait_until(lambda: self.size_label() == f"{lower[2]}*{lower[3]}", 10,
                   what=f"the lower frame {lower}")
        self.xdo("key", "Escape")
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden")

    def test_the_pin_key_lays_a_pin_over_the_selection_that_zooms_and_closes(self):
        self.open_capture()
        self.drag(200, 150, 500, 350)
        wait_until(lambda: self.size_label() == "300*200", 10, what="the selection")
        self.xdo("key", "r")
        label = wait_until(lambda: [l for l, w in self.p.control.windows().items()
                                    if l.startswith("pin_panel_") and w.get("visible")], 20,
                           what="the pin window")[0]
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden")
        # 20 px of margin on every side at scale 1.
        self.assertEqual(self.p.placed(label, (180, 130, 340, 240)), (180, 130, 340, 240))
        copy = self.p.local_data / "Pins" / (label[len("pin_panel_"):] + ".png")
        w, h, rgb = rgb_of(copy.read_bytes())
        self.assertEqual((w, h), (300, 200))
        self.assertEqual(rgb, self.region(200, 150, 300, 200))

        # The wheel zooms once the picture is in: its size sets the zoom's limits.
        wait_until(lambda: self.p.control.eval("""
            const img = document.querySelector('.k-screenshot-pin-image');
            return !!img && img.complete && img.naturalWidth === 300""", window=label), 15,
            what="the pin's picture")
        # Until it has drawn its picture the pin lets the pointer through there.
        wait_until(lambda: self.p.shaped_over(label, 350, 250), 15, what="the pin's shape")
        self.xdo("mousemove", 350, 250)
        self.xdo("click", 4)
        zoom = lambda: self.p.control.eval(
            "return document.querySelector('[data-testid=\"pin-zoom\"]')?.textContent ?? ''",
            window=label)
        wait_until(lambda: zoom() == "110%", 10, what="the zoom readout")
        time.sleep(float(os.environ.get("KELVO_SHOT_DELAY", "1.0")))
        self.display.screenshot(str(SHOTS / "overlay-pin-zoomed.png"))
        self.xdo("key", "Escape")
        wait_until(lambda: label not in self.p.control.windows(), 10, what="the pin closed")

    def test_a_pin_shrinks_to_half_and_grows_back_with_the_wheel_and_stays_on_screen(self):
        self.open_capture()
        # Near the screen's bottom-right corner: a larger pin would reach past it.
        self.drag(800, 450, 1200, 750)
        wait_until(lambda: self.size_label() == "400*300", 10, what="the selection")
        self.xdo("key", "r")
        label = wait_until(lambda: [l for l, w in self.p.control.windows().items()
                                    if l.startswith("pin_panel_") and w.get("visible")], 20,
                           what="the pin window")[0]
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden")
        self.assertEqual(self.p.placed(label, (780, 430, 440, 340)), (780, 430, 440, 340))
        wait_until(lambda: self.p.control.eval("""
            const img = document.querySelector('.k-screenshot-pin-image');
            return !!img && img.complete && img.naturalWidth === 400""", window=label), 15,
            what="the pin's picture")
        # Drawn, so that the pointer meets its picture.
        wait_until(lambda: self.p.shaped_over(label, 840, 490), 15, what="the pin's shape")
        # Every text the zoom label shows, as it shows it.
        self.p.control.eval("""window.__zoomTexts = [];
            new MutationObserver(() => {
                const t = document.querySelector('[data-testid="pin-zoom"]')?.textContent;
                if (t && window.__zoomTexts.at(-1) !== t) window.__zoomTexts.push(t);
            }).observe(document.body, {subtree: true, childList: true, characterData: true});
            return true""", window=label)
        shown = lambda: self.p.control.eval("return window.__zoomTexts.at(-1) ?? ''", window=label)

        def geometry():
            w = self.p.control.windows()[label]
            return w["x"], w["y"], w["width"], w["height"]

        def on_screen():
            x, y, w, h = geometry()
            return 0 <= x and 0 <= y and x + w <= WIDTH and y + h <= HEIGHT
        # The pointer stays on the pin's top-left part, which every size keeps.
        self.xdo("mousemove", 840, 490)
        for button, notches, zoom, size in ((5, 5, "50%", (220, 170)), (4, 5, "100%", (440, 340)),
                                            (4, 3, "130%", (572, 442))):
            for _ in range(notches):
                self.xdo("click", button)
            wait_until(lambda: geometry()[2:] == size and shown() == zoom, 15,
                       what=f"the pin at {zoom}", describe=lambda: (geometry(), shown()))
            self.assertTrue(on_screen(), geometry())
        # Grown past the screen's edges it moved back onto it, its close button with it.
        self.assertEqual(geometry(), (WIDTH - 572, HEIGHT - 442, 572, 442))
        self.display.screenshot(str(SHOTS / "overlay-pin-grown.png"))
        self.xdo("key", "Escape")
        wait_until(lambda: label not in self.p.control.windows(), 10, what="the pin closed")

    def shortcut_capture(self):
        """Alt+Z as a person presses it; returns once the overlay is shown."""
        before = self.handed_over()
        self.xdo("mousemove", WIDTH // 2, HEIGHT // 2)
        self.xdo("key", "alt+z")
        wait_until(self.visible, 15, what="the overlay shown by the shortcut")
        return before

    def wait_background(self, before):
        wait_until(lambda: self.handed_over() > before and self.page(
            "return !!document.querySelector('[data-testid=\"overlay\"]')"), 20,
                   what="the overlay over the frozen desktop")

    def person_drag(self, x0, y0, x1, y1, release=True):
        """A drag at a person's pace: a few tens of milliseconds between the steps."""
        for step in (("mousemove", x0, y0), ("mousedown", 1), ("mousemove", (x0 + x1) // 2,
                     (y0 + y1) // 2), ("mousemove", x1, y1)) + ((("mouseup", 1),) if release
                                                               else ()):
            self.xdo(*step)
            time.sleep(0.03)

    def test_keys_act_from_the_first_press_after_the_capture_shortcut(self):
        # Escape right after the shortcut, while its key may still be down; the next openings
        # follow one that a key closed.
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.shortcut_capture()
                self.xdo("key", "Escape")
                wait_until(lambda: not self.visible(), 5, what="the overlay closed by Escape")

        # Escape in the middle of a drag; the next opening sees its first press.
        self.wait_background(self.shortcut_capture())
        self.person_drag(200, 150, 500, 400, release=False)
        self.xdo("key", "Escape")
        wait_until(lambda: not self.visible(), 5, what="the overlay closed during the drag")
        self.xdo("mouseup", 1)
        self.wait_background(self.shortcut_capture())
        self.person_drag(100, 100, 500, 400)
        wait_until(lambda: self.size_label() == "400*300", 10, what="the next selection")

        # The rectangle key right after the selection, Enter right after the rectangle.
        self.xdo("key", "1")
        wait_until(lambda: self.page("return !!document.querySelector("
                                     "'.k-screenshot-editor canvas')"), 10,
                   what="the editor chosen by the first press of the tool key")
        self.person_drag(150, 150, 350, 300)
        self.xdo("key", "Return")
        wait_until(lambda: not self.visible(), 5, what="the overlay closed by Enter")
        self.assert_rectangle_copied()

    def test_enter_right_after_the_selection_and_right_after_the_last_copy_is_served(self):
        # Each capture opens as soon as the last copy closed the overlay, and Enter follows the
        # mouse-up at once; the last selection is most of the desktop, a picture of megabytes.
        # The selections stay below the band where the last copy's toast shows (it is part of
        # the desktop that the next capture freezes).
        subprocess.run(["xclip", "-selection", "clipboard"], input=b"before", env=self.display.env,
                       check=True, timeout=10)
        selections = ((100, 200, 500, 500), (210, 250, 530, 490), (1, 200, WIDTH - 2, HEIGHT - 2))
        for n, (x0, y0, x1, y1) in enumerate(selections):
            with self.subTest(copy=n):
                self.wait_background(self.shortcut_capture())
                self.person_drag(x0, y0, x1, y1)
                self.xdo("key", "Return")
                wait_until(lambda: not self.visible(), 10, what="the overlay closed by Enter")
                size = (x1 - x0, y1 - y0)
                data = wait_until(lambda: (d := self.clipboard()) and rgb_of(d)[:2] == size and d,
                                  15, what=f"the {size[0]}x{size[1]} picture on the clipboard")
                self.assertEqual(rgb_of(data)[2], self.region(x0, y0, *size))

    def test_enter_after_a_drag_waits_for_a_busy_page_to_take_the_drag(self):
        # The page is busy for 3 s from the press on, as one is on a loaded machine; Enter right
        # after the mouse-up reaches it after the drag, not before.
        self.wait_background(self.shortcut_capture())
        self.page("setTimeout(() => { const t = Date.now(); while (Date.now() - t < 3000); }, 0);"
                  " return true")
        self.person_drag(100, 200, 500, 500)
        self.xdo("key", "Return")
        wait_until(lambda: not self.visible(), 20, what="the overlay closed by Enter")
        data = wait_until(lambda: (d := self.clipboard()) and rgb_of(d)[:2] == (400, 300) and d,
                          15, what="the selection on the clipboard")
        self.assertEqual(rgb_of(data)[2], self.region(100, 200, 400, 300))

    def test_a_drag_started_as_the_dimmed_desktop_shows_gives_its_selection(self):
        # The window shows the dimmed desktop before the page has taken this capture: a drag
        # started at that moment is the page's as soon as it can take it, with its hole. A page
        # kept busy past the drag (as on a loaded machine) takes the hand-over and the drag only
        # afterwards, the drag first reaching a page that has not drawn this capture yet.
        def quick(x0, y0, x1, y1):
            self.xdo("mousemove", x0, y0, "mousedown", 1, "mousemove", (x0 + x1) // 2,
                     (y0 + y1) // 2, "mousemove", x1, y1, "mouseup", 1)

        cases = (("at a person's pace, the page busy", False, True, self.person_drag),
                 ("in one gesture, the page busy", False, True, quick),
                 ("in one gesture, the page busy, after an Escape", True, True, quick),
                 ("at a person's pace after an Escape", True, False, self.person_drag))
        for name, after_escape, busy, drag in cases:
            with self.subTest(name):
                if after_escape:
                    self.shortcut_capture()
                    self.xdo("key", "Escape")
                    wait_until(lambda: not self.visible(), 5, what="the overlay closed")
                self.xdo("mousemove", WIDTH // 2, HEIGHT // 2)
                if busy:
                    self.page("setTimeout(() => { const end = Date.now() + 2500;"
                              " while (Date.now() < end); }, 0); return 1")
                self.xdo("key", "alt+z")
                wait_until(self.visible, 15, interval=0.005, what="the overlay shown")
                drag(100, 100, 500, 400)
                wait_until(lambda: self.size_label() == "400*300", 15, what="the selection")
                self.masked_screen((100, 100, 400, 300))
                self.xdo("key", "Escape")
                wait_until(lambda: not self.visible(), 5, what="the overlay closed")

    def test_the_save_key_opens_the_dialog_over_the_overlay_in_the_pictures_folder(self):
        pictures = self.p.home / "Pictures"
        pictures.mkdir()
        before = set(self.display.window_ids())
        self.open_capture()
        self.drag(100, 100, 500, 400)
        wait_until(lambda: self.size_label() == "400*300", 10, what="the selection")
        self.xdo("key", "s")
        dialog = wait_until(lambda: [w for w in self.display.window_ids()
                                     if w not in before and self.display.geometry(w)["mapped"]
                                     and self.display.geometry(w)["width"] > 300], 20,
                            what="the save dialog")[0]
        g = self.display.geometry(dialog)
        cx, cy = g["x"] + g["width"] // 2, g["y"] + g["height"] // 2
        shot = SHOTS / "overlay-save-dialog.png"

        def dialog_on_screen():
            # The chooser's light list, where the overlay would show the dimmed desktop (whose
            # channels stay below 180 there).
            self.display.screenshot(str(shot))
            return min(Picture(shot.read_bytes()).at(cx, cy)[:3]) > 230
        wait_until(dialog_on_screen, 15, interval=0.3, what="the dialog seen above the overlay")
        # It has the keyboard: the typed name replaces the proposed one (its stem is selected).
        wait_until(lambda: self.display.run(["xdotool", "getwindowfocus"]).stdout.strip()
                   == str(dialog), 10, what="the keyboard on the dialog")
        self.xdo("type", "from-overlay")
        self.xdo("key", "Return")
        saved = pictures / "from-overlay.png"
        wait_until(saved.exists, 15, what=f"{saved}")
        wait_until(lambda: not self.visible(), 10, what="the overlay closed")
        w, h, rgb = rgb_of(wait_until(lambda: saved.stat().st_size and saved.read_bytes(), 10,
                                      what="the saved picture"))
        self.assertEqual((w, h), (400, 300))
        self.assertEqual(rgb, self.region(100, 100, 400, 300))

    def press_button(self, label):
        """A real click on a toolbar button of the overlay."""
        x, y = self.page(f"""const r = document.querySelector('button[aria-label="{label}"]')
            .getBoundingClientRect(); return [Math.round(r.left + r.width / 2),
                                              Math.round(r.top + r.height / 2)]""")
        self.xdo("mousemove", x, y)
        self.xdo("click", 1)

    def test_a_text_kept_through_undos_is_in_the_copy(self):
        self.open_capture()
        self.drag(100, 100, 600, 500)
        wait_until(lambda: self.size_label() == "500*400", 10, what="the selection")
        self.press_button("文字")
        wait_until(lambda: self.page("return !!document.querySelector('.k-screenshot-editor canvas')"),
                   10, what="the editor")
        self.xdo("mousemove", 150, 150)
        self.xdo("click", 1)
        wait_until(lambda: self.page("return document.activeElement?.tagName === 'TEXTAREA'"), 10,
                   what="the text open for typing")
        self.xdo("type", "Hello")
        self.press_button("高亮")
        self.drag(300, 300, 400, 380)
        self.press_button("马赛克")
        self.drag(200, 400, 500, 450)
        # The mosaic and the highlight go, one per press of the undo button.
        for _ in range(2):
            self.press_button("撤销")
            time.sleep(0.2)
        self.xdo("key", "Return")
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden by the copy")
        w, h, rgb = rgb_of(wait_until(self.clipboard, 15, what="a picture on the clipboard"))
        self.assertEqual((w, h), (500, 400))
        plain = self.region(100, 100, 500, 400)
        changed = [(i // 3 % w, i // 3 // w) for i in range(0, len(rgb), 3)
                   if rgb[i:i + 3] != plain[i:i + 3]]
        # The text, and nothing of the undone shapes.
        self.assertGreater(len(changed), 40)
        self.assertTrue(all(40 <= x <= 140 and 30 <= y <= 80 for x, y in changed),
                        sorted(changed)[-5:])

    def test_a_rectangle_drawn_with_its_tool_key_is_in_the_copy(self):
        self.open_capture()
        self.drag(100, 100, 500, 400)
        wait_until(lambda: self.size_label() == "400*300", 10, what="the selection")
        self.xdo("key", "1")
        wait_until(lambda: self.page("return !!document.querySelector("
                                     "'.k-screenshot-editor canvas')"), 10, what="the editor")
        self.drag(150, 150, 350, 300)
        self.xdo("key", "ctrl+c")
        wait_until(lambda: not self.visible(), 10, what="the overlay hidden by the copy")
        self.assert_rectangle_copied()

    def test_a_drag_ten_milliseconds_after_the_tool_key_draws_its_shape(self):
        # In the first rounds the page is busy from the selection's drag on, as on a loaded
        # machine: the tool key waits for the page to take that drag, and the drag after the key
        # must not overtake it (it would move the selection instead of drawing).
        for round in range(12):
            busy = round < 2
            with self.subTest(round=round, busy=busy):
                self.open_capture()
                if busy:
                    self.page("setTimeout(() => { const t = Date.now(); while (Date.now() - t < 2000); },"
                              " 0); return true")
                self.drag(100, 100, 500, 400)
                if not busy:
                    wait_until(lambda: self.size_label() == "400*300", 10, what="the selection")
                # One xdotool run: the key, 10 ms, then the drag, as fast as a person's hand.
                self.xdo("key", "1", "sleep", "0.01", "mousemove", 150, 150, "mousedown", 1,
                         "mousemove", 250, 225, "mousemove", 350, 300, "mouseup", 1)
                self.xdo("key", "ctrl+c")
                wait_until(lambda: not self.visible(), 10, what="the overlay hidden by the copy")
                self.assert_rectangle_copied()
                if round < 11:
                    # An empty clipboard for the next round's copy (xclip owns it until then).
                    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"],
                                   env=self.display.env, timeout=10)

    def test_letters_typed_after_a_text_click_right_after_the_text_key_go_into_the_box(self):
        for round in range(10):
            with self.subTest(round=round):
                self.open_capture()
                windows = {label for label, w in self.p.control.windows().items()
                           if w["visible"]}
                self.drag(100, 100, 500, 400)
                wait_until(lambda: self.size_label() == "400*300", 10, what="the selection")
                # "frost": the translate, pin, save and extract-text keys of the toolbar.
                self.xdo("key", "6", "sleep", "0.01", "mousemove", 150, 150, "click", 1,
                         "type", "frost")
                wait_until(lambda: self.page("return document.activeElement?.value ?? null")
                           == "frost", 10, what="the letters in the text box",
                           describe=lambda: self.page("return [document.activeElement?.tagName,"
                                                      " document.activeElement?.value]"))
                self.assertTrue(self.visible())
                now = {label for label, w in self.p.control.windows().items() if w["visible"]}
                self.assertEqual(now - windows, set())
                self.assertEqual(self.p.control.dialogs(), [])
                self.xdo("key", "Escape")
                wait_until(lambda: not self.visible(), 10, what="the overlay closed")

    def assert_rectangle_copied(self):
        """The clipboard holds the 400 by 300 selection from (100,100) with a rectangle drawn
        from (50,50) to (250,200) of it in the default colour."""
        w, h, rgb = rgb_of(wait_until(self.clipboard, 15, what="a picture on the clipboard"))
        self.assertEqual((w, h), (400, 300))
        at = lambda x, y: tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3])
        red = lambda c: c[0] > 200 and c[1] < 90 and c[2] < 90
        # Its left and top edges; inside and outside it the desktop.
        self.assertTrue(any(red(at(x, 125)) for x in range(44, 57)),
                        [at(x, 125) for x in range(44, 57)])
        self.assertTrue(any(red(at(150, y)) for y in range(44, 57)))
        self.assertEqual(at(150, 125), desktop(250, 225))
        self.assertEqual(at(10, 10), desktop(110, 110))


IBUS_DAEMON = shutil.which("ibus-daemon")
PINYIN = Path("/usr/share/ibus/component/libpinyin.xml")


class OverlayInputMethod(ProgramTest):
    """The program with GTK's IBus module, a session bus and IBus with its pinyin engine."""

    display_size = (WIDTH, HEIGHT)

    @classmethod
    def setUpClass(cls):
        if not IBUS_DAEMON or not PINYIN.exists():
            raise unittest.SkipTest("IBus with its pinyin engine is not installed")
        super().setUpClass()
        cls.ime_home = Path(tempfile.mkdtemp(prefix="kelvo-ibus-"))
        out = cls.display.run(["dbus-launch", "--sh-syntax"]).stdout
        cls.bus = re.search(r"DBUS_SESSION_BUS_ADDRESS='([^']+)'", out).group(1)
        cls.bus_pid = int(re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out).group(1))
        cls.ime_env = dict(cls.display.env, DBUS_SESSION_BUS_ADDRESS=cls.bus, HOME=str(cls.ime_home))
        cls.daemon = subprocess.Popen([IBUS_DAEMON, "--xim", "--replace", "--panel=disable",
                                       "--config=/usr/libexec/ibus-memconf"], env=cls.ime_env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ibus = lambda *a: subprocess.run(["ibus", *a], env=cls.ime_env, capture_output=True,
                                         text=True)
        cls.address = wait_until(lambda: ibus("address").stdout.strip().startswith("unix:")
                                 and ibus("address").stdout.strip(), 20, what="IBus")
        wait_until(lambda: ibus("engine", "libpinyin").returncode == 0
                   or ibus("engine").stdout.strip() == "libpinyin", 20, what="the pinyin engine")

    @classmethod
    def tearDownClass(cls):
        cls.daemon.kill()
        cls.daemon.wait()
        os.kill(cls.bus_pid, 15)
        shutil.rmtree(cls.ime_home, True)
        super().tearDownClass()

    def test_the_text_tool_takes_chinese_from_the_input_method(self):
        p = self.launch("--autostart", env={
            "GTK_IM_MODULE": "ibus", "XMODIFIERS": "@im=ibus",
            "DBUS_SESSION_BUS_ADDRESS": self.bus, "IBUS_ADDRESS": self.address})
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")
        xdo = lambda *a: self.display.run(["xdotool", *[str(v) for v in a]])
        page = lambda script: p.control.eval(script, window=PANEL)
        self.assertTrue(p.control.invoke("open_screenshot_event", {})["ok"])
        wait_until(lambda: p.control.windows()[PANEL]["visible"], 15, what="the overlay")
        wait_until(lambda: [e for e in p.control.events("screenshot_data")
                            if e.get("target") == PANEL] and page(
            "return !!document.querySelector('[data-testid=\"overlay\"]')"), 20,
                   what="the overlay over the frozen desktop")
        for step in (("mousemove", 100, 100), ("mousedown", 1), ("mousemove", 300, 300),
                     ("mousemove", 500, 400), ("mouseup", 1)):
            xdo(*step)
        wait_until(lambda: page("return document.querySelector('[data-testid=\"size-label\"]')"
                                "?.textContent") == "400*300", 10, what="the selection")
        xdo("key", "6")
        wait_until(lambda: page("return !!document.querySelector('.k-screenshot-editor canvas')"),
                   10, what="the editor")
        xdo("mousemove", 150, 150)
        xdo("click", 1)
        wait_until(lambda: page("return document.activeElement?.tagName === 'TEXTAREA'"), 10,
                   what="the text open for typing")
        # Pinyin, then the space bar picks the first candidate.
        for key in ("n", "i", "h", "a", "o", "space"):
            xdo("key", key)
        wait_until(lambda: page("return document.activeElement?.value") == "你好", 10,
                   what="你好 from the input method")
        # Enter would go on typing: the copy button.
        x, y = page("""const r = document.querySelector('button[aria-label="复制"]')
            .getBoundingClientRect(); return [Math.round(r.left + r.width / 2),
                                              Math.round(r.top + r.height / 2)]""")
        xdo("mousemove", x, y)
        xdo("click", 1)
        wait_until(lambda: not p.control.windows()[PANEL]["visible"], 10, what="the copy")
        data = wait_until(lambda: subprocess.run(
            ["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=self.display.env,
            capture_output=True, timeout=10).stdout, 15, what="a picture on the clipboard")
        w, h, rgb = rgb_of(data)
        plain = b"".join(bytes(desktop(i, j)) for j in range(100, 400) for i in range(100, 500))
        changed = [i for i in range(0, len(rgb), 3) if rgb[i:i + 3] != plain[i:i + 3]]
        # The two glyphs, drawn where the text was placed.
        self.assertGreater(len(changed), 60)


class OverlayBuiltAnew(OverlayTest):
    """An overlay left hidden is dropped and built anew, its page loading in the background; a
    capture asked for as it is rebuilt, and one over the fresh window, work as over the first."""

    def loads(self):
        return len([e for e in self.p.control.events("screenshot_panel_loaded_event")
                    if e["source"] == PANEL])

    def rebuilds(self):
        return sum(1 for l in self.p.log_lines() if "重建窗口以释放" in l)

    def test_captures_while_and_after_the_overlay_is_built_anew_copy_their_selection(self):
        self.display.run(["display", "-window", "root", str(self.pattern)], check=False)
        self.p = self.launch("--autostart", env={"KELVO_TEST_OVERLAY_RECYCLE_MS": "500"})
        wait_until(lambda: self.loads() == 1, 60, what="the overlay page")
        for turn, when in enumerate(("at the start", "as its page loads again",
                                     "once its page has loaded again")):
            with self.subTest(when=when):
                self.open_capture()
                # Below where the notice of the last copy may still show.
                self.drag(100, 300, 740, 780)
                wait_until(lambda: self.size_label() == "640*480", 10, what="the size label")
                self.xdo("key", "ctrl+c")
                wait_until(lambda: not self.visible(), 10, what="the overlay hidden by the copy")
                data = wait_until(lambda: self.clipboard(), 15, what="a picture on the clipboard")
                w, h, rgb = rgb_of(data)
                self.assertEqual((w, h), (640, 480))
                self.assertEqual(rgb, self.region(100, 300, 640, 480), "exactly that region")
                subprocess.run(["xclip", "-selection", "clipboard"], input=b"between",
                               env=self.display.env, check=True, timeout=10)
                # Hidden and unused, the overlay is built anew; the next capture is asked for
                # as soon as that began, then once the fresh page has loaded.
                wait_until(lambda: self.rebuilds() == turn + 1, 60, what="the overlay built anew")
                if turn == 1:
                    wait_until(lambda: self.loads() == turn + 2, 60, what="the page loaded again")
