"""setup_wizard, the installer front end, as a user and the packaging scripts meet it: its
command line, the window with its two views driven by pointer, a stand-in setup program that
writes GBK progress lines, the installed main program it starts, the usage report on a loopback
collector, /UPDATE through a stand-in pkexec, and a start without a display."""

import base64
import json
import signal
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path
from urllib.parse import parse_qs, unquote

from harness import (BUILD, Display, Program, as_other_user, assert_contract_kept, holds,
                     wait_until)
from loopback import Loopback, Reply

SETUP_WIZARD = BUILD / "setup_wizard" / "setup_wizard"
SHOTS = Path(os.environ.get("KELVO_SETUP_SHOTS", "/tmp"))
CIPHER_KEY = "mvxa5273"
# How long a test waits for what another process does, on a machine that other work loads.
OTHER_PROCESS = 60

WORKED_EXAMPLE = ["setup_wizard.exe", "--version", "1.2.2", "--nsis-exe", "setup.exe"]

# The stand-in setup program: records its arguments and the folder it was told, writes each
# step's percent and message into the progress file as GBK with CR LF, waits for the test's word
# after each step, records the install in the registry stand-in, puts a main program in place and
# ends with the exit code of the environment.
FAKE_SETUP = r"""#!/usr/bin/env python3
import json, os, sys, time
from pathlib import Path
home = Path(os.environ["FAKE_HOME"])
(home / "setup-args.json").write_text(json.dumps(sys.argv[1:]))
tmp = Path(os.environ["TMPDIR"])
(home / "handed-over.bin").write_bytes((tmp / "custom_install_path.txt").read_bytes())
for step, (percent, message) in enumerate([(25, "正在复制文件"), (60, "正在写入注册表"), (100, "安装完成")]):
    (tmp / "install_progress.txt").write_bytes(f"{percent}\r\n{message}\r\n".encode("gbk"))
    while not (home / f"go{step}").exists():
        time.sleep(0.02)
code = int(os.environ.get("FAKE_EXIT", "0"))
if code == 0:
    target = home / "installed" / "KelvoAI截图"
    target.mkdir(parents=True, exist_ok=True)
    main = target / "kelvo-screenshot"
    main.write_text("#!/bin/sh\ntouch \"$FAKE_HOME/main-started\"\n")
    main.chmod(0o755)
    key = Path(os.environ["KELVO_REGISTRY_MACHINE_ROOT"]) / "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KelvoAI截图.key"
    key.parent.mkdir(parents=True, exist_ok=True)
    key.write_text(json.dumps({"InstallLocation": {"type": "REG_SZ", "data": str(target)}}))
sys.exit(code)
"""


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)
    return path


def decrypt(field):
    """A report field: TripleDES-CBC with the 8-byte key as all three keys and as the IV."""
    key = CIPHER_KEY.encode().hex()
    return subprocess.run(["openssl", "enc", "-d", "-des-ede3-cbc", "-K", key * 3, "-iv", key],
                          input=base64.b64decode(field), capture_output=True, check=True).stdout.decode()


