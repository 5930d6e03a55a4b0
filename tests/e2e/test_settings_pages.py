"""The shortcut settings page and the more-settings page in the real program: opened from the
home page's settings menu with the pointer, keys typed with xdotool into the page, and what the
program then holds with the X server, stores and shows."""

import json
import os
import subprocess
import unittest
from pathlib import Path

from harness import ProgramTest, wait_until
from test_resident import HIDDEN_TRAY_LINE, ResidentTest, log_messages, stored
from test_shortcuts import GRAB_TOOL, Holder, try_hold

SHOTS = Path(os.environ.get("KELVO_SETTINGS_SHOTS", "/tmp"))
SHORTCUT = "shortcut_window"
MORE = "more_setting_window"
PANEL = "screenshot_panel_all"
RECORDING = "screen_recording_panel_all"
TITLES = {SHORTCUT: "快捷键设置", MORE: "更多设置"}

# Collects every message the page shows (they fade after three seconds) into window.__notices.
WATCH_NOTICES = """
if (!window.__notices) {
  window.__notices = [];
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) {
      if (!(n instanceof HTMLElement)) continue;
      const found = n.matches('.k-screenshot-message-notice-content') ? [n]
        : [...n.querySelectorAll('.k-screenshot-message-notice-content')];
      for (const el of found) window.__notices.push(el.innerText.trim());
    }
  }).observe(document.body, {childList: true, subtree: true});
}
window.__notices.length = 0;
return true"""


class SettingsPages:
    """What the tests of both pages do with the real program."""

    def click(self, p, label, selector):
        """Moves the pointer onto the element's middle and clicks it, as a person does."""
        if label in TITLES:
            # Brought to the front first: the main window or the overlay may have covered it.
            self.xdo("search", "--onlyvisible", "--name", TITLES[label], "windowactivate", "--sync")
        js = json.dumps(selector)
        where = lambda: p.control.eval(
            f"const el = document.querySelector({js}); if (!el || !el.offsetParent) return null;"
            "el.scrollIntoView({block: 'nearest'});"
            "const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]",
            window=label)
        seen = []

        def at_rest():
            # Pop-ups grow into place: the element is met once it stays where it is.
            seen.append(where())
            return seen[-1] if seen[-1] and len(seen) > 1 and seen[-2] == seen[-1] else None
        box = wait_until(at_rest, 10, interval=0.1, what=f"{selector} in {label} at rest")
        win = p.control.windows()[label]
        self.xdo("mousemove", int(win["x"] + box[0] + box[2] / 2),
                 int(win["y"] + box[1] + box[3] / 2), "click", 1)

    def open_from_menu(self, p, key, label):
        item = f'[data-key="{key}"]'
        item_shown = (f"const el = document.querySelector({json.dumps(item)}); "
                      "return !!(el && el.offsetParent)")

        # A click that a busy page did not take is made again, as a person would, while the
        # window has not come; the menu is opened again when it has closed meanwhile.
        shown = lambda: (p.control.windows().get(label) or {}).get("visible")

        def opened():
            if shown():
                return True
            if not p.control.eval(item_shown, window="main"):
                self.click(p, "main", '[data-testid="settings-button"]')
            self.click(p, "main", item)
            return shown()
        wait_until(opened, 60, interval=5, what=f"{label} opened from the settings menu")
        p.wait_page_loaded(label)
        p.wait_seen(label)
        p.control.eval(WATCH_NOTICES, window=label)

    def notices(self, p, label):
        return p.control.eval("return window.__notices.slice()", window=label)

    def said(self, p, label, text):
        wait_until(lambda: text in self.notices(p, label), 10, what=f"the message {text!r}")
        p.control.eval(WATCH_NOTICES, window=label)

    def shoot(self, p, label, name):
        w = p.control.windows()[label]
        path = SHOTS / name
        self.display.run(["import", "-window", "root", "-crop",
                          f"{w['width']}x{w['height']}+{w['x']}+{w['y']}", str(path)])
        return path


