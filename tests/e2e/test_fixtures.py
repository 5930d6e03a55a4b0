"""The shared fixtures of the end-to-end tests do what the other tests rely on: the loopback
server answers as scripted, a program started by the harness reaches none of the maker's real
hosts, and the private sound server has its speakers, silence and microphone, handed to the
program."""

import http.client
import math
import re
import socket
import struct
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

from harness import ROOT, ProgramTest, remote_addresses, wait_until
from loopback import Loopback, Reply, closed_port, json_reply, redirect


def fetch(server, path, method="GET", body=None, headers=None):
    """(status, headers, body) of one request, without following redirects."""
    c = http.client.HTTPConnection("127.0.0.1", int(server.host.split(":")[1]), timeout=30)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, r.headers, r.read()
    finally:
        c.close()


class LoopbackServer(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-loopback-"))
        (self.root / "static").mkdir()
        (self.root / "static" / "a.json").write_text('{"a": 1}')
        (self.root.parent / f"{self.root.name}-outside.txt").write_text("secret")
        self.addCleanup(lambda: (self.root.parent / f"{self.root.name}-outside.txt").unlink())
        self.server = Loopback(self.root)
        self.addCleanup(self.server.close)

    def test_files_scripted_replies_in_turn_handlers_and_the_log(self):
        s = self.server
        status, headers, body = fetch(s, "/static/a.json?v=2")
        self.assertEqual((status, headers["Content-Type"], body), (200, "application/json",
                                                                   b'{"a": 1}'))
        self.assertEqual(headers["Content-Length"], "8")
        for path in ("/static/missing", "/static", f"/../{self.root.name}-outside.txt"):
            self.assertEqual(fetch(s, path)[0], 404, path)

        s.route("/static/a.json", Reply(status=503, headers={"Retry-After": "1"}),
                json_reply({"ok": True}))
        status, headers, _ = fetch(s, "/static/a.json")
        self.assertEqual((status, headers["Retry-After"]), (503, "1"))
        for _ in range(2):  # the last answer repeats
            self.assertEqual(fetch(s, "/static/a.json")[::2], (200, b'{"ok": true}'))

        s.route("/api/", lambda r: json_reply({"echo": r.body.decode(), "q": r.query}),
                prefix=True)
        s.route("/api/v1/", lambda r: Reply(body=b"deeper"), prefix=True)
        self.assertEqual(fetch(s, "/api/x?q=1", "POST", b"hello")[2],
                         b'{"echo": "hello", "q": {"q": ["1"]}}')
        self.assertEqual(fetch(s, "/api/v1/y")[2], b"deeper")
        # A page's preflight is answered for every path.
        status, headers, _ = fetch(s, "/api/x", "OPTIONS",
                                   headers={"Access-Control-Request-Headers": "content-type"})
        self.assertEqual((status, headers["Access-Control-Allow-Headers"]), (204, "content-type"))

        posted = s.of("POST", "/api/")
        self.assertEqual([(r.path, r.target, r.body) for r in posted],
                         [("/api/x", "/api/x?q=1", b"hello")])
        self.assertEqual(posted[0].headers.get("content-length"), "5")
        self.assertEqual(s.asked("/static/a.json"), 4)
        self.assertEqual(s.asked("/static/a.json", method="POST"), 0)

    def test_faults_a_missing_length_a_short_body_a_redirect_a_delay_and_a_stall(self):
        s = self.server
        data = bytes(range(256)) * 40
        s.route("/unsized", Reply(body=data, length=False))
        status, headers, body = fetch(s, "/unsized")
        self.assertEqual((status, headers["Content-Length"], body), (200, None, data))

        s.route("/short", Reply(body=data, truncate=1000))
        c = http.client.HTTPConnection("127.0.0.1", int(s.host.split(":")[1]), timeout=30)
        c.request("GET", "/short")
        r = c.getresponse()
        self.assertEqual(r.headers["Content-Length"], str(len(data)))
        with self.assertRaises(http.client.IncompleteRead) as cut:
            r.read()
        self.assertEqual(len(cut.exception.partial), 1000)
        c.close()

        s.route("/old", redirect("/static/a.json", status=301))
        status, headers, _ = fetch(s, "/old")
        self.assertEqual((status, headers["Location"]), (301, "/static/a.json"))
        with urllib.request.urlopen(s.base + "/old", timeout=30) as followed:
            self.assertEqual(followed.read(), b'{"a": 1}')

        s.route("/slow", Reply(body=b"late", delay=0.3))
        t0 = time.monotonic()
        self.assertEqual(fetch(s, "/slow")[2], b"late")
        self.assertGreaterEqual(time.monotonic() - t0, 0.3)

        # A stall: the headers and the first bytes come, the rest only once released.
        s.route("/hang", Reply(body=data, stall=100))
        with socket.create_connection(("127.0.0.1", int(s.host.split(":")[1])), 30) as c:
            c.sendall(b"GET /hang HTTP/1.1\r\nHost: x\r\n\r\n")
            got = b""
            while not got.endswith(data[:100]):
                got += c.recv(65536)
            c.settimeout(0.2)
            with self.assertRaises(socket.timeout):
                c.recv(65536)
            s.release()
            c.settimeout(30)
            while chunk := c.recv(65536):
                got += chunk
            self.assertTrue(got.endswith(data))

    def test_the_closed_port_refuses_at_once(self):
        with self.assertRaises(urllib.error.URLError) as refused:
            urllib.request.urlopen(f"http://127.0.0.1:{closed_port()}/", timeout=30)
        self.assertIsInstance(refused.exception.reason, ConnectionRefusedError)


def address_settings():
    """The build settings of config/CMakeLists.txt whose default is a remote address."""
    text = (ROOT / "config" / "CMakeLists.txt").read_text()
    settings = re.findall(r'set\((KELVO_\w+) "([^"]*)" CACHE STRING', text)
    host = re.compile(r"^([a-z0-9-]+\.)+[a-z]{2,}$")
    return {name for name, value in settings if "://" in value or host.match(value)}


def tone_level(samples):
    """RMS level and sign changes of s16le samples."""
    values = struct.unpack(f"<{len(samples) // 2}h", samples)
    rms = math.sqrt(sum(v * v for v in values) / len(values))
    changes = sum(1 for a, b in zip(values, values[1:]) if (a < 0) != (b < 0))
    return rms, changes


class ProgramFixtures(ProgramTest):
    sound = True

    def test_remote_addresses_lead_to_a_closed_port_and_the_sound_server_is_given(self):
        # Every address setting of the build has its stand-in.
        self.assertEqual(set(remote_addresses()), address_settings())

        p = self.launch("--autostart")
        settings = p.control.eval("return window.__KELVO_INTERNALS__.metadata.settings")
        closed = f"127.0.0.1:{closed_port()}"
        # Every setting but the key and the local runtime's folder and files is an address; the
        # local model server's too, on the closed port.
        not_addresses = ("reportCipherKey", "localRuntimeDir", "localRuntimeFiles")
        addresses = {k: v for k, v in settings.items() if k not in not_addresses}
        self.assertIn("localModelServer", addresses)
        self.assertLessEqual({"apiBaseUrl", "staticBaseUrl", "collectorBaseUrl"}, set(addresses))
        for key, value in addresses.items():
            self.assertTrue(value.removeprefix("http://").startswith(closed), (key, value))
        # The update manifest lies on the static host: the check fails at once, refused.
        r = p.control.invoke("plugin:updater|check")
        self.assertFalse(r["ok"], r)
        self.assertIn(f"http://{closed}/", r["value"])
        self.assertIn("Couldn't connect", r["value"])

        environ = Path(f"/proc/{p.proc.pid}/environ").read_bytes().split(b"\0")
        for name, value in self.sound_server.env.items():
            self.assertIn(f"{name}={value}".encode(), environ)

    def test_speakers_silence_and_microphone_of_the_private_server(self):
        s = self.sound_server
        sources = s.run(["pactl", "list", "short", "sources"], text=True).stdout
        names = [line.split("\t")[1] for line in sources.splitlines()]
        self.assertEqual(sorted(names), sorted([s.monitor, s.SILENCE, s.MICROPHONE]))
        info = s.run(["pactl", "info"], text=True).stdout
        self.assertIn(f"Default Sink: {s.SINK}", info)
        self.assertIn(f"Default Source: {s.MICROPHONE}", info)

        # The microphone hears its tone: a tenth of a second of 440 Hz has 88 sign changes.
        rms, changes = tone_level(s.record(s.MICROPHONE, s.rate // 10))
        self.assertGreater(rms, 1000)
        self.assertLessEqual(abs(changes - 88), 4)
        self.assertEqual(tone_level(s.record(s.SILENCE, s.rate // 10)), (0, 0))

        # The speakers' monitor carries what is played.
        player = s.play(s.tone(1000, 5))
        self.addCleanup(player.wait)
        self.addCleanup(player.kill)
        wait_until(lambda: tone_level(s.record(s.monitor, s.rate // 20))[0] > 1000, 20,
                   what="the tone on the speakers' monitor")


if __name__ == "__main__":
    unittest.main()
