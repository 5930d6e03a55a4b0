"""The start-up services in the real program under Xvfb.

The main road with a fresh profile: Alt+Z, a drag, Enter put the selection on the clipboard and,
since the start wrote the save defaults, into the gallery's first tile; after a restart the capture
is still there. The same starts store a device identifier that this test computes apart from the
program, the same at both starts, and keep the memory-use log: a 6 MiB log of invalid UTF-8 left
by an earlier run is cut to its last 1000 lines and then gets one record per (short) interval.

The resource download against the loopback server: the first start fetches the 74 files with
their names percent-encoded, while the first request stalls the shortcuts still answer, a 404 and
a body cut short are counted as failures and leave no file; the next start asks for those two
only, the one after that for nothing."""

import hashlib
import hmac
import json
import os
import platform
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from counter import FrameCounter
from harness import BUILD, Picture, ProgramTest, descendants, process_table, wait_until
from loopback import Loopback, Reply

PANEL = "screenshot_panel_all"
DESKTOP_BLUE = (0x33, 0x66, 0x99)
HOME_GREY = (0xf7, 0xf7, 0xf7)  # the home page's background
SHOTS = Path(os.environ.get("KELVO_STARTUP_SHOTS", "/tmp"))
STATIC = "/zu-vurerodudu/static"
RECORD = re.compile(r"^\d{6} \d{2}:\d{2}:\d{2} \| 进程: (\d+)\+(\d+)=(\d+) \| "
                    r"内存: (\d+\.\d)MB\(工作集\) (\d+\.\d)MB\(私有\)$")

WRAPPERS = ["MacBookPro13.png", "MacBookPro14.png", "MacBookPro15.png", "MacBookPro16.png",
            "iMac24.png", "iMac27.png"]
FONTS = ["SourceHanSansCN-ExtraLight.otf", "SourceHanSansCN-Light.otf",
         "SourceHanSansCN-Normal.otf", "SourceHanSansCN-Regular.otf", "SourceHanSansCN-Medium.otf",
         "SourceHanSansCN-Bold.otf", "SourceHanSansCN-Heavy.otf",
         "SourceHanSerifCN-ExtraLight.otf", "SourceHanSerifCN-Light.otf",
         "SourceHanSerifCN-Regular.otf", "SourceHanSerifCN-Medium.otf",
         "SourceHanSerifCN-SemiBold.otf", "SourceHanSerifCN-Bold.otf",
         "SourceHanSerifCN-Heavy.otf", "Alibaba-PuHuiTi-Light.otf", "Alibaba-PuHuiTi-Regular.otf",
         "Alibaba-PuHuiTi-Medium.otf", "Alibaba-PuHuiTi-Bold.otf", "Alibaba-PuHuiTi-Heavy.otf",
         "DIN-Light.otf", "DIN-Regular.otf", "DIN-Medium.otf", "DIN-Bold.otf", "DIN-Black.otf",
         "Merchant-Regular.ttf", "Poppins-Regular.ttf", "Roboto-Regular.ttf",
         "TaoBaoMaiCaiTi-Regular.otf", "Aa剑豪体.ttf", "alimamadaoliti.ttf"]
PREVIEWS = [f"T{n}.png" for n in range(2, 25)]
PRESETS = [("xr24", "xr"), ("xr31", "xr"), ("xr21", "xr"), ("bq1", "bq"), ("zs59", "zs"),
           ("hd3", "hd"), ("bq32", "bq"), ("zs1", "zs"), ("hd17", "hd"), ("zs14", "zs"),
           ("hd7", "hd"), ("zs15", "zs"), ("bq46", "bq"), ("bq51", "bq"), ("hd2", "hd")]


def resources():
    """(file below the local data folder, server path) of the 74 files, in the order of work."""
    out = [(f"Wrappers/{n}", f"{STATIC}/wrappers/{n}") for n in WRAPPERS]
    out += [(f"Assets/ttf/{n}", f"{STATIC}/fonts/ttf/{n}") for n in FONTS]
    out += [(f"Assets/fontPreview/{n}", f"{STATIC}/fonts/fontPreview/{n}") for n in PREVIEWS]
    out += [(f"Assets/overlays/{s}.png", f"{STATIC}/overlays/{g}/{s}@4x.png") for s, g in PRESETS]
    return out


