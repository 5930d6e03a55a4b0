"""The framework's plug-ins in the real program under a display: single instance, clipboard,
settings store, key and context-menu prevention, the opener's link handling, and native
alert/confirm dialogs."""

import json
import random
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from harness import PROGRAM, ProgramTest, holds, wait_until

INVOKE = "return await window.__KELVO_INTERNALS__.invoke(%s, %s);"


def js(value):
    return json.dumps(value, ensure_ascii=False)


def page_invoke(p, cmd, args, window="main"):
    return p.control.eval(INVOKE % (js(cmd), js(args)), window=window)


class SingleInstance(ProgramTest):
    def test_second_start_hands_over_and_ends_at_once(self):
        p = self.launch()
        # The first instance's own start-up (and its pages) may still be logging: wait until
        # its log has been quiet for a while.
        seen = {"lines": None, "since": time.monotonic()}

        def settled():
            lines = p.log_lines()
            if lines != seen["lines"]:
                seen.update(lines=lines, since=time.monotonic())
            return time.monotonic() - seen["since"] > 2.5
        wait_until(settled, 20, interval=0.2, what="a quiet log")
        windows_before = p.control.windows()
        log_before = p.log_lines()
        stdout_before = p.stdout()
        t0 = time.monotonic()
        second = subprocess.run([str(PROGRAM), "--autostart", "extra arg"],
                                env=p.environment(KELVO_TEST_CONTROL=str(p.home / "second.sock")),
                                capture_output=True, timeout=10)
        elapsed = time.monotonic() - t0
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertLess(elapsed, 2.0)
        # The first instance does nothing with the forwarded start.
        holds(lambda: p.alive() and p.control.windows() == windows_before
              and p.log_lines() == log_before, 0.5, what="the first instance unchanged",
              describe=lambda: (p.alive(), p.log_lines()[len(log_before):]))
        self.assertEqual(p.stdout(), stdout_before)
        self.assertFalse((p.home / "second.sock").exists())


PNG_FROM_CANVAS = """
const c = document.createElement('canvas');
c.width = 3; c.height = 2;
const g = c.getContext('2d');
g.fillStyle = '#ff0000'; g.fillRect(0, 0, 3, 2);
const b64 = c.toDataURL('image/png').split(',')[1];
await window.__KELVO_INTERNALS__.invoke('plugin:clipboard-manager|write_image',
                                        {image: {png: b64}});
return b64.length;
"""

RGBA_IMAGE = """
const px = new Uint8Array(4 * 4 * 4).fill(200);
let s = ''; px.forEach(v => s += String.fromCharCode(v));
await window.__KELVO_INTERNALS__.invoke('plugin:clipboard-manager|write_image',
                                        {image: {rgba: btoa(s), width: 4, height: 4}});
return true;
"""


class Clipboard(ProgramTest):
    def clipboard(self, target):
        return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                              env=self.display.env, capture_output=True, timeout=10)

    def test_page_writes_an_image_that_other_programs_read_as_png(self):
        p = self.launch()
        self.assertGreater(p.control.eval(PNG_FROM_CANVAS), 0)
        targets = self.clipboard("TARGETS").stdout.decode()
        self.assertIn("image/png", targets)
        png = self.clipboard("image/png").stdout
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(int.from_bytes(png[16:20], "big"), 3)  # IHDR width

        self.assertTrue(p.control.eval(RGBA_IMAGE))
        png = self.clipboard("image/png").stdout
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(int.from_bytes(png[16:20], "big"), 4)

        bad = p.control.eval("try { await window.__KELVO_INTERNALS__.invoke("
                             "'plugin:clipboard-manager|write_image', {image: {png: 'aGVsbG8='}});"
                             " return 'resolved'; } catch (e) { return e; }")
        self.assertIn("not PNG", bad)
        # The earlier image is still there.
        self.assertEqual(int.from_bytes(self.clipboard("image/png").stdout[16:20], "big"), 4)


    def test_native_code_writes_files_and_text(self):
        p = self.launch()
        shot = p.home / "截图 1.png"
        shot.write_bytes(b"x")
        other = p.home / "b.png"
        other.write_bytes(b"y")
        r = p.control.request("clipboard", files=[str(shot), str(other)])
        self.assertTrue(r["ok"], r)
        uris = self.clipboard("text/uri-list").stdout.decode()
        self.assertEqual(uris.split("\r\n")[:2], [shot.as_uri(), other.as_uri()])
        gnome = self.clipboard("x-special/gnome-copied-files").stdout.decode()
        self.assertEqual(gnome, f"copy\n{shot.as_uri()}\n{other.as_uri()}")
        self.assertFalse(p.control.request("clipboard", files=["relative.png"])["ok"])

        self.assertTrue(p.control.request("clipboard", text="复制的文字")["ok"])
        self.assertEqual(self.clipboard("UTF8_STRING").stdout.decode(), "复制的文字")


