"""The capture in the real program under Xvfb: the opening freezes a two-monitor desktop into the
background file and lays the overlay over it with the frozen frame painted natively, each gate
refuses without a trace, a monitor whose capture hangs delays the hand-over by 5 s and stays
transparent in the file and on the screen, "copy"
puts the composited selection on the X clipboard and into the gallery, and QR codes on the
screen are read from the frozen picture.

Pixels are checked with ImageMagick (convert), which also makes the known desktop pictures and
lays them on the root window (display -window root); the clipboard is read with xclip, QR codes
are made with qrencode."""

import base64
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
from pathlib import Path

from harness import Picture, ProgramTest, holds, png_rows, wait_until

PANEL = "screenshot_panel_all"
SHOTS = Path(os.environ.get("KELVO_CAPTURE_SHOTS", "/tmp"))
ROOT_RGB = (0x33, 0x66, 0x99)


class CaptureTest(ProgramTest):
    def start(self, *args, env=None):
        p = self.launch(*args, env=env)
        wait_until(lambda: PANEL in p.control.windows(), 30, what="the capture panel")
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")
        self.temp = Path(p.control.eval(
            "return await window.__KELVO_INTERNALS__.invoke('plugin:path|resolve_directory', "
            "{directory: 4})"))
        return p

    def open_capture(self, p, payload=None):
        r = p.control.invoke("open_screenshot_event", payload or {})
        self.assertTrue(r["ok"], r)
        self.assertIsNone(r["value"])

    def panel_visible(self, p):
        return p.control.windows()[PANEL]["visible"]

    def wait_shown(self, p):
        """The overlay shown, the page handed its data (before the panel showed) and the
        background file of this opening complete (it is written once the frozen frame shows)."""
        written = "[截图][open_screenshot_event] 全屏截图已保存到临时文件"
        before = getattr(p, "backgrounds_written", 0)
        wait_until(lambda: self.panel_visible(p), 15, what="the overlay shown")
        wait_until(lambda: len(self.hand_over_events(p)) >= 2, 10, what="the hand-over")
        wait_until(lambda: sum(written in l for l in p.log_lines()) > before, 10,
                   what="the background file")
        p.backgrounds_written = before + 1

    def hand_over_events(self, p):
        return [e for e in p.control.events()
                if e["name"] in ("screenshot_data", "screenshot_window_positions")
                and e.get("target") == PANEL]

    def background(self):
        return self.temp / "screenshot_bg_all.png"

    def known_desktop(self, seed):
        """Lays a picture of many colours over the whole root window and returns it decoded."""
        work = Path(tempfile.mkdtemp(prefix="kelvo-desk-"))
        self.addCleanup(shutil.rmtree, work, True)
        path = work / "desk.png"
        subprocess.run(["convert", "-size", f"{self.display.width}x{self.display.height}",
                        "-seed", str(seed), "plasma:fractal", "-depth", "8", str(path)],
                       check=True)
        # display exits with 1 even when the background was set; the comparisons tell.
        self.display.run(["display", "-window", "root", str(path)], check=False)
        return Picture(path.read_bytes())

    def wait_log(self, p, line, timeout=10):
        wait_until(lambda: any(line in l for l in p.log_lines()), timeout, what=line)

    def events_named(self, p, name):
        return wait_until(lambda: p.control.events(name), 10, what=name)

    def close_overlay(self, p):
        p.control.invoke("hide_fullscreen_panel", {"panelType": "screenshot", "flag": ""},
                         window=PANEL)
        wait_until(lambda: not self.panel_visible(p), 10, what="the overlay hidden")

    def mapped_overlay(self, p, width, height):
        """The X geometry of the mapped override-redirect window of the given size."""
        tree = p.display.run(["xwininfo", "-root", "-children"]).stdout
        for wid in re.findall(r"^\s+(0x[0-9a-f]+) .*: \(.*\)\s+(\d+)x(\d+)\+", tree, re.M):
            if int(wid[1]) == width and int(wid[2]) == height:
                g = p.display.geometry(int(wid[0], 16))
                if g["mapped"]:
                    return g
        return None


def rows_of(picture, x, y, width, height):
    """The RGBA bytes of a rectangle, row after row."""
    return b"".join(picture.rgba[((y + r) * picture.width + x) * 4:
                                 ((y + r) * picture.width + x + width) * 4]
                    for r in range(height))


