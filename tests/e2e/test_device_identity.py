"""The device identifier as the three programs of one machine report it: the main program in
its settings (what its pages send), the installer front end and the uninstall feedback tool in
their answer to their pages (the feedback tool's usage report on a loopback collector). Each
program reads the machine's files from a fixture tree: one whose /etc/machine-id is empty and
whose D-Bus copy holds the id, and one without any machine id."""

import json
import os
import shutil
import tempfile
import unittest
from pathlib import Path
from urllib.parse import parse_qsl

from harness import BUILD, PROGRAM, Display, Program, wait_until
from loopback import Loopback, Reply
from test_exit_survey import CIPHER_KEY, COLLECTOR_PATH, decrypt

SETUP_WIZARD = BUILD / "setup_wizard" / "setup_wizard"
SURVEY = BUILD / "exit_survey" / "exit_survey"
OTHER_PROCESS = 60


def machine(root, machine_id, dbus_id):
    """A fixture tree of the files the identifier is made of (no processor topology: the cores
    read "2" in every program alike)."""
    (root / "etc").mkdir(parents=True)
    (root / "etc" / "os-release").write_text('PRETTY_NAME="Fixture Linux 1"\n')
    if machine_id is not None:
        (root / "etc" / "machine-id").write_text(machine_id)
    if dbus_id is not None:
        (root / "var" / "lib" / "dbus").mkdir(parents=True)
        (root / "var" / "lib" / "dbus" / "machine-id").write_text(dbus_id)
    return root


@unittest.skipUnless(PROGRAM.exists() and SETUP_WIZARD.exists() and SURVEY.exists(),
                     "the three programs are not built")
class DeviceIdentityTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.display = Display(1280, 800).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-identity-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.collector = Loopback()
        self.addCleanup(self.collector.close)
        self.collector.route(COLLECTOR_PATH, Reply(body=b"ok", content_type="text/plain"))

    def start(self, name, program, machine_root, **kw):
        home = self.root / name
        home.mkdir()
        env = {"KELVO_MACHINE_ROOT": str(machine_root),
               "KELVO_COLLECTOR_BASE_URL": self.collector.base,
               "KELVO_REPORT_CIPHER_KEY": CIPHER_KEY, **kw.pop("env", {})}
        p = Program(self.display, home=home, env=env, program=program, **kw)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        return p

    def main_program_reports(self, machine_root):
        """What the main program's pages send: the stored `deviceId`, "" while none is stored."""
        p = self.start("main", PROGRAM, machine_root)
        p.start()
        # The machine checks have run once either line is logged.
        line = wait_until(lambda: [l for l in p.log_lines()
                                   if "deviceId: " in l or "无法计算设备ID" in l], OTHER_PROCESS,
                          what="the main program's identifier step")
        value, stored = p.control.request("store_get", path="store.json", key="deviceId")["value"]
        p.stop()
        return (value if stored else ""), line[0]

    def installer_reports(self, machine_root):
        p = self.start("setup", SETUP_WIZARD, machine_root)
        p.start(wait_loaded=False)
        p.wait_page_loaded("main")
        reply = p.control.invoke("get_device_id")
        self.assertTrue(reply["ok"], reply)
        p.stop()
        return reply["value"]

    def survey_reports(self, machine_root):
        """The feedback tool's report, sent through its page's skip road while the stand-in
        pkexec refuses at once (the tool ends right after)."""
        site = self.root / "survey-site"
        (site / "bin").mkdir(parents=True)
        shutil.copy2(SURVEY, site / "exit_survey")
        (site / "real_uninstall").write_text("#!/bin/sh\n")
        (site / "real_uninstall").chmod(0o755)
        (site / "bin" / "pkexec").write_text("#!/bin/sh\nexit 126\n")
        (site / "bin" / "pkexec").chmod(0o755)
        p = self.start("survey", site / "exit_survey", machine_root,
                       env={"PATH": str(site / "bin")})
        p.start(wait_loaded=False)
        wait_until(lambda: p.control.windows().get("main", {}).get("visible"), 30,
                   what="the page shows its window")
        wait_until(lambda: p.control.eval(
            "return document.querySelectorAll('.k-screenshot-exit-reason').length") == 6, 30,
            what="the feedback form")
        p.control.eval("document.querySelector('.k-screenshot-exit-skip').click(); return null")
        self.assertEqual(p.proc.wait(OTHER_PROCESS), 0)
        messages = [json.loads(dict(parse_qsl(r.body.decode()))["message"])
                    for r in self.collector.of("POST", COLLECTOR_PATH)]
        mine = [m for m in messages if decrypt(m["event_name"]) == "uninstall_feedback"]
        self.assertEqual(len(mine), 1, "the report reached the collector before the end")
        return decrypt(mine[0]["deviceid"])

    def test_an_empty_machine_id_falls_back_to_the_dbus_copy_in_every_program(self):
        root = machine(self.root / "image", "\n", "00112233445566778899aabbccddeeff\n")
        main, line = self.main_program_reports(root)
        self.assertRegex(main, r"^[0-9a-f]{32}$", line)
        self.assertEqual(self.installer_reports(root), main)
        self.assertEqual(self.survey_reports(root), main)

    def test_without_a_machine_id_every_program_reports_the_same_fallback(self):
        root = machine(self.root / "bare", None, None)
        main, line = self.main_program_reports(root)
        self.assertIn("无法计算设备ID", line)
        self.assertEqual(main, "")
        self.assertEqual(self.installer_reports(root), "")
        # The feedback tool still sends its report, with the same identifier.
        self.assertEqual(self.survey_reports(root), "")


if __name__ == "__main__":
    unittest.main()