STORE_LOAD = "plugin:store|load"


class Store(ProgramTest):
    def test_page_write_is_read_natively_at_once_and_saved_shortly_after(self):
        p = self.launch()
        rid = page_invoke(p, STORE_LOAD, {"path": "store.json", "options": {"autoSave": True}})
        page_invoke(p, "plugin:store|set", {"rid": rid, "key": "manual_save", "value": True})
        seen = p.control.request("store_get", path="store.json", key="manual_save")
        self.assertEqual(seen, {"ok": True, "value": [True, True]})
        store = p.app_data / "store.json"
        wait_until(lambda: store.exists() and
                   json.loads(store.read_text()).get("manual_save") is True, 3,
                   what="store.json written")

    def test_killing_the_program_during_writes_never_leaves_a_broken_file(self):
        home = None
        store = None
        for round_ in range(3):
            p = self.launch(home=home) if home else self.launch()
            home = home or p.home
            store = p.app_data / "store.json"
            p.control.eval("""
const I = window.__KELVO_INTERNALS__;
const rid = await I.invoke('plugin:store|load', {path: 'store.json', options: {autoSave: 1}});
let n = 0;
const big = 'x'.repeat(100000);
// About 4 MB of store, saved over and over: a kill lands inside a save most of the time.
(async () => { for (;;) {
  await I.invoke('plugin:store|set', {rid, key: 'k' + (n % 40), value: {n, big}});
  await I.invoke('plugin:store|save', {rid});
  n++;
} })();
return true;""")
            wait_until(lambda: store.exists() and store.stat().st_size > 2_000_000, 20,
                       what="a large store on disk")
            time.sleep(random.uniform(0.1, 0.5))
            p.proc.send_signal(signal.SIGKILL)
            p.proc.wait()
            data = json.loads(store.read_text())  # must parse
            self.assertIsInstance(data, dict)
            self.assertTrue(data, f"round {round_}: empty store")


KEY_PROBE = """
window.__keys = [];
window.addEventListener('keydown', e => window.__keys.push(
    [e.key.toLowerCase(), e.ctrlKey, e.shiftKey, e.altKey, e.defaultPrevented]));
window.__menus = [];
window.addEventListener('contextmenu', e => window.__menus.push(e.defaultPrevented));
window.__marker = 'still here';
return true;
"""


class Prevention(ProgramTest):
    def shown_main(self, p):
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        ids = wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")
        self.display.run(["xdotool", "windowactivate", "--sync", str(ids[0])], check=False)
        wait_until(lambda: p.control.windows()["main"]["focused"], 5, what="main focused")
        return ids[0]

    def test_listed_keys_are_suppressed_with_exact_modifiers_in_every_page(self):
        p = self.launch()
        self.shown_main(p)
        p.control.eval(KEY_PROBE)
        presses = [("ctrl+r", True), ("F5", True), ("ctrl+p", True), ("ctrl+shift+r", True),
                   ("ctrl+F5", True), ("ctrl+shift+i", True), ("ctrl+alt+r", False),
                   ("ctrl+shift+o", False), ("r", False), ("F6", False)]
        for keys, _ in presses:
            self.display.run(["xdotool", "key", "--clearmodifiers", keys])
        seen = wait_until(lambda: (lambda k: k if len(k) >= len(presses) else None)(
            [k for k in p.control.eval("return window.__keys")
             if k[0] not in ("control", "shift", "alt")]), 5, what="key events")
        self.assertEqual([k[4] for k in seen], [want for _, want in presses], seen)
        self.assertEqual(p.control.eval("return window.__marker"), "still here")

        # The script is in every page, also of windows created later.
        r = p.control.request("create_window", config={"label": "second", "url": "/about",
                                                        "visible": True})
        self.assertTrue(r["ok"], r)
        p.wait_page_loaded("second")
        self.assertTrue(p.control.eval(
            "const e = new KeyboardEvent('keydown', {key: 'R', ctrlKey: true, shiftKey: true,"
            " cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented;",
            window="second"))

    def test_right_click_opens_no_context_menu(self):
        p = self.launch()
        wid = self.shown_main(p)
        p.control.eval(KEY_PROBE)
        g = self.display.geometry(wid)
        before = set(self.display.window_ids(None))
        self.display.run(["xdotool", "mousemove", str(g["x"] + 200), str(g["y"] + 300),
                          "click", "3"])
        wait_until(lambda: p.control.eval("return window.__menus"), 5, what="contextmenu")
        self.assertEqual(p.control.eval("return window.__menus"), [True])
        holds(lambda: not set(self.display.window_ids(None)) - before, 0.5,
              what="no new window", describe=lambda: set(self.display.window_ids(None)) - before)


