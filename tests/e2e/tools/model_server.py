#!/usr/bin/env python3
"""A stand-in local model server for the tests: it speaks the HTTP contract that the program and
its pages rely on, on loopback.

    GET  /               200 "Ollama is running" (the health check)
    GET  /api/version    {"version"}
    GET  /api/tags       {"models": [{"name", "model", "size", "digest"}]}
    GET  /api/ps         {"models": []}
    POST /api/show       {"name"} -> the model's details, 404 for an unknown model
    POST /api/pull       {"name"} -> one JSON object per line: status, digest/total/completed
                         while the layer comes, "success" last; the model is listed afterwards
    POST /api/generate   {"prompt", "images", "stream", ...} -> the answer in pieces, one JSON
                         object per line with "response", the last with "done" true

For the text extraction prompt the answer is the text of the image as Tesseract reads it
(Simplified Chinese and English); any other prompt gets a fixed text that names the request.
Cross-origin requests are answered for the origins of OLLAMA_ORIGINS (comma-separated, "*" for
any) and refused for others; preflights included.

Where it listens: --listen, else OLLAMA_HOST ("127.0.0.1:11434" form), else 127.0.0.1:11434.
Knobs, as options or STANDIN_* variables: --models (comma-separated names listed at start),
--slow SECONDS (pause before each streamed line), --fail PATH[,PATH] (those paths answer 500),
--split (each streamed line goes out in two writes, cut mid-object), --pid-file FILE,
--record FILE (each generate and pull request appended as one JSON line {"path", "body"}),
--stall-first-pull SECONDS (the first pull stops halfway for that long). A pull resumes where the
last one for the same name stopped, as a partial download does.
"""

import argparse
import base64
import binascii
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EXTRACT_MARK = "准确提取所有文字内容"


def options(argv):
    env = os.environ.get
    p = argparse.ArgumentParser(description="stand-in local model server")
    p.add_argument("command", nargs="?", default="serve")
    p.add_argument("--listen", default=env("OLLAMA_HOST") or "127.0.0.1:11434")
    p.add_argument("--origins", default=env("OLLAMA_ORIGINS", ""))
    p.add_argument("--models", default=env("STANDIN_MODELS", ""))
    p.add_argument("--slow", type=float, default=float(env("STANDIN_SLOW") or 0))
    p.add_argument("--fail", default=env("STANDIN_FAIL", ""))
    p.add_argument("--split", action="store_true", default=bool(env("STANDIN_SPLIT")))
    p.add_argument("--pid-file", default=env("STANDIN_PID_FILE"))
    p.add_argument("--record", default=env("STANDIN_RECORD"))
    p.add_argument("--stall-first-pull", type=float,
                   default=float(env("STANDIN_STALL_FIRST_PULL") or 0))
    return p.parse_args(argv)


def read_image_text(images):
    """The text of the first image, as Tesseract reads it; empty when there is none."""
    for item in images or []:
        data = str(item).strip()
        if data.startswith("data:"):
            data = data.split(",", 1)[-1]
        try:
            raw = base64.b64decode(data, validate=False)
        except (binascii.Error, ValueError):
            continue
        with tempfile.NamedTemporaryFile(suffix=".png") as f:
            f.write(raw)
            f.flush()
            # One thread: on a loaded machine Tesseract's spinning worker threads take minutes
            # for what one thread reads in a second.
            out = subprocess.run(["tesseract", f.name, "-", "-l", "chi_sim+eng"],
                                 capture_output=True, timeout=120,
                                 env={**os.environ, "OMP_THREAD_LIMIT": "1"})
        if out.returncode == 0:
            return out.stdout.decode("utf-8", "replace").strip()
    return ""


def answer_for(request):
    prompt = str(request.get("prompt", ""))
    if EXTRACT_MARK in prompt:
        return read_image_text(request.get("images"))
    first = prompt.strip().splitlines()[0] if prompt.strip() else ""
    return f"Stand-in answer to the request: {first[:60]}"


class Server:
    def __init__(self, opts):
        self.opts = opts
        self.origins = [o.strip() for o in opts.origins.split(",") if o.strip()]
        self.failing = {p.strip() for p in opts.fail.split(",") if p.strip()}
        self.models = [m.strip() for m in opts.models.split(",") if m.strip()]
        self.lock = threading.Lock()
        self.pulled = {}  # name -> bytes of the layer done so far
        self.pulls = 0

    def record(self, path, body):
        if not self.opts.record:
            return
        with self.lock, open(self.opts.record, "a", encoding="utf-8") as f:
            f.write(json.dumps({"path": path, "body": body}, ensure_ascii=False) + "\n")

    def origin_allowed(self, origin):
        return "*" in self.origins or origin in self.origins

    def model_entry(self, name):
        return {"name": name, "model": name, "size": 5_500_000_000,
                "digest": "0" * 64, "details": {"format": "gguf", "family": "stand-in"}}