def opaque_rgb(data):
    """RGBA bytes with every alpha 255, reduced to their RGB bytes."""
    assert all(a == 255 for a in data[3::4])
    return bytes(b for i, b in enumerate(data) if i % 4 != 3)


# The overlay shows the frozen desktop under its dim mask (black at alpha 77, composited in the
# X server) wherever nothing is selected or highlighted.
DIMMED = bytes((c * 178 + 128 + ((c * 178 + 128) >> 8)) >> 8 for c in range(256))


def dimmed_alike(seen, frozen):
    """Whether RGB bytes `seen` are RGB bytes `frozen` under the dim mask (within 2 per channel
    for the rounding of another compositing road)."""
    want = frozen.translate(DIMMED)
    return seen == want or (len(seen) == len(want)
                            and all(abs(a - b) <= 2 for a, b in zip(seen, want)))


class TwoMonitors(CaptureTest):
    # An uneven layout: a strip of 1920 x 360 under the left monitor belongs to no monitor.
    monitors = [(1920, 1080, 0, 0), (2560, 1440, 1920, 0)]

    def test_the_background_is_the_virtual_desktop_and_the_overlay_covers_it(self):
        p = self.start("--autostart")  # the main window stays hidden: the desktop shows whole
        desktop = self.known_desktop(seed=11)
        # The page paints nothing from here on: what shows on screen is the native frozen frame.
        p.control.eval("document.documentElement.style.visibility = 'hidden'; return true",
                       window=PANEL)
        self.open_capture(p)
        self.wait_shown(p)

        bg = Picture(self.background().read_bytes())
        self.assertEqual((bg.width, bg.height), (4480, 1440))
        # Each monitor's area is the desktop picture pixel for pixel, opaque.
        for (w, h, x, y) in self.monitors:
            got = rows_of(bg, x, y, w, h)
            self.assertEqual(opaque_rgb(got), opaque_rgb(rows_of(desktop, x, y, w, h)),
                             f"monitor at {x},{y}")
        # No monitor covers the strip under the left one: transparent throughout.
        self.assertEqual(set(rows_of(bg, 0, 1080, 1920, 360)), {0})
        self.assertEqual(stat.S_IMODE(self.background().stat().st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(self.temp.stat().st_mode), 0o700)

        events = self.hand_over_events(p)
        self.assertEqual([e["name"] for e in events],
                         ["screenshot_data", "screenshot_window_positions"])
        self.assertEqual(events[0]["payload"], {
            "fileName": "screenshot_bg_all.png", "label": PANEL, "width": 4480.0,
            "height": 1440.0, "mainScaleFactor": 1.0, "from": "screenshot"})
        desk = [w for w in events[1]["payload"] if w[0].startswith("桌面 - 显示器 ")]
        self.assertEqual(desk, [
            ["桌面 - 显示器 " + self.display.monitor_id(0), 0, 0, 1920, 1080, 0],
            ["桌面 - 显示器 " + self.display.monitor_id(1), 1920, 0, 2560, 1440, 0]])

        g = self.mapped_overlay(p, 4480, 1440)
        self.assertIsNotNone(g, "a mapped 4480 x 1440 overlay")
        self.assertEqual((g["x"], g["y"]), (0, 0))

        # The desktop changes under the overlay; the screen keeps showing the frozen frame,
        # painted natively over both monitors: under the dim mask, or as it is on the monitor
        # under the pointer (a bare desktop is highlighted as one window per monitor), within
        # the dashed frame the window draws on its edge pixels.
        # xsetroot ends once the server has painted the root: a screen shot taken after it
        # would show the new colour wherever the overlay let the desktop through.
        self.display.run(["xsetroot", "-solid", "#aa0000"])
        shot = SHOTS / "capture-overlay-two-monitors.png"
        self.display.screenshot(shot)
        seen = Picture(shot.read_bytes())
        looks = []
        for (w, h, x, y) in self.monitors:
            got = opaque_rgb(rows_of(seen, x, y, w, h))
            frozen = opaque_rgb(rows_of(desktop, x, y, w, h))
            inside = (x + 1, y + 1, w - 2, h - 2)
            framed = (opaque_rgb(rows_of(seen, *inside)) == opaque_rgb(rows_of(desktop, *inside))
                      and got != frozen)
            looks.append("highlighted" if framed else
                         "dimmed" if dimmed_alike(got, frozen) else f"neither, at {x},{y}")
        self.assertIn(sorted(looks), [["dimmed", "highlighted"], ["dimmed", "dimmed"]])

    def test_a_hung_monitor_costs_five_seconds_and_stays_transparent(self):
        p = self.start("--autostart",
                       env={"KELVO_TEST_CAPTURE_HANG": self.display.monitor_name(1)})
        desktop = self.known_desktop(seed=5)
        p.control.eval("document.documentElement.style.visibility = 'hidden'; return true",
                       window=PANEL)
        t0 = time.monotonic()
        self.open_capture(p)
        # The frozen frame shows at once; only the reading of the hung monitor waits.
        wait_until(lambda: self.panel_visible(p), 3, what="the overlay shown")
        # The event loop runs meanwhile: the main page still answers.
        time.sleep(1)
        probe = time.monotonic()
        self.assertEqual(p.control.eval("return 1 + 1"), 2)
        self.assertLess(time.monotonic() - probe, 1.0)
        # The page had its data before the panel showed.
        self.assertEqual([e["name"] for e in self.hand_over_events(p)],
                         ["screenshot_data", "screenshot_window_positions"])
        # A second trigger while this capture is being prepared is kept; once the preparation
        # is over it finds the overlay shown and does nothing.
        self.open_capture(p)
        self.wait_log(p, "[截图][open_screenshot_event] 截图正在准备中，完成后截图")
        self.wait_log(p, "[截图][open_screenshot_event] 全屏截图已保存到临时文件", timeout=15)
        self.wait_log(p, "[截图][open_screenshot_event] 截图窗口已经显示，跳过")
        took = time.monotonic() - t0
        self.assertGreater(took, 4.8)
        self.assertLess(took, 8.0)
        bg = Picture(self.background().read_bytes())
        self.assertEqual(bg.at(100, 100)[3], 255)
        self.assertEqual(bg.at(3000, 700)[3], 0)
        log = "\n".join(p.log_lines())
        self.assertIn("[capture_with_timeout] 捕获图像操作超时（超过 5 秒）", log)
        self.assertIn(f"[截图][open_screenshot_event] 屏幕 {self.display.monitor_id(1)} 的截图捕获超时",
                      log)
        # The screen agrees with the file: the monitor that was read shows the frozen desktop
        # (under the dim mask), the hung one no longer does.
        shot = SHOTS / "capture-overlay-hung-monitor.png"

        def screen_agrees():
            self.display.screenshot(shot)
            seen = Picture(shot.read_bytes())
            return (dimmed_alike(opaque_rgb(rows_of(seen, 0, 0, 1920, 1080)),
                                 opaque_rgb(rows_of(desktop, 0, 0, 1920, 1080)))
                    and not dimmed_alike(opaque_rgb(rows_of(seen, 2000, 100, 400, 400)),
                                         opaque_rgb(rows_of(desktop, 2000, 100, 400, 400))))
        wait_until(screen_agrees, 20, interval=0.2, what="the screen showing the read monitor only")
        # No second hand-over follows.
        holds(lambda: [e["name"] for e in self.hand_over_events(p)]
              == ["screenshot_data", "screenshot_window_positions"], 1, what="one hand-over",
              describe=lambda: self.hand_over_events(p))


class OneMonitor(CaptureTest):
    display_size = (1280, 800)

    def test_gates_refuse_without_a_trace(self):
        p = self.start()
        self.store_set(p, "forbidden", True)
        self.open_capture(p)
        wait_until(lambda: any("[截图][open_screenshot_event] 禁止操作" in l
                               for l in p.log_lines()), 10, what="the refusal")
        holds(lambda: not self.background().exists() and self.hand_over_events(p) == []
              and not self.panel_visible(p), 0.5, what="no trace of a capture")

        # The text "true" is not the boolean true.
        self.store_set(p, "forbidden", "true")
        self.open_capture(p)
        self.wait_shown(p)
        events = self.hand_over_events(p)
        self.assertEqual([e["name"] for e in events],
                         ["screenshot_data", "screenshot_window_positions"])
        # The main window is listed by its place in the stack, above the desktop entry (level 0)
        # that closes the list.
        windows = events[1]["payload"]
        self.assertEqual(windows[-1], ["桌面 - 显示器 " + windows[-1][0].split()[-1], 0, 0,
                                       1280, 800, 0])
        main = [w for w in windows if w[0] == "KelvoAI截图"]
        self.assertEqual(len(main), 1, windows)
        self.assertGreater(main[0][5], 0)
        written = self.background().stat().st_mtime_ns

        # While the overlay is shown, another trigger changes nothing.
        self.open_capture(p)
        wait_until(lambda: any("截图窗口已经显示，跳过" in l for l in p.log_lines()), 10,
                   what="the skip")
        self.assertEqual(self.background().stat().st_mtime_ns, written)
        self.assertEqual(len(self.hand_over_events(p)), 2)

    def test_copy_puts_the_composited_selection_on_the_clipboard_and_in_the_gallery(self):
        p = self.start()
        self.display.run(["xsetroot", "-solid", "#%02x%02x%02x" % ROOT_RGB])
        self.store_set(p, "copy_auto_save", True)
        self.open_capture(p)
        self.wait_shown(p)

        stamp = str(int(time.time() * 1000))
        auto_save = p.local_data / "Screenshots" / f"{stamp}.png"
        half_green = png_rows(1, 1, lambda y: bytes((0, 255, 0, 128)), alpha=True)
        mask = "data:image/png;base64," + base64.b64encode(half_green).decode()
        r = p.control.invoke("screenshot_crop_event", {
            "monitorId": "all", "x": 100, "y": 50, "width": 300, "height": 200, "maskData": mask,
            "actionType": "copy", "filePath": "", "autoSavePath": str(auto_save)}, window=PANEL)
        self.assertTrue(r["ok"], r)

        clip = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                              env=self.display.env, capture_output=True, timeout=10).stdout
        got = Picture(clip)
        self.assertEqual((got.width, got.height), (300, 200))
        r_, g_, b_, a_ = got.at(0, 0)
        self.assertEqual(a_, 255, "an opaque pixel stays opaque under a half-transparent mask")
        # 25.4, 178.8 and 76.2, each truncated.
        self.assertEqual((r_, g_, b_), (25, 178, 76))
        self.assertEqual(got.at(1, 0), ROOT_RGB + (255,))

        self.assertTrue(re.fullmatch(r"\d{13}\.png", auto_save.name))
        wait_until(lambda: auto_save.exists(), 10, what="the gallery copy")
        self.assertEqual(Picture(auto_save.read_bytes()).rgba, got.rgba)
        thumb = p.local_data / "Thumbnails" / auto_save.name
        self.assertTrue(thumb.exists())
        saved = wait_until(lambda: [e for e in p.control.events("file_saved")], 10,
                           what="file_saved")
        self.assertEqual(saved[0]["payload"], auto_save.name)
        self.assertEqual(saved[0]["target"], "main")

    def test_save_as_writes_the_chosen_file_and_the_gallery_copy(self):
        p = self.start("--autostart")
        desk = self.known_desktop(seed=5)
        self.store_set(p, "copy_auto_save", True)
        self.open_capture(p)
        self.wait_shown(p)

        out = Path(tempfile.mkdtemp(prefix="kelvo-saveas-"))
        self.addCleanup(shutil.rmtree, out, True)
        # A folder the user chose, as the save dialog or the save-folder setting grants it.
        self.assertTrue(p.control.request("grant_fs_scope", path=str(out))["ok"])
        chosen = out / "not" / "yet" / "chosen.png"  # missing folders are created
        auto_save = p.local_data / "Screenshots" / f"{int(time.time() * 1000)}.png"

        def save_as(path, x=40, y=30, width=500, height=300):
            r = p.control.invoke("screenshot_crop_event", {
                "monitorId": "all", "x": x, "y": y, "width": width, "height": height,
                "maskData": "", "actionType": "saveAs", "filePath": str(path),
                "autoSavePath": str(auto_save)}, window=PANEL)
            self.assertTrue(r["ok"], r)

        save_as(chosen)
        got = Picture(chosen.read_bytes())
        self.assertEqual((got.width, got.height), (500, 300))
        self.assertEqual(opaque_rgb(got.rgba), opaque_rgb(rows_of(desk, 40, 30, 500, 300)))
        self.wait_log(p, "[save_image] 显示保存成功提示")
        # The chosen file gets no thumbnail; the gallery copy does, and `main` hears of it alone.
        self.assertEqual(Picture(auto_save.read_bytes()).rgba, got.rgba)
        self.assertFalse((p.local_data / "Thumbnails" / "chosen.png").exists())
        self.assertTrue((p.local_data / "Thumbnails" / auto_save.name).exists())
        saved = self.events_named(p, "file_saved")
        self.assertEqual([(e["payload"], e["target"]) for e in saved], [(auto_save.name, "main")])

        # A name that no image format goes by is refused: no file, the failure logged.
        refused = out / "notes.txt"
        save_as(refused)
        self.wait_log(p, "[screenshot_crop_event] 保存图片失败")
        self.assertFalse(refused.exists())
        self.assertEqual(list(out.glob("*.txt*")), [])

    def test_qr_codes_on_the_screen_are_read_from_the_frozen_picture(self):
        p = self.start("--autostart")  # the main window stays hidden: nothing covers the codes
        work = Path(tempfile.mkdtemp(prefix="kelvo-qr-"))
        self.addCleanup(shutil.rmtree, work, True)
        for name, text in (("a.png", "https://example.com/捕获"), ("b.png", "plain words")):
            subprocess.run(["qrencode", "-s", "4", "-m", "2", "-o", str(work / name), text],
                           check=True)
        side_a = Picture((work / "a.png").read_bytes()).width
        side_b = Picture((work / "b.png").read_bytes()).width
        subprocess.run(["convert", "-size", "1280x800", "xc:white",
                        str(work / "a.png"), "-geometry", "+300+200", "-composite",
                        str(work / "b.png"), "-geometry", "+800+450", "-composite",
                        str(work / "root.png")], check=True)
        # Black and white only: the root window takes it exactly as a bitmap.
        subprocess.run(["convert", str(work / "root.png"), str(work / "root.xbm")], check=True)
        self.display.run(["xsetroot", "-bitmap", str(work / "root.xbm"), "-fg", "black",
                          "-bg", "white"])
        self.open_capture(p)
        self.wait_shown(p)

        r = p.control.invoke("screenshot_qr_code_event", {
            "monitorId": "all", "x": 250, "y": 150, "width": 900, "height": 600}, window=PANEL)
        self.assertTrue(r["ok"], r)
        codes = {c["content"]: c for c in r["value"]}
        self.assertEqual(set(codes), {"https://example.com/捕获", "plain words"})
        for text, kind, x, y, side in (
                ("https://example.com/捕获", "url", 300 - 250 + 8, 200 - 150 + 8, side_a - 16),
                ("plain words", "text", 800 - 250 + 8, 450 - 150 + 8, side_b - 16)):
            c = codes[text]
            self.assertEqual(c["codeType"], kind)
            for key, want in (("x", x), ("y", y), ("width", side), ("height", side)):
                self.assertLessEqual(abs(c[key] - want), 4, (text, key, c))
        outside = p.control.invoke("screenshot_qr_code_event", {
            "monitorId": "all", "x": 2000, "y": 0, "width": 100, "height": 100}, window=PANEL)
        self.assertEqual(outside["value"], [])


class ResizedScreen(CaptureTest):
    """A screen resized to a size that RandR lists no monitor for is one monitor: its root."""

    def test_the_capture_shortcut_covers_the_resized_screen(self):
        p = self.start("--autostart")
        # The screen shrinks, and the output's mode, which no longer fits, is refused (xrandr
        # ends with an error).
        self.display.run(["xrandr", "--fb", "1600x900"], check=False)
        listed = self.display.run(["xrandr", "--listmonitors"]).stdout
        if not listed.startswith("Monitors: 0"):
            self.skipTest(f"this X server still lists a monitor after the resize: {listed}")
        self.display.run(["xdotool", "mousemove", "800", "450", "key", "alt+z"])
        self.wait_shown(p)
        data = [e["payload"] for e in self.hand_over_events(p) if e["name"] == "screenshot_data"]
        self.assertEqual((data[-1]["width"], data[-1]["height"]), (1600, 900))
        self.assertEqual(self.mapped_overlay(p, 1600, 900)["x"], 0)
        self.assertFalse([l for l in p.log_lines() if "没有找到任何显示器" in l])
        self.display.run(["xdotool", "key", "Escape"])
        wait_until(lambda: not self.panel_visible(p), 10, what="the overlay closed")

