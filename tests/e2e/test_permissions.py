"""The page permissions in the real program: operations granted per window, the one denial,
and the file-system scope shared by the file-system plug-in and the local-file scheme."""

import os

from harness import ProgramTest, wait_until

INVOKE = """
try {
  return {ok: true, value: await window.__KELVO_INTERNALS__.invoke(%s, %s)};
} catch (e) {
  return {ok: false, value: e};
}
"""


def page_invoke(p, cmd, args=None, window="main"):
    import json
    return p.control.eval(INVOKE % (json.dumps(cmd), json.dumps(args or {})), window=window)


class WindowGrants(ProgramTest):
    def test_minimize_is_for_main_only(self):
        p = self.launch()
        # The capture panel the start-up builds, hidden.
        wait_until(lambda: "screenshot_panel_all" in p.control.windows(), 30, what="the panel")
        p.wait_page_loaded("screenshot_panel_all")
        before = p.control.windows()["screenshot_panel_all"]
        refused = page_invoke(p, "plugin:window|minimize", window="screenshot_panel_all")
        self.assertFalse(refused["ok"])
        self.assertIn("plugin:window|minimize", refused["value"])
        self.assertIn('"screenshot_panel_all"', refused["value"])
        self.assertEqual(p.control.windows()["screenshot_panel_all"]["visible"], before["visible"])

        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        ids = wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")
        state = lambda: self.display.run(["xprop", "-id", str(ids[0]), "_NET_WM_STATE"]).stdout
        self.assertNotIn("_NET_WM_STATE_HIDDEN", state())
        done = page_invoke(p, "plugin:window|minimize")
        self.assertTrue(done["ok"], done)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in state(), 10, what="main minimised")

    def test_drag_region_toggle_is_refused_everywhere(self):
        p = self.launch()
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        r = page_invoke(p, "plugin:window|internal_toggle_maximize")
        self.assertFalse(r["ok"])
        self.assertIn("plugin:window|internal_toggle_maximize", r["value"])
        self.assertFalse(page_invoke(p, "plugin:window|is_maximized")["value"])
        # Refused operations of every window, granted ones of a window no grant names.
        self.assertFalse(page_invoke(p, "plugin:window|set_title", {"value": "x"})["ok"])
        p.control.request("create_window", config={"label": "toast_1718000000000",
                                                   "url": "/toast", "visible": False})
        p.wait_page_loaded("toast_1718000000000")
        on_top = page_invoke(p, "plugin:window|set_always_on_top", {"value": True},
                             window="toast_1718000000000")
        self.assertTrue(on_top["ok"], on_top)


class FileScope(ProgramTest):
    def test_outside_folder_is_forbidden_until_granted(self):
        p = self.launch()
        shots = p.home / "Shots"
        shots.mkdir()
        probe = shots / "probe.txt"
        probe.write_text("captured")
        inside = p.local_data / "Thumbnails" / "t.txt"
        inside.parent.mkdir(parents=True, exist_ok=True)
        inside.write_text("thumb")

        ok = page_invoke(p, "plugin:fs|read_text_file", {"path": str(inside)})
        self.assertEqual(ok, {"ok": True, "value": "thumb"})
        refused = page_invoke(p, "plugin:fs|read_text_file", {"path": str(probe)})
        self.assertFalse(refused["ok"])
        self.assertIn("forbidden path", refused["value"])
        self.assertIn(str(probe), refused["value"])
        fetch = ("const r = await fetch(window.__KELVO_INTERNALS__.convertFileSrc(%r));"
                 "return r.status;" % str(probe))
        self.assertEqual(p.control.eval(fetch), 403)
        # The log folder may be written too.
        log_probe = page_invoke(p, "plugin:fs|write_text_file",
                                {"path": "probe.txt", "data": "x", "options": {"baseDir": 3}})
        self.assertTrue(log_probe["ok"], log_probe)

        granted = p.control.request("grant_fs_scope", path=str(shots) + "/**")
        self.assertTrue(granted["ok"], granted)
        self.assertEqual(page_invoke(p, "plugin:fs|read_text_file", {"path": str(probe)}),
                         {"ok": True, "value": "captured"})
        self.assertEqual(p.control.eval(fetch), 200)

    def test_link_in_the_temporary_folder_does_not_widen_the_scope(self):
        p = self.launch()
        elsewhere = p.home / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "secret.txt").write_text("secret")
        temp = p.home / "run" / "com.kelvoscreenshot.app"
        wait_until(temp.exists, 5, what="private temporary folder")
        os.symlink(elsewhere, temp / "out")
        r = page_invoke(p, "plugin:fs|read_text_file",
                        {"path": "out/secret.txt", "options": {"baseDir": 4}})
        self.assertFalse(r["ok"])
        self.assertIn("forbidden path", r["value"])
        self.assertIn(str(temp / "out" / "secret.txt"), r["value"])
        ok = page_invoke(p, "plugin:fs|write_text_file",
                         {"path": "inside.txt", "data": "t", "options": {"baseDir": 4}})
        self.assertTrue(ok["ok"], ok)
        self.assertEqual((temp / "inside.txt").read_text(), "t")