@unittest.skipUnless(SETUP_WIZARD.exists(), f"{SETUP_WIZARD} is not built")
class SetupWizardCommandLine(unittest.TestCase):
    """Starts that end before any window: silent, /UPDATE, no display."""

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="kelvo-setup-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        (self.home / "run").mkdir(mode=0o700)
        self.env = dict(os.environ, HOME=str(self.home), XDG_RUNTIME_DIR=str(self.home / "run"),
                        XDG_CONFIG_HOME=str(self.home / ".config"))
        self.env.pop("DISPLAY", None)

    def run_program(self, args, program=SETUP_WIZARD, env=None):
        return subprocess.run([args[0], *args[1:]], executable=str(program), env=env or self.env,
                              capture_output=True, timeout=60)

    @property
    def log(self):
        return self.home / "run" / "com.install.kelvora" / "install_log.txt"

    def test_silent_start_reports_the_arguments_and_ends_with_one(self):
        args = WORKED_EXAMPLE + ["/S"]
        done = self.run_program(args)
        self.assertEqual(done.returncode, 1, done.stderr)
        listed = "[" + ", ".join(f'"{a}"' for a in args) + "]"
        expected = [
            "解析参数 0: 'setup_wizard.exe'",
            "解析参数 1: '--version'",
            "  找到版本号: 1.2.2",
            "解析参数 2: '1.2.2'",
            "解析参数 3: '--nsis-exe'",
            "  找到NSIS可执行文件: setup.exe",
            "解析参数 4: 'setup.exe'",
            "解析参数 5: '/S'",
            "接收到的参数:",
            '  版本号: Some("1.2.2")',
            "  NSIS目录: None",
            '  NSIS可执行文件: Some("setup.exe")',
            "  注册表安装路径: None",
            "  注册表显示版本: None",
            f"  原始命令行参数: {listed}",
            f"  标准化后的参数: {listed}",
        ]
        self.assertEqual(done.stdout.decode().split("\n"), expected + [""])
        # A second start appends a second report.
        self.run_program(["setup_wizard", "/silent", "/UPDATE"])
        log = self.log.read_text().split("\n")
        self.assertRegex(log[0], r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 接收到的参数:$")
        self.assertEqual(log[1:8], expected[9:])
        self.assertRegex(log[8], r"^\[.*\] 接收到的参数:$")
        self.assertEqual(len(log), 17)

    def test_update_starts_the_real_uninstaller_elevated_and_waits_for_it(self):
        folder = self.home / "app"
        folder.mkdir()
        program = folder / "setup_wizard"
        shutil.copy2(SETUP_WIZARD, program)
        executable(folder / "real_uninstall",
                   f"#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$@\" > '{self.home}/uninstalled'\n")
        # The stand-in pkexec notes that it ran and runs what it was given.
        bin_dir = self.home / "bin"
        executable(bin_dir / "pkexec", f"#!/bin/sh\ntouch '{self.home}/elevated'\nexec \"$@\"\n")
        env = dict(self.env, PATH=f"{bin_dir}:{os.environ['PATH']}")
        done = self.run_program(["setup_wizard", "/UPDATE"], program=program, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue((self.home / "elevated").exists())
        self.assertEqual((self.home / "uninstalled").read_text(), "/S\n")
        # Without an uninstaller beside it nothing starts, and it still ends with 0.
        (folder / "real_uninstall").unlink()
        (self.home / "elevated").unlink()
        done = self.run_program(["setup_wizard", "/UPDATE"], program=program, env=env)
        self.assertEqual(done.returncode, 0)
        self.assertFalse((self.home / "elevated").exists())

    def test_without_a_display_it_ends_with_101(self):
        done = self.run_program(["setup_wizard"])
        self.assertEqual(done.returncode, 101)
        self.assertIn("error while running application", done.stderr.decode())


@unittest.skipUnless(SETUP_WIZARD.exists(), f"{SETUP_WIZARD} is not built")
class SetupWizardWindow(unittest.TestCase):
    """The window under Xvfb, driven by pointer."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(1280, 800).__enter__()
        cls.collector = Loopback()
        cls.collector.route("/util-servlet/clientservice", Reply(body=b"ok"))

    @classmethod
    def tearDownClass(cls):
        cls.collector.close()
        cls.display.__exit__(None, None, None)

    def launch(self, *args, exit_code=0, env=None, as_user=False):
        home = Path(tempfile.mkdtemp(prefix="kelvo-setup-"))
        setup = executable(home / "dist" / "setup", FAKE_SETUP)
        env = {"FAKE_HOME": str(home), "FAKE_EXIT": str(exit_code),
               "KELVO_REGISTRY_MACHINE_ROOT": str(home / "hklm"),
               "KELVO_COLLECTOR_BASE_URL": self.collector.base, **(env or {})}
        p = Program(self.display, ["--nsis-exe", str(setup), "--version", "1.2.2", *args],
                    home=home, env=env, program=SETUP_WIZARD, as_user=as_user)
        self.addCleanup(shutil.rmtree, home, True)
        self.addCleanup(p.cleanup)
        self.addCleanup(assert_contract_kept, self, p)
        self.addCleanup(p.stop)
        p.start()
        return p

    def click(self, p, selector):
        js = json.dumps(selector)
        box = wait_until(lambda: p.control.eval(
            f"const el = document.querySelector({js}); if (!el || !el.offsetParent) return null;"
            "const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"),
            10, what=selector)
        win = p.control.windows()["main"]
        self.display.run(["xdotool", "mousemove", str(int(win["x"] + box[0] + box[2] / 2)),
                          str(int(win["y"] + box[1] + box[3] / 2)), "click", "1"])

    def text(self, p):
        return p.control.eval("return document.body.innerText")

    def settled(self, p, selector):
        """Waits until the element has stopped moving and fading: CSS transitions and the kit's
        animations have ended."""
        js = json.dumps(selector)
        seen = []

        def still():
            seen.append(p.control.eval(
                f"const el = document.querySelector({js}); if (!el) return null;"
                "const r = el.getBoundingClientRect(); const s = getComputedStyle(el);"
                "return [r.left, r.top, r.width, r.height, s.opacity]"))
            return len(seen) > 2 and seen[-1] is not None and seen[-1] == seen[-2] == seen[-3]
        wait_until(still, 10, interval=0.1, what=f"{selector} at rest")

    def shot(self, p, name):
        win = p.control.windows()["main"]
        path = SHOTS / f"setup-wizard-{name}.png"
        self.display.run(["import", "-window", "root", "-crop",
                          f"{win['width']}x{win['height']}+{win['x']}+{win['y']}", str(path)])
        return path

    def test_one_click_install_relays_progress_and_starts_the_main_program(self):
        p = self.launch("--reg-install-path", "/nowhere/KelvoAI截图/")
        win = p.control.windows()["main"]
        self.assertEqual((win["width"], win["height"]), (600, 400))
        self.assertLessEqual(abs(win["x"] + win["width"] // 2 - 640), 2)
        self.assertLessEqual(abs(win["y"] + win["height"] // 2 - 400), 2)
        wait_until(lambda: "一键安装" in self.text(p), what="form view")
        self.shot(p, "form")
        self.click(p, ".k-setup-toggle")
        wait_until(lambda: "更改路径" in self.text(p), what="custom panel")
        self.assertIn("/nowhere/KelvoAI截图/", self.text(p))
        self.settled(p, ".k-setup-panel")
        self.shot(p, "custom")
        # Unticking the privacy box disables the install button; ticking it enables it again.
        disabled = "return document.querySelector('.k-setup-install').disabled"
        self.click(p, ".k-setup-panel .k-screenshot-checkbox-wrapper:first-of-type .k-screenshot-checkbox")
        wait_until(lambda: p.control.eval(disabled), what="install button disabled")
        self.click(p, ".k-setup-panel .k-screenshot-checkbox-wrapper:first-of-type .k-screenshot-checkbox")
        wait_until(lambda: not p.control.eval(disabled), what="install button enabled")
        # A folder chosen in the dialog: the product folder is added below it.
        p.control.answer_dialog("folder", paths=[str(p.home / "apps")])
        self.click(p, ".k-setup-change")
        wait_until(lambda: f"{p.home}/apps/KelvoAI截图/" in self.text(p), what="chosen folder")
        self.click(p, ".k-setup-install")
        wait_until(lambda: "正在安装 KelvoAI截图..." in self.text(p), what="progress view")
        self.assertTrue(p.control.eval("return document.querySelectorAll('.k-setup-icon-button')[1].disabled"))
        wait_until(lambda: "25%" in self.text(p), OTHER_PROCESS, what="25 %")
        self.settled(p, ".k-setup-fill")
        self.shot(p, "progress-25")
        # The window manager's close is refused while the setup program runs.
        self.display.run(["wmctrl", "-c", "Kelvo安装程序"])
        wait_until(lambda: "安装正在进行中，不允许关闭窗口" in p.stdout(), what="close refused")
        self.assertTrue(p.control.windows()["main"]["visible"])
        (p.home / "go0").touch()
        wait_until(lambda: "60%" in self.text(p), OTHER_PROCESS, what="60 %")
        self.settled(p, ".k-setup-fill")
        self.shot(p, "progress-60")
        (p.home / "go1").touch()
        (p.home / "go2").touch()
        wait_until(lambda: "100%" in self.text(p), OTHER_PROCESS, what="100 %")
        self.settled(p, ".k-setup-fill")
        self.shot(p, "progress-100")
        self.assertEqual(p.proc.wait(30), 0)

        self.assertEqual(json.loads((p.home / "setup-args.json").read_text()), ["/P", "/S"])
        self.assertEqual((p.home / "handed-over.bin").read_bytes(),
                         f"{p.home}/apps/KelvoAI截图/\r\n1".encode("gbk"))
        out = p.stdout()
        for line in ("NSIS安装程序成功完成", f'启动主应用程序: "{p.home}/installed/KelvoAI截图/kelvo-screenshot"',
                     "临时文件清理完成", "关闭安装程序窗口"):
            self.assertIn(line + "\n", out)
        # The main program was started before setup_wizard ended (the lines above say so) and
        # runs on after it in a session of its own; on a loaded machine its first step may take
        # a while.
        wait_until(lambda: (p.home / "main-started").exists(), OTHER_PROCESS, what="main program started")

        # One usage report for the installation, with the fields in their order.
        reports = self.collector.of("POST", "/util-servlet/clientservice")
        mine = []
        for r in reports:
            form = parse_qs(r.body.decode())
            message = json.loads(form["message"][0])
            if decrypt(message["event_name"]) == "install" and \
                    f"{p.home}/apps" in unquote(message["content"]):
                mine.append((form, message))
        self.assertEqual(len(mine), 1)
        form, message = mine[0]
        self.assertEqual(form["topic"], ["ai"])
        self.assertEqual(list(message), ["title", "platform_code", "channel", "insert_time", "userid",
                                         "deviceid", "host", "user_agent", "browser_language", "env",
                                         "event_name", "content"])
        fields = {k: decrypt(v) for k, v in message.items() if k != "content"}
        self.assertEqual(fields["title"], "NorvaneAI_Kelvo截图")
        self.assertEqual(fields["platform_code"], "ai_kelvo")
        self.assertEqual((fields["channel"], fields["userid"], fields["host"], fields["env"]), ("", "", "", "prod"))
        self.assertRegex(fields["deviceid"], r"^[0-9a-f]{32}$")
        self.assertEqual(len(fields["user_agent"].split("/")), 3)
        content = json.loads(unquote(message["content"]))
        self.assertEqual(list(content), ["model", "appVersion", "channel", "from", "page_args"])
        self.assertEqual((content["model"], content["appVersion"], content["from"]), ("ai", "1.0.1", "1.2.2"))
        self.assertEqual(json.loads(content["page_args"]),
                         {"install_path": f"{p.home}/apps/KelvoAI截图/",
                          "init_install_path": "/nowhere/KelvoAI截图/"})

    def install_elsewhere(self, p):
        """Installs through the page into another folder than the proposed previous one (so the
        page asks for the previous folder's removal) and waits for the program's end."""
        wait_until(lambda: "一键安装" in self.text(p), what="form view")
        self.click(p, ".k-setup-toggle")
        wait_until(lambda: "更改路径" in self.text(p), what="custom panel")
        p.control.answer_dialog("folder", paths=[str(p.home / "apps")])
        self.click(p, ".k-setup-change")
        wait_until(lambda: f"{p.home}/apps/KelvoAI截图/" in self.text(p), what="chosen folder")
        self.click(p, ".k-setup-install")
        wait_until(lambda: "25%" in self.text(p), OTHER_PROCESS, what="25 %")
        for step in range(3):
            (p.home / f"go{step}").touch()
        self.assertEqual(p.proc.wait(OTHER_PROCESS * 2), 0)
        return p.stdout()

    def assert_in_order(self, text, lines):
        at = 0
        for line in lines:
            found = text.find(line + "\n", at)
            self.assertNotEqual(found, -1, f"{line!r} missing after position {at}:\n{text}")
            at = found + len(line)

    def test_an_undeletable_previous_folder_is_tried_three_times_before_the_window_closes(self):
        user = as_other_user()
        if not user:
            self.skipTest("needs root to make a file its user cannot delete")
        # The previous folder belongs to the user who installs, except one folder of root's that
        # holds a file: the user can remove everything around it but not that file.
        base = Path(tempfile.mkdtemp(prefix="kelvo-setup-old-"))
        self.addCleanup(shutil.rmtree, base, True)
        base.chmod(0o755)
        old = base / "KelvoAI截图"
        for n in range(20):
            (old / "lib" / f"part{n}.so").parent.mkdir(parents=True, exist_ok=True)
            (old / "lib" / f"part{n}.so").write_text("x")
        for folder, dirs, files in os.walk(old):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, user["user"], user["group"])
        locked = old / "locked"
        locked.mkdir(mode=0o755)
        (locked / "in-use.dll").write_text("x")

        p = self.launch("--reg-install-path", str(old), as_user=True)
        out = self.install_elsewhere(p)
        quoted = f'"{old}"'
        failed = [f"第{n}次删除目录失败: {quoted}, 错误: Permission denied (os error 13)"
                  for n in (1, 2, 3)]
        # Each attempt, then the give-up line, and only then the window closes.
        self.assert_in_order(out, ["NSIS安装程序成功完成", *failed,
                                   f"目录删除失败，部分文件可能被占用: {quoted}", "关闭安装程序窗口"])
        self.assertEqual(out.count("关闭安装程序窗口"), 1)
        log = (p.home / "run" / "com.install.kelvora" / "install_log.txt").read_text()
        self.assert_in_order(log, [f"] {line}" for line in failed])
        self.assertIn(f"] 目录删除失败，部分文件可能被占用: {quoted}\n", log)
        self.assertTrue((locked / "in-use.dll").exists())

    def test_a_large_previous_folder_is_removed_whole_before_the_window_closes(self):
        old = Path(tempfile.mkdtemp(prefix="kelvo-setup-old-")) / "KelvoAI截图"
        self.addCleanup(shutil.rmtree, old.parent, True)
        for d in range(200):
            folder = old / "resources" / f"r{d:03}"
            folder.mkdir(parents=True)
            for f in range(200):
                (folder / f"{f}.dat").write_bytes(b"x")
        p = self.launch("--reg-install-path", str(old))
        out = self.install_elsewhere(p)
        self.assert_in_order(out, ["NSIS安装程序成功完成", f'已删除目录及其所有内容: "{old}"',
                                   "关闭安装程序窗口"])
        self.assertNotIn("删除目录失败", out)
        self.assertFalse(old.exists())
        self.assertTrue((p.home / "installed" / "KelvoAI截图" / "kelvo-screenshot").exists())

    def test_page_commands(self):
        opened = Path(tempfile.mkdtemp(prefix="kelvo-opener-")) / "opened.jsonl"
        self.addCleanup(shutil.rmtree, opened.parent, True)
        p = self.launch(env={"KELVO_TEST_OPENER_LOG": str(opened)})
        temp = p.home / "run" / "com.install.kelvora"
        call = lambda cmd, **args: p.control.invoke(cmd, args)
        ok = lambda cmd, **args: (lambda r: (self.assertTrue(r["ok"], r), r["value"])[1])(call(cmd, **args))
        self.assertEqual(ok("get_version"), "1.2.2")
        self.assertEqual(ok("get_reg_install_path"), "")
        self.assertEqual(ok("get_reg_display_version"), "")
        self.assertEqual(ok("get_installation_info"), ["未找到安装目录", "未安装", False])

        # The hand-over file: GBK, CR LF, the shortcut digit and nothing after it.
        handed = temp / "custom_install_path.txt"
        for folder, shortcut, data in (("D:\\Apps\\KelvoAI", False, b"D:\\Apps\\KelvoAI\r\n0"),
                                       ("/opt/安装😀", True, "/opt/安装".encode("gbk") + b"&#128512;\r\n1")):
            self.assertIsNone(ok("set_install_path", path=folder, createShortcut=shortcut))
            self.assertEqual(handed.read_bytes(), data)
        self.assertIn("成功以ANSI编码写入安装配置到文件\n写入的内容: '/opt/安装😀\r\n1'\n",
                      p.stdout_path.read_bytes().decode())
        # A line break would change what the setup program reads on the second line.
        self.assertFalse(call("set_install_path", path="/opt/x\n1", createShortcut=False)["ok"])
        self.assertEqual(handed.read_bytes(), data)
        for cmd, args, key in (("start_install", {"isDelete": False}, "installPath"),
                               ("start_install", {"installPath": "/x", "isDelete": "yes"}, "isDelete"),
                               ("update_progress", {"progress": 1.5, "message": "m"}, "progress")):
            r = p.control.invoke(cmd, args)
            self.assertFalse(r["ok"])
            self.assertIn(key, r["value"])
        self.assertIn("not found", call("Close_window")["value"])

        progress = temp / "install_progress.txt"
        default = [0, "准备安装..."]
        self.assertEqual(ok("get_install_progress"), default)
        self.assertIn("读取进度文件失败: {code: 2, kind: NotFound", p.stdout())
        for data, reply in ((b"75\n", default),
                            ("  75 \r\n  正在复制  \r\n".encode("gbk"), [75, "正在复制"]),
                            (b"-1\nx\n", default), (b"7.5\nx\n", default),
                            (b"+7\nx\n", [7, "x"]),
                            (b"\xef\xbb\xbf" + "42\n安装\n".encode(), [42, "安装"]),
                            (b"\xff\xfe" + "43\n安装\n".encode("utf-16-le"), [43, "安装"]),
                            (b"\xfe\xff" + "44\n安装\n".encode("utf-16-be"), [44, "安装"])):
            progress.write_bytes(data)
            self.assertEqual(ok("get_install_progress"), reply, data)
        self.assertIn("进度文件内容行数不足: 1\n", p.stdout())
        self.assertIn("进度解析失败: -1\n", p.stdout())
        self.assertIn("解析进度: 75, 消息: 正在复制\n", p.stdout())
        self.assertIsNone(ok("update_progress", progress=33, message="写入注册表"))
        self.assertEqual(ok("get_install_progress"), [33, "写入注册表"])
        self.assertRegex((temp / "install_log.txt").read_text(), r"\n\[.*\] 写入注册表 - 33%\n")

        # The header moves the window, as a person drags it: the window ends where the pointer
        # took it, even when the page asks for the move only after the button is up again (a
        # busy page), or the window manager takes the move only after it (a busy window
        # manager: it is stopped from the press until the drag is over).
        wait_until(lambda: "一键安装" in self.text(p), what="form view")
        wm = self.display.wm
        for busy in ("nothing", "the page", "the window manager"):
            before = p.control.windows()["main"]
            x, y = before["x"] + 200, before["y"] + 20
            if busy == "the page":
                p.control.eval("setTimeout(() => { const end = Date.now() + 800;"
                               " while (Date.now() < end); }); return null")
            steps = [("mousemove", x, y), ("mousedown", 1), ("mousemove", x + 40, y + 20),
                     ("mousemove", x + 80, y + 50), ("mouseup", 1)]
            for i, step in enumerate(steps):
                self.display.run(["xdotool", *map(str, step)])
                if busy == "the window manager" and i == 1:
                    wm.send_signal(signal.SIGSTOP)
                    self.addCleanup(wm.send_signal, signal.SIGCONT)
            if busy == "the window manager":
                wm.send_signal(signal.SIGCONT)
            moved = lambda: (lambda w: (w["x"] - before["x"], w["y"] - before["y"]))(
                p.control.windows()["main"])
            wait_until(lambda: moved() == (80, 50), 10,
                       what=f"window moved by the drag (busy: {busy})",
                       describe=lambda: f"moved by {moved()}; the log ends "
                                        f"{p.stdout().splitlines()[-8:]}")
            # The window no longer follows the pointer after the release.
            self.display.run(["xdotool", "mousemove", str(x + 300), str(y + 200)])
            holds(lambda: moved() == (80, 50), 0.5, what=f"the window's place (busy: {busy})",
                  describe=moved)

        # The privacy policy opens in the browser.
        wait_until(lambda: "一键安装" in self.text(p), what="form view")
        self.click(p, ".k-setup-toggle")
        self.click(p, ".k-setup-link")
        wait_until(lambda: opened.exists(), what="privacy page opened")
        self.assertEqual(json.loads(opened.read_text().splitlines()[0]),
                         ["xdg-open", f"{p.environment()['KELVO_PRODUCT_SITE_URL']}/privacy.html"])

    def test_failing_setup_program_ends_with_one(self):
        p = self.launch(exit_code=2)
        wait_until(lambda: "一键安装" in self.text(p), what="form view")
        self.click(p, ".k-setup-install")
        wait_until(lambda: "25%" in self.text(p), OTHER_PROCESS, what="25 %")
        for step in range(3):
            (p.home / f"go{step}").touch()
        self.assertEqual(p.proc.wait(30), 1)
        out = p.stdout()
        self.assertIn("NSIS安装程序失败，退出码: exit code: 2\n", out)
        log = (p.home / "run" / "com.install.kelvora" / "install_log.txt").read_text()
        self.assertRegex(log, r"\n\[.*\] NSIS安装程序失败，退出码: exit code: 2\n")
        self.assertFalse((p.home / "run" / "com.install.kelvora" / "install_progress.txt").exists())

    def test_missing_setup_program_leaves_the_window_able_to_close(self):
        p = self.launch()
        (p.home / "dist" / "setup").unlink()
        wait_until(lambda: "一键安装" in self.text(p), what="form view")
        self.click(p, ".k-setup-install")
        wait_until(lambda: "未找到NSIS安装程序" in self.text(p), what="the error shown")
        wait_until(lambda: "一键安装" in self.text(p), what="back to the form view")
        self.settled(p, ".k-screenshot-message-notice")
        self.shot(p, "setup-missing")
        self.click(p, ".k-setup-icon-button[aria-label='关闭']")
        self.assertEqual(p.proc.wait(30), 0)
        self.assertIn("关闭安装程序窗口", p.stdout())


if __name__ == "__main__":
    unittest.main()
