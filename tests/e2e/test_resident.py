"""The resident controls of the real program under Xvfb: the global shortcuts and their
conflict handling, the tray menu as a tray host sees it over D-Bus (a private session bus with
a StatusNotifierWatcher of the test's own), start at login and the tray setting."""

import json
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import BUILD, ProgramTest, holds, wait_until
from test_shortcuts import GRAB_TOOL, Holder

WATCHER = BUILD / "tests" / "kelvo_sni_watcher"

DEFAULTS = {
    "shortcut_screenshot": "Alt+Z",
    "shortcut_recording": "Alt+R",
    "shortcut_open_main": "Ctrl+Shift+X",
    "shortcut_extract_text": "Ctrl+Shift+T",
    "shortcut_translate": "Ctrl+Shift+F",
    "shortcut_explain": "Ctrl+Shift+J",
}
CONFLICT_KEYS = ["shortcut_conflicts", "recording_shortcut_conflicts",
                 "open_main_shortcut_conflicts", "extract_text_shortcut_conflicts",
                 "translate_shortcut_conflicts", "explanation_shortcut_conflicts"]
TOOLS = [
    ("tools_shortcut_rectangle", "Digit1"), ("tools_shortcut_ellipse", "Digit2"),
    ("tools_shortcut_arrow", "Digit3"), ("tools_shortcut_brush", "Digit4"),
    ("tools_shortcut_mosaic", "Digit5"), ("tools_shortcut_text", "Digit6"),
    ("tools_shortcut_highlight", "Digit7"), ("tools_shortcut_serial_number", "Digit8"),
    ("tools_shortcut_color_picker", "Digit9"), ("tools_shortcut_extract_text", "KeyT"),
    ("tools_shortcut_translate", "KeyF"), ("tools_shortcut_explain", "KeyJ"),
    ("tools_shortcut_long_screenshot", "KeyC"), ("tools_shortcut_with_wrap", "KeyK"),
    ("tools_shortcut_pin", "KeyR"), ("tools_shortcut_save_as", "KeyS"),
    ("tools_shortcut_copy_to_clipboard", "Enter"),
]
# The tray menu as the host reads it: (label, shortcut) per item, None for a separator.
MENU = [
    ("打开Kelvo", [["Control", "Shift", "X"]]),
    ("截图", [["Alt", "Z"]]),
    ("录屏", [["Alt", "R"]]),
    ("长截图", []),
    ("带壳截图", []),
    None,
    ("快捷键设置", []),
    ("开机自启动（已开启）", []),
    None,
    ("Kelvo官网", []),
    ("NorvaneAI", []),
    ("SorvikAI", []),
    None,
    ("关于", []),
    ("反馈", []),
    ("退出", []),
]
HIDDEN_TRAY_LINE = "托盘图标已设置为隐藏，跳过托盘创建"
TRAY_SHOWN_LINE = "[Tray] 托盘图标已显示"
TRAY_MISSING_LINE = "[Tray] 未找到系统托盘，托盘图标无法显示"
XEMBED_TRAY = BUILD / "tests" / "kelvo_xembed_tray"
LINE = '[data-testid="tray-missing-line"]'
SET_STORE = ("await window.__KELVO_INTERNALS__.invoke('plugin:store|load', "
             "{{path: 'store.json', options: {{}}}}).then(rid => "
             "window.__KELVO_INTERNALS__.invoke('plugin:store|set', "
             "{{rid, key: {key}, value: {value}}})); return 1")


MISSING = object()


def stored(p, key):
    value, present = p.control.request("store_get", key=key)["value"]
    return value if present else MISSING


def log_messages(p, level=None):
    """The messages of the program's log file, without time and level."""
    out = []
    for line in p.log_lines():
        parts = line.split("] ", 2)
        if len(parts) == 3 and (level is None or parts[1] == f"[{level}"):
            out.append(parts[2])
    return out


def autostart_entry(p):
    return p.home / ".config" / "autostart" / "com.kelvoscreenshot.app.desktop"


class Lines:
    """The output lines of a process, read on a thread of their own."""

    def __init__(self, stream):
        self.seen = []
        self._q = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._q.put(line.rstrip("\n"))

    def next(self, timeout=10.0):
        line = self._q.get(timeout=timeout)
        self.seen.append(line)
        return line

    def drain(self):
        while True:
            try:
                self.seen.append(self._q.get_nowait())
            except queue.Empty:
                return self.seen