def handler_for(server):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        # ---- plumbing ----
        def cors(self):
            """The CORS headers for an allowed origin; False when the origin is refused."""
            origin = self.headers.get("Origin")
            if origin is None:
                return True
            if not server.origin_allowed(origin):
                return False
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")
            return True

        def begin(self, status, content_type, length=None):
            self.send_response(status)
            self.cors()
            self.send_header("Content-Type", content_type)
            if length is None:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(length))
            self.end_headers()

        def whole(self, status, value, content_type="application/json"):
            body = value if isinstance(value, bytes) else json.dumps(value, ensure_ascii=False).encode()
            self.begin(status, content_type, len(body))
            self.wfile.write(body)

        def chunk(self, data):
            self.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
            self.wfile.flush()

        def stream(self, objects):
            self.begin(200, "application/x-ndjson")
            for obj in objects:
                if server.opts.slow:
                    time.sleep(server.opts.slow)
                line = (json.dumps(obj, ensure_ascii=False) + "\n").encode()
                if server.opts.split and len(line) > 2:
                    # A pause between the halves, so that the reader gets them apart.
                    self.chunk(line[: len(line) // 2])
                    time.sleep(0.02)
                    self.chunk(line[len(line) // 2:])
                else:
                    self.chunk(line)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

        def body(self):
            n = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(n) if n else b""
            try:
                return json.loads(raw or b"{}")
            except ValueError:
                return None

        def refused(self):
            origin = self.headers.get("Origin")
            if origin is not None and not server.origin_allowed(origin):
                self.send_response(403)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return True
            if self.path.split("?")[0] in server.failing:
                self.whole(500, {"error": "stand-in failure"})
                return True
            return False

        # ---- methods ----
        def do_OPTIONS(self):
            if self.refused():
                return
            self.send_response(204)
            self.cors()
            self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS")
            self.send_header("Access-Control-Allow-Headers",
                             self.headers.get("Access-Control-Request-Headers") or "Content-Type")
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            if self.refused():
                return
            path = self.path.split("?")[0]
            if path == "/":
                self.whole(200, b"Ollama is running", "text/plain; charset=utf-8")
            elif path == "/api/version":
                self.whole(200, {"version": "0.0.0-stand-in"})
            elif path == "/api/tags":
                with server.lock:
                    models = [server.model_entry(m) for m in server.models]
                self.whole(200, {"models": models})
            elif path == "/api/ps":
                self.whole(200, {"models": []})
            else:
                self.whole(404, {"error": "not found"})

        def do_POST(self):
            if self.refused():
                return
            path = self.path.split("?")[0]
            request = self.body()
            if request is None:
                self.whole(400, {"error": "invalid JSON"})
                return
            name = str(request.get("name") or request.get("model") or "")
            if path in ("/api/pull", "/api/generate"):
                server.record(path, request)
            if path == "/api/show":
                with server.lock:
                    known = name in server.models
                if known:
                    self.whole(200, {"modelfile": f"FROM {name}", "details": {"format": "gguf"}})
                else:
                    self.whole(404, {"error": f"model '{name}' not found"})
            elif path == "/api/pull":
                self.pull(name)
            elif path == "/api/generate":
                self.generate(request)
            else:
                self.whole(404, {"error": "not found"})

        def pull(self, name):
            total, layer = 4_000_000, "sha256:" + "ab" * 32
            with server.lock:
                server.pulls += 1
                stall = server.opts.stall_first_pull if server.pulls == 1 else 0
                start = server.pulled.get(name, 0)

            def lines():
                yield {"status": "pulling manifest"}
                for completed in range(0, total + 1, total // 4):
                    if completed < start:
                        continue
                    with server.lock:
                        server.pulled[name] = max(server.pulled.get(name, 0), completed)
                    yield {"status": f"pulling {layer[7:19]}", "digest": layer,
                           "total": total, "completed": completed}
                    if stall and completed >= total // 2:
                        time.sleep(stall)
                        return
                yield {"status": "verifying sha256 digest"}
                yield {"status": "writing manifest"}
                with server.lock:
                    if name and name not in server.models:
                        server.models.append(name)
                yield {"status": "success"}
            try:
                self.stream(lines())
            except OSError:
                pass  # the client gave up on this request

        def generate(self, request):
            model = str(request.get("model", ""))
            text = answer_for(request)
            if request.get("stream") is False:
                self.whole(200, {"model": model, "response": text, "done": True,
                                 "context": [1, 2, 3]})
                return
            pieces = [text[i:i + 8] for i in range(0, len(text), 8)] or [""]

            def lines():
                for piece in pieces:
                    yield {"model": model, "response": piece, "done": False}
                yield {"model": model, "response": "", "done": True, "done_reason": "stop",
                       "context": [1, 2, 3]}
            self.stream(lines())

    return Handler


def listen_address(text):
    text = text.removeprefix("http://")
    host, _, port = text.rpartition(":")
    return (host or "127.0.0.1", int(port or 11434))


def main(argv):
    opts = options(argv)
    httpd = ThreadingHTTPServer(listen_address(opts.listen), handler_for(Server(opts)))
    httpd.daemon_threads = True
    if opts.pid_file:
        with open(opts.pid_file, "w") as f:
            f.write(str(os.getpid()))
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
