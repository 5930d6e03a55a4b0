"""Device frames in the real program under Xvfb, against a loopback static resource server that
serves synthetic frame pictures and previews: the chooser lists the 15 models with their
previews online and the frame files of `Wrappers` offline; a computer frame is fetched once and
frames a fresh capture of the monitor; a 404 shows the download toast and writes nothing; a
phone frame opens centred under the cursor, and its button captures what lies under its screen
area with rounded corners, across the seam of two monitors too.

Pixels are read with ImageMagick, the clipboard with xclip."""

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from harness import Picture, ProgramTest, png_rows, wait_until
from loopback import Loopback, closed_port

SHOTS = Path(os.environ.get("KELVO_FRAME_SHOTS", "/tmp"))
STATIC = "zu-vurerodudu/static"
GREY = (90, 90, 90, 255)
RIM = (29, 31, 35, 255)
# The wallpaper: bands of 60 rows in two colours (tiled from a bitmap).
BANDS = [(0x2f, 0x6f, 0xd0), (0xf0, 0xa0, 0x30)]
RED, BLUE = (220, 20, 30), (10, 40, 200)


def holed(width, height, colour, hole):
    """An opaque picture of one colour with a transparent rectangle (x, y, w, h)."""
    hx, hy, hw, hh = hole
    full = bytes(colour) * width
    cut = bytes(colour) * hx + b"\0\0\0\0" * hw + bytes(colour) * (width - hx - hw)
    return png_rows(width, height, lambda y: cut if hy <= y < hy + hh else full, alpha=True)


