"""The uninstall feedback tool for real: its switches, and its window under a display driven by
pointer and keys. The tool runs from a folder of its own with a stand-in real_uninstall beside it
and a stand-in pkexec first on the PATH, both of which log their arguments; its usage report goes
to a collector on loopback."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from urllib.parse import parse_qsl, unquote

from harness import BUILD, Display, Program, wait_until
from loopback import Loopback, Reply

SURVEY = BUILD / "exit_survey" / "exit_survey"
SHOTS = Path(os.environ.get("KELVO_EXIT_SURVEY_SHOTS", "/tmp"))
CIPHER_KEY = "mvxa5273"
COLLECTOR_PATH = "/util-servlet/clientservice"


def decrypt(field):
    """A report field as the collector reads it (TripleDES-CBC, key = IV = the 8 key bytes)."""
    key = CIPHER_KEY.encode().hex()
    out = subprocess.run(["openssl", "enc", "-d", "-des-ede3-cbc", "-K", key * 3, "-iv", key,
                          "-base64", "-A"], input=field.encode(), capture_output=True, check=True)
    return out.stdout.decode()


def write_script(path, body):
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)


def sh_quote(text):
    return "'" + str(text).replace("'", "'\\''") + "'"


def blue(r, g, b):
    return b > 200 and r < 120


def red(r, g, b):
    return r > 200 and g < 140 and b < 140


class Site:
    """<root>/O'Neil's tools/exit_survey beside real_uninstall, <root>/bin/pkexec, their logs."""

    def __init__(self, root, uninstaller=True, pkexec=True, hold=False):
        self.root = Path(root)
        self.app = self.root / "O'Neil's tools"
        self.bin = self.root / "bin"
        self.app.mkdir()
        self.bin.mkdir()
        self.program = self.app / "exit_survey"
        shutil.copy2(SURVEY, self.program)
        self.uninstaller = self.app / "real_uninstall"
        self.pkexec_log = self.root / "pkexec.log"
        self.uninstaller_log = self.root / "uninstaller.log"
        # With `hold`, the uninstall lasts until the test calls release() or its folder goes
        # (an uninstall outlives the tool). The tool's PATH holds only the stand-ins: sleep is
        # named by its full path, or the loop would spin on "not found".
        self.release_file = self.root / "release"
        wait = (f"while [ ! -e {sh_quote(self.release_file)} ] && [ -d {sh_quote(self.root)} ];"
                f" do {shutil.which('sleep')} 0.05; done\n" if hold else "")
        if uninstaller:
            write_script(self.uninstaller,
                         f"printf '%s\\n' \"$@\" > {sh_quote(self.uninstaller_log)}\n{wait}")
        if pkexec:
            write_script(self.bin / "pkexec",
                         f"printf '%s\\n' \"$@\" > {sh_quote(self.pkexec_log)}\nexec \"$@\"\n")

    def release(self):
        self.release_file.touch()

    def path_env(self):
        # Only the stand-ins: a pkexec of the machine must not be found.
        return str(self.bin)

    def logged(self, log):
        return log.read_text().splitlines() if log.exists() else None


class SwitchesTest(unittest.TestCase):
    """The roads that open no window (no display is given)."""

    def setUp(self):
        if not SURVEY.exists():
            self.skipTest(f"{SURVEY} is not built")
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-exit-survey-"))
        self.addCleanup(shutil.rmtree, self.root, True)

    def run_survey(self, site, *args, **extra):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(PATH=site.path_env(), HOME=str(self.root), **extra)
        return subprocess.run([str(site.program), *args], env=env, capture_output=True,
                              timeout=60)

    def test_silent_ends_with_1_and_starts_nothing(self):
        site = Site(self.root)
        for args in (["/S", "/UPDATE"], ["/UPDATE", "/S"], ["/silent", "/UPDATE"], ["/S"]):
            with self.subTest(args=args):
                done = self.run_survey(site, *args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual((done.stdout, done.stderr), (b"", b""))
                self.assertIsNone(site.logged(site.pkexec_log))
                self.assertIsNone(site.logged(site.uninstaller_log))

    def test_update_starts_the_uninstaller_through_pkexec_and_waits_for_it(self):
        site = Site(self.root)
        done = self.run_survey(site, "first", "/UPDATE", "/UPDATE")
        self.assertEqual(done.returncode, 0)
        self.assertEqual((done.stdout, done.stderr), (b"", b""))
        self.assertEqual(site.logged(site.pkexec_log), [str(site.uninstaller), "/S"])
        self.assertEqual(site.logged(site.uninstaller_log), ["/S"])
        self.assertFalse((self.root / "uninstall_feedback.txt").exists())

    def test_update_without_pkexec_starts_the_uninstaller_directly(self):
        site = Site(self.root, pkexec=False)
        done = self.run_survey(site, "/UPDATE")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(site.logged(site.uninstaller_log), ["/S"])

    def test_update_without_an_uninstaller_ends_with_0(self):
        site = Site(self.root, uninstaller=False)
        done = self.run_survey(site, "/UPDATE")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertIsNone(site.logged(site.pkexec_log))

    def test_the_window_road_ends_with_101_when_it_cannot_be_set_up(self):
        site = Site(self.root)
        # No display; then a configuration that fails to build.
        done = self.run_survey(site, "/s", "/update")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stdout, b"")
        self.assertIn(b"error while running application", done.stderr)
        done = self.run_survey(site, KELVO_TEST_FAIL_CONFIG="1")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stderr.decode().splitlines(),
                         ["the generated configuration failed during its creation: forced by the test"])
        self.assertIsNone(site.logged(site.uninstaller_log))


class SurveyTest(unittest.TestCase):
    """One display for all cases of a class, and a scratch folder for each case."""

    @classmethod
    def setUpClass(cls):
        if not SURVEY.exists():
            raise unittest.SkipTest(f"{SURVEY} is not built")
        cls.display = Display(1280, 800).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-exit-survey-"))
        self.addCleanup(shutil.rmtree, self.root, True)


class WindowTest(SurveyTest):
    """The feedback window, one display for all cases; each case runs the tool as a user would."""

    def setUp(self):
        super().setUp()
        self.home = self.root / "home"
        self.home.mkdir()
        self.collector = Loopback()
        self.addCleanup(self.collector.close)
        self.collector.route(COLLECTOR_PATH, Reply(body=b"ok", content_type="text/plain"))

    def start(self, site, theme=None, env=None):
        env = {"PATH": site.path_env(), "KELVO_COLLECTOR_BASE_URL": self.collector.base,
               "KELVO_REPORT_CIPHER_KEY": CIPHER_KEY, **(env or {})}
        if theme:
            env["GTK_THEME"] = theme
        p = Program(self.display, home=self.home, env=env, program=site.program)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.start(wait_loaded=False)
        wait_until(lambda: p.control.windows().get("main", {}).get("visible"), 30,
                   what="the page shows its window")
        p.wait_seen("main")
        # The page has drawn its form: tiles, field and buttons.
        wait_until(lambda: p.control.eval(
            "return document.querySelectorAll('.k-screenshot-exit-reason').length") == 6, 10,
            what="the form")
        return p

    def centre(self, p, selector, index=0):
        """Where on the screen the element's middle is."""
        rect = p.control.eval(
            "const r = document.querySelectorAll(%s)[%d].getBoundingClientRect();"
            "return [r.x + r.width / 2, r.y + r.height / 2];" % (json.dumps(selector), index))
        win = p.control.windows()["main"]
        return int(win["x"] + rect[0]), int(win["y"] + rect[1])

    def wait_drawn(self, p, selector, dx, dy, looks, what, index=0):
        """Waits until the screen shows `looks(r, g, b)` at (dx, dy) from the element's top left
        corner: what the page changed has reached the screen."""
        wait_until(lambda: p.control.eval("return document.getAnimations().length") == 0, 10,
                   what="the page's animations to end")
        rect = p.control.eval("const r = document.querySelectorAll(%s)[%d].getBoundingClientRect();"
                              "return [r.x, r.y];" % (json.dumps(selector), index))
        win = p.control.windows()["main"]
        x, y = int(win["x"] + rect[0] + dx), int(win["y"] + rect[1] + dy)

        last = []

        def seen():
            whole = subprocess.run(["import", "-window", "root", "png:-"], env=self.display.env,
                                   capture_output=True).stdout
            out = subprocess.run(["convert", "png:-", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                                  "rgb:-"], input=whole, capture_output=True)
            last[:] = list(out.stdout)
            return len(out.stdout) == 3 and looks(*out.stdout)
        try:
            wait_until(seen, 10, what=what)
        except AssertionError:
            self.display.screenshot(SHOTS / "exit-survey-not-drawn.png")
            raise AssertionError(f"{what} not drawn at {x},{y}: {last}") from None

    def click(self, p, selector, index=0):
        x, y = self.centre(p, selector, index)
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])

    def click_reason(self, p, label):
        labels = p.control.eval("return [...document.querySelectorAll('.k-screenshot-exit-reason')]"
                                ".map((e) => e.textContent)")
        self.click(p, ".k-screenshot-exit-reason", labels.index(label))

    def chosen(self, p):
        return p.control.eval("return [...document.querySelectorAll('.k-screenshot-exit-reason')]"
                              ".filter((e) => e.getAttribute('aria-checked') === 'true')"
                              ".map((e) => e.textContent)")

    def shot(self, name):
        path = SHOTS / name
        self.display.screenshot(path)
        return path

    def record_file(self):
        return self.home / "uninstall_feedback.txt"

    def reports(self):
        out = []
        for r in self.collector.of("POST", COLLECTOR_PATH):
            form = dict(parse_qsl(r.body.decode()))
            message = json.loads(form["message"])
            out.append((form["topic"], message))
        return out

    def test_continuing_records_reports_and_starts_the_uninstaller(self):
        site = Site(self.root, hold=True)
        p = self.start(site)
        win = p.control.windows()["main"]
        self.assertEqual((win["width"], win["height"]), (540, 428))
        self.assertEqual((win["x"], win["y"]), ((1280 - 540) // 2, (800 - 428) // 2))
        self.assertEqual(win["title"], "卸载反馈")
        self.shot("exit-survey-light.png")

        self.click_reason(p, "其他")
        self.click_reason(p, "快捷键少")
        self.click_reason(p, "其他")
        self.click_reason(p, "其他")
        self.assertEqual(self.chosen(p), ["快捷键少", "其他"])
        self.click(p, ".k-screenshot-exit-input")
        self.display.run(["xdotool", "type", "--delay", "20", "crashes on save"])
        wait_until(lambda: p.control.eval(
            "return document.querySelector('.k-screenshot-exit-input').value") == "crashes on save",
            what="the typed text")
        self.click(p, ".k-screenshot-exit-delete input")
        self.wait_drawn(p, ".k-screenshot-checkbox-inner", 4, 3, blue, "the ticked box")
        self.shot("exit-survey-light-chosen.png")

        self.click(p, ".k-screenshot-exit-skip")
        # While the uninstall runs (pkexec runs it) the tool waits, its window hidden.
        wait_until(lambda: site.logged(site.uninstaller_log), 15, what="the uninstaller")
        self.assertEqual(site.logged(site.pkexec_log), [str(site.uninstaller), "/S", "--delete-data"])
        self.assertEqual(site.logged(site.uninstaller_log), ["/S", "--delete-data"])
        self.assertFalse(p.control.windows()["main"]["visible"])
        self.assertTrue(p.alive())
        # The chosen reasons and the typed text go to the collector only.
        wait_until(lambda: self.reports(), 15, what="the usage report")
        site.release()
        self.assertEqual(p.proc.wait(30), 0)
        self.assertEqual(p.stdout(), "")

        text = self.record_file().read_text()
        self.assertRegex(text, r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?"
                               r"[+-]\d\d:\d\d\] 卸载反馈:\n")
        self.assertTrue(text.endswith("原因: [\"用户选择跳过反馈\"]\n详细说明: \n联系方式类型: \n"
                                      "联系方式: \n\n\n"), text)

        [(topic, message)] = self.reports()
        self.assertEqual(topic, "ai")
        self.assertEqual(decrypt(message["event_name"]), "uninstall_feedback")
        self.assertEqual(decrypt(message["title"]), "NorvaneAI_Kelvo截图")
        self.assertRegex(decrypt(message["deviceid"]), r"^[0-9a-f]{32}$")
        content = json.loads(unquote(message["content"]))
        self.assertEqual(content, {"model": "ai", "appVersion": "1.0.0", "channel": "",
                                   "from": "uninstall_feedback", "page_args": content["page_args"]})
        self.assertEqual(json.loads(content["page_args"]),
                         {"reason": "快捷键少，其他", "text": "crashes on save"})

        # A second run, in the dark, appends a second record.
        site.pkexec_log.unlink()
        p2 = self.start(site, theme="Adwaita:dark")
        if not p2.control.eval("return matchMedia('(prefers-color-scheme: dark)').matches"):
            self.skipTest("this WebKitGTK does not take the dark scheme from GTK_THEME")
        self.click_reason(p2, "AI 功能少")
        self.wait_drawn(p2, ".k-screenshot-exit-reason.is-chosen", 1, 20, blue, "the chosen tile")
        self.shot("exit-survey-dark.png")
        self.click(p2, ".k-screenshot-exit-skip")
        self.assertEqual(p2.proc.wait(30), 0)
        self.assertEqual(site.logged(site.pkexec_log), [str(site.uninstaller), "/S"])
        second = self.record_file().read_text()
        self.assertTrue(second.startswith(text))
        self.assertEqual(second.count("] 卸载反馈:\n"), 2)

    def test_the_report_is_sent_before_the_tool_ends_when_the_launcher_returns_at_once(self):
        # pkexec refusing (the user cancelled the prompt) returns at once, and the tool ends
        # right after it: the report must have been delivered by then. A collector that does
        # not answer holds the end back no longer than the report's time-out.
        for answer, what in ((Reply(body=b"ok", content_type="text/plain"), "answering"),
                             (Reply(body=b"ok", delay=300), "silent")):
            with self.subTest(collector=what):
                self.collector.route(COLLECTOR_PATH, answer)
                self.collector.requests.clear()
                root = Path(tempfile.mkdtemp(prefix="site-", dir=self.root))
                site = Site(root)
                write_script(site.bin / "pkexec",
                             f"printf '%s\\n' \"$@\" > {sh_quote(site.pkexec_log)}\nexit 126\n")
                p = self.start(site)
                self.click_reason(p, "bug 较多")
                self.click(p, ".k-screenshot-exit-skip")
                self.assertEqual(p.proc.wait(60), 0)
                self.assertEqual(site.logged(site.pkexec_log), [str(site.uninstaller), "/S"])
                self.assertIsNone(site.logged(site.uninstaller_log))
                [(topic, message)] = self.reports()
                self.assertEqual(decrypt(message["event_name"]), "uninstall_feedback")
                content = json.loads(unquote(message["content"]))
                self.assertEqual(json.loads(content["page_args"]), {"reason": "bug 较多", "text": ""})
                self.assertTrue(self.record_file().exists())

    def test_submitting_needs_a_reason_then_thanks_and_ends(self):
        site = Site(self.root)
        p = self.start(site)
        self.click(p, ".k-screenshot-exit-submit")
        wait_until(lambda: p.control.eval(
            "return [...document.querySelectorAll('.k-screenshot-message-notice')]"
            ".map((e) => e.textContent).join('|')") == "请选择至少一个问题原因", 10,
            what="the toast")
        self.wait_drawn(p, ".k-screenshot-message-notice-content .anticon", 3, 8, red,
                        "the toast's icon")
        self.shot("exit-survey-no-reason.png")
        self.assertTrue(p.alive())

        self.click_reason(p, "bug 较多")
        self.click(p, ".k-screenshot-exit-submit")
        tip = wait_until(lambda: [d for d in p.control.dialogs()
                                  if d.get("text") == "反馈已收到，我们会尽快优化！"], 15,
                         what="the thank-you dialog")
        self.assertEqual(tip[0]["title"], "提示")
        wait_until(lambda: not p.control.windows()["main"]["visible"], what="the form hidden")
        [box] = wait_until(lambda: self.display.window_ids("提示"), 15, what="the dialog on screen")
        self.shot("exit-survey-thanks.png")
        # The information icon stands left of the text: that strip is not plain background.
        g = self.display.geometry(box)
        strip = subprocess.run(["import", "-window", "root", "-crop",
                                f"{g['width'] // 4}x{g['height'] // 2}+{g['x']}+{g['y']}",
                                "-format", "%k", "info:"], env=self.display.env,
                               capture_output=True, text=True).stdout
        self.assertGreater(int(strip or 0), 8, "no icon beside the tip")
        self.display.run(["xdotool", "key", "Escape"])
        self.assertEqual(p.proc.wait(30), 0)
        self.assertFalse(self.record_file().exists())
        self.assertIsNone(site.logged(site.pkexec_log))
        self.assertEqual(self.reports(), [])

    def test_without_an_uninstaller_the_user_is_told_and_the_form_comes_back(self):
        site = Site(self.root, uninstaller=False)
        p = self.start(site)
        self.click(p, ".k-screenshot-exit-delete input")
        self.click(p, ".k-screenshot-exit-skip")
        wait_until(lambda: [d for d in p.control.dialogs() if d.get("text") == "卸载失败，请重试"],
                   15, what="the failure message")
        wait_until(lambda: self.display.window_ids("卸载反馈"), 15, what="the failure box")
        # The form is back, as the user left it, and the tool runs on.
        p.wait_seen("main")
        wait_until(lambda: p.control.eval(
            "return document.querySelectorAll('.k-screenshot-exit-reason').length") == 6,
            what="the form again")
        self.assertTrue(p.control.eval(
            "return document.querySelector('.k-screenshot-exit-delete input').checked"))
        self.shot("exit-survey-failed.png")
        self.display.run(["xdotool", "key", "Escape"])
        self.assertTrue(p.alive())

        # The close button ends the tool at once and writes nothing more.
        before = self.record_file().read_text()
        self.click(p, ".k-screenshot-exit-close")
        self.assertEqual(p.proc.wait(30), 0)
        self.assertEqual(self.record_file().read_text(), before)
        self.assertIsNone(site.logged(site.pkexec_log))


if __name__ == "__main__":
    unittest.main()
