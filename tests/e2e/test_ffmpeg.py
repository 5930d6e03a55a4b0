"""FFmpeg at start in the real program: Debian's ffmpeg on PATH is used as it is; without one,
the configured archive is downloaded from a loopback server, checked and unpacked into the
program's own sidecar folder, and a user who asked to record meanwhile is told when it is ready;
broken downloads and hostile archives fail with their texts and leave nothing behind. The
microphone listing asks the private sound server."""

import hashlib
import io
import json
import os
import re
import subprocess
import tempfile
import zipfile
from pathlib import Path

from harness import ProgramTest, wait_until
from loopback import Loopback, Reply

ARCHIVE = "/zu-vurerodudu-sidecar/ffmpeg-linux_x64.zip"
RUNS_FFMPEG = b'#!/bin/sh\nexec /usr/bin/ffmpeg "$@"\n'


def archive(entries):
    """A zip of (name, data, unix mode or None) entries, deflated, names as they stand."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (mode or 0) << 16
            z.writestr(info, data)
    return buffer.getvalue()


GOOD = archive([("ffmpeg-7.1/", b"", 0o40755),
                ("ffmpeg-7.1/bin/ffmpeg", RUNS_FFMPEG, 0o100755),
                ("ffmpeg-7.1/bin/ffprobe", RUNS_FFMPEG, 0o100755),
                ("ffmpeg-7.1/doc/README.txt", b"docs", 0o100644)])


def digest(data):
    return hashlib.sha256(data).hexdigest()


class FfmpegTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A PATH like the machine's, without FFmpeg.
        cls.bin = Path(tempfile.mkdtemp(prefix="kelvo-noffmpeg-"))
        for folder in ("/usr/local/bin", "/usr/bin", "/usr/sbin"):
            for entry in os.scandir(folder):
                target = cls.bin / entry.name
                if entry.name.startswith(("ffmpeg", "ffprobe", "ffplay")) or target.exists():
                    continue
                target.symlink_to(entry.path)
        cls.server = Loopback()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        subprocess.run(["rm", "-rf", str(cls.bin)], check=False)
        super().tearDownClass()

    def start(self, path=None, digest_of=None, wait_loaded=True):
        env = {"KELVO_FFMPEG_ARCHIVE_URL": self.server.base + ARCHIVE,
               "KELVO_FFMPEG_ARCHIVE_SHA256": digest(digest_of) if digest_of is not None else ""}
        if path:
            env["PATH"] = path
        return self.launch(env=env, wait_loaded=wait_loaded)

    def line(self, p, text, timeout=30):
        return wait_until(lambda: [l for l in p.log_lines() if text in l], timeout,
                          what=f"the log line {text!r}")

    def installed(self, p):
        store = p.app_data / "store.json"
        return store.exists() and json.loads(store.read_text()).get("ffmpeg_installed")

    def sidecars(self, p):
        folder = p.local_data / ".native-sidecars"
        if not folder.exists():
            return []
        # The record of what was installed is not a program.
        return sorted(e.name for e in folder.iterdir() if e.name != ".installed.json")


class WithFfmpegOnPath(FfmpegTest):
    sound = True

    def test_debian_ffmpeg_is_used_and_nothing_is_downloaded(self):
        self.server.route(ARCHIVE, Reply(body=GOOD))
        p = self.start(digest_of=GOOD)
        wait_until(lambda: self.installed(p), 30, what="ffmpeg_installed")
        self.line(p, "[录屏] FFmpeg 已存在，无需重新下载")
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.sidecars(p), [])

        # The microphones: the null and the sine source, no monitor of a sink.
        r = p.control.invoke("get_audio_devices_event")
        self.assertTrue(r["ok"], r)
        devices = r["value"]["microphone"]
        self.assertEqual([d["name"] for d in devices],
                         [self.sound_server.SILENCE, self.sound_server.MICROPHONE])
        self.assertEqual([list(d) for d in devices],
                         [["index", "name", "is_default", "description"]] * 2)
        self.assertEqual([d["is_default"] for d in devices], [False, True])
        # Each with the description the server gives it for people.
        described = {}
        for block in self.sound_server.run(["pactl", "list", "sources"]).stdout.decode().split(
                "\nSource #"):
            name = re.search(r"^\s*Name: (.+)$", block, re.M)
            text = re.search(r"^\s*Description: (.+)$", block, re.M)
            if name and text:
                described[name.group(1)] = text.group(1)
        self.assertEqual([d["description"] for d in devices], [described[d["name"]] for d in devices])
        self.assertTrue(all(d["description"] for d in devices), devices)
        listed = self.sound_server.run(["pactl", "list", "short", "sources"]).stdout.decode()
        names = [row.split("\t")[1] for row in listed.splitlines()]
        self.assertEqual([d["index"] for d in devices], [names.index(d["name"]) for d in devices])


class WithoutFfmpeg(FfmpegTest):
    def test_the_archive_is_installed_and_a_waiting_user_is_told(self):
        self.server.route(ARCHIVE, Reply(body=GOOD, stall=len(GOOD) // 2))
        before = self.server.asked(ARCHIVE)
        p = self.start(path=str(self.bin), digest_of=GOOD)
        wait_until(lambda: self.server.asked(ARCHIVE) > before, 30, what="the archive requested")
        # A recording asked for while the download runs: the initialising modal.
        r = p.control.invoke("screen_recording_panel_loaded_event")
        self.assertTrue(r["ok"], r)
        r = p.control.invoke("open_screen_recording_event")
        self.assertTrue(r["ok"], r)
        wait_until(lambda: (p.control.windows().get("modal_window_init") or {}).get("visible"),
                   15, what="the initialising modal")
        self.assertFalse(self.installed(p))
        self.server.release()
        wait_until(lambda: [l for l in p.control.windows() if l.startswith("modal_window")]
                   == ["modal_window_init_complete"], 30, what="the completion modal alone")
        wait_until(lambda: self.installed(p), 15, what="ffmpeg_installed")
        self.line(p, "[录屏] FFmpeg 安装成功")
        self.line(p, "[录屏] FFmpeg安装验证成功")
        self.assertEqual(self.sidecars(p), ["ffmpeg", "ffprobe"])
        sidecar = p.local_data / ".native-sidecars" / "ffmpeg"
        out = subprocess.run([str(sidecar), "-version"], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertTrue(out.stdout.startswith(b"ffmpeg version"))
        self.assertEqual(self.server.asked(ARCHIVE), before + 1)

    def test_failed_installs_leave_nothing_behind(self):
        html = b"<!doctype html><title>Not found</title><p>Nothing here</p>"
        escape = archive([("ffmpeg-7.1/bin/ffmpeg", RUNS_FFMPEG, 0o100755),
                          ("../../escape.txt", b"out of the folder", 0o100644)])
        link = archive([("ffmpeg-7.1/bin/ffmpeg", b"/usr/bin/ffmpeg", 0o120777)])
        cases = [
            ("404", Reply(status=404, body=b"missing"), GOOD, "Failed to download ffmpeg"),
            ("HTML with 200", Reply(body=html, content_type="text/html"), html,
             "Failed to read ZIP archive"),
            ("wrong digest", Reply(body=GOOD), GOOD + b"x",
             "The FFmpeg archive's SHA-256 digest does not match"),
            ("no digest", Reply(body=GOOD), None,
             "No SHA-256 digest is configured for the FFmpeg archive"),
            ("truncated", Reply(body=GOOD, truncate=len(GOOD) // 2), GOOD,
             "Failed to write ffmpeg download to file"),
            ("escaping entry", Reply(body=escape), escape, "Failed to unpack ffmpeg"),
            ("symlink entry", Reply(body=link), link, "Failed to unpack ffmpeg"),
        ]
        for name, reply, configured, text in cases:
            with self.subTest(name):
                self.server.route(ARCHIVE, reply)
                before = self.server.asked(ARCHIVE)
                p = self.start(path=str(self.bin), digest_of=configured, wait_loaded=False)
                self.line(p, "[录屏] FFmpeg 安装失败: " + text)
                self.assertFalse(self.installed(p))
                self.assertEqual(self.sidecars(p), [])
                self.assertEqual([f for f in p.home.rglob("escape.txt")], [])
                self.assertNotIn("[录屏] FFmpeg 安装成功", "\n".join(p.log_lines()))
                # Without a digest to check against, nothing is downloaded.
                self.assertEqual(self.server.asked(ARCHIVE), before + (configured is not None))
                p.stop()
