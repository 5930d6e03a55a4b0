"""The stand-in local model server that the local-model tests run: its contract (health, tags,
show, pull with streamed progress, generate with streamed answers), its origin rule and its
knobs, and the text extraction that reads a real picture of text."""

import base64
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request
from pathlib import Path

from harness import wait_until

TOOL = Path(__file__).resolve().parent / "tools" / "model_server.py"
EXTRACT = "你的任务是从提供的图片中准确提取所有文字内容。请遵循以下指导原则："
ORIGIN = "kelvo://localhost"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StandIn:
    def __init__(self, *args):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        env = dict(os.environ, OLLAMA_HOST=f"127.0.0.1:{self.port}", OLLAMA_ORIGINS=ORIGIN)
        self.proc = subprocess.Popen([sys.executable, str(TOOL), "serve", *args], env=env)
        wait_until(self.up, 15, what="the stand-in server")

    def up(self):
        try:
            return self.request("/")[0] == 200
        except OSError:
            return False

    def request(self, path, body=None, headers=None, method=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, headers=headers or {},
                                     method=method)
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, r.read(), dict(r.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read(), dict(e.headers)

    def lines(self, path, body):
        status, data, _ = self.request(path, body)
        assert status == 200, status
        return [json.loads(l) for l in data.decode().splitlines()]

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(15)


def picture_of(text):
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "text.png"
        subprocess.run(["convert", "-size", "900x140", "xc:white", "-font", "Noto-Sans-CJK-SC",
                        "-pointsize", "48", "-fill", "black", "-annotate", "+20+90", text,
                        str(out)], check=True)
        return base64.b64encode(out.read_bytes()).decode()


class ModelServerTest(unittest.TestCase):
    def setUp(self):
        self.server = StandIn("--models", "m-listed")
        self.addCleanup(self.server.close)

    def test_contract(self):
        s = self.server
        status, body, _ = s.request("/api/version")
        self.assertEqual((status, "version" in json.loads(body)), (200, True))
        tags = json.loads(s.request("/api/tags")[1])
        self.assertEqual([m["name"] for m in tags["models"]], ["m-listed"])
        self.assertEqual(s.request("/api/show", {"name": "m-listed"})[0], 200)
        self.assertEqual(s.request("/api/show", {"name": "other"})[0], 404)

        pulled = s.lines("/api/pull", {"name": "hub/Model-gguf"})
        self.assertEqual(pulled[-1], {"status": "success"})
        progress = [l for l in pulled if "completed" in l]
        self.assertEqual(progress[-1]["completed"], progress[-1]["total"])
        self.assertEqual([l["completed"] for l in progress], sorted(l["completed"] for l in progress))
        tags = json.loads(s.request("/api/tags")[1])
        self.assertIn("hub/Model-gguf", [m["name"] for m in tags["models"]])

        answer = s.lines("/api/generate", {"model": "m", "prompt": "解释图片", "stream": True})
        self.assertTrue(answer[-1]["done"])
        self.assertTrue(all(not l["done"] for l in answer[:-1]))
        self.assertIn("解释图片", "".join(l["response"] for l in answer))

    def test_origins_and_preflights(self):
        s = self.server
        cases = [(ORIGIN, 204, ORIGIN), ("http://elsewhere", 403, None)]
        for origin, status, allowed in cases:
            with self.subTest(origin):
                got, _, headers = s.request("/api/generate", method="OPTIONS", headers={
                    "Origin": origin, "Access-Control-Request-Method": "POST",
                    "Access-Control-Request-Headers": "content-type"})
                self.assertEqual(got, status)
                self.assertEqual(headers.get("Access-Control-Allow-Origin"), allowed)
        _, _, headers = s.request("/api/tags", headers={"Origin": ORIGIN})
        self.assertEqual(headers.get("Access-Control-Allow-Origin"), ORIGIN)

    def test_the_extraction_reads_the_text_of_the_picture(self):
        image = picture_of("Hello 世界 2026")
        answer = self.server.lines("/api/generate", {"model": "m", "prompt": EXTRACT,
                                                     "images": [image], "stream": True})
        text = "".join(l["response"] for l in answer)
        self.assertIn("Hello", text)
        self.assertIn("2026", text)
        self.assertIn("世界", text.replace(" ", ""))

    def test_knobs_split_lines_and_failures(self):
        s = StandIn("--split", "--fail", "/api/tags")
        self.addCleanup(s.close)
        self.assertEqual(s.request("/api/tags")[0], 500)
        # Lines cut in two writes still read as whole lines.
        answer = s.lines("/api/generate", {"model": "m", "prompt": "x", "stream": True})
        self.assertTrue(answer[-1]["done"])
