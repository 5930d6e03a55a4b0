"""The capture in the real program under Xvfb: the opening freezes a two-monitor desktop into the
background file and lays the overlay over it with the frozen frame painted natively, each gate
refuses without a trace, a monitor whose capture hangs costs 5 s and stays transparent, "copy"
puts the composited selection on the X clipboard and into the gallery, and QR codes on the
screen are read from the frozen picture.

Pixels are checked with ImageMagick (convert), the clipboard with xclip, QR codes are made with
qrencode."""

import base64
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

from harness import ProgramTest, wait_until

PANEL = "screenshot_panel_all"
SHOTS = Path(os.environ.get("KELVO_CAPTURE_SHOTS", "/tmp"))
ROOT_RGB = (0x33, 0x66, 0x99)


def png(width, height, rgba):
    """A PNG of one colour (RGBA)."""
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


class Picture:
    """A decoded PNG (through ImageMagick): size and RGBA pixels."""

    def __init__(self, data):
        size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=data,
                              capture_output=True, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgba = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=data,
                                   capture_output=True, check=True).stdout

    def at(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.rgba[i:i + 4])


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

    def store_set(self, p, key, value):
        p.control.eval(f"""const I = window.__KELVO_INTERNALS__;
            const rid = await I.invoke('plugin:store|load', {{path: 'store.json', options: {{autoSave: true}}}});
            await I.invoke('plugin:store|set', {{rid, key: {json.dumps(key)}, value: {json.dumps(value)}}});
            return true""")

    def open_capture(self, p, payload=None):
        r = p.control.invoke("open_screenshot_event", payload or {})
        self.assertTrue(r["ok"], r)
        self.assertIsNone(r["value"])

    def panel_visible(self, p):
        return p.control.windows()[PANEL]["visible"]

    def hand_over_events(self, p):
        return [e for e in p.control.events()
                if e["name"] in ("screenshot_data", "screenshot_window_positions")
                and e.get("target") == PANEL]

    def background(self):
        return self.temp / "screenshot_bg_all.png"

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


class TwoMonitors(CaptureTest):
    # An uneven layout: a strip of 1920 x 360 under the left monitor belongs to no monitor.
    monitors = [(1920, 1080, 0, 0), (2560, 1440, 1920, 0)]

    def test_the_background_is_the_virtual_desktop_and_the_overlay_covers_it(self):
        p = self.start()
        self.display.run(["xsetroot", "-solid", "#%02x%02x%02x" % ROOT_RGB])
        # The page paints nothing from here on: what shows on screen is the native frozen frame.
        p.control.eval("document.documentElement.style.visibility = 'hidden'; return true",
                       window=PANEL)
        self.open_capture(p)
        wait_until(lambda: self.panel_visible(p), 15, what="the overlay shown")

        bg = Picture(self.background().read_bytes())
        self.assertEqual((bg.width, bg.height), (4480, 1440))
        self.assertEqual(bg.at(10, 10), ROOT_RGB + (255,))
        self.assertEqual(bg.at(3000, 1300), ROOT_RGB + (255,))
        self.assertEqual(bg.at(10, 1300)[3], 0, "no monitor covers this strip")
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
        main = [w for w in events[1]["payload"] if w[0] == "KelvoAI截图"]
        self.assertTrue(all(w[5] > 0 for w in main), events[1]["payload"])

        g = self.mapped_overlay(p, 4480, 1440)
        self.assertIsNotNone(g, "a mapped 4480 x 1440 overlay")
        self.assertEqual((g["x"], g["y"]), (0, 0))

        # The desktop changes under the overlay; the screen keeps showing the frozen frame.
        self.display.run(["xsetroot", "-solid", "#aa0000"])
        time.sleep(0.5)
        shot = SHOTS / "capture-overlay-two-monitors.png"
        self.display.screenshot(shot)
        seen = Picture(shot.read_bytes())
        self.assertEqual(seen.at(10, 10)[:3], ROOT_RGB)
        self.assertEqual(seen.at(4000, 1000)[:3], ROOT_RGB)

    def test_a_hung_monitor_costs_five_seconds_and_stays_transparent(self):
        p = self.start(env={"KELVO_TEST_CAPTURE_HANG": self.display.monitor_name(1)})
        t0 = time.monotonic()
        self.open_capture(p)
        # The event loop runs meanwhile: the main page still answers.
        time.sleep(1)
        probe = time.monotonic()
        self.assertEqual(p.control.eval("return 1 + 1"), 2)
        self.assertLess(time.monotonic() - probe, 1.0)
        wait_until(lambda: self.panel_visible(p), 15, what="the overlay shown")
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


class OneMonitor(CaptureTest):
    display_size = (1280, 800)

    def test_gates_refuse_without_a_trace(self):
        p = self.start()
        self.store_set(p, "forbidden", True)
        self.open_capture(p)
        wait_until(lambda: any("[截图][open_screenshot_event] 禁止操作" in l
                               for l in p.log_lines()), 10, what="the refusal")
        time.sleep(0.5)
        self.assertFalse(self.background().exists())
        self.assertEqual(self.hand_over_events(p), [])
        self.assertFalse(self.panel_visible(p))

        # The text "true" is not the boolean true.
        self.store_set(p, "forbidden", "true")
        self.open_capture(p)
        wait_until(lambda: self.panel_visible(p), 15, what="the overlay shown")
        self.assertEqual(len(self.hand_over_events(p)), 2)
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
        wait_until(lambda: self.panel_visible(p), 15, what="the overlay shown")

        stamp = str(int(time.time() * 1000))
        auto_save = p.local_data / "Screenshots" / f"{stamp}.png"
        mask = "data:image/png;base64," + base64.b64encode(png(1, 1, (0, 255, 0, 128))).decode()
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
        self.assertTrue(abs(g_ - 179) <= 1 and abs(r_ - 25) <= 1 and abs(b_ - 76) <= 1, got.at(0, 0))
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
        wait_until(lambda: self.panel_visible(p), 15, what="the overlay shown")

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
