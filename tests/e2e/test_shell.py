"""The application shell of kelvo-screenshot on a real display: the monitor layout of the set-up
sequence on two monitors, the main window at start, the window-close rule as the window
manager triggers it, the exit rule, and the commands answering bad input."""

import json

from harness import ProgramTest, holds, wait_until


def store_plugin_missing(program):
    """The settings-store plug-in is not part of the build yet: start-up says so in its log."""
    log = "\n".join(program.log_lines())
    return "store plug-in is not installed" in log


def layout_line(x, y, width, height, scale="1"):
    return (f"[INFO] [Setup] [get_all_monitors] 所有显示器计算结果: 起始点: x:{x}, y:{y}, "
            f"宽度: {width}, 高度: {height}, 主缩放比例: {scale}")


class TwoMonitors(ProgramTest):
    monitors = [(1920, 1080, 0, 0), (2560, 1440, 1920, 0)]

    def test_setup_stores_the_monitor_ids_and_logs_the_layout(self):
        p = self.launch()
        ids = [self.display.monitor_id(0), self.display.monitor_id(1)]
        wait_until(lambda: any(line.endswith(layout_line(0, 0, 4480, 1440))
                               for line in p.log_lines()), 10, what="layout line")
        log = "\n".join(p.log_lines())
        for i, (w, h, x, y) in enumerate(self.monitors):
            self.assertIn(f"[Setup] [get_all_monitors] 显示器 {ids[i]} 信息: scale_factor 1, "
                          f"x {x} {x}, y {y} {y}, width {w} {w}, height {h} {h}", log)
        if store_plugin_missing(p):
            self.skipTest("the settings-store plug-in is not in this build yet")
        store_file = p.app_data / "store.json"
        stored = wait_until(lambda: store_file.exists() and
                            json.loads(store_file.read_text() or "{}").get("screen_ids"),
                            10, what="screen_ids in store.json")
        self.assertEqual(stored, ids)
        self.assertEqual(json.loads(store_file.read_text())["system_font_scale_factor"], 1.0)


class MainWindowAtStart(ProgramTest):
    def test_main_is_shown_unless_started_at_login(self):
        for args, shown in (((), True), (("--autostart",), False), (("--Autostart",), True)):
            with self.subTest(args=args):
                p = self.launch(*args)
                wait_until(lambda: any("[Setup] 开机自启:" in line for line in p.log_lines()),
                           10, what="autostart line")
                self.assertTrue(any(line.endswith(f"[INFO] [Setup] 开机自启: "
                                                  f"{'false' if shown else 'true'}")
                                    for line in p.log_lines()))
                if shown:
                    wait_until(lambda: p.control.windows()["main"]["visible"], 10,
                               what="main shown")
                else:
                    holds(lambda: not p.control.windows()["main"]["visible"], 1.0,
                          what="main kept hidden")
                p.stop()

    def test_stored_font_scale_is_reset_at_every_start(self):
        probe = self.launch()
        if store_plugin_missing(probe):
            self.skipTest("the settings-store plug-in is not in this build yet")
        probe.stop()
        store_file = probe.app_data / "store.json"
        data = json.loads(store_file.read_text())
        data["system_font_scale_factor"] = 3
        store_file.write_text(json.dumps(data))
        p = self.launch(home=probe.home)
        wait_until(lambda: json.loads(store_file.read_text()).get("system_font_scale_factor")
                   == 1.0, 10, what="scale factor rewritten")


class WindowCloseRule(ProgramTest):
    def close_by_window_manager(self, title):
        wid = wait_until(lambda: self.display.window_ids(title), 10, what=f"{title} mapped")[0]
        # A polite close through the window manager: it sends WM_DELETE_WINDOW.
        self.display.run(["wmctrl", "-i", "-c", hex(wid)])

    def test_main_hides_and_other_windows_close(self):
        p = self.launch()
        wait_until(lambda: p.control.windows()["main"]["visible"], 10, what="main shown")
        self.close_by_window_manager("KelvoAI截图")
        wait_until(lambda: not p.control.windows()["main"]["visible"], 10, what="main hidden")
        self.assertIn("main", p.control.windows())

        r = p.control.request("create_window", config={
            "label": "about_window", "url": "/about", "title": "about probe",
            "width": 300, "height": 200, "visible": True})
        self.assertTrue(r["ok"], r)
        self.close_by_window_manager("about probe")
        wait_until(lambda: "about_window" not in p.control.windows(), 10,
                   what="about_window destroyed")
        self.assertTrue(p.alive())
        # The kept main window still works.
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        wait_until(lambda: p.control.windows()["main"]["visible"], 10, what="main shown again")


