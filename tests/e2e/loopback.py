"""An HTTP server on loopback for the end-to-end tests: the stand-in for every remote service.

It serves files from a folder and answers per path with scripted replies or handlers: any
status and headers, a body without Content-Length, a body cut short, an answer after a delay,
an answer that stalls until released, a redirect. Every request is logged for the test to read.

    with Loopback(root=folder) as server:          # or server = Loopback(); ...; server.close()
        server.route("/a.json", Reply(body=b"{}"))
        server.route("/flaky", Reply(status=500), Reply(body=b"ok"))   # in turn, the last repeats
        server.route("/big.bin", Reply(body=data, truncate=1000))      # closes after 1000 bytes
        server.route("/slow", Reply(body=b"x", delay=2))
        server.route("/hang", Reply(body=data, stall=100))              # 100 bytes, then waits
        server.route("/old", redirect("/new"))
        server.route("/api/", lambda request: Reply(body=request.body), prefix=True)
        ... server.base ("http://127.0.0.1:<port>"), server.host ("127.0.0.1:<port>")
        server.asked("/a.json"), server.of("POST", "/api/"), server.requests, server.release()
"""

import atexit
import json
import mimetypes
import socket
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, unquote, urlsplit


@dataclass
class Reply:
    """One scripted answer.

    length: send Content-Length (False: the body ends when the connection closes).
    truncate: send only that many bytes of the body (after the full Content-Length), then close.
    delay: seconds to wait before answering. stall: send the headers and that many bytes of the
    body, then hold the connection until release() or close()."""
    status: int = 200
    body: bytes | str = b""
    content_type: str = "application/octet-stream"
    headers: dict = field(default_factory=dict)
    length: bool = True
    truncate: int | None = None
    delay: float = 0
    stall: int | None = None

    def data(self):
        return self.body.encode() if isinstance(self.body, str) else bytes(self.body)


def json_reply(value, status=200, **kw):
    return Reply(status=status, body=json.dumps(value, ensure_ascii=False).encode(),
                 content_type="application/json", **kw)


def redirect(location, status=302):
    return Reply(status=status, headers={"Location": location}, content_type="text/plain")


@dataclass
class Request:
    method: str
    path: str       # unquoted, without the query
    query: dict     # name -> [values]
    target: str     # the request target as sent
    headers: object  # case-insensitive: request.headers.get("Content-Type")
    body: bytes


def closed_port():
    """A loopback port on which nothing listens, held for the life of the process so that no
    other server can take it: a connection to it is refused at once."""
    global _closed
    if _closed is None:
        _closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        _closed.bind(("127.0.0.1", 0))
        atexit.register(_closed.close)
    return _closed.getsockname()[1]


_closed = None


class Loopback:
    def __init__(self, root=None, cors=True):
        self.root = Path(root).resolve() if root else None
        self.cors = cors
        self.requests = []
        self._routes = {}    # path -> [replies or handlers]
        self._prefixes = {}  # prefix -> [replies or handlers]
        self._lock = threading.Lock()
        self._closing = threading.Event()
        self._stalled = threading.Event()  # set to let the answers stalled so far finish
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def handle_any(self):
                server._serve(self)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.host = f"127.0.0.1:{self.httpd.server_address[1]}"
        self.base = f"http://{self.host}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def route(self, path, *answers, prefix=False):
        """Answers requests for path (or every path under it) with the answers in turn, the last
        one repeating. An answer is a Reply or a function of the Request that returns one."""
        if not answers:
            raise ValueError("route needs at least one answer")
        with self._lock:
            (self._prefixes if prefix else self._routes)[path] = list(answers)

    def release(self):
        """Lets the answers stalled so far finish; later ones stall again."""
        with self._lock:
            stalled, self._stalled = self._stalled, threading.Event()
        stalled.set()

    def asked(self, path, method=None):
        return sum(1 for r in self.requests
                   if r.path == path and (method is None or r.method == method))

    def of(self, method, prefix):
        return [r for r in self.requests if r.method == method and r.path.startswith(prefix)]

    def close(self):
        self._closing.set()
        self._stalled.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    # ---- serving ------------------------------------------------------------------------------

    def _answer_for(self, request):
        with self._lock:
            answers = self._routes.get(request.path)
            if answers is None:
                matches = [p for p in self._prefixes if request.path.startswith(p)]
                answers = self._prefixes[max(matches, key=len)] if matches else None
            if answers is not None:
                answer = answers.pop(0) if len(answers) > 1 else answers[0]
                return answer(request) if callable(answer) else answer
        if self.root and request.method in ("GET", "HEAD"):
            file = (self.root / request.path.lstrip("/")).resolve()
            if file.is_relative_to(self.root) and file.is_file():
                kind = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
                return Reply(body=file.read_bytes(), content_type=kind)
        return Reply(status=404, content_type="text/plain", body=b"not found")

    def _serve(self, h):
        parts = urlsplit(h.path)
        request = Request(h.command, unquote(parts.path), parse_qs(parts.query), h.path,
                          h.headers, _read_body(h))
        self.requests.append(request)
        if h.command == "OPTIONS" and self.cors:  # a page's preflight
            return self._send(h, Reply(status=204, content_type="text/plain"))
        self._send(h, self._answer_for(request))

    def _send(self, h, reply):
        if reply.delay and self._closing.wait(reply.delay):
            return
        body = reply.data()
        h.send_response(reply.status)
        h.send_header("Content-Type", reply.content_type)
        if self.cors:
            h.send_header("Access-Control-Allow-Origin", "*")
            h.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS")
            h.send_header("Access-Control-Allow-Headers",
                          h.headers.get("Access-Control-Request-Headers", "*"))
        for name, value in reply.headers.items():
            h.send_header(name, str(value))
        if reply.length:
            h.send_header("Content-Length", str(len(body)))
        h.send_header("Connection", "close")
        h.end_headers()
        h.close_connection = True
        if h.command == "HEAD":
            return
        try:
            if reply.stall is not None:
                with self._lock:
                    stalled = self._stalled
                h.wfile.write(body[:reply.stall])
                h.wfile.flush()
                stalled.wait(120)
                body = body[reply.stall:]
            h.wfile.write(body if reply.truncate is None else body[:reply.truncate])
            h.wfile.flush()
        except OSError:
            pass  # the client went away


def _read_body(h):
    if h.headers.get("Transfer-Encoding", "").lower() == "chunked":
        out = bytearray()
        while (size := int(h.rfile.readline().split(b";")[0].strip() or b"0", 16)) > 0:
            out += h.rfile.read(size)
            h.rfile.readline()
        while h.rfile.readline().strip():
            pass  # trailers
        return bytes(out)
    length = int(h.headers.get("Content-Length") or 0)
    return h.rfile.read(length) if length else b""
