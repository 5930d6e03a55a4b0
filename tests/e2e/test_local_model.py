"""The local model in the real program: the runtime is downloaded from a loopback server, checked
and unpacked into the program's own folder (0700 whatever the umask), its start script launches
the stand-in model server on the configured port, and the stop ends the processes that the
program started and nothing else; a stop during the download cancels it. The model size query
adds up a manifest of a loopback registry, and assistant dialogs open one window per request,
each shown once its own page has loaded."""

import hashlib
import io
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import urllib.request
import zipfile
from pathlib import Path

from harness import Control, ProgramTest, wait_until
from loopback import Loopback, Reply, json_reply

ARCHIVE = "/zu-vurerodudu-sidecar/ollama-intel-linux_x64.zip"
MANIFEST = "/v2/openbmb/minicpm-o2.6/manifests/8b"
STAND_IN = Path(__file__).resolve().parent / "tools" / "model_server.py"
RUNTIME = ["ollama", "ollama-lib", "ollama-serve.sh", "start-ollama.sh", "libggml.so",
           "libllama.so"]

# The server executable runs the stand-in; the start script launches it as the runtime's does.
SERVER = f"""#!/usr/bin/python3
import runpy, sys
sys.argv = ["{STAND_IN}"] + sys.argv[1:]
runpy.run_path("{STAND_IN}", run_name="__main__")
""".encode()
START = b"""#!/bin/sh
"$(pwd)/ollama-lib" serve --pid-file "$(pwd)/server-$$.pid" &
wait
"""


def runtime_archive():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        def add(name, data, mode, method=zipfile.ZIP_DEFLATED):
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            info.create_system = 3
            info.external_attr = mode << 16
            z.writestr(info, data)
        add("ollama", b"#!/bin/sh\nexit 0\n", 0o100755)
        add("ollama-lib", SERVER, 0o100755)
        add("ollama-serve.sh", b"#!/bin/sh\nexec ./ollama-lib serve\n", 0o100755)
        add("start-ollama.sh", START, 0o100644)
        # Libraries as large as an archive of the runtime must be at least.
        add("libggml.so", os.urandom(150_000), 0o100644, zipfile.ZIP_STORED)
        add("libllama.so", b"\x7fELF stand-in", 0o100644)
    return buffer.getvalue()


GOOD = runtime_archive()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.status, r.read()


def answers(port):
    try:
        return get(f"http://127.0.0.1:{port}/api/version", timeout=2)[0] == 200
    except OSError:
        return False


def group_of(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return int(stat.rsplit(")", 1)[1].split()[2])


def members(group):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and group_of(entry.name) == group:
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0] if (entry / "stat").exists() else "Z"
            if state != "Z":
                found.append(int(entry.name))
    return found


class LocalModelTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = Loopback()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        super().tearDownClass()

    def start(self, body=GOOD, digest_of=GOOD, **env):
        self.port = free_port()
        env.update(KELVO_LOCAL_MODEL_ARCHIVE_URL=self.server.base + ARCHIVE,
                   KELVO_LOCAL_MODEL_ARCHIVE_SHA256=hashlib.sha256(digest_of).hexdigest(),
                   KELVO_LOCAL_MODEL_PORT=str(self.port),
                   KELVO_MODEL_REGISTRY_HOST=self.server.base)
        return self.launch(env=env)

    def runtime(self, p):
        return p.local_data / ".native-sidecars" / "ollama"

    def statuses(self, p):
        return [e["payload"] for e in p.control.events("ollama_service_status")]

    def test_install_start_and_a_stop_that_ends_only_our_processes(self):
        self.server.route(ARCHIVE, Reply(body=GOOD))
        p = self.start()
        r = p.control.invoke("init_ollama_service", timeout_ms=90000)
        self.assertEqual(r, {"ok": True, "value": None})
        self.assertTrue(answers(self.port))
        folder = self.runtime(p)
        self.assertEqual(sorted(e.name for e in folder.iterdir() if not e.name.endswith(".pid")),
                         sorted(RUNTIME))
        # Downloading, then one step per entry, then done twice (unpacked; answering).
        wait_until(lambda: [s["step"] for s in self.statuses(p)].count("done") == 2, 10,
                   what="the second done")
        steps = self.statuses(p)
        kinds = [s["step"] for s in steps]
        first_extract = kinds.index("extracting")
        self.assertEqual(set(kinds[:first_extract]), {"downloading"})
        self.assertEqual(kinds[first_extract:], ["extracting"] * len(RUNTIME) + ["done", "done"])
        last = [s for s in steps if s["step"] == "downloading"][-1]
        self.assertEqual((last["downloaded"], last["total"], last["progress"]),
                         (len(GOOD), len(GOOD), 1.0))
        self.assertEqual([s["current"] for s in steps if s["step"] == "extracting"],
                         list(range(1, len(RUNTIME) + 1)))
        # The pages reach the stand-in from the program's own origin.
        origin = p.control.eval(f"""return fetch('http://127.0.0.1:{self.port}/api/tags')
            .then(r => r.ok ? 'ok' : 'status ' + r.status, e => String(e));""")
        self.assertEqual(origin, "ok")

        servers = [int(f.read_text()) for f in folder.glob("server-*.pid")]
        groups = {group_of(pid) for pid in servers} - {None}
        self.assertTrue(groups)
        # A process of the same name that this program did not start.
        decoy_dir = Path(tempfile.mkdtemp(prefix="kelvo-decoy-"))
        decoy = decoy_dir / "ollama-lib"
        shutil.copy("/bin/sleep", decoy)
        other = subprocess.Popen([str(decoy), "600"])
        try:
            r = p.control.invoke("stop_ollama_service", timeout_ms=60000)
            self.assertEqual(r, {"ok": True, "value": None})
            self.assertFalse(answers(self.port))
            for g in groups:
                wait_until(lambda: members(g) == [], 15, what=f"the end of group {g}")
            self.assertIsNone(other.poll())
        finally:
            other.kill()
            other.wait()
            shutil.rmtree(decoy_dir, ignore_errors=True)

        # Installed now: the next start needs no download and finds the server by its port.
        asked = self.server.asked(ARCHIVE)
        r = p.control.invoke("init_ollama_service", timeout_ms=90000)
        self.assertEqual(r, {"ok": True, "value": None})
        self.assertEqual(self.server.asked(ARCHIVE), asked)
        self.assertTrue(answers(self.port))
        self.assertEqual(p.control.invoke("stop_ollama_service", timeout_ms=60000)["ok"], True)
        wait_until(lambda: not answers(self.port), 15, what="the server stopped")

    def test_a_stop_during_the_download_cancels_it(self):
        self.server.route(ARCHIVE, Reply(body=GOOD, stall=len(GOOD) // 3))
        p = self.start()
        outcome = {}
        second = Control(p.socket_path)
        second.connect()

        def init():
            outcome["r"] = second.invoke("init_ollama_service", timeout_ms=90000)
        t = threading.Thread(target=init)
        t.start()
        wait_until(lambda: [s for s in self.statuses(p) if s["step"] == "downloading"], 30,
                   what="the download under way")
        r = p.control.invoke("stop_ollama_service", timeout_ms=60000)
        self.server.release()
        t.join(60)
        second.close()
        self.assertTrue(r["ok"], r)
        self.assertEqual(outcome["r"], {"ok": False, "value": "下载被取消"})
        # The download never had a name on the disk; nothing of it is left.
        self.assertEqual(list(self.runtime(p).iterdir()), [])
        self.assertTrue([l for l in p.log_lines() if "[Ollama] 检测到下载正在进行，取消下载" in l])
        self.assertFalse(answers(self.port))

    def test_broken_downloads_fail_with_their_texts(self):
        small = b"<html>gone</html>"
        cases = [
            ("404", Reply(status=404, body=b"missing"), GOOD, "下载失败，状态码: 404 Not Found",
             []),
            ("error page with 200", Reply(body=small, content_type="text/html"), small,
             "下载的 zip 文件体积异常，可能下载失败或链接失效", []),
            ("wrong digest", Reply(body=GOOD), GOOD + b"x",
             "下载的本地模型运行环境压缩包校验失败（SHA-256 摘要不符）", []),
        ]
        for name, reply, digest_of, text, left in cases:
            with self.subTest(name):
                self.server.route(ARCHIVE, reply)
                p = self.start(digest_of=digest_of)
                r = p.control.invoke("init_ollama_service", timeout_ms=60000)
                self.assertEqual(r, {"ok": False, "value": text})
                self.assertEqual(sorted(e.name for e in self.runtime(p).iterdir()), left)
                p.stop()

    def test_a_user_whose_umask_lets_the_group_write_gets_a_runtime_that_starts(self):
        self.server.route(ARCHIVE, Reply(body=GOOD))
        before = os.umask(0o002)
        try:
            p = self.start()
        finally:
            os.umask(before)
        r = p.control.invoke("init_ollama_service", timeout_ms=90000)
        self.assertEqual(r, {"ok": True, "value": None})
        self.assertTrue(answers(self.port))
        folder = self.runtime(p)
        modes = {path.relative_to(p.local_data).as_posix(): path.stat().st_mode & 0o777
                 for path in [folder.parent, folder] + [folder / n for n in RUNTIME]}
        self.assertEqual(modes, {".native-sidecars": 0o700, ".native-sidecars/ollama": 0o700,
                                 **{f".native-sidecars/ollama/{n}": 0o755 for n in
                                    ("ollama", "ollama-lib", "ollama-serve.sh")},
                                 **{f".native-sidecars/ollama/{n}": 0o644 for n in
                                    ("start-ollama.sh", "libggml.so", "libllama.so")}})
        self.assertEqual(p.control.invoke("stop_ollama_service", timeout_ms=60000)["ok"], True)
        wait_until(lambda: not answers(self.port), 15, what="the server stopped")

    def test_model_size_and_assistant_dialogs(self):
        p = self.start()
        manifests = [
            ("sizes", json_reply({"config": {"size": 10}, "layers": [{"size": 20}, {"size": 30}]}),
             {"ok": True, "value": 60}),
            ("a size as text", json_reply({"config": {"size": 10},
                                           "layers": [{"size": "20"}, {"size": 30}, {"size": -1},
                                                      {"size": 1.5}]}),
             {"ok": True, "value": 40}),
            ("empty", json_reply({}), {"ok": True, "value": 0}),
            ("error document", json_reply({"errors": [{"code": "NOT_FOUND"}]}, status=404),
             {"ok": True, "value": 0}),
        ]
        for name, reply, expected in manifests:
            with self.subTest(name):
                self.server.route(MANIFEST, reply)
                self.assertEqual(p.control.invoke("get_minicpm_v_model_size"), expected)
        wait_until(lambda: "Total size: 60 bytes\n" in p.stdout(), 10, what="the printed total")
        self.server.route(MANIFEST, Reply(body=b"<html>", content_type="text/html"))
        r = p.control.invoke("get_minicpm_v_model_size")
        self.assertFalse(r["ok"])

        # Two requests in a row: two windows, each with its own label and its own request.
        requests = [{"actionType": "extract", "base64Data": "data:image/png;base64,AAAA",
                     "qrcodeList": "[]"},
                    {"actionType": "qrcode", "base64Data": "",
                     "qrcodeList": json.dumps([{"codeType": "url", "content": "http://a"}])}]
        for request in requests:
            self.assertEqual(p.control.invoke("open_ai_dialog_event", request),
                             {"ok": True, "value": None})
        data = wait_until(lambda: (lambda d: d if len(d) == 2 else None)(
            p.control.events("dialog_data")), 30, what="two dialog_data events")
        labels = [e["target"] for e in data]
        self.assertEqual(len(set(labels)), 2)
        for event, request in zip(data, requests):
            self.assertEqual(event["payload"], {**request, "label": event["target"]})
            self.assertTrue(event["target"].startswith("ai_dialog_window_"))
        loaded = {e["source"] for e in p.control.events("ai_dialog_window_loaded")}
        self.assertEqual(loaded, set(labels))
        wait_until(lambda: all(p.control.windows()[l]["visible"] for l in labels), 10,
                   what="both dialogs shown")
        windows = p.control.windows()
        self.assertEqual((windows[labels[0]]["width"], windows[labels[0]]["height"]), (420, 240))

        # Closed dialogs are kept hidden and take the next requests: no webview piles up.
        def round_trip():
            before = len(p.control.events("dialog_data"))
            self.assertTrue(p.control.invoke("open_ai_dialog_event", requests[0])["ok"])
            wait_until(lambda: len(p.control.events("dialog_data")) > before, 10,
                       what="the dialog's data")
            label = p.control.events("dialog_data")[-1]["target"]
            wait_until(lambda: p.control.windows()[label]["visible"], 10, what="the dialog shown")
            self.assertTrue(p.control.invoke("close_ai_dialog_window", {"label": label})["ok"])
            wait_until(lambda: not p.control.windows()[label]["visible"], 10,
                       what="the dialog hidden")
        for label in labels:
            self.assertTrue(p.control.invoke("close_ai_dialog_window", {"label": label})["ok"])
        round_trip()
        first = settled_private(p.proc.pid)
        for _ in range(49):
            round_trip()
        dialogs = [l for l in p.control.windows() if l.startswith("ai_dialog_window_")]
        self.assertEqual(len(dialogs), 2)
        # A view kept per round trip would add about 18 MB each time (900 MB over 49); what the
        # pages' heaps hold between collections moves the figure by up to about 35 MB on a busy
        # machine.
        self.assertLess(settled_private(p.proc.pid) - first, 60 * 1024 * 1024)


def private_of(root):
    """Private written memory in bytes of a process and all its descendants (web processes).
    Neither the proportional size nor the private clean pages: library pages that no other
    process maps count as private, and both figures move by tens of megabytes whenever another
    program on the machine that maps the same libraries (another web process) starts or ends,
    which says nothing of what the program itself holds."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Private_Dirty:"):
                    total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


def settled_private(root):
    """The lowest of the samples taken until two in a row differ by less than a megabyte (a
    collection of the pages' heap moves it by tens of megabytes either way)."""
    samples = [private_of(root)]

    def settled():
        samples.append(private_of(root))
        return abs(samples[-1] - samples[-2]) < 1024 * 1024 and len(samples) >= 5
    try:
        wait_until(settled, 10, interval=0.2, what="a settled memory figure")
    except AssertionError:
        pass
    return min(samples)