LINKS = """
document.body.insertAdjacentHTML('beforeend',
  '<a id="ext" href="https://example.com/page?q=1" target="_blank" ' +
  'style="position:fixed;left:20px;top:20px;width:120px;height:40px;display:block;' +
  'background:#08f;z-index:99999">ext</a>' +
  '<a id="ftp" href="ftp://example.com/file.zip" target="_blank" ' +
  'style="position:fixed;left:20px;top:100px;width:120px;height:40px;display:block;' +
  'background:#f80;z-index:99999">ftp</a>');
return true;
"""


class Opener(ProgramTest):
    def test_blank_link_to_another_origin_goes_to_the_system_and_ftp_never_does(self):
        log = Path(tempfile.mkdtemp(prefix="kelvo-opener-")) / "opener.log"
        self.addCleanup(shutil.rmtree, log.parent, True)
        p = self.launch(env={"KELVO_TEST_OPENER_LOG": str(log)})
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        ids = wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")
        self.display.run(["xdotool", "windowactivate", "--sync", str(ids[0])], check=False)
        p.control.eval(LINKS)
        where = p.control.eval("return location.href")
        g = self.display.geometry(ids[0])
        self.display.run(["xdotool", "mousemove", str(g["x"] + 60), str(g["y"] + 40), "click", "1"])
        wait_until(lambda: log.exists() and log.read_text().strip(), 5, what="opener log")
        self.assertEqual([json.loads(l) for l in log.read_text().splitlines()],
                         [["xdg-open", "https://example.com/page?q=1"]])
        self.display.run(["xdotool", "mousemove", str(g["x"] + 60), str(g["y"] + 120), "click",
                          "1"])
        holds(lambda: len(log.read_text().splitlines()) == 1
              and p.control.eval("return location.href") == where, 1.0,
              what="the link neither opened nor followed", describe=log.read_text)
        # No window of ours opened for the link: main and the capture panels of the start-up.
        self.assertEqual(set(p.control.windows()), {"main", "screenshot_panel_all",
                                                    "screen_recording_panel_all",
                                                    "scroll_screenshot_panel_all"})