class ShortcutPage(SettingsPages, ProgramTest):
    @classmethod
    def setUpClass(cls):
        if not GRAB_TOOL.exists():
            raise unittest.SkipTest(f"{GRAB_TOOL} is not built")
        super().setUpClass()

    def start(self, *args, **kw):
        p = self.launch(*args, **kw)
        wait_until(lambda: "工具栏快捷键检查和注册完成" in log_messages(p, "INFO"), 20,
                   what="the end of the set-up")
        return p

    def held(self, p, accelerator):
        return p.control.invoke("plugin:global-shortcut|is_registered",
                                {"shortcut": accelerator})["value"]

    def presses(self, p, line):
        return log_messages(p, "INFO").count(line)

    def capture_row(self, p):
        self.click(p, SHORTCUT, '[data-testid="global-row-screenshot"] [role="combobox"]')

    def test_typed_combinations_are_checked_tried_registered_and_cleared(self):
        p = self.start()
        self.open_from_menu(p, "shortcut", SHORTCUT)
        self.assertEqual(stored(p, "shortcut_screenshot"), "Alt+Z")
        self.shoot(p, SHORTCUT, "shortcut-e2e-light.png")

        # (keys, message, what is stored afterwards)
        for keys, message, after in (
            (["key", "a"], "该按键无法使用", "Alt+Z"),
            (["keydown", "ctrl", "key", "KP_1", "keyup", "ctrl"], "该快捷键不支持使用", ""),
            (["keydown", "shift", "keyup", "shift"], "该按键无法使用", ""),
            # Held by another client while Caps Lock is on: typed without it, the page gets
            # the keys, and the trial registration meets the other client's grab.
            (["keydown", "ctrl", "keydown", "alt", "key", "k", "keyup", "alt", "keyup", "ctrl"],
             "该快捷键已被使用", ""),
            (["keydown", "shift", "keydown", "ctrl", "key", "a", "keyup", "ctrl",
              "keyup", "shift"], "设置成功", "Shift+Ctrl+A"),
        ):
            with self.subTest(keys=keys):
                if "k" in keys:
                    holder = Holder(self.display, "k", "control", "alt", "capslock")
                    self.addCleanup(holder.close)
                    self.assertEqual(holder.answer, "grabbed")
                self.capture_row(p)
                self.xdo(*keys)
                self.said(p, SHORTCUT, message)
                self.assertEqual(stored(p, "shortcut_screenshot"), after)
        self.assertFalse(self.held(p, "Ctrl+Alt+K"))

        # The new key works at once: the native run took it from the store.
        wait_until(lambda: self.held(p, "Shift+Ctrl+A"), 10, what="the new key registered")
        self.assertEqual(try_hold(self.display, "a", "shift", "control"), "taken")
        pressed = "[截图] 快捷键触发 shift+control+KeyA"
        self.xdo("key", "shift+ctrl+a")
        wait_until(lambda: self.presses(p, pressed) == 1, 10, what="the capture shortcut")
        wait_until(lambda: p.control.windows()[PANEL]["visible"], 15, what="the overlay")
        self.xdo("key", "Escape")
        wait_until(lambda: not p.control.windows()[PANEL]["visible"], 10, what="overlay closed")

        # Backspace clears the action: the grab is given back to the X server.
        self.capture_row(p)
        self.xdo("key", "BackSpace")
        wait_until(lambda: stored(p, "shortcut_screenshot") == "", 10, what="the key cleared")
        # The keys below must not reach the row.
        self.click(p, SHORTCUT, "header")
        wait_until(lambda: not self.held(p, "Shift+Ctrl+A"), 10, what="the grab released")
        self.assertEqual(try_hold(self.display, "a", "shift", "control"), "grabbed")
        # A press of the old key no longer reaches the program, while the open-main key, pressed
        # after it, still does.
        self.xdo("key", "shift+ctrl+a")
        opened = "[打开主窗口] 快捷键触发 shift+control+KeyX"
        self.xdo("key", "ctrl+shift+x")
        wait_until(lambda: self.presses(p, opened) == 1, 10, what="the open-main shortcut")
        self.assertEqual(self.presses(p, pressed), 1)
        entries = lambda: {e["type"]: e["shortcut"] for e in stored(p, "appShortcuts")}
        wait_until(lambda: entries()["shortcut_screenshot"] == "", 10,
                   what="the cleared shortcut stored", describe=entries)

    def test_combinations_held_by_the_desktop_or_by_the_program_are_recorded_whole(self):
        p = self.start()
        self.open_from_menu(p, "shortcut", SHORTCUT)
        recorded = lambda: [m for m in log_messages(p, "INFO") if m.startswith("[录屏] 快捷键触发")]
        shown = lambda: p.control.eval(
            "return document.querySelector('[data-testid=\"global-row-screenshot\"] "
            ".k-screenshot-hotkey-value').innerText", window=SHORTCUT)
        # Another client holds Ctrl+Alt+K in every lock state, as a desktop does its own keys.
        holder = Holder(self.display, "k", "control", "alt")
        self.addCleanup(holder.close)
        self.assertEqual(holder.answer, "grabbed")
        # (keys typed into the capture row, the message)
        for keys, message in (
            (["keydown", "ctrl", "keydown", "alt", "key", "k", "keyup", "alt", "keyup", "ctrl"],
             "该快捷键已被使用"),
            # The recording shortcut of the program itself, which must not start a recording.
            (["keydown", "alt", "key", "r", "keyup", "alt"], "该快捷键已被使用"),
        ):
            with self.subTest(keys=keys):
                self.capture_row(p)
                wait_until(lambda: p.control.eval(
                    "return document.activeElement?.getAttribute('role') === 'combobox'",
                    window=SHORTCUT), 10, what="the row recording")
                self.xdo(*keys)
                self.said(p, SHORTCUT, message)
                self.assertEqual(stored(p, "shortcut_screenshot"), "")
                self.assertEqual(shown(), "")
                self.assertEqual(recorded(), [])
                self.assertFalse(p.control.windows()[RECORDING]["visible"])
        self.assertTrue(self.held(p, "Alt+R"))

        # Out of the row, the keys are the program's and the desktop's again.
        self.click(p, SHORTCUT, "header")
        wait_until(lambda: p.control.eval(
            "return document.activeElement?.getAttribute('role') !== 'combobox'",
            window=SHORTCUT), 10, what="the row left")
        self.xdo("key", "alt+r")
        wait_until(lambda: len(recorded()) == 1, 10, what="the recording shortcut")
        wait_until(lambda: p.control.windows()[RECORDING]["visible"], 15,
                   what="the recording overlay")
        self.xdo("key", "Escape")
        wait_until(lambda: not p.control.windows()[RECORDING]["visible"], 10,
                   what="the recording overlay closed")

    def test_a_toolbar_key_reaches_the_open_overlay_and_the_reset_brings_the_defaults(self):
        p = self.start()
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")
        self.open_from_menu(p, "shortcut", SHORTCUT)
        before = stored(p, "appShortcuts")
        select = '[data-testid="tool-select-tools_shortcut_copy_to_clipboard"]'
        option = (".k-screenshot-select-item-option[title='{}']")
        self.click(p, SHORTCUT, select)
        # A key held by another entry is offered disabled.
        options = lambda: p.control.eval(
            "return [...document.querySelectorAll('.k-screenshot-select-item-option')]"
            ".map((o) => [o.innerText.trim(), o.classList.contains("
            "'k-screenshot-select-item-option-disabled')])", window=SHORTCUT)
        seen_select = lambda: (
            p.control.eval(
                f"const s = document.querySelector({json.dumps(select)});"
                "return {open: !!s && s.classList.contains('k-screenshot-select-open'),"
                " focused: document.hasFocus(), active: document.activeElement?.className || '',"
                " options: document.querySelectorAll('.k-screenshot-select-item-option').length}",
                window=SHORTCUT),
            str(self.shoot(p, SHORTCUT, "shortcut-select-not-open.png")))
        wait_until(lambda: len(options()) == 36, 10, what="the 36 keys offered",
                   describe=seen_select)
        disabled = [key for key, off in options() if off]
        self.assertEqual(disabled, ["1", "2", "3", "4", "5", "6", "7", "8", "9", "C", "F",
                                    "J", "K", "R", "S", "T", "↵"])
        self.click(p, SHORTCUT, option.format("Y"))
        wait_until(lambda: stored(p, "appShortcuts") != before, 10, what="the new key stored")
        self.assertEqual(stored(p, "appShortcuts"), [
            dict(e, shortcut="KeyY") if e["type"] == "tools_shortcut_copy_to_clipboard" else e
            for e in before])
        synced = wait_until(lambda: [e for e in p.control.events("sync_setting")
                                     if e["source"] == SHORTCUT], 10, what="sync_setting sent")
        self.assertEqual([(e["payload"], e.get("target")) for e in synced], [({}, None)])

        # The overlay that waits hidden copies with the new key.
        r = p.control.invoke("open_screenshot_event", {})
        self.assertTrue(r["ok"], r)
        wait_until(lambda: p.control.windows()[PANEL]["visible"], 15, what="the overlay")
        wait_until(lambda: p.control.eval(
            "return !!document.querySelector('[data-testid=\"overlay\"]')", window=PANEL), 20,
            what="the overlay drawn")
        self.xdo("mousemove", 200, 200, "mousedown", 1, "mousemove", 300, 260,
                 "mousemove", 400, 300, "mouseup", 1)
        self.xdo("key", "y")
        wait_until(lambda: not p.control.windows()[PANEL]["visible"], 10,
                   what="the overlay hidden by the copy")
        data = wait_until(lambda: subprocess.run(
            ["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], env=self.display.env,
            capture_output=True, timeout=10).stdout, 15, what="a picture on the clipboard")
        self.assertTrue(data.startswith(b"\x89PNG"))

        self.click(p, SHORTCUT, '[data-section="toolbar"] button')
        self.said(p, SHORTCUT, "工具栏快捷键已重置为默认值")
        self.assertEqual(stored(p, "appShortcuts"), before)


class MoreSettingPage(SettingsPages, ResidentTest):
    def switch(self, p, key):
        return p.control.eval(f"return document.querySelector('[data-key=\"{key}\"] "
                              "[role=\"switch\"]').getAttribute('aria-checked')", window=MORE)

    def test_the_tray_switch_hides_and_shows_the_icon_from_the_next_start(self):
        p = self.start()
        self.watcher.wait_item()
        self.wait_setup_done(p)
        self.open_from_menu(p, "more_setting", MORE)
        wait_until(lambda: [self.switch(p, k) for k in (
            "hide_home_screenshot", "open_qrcode_url", "hide_status_bar_icon")]
            == ["true", "true", "false"], 10, what="the switches read")
        self.shoot(p, MORE, "more-setting-e2e-light.png")

        self.click(p, MORE, '[data-key="hide_status_bar_icon"] [role="switch"]')
        self.said(p, MORE, "状态栏图标将在下次启动时隐藏，请重启应用以使设置生效")
        self.assertIs(stored(p, "hide_status_bar_icon"), True)
        # A change made elsewhere (here as the main page would) reaches the page too.
        r = p.control.invoke("toggle_tray_icon", {"hide": False})
        self.assertTrue(r["ok"], r)
        self.said(p, MORE, "状态栏图标将在下次启动时显示，请重启应用以使设置生效")
        self.assertEqual(self.switch(p, "hide_status_bar_icon"), "false")
        self.click(p, MORE, '[data-key="hide_status_bar_icon"] [role="switch"]')
        self.said(p, MORE, "状态栏图标将在下次启动时隐藏，请重启应用以使设置生效")
        p.stop()

        registered = len(self.watcher.registered())
        hidden = self.start(home=p.home)
        self.wait_setup_done(hidden)
        self.assertIn(HIDDEN_TRAY_LINE, log_messages(hidden, "INFO"))
        self.open_from_menu(hidden, "more_setting", MORE)
        wait_until(lambda: self.switch(hidden, "hide_status_bar_icon") == "true", 10,
                   what="the tray switch read as on")
        self.click(hidden, MORE, '[data-key="hide_status_bar_icon"] [role="switch"]')
        self.said(hidden, MORE, "状态栏图标将在下次启动时显示，请重启应用以使设置生效")
        self.assertEqual(self.watcher.registered()[registered:], [])
        hidden.stop()
        before = hidden.log_lines()

        shown = self.start(home=p.home)
        self.watcher.wait_item(after=registered)
        self.wait_setup_done(shown)
        # Only the hidden start wrote the line. The log file is the profile's: a start goes on
        # writing after the earlier runs' lines, unless the file had grown past its limit and
        # was begun anew.
        lines = shown.log_lines()
        if lines[:len(before)] == before:
            lines = lines[len(before):]
        self.assertNotIn(HIDDEN_TRAY_LINE, [l.split("] ", 2)[-1] for l in lines])


class DarkPages(SettingsPages, ProgramTest):
    def test_both_pages_in_the_dark_scheme(self):
        p = self.launch(env={"GTK_THEME": "Adwaita:dark"})
        if not p.control.eval("return matchMedia('(prefers-color-scheme: dark)').matches"):
            self.skipTest("this WebKitGTK does not take the dark scheme from GTK_THEME")
        for label, name in ((SHORTCUT, "shortcut-e2e-dark.png"),
                            (MORE, "more-setting-e2e-dark.png")):
            r = p.control.invoke("create_window", {"label": label})
            self.assertTrue(r["ok"], r)
            p.wait_page_loaded(label)
            p.wait_seen(label)
            wait_until(lambda: p.control.eval(
                "return document.querySelectorAll('[role=\"switch\"], [role=\"combobox\"]')"
                ".length > 0 && getComputedStyle(document.querySelector('.windows-bg'))"
                ".backgroundColor", window=label) == "rgb(40, 45, 50)", 10,
                what=f"{label} drawn dark")
            self.shoot(p, label, name)


if __name__ == "__main__":
    unittest.main()
