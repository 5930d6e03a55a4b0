"""Windows and panels of kelvo-screenshot on a real display under openbox: the three hidden
whole-desktop panels of start-up, the overlay above a dock on every monitor with the keyboard,
create_window and its fixed labels, the toast and modal windows, the clear parts of transparent
windows with and without a compositing manager, and hide_fullscreen_panel."""

import json
import os
import subprocess
import time
from pathlib import Path

from harness import BUILD, ProgramTest, first_line, holds, png, wait_until

SHOTS = Path(os.environ.get("KELVO_WINDOWS_SHOTS", "/tmp"))

DOCK_TOOL = BUILD / "tests" / "kelvo_dock_window"
PANELS = ("screenshot_panel_all", "screen_recording_panel_all", "scroll_screenshot_panel_all")
TWO_MONITORS = [(1920, 1080, 0, 0), (1280, 1024, 1920, 0)]


def pixels(path, x, y, width, height):
    """Rows of (r, g, b) of a rectangle of a PNG, read through ImageMagick in one go."""
    raw = subprocess.run(["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return [[tuple(raw[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)]
            for r in range(height)]


def pixel(path, x, y):
    return pixels(path, x, y, 1, 1)[0][0]


def near(colour, wanted, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


class WindowsTest(ProgramTest):
    def store_set(self, p, key, value):
        p.control.eval(f"""const I = window.__KELVO_INTERNALS__;
            const rid = await I.invoke('plugin:store|load', {{path: 'store.json', options: {{autoSave: true}}}});
            await I.invoke('plugin:store|set', {{rid, key: {json.dumps(key)}, value: {json.dumps(value)}}});
            return true""")

    def store_delete(self, p, key):
        p.control.eval(f"""const I = window.__KELVO_INTERNALS__;
            const rid = await I.invoke('plugin:store|load', {{path: 'store.json', options: {{autoSave: true}}}});
            await I.invoke('plugin:store|delete', {{rid, key: {json.dumps(key)}}});
            return true""")

    def store_get(self, p, key):
        return p.control.request("store_get", path="store.json", key=key)["value"]

    def x_windows(self):
        """Every top-level X window as (id, width, height, x, y) from the root's children."""
        import re
        out = self.display.run(["xwininfo", "-root", "-children"]).stdout
        found = []
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", out, re.M):
            found.append((int(m.group(1), 16),) + tuple(int(v) for v in m.groups()[1:]))
        return found

    def invoke_ok(self, p, cmd, payload=None, window="main"):
        r = p.control.invoke(cmd, payload or {}, window=window)
        self.assertTrue(r["ok"], r)
        return r["value"]


class StartUp(WindowsTest):
    monitors = TWO_MONITORS

    def test_main_and_three_unmapped_panels_exist_and_autostart_keeps_main_hidden(self):
        for args, main_shown in (((), True), (("--autostart",), False), (("--Autostart",), True)):
            with self.subTest(args=args):
                p = self.launch(*args)
                windows = wait_until(lambda: all(l in p.control.windows() for l in PANELS)
                                     and p.control.windows(), 20, what="the three panels")
                for label in PANELS:
                    w = windows[label]
                    self.assertFalse(w["visible"], label)
                    self.assertEqual((w["x"], w["y"], w["width"], w["height"]), (0, 0, 3200, 1080))
                # None of the desktop-sized windows is mapped on the X server either.
                big = [w for w in self.x_windows() if w[1:3] == (3200, 1080)]
                self.assertEqual(len(big), 3, big)
                for wid, *_ in big:
                    self.assertFalse(self.display.geometry(wid)["mapped"], hex(wid))
                if main_shown:
                    wait_until(lambda: p.control.windows()["main"]["visible"], 10, what="main")
                else:
                    holds(lambda: not p.control.windows()["main"]["visible"], 1.0,
                          what="main kept hidden")
                self.assertTrue(any(line.endswith("[INFO] 创建全屏窗口x: 0, y: 0, width: 3200, "
                                                  "height: 1080") for line in p.log_lines()))
                self.assertEqual(self.store_get(p, "screen_ids")[0],
                                 [self.display.monitor_id(0), self.display.monitor_id(1)])
                p.stop()


class Overlay(WindowsTest):
    monitors = TWO_MONITORS

    def setUp(self):
        if not DOCK_TOOL.exists():
            self.skipTest(f"{DOCK_TOOL} is not built")
        self.dock = subprocess.Popen([str(DOCK_TOOL), "0", "0", "3200", "40", "ff0000"],
                                     env=self.display.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.dock.kill)
        self.assertEqual(first_line(self.dock, 30, "the dock mapped"), "mapped")

    def paint_and_record_keys(self, p, label, colour):
        p.wait_page_loaded(label)
        p.control.eval(f"""document.documentElement.style.background = '{colour}';
            window.__keys = [];
            window.addEventListener('keydown', (e) => window.__keys.push(e.key));
            return true""", window=label)

    def colours_at(self, p, name, points):
        """The colours at the points of a root image. A root image taken while a window's first
        frame is on its way can come out all black: such an image is taken again (any other
        colour, such as the dock's, is an answer)."""
        end = time.monotonic() + 15.0
        while True:
            shot = self.display.screenshot(p.home / name)
            colours = [pixel(shot, x, y) for x, y in points]
            if any(c != (0, 0, 0) for c in colours) or time.monotonic() > end:
                return colours
            time.sleep(0.1)

    def test_a_shown_panel_covers_every_monitor_above_the_dock_and_takes_the_keyboard(self):
        p = self.launch()
        label = "screenshot_panel_all"
        self.paint_and_record_keys(p, label, "rgb(0, 255, 0)")
        shot = self.display.screenshot(p.home / "before.png")
        self.assertTrue(near(pixel(shot, 100, 20), (255, 0, 0)), "the dock is there")
        self.invoke_ok(p, "show_window", {"label": label})
        wait_until(lambda: p.control.windows()[label]["visible"], 10, what="panel shown")
        points = ((100, 20), (2500, 20), (10, 1070), (1919, 500), (1920, 500), (3190, 1000))
        covered = lambda: all(near(c, (0, 255, 0))
                              for c in self.colours_at(p, "shown.png", points))
        wait_until(covered, 15, interval=0.2, what="the panel over both monitors and the dock",
                   describe=lambda: list(zip(points, self.colours_at(p, "shown.png", points))))
        self.display.run(["xdotool", "key", "a", "b"])
        wait_until(lambda: p.control.eval("return window.__keys", window=label) == ["a", "b"],
                   5, what="keys in the overlay")
        # The dock raising itself stays below the overlay.
        self.dock.stdin.write("raise\n")
        self.dock.stdin.flush()
        self.assertEqual(self.dock.stdout.readline().strip(), "raised")
        holds(lambda: near(self.colours_at(p, "raised.png", [(100, 20)])[0], (0, 255, 0)), 0.5,
              interval=0.1, what="the panel over the raised dock",
              describe=lambda: self.colours_at(p, "raised.png", [(100, 20)]))

        # Hidden again: the dock and the keyboard are back.
        self.invoke_ok(p, "hide_panel", {"label": label}, window=label)
        dock = lambda: pixel(self.display.screenshot(p.home / "hidden.png"), 100, 20)
        wait_until(lambda: near(dock(), (255, 0, 0)), 10, interval=0.1, what="the dock seen again",
                   describe=dock)
        self.display.run(["xdotool", "key", "c"])
        holds(lambda: p.control.eval("return window.__keys", window=label) == ["a", "b"], 0.3,
              what="no key for the hidden panel")

    def test_a_panel_that_lets_the_mouse_through_lets_the_keyboard_go_too(self):
        p = self.launch()
        label = "screen_recording_panel_all"
        self.paint_and_record_keys(p, label, "rgb(0, 0, 255)")
        self.invoke_ok(p, "show_window", {"label": label})
        wait_until(lambda: p.control.windows()[label]["visible"], 10, what="panel shown")
        self.display.run(["xdotool", "key", "a"])
        wait_until(lambda: p.control.eval("return window.__keys", window=label) == ["a"], 5,
                   what="key in the overlay")
        self.invoke_ok(p, "plugin:window|set_ignore_cursor_events",
                       {"label": label, "value": True}, window=label)
        self.display.run(["xdotool", "key", "b"])
        holds(lambda: p.control.eval("return window.__keys", window=label) == ["a"], 0.4,
              what="no key for a panel the pointer passes through")
        self.invoke_ok(p, "plugin:window|set_ignore_cursor_events",
                       {"label": label, "value": False}, window=label)
        self.display.run(["xdotool", "key", "c"])
        wait_until(lambda: p.control.eval("return window.__keys", window=label) == ["a", "c"],
                   5, what="keyboard taken back")


class CreateWindow(WindowsTest):
    def about(self, p):
        return p.control.windows().get("about_window")

    def test_a_fixed_label_is_built_once_focused_afterwards_and_built_again_after_close(self):
        p = self.launch()
        self.assertIsNone(self.invoke_ok(p, "create_window", {"label": "about_window"}))
        w = wait_until(lambda: self.about(p), 10, what="about window")
        self.assertEqual((w["width"], w["height"], w["title"]), (420, 260, "关于KelvoAI截图"))
        wait_until(lambda: self.about(p)["visible"] and self.about(p)["focused"], 10,
                   what="about focused")
        ids = [wid for wid in self.display.window_ids("关于KelvoAI截图")]
        self.assertEqual(len(ids), 1)
        g = self.display.geometry(ids[0])
        self.assertEqual((g["width"], g["height"]), (420, 260))

        self.invoke_ok(p, "show_window", {"label": "main"})
        wait_until(lambda: p.control.windows()["main"]["focused"], 10, what="main focused")
        self.invoke_ok(p, "create_window", {"label": "about_window"})
        wait_until(lambda: self.about(p)["focused"], 10, what="about focused again")
        self.assertEqual(len(self.display.window_ids("关于KelvoAI截图")), 1)

        self.assertIsNone(self.invoke_ok(p, "close_panel", {"label": "about_window"}))
        wait_until(lambda: self.about(p) is None, 10, what="about closed")
        self.invoke_ok(p, "create_window", {"label": "about_window"})
        wait_until(lambda: self.about(p), 10, what="about built again")

    def test_the_font_scale_counts_only_as_a_number_and_unknown_labels_build_nothing(self):
        p = self.launch()
        for stored, size in ((2, (840, 520)), ("2", (420, 260))):
            with self.subTest(stored=stored):
                self.store_set(p, "system_font_scale_factor", stored)
                self.invoke_ok(p, "create_window", {"label": "about_window"})
                w = wait_until(lambda: self.about(p), 10, what="about window")
                self.assertEqual((w["width"], w["height"]), size)
                wid = wait_until(lambda: self.display.window_ids("关于KelvoAI截图"), 10,
                                 what="about mapped")[0]
                g = self.display.geometry(wid)
                self.assertEqual((g["width"], g["height"]), size)
                self.invoke_ok(p, "close_panel", {"label": "about_window"})
                wait_until(lambda: self.about(p) is None, 10, what="about closed")
        before = set(p.control.windows())
        self.assertIsNone(self.invoke_ok(p, "create_window", {"label": "no_such_window"}))
        holds(lambda: set(p.control.windows()) == before, 0.5, what="no window created",
              describe=lambda: set(p.control.windows()) - before)


class Notices(WindowsTest):
    monitors = TWO_MONITORS

    def toasts(self, p):
        return {l: w for l, w in p.control.windows().items() if l.startswith("toast_window_")}

    def test_a_toast_sits_centred_below_the_top_of_the_cursors_monitor_and_goes_away(self):
        p = self.launch()
        self.display.run(["xdotool", "mousemove", "2500", "600"])
        self.invoke_ok(p, "show_toast_window",
                       {"toastType": "success", "message": "已复制到剪贴板", "monitorId": "primary"})
        label = wait_until(lambda: [l for l, w in self.toasts(p).items() if w["visible"]], 15,
                           what="a toast shown")[0]
        expected = (1920 + (1280 - 300) // 2, 100, 300, 60)
        self.assertEqual(p.placed(label, expected), expected)
        wait_until(lambda: p.control.events("toast_panel"), 15, what="toast content")
        fed = time.monotonic()
        events = p.control.events("toast_panel")
        self.assertEqual(events[0]["payload"], {"toastType": "success", "message": "已复制到剪贴板"})
        self.assertIsNone(events[0]["target"])
        # Along the middle row of the window: the white pill, centred, with the type's green
        # icon and dark text inside it. The first paint of a page that loaded while the program
        # was starting may take a moment.
        def painted():
            shot = self.display.screenshot(p.home / "toast.png")
            band = pixels(shot, 2410, 120, 300, 21)
            white = [i for i, c in enumerate(band[10]) if near(c, (255, 255, 255), 8)]
            return white and (band, white)
        band, white = wait_until(painted, 3.0, interval=0.1, what="the pill painted")
        left, right = min(white), max(white)
        self.assertLessEqual(abs(2410 + (left + right) / 2 - 2560), 4, (left, right))
        inside = [c for line in band for c in line[left:right]]
        self.assertTrue([c for c in inside if near(c, (0, 181, 81), 60)],
                        "no success icon in the pill")
        self.assertGreater(len([c for c in inside if max(c) < 120]), 20, "no text in the pill")
        wait_until(lambda: not self.toasts(p), 6, interval=0.05, what="the toast gone")
        gone = time.monotonic() - fed
        self.assertGreater(gone, 2.2)
        self.assertLess(gone, 3.6)

    def test_two_toasts_in_a_row_both_appear(self):
        p = self.launch()
        for _ in range(2):
            self.invoke_ok(p, "show_toast_window",
                           {"toastType": "info", "message": "同一毫秒", "monitorId": ""})
        labels = wait_until(lambda: len(self.toasts(p)) == 2 and self.toasts(p), 15,
                            what="two toasts")
        self.assertEqual(len(set(labels)), 2)
        # Both close themselves, and tearing their windows down touches nothing already freed.
        wait_until(lambda: not self.toasts(p), 20, what="both toasts gone")
        holds(p.alive, 0.3, what="the program alive")
        self.assertNotIn("CRITICAL", p.stderr())

    def test_modals_one_per_label_and_the_completion_replaces_the_init_modal(self):
        p = self.launch()
        self.display.run(["xdotool", "mousemove", "500", "500"])
        init = {"modalType": "RECORDING_INIT", "title": "组件正在初始化",
                "message": "录屏组件正在初始化中，请稍后...", "monitorId": "primary",
                "label": "modal_window_init"}
        self.invoke_ok(p, "show_modal_window", init)
        self.invoke_ok(p, "show_modal_window", init)
        wait_until(lambda: (p.control.windows().get("modal_window_init") or {}).get("visible"),
                   15, what="modal shown")
        wait_until(lambda: p.control.events("modal_panel"), 15, what="modal content")
        modals = lambda: [l for l in p.control.windows() if l.startswith("modal_window")]
        holds(lambda: modals() == ["modal_window_init"], 0.5, what="one modal window",
              describe=modals)
        expected = ((1920 - 340) // 2, (1080 - 246) // 2, 340, 246)
        self.assertEqual(p.placed("modal_window_init", expected), expected)
        done = dict(init, modalType="RECORDING_INIT_COMPLETE", title="组件初始化完成",
                    message="录屏组件初始化完成", label="modal_window_init_complete")
        self.invoke_ok(p, "show_modal_window", done)
        wait_until(lambda: [l for l in p.control.windows() if l.startswith("modal_window")]
                   == ["modal_window_init_complete"], 15, what="the completion modal alone")
        wait_until(lambda: len(p.control.events("modal_panel")) == 2, 15,
                   what="completion content")
        # The green tile of the completion modal, in the middle of the card's upper half. A root
        # image taken while a new window's first frame is on its way can come out black, so it
        # is taken again until the page has painted.
        def tile():
            shot = self.display.screenshot(p.home / "modal.png")
            return near(pixel(shot, 960 - 24, 417 + 49 + 16 + 29), (0, 181, 81), 60)
        wait_until(tile, 5.0, interval=0.1, what="the completion modal's green tile")


class Transparency(WindowsTest):
    """The clear parts of the transparent windows show the desktop, without a compositing
    manager as with one (Debian's xcompmgr), and the windows follow it starting and stopping."""

    def probes(self, p):
        """Points that lie in a window but outside what its page draws: the main window's
        rounded corners, the margin round a pin, the toast window round its pill."""
        w = p.control.windows()
        main, pin = w["main"], w["pin_panel_1"]
        toast = [v for l, v in w.items() if l.startswith("toast_window_") and v["visible"]][0]
        return {
            "main's top-left corner": (main["x"] + 1, main["y"] + 1),
            "main's bottom-right corner": (main["x"] + main["width"] - 2,
                                           main["y"] + main["height"] - 2),
            "the pin's margin": (pin["x"] + 3, pin["y"] + 3),
            "the toast's side": (toast["x"] + 4, toast["y"] + toast["height"] // 2),
        }

    def look(self, p, name):
        """Asks for a toast and checks every probe against the desktop far from any window."""
        def ask():
            self.invoke_ok(p, "show_toast_window", {"toastType": "success",
                                                     "message": "已复制到剪贴板",
                                                     "monitorId": "primary"})
        ask()
        wait_until(lambda: [l for l, v in p.control.windows().items()
                            if l.startswith("toast_window_") and v["visible"]], 15, what="a toast")
        shot = SHOTS / f"transparency-{name}.png"
        seen = []

        def alike():
            self.display.screenshot(shot)
            desktop = pixel(shot, 5, self.display.height - 5)
            try:
                points = self.probes(p)
            except IndexError:
                # The toast went (it stays a few seconds) before a picture showed its pill with
                # the desktop round it, as on a busy machine: another one, once it is gone.
                if not [l for l in p.control.windows() if l.startswith("toast_window_")]:
                    ask()
                return False
            toast = points["the toast's side"]
            pill = pixels(shot, toast[0], toast[1], 300 - 8, 1)[0]
            if not [c for c in pill if near(c, (255, 255, 255), 8)]:
                return False  # the pill is not painted yet
            seen[:] = [{what: pixel(shot, *at) for what, at in points.items()
                        if not near(pixel(shot, *at), desktop, 24)}, desktop]
            return not seen[0]
        try:
            wait_until(alike, 15, interval=0.3, what=f"the desktop in the clear parts ({name})")
        except AssertionError:
            self.fail(f"{name}: not the desktop {seen[1:]} but {seen[:1]}")
        wait_until(lambda: not [l for l in p.control.windows() if l.startswith("toast_window_")],
                   10, what="the toast gone")

    def test_clear_parts_show_the_desktop_with_and_without_a_compositing_manager(self):
        self.display.run(["xsetroot", "-solid", "#4477aa"])
        p = self.launch()
        pins = p.local_data / "Pins"
        pins.mkdir(parents=True, exist_ok=True)
        (pins / "1.png").write_bytes(png(300, 200, lambda x, y: (200, 60 + x % 100, 40)))
        self.invoke_ok(p, "show_pin_window", {"label": "pin_panel_1", "imgUrl": str(pins / "1.png")})
        wait_until(lambda: p.control.windows().get("pin_panel_1", {}).get("visible"), 15,
                   what="the pin")
        # Away from the main window, so that the desktop lies under its margin.
        p.control.eval("""await window.__KELVO_INTERNALS__.invoke('plugin:window|set_position',
            {label: 'pin_panel_1', value: {type: 'Physical', x: 1400, y: 700}}); return true""")
        self.assertEqual(p.placed("pin_panel_1", (1400, 700), keys=("x", "y")), (1400, 700))
        self.look(p, "none")
        manager = subprocess.Popen(["xcompmgr"], env=self.display.env)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.kill)
        wait_until(lambda: "_NET_WM_CM_S0" in self.display.run(
            ["xprop", "-root"]).stdout or manager.poll() is None, 5, what="xcompmgr")
        self.look(p, "composited")
        manager.kill()
        manager.wait()
        self.look(p, "stopped")


class FirstFrame(WindowsTest):
    """A window is seen only once its page has drawn: never black, and the first click on what
    it shows is answered."""

    DESKTOP = (0x44, 0x77, 0xaa)

    def watch(self, p, label, until, act=None):
        """Screenshots of the window's middle and title bar from its creation until `until()`:
        each is the desktop (the window not seen yet) or the page's own pixels, never black.
        `act(window)` runs once, at the first screenshot that shows the window."""
        seen = None
        black = []
        end = time.monotonic() + 30
        shot = p.home / f"{label}-first.png"
        while time.monotonic() < end:
            w = p.control.windows().get(label)
            if w and w["visible"]:
                self.display.screenshot(shot)
                points = [(w["x"] + w["width"] // 2, w["y"] + w["height"] // 2),
                          (w["x"] + w["width"] // 2, w["y"] + 20)]
                colours = [pixel(shot, *at) for at in points]
                if any(max(c) < 16 for c in colours):
                    black.append((label, round(time.monotonic() - p.t0, 2), colours))
                elif seen is None and any(not near(c, self.DESKTOP, 8) for c in colours):
                    seen = w
                    if act:
                        act(w)
            if seen and until():
                break
        self.assertEqual(black, [], f"{label} was seen black: {black}")
        self.assertIsNotNone(seen, f"{label} was never seen")
        return seen

    def test_the_main_window_is_seen_drawn_and_takes_the_first_click(self):
        self.display.run(["xsetroot", "-solid", "#%02x%02x%02x" % self.DESKTOP])
        p = self.launch(wait_loaded=False)
        clicked = []

        def click_settings(w):
            # Where the settings button is drawn, as soon as anything of the window is seen.
            self.display.run(["xdotool", "mousemove", str(w["x"] + 26), str(w["y"] + 20),
                              "click", "1"])
            clicked.append(time.monotonic())
        menu = lambda: p.control.eval(
            "return !!document.querySelector('[data-testid=\"settings-menu\"]')?.offsetParent")
        self.watch(p, "main", lambda: bool(clicked) and menu(), click_settings)
        wait_until(menu, 5, what="the settings menu opened by the first click")

        self.invoke_ok(p, "create_window", {"label": "feedback_window"})
        self.watch(p, "feedback_window", lambda: p.control.eval(
            "return !!document.querySelector('textarea')", window="feedback_window"))


class HideFullscreenPanel(WindowsTest):
    def test_main_comes_back_only_with_an_empty_flag_after_the_key_was_true(self):
        p = self.launch()
        panel = "screenshot_panel_all"
        p.wait_page_loaded(panel)
        cases = ((True, "", True, [False, True]),
                 (True, "stop_inactivation", False, [False, True]),
                 (None, "", False, [None, False]))
        for key, flag, main_back, key_after in cases:
            with self.subTest(key=key, flag=flag):
                if key is None:
                    self.store_delete(p, "fullscreen_closed_show_main_window")
                else:
                    self.store_set(p, "fullscreen_closed_show_main_window", key)
                self.invoke_ok(p, "hide_panel", {"label": "main"})
                self.invoke_ok(p, "show_window", {"label": panel})
                wait_until(lambda: p.control.windows()[panel]["visible"], 10, what="panel")
                self.assertIsNone(self.invoke_ok(p, "hide_fullscreen_panel",
                                                 {"panelType": "screenshot", "flag": flag},
                                                 window=panel))
                wait_until(lambda: not p.control.windows()[panel]["visible"], 10,
                           what="panel hidden")
                main_shown = lambda: p.control.windows()["main"]["visible"]
                if main_back:
                    wait_until(main_shown, 10, what="main back")
                else:
                    holds(lambda: not main_shown(), 0.3, what="main kept hidden")
                self.assertEqual(self.store_get(p, "fullscreen_closed_show_main_window"),
                                 key_after)