class ExitRule(ProgramTest):
    REMINDER = "本地模型还在安装中，弹出退出提醒"

    def write_store(self, program, values):
        program.app_data.mkdir(parents=True, exist_ok=True)
        (program.app_data / "store.json").write_text(json.dumps(values))

    def test_exit_app_ends_with_code_zero(self):
        p = self.launch()
        self.assertTrue(p.control.invoke("exit_app")["ok"])
        self.assertEqual(p.proc.wait(15), 0)

    def test_a_running_model_install_keeps_the_program(self):
        probe = self.launch()
        missing = store_plugin_missing(probe)
        probe.stop()
        if missing:
            self.skipTest("the settings-store plug-in is not in this build yet")
        self.write_store(probe, {"model_is_installing": True})
        p = self.launch(home=probe.home, env={"KELVO_TEST_MODEL_INSTALL_RUNNING": "1"})
        self.assertTrue(p.control.invoke("exit_app")["ok"])
        wait_until(lambda: self.REMINDER in p.stdout(), 10, what="reminder on stdout")
        holds(lambda: p.alive() and len(p.control.events("exit_model_select_window")) == 1, 0.5,
              what="the program kept, with one reminder event")
        sent = [e for e in p.control.events("exit_model_select_window")]
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(sent[0]["target"], "model_select_window")
        self.assertEqual(sent[0]["payload"], "")
        # The page confirms: it writes false and asks again.
        r = p.control.eval("await window.__KELVO_INTERNALS__.invoke('plugin:store|load', "
                           "{path: 'store.json', options: {}}).then(rid => "
                           "window.__KELVO_INTERNALS__.invoke('plugin:store|set', "
                           "{rid, key: 'model_is_installing', value: false})); return 1")
        self.assertEqual(r, 1)
        self.assertTrue(p.control.invoke("exit_app")["ok"])
        self.assertEqual(p.proc.wait(15), 0)

    def test_a_stale_install_flag_does_not_keep_the_program(self):
        probe = self.launch()
        missing = store_plugin_missing(probe)
        probe.stop()
        if missing:
            self.skipTest("the settings-store plug-in is not in this build yet")
        self.write_store(probe, {"model_is_installing": True})
        p = self.launch(home=probe.home)
        self.assertTrue(p.control.invoke("exit_app")["ok"])
        self.assertEqual(p.proc.wait(15), 0)
        self.assertNotIn(self.REMINDER, p.stdout())


class CommandsUnderBadInput(ProgramTest):
    def test_garbage_payloads_get_errors_and_the_program_stays_up(self):
        p = self.launch()
        payloads = [[1, 2], "text", None, {"x": 1e308, "label": [None]}]
        for cmd in ("close_panel", "crop_image_event", "screenshot_crop_event",
                    "edited_recording_event", "toggle_tray_icon", "open_screenshot_event",
                    "get_minicpm_v_model_size", "screenshot_panel_loaded_event"):
            for payload in payloads:
                r = p.control.invoke(cmd, payload)
                self.assertIsInstance(r["value"], (str, type(None)), (cmd, payload, r))
                if not r["ok"]:
                    # The size query reads no argument: it fails on the closed registry.
                    self.assertIn("Couldn't connect" if cmd == "get_minicpm_v_model_size" else cmd,
                                  r["value"])
            r = p.control.request("invoke", window="main", cmd=cmd, raw="\u00ff\u0000{")
            self.assertIn("ok", r)
        self.assertTrue(p.alive())
        self.assertEqual(p.control.request("ping"), {"ok": True})
        r = p.control.invoke("exit")
        self.assertEqual(r, {"ok": False, "value": "command exit not found"})


if __name__ == "__main__":
    import unittest
    unittest.main()