def phone_png():
    """iPhone13ProMax.png, 390 x 788: a dark body with round corners and a notch; transparent
    inside its bezel (wider than the screen area, 344 x 744 at (23, 22)) and outside its corners."""
    w, h, r = 390, 788, 56
    clear, body, notch = b"\0\0\0\0", bytes(RIM), bytes((0, 0, 0, 255))

    def inside_body(x, y):
        cx = min(max(x, r), w - 1 - r)
        cy = min(max(y, r), h - 1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def row(y):
        out = bytearray()
        for x in range(w):
            if not inside_body(x, y):
                out += clear
            elif 150 <= x < 240 and 30 <= y < 54:
                out += notch
            elif 14 <= x < w - 14 and 14 <= y < h - 14:
                out += clear
            else:
                out += body
        return bytes(out)

    return png_rows(w, h, row, alpha=True)


def band_of(y):
    return BANDS[(y // 60) % len(BANDS)]


def xbm(width, height, bit):
    """An X bitmap whose pixel (x, y) is set when bit(x, y)."""
    out = []
    for y in range(height):
        for x0 in range(0, width, 8):
            out.append(sum(1 << i for i in range(8) if x0 + i < width and bit(x0 + i, y)))
    # The reader takes short lines only.
    body = ",\n".join("   " + ", ".join(f"0x{b:02x}" for b in out[i:i + 12])
                       for i in range(0, len(out), 12))
    return (f"#define w_width {width}\n#define w_height {height}\n"
            f"static unsigned char w_bits[] = {{\n{body} }};\n")


def rgb(c):
    return "#%02x%02x%02x" % c


CHOOSER_NAMES = ['MacBook Pro 13"', 'MacBook Pro 14"', 'MacBook Pro 15"', 'MacBook Pro 16"',
                 'iMac 24"', 'iMac 27"', "XDR", "iPhone 13 ProMax", "iPhone 16 ProMax",
                 "ipad Pro 11", "ipad Pro 13", "Dell XPS", "Dell", "Lenovo", "华为MateBook"]
MODELS = ["MacBookPro13", "MacBookPro14", "MacBookPro15", "MacBookPro16", "iMac24", "iMac27",
          "XDR", "iPhone13ProMax", "iPhone16ProMax", "ipadPro11", "ipadPro13", "DellXPS", "Dell",
          "Lenovo", "HWMateBook"]


class FrameTest(ProgramTest):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-frames-srv-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        wrappers = self.root / STATIC / "wrappers"
        wrappers.mkdir(parents=True)
        # Dell.png (1900 x 1489.75): the screen area is 1853 x 1043 at (23, 23) at scale 1; the
        # hole is larger, so the capture's own edges show.
        (wrappers / "Dell.png").write_bytes(holed(1900, 1490, GREY, (10, 10, 1880, 1070)))
        (wrappers / "iPhone13ProMax.png").write_bytes(phone_png())
        for i, name in enumerate(MODELS):
            c = BANDS[i % len(BANDS)] + (255,)
            (wrappers / f"{name}_preview.png").write_bytes(
                png_rows(232, 138, lambda y, c=c: bytes(c) * 232 if 8 <= y < 118 else
                         bytes((40, 44, 50, 255)) * 232, alpha=True))
        self.server = Loopback(self.root)
        self.addCleanup(self.server.close)

    def asked(self, name):
        """How often the static resource server was asked for a frame's file."""
        return self.server.asked(f"/{STATIC}/wrappers/{name}")

    def start(self):
        p = self.launch("--autostart", env={"KELVO_STATIC_HOST": self.server.base})
        self.store_set(p, "copy_auto_save", True)
        return p

    def bands(self):
        """Bands of 60 rows across the whole desktop."""
        path = self.root / "bands.xbm"
        path.write_text(xbm(8, 120, lambda x, y: y < 60))
        self.display.run(["xsetroot", "-bitmap", str(path), "-fg", rgb(BANDS[0]),
                          "-bg", rgb(BANDS[1])])

    def halves(self, split):
        """Red left of column `split`, blue from it on."""
        path = self.root / "halves.xbm"
        path.write_text(xbm(2 * split, 1, lambda x, y: x < split))
        self.display.run(["xsetroot", "-bitmap", str(path), "-fg", rgb(RED), "-bg", rgb(BLUE)])

    def choose(self, p, name, mobile, x=100, y=100):
        return p.control.invoke("choose_wrap_event", {"wrapName": name, "isMobile": mobile,
                                                      "cursorX": x, "cursorY": y})

    def names(self, p):
        return p.control.eval(
            "return [...document.querySelectorAll('.k-screenshot-wrap-name')].map((n) => n.textContent)",
            window="choose_wrap_window")

    def first_preview(self, p, w):
        """The first preview's rectangle on the desktop."""
        r = p.control.eval("const r = document.images[0].getBoundingClientRect();"
                           "return [r.x, r.y, r.width, r.height]", window="choose_wrap_window")
        return {"x": w["x"] + int(r[0]), "y": w["y"] + int(r[1]), "w": int(r[2]), "h": int(r[3])}

    def wait_painted(self, shot, probes):
        """Screenshots the desktop into `shot` until every probe (x, y) shows its colour."""
        def painted():
            picture = Picture(self.display.screenshot(shot).read_bytes())
            return all(picture.at(x, y)[:3] == tuple(c) for (x, y), c in probes.items())
        wait_until(painted, 10, interval=0.2, what=f"{shot.name} painted")

    def clipboard(self):
        return Picture(subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                      env=self.display.env, capture_output=True, timeout=10,
                                      check=True).stdout)

    def toasts(self, p):
        return [e["payload"] for e in p.control.events("toast_panel")]

    def open_phone(self, p, cursor=(960, 540)):
        self.display.run(["xdotool", "mousemove", str(cursor[0]), str(cursor[1])])
        before = set(p.control.windows())
        r = self.choose(p, "iPhone13ProMax.png", True)
        self.assertTrue(r["ok"], r)
        label = wait_until(lambda: [l for l in p.control.windows()
                                    if l.startswith("mobile_wrap_window_") and l not in before],
                           15, what="the phone-frame window")[0]
        wait_until(lambda: p.control.eval(
            "const i = document.querySelector('img'); const b = document.querySelector('button');"
            "return !!(i && i.complete && i.naturalWidth > 0 && b && b.offsetWidth > 0)",
            window=label), 30, what="the frame and its button")
        return label

    def assert_rounded(self, out, left, top, width, height, r):
        """The screen area's corners: a pixel at (dx, dy) from a corner circle's centre stays
        when dx² + dy² <= r², else it is transparent (the frame is see-through there)."""
        edge = r - 1  # the last column of the corner square, counted from the area's edge
        for (x, y), alpha in {
            (0, 0): 0, (9, 9): 255, (8, 9): 0, (0, 29): 0, (0, r): 255, (r, 0): 255,
            (edge, edge): 255, (5, 5): 0,
        }.items():
            for fx, fy in ((False, False), (True, False), (False, True), (True, True)):
                px = left + (width - 1 - x if fx else x)
                py = top + (height - 1 - y if fy else y)
                self.assertEqual(out.at(px, py)[3], alpha, ((x, y), (fx, fy)))

    def press_capture(self, p, label, keep):
        count = len(p.saved_captures())
        w = p.control.windows()[label]
        cx, cy = w["x"] + w["width"] // 2, w["y"] + w["height"] // 2
        self.display.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"])
        wait_until(lambda: label not in p.control.windows(), 15, what="the frame window closed")
        wait_until(lambda: len(p.saved_captures()) > count, 20, what="the framed capture saved")
        shutil.copy(p.saved_captures()[-1], keep)
        return Picture(keep.read_bytes())


class OneMonitor(FrameTest):
    def test_a_computer_frame_is_fetched_once_and_frames_a_fresh_capture(self):
        p = self.start()
        self.bands()
        r = self.choose(p, "Dell.png", False)
        self.assertTrue(r["ok"], r)
        self.assertIsNone(r["value"])
        self.assertEqual(self.asked("Dell.png"), 1)
        self.assertTrue((p.local_data / "Wrappers" / "Dell.png").exists())
        wait_until(lambda: p.saved_captures(), 20, what="the gallery copy")
        shutil.copy(p.saved_captures()[-1], SHOTS / "frames-computer-result.png")
        saved = Picture(p.saved_captures()[-1].read_bytes())
        self.assertEqual((saved.width, saved.height), (1900, 1489))
        self.assertEqual(saved.at(5, 5), GREY)
        # The capture lies at (23, 23), 1853 x 1043: desktop row y appears at row 23 + y * 1043/1080.
        self.assertEqual(saved.at(22, 400)[3], 0)
        self.assertEqual(saved.at(23, 400)[3], 255)
        self.assertEqual(saved.at(1875, 400)[3], 255)
        self.assertEqual(saved.at(1876, 400)[3], 0)
        self.assertEqual(saved.at(500, 22)[3], 0)
        self.assertEqual(saved.at(500, 23 + 25)[:3], band_of(25))
        self.assertEqual(saved.at(500, 23 + 29 * 1043 // 30)[:3], band_of(29 * 1080 // 30))
        self.assertEqual(saved.at(500, 1065)[3], 255)
        self.assertEqual(saved.at(500, 1066)[3], 0)
        clip = self.clipboard()
        self.assertEqual((clip.width, clip.height), (1900, 1489))
        wait_until(lambda: {"toastType": "success", "message": "已复制到剪贴板"} in self.toasts(p),
                   10, what="the copy toast")

        # On disk now: no second request.
        self.assertTrue(self.choose(p, "Dell.png", False)["ok"])
        self.assertEqual(self.asked("Dell.png"), 1)

    def test_a_missing_frame_on_the_server_shows_the_toast_and_writes_nothing(self):
        p = self.start()
        r = self.choose(p, "Lenovo.png", False)
        self.assertEqual(r, {"ok": False, "value": "模型图片下载失败"})
        self.assertEqual(self.asked("Lenovo.png"), 1)
        self.assertEqual([f.name for f in (p.local_data / "Wrappers").iterdir()
                          if f.name.startswith(("Lenovo", ".Lenovo"))], [])
        wait_until(lambda: {"toastType": "error", "message": "模型图片下载失败"} in self.toasts(p),
                   10, what="the download toast")
        self.assertIn(f"url {self.server.base}/{STATIC}/wrappers/Lenovo.png", p.stdout())

    def test_a_frame_that_cannot_be_written_is_refused_and_leaves_nothing(self):
        # As a user who may not write the frames folder (root could write anywhere).
        p = self.launch("--autostart", as_user=True, env={"KELVO_STATIC_HOST": self.server.base})
        self.assertNotEqual(Path(f"/proc/{p.proc.pid}").stat().st_uid, 0)
        wrappers = p.local_data / "Wrappers"
        wrappers.mkdir(parents=True, exist_ok=True)
        wrappers.chmod(0o555)
        self.addCleanup(wrappers.chmod, 0o755)
        r = self.choose(p, "Dell.png", False)
        self.assertEqual(r, {"ok": False, "value": "模型图片下载失败"})
        self.assertEqual(self.asked("Dell.png"), 1)
        self.assertEqual(list(wrappers.iterdir()), [])
        self.assertIn(f"写入文件失败: {wrappers / 'Dell.png'}: Permission denied",
                      "\n".join(p.log_lines()))
        wait_until(lambda: {"toastType": "error", "message": "模型图片下载失败"} in self.toasts(p),
                   10, what="the download toast")

    def test_the_chooser_lists_the_models_online_and_the_files_offline(self):
        p = self.start()
        self.bands()
        local = p.local_data / "Wrappers"
        local.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.root / STATIC / "wrappers" / "iPhone13ProMax.png", local)
        # Not frames: another extension, another letter case, a download under way.
        for name in ("notes.txt", "Photo.JPG", ".Dell.png.0123456789abcdef.part"):
            (local / name).write_bytes(b"x")
        r = p.control.invoke("open_choose_wrap_event")
        self.assertEqual(r, {"ok": True, "value": None})
        wait_until(lambda: p.control.windows().get("choose_wrap_window", {}).get("visible"), 20,
                   what="the chooser")
        wait_until(lambda: p.control.eval(
            "const i = [...document.images]; return i.length === 15 && i.every((x) => x.complete && x.naturalWidth > 0)",
            window="choose_wrap_window"), 30, what="the 15 previews")
        self.assertEqual(self.names(p), CHOOSER_NAMES)
        # Every preview came from the static resource server.
        for name in MODELS:
            self.assertEqual(self.asked(f"{name}_preview.png"), 1, name)
        w = p.control.windows()["choose_wrap_window"]
        self.assertEqual((w["width"], w["height"]), (1096, 604))
        self.assertEqual((w["x"], w["y"]), ((1920 - 1096) // 2, (1080 - 604) // 2))
        # The first tile's white and its preview's band, once painted.
        img = self.first_preview(p, w)
        self.wait_painted(SHOTS / "frames-chooser-program-online.png",
                          {(img["x"] - 5, img["y"] + 5): (255, 255, 255),
                           (img["x"] + img["w"] // 2, img["y"] + img["h"] // 2): BANDS[0]})

        # Offline: the frame files on disk, shown through the local-file scheme.
        p.control.eval("window.dispatchEvent(new Event('offline')); return true",
                       window="choose_wrap_window")
        wait_until(lambda: p.control.eval(
            "const i = [...document.images]; return i.length === 1 && i[0].complete && i[0].naturalWidth > 0",
            window="choose_wrap_window"), 20, what="the local list")
        self.assertEqual(self.names(p), ["iPhone13ProMax"])
        wait_until(lambda: any("网络连接失败，访问本地资源" in l for l in p.log_lines()), 10,
                   what="the offline line in the log")
        # The phone's notch (columns 150-240, rows 30-54 of 390 x 788) on its tile.
        img = self.first_preview(p, w)
        self.wait_painted(SHOTS / "frames-chooser-program-offline.png",
                          {(img["x"] + img["w"] * 195 // 390, img["y"] + img["h"] * 42 // 788):
                           (0, 0, 0)})

        # A click: the chooser hides, the phone frame opens, the chooser closes.
        p.control.eval(
            "document.querySelector('[data-wrap-name=\"iPhone13ProMax.png\"] button').click(); return true",
            window="choose_wrap_window")
        wait_until(lambda: "choose_wrap_window" not in p.control.windows(), 15,
                   what="the chooser closed")
        frames = [l for l in p.control.windows() if l.startswith("mobile_wrap_window_")]
        self.assertEqual(len(frames), 1)

    def test_offline_without_a_frame_the_overlay_keeps_its_capture_and_says_why(self):
        # Nothing answers at the static resource server's address: the frames of the start-up
        # never came, and no preview can be had.
        p = self.launch("--autostart", env={"KELVO_STATIC_HOST": f"http://127.0.0.1:{closed_port()}"})
        self.bands()
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == "screenshot_panel_all"], 60, what="the overlay page")
        overlay = lambda: p.control.windows()["screenshot_panel_all"]["visible"]
        notices = lambda: p.control.eval(
            "return [...document.querySelectorAll('.k-screenshot-message-notice-content')]"
            ".map((n) => n.innerText.trim())", window="screenshot_panel_all")
        chooser = lambda: p.control.windows().get("choose_wrap_window", {}).get("visible", False)

        def frame_a_selection():
            r = p.control.invoke("open_screenshot_event", {})
            self.assertTrue(r["ok"], r)
            wait_until(overlay, 15, what="the overlay shown")
            wait_until(lambda: p.control.eval(
                "return !!document.querySelector('[data-testid=\"overlay\"]')",
                window="screenshot_panel_all"), 20, what="the overlay drawn")
            self.display.run(["xdotool", "mousemove", "200", "200", "mousedown", "1",
                              "mousemove", "400", "350", "mousemove", "600", "500", "mouseup", "1"])
            # The frame tool's key.
            self.display.run(["xdotool", "key", "k"])

        frame_a_selection()
        wait_until(lambda: "网络连接失败，访问本地资源" in notices(), 10, what="the overlay's message")
        self.display.screenshot(SHOTS / "frames-offline-overlay.png")
        self.assertTrue(overlay())
        self.assertFalse(chooser())
        # The capture is still the user's: Enter copies the selection.
        self.display.run(["xdotool", "key", "Return"])
        wait_until(lambda: not overlay(), 10, what="the overlay closed by the copy")
        clip = wait_until(lambda: self.clipboard(), 15, what="the selection on the clipboard")
        self.assertEqual((clip.width, clip.height), (400, 300))
        self.assertEqual(clip.at(10, 10)[:3], band_of(210))

        # A frame file on disk is a frame at hand: the chooser opens with it, says it is
        # offline, and shows no broken picture.
        local = p.local_data / "Wrappers"
        local.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.root / STATIC / "wrappers" / "Dell.png", local)
        frame_a_selection()
        wait_until(chooser, 20, what="the chooser")
        self.assertFalse(overlay())
        wait_until(lambda: self.names(p) == ["Dell"], 20, what="the frame on disk listed")
        wait_until(lambda: p.control.eval(
            "const i = [...document.images]; return i.length === 1 && i[0].complete && i[0].naturalWidth > 0",
            window="choose_wrap_window"), 20, what="its preview",
            describe=lambda: p.control.eval(
                "return [...document.images].map(i => [i.src, i.complete, i.naturalWidth])",
                window="choose_wrap_window"))
        self.assertEqual(p.control.eval(
            "return document.querySelector('[role=\"status\"]')?.innerText",
            window="choose_wrap_window"), "网络连接失败，访问本地资源")
        self.display.screenshot(SHOTS / "frames-offline-chooser.png")

    def test_a_phone_frame_opens_under_the_cursor_and_captures_its_screen_area(self):
        p = self.start()
        self.bands()
        label = self.open_phone(p)
        w = p.control.windows()[label]
        # 390 x 787.5 logical: the window system keeps whole pixels.
        self.assertEqual((w["width"], w["height"]), (390, 787))
        self.assertEqual(w["x"], (1920 - 390) // 2)
        self.assertLessEqual(abs(w["y"] - (1080 - 787.5) / 2), 1)
        self.assertTrue(w["visible"])
        # The frame's rim is painted (the first paint may take a moment); without a compositor
        # the window's transparent parts show black rather than the desktop.
        shot = SHOTS / "frames-phone.png"
        wait_until(lambda: Picture(self.display.screenshot(shot).read_bytes())
                   .at(w["x"] + 2, w["y"] + 400)[:3] == RIM[:3], 5, interval=0.2,
                   what="the frame painted")

        out = self.press_capture(p, label, SHOTS / "frames-phone-result.png")
        self.assertEqual((out.width, out.height), (390, 788))
        self.assertEqual(out.at(2, 400), RIM)
        self.assert_rounded(out, 23, 22, 344, 744, 30)
        # What lay under the frame, without the frame window or its button.
        for y in (60, 394, 700):
            self.assertEqual(out.at(195, y), band_of(w["y"] + y) + (255,), y)
        self.assertIn("跨屏截图失败，回退到单屏截图: 单显示器环境", "\n".join(p.log_lines()))


class TwoMonitors(FrameTest):
    monitors = [(1920, 1080, 0, 0), (1920, 1080, 1920, 0)]

    def test_a_phone_frame_across_the_seam_is_captured_from_both_monitors(self):
        p = self.start()
        self.halves(1920)
        # Opened under the cursor: centred on the second monitor.
        label = self.open_phone(p, cursor=(2880, 540))
        w = p.control.windows()[label]
        self.assertEqual(w["x"], 1920 + (1920 - 390) // 2)
        self.assertLessEqual(abs(w["y"] - (1080 - 787.5) / 2), 1)
        p.control.invoke("plugin:window|set_position",
                         {"label": label, "value": {"type": "Physical", "x": 1800, "y": 100}},
                         window=label)
        wait_until(lambda: (p.control.windows()[label]["x"], p.control.windows()[label]["y"])
                   == (1800, 100), 10, what="the frame over the seam")
        shot = SHOTS / "frames-phone-seam.png"
        wait_until(lambda: Picture(self.display.screenshot(shot).read_bytes())
                   .at(1802, 500)[:3] == RIM[:3], 5, interval=0.2, what="the frame painted")
        out = self.press_capture(p, label, SHOTS / "frames-phone-seam-result.png")
        self.assertEqual((out.width, out.height), (390, 787))
        self.assertEqual(out.at(119, 400), RED + (255,))  # desktop column 1919
        self.assertEqual(out.at(120, 400), BLUE + (255,))  # desktop column 1920
        self.assert_rounded(out, 23, 22, 344, 744, 30)
        log = "\n".join(p.log_lines())
        self.assertIn("[手机带壳截图] 检测到跨屏情况，涉及 2 个显示器", log)
        self.assertIn(f"[手机带壳截图] 使用中心显示器 {self.display.monitor_id(1)} 的缩放比: 1", log)
        self.assertIn("[手机带壳截图] 跨屏截图完成", log)
        self.assertNotIn("回退到单屏截图", log)