class Dialogs(ProgramTest):
    def dialog_ids(self):
        out = []
        for wid in self.display.window_ids("KelvoAI截图"):
            types = self.display.run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"],
                                     check=False).stdout
            if "DIALOG" in types:
                out.append(wid)
        return out

    def press_until_gone(self, wid, key):
        """Presses `key` in a dialog until the dialog is gone: a dialog that has just been mapped
        may not take keys yet, and a press it missed is made again while it is still there."""
        def gone():
            if wid not in self.display.window_ids(None):
                return True
            self.display.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
            self.display.run(["xdotool", "key", "--window", str(wid), "--clearmodifiers", key],
                             check=False)
            self.display.run(["xdotool", "key", "--clearmodifiers", key], check=False)
            return False
        wait_until(gone, 20, interval=1.0, what=f"the dialog closed by {key}")

    def answer(self, key):
        self.press_until_gone(wait_until(self.dialog_ids, 10, what="native dialog")[0], key)
        wait_until(lambda: not self.dialog_ids(), 5, what="dialog closed")

    def test_alert_and_confirm_are_native_and_confirm_returns_the_choice(self):
        p = self.launch()
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")

        # Later than the answer to this script, which the dialog would hold up.
        p.control.eval("setTimeout(() => { alert('你好'); window.__alerted = true; }, 300); "
                       "return true;")
        self.answer("Return")
        wait_until(lambda: p.control.eval("return window.__alerted === true"), 5,
                   what="alert returned")

        for key, want in (("Return", True), ("Escape", False)):
            p.control.eval("window.__choice = 'pending'; setTimeout(() => { "
                           "window.__choice = confirm('继续吗？'); }, 300); return true;")
            self.answer(key)
            wait_until(lambda: p.control.eval("return window.__choice") != "pending", 5,
                       what="confirm returned")
            self.assertEqual(p.control.eval("return window.__choice"), want)

        # The page operation answers without holding up the main loop.
        p.control.eval("window.__asked = 'pending'; window.__KELVO_INTERNALS__.invoke("
                       "'plugin:dialog|ask', {message: '删除吗？', yesLabel: '删除', "
                       "noLabel: '取消'}).then(v => window.__asked = v); return true;")
        wait_until(self.dialog_ids, 10, what="ask dialog")
        self.assertEqual(p.control.request("ping"), {"ok": True})
        self.assertEqual(page_invoke(p, "plugin:app|version", {}), "1.3.0")
        self.answer("Escape")
        wait_until(lambda: p.control.eval("return window.__asked") is False, 5,
                   what="ask answered")


    def test_save_chooser_answers_the_chosen_path(self):
        p = self.launch()
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")
        target = p.home / "shot.png"
        p.control.eval("window.__saved = 'pending'; window.__KELVO_INTERNALS__.invoke("
                       "'plugin:dialog|save', {options: {title: '保存截图', defaultPath: %s, "
                       "filters: [{name: 'PNG', extensions: ['png']}]}})"
                       ".then(v => window.__saved = v, e => window.__saved = 'error: ' + e);"
                       " return true;" % js(str(target)))
        wid = wait_until(lambda: self.display.window_ids("保存截图"), 10, what="save chooser")[0]
        self.press_until_gone(wid, "Return")
        saved = wait_until(lambda: (lambda v: v if v != "pending" else None)(
            p.control.eval("return window.__saved")), 10, what="save answered")
        self.assertEqual(saved, str(target))

        p.control.eval("window.__opened = 'pending'; window.__KELVO_INTERNALS__.invoke("
                       "'plugin:dialog|open', {options: {title: '选择文件夹', directory: true}})"
                       ".then(v => window.__opened = v); return true;")
        wid = wait_until(lambda: self.display.window_ids("选择文件夹"), 10, what="open chooser")[0]
        self.press_until_gone(wid, "Escape")
        wait_until(lambda: p.control.eval("return window.__opened") is None, 10,
                   what="open cancelled")


    def test_scripted_answers_show_no_window_and_every_dialog_is_recorded(self):
        p = self.launch()
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")
        ask = ("return await window.__KELVO_INTERNALS__.invoke('plugin:dialog|ask', {message: "
               "'删除吗？', title: '删除截图', kind: 'warning', yesLabel: '删除', noLabel: '取消'})")
        control = p.control
        control.answer_dialog("message", button="删除")
        control.answer_dialog("message", button="取消")
        control.answer_dialog("message", button="Maybe")  # no such button: as if closed
        self.assertEqual([p.control.eval(ask) for _ in range(3)], [True, False, False])
        control.answer_dialog("message", button="OK")
        control.answer_dialog("message")
        self.assertIs(p.control.eval("return confirm('继续吗？')"), True)
        self.assertIs(p.control.eval("return confirm('继续吗？')"), False)

        a, b = str(p.home / "a.png"), str(p.home / "b.png")
        chooser = ("return await window.__KELVO_INTERNALS__.invoke('plugin:dialog|%s', "
                   "{options: %s})")
        control.answer_dialog("save", paths=[a, b])
        control.answer_dialog("open", paths=[a, b])
        control.answer_dialog("folder")
        png_only = [{"name": "PNG", "extensions": ["png"]}]
        self.assertEqual(p.control.eval(chooser % ("save", js(
            {"title": "保存截图", "defaultPath": a, "filters": png_only}))), a)
        self.assertEqual(p.control.eval(chooser % ("open", js({"multiple": True}))), [a, b])
        self.assertIsNone(p.control.eval(chooser % ("open", js({"directory": True}))))

        shown = control.dialogs()
        self.assertEqual(shown[0], {"dialog": "message", "title": "删除截图", "text": "删除吗？",
                                    "kind": "warning", "buttons": ["取消", "删除"],
                                    "window": "main", "scripted": True, "answer": "删除"})
        self.assertEqual([(d.get("answer"), d.get("error")) for d in shown[1:5]],
                         [("取消", None), ("Maybe", "no button Maybe"), ("OK", None), (None, None)])
        self.assertEqual((shown[3]["title"], shown[3]["kind"], shown[3]["buttons"]),
                         ("KelvoAI截图", "question", ["Cancel", "OK"]))
        self.assertEqual(shown[5:], [
            {"dialog": "save", "title": "保存截图", "defaultPath": a, "multiple": False,
             "filters": png_only, "window": "main", "scripted": True, "answer": [a]},
            {"dialog": "open", "title": "", "defaultPath": None, "multiple": True, "filters": [],
             "window": "main", "scripted": True, "answer": [a, b]},
            {"dialog": "folder", "title": "", "defaultPath": None, "multiple": False,
             "filters": [], "window": "main", "scripted": True, "answer": None}])
        self.assertEqual(self.dialog_ids(), [])
        # An answer for no kind of dialog is refused.
        r = control.request("dialog_answer", dialog="colour")
        self.assertFalse(r["ok"])
        self.assertIn("`dialog`", r["value"])


class Process(ProgramTest):
    def test_page_exit_ends_the_program_with_its_code(self):
        p = self.launch()
        p.control.eval("setTimeout(() => window.__KELVO_INTERNALS__.invoke('plugin:process|exit',"
                       " {code: 0}), 300); return true;")
        self.assertEqual(p.proc.wait(10), 0)
