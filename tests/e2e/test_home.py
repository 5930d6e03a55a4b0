"""The home page in the real main window: what it shows in the 400 by 740 frameless window in
both colour schemes, the screenshot launcher's round trip through the native side, and the
deletion of a capture through the dialog the user sees."""

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from harness import Program, ProgramTest, png, wait_until

SHOTS = Path(os.environ.get("KELVO_HOME_SHOTS", "/tmp"))


def scene(seed):
    """A small window-like picture: a title strip, a coloured panel and some text lines."""
    palettes = [((236, 244, 255), (27, 119, 255)), ((255, 243, 234), (255, 98, 0)),
                ((234, 250, 243), (18, 184, 134)), ((243, 240, 255), (108, 92, 255))]
    bg, accent = palettes[seed % len(palettes)]

    def paint(x, y):
        if y < 18:
            return (225, 228, 234)
        if 14 <= x < 100 and 32 <= y < 150:
            return accent
        if x >= 116 and (y - 36) % 20 < 7 and x < 116 + 90 - ((y // 20 + seed) % 3) * 20:
            return (190, 196, 206)
        return bg
    return png(228, 176, paint)


def seed_gallery(local, now_ms, count):
    """Thumbnails and captures in the app-data folders: screenshots, a GIF and a recording."""
    names = []
    for i in range(count):
        stamp = now_ms - i * 3_600_000
        kind = i % 5
        if kind == 1:
            thumb, capture = f"{stamp}_gif.png", local / "ScreenRecordings" / f"{stamp}.gif"
        elif kind == 3:
            thumb, capture = f"{stamp}_75s.png", local / "ScreenRecordings" / f"{stamp}.mp4"
        else:
            thumb, capture = f"{stamp}.png", local / "Screenshots" / f"{stamp}.png"
        for path, data in ((local / "Thumbnails" / thumb, scene(i)), (capture, scene(i))):
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        names.append(thumb)
    return names


class HomePage(ProgramTest):
    def start(self, env=None, count=8):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-home-"))
        self.addCleanup(shutil.rmtree, home, True)
        local = home / ".local" / "share" / "com.kelvoscreenshot.app"
        names = seed_gallery(local, int(time.time() * 1000) - 60_000, count)
        p = Program(self.display, home=home, env=env)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.start()
        wait_until(lambda: p.control.eval(
            "return !!document.querySelector('[data-testid=\"home-page\"]')"), 20, what="home page")
        return p, names

    def page_state(self, p):
        return p.control.eval("""
            const q = (s) => Array.from(document.querySelectorAll(s));
            return {
              tiles: q('[data-testid="tile"]').length,
              empty: q('[data-testid="gallery-empty"]').map((e) => e.innerText.trim()),
              notices: q('.k-screenshot-message-notice').map((e) => e.innerText.trim()),
              groups: q('[data-testid="day-group"]').map((e) => e.getAttribute('data-label')),
              title: document.title,
              text: document.querySelector('[data-testid="home-page"]').innerText,
            };""")

    def banner_at_rest(self, p):
        offset = lambda: p.control.eval(
            "return new DOMMatrix(getComputedStyle(document.querySelector('.slick-track')).transform).m41")
        first = offset()
        time.sleep(0.15)
        return first == offset() and abs(first) % 368 < 0.5

    def main_window(self):
        ids = wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")
        return ids[0]

    def shoot(self, wid, name):
        path = SHOTS / name
        self.display.run(["import", "-window", str(wid), str(path)])
        return path

    def check_home(self, p, names, shot):
        wid = self.main_window()
        g = self.display.geometry(wid)
        self.assertEqual((g["width"], g["height"]), (400, 740))
        state = wait_until(lambda: (lambda s: s if (s["tiles"] or s["empty"]) else None)(self.page_state(p)),
                           15, what="the gallery's first load")
        self.assertEqual(state["title"], "KelvoAI截图")
        for text in ("我的图片", "KelvoAI截图", "提供AI能力支持"):
            self.assertIn(text, state["text"])
        self.assertEqual(state["empty"], [])
        wait_until(lambda: self.page_state(p)["tiles"] == len(names), 10, what="all tiles")
        self.assertEqual(self.page_state(p)["groups"][0], "最近")
        # Notices fade after three seconds; the picture shows the page at rest, between two
        # slides of the banner.
        wait_until(lambda: not self.page_state(p)["notices"], 10, what="notices gone")
        time.sleep(0.5)
        wait_until(lambda: self.banner_at_rest(p), 10, what="banner between slides")
        self.shoot(wid, shot)

    def test_the_main_window_shows_the_home_page_light(self):
        p, names = self.start()
        self.check_home(p, names, "home-e2e-light.png")
        self.assertFalse([l for l in p.log_lines() if "读取截图失败" in l], p.log_lines())

    def test_the_main_window_shows_the_home_page_dark(self):
        p, names = self.start(env={"GTK_THEME": "Adwaita:dark"})
        dark = p.control.eval("return matchMedia('(prefers-color-scheme: dark)').matches")
        if not dark:
            self.skipTest("this WebKitGTK does not take the dark scheme from GTK_THEME")
        self.check_home(p, names, "home-e2e-dark.png")

    def test_the_screenshot_launcher_hides_main_and_asks_for_a_capture(self):
        p, _ = self.start(count=2)
        store = p.app_data / "store.json"
        # The capture overlay's load enables the floating button at once (otherwise after 5 s).
        r = p.control.invoke("plugin:event|emit_to",
                             {"target": "main", "event": "screenshot_frontend_loaded", "payload": {}})
        self.assertTrue(r["ok"], r)
        wait_until(lambda: p.control.eval(
            "return !document.querySelector('.k-screenshot-home-float-button').disabled"), 8,
            what="floating button enabled")
        seen = []
        p.control.eval("document.querySelector('.k-screenshot-home-float-button').click(); return true")
        end = time.monotonic() + 3
        while time.monotonic() < end:
            seen.append(p.control.windows()["main"]["visible"])
            time.sleep(0.03)
        self.assertIn(False, seen, "main was never hidden for the capture")
        stored = json.loads(store.read_text())["fullscreen_closed_show_main_window"]
        # The capture overlay is up; main comes back when it closes.
        self.assertFalse(seen[-1])
        self.assertIs(stored, True)
        self.assertTrue(any(l.endswith("打开截图窗口") for l in p.log_lines()), p.log_lines())

    def test_deleting_a_capture_asks_in_a_dialog_the_user_sees(self):
        p, _ = self.start(count=0)
        stem = str(int(time.time() * 1000) - 60_000)
        # A new profile's captures go to the capture folder that its first load set up.
        folder = wait_until(lambda: (lambda v: v[0] if v[1] else None)(p.control.request(
            "store_get", path="store.json", key="custom_screenshots_path")["value"]), 20,
            what="the capture folder")
        capture = Path(folder) / f"{stem}.png"
        for path in (capture, p.local_data / "Thumbnails" / f"{stem}.png"):
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(scene(1))
        # A new capture reaches the gallery by file_saved.
        p.control.request("emit", event="file_saved", payload=f"{stem}.png", target="main")
        tile = "document.querySelector('[data-testid=\"tile\"]')"
        wait_until(lambda: p.control.eval(f"return !!{tile}?.querySelector('img')"), 20,
                   what="the tile")
        item = ("[...document.querySelectorAll('.k-screenshot-dropdown-menu-item')]"
                ".find((e) => e.innerText.trim() === '删除' && e.offsetParent)")
        p.control.eval(f"{tile}.querySelector('[data-testid=\"tile-more\"]').click(); return true")
        wait_until(lambda: p.control.eval(f"return !!({item})"), 10, what="the tile's menu")
        p.control.eval(f"({item}).click(); return true")
        win = p.control.windows()["main"]
        box = wait_until(lambda: p.control.eval("""const el = document.querySelector(
            '.k-screenshot-modal-confirm'); if (!el) return null; const r = el.getBoundingClientRect();
            return [r.left, r.top, r.width, r.height]"""), 10, what="the confirmation")
        # Inside the window, and drawn: its middle is the dialog's white, not the dimmed page.
        cx, cy = int(win["x"] + box[0] + 40), int(win["y"] + box[1] + box[3] / 2)
        shot = SHOTS / "home-delete-confirm.png"

        def drawn():
            self.display.screenshot(str(shot))
            out = subprocess.run(["convert", str(shot), "-crop", f"1x1+{cx}+{cy}", "-depth", "8",
                                  "rgb:-"], capture_output=True).stdout
            return out == b"\xff\xff\xff"
        wait_until(drawn, 10, interval=0.3, what="the confirmation on screen")
        self.assertLessEqual(box[1] + box[3], win["height"])
        ok = p.control.eval("""const b = [...document.querySelectorAll('.k-screenshot-modal-confirm button')]
            .find((e) => e.innerText.replace(/\\s/g, '') === '确定').getBoundingClientRect();
            return [b.left + b.width / 2, b.top + b.height / 2]""")
        self.display.run(["xdotool", "mousemove", str(int(win["x"] + ok[0])),
                          str(int(win["y"] + ok[1])), "click", "1"])
        wait_until(lambda: not capture.exists(), 10, what="the capture deleted")
        wait_until(lambda: "删除成功" in self.page_state(p)["notices"], 10, what="删除成功")


if __name__ == "__main__":
    import unittest
    unittest.main()