class PrivateBus:
    """A dbus-daemon of the test's own, without service activation: nothing installed on the
    machine can answer for a name the test leaves unowned."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kelvo-resident-bus-"))
        conf = self.dir / "bus.conf"
        conf.write_text(f"""<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={self.dir / "bus"}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.proc = subprocess.Popen(
            ["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile",
             "--print-address"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Watcher:
    """kelvo_sni_watcher on the private bus: takes registrations, reads and clicks menus."""

    def __init__(self, bus):
        self.proc = subprocess.Popen([str(WATCHER)], env={"DBUS_SESSION_BUS_ADDRESS": bus.address},
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = Lines(self.proc.stdout)
        first = self.lines.next()
        if first != "ready":
            raise RuntimeError(f"the watcher answered {first!r}")
        self.replies = []

    def registered(self):
        return [l.split(" ", 1)[1] for l in self.lines.drain() if l.startswith("registered ")]

    def wait_item(self, after=0, timeout=20):
        return wait_until(lambda: self.registered()[after:], timeout, what="a tray item")[0]

    def ask(self, line, answer_prefixes=("layout ", "clicked ", "activated", "tooltip ", "error ")):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        end = time.monotonic() + 10
        while time.monotonic() < end:
            reply = self.lines.next(timeout=end - time.monotonic())
            if reply.startswith(answer_prefixes):
                return reply
        raise AssertionError(f"no answer to {line!r}")

    def layout(self, service):
        reply = self.ask(f"layout {service}")
        if not reply.startswith("layout "):
            raise AssertionError(reply)
        return json.loads(reply[len("layout "):])

    def click(self, service, label):
        entry = next(e for e in self.layout(service) if e.get("label") == label)
        reply = self.ask(f"click {service} {entry['id']}")
        if reply != f"clicked {entry['id']}":
            raise AssertionError(reply)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(5)
        self.proc.stdout.close()


def tray_host(test):
    """A private bus with a watcher on it, both gone with the test."""
    bus = PrivateBus()
    test.addCleanup(bus.close)
    watcher = Watcher(bus)
    test.addCleanup(watcher.close)
    return bus, watcher


class ResidentTest(ProgramTest):
    """Every program of these tests runs on a private bus with a tray host."""

    @classmethod
    def setUpClass(cls):
        for tool in (GRAB_TOOL, WATCHER):
            if not tool.exists():
                raise unittest.SkipTest(f"{tool} is not built")
        if not shutil.which("dbus-daemon"):
            raise unittest.SkipTest("dbus-daemon is not installed")
        super().setUpClass()

    def setUp(self):
        self.bus, self.watcher = tray_host(self)

    def start(self, *args, home=None, store=None, **kw):
        if store is not None:
            # A profile prepared before the first start.
            home = home or Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
            self.addCleanup(shutil.rmtree, home, True)
            app_data = Path(home) / ".config" / "com.kelvoscreenshot.app"
            app_data.mkdir(parents=True, exist_ok=True)
            (app_data / "store.json").write_text(json.dumps(store))
        env = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address}
        return self.launch(*args, home=home, env=env, **kw)

    def wait_setup_done(self, p):
        # The toolbar defaults are the last of the set-up steps that this area writes.
        wait_until(lambda: "工具栏快捷键检查和注册完成" in log_messages(p, "INFO"), 20,
                   what="the end of the set-up")

    def set_store(self, p, key, value):
        self.assertEqual(p.control.eval(SET_STORE.format(key=json.dumps(key),
                                                         value=json.dumps(value))), 1)

    def visible(self, p, label):
        w = p.control.windows().get(label)
        return bool(w and w["visible"])


class GlobalShortcuts(ResidentTest):
    def test_fresh_profile_stores_the_defaults_and_the_toolbar_keys(self):
        p = self.start()
        self.wait_setup_done(p)
        for key, accelerator in DEFAULTS.items():
            self.assertEqual(stored(p, key), accelerator, key)
        for key in CONFLICT_KEYS:
            self.assertEqual(stored(p, key), [], key)
        expected = [{"shortcut": a, "type": k, "isGlobal": True} for k, a in DEFAULTS.items()]
        expected += [{"shortcut": key, "type": t, "isGlobal": False} for t, key in TOOLS]
        self.assertEqual(stored(p, "appShortcuts"), expected)
        # The file on disk holds the same, member order included.
        on_disk = json.loads((p.app_data / "store.json").read_text())
        self.assertEqual(on_disk["appShortcuts"], expected)
        self.assertEqual([list(e) for e in on_disk["appShortcuts"]],
                         [["shortcut", "type", "isGlobal"]] * 23)
        synced = lambda: [e for e in p.control.events("sync_setting") if e["target"] == "main"]
        wait_until(lambda: len(synced()) >= 6, 5, what="six sync_setting events")
        holds(lambda: len(synced()) == 6, 0.5, what="six sync_setting events only",
              describe=synced)

    def test_a_taken_capture_default_falls_back_and_a_held_press_fires_once(self):
        holder = Holder(self.display, "z", "alt")
        self.addCleanup(holder.close)
        self.assertEqual(holder.answer, "grabbed")
        p = self.start()
        self.wait_setup_done(p)
        self.assertEqual(stored(p, "shortcut_conflicts"), ["Alt+Z"])
        self.assertEqual(stored(p, "shortcut_screenshot"), "Shift+Alt+A")
        warnings = [m for m in log_messages(p, "WARN") if m.startswith("Shortcut conflicted: ")]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertTrue(warnings[0].startswith("Shortcut conflicted: Alt+Z -> "), warnings)
        self.assertIn('conflicts: ["Alt+Z"]', log_messages(p, "INFO"))

        # Held for two seconds: the server repeats the key, the handler runs once.
        self.display.run(["xdotool", "keydown", "shift+alt+a"])
        time.sleep(2)
        self.display.run(["xdotool", "keyup", "shift+alt+a"])
        pressed = "[截图] 快捷键触发 shift+alt+KeyA"
        wait_until(lambda: pressed in log_messages(p, "INFO"), 10, what="the handler's line")
        holds(lambda: log_messages(p, "INFO").count(pressed) == 1, 1, what="one press handled",
              describe=lambda: log_messages(p, "INFO").count(pressed))
        # And the capture opener was asked once.
        opened = [m for m in log_messages(p)
                  if m.startswith("[截图][open_screenshot_event] 开始执行截图操作")]
        self.assertEqual(len(opened), 1, opened)
        # The other client's combination was never touched.
        self.assertNotIn("[截图] 快捷键触发 alt+KeyZ", log_messages(p, "INFO"))


class Tray(ResidentTest):
    def test_the_host_sees_thirteen_items_in_four_groups(self):
        p = self.start()
        service = self.watcher.wait_item()
        self.wait_setup_done(p)
        layout = self.watcher.layout(service)
        seen = [None if e.get("type") == "separator" else (e["label"], e["shortcut"])
                for e in layout]
        self.assertEqual(seen, MENU)
        self.assertTrue(all(e.get("enabled", True) for e in layout))
        self.assertEqual(self.watcher.ask(f"tooltip {service}"), "tooltip KelvoAI截图")

    def test_open_main_shows_main_and_forbidden_blocks_it_but_not_about(self):
        p = self.start("--autostart")
        service = self.watcher.wait_item()
        self.wait_setup_done(p)
        self.assertFalse(self.visible(p, "main"))

        self.set_store(p, "forbidden", True)
        self.watcher.click(service, "打开Kelvo")
        self.watcher.ask(f"activate {service}")
        holds(lambda: not self.visible(p, "main"), 1, what="main kept hidden")
        self.watcher.click(service, "关于")
        wait_until(lambda: "about_window" in p.control.windows(), 15, what="about_window")
        self.assertFalse(self.visible(p, "main"))

        self.set_store(p, "forbidden", False)
        self.watcher.click(service, "打开Kelvo")
        wait_until(lambda: self.visible(p, "main"), 10, what="main shown")

    def test_a_desktop_that_shows_the_icon_puts_no_line_on_the_main_window(self):
        p = self.start()
        self.watcher.wait_item()
        wait_until(lambda: TRAY_SHOWN_LINE in log_messages(p, "INFO"), 15, what="the icon shown")
        self.assertNotIn(TRAY_MISSING_LINE, log_messages(p, "INFO"))
        self.assertEqual(p.control.events("tray_missing"), [])
        self.assertFalse(p.control.eval(f"return !!document.querySelector('{LINE}')"))

    def test_hidden_tray_registers_nothing_at_the_next_start(self):
        p = self.start()
        self.watcher.wait_item()
        r = p.control.invoke("toggle_tray_icon", {"hide": True})
        self.assertTrue(r["ok"], r)
        told = wait_until(lambda: p.control.events("tray_setting_changed"), 5,
                          what="tray_setting_changed")
        self.assertEqual([(e["payload"], e["target"]) for e in told], [(True, "main")])
        self.assertEqual(stored(p, "hide_status_bar_icon"), True)
        p.stop()

        before = len(self.watcher.registered())
        again = self.start(home=p.home)
        self.wait_setup_done(again)
        self.assertIn(HIDDEN_TRAY_LINE, log_messages(again, "INFO"))
        holds(lambda: not self.watcher.registered()[before:], 2, interval=0.2,
              what="no tray item registered", describe=lambda: self.watcher.registered()[before:])


class NoTrayHost(ResidentTest):
    """A session bus with no watcher on it: the icon falls back to XEmbed, which only a tray on
    the display can show."""

    def setUp(self):
        self.bus = PrivateBus()
        self.addCleanup(self.bus.close)

    def line(self, p):
        return p.control.eval(f"const l = document.querySelector('{LINE}');"
                              "return l ? l.querySelector('span').innerText : null")

    def news(self, p):
        """The tray's news and the main page's questions for it, in their order."""
        return [e["name"] for e in p.control.events()
                if e["name"] in ("tray_missing", "tray_missing_query")]

    def test_the_main_window_says_how_to_reach_the_program_until_told_it_is_known(self):
        p = self.start()
        text = wait_until(lambda: self.line(p), 20, what="the line on the main window")
        self.assertEqual(text, "未找到系统托盘，托盘图标无法显示。关闭主界面后，按 Ctrl+Shift+X "
                               "可再次打开，按 Alt+Z 截图。")
        self.assertIn(TRAY_MISSING_LINE, log_messages(p, "INFO"))
        # The news goes to the main page when the wait for a tray ends, and again whenever the
        # page asks, as it does once it listens: the first load hears it once, or twice when it
        # asked only after the wait had ended (a busy start).
        wait_until(lambda: "tray_missing_query" in self.news(p), 20, what="the page's question")
        first = self.news(p)
        self.assertIn(first, (["tray_missing_query", "tray_missing"],
                              ["tray_missing", "tray_missing_query", "tray_missing"]))
        self.assertEqual({(json.dumps(e["payload"]), e["target"])
                          for e in p.control.events("tray_missing")}, {("{}", "main")})
        # The page loaded anew asks again and hears it again.
        p.control.eval("location.reload(); return true")
        wait_until(lambda: self.news(p)[len(first):] == ["tray_missing_query", "tray_missing"],
                   20, what="the news again after a reload")
        wait_until(lambda: self.line(p), 20, what="the line again")
        # "知道了", clicked with the pointer: gone, and remembered.
        box = p.control.eval(f"const r = document.querySelector('{LINE} button')"
                             ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")
        w = p.control.windows()["main"]
        self.display.run(["xdotool", "mousemove", str(int(w["x"] + box[0] + box[2] / 2)),
                          str(int(w["y"] + box[1] + box[3] / 2)), "click", "1"])
        wait_until(lambda: self.line(p) is None, 10, what="the line closed")
        wait_until(lambda: stored(p, "tray_missing_line_closed") is True, 10,
                   what="the closing stored")

    @unittest.skipUnless(XEMBED_TRAY.exists(), f"{XEMBED_TRAY} is not built")
    def test_a_tray_on_the_display_docks_the_icon_and_no_line_comes(self):
        tray = subprocess.Popen([str(XEMBED_TRAY)], env=self.display.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def stop():
            tray.terminate()
            tray.wait(5)
            tray.stdout.close()
        self.addCleanup(stop)
        self.assertEqual(tray.stdout.readline().strip(), "ready")
        p = self.start()
        wait_until(lambda: TRAY_SHOWN_LINE in log_messages(p, "INFO"), 15, what="the icon docked")
        self.assertEqual(p.control.events("tray_missing"), [])
        self.assertIsNone(self.line(p))


class StartAtLogin(ResidentTest):
    def test_the_login_item_follows_the_tray_switch_and_the_stored_setting(self):
        p = self.start()
        service = self.watcher.wait_item()
        self.wait_setup_done(p)
        entry = autostart_entry(p)
        self.assertTrue(entry.exists())
        execs = [l for l in entry.read_text().splitlines() if l.startswith("Exec=")]
        self.assertEqual(len(execs), 1)
        self.assertTrue(execs[0].endswith(" --autostart"), execs)
        self.assertLess(log_messages(p, "INFO").index("auto_start: true"),
                        log_messages(p, "INFO").index("Auto start enabled"))

        self.watcher.click(service, "开机自启动（已开启）")
        wait_until(lambda: not entry.exists(), 10, what="the login item removed")
        wait_until(lambda: "开机自启动（已关闭）" in
                   [e.get("label") for e in self.watcher.layout(service)], 10,
                   what="the item relabelled")
        self.assertIs(stored(p, "auto_start"), False)
        p.stop()

        # Something else put the entry back: the next start takes it away again.
        entry.write_text("[Desktop Entry]\nType=Application\nExec=/left/over --autostart\n")
        again = self.start(home=p.home)
        self.wait_setup_done(again)
        self.assertFalse(entry.exists())
        info = log_messages(again, "INFO")
        self.assertIn("auto_start: false", info)
        self.assertIn("Auto start disabled", info)
        service = self.watcher.wait_item(after=1)
        labels = [e.get("label") for e in self.watcher.layout(service)]
        self.assertIn("开机自启动（已关闭）", labels)


if __name__ == "__main__":
    unittest.main()
