"""The updater in the real program against a loopback HTTP server: a package signed with the
trusted test key is downloaded with progress, verified and run as the installer (which writes a
marker), and the program ends with 0; a package with one changed byte, or an error status,
is refused and nothing runs.

Then the program's own update roads: the check at start opens the update window with the
release notes and keeps the package, which "立即更新" clicked with the pointer installs; a forced
release hides the main window and asks before its close quits; a silent forced release is
installed at once after a recording in progress was stopped; and a download that fails its
signature restarts the program in place. Checks that come during a slow download leave it to
the one under way, and a new start clears the packages an earlier run left behind."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import ProgramTest, plant_sidecar, wait_until
from loopback import Loopback, Reply
from test_recorder import FAKE_FFMPEG, gone

MANIFEST_PATH = "zu-vurerodudu-orlex-updates/latest.json"
IDENTIFIER = "com.kelvoscreenshot.app"
SHOTS = Path(os.environ.get("KELVO_UPDATE_SHOTS", "/tmp"))
UPDATE = "update_window"
NOTES = ("<p>一、<b>长截图</b>滚动更顺滑</p><ul><li>修复录屏偶尔卡顿</li><li>优化贴图窗口</li></ul>"
         "<script>document.title = 'hit'</script><p onclick=\"document.title = 'hit'\">二、修复已知问题</p>")


def minisign(*args):
    subprocess.run(["minisign", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class SignedReleases:
    """A loopback server with a manifest and a package signed by a key made for the test."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-update-srv-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.keys = self.root / "keys"
        self.keys.mkdir()
        minisign("-G", "-W", "-f", "-p", str(self.keys / "test.pub"), "-s",
                 str(self.keys / "test.key"))
        self.pubkey = base64.b64encode((self.keys / "test.pub").read_bytes()).decode()
        self.www = self.root / "www"
        (self.www / MANIFEST_PATH).parent.mkdir(parents=True)
        self.server = Loopback(self.www)
        self.addCleanup(self.server.close)
        self.marker = self.root / "installed.txt"
        # The installer writes what it was started with, and its own mode, and then puts the
        # marker in its place: a test that sees the marker reads it whole.
        self.package = (
            "#!/bin/sh\n"
            "# test installer, release 1\n"
            f"{{ stat -c %a \"$0\"; for a in \"$@\"; do echo \"$a\"; done; }} > '{self.marker}.part'\n"
            f"mv '{self.marker}.part' '{self.marker}'\n"
        ).encode()

    def publish(self, package, signed=None, version="1.4.0", name="package.bin", **fields):
        """Serves package under name, with the signature of `signed` (default: itself) and the
        manifest's own `fields` (type, pop_frequency, notes)."""
        (self.www / name).write_bytes(package)
        to_sign = self.keys / "signed.bin"
        to_sign.write_bytes(package if signed is None else signed)
        minisign("-S", "-s", str(self.keys / "test.key"), "-m", str(to_sign))
        sig = base64.b64encode(Path(str(to_sign) + ".minisig").read_bytes()).decode()
        manifest = {"version": version, "notes": "test notes", "pub_date": "2026-01-01T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": f"{self.server.base}/{name}",
                                                   "signature": sig}}, **fields}
        (self.www / MANIFEST_PATH).write_text(json.dumps(manifest, ensure_ascii=False))
        return manifest

    def start(self, *args, env=None, **kw):
        return self.launch(*args, env={"KELVO_STATIC_HOST": self.server.base,
                                       "KELVO_UPDATER_PUBKEY": self.pubkey, **(env or {})}, **kw)

    def check(self, p):
        r = p.control.invoke("plugin:updater|check")
        self.assertTrue(r["ok"], r)
        return r["value"]

    def private_temp(self, p):
        return p.home / "run" / IDENTIFIER


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed")
class UpdaterRoads(SignedReleases, ProgramTest):

    def test_signed_package_downloads_with_progress_installs_and_ends_the_program(self):
        manifest = self.publish(self.package)
        p = self.start("--autostart")
        update = self.check(p)
        self.assertEqual((update["version"], update["currentVersion"]), ("1.4.0", "1.3.0"))
        self.assertEqual(update["body"], "test notes")
        self.assertEqual(update["rawJson"], manifest)

        r = p.control.invoke("plugin:updater|download",
                             {"rid": update["rid"], "onEvent": "probe_update"})
        self.assertTrue(r["ok"], r)
        events = [e["payload"] for e in p.control.events("probe_update")]
        self.assertEqual(events[0], {"event": "Started",
                                     "data": {"contentLength": len(self.package)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        self.assertEqual(sum(e["data"]["chunkLength"] for e in events[1:-1]), len(self.package))
        self.assertFalse(self.marker.exists())

        try:
            p.control.invoke("plugin:updater|install", {"rid": update["rid"]}, timeout_ms=10000)
        except ConnectionError:
            pass  # the program ended while the call was out
        self.assertEqual(p.proc.wait(15), 0)
        wait_until(self.marker.exists, 10, what="installer marker")
        lines = self.marker.read_text().splitlines()
        self.assertEqual(lines, ["700", "/P", "/R", "/UPDATE", "/ARGS", "--autostart"])

    def test_one_changed_byte_is_refused_and_nothing_runs(self):
        tampered = self.package.replace(b"release 1", b"release 2")
        self.assertEqual(len(tampered), len(self.package))
        self.publish(tampered, signed=self.package)
        p = self.start()
        update = self.check(p)
        r = p.control.invoke("plugin:updater|download_and_install",
                             {"rid": update["rid"], "onEvent": "probe_update"})
        self.assertFalse(r["ok"], r)
        self.assertIn("signature", r["value"])
        # The channel's last event may be recorded a moment after the reply.
        last = lambda: (p.control.events("probe_update") or [{}])[-1].get("payload")
        wait_until(lambda: last() == {"event": "Finished"}, 10, what="the download's end",
                   describe=last)
        self.assertTrue(p.alive())
        # Installing the handle without a verified download is refused too.
        r = p.control.invoke("plugin:updater|install", {"rid": update["rid"]})
        self.assertFalse(r["ok"])
        self.assertIn("not been downloaded", r["value"])
        self.assertFalse(self.marker.exists())
        temp = self.private_temp(p)
        leftovers = sorted(f.name for f in temp.iterdir()) if temp.exists() else []
        self.assertEqual([n for n in leftovers if "update" in n or "installer" in n], [])

    def test_error_status_current_version_and_foreign_handles(self):
        manifest = self.publish(self.package)
        manifest["platforms"]["linux-x86_64"]["url"] = f"{self.server.base}/missing.bin"
        (self.www / MANIFEST_PATH).write_text(json.dumps(manifest))
        p = self.start()
        update = self.check(p)
        r = p.control.invoke("plugin:updater|download",
                             {"rid": update["rid"], "onEvent": "probe_update"})
        self.assertEqual(r, {"ok": False, "value": "Download request failed with status: 404"})
        self.assertEqual(p.control.events("probe_update"), [])

        # The handle belongs to the page that checked.
        p.control.request("create_window", config={"label": "other", "url": "/about",
                                                   "visible": False})
        p.wait_page_loaded("other")
        r = p.control.invoke("plugin:updater|install", {"rid": update["rid"]}, window="other")
        self.assertFalse(r["ok"])
        self.assertIn("no update with the handle", r["value"])

        self.publish(self.package, version="1.3.0")
        self.assertIsNone(self.check(p))
        self.assertTrue(p.alive())


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed")
class UpdateWindowRoads(SignedReleases, ProgramTest):
    def stored(self, p, key):
        return json.loads((p.app_data / "store.json").read_text()).get(key, "<absent>")

    def logged(self, p, text):
        return any(text in line for line in p.log_lines())

    def kept(self, p):
        folder = self.private_temp(p) / ".native" / "updates"
        return sorted(folder.iterdir()) if folder.exists() else []

    def page(self, p, script):
        return p.control.eval(script, window=UPDATE)

    def click(self, p, selector):
        """Moves the pointer onto the element's middle in the update window and clicks, once
        the window has taken the height of its notes (the button moves down with it)."""
        js = json.dumps(selector)
        w = self.at_rest(p)
        box = wait_until(lambda: self.page(
            p, f"const el = document.querySelector({js}); if (!el) return null;"
               "const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"),
            10, what=f"{selector} shown")
        self.xdo("mousemove", int(w["x"] + box[0] + box[2] / 2), int(w["y"] + box[1] + box[3] / 2),
                 "click", 1)

    def open_window(self, p):
        p.wait_page_loaded(UPDATE)
        p.wait_seen(UPDATE)
        wait_until(lambda: self.page(p, "return document.querySelector('[data-heading]')"
                                        "?.innerText.startsWith('发现新版本 V1.')"), 10,
                   what="the release on the page")

    def at_rest(self, p):
        """The update window once window, card and notes agree and stay so: the window follows
        the notes box, which grows once the fonts are in."""
        seen = []

        def at_rest():
            inner, card, notes = self.page(
                p, "const h = (s) => Math.round(document.querySelector(s)"
                   ".getBoundingClientRect().height);"
                   "return [window.innerHeight, h('[data-card]'), h('[data-notes]')]")
            w = p.control.windows()[UPDATE]
            seen.append((inner, card, notes, w["x"], w["y"], w["height"]))
            agree = card == inner - 64 == 436 + notes - 64 and w["height"] == inner
            return agree and len(seen) > 1 and seen[-2] == seen[-1] and w
        return wait_until(at_rest, 10, interval=0.2, what="the card at its size")

    def shoot(self, p, name):
        w = self.at_rest(p)
        self.display.run(["import", "-window", "root", "-crop",
                          f"{w['width']}x{w['height']}+{w['x']}+{w['y']}", str(SHOTS / name)])

    def test_a_release_found_at_start_is_shown_kept_once_and_installed_by_update_now(self):
        manifest = self.publish(self.package, notes=NOTES)
        p = self.start("--autostart")
        self.open_window(p)
        wait_until(lambda: self.logged(p, "[更新] 更新数据已保存到临时文件"), 20,
                   what="the package kept")
        self.assertEqual(self.stored(p, "update_info"), {
            "version": "1.4.0", "notes": NOTES, "pub_date": manifest["pub_date"],
            "show_dot": True, "skip": False, "type": "normal", "pop_frequency": "time"})
        self.assertFalse(self.stored(p, "forbidden"))
        kept = self.kept(p)
        self.assertEqual(len(kept), 1, kept)
        self.assertRegex(kept[0].name, r"^kelvo-screenshot_update_\d+\.tmp$")
        self.assertEqual(kept[0].read_bytes(), self.package)
        self.assertEqual(kept[0].stat().st_mode & 0o777, 0o600)

        # The notes keep their formatting and lose their script.
        notes = self.page(p, "const n = document.querySelector('[data-notes]'); return [n.innerText,"
                             " n.querySelectorAll('b, li').length,"
                             " n.querySelectorAll('script, [onclick]').length, document.title]")
        self.assertIn("长截图滚动更顺滑", notes[0])
        self.assertIn("二、修复已知问题", notes[0])
        self.assertEqual(notes[1:3], [3, 0])
        self.assertNotEqual(notes[3], "hit")
        self.shoot(p, "update-e2e-light.png")

        # The check of a focus of the main window finds the same release and downloads nothing.
        asked = self.server.asked("/package.bin")
        r = p.control.invoke("check_update")
        self.assertEqual(r, {"ok": True, "value": None})
        self.assertEqual(self.server.asked("/package.bin"), asked)
        self.assertTrue(self.logged(p, "[更新] 下载路径已存在，不重复下载"))

        self.click(p, ".k-screenshot-update-now")
        self.assertEqual(p.proc.wait(30), 0)
        wait_until(self.marker.exists, 10, what="installer marker")
        self.assertEqual(self.marker.read_text().splitlines(),
                         ["700", "/P", "/R", "/UPDATE", "/ARGS", "--autostart"])
        self.assertEqual(self.kept(p), [])
        self.assertIsNone(self.stored(p, "update_info"))

    def test_forced_then_silent_release_installs_after_the_recording_stopped(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        plant_sidecar(home / ".local" / "share" / IDENTIFIER, "ffmpeg", FAKE_FFMPEG)
        self.publish(self.package, type="force", notes=NOTES)
        p = self.start(home=home)
        self.open_window(p)
        # The main window hides and the capture openers refuse while the update is forced.
        wait_until(lambda: not p.control.windows()["main"]["visible"], 10, what="main hidden")
        self.assertIs(self.stored(p, "forbidden"), True)
        self.assertEqual(self.page(p, "return document.querySelectorAll("
                                      "'.k-screenshot-update-skip').length"), 0)
        self.shoot(p, "update-e2e-forced-light.png")
        wait_until(lambda: self.logged(p, "[更新] 更新数据已保存到临时文件"), 20,
                   what="the package kept")

        # Closing asks; "取消" keeps the window and the program.
        p.control.answer_dialog("message", button="取消")
        self.click(p, ".k-screenshot-update-close")
        box = wait_until(lambda: [d for d in p.control.dialogs() if d["dialog"] == "message"], 10,
                         what="the question")[0]
        self.assertEqual((box["title"], box["text"]), ("提示", "关闭升级窗口将退出应用，确定要退出吗？"))
        self.assertTrue(p.alive())
        self.assertIn(UPDATE, p.control.windows())

        # A silent forced release while a recording runs: the recording is stopped first (its
        # FFmpeg, which ignores "q" and SIGTERM, is gone), then the installer runs and the
        # program ends with 0.
        r = p.control.invoke("plugin:kelvo-test-recorder|start",
                             {"quitGraceMs": 1000, "x": 200, "y": 150, "width": 640,
                              "height": 360}, timeout_ms=60000)
        self.assertTrue(r["ok"], r)
        # Let go by the start time, FFmpeg records.
        r = p.control.invoke("plugin:kelvo-test-recorder|start_time", {"seconds": 0.5})
        self.assertTrue(r["ok"], r)
        ffmpeg = wait_until(
            lambda: p.control.invoke("plugin:kelvo-test-recorder|state")["value"]["pid"], 30,
            what="FFmpeg recording")
        self.publish(self.package, version="1.5.0", type="quietForce")
        try:
            p.control.invoke("check_update", timeout_ms=60000)
        except ConnectionError:
            pass  # the program ended while the call was out
        self.assertEqual(p.proc.wait(60), 0)
        self.assertTrue(gone(ffmpeg), f"FFmpeg {ffmpeg} still there")
        wait_until(self.marker.exists, 10, what="installer marker")
        self.assertEqual(self.marker.read_text().splitlines(),
                         ["700", "/P", "/R", "/UPDATE", "/ARGS"])
        lines = p.log_lines()
        hook = [i for i, l in enumerate(lines) if "[更新] 退出前回调" in l]
        stopped = [i for i, l in enumerate(lines) if "Successfully stopped recording on exit" in l]
        self.assertTrue(hook and stopped and hook[0] < stopped[0], lines[-20:])
        # Installed from the open file: nothing of the silent release is left; the package kept
        # for the forced release stays where it was.
        self.assertEqual(len(self.kept(p)), 1)

    def test_a_failed_download_and_install_restarts_in_place_and_the_next_one_installs(self):
        # The installer with a long comment after it, so that its download takes a while.
        package = self.package + b"#" + b"x" * 200000 + b"\n"
        tampered = bytearray(package)
        tampered[-1000] ^= 1
        tampered = bytes(tampered)
        self.publish(tampered, signed=package, notes=NOTES)
        held = 80000
        # The check at start, the page's download (held part-way), the check after the restart,
        # then the page's download again, of the signed bytes this time.
        self.server.route("/package.bin", Reply(body=tampered), Reply(body=tampered, stall=held),
                          Reply(body=tampered), Reply(body=package))
        p = self.start("--autostart", env={"GTK_THEME": "Adwaita:dark"})
        self.open_window(p)
        # The check at start found the release and refused its package: nothing is kept.
        wait_until(lambda: self.logged(p, "[更新] 更新检查失败"), 20, what="the refused package")
        self.assertEqual(self.kept(p), [])
        if p.control.eval("return matchMedia('(prefers-color-scheme: dark)').matches"):
            self.shoot(p, "update-e2e-dark.png")

        self.click(p, ".k-screenshot-update-now")
        # Held by the server part-way: the page shows the share received so far.
        share = held * 100 // len(package)
        wait_until(lambda: self.page(p, "return document.querySelector("
                                        "'[role=progressbar]')?.getAttribute('aria-valuenow')")
                   == str(share), 20, what="the progress on the page")
        progress = [e["payload"] for e in p.control.events("update_progress")]
        self.assertEqual(progress, sorted(set(progress)))
        self.assertEqual(progress[-1], share)
        wait_until(lambda: self.stored(p, "forbidden") is True, 10, what="the block saved")
        self.assertTrue(self.page(p, "return document.querySelector("
                                     "'.k-screenshot-update-now').disabled"))
        self.shoot(p, "update-e2e-downloading.png")
        pid = p.proc.pid
        refused = len(self.logged_lines(p, "[更新] 更新检查失败"))
        self.server.release()

        # The signature fails after the last byte: the program restarts in place and its main
        # page loads again; the new start's check clears the block and offers the release again.
        wait_until(lambda: self.logged(p, "[更新] 下载并安装更新失败"), 30, what="the failure")
        wait_until(lambda: self.control_gone(p), 30, what="the old start's end")
        p.control.connect(30)
        p.wait_page_loaded("main", 60)
        self.assertEqual(p.proc.pid, pid)
        wait_until(lambda: len(self.logged_lines(p, "[更新] 更新检查失败")) > refused, 20,
                   what="the new start's check")
        self.assertIs(self.stored(p, "forbidden"), False)
        self.assertFalse(self.marker.exists())

        # Now the download verifies: the installer runs, the program ends with 0, and nothing of
        # the package stays behind.
        self.open_window(p)
        self.click(p, ".k-screenshot-update-now")
        self.assertEqual(p.proc.wait(60), 0)
        wait_until(self.marker.exists, 10, what="installer marker")
        self.assertEqual(self.marker.read_text().splitlines(),
                         ["700", "/P", "/R", "/UPDATE", "/ARGS", "--autostart"])
        self.assertEqual(self.kept(p), [])
        self.assertIsNone(self.stored(p, "update_info"))

    def test_focus_changes_during_a_slow_download_download_once_and_a_restart_keeps_no_stale_package(self):
        self.publish(self.package, notes=NOTES)
        # The download of the check at start takes a while; later ones answer at once.
        self.server.route("/package.bin", Reply(body=self.package, delay=8),
                          Reply(body=self.package))
        p = self.start("--autostart")
        wait_until(lambda: self.server.asked("/package.bin") == 1, 20, what="the download started")
        # The checks of three focus changes of the main window find the download under way.
        for n in range(1, 4):
            self.assertEqual(p.control.invoke("check_update"), {"ok": True, "value": None})
            self.assertEqual(len(self.logged_lines(p, "[更新] 更新正在下载，不重复下载")), n)
        self.assertEqual(self.server.asked("/package.bin"), 1)
        # Only the one download's part file so far.
        self.assertEqual([f.suffix for f in self.kept(p)], [".part"])
        wait_until(lambda: self.logged(p, "[更新] 更新数据已保存到临时文件"), 20,
                   what="the package kept",
                   describe=lambda: (self.kept(p), self.logged_lines(p, "[更新]")[-8:]))
        self.assertEqual(self.server.asked("/package.bin"), 1)
        first = self.kept(p)
        self.assertEqual(len(first), 1, first)
        self.assertEqual(first[0].read_bytes(), self.package)
        self.assertEqual(len(self.server.of("GET", "/" + MANIFEST_PATH)), 4)
        self.assertEqual(p.stop(), 0)
        kept_lines = len(self.logged_lines(p, "[更新] 更新数据已保存到临时文件"))

        # A package of an earlier run, and one a download cut off left behind.
        folder = first[0].parent
        left = [folder / "kelvo-screenshot_update_1.tmp",
                folder / ".update-1.3.0-linux-x86_64.package.7-1-00000000.part"]
        for f in left:
            f.write_bytes(b"left behind")
        again = self.start("--autostart", home=p.home)
        wait_until(lambda: len(self.logged_lines(again, "[更新] 更新数据已保存到临时文件"))
                   == kept_lines + 1, 20,
                   what="the package kept by the new start")
        now = self.kept(again)
        self.assertEqual(len(now), 1, now)
        self.assertNotIn(now[0], first + left)
        self.assertEqual(now[0].read_bytes(), self.package)

    def control_gone(self, p):
        """Whether the program that the control channel reached has ended (then closed)."""
        try:
            p.control.request("windows")
            return False
        except OSError:
            p.control.sock.close()
            p.control.sock = None
            return True

    def logged_lines(self, p, text):
        return [line for line in p.log_lines() if text in line]


if __name__ == "__main__":
    unittest.main()