def device_id_key():
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^KELVO_DEVICE_ID_KEY:\w+=(.*)$", cache, re.M).group(1)


def expected_device_id():
    """The identifier from its documented text: the machine id, the physical cores, the
    processor vendor and the system's name, under the build's key."""
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        if os.path.exists(path):
            machine = Path(path).read_text().split("\n")[0]
            break
    cpus = Path("/sys/devices/system/cpu")
    cores = {(c / "topology" / "core_cpus_list").read_text().strip()
             for c in cpus.glob("cpu[0-9]*") if (c / "topology" / "core_cpus_list").exists()}
    vendor = next((l.split(":", 1)[1].strip() for l in Path("/proc/cpuinfo").read_text().splitlines()
                   if l.startswith("vendor_id")), "")
    name = platform.freedesktop_os_release()["PRETTY_NAME"]
    text = f"{machine}{len(cores) or 2}{vendor}{name}"
    return hmac.new(device_id_key().encode(), text.encode(), hashlib.md5).hexdigest()


def stored(p, key):
    value, present = p.control.request("store_get", key=key)["value"]
    return value if present else None


class StartupServices(ProgramTest):
    display_size = (1280, 800)

    def profile(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-startup-"))
        self.addCleanup(shutil.rmtree, home, True)
        return home

    def overlay_visible(self, p):
        return p.control.windows()[PANEL]["visible"]

    def wait_overlay_page(self, p):
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")

    def press_capture_key(self, p):
        """Alt+Z as a user presses it; the overlay over the frozen desktop."""
        before = len(p.control.events("screenshot_data"))
        self.xdo("key", "alt+z")
        wait_until(lambda: self.overlay_visible(p), 15, what="the overlay shown by Alt+Z")
        wait_until(lambda: len(p.control.events("screenshot_data")) > before and p.control.eval(
            "return !!document.querySelector('[data-testid=\"overlay\"]')", window=PANEL), 20,
                   what="the overlay over the frozen desktop")

    def tiles(self, p):
        return p.control.eval("""return Array.from(document.querySelectorAll('[data-testid="tile"]'))
            .map((t) => [t.getAttribute('data-file'), !!t.querySelector('img')?.complete])""")

    def gallery_notices(self, p):
        return p.control.eval("""return Array.from(document.querySelectorAll(
            '.k-screenshot-message-notice')).map((e) => e.innerText.trim())""")

    def screen_row(self, x, y, width):
        shot = subprocess.run(["import", "-window", "root", "-crop", f"{width}x1+{x}+{y}",
                               "png:-"], env=self.display.env, capture_output=True,
                              check=True).stdout
        row = Picture(shot)
        return [row.at(i, 0)[:3] for i in range(row.width)]

    def screen_at(self, x, y):
        return self.screen_row(x, y, 1)[0]

    def tile_shows(self, p, left, right):
        """Whether the first tile, as the screen shows it, has these colours a quarter in from
        its left and right edges."""
        box = p.control.eval("""const r = document.querySelector('[data-testid="tile"] img')
            .getBoundingClientRect(); return [r.left, r.top, r.width, r.height]""")
        g = self.display.geometry(self.display.window_ids("KelvoAI截图")[0])
        row = self.screen_row(g["x"] + int(box[0]), g["y"] + int(box[1] + box[3] / 2),
                              int(box[2]))
        close = lambda got, want: all(abs(a - b) <= 8 for a, b in zip(got, want))
        return close(row[len(row) // 4], left) and close(row[len(row) * 3 // 4], right)

    def shoot_main(self, name):
        wid = wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")[0]
        self.display.run(["import", "-window", str(wid), str(SHOTS / name)])

    # ---- the main road, the identifier and the memory log --------------------------------------

    def test_a_capture_copied_with_enter_reaches_the_gallery_and_stays_after_a_restart(self):
        home = self.profile()
        logs = home / ".local" / "share" / "com.kelvoscreenshot.app" / "logs"
        logs.mkdir(parents=True)
        # Left by an earlier run: 6 MiB of numbered lines holding bytes that are not UTF-8.
        old = b"".join(b"%07d \xff\xfe\xc3 " % n + b"x" * 80 + b"\n" for n in range(70000))
        old = old[:6 * 1024 * 1024]
        (logs / "memory_monitor.log").write_bytes(old)
        kept = b"".join(l + b"\n" for l in old.split(b"\n")[-1000:])
        env = {"KELVO_TEST_MEMORY_INTERVAL_MS": "700"}
        self.display.run(["xsetroot", "-solid", "#%02x%02x%02x" % DESKTOP_BLUE])

        p = self.launch(home=home, env=env)
        self.wait_overlay_page(p)
        # The defaults the copy depends on, written beside the start.
        wait_until(lambda: stored(p, "copy_auto_save") is True, 10, what="the save defaults")
        self.assertEqual(stored(p, "save_time"), "permanent")
        self.assertEqual(stored(p, "manual_save"), True)
        device_id = stored(p, "deviceId")
        self.assertRegex(device_id, r"^[0-9a-f]{32}$")
        self.assertEqual(device_id, expected_device_id())
        self.assertIn(stored(p, "device_can_use_local"), (True, False))

        # Alt+Z once the home page shows on the screen: the capture freezes what is there. The
        # page is met at a point of its background that the empty gallery's picture leaves free
        # whether or not the line about a missing tray has come below it (which moves the picture
        # up): the point where the capture's right quarter is read below.
        wait_until(lambda: self.screen_at(680, 390) == HOME_GREY, 20, what="the home page shown")
        self.press_capture_key(p)
        self.xdo("mousemove", 200, 150)
        self.xdo("mousedown", 1)
        self.xdo("mousemove", 500, 350)
        self.xdo("mousemove", 840, 630)
        self.xdo("mouseup", 1)
        wait_until(lambda: p.control.eval("return document.querySelector("
                                          "'[data-testid=\"size-label\"]')?.textContent ?? ''",
                                          window=PANEL) == "640*480", 10, what="the size label")
        self.xdo("key", "Return")
        wait_until(lambda: not self.overlay_visible(p), 10, what="the overlay hidden by Enter")
        clip = wait_until(lambda: subprocess.run(
            ["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=self.display.env,
            capture_output=True, timeout=10).stdout, 15, what="the capture on the clipboard")
        size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=clip,
                              capture_output=True, check=True).stdout
        self.assertEqual(size, b"640 480")

        saved = wait_until(lambda: p.saved_captures(), 10, what="the gallery copy")
        self.assertEqual(len(saved), 1)
        name = saved[0].name
        self.assertRegex(name, r"^\d{13}\.png$")
        # The thumbnail is written after the capture.
        wait_until((p.local_data / "Thumbnails" / name).exists, 10, what="the thumbnail")
        first = wait_until(lambda: (lambda t: t if t and t[0][1] else None)(self.tiles(p)), 15,
                           what="the gallery's first tile with its picture")
        self.assertEqual(first[0][0], name)
        # On the screen the tile shows the capture: the desktop's blue on its left, the home
        # page's light grey on its right.
        wait_until(lambda: self.tile_shows(p, DESKTOP_BLUE, HOME_GREY), 10,
                   what="the tile's picture on the screen")
        self.shoot_main("startup-gallery-first-tile.png")

        # Three intervals: the old log was cut to its last 1000 lines, then records followed.
        log = logs / "memory_monitor.log"
        records = wait_until(lambda: (lambda r: r if len(r) >= 3 else None)(
            log.read_bytes()[len(kept):].decode().splitlines()
            if log.read_bytes().startswith(kept) else []), 20, what="three memory records")
        for line in records[:3]:
            m = RECORD.match(line)
            self.assertTrue(m, line)
            children, grandchildren, total = map(int, m.group(1, 2, 3))
            working_set, private = map(float, m.group(4, 5))
            # The web processes are our children: at least the network and one web process.
            self.assertGreaterEqual(children, 2, line)
            self.assertEqual(children + grandchildren, total, line)
            # Megabytes, not bytes or kilobytes: the first records may come while the web
            # processes are still starting (some tens of MB together).
            self.assertTrue(5 < working_set < 8000, line)
            self.assertTrue(0 < private <= working_set, line)

        # After a restart: the same identifier, the capture and its tile.
        p.stop()
        p2 = self.launch(home=home, env=env)
        wait_until(lambda: any(f"deviceId: {device_id}" in l for l in p2.log_lines()), 10,
                   what="the identifier of the second start")
        self.assertEqual(stored(p2, "deviceId"), device_id)
        self.assertIn(name, [f.name for f in p2.saved_captures()])
        tiles = wait_until(lambda: self.tiles(p2), 15, what="the gallery's first load")
        self.assertEqual(tiles[0][0], name)
        self.shoot_main("startup-gallery-after-restart.png")


    # ---- the first capture at start ----------------------------------------------------------

    def test_a_capture_pressed_during_start_shows_at_once_and_its_page_takes_it_when_loaded(self):
        # The overlay shows the frozen desktop dimmed before its page has loaded; the page takes
        # the capture, and a drag made at that first dimmed frame, once it has.
        self.display.run(["xsetroot", "-solid", "#%02x%02x%02x" % DESKTOP_BLUE])
        # A window under the pointer, away from the points read: the main window is not on
        # the screen until its page has loaded, and over the bare desktop the whole screen is
        # the window under the pointer, shown undimmed.
        counter = FrameCounter(self.display, 640, 600, 640, 120).__enter__()
        self.addCleanup(counter.__exit__, None, None, None)
        self.xdo("mousemove", 900, 650)
        p = self.launch(home=self.profile(), wait_loaded=False)
        loaded = lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                          if e["source"] == PANEL]
        dimmed = tuple(round(c * 178 / 255) for c in DESKTOP_BLUE)
        near = lambda a, b: all(abs(x - y) <= 2 for x, y in zip(a, b))

        # The page's web process is held still, as a loaded machine holds it: the page then
        # loads long after the overlay shows, and the overlay must not wait for it.
        # A web process that starts later is held too, as soon as it is seen.
        web = []

        def hold_web_processes():
            # One reading of /proc: on a busy machine each takes long, and the page loads
            # meanwhile.
            table = process_table()
            found = [pid for pid in descendants(p.proc.pid, table) if pid not in web
                     and pid in table and table[pid][2].startswith("WebKitWebProces")]
            for pid in found:
                os.kill(pid, signal.SIGSTOP)
                web.append(pid)
            return web
        wait_until(hold_web_processes, 30, what="the web process")
        try:
            # Pressed from the moment the shortcut is held until the overlay shows.
            def press():
                hold_web_processes()
                self.display.run(["xdotool", "key", "alt+z"], check=False)
                return p.control.windows().get(PANEL, {}).get("visible")
            wait_until(press, 60, interval=0.05, what="a press during start served")
            wait_until(lambda: near(self.screen_at(300, 250), dimmed), 15,
                       what="the frozen desktop dimmed before the page has loaded")
            self.display.run(["import", "-window", "root",
                              str(SHOTS / "startup-first-capture.png")])
            for step in (("mousemove", 100, 100), ("mousedown", 1), ("mousemove", 300, 250),
                         ("mousemove", 500, 400), ("mouseup", 1)):
                self.xdo(*step)
                time.sleep(0.03)
            hold_web_processes()
            self.assertFalse(loaded(), "the overlay page loaded before the drag")
        finally:
            for pid in web:
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass

        def label():
            try:
                return p.control.eval("return document.querySelector("
                                      "'[data-testid=\"size-label\"]')?.textContent ?? ''",
                                      window=PANEL)
            except AssertionError:  # the page is still loading
                return ""
        wait_until(lambda: label() == "400*300", 60, what="the drag's selection",
                   describe=lambda: [l for l in p.log_lines() if "截图" in l][-10:])
        # The frozen desktop is dimmed around the selection, as at any later opening.
        wait_until(lambda: near(self.screen_at(50, 600), dimmed)
                   and near(self.screen_at(300, 250), DESKTOP_BLUE), 15,
                   what="the desktop dimmed around the selection")
        self.display.run(["import", "-window", "root",
                          str(SHOTS / "startup-first-capture-selection.png")])
        self.assertEqual(len(p.control.events("screenshot_data")), 1)
        lines = p.log_lines()
        self.assertTrue(any("截图窗口页面未加载完成，加载完成后交给页面" in line for line in lines))
        self.assertFalse([line for line in lines if "无法继续操作" in line or "跳过" in line])
        # The overlay's page loaded alone; the main window's followed it.
        p.wait_page_loaded("main", 60)
        order = [e["source"] for e in p.control.events()
                 if e["name"] in ("screenshot_panel_loaded_event", "page_loaded")]
        self.assertLess(order.index(PANEL), order.index("main"))

    # ---- the resource download -----------------------------------------------------------------

    def serve(self, root):
        for i, (file, path) in enumerate(resources()):
            target = root / path.lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(b"resource %d " % i + file.encode())

    def test_missing_resources_are_fetched_once_and_failures_leave_no_file(self):
        root = self.profile() / "server"
        self.serve(root)
        server = Loopback(root=root)
        self.addCleanup(server.close)
        files = resources()
        stalled, missing, cut = files[0], files[9], files[40]  # a frame, a font, a preview
        server.route(stalled[1], Reply(body=(root / stalled[1].lstrip("/")).read_bytes(),
                                       stall=0))
        server.route(missing[1], Reply(status=404, body=b"not here"))
        server.route(cut[1], Reply(body=b"p" * 5000, truncate=100))
        home = self.profile()
        env = {"KELVO_STATIC_HOST": server.base}

        p = self.launch(home=home, env=env)
        wait_until(lambda: server.asked(stalled[1]), 20, what="the first, stalled request")
        # While the download waits on the server the shortcuts answer.
        self.wait_overlay_page(p)
        self.press_capture_key(p)
        p.control.invoke("hide_fullscreen_panel", {"panelType": "screenshot", "flag": ""},
                         window=PANEL)
        wait_until(lambda: not self.overlay_visible(p), 10, what="the overlay hidden")
        # The start's update check asks the same host for its manifest, which is no resource.
        def resource_requests(since=0):
            return [r for r in server.requests[since:] if not r.path.endswith("/latest.json")]
        # One resource asked for while the first waits.
        self.assertEqual(len(resource_requests()), 1)
        server.release()

        summary = "资源初始化完成: 成功 72 个, 失败 2 个"
        wait_until(lambda: any(summary in l for l in p.log_lines()), 60, what=summary)
        self.assertTrue(any(l.endswith(f'下载失败的资源: ["{Path(missing[0]).name}", '
                                       f'"{Path(cut[0]).name}"]') for l in p.log_lines()))
        self.assertEqual([r.path for r in resource_requests()], [path for _, path in files])
        targets = [r.target for r in resource_requests()]
        self.assertIn(f"{STATIC}/fonts/ttf/Aa%E5%89%91%E8%B1%AA%E4%BD%93.ttf", targets)
        self.assertIn(f"{STATIC}/overlays/xr/xr24@4x.png", targets)
        for file, path in files:
            target = p.local_data / file
            if (file, path) in (missing, cut):
                self.assertFalse(target.exists(), file)
            else:
                self.assertEqual(target.read_bytes(), (root / path.lstrip("/")).read_bytes(), file)
        leftovers = [f for f in p.local_data.rglob("*.part")]
        self.assertEqual(leftovers, [])

        # The next start asks for the two that failed, and gets them now.
        p.stop()
        server.route(missing[1], Reply(body=b"found now"))
        server.route(cut[1], Reply(body=b"whole now"))
        before = len(server.requests)
        p = self.launch(home=home, env=env)
        wait_until(lambda: any("资源初始化完成: 成功 2 个, 失败 0 个" in l for l in p.log_lines()),
                   30, what="the second start's summary")
        self.assertEqual([r.path for r in resource_requests(before)], [missing[1], cut[1]])
        self.assertEqual((p.local_data / cut[0]).read_bytes(), b"whole now")

        # And the one after that for nothing.
        p.stop()
        before = len(server.requests)
        p = self.launch(home=home, env=env)
        wait_until(lambda: any("所有资源已存在，跳过下载" in l for l in p.log_lines()), 30,
                   what="nothing to fetch")
        self.assertEqual(resource_requests(before), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
