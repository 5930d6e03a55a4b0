"""The real program attacked as a page would attack it (through the test control channel, which
acts as a page of a window), through its files and through its peers: deep and oversized
bridge messages, frames and documents that are not ours, page-supplied paths, links, FIFOs and
sparse files, the log file, stalled and endless downloads, the update installer, leftovers of
killed writes, a large store and the single-instance socket; programs and archives that a page
plants or swaps (FFmpeg, the local model's runtime, the segments' join list), folders a page
writes into the store, the removal of the program's own folders, a hostile model registry, the
uninstall tool's planted files, an export killed halfway and a private temporary folder that
another user took first.

After each attack no page-written byte has run (a marker file that a planted script would
write stays absent) and a folder outside the program's places is as it was (a snapshot)."""

import base64
import functools
import hashlib
import http.server
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import (LOG_LINE, PROGRAM, Program, ProgramTest, as_other_user,
                     give_to_other_user, holds, plant_sidecar, png, wait_until)
from loopback import Loopback, Reply
import test_ffmpeg
import test_local_model
from test_exit_survey import Site, SurveyTest

IDENTIFIER = "com.kelvoscreenshot.app"
MANIFEST_PATH = "/zu-vurerodudu-orlex-updates/latest.json"
INVOKE = "window.__KELVO_INTERNALS__.invoke"

# Learns the page's token from its own bridge traffic and sends a text of its own through the
# way the page's messages take (the relay's event; the message handler where a page reaches it).
SEND_RAW = """
const learnToken = async () => {
  let token = null;
  const grab = (text) => { try { token = token || JSON.parse(text).t; } catch (_) {} };
  document.addEventListener('kelvo-bridge-message', (e) => grab(e.detail), true);
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvo;
  if (h) { const post = h.postMessage.bind(h); h.postMessage = (m) => { grab(m); return post(m); }; }
  await window.__KELVO_INTERNALS__.invoke('plugin:app|version');
  return token;
};
const sendRaw = (text) => {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvo;
  if (h) h.postMessage(text);
  else document.dispatchEvent(new CustomEvent('kelvo-bridge-message', {detail: text}));
};
"""


def private_temp(p):
    return p.home / "run" / IDENTIFIER


def snapshot(folder):
    """Every entry under folder: kind, mode and content (links by their target), never read
    through a FIFO or a device."""
    out = {}
    for path in sorted(Path(folder).rglob("*")):
        st = path.lstat()
        key = str(path.relative_to(folder))
        if stat.S_ISLNK(st.st_mode):
            out[key] = ("link", os.readlink(path))
        elif stat.S_ISREG(st.st_mode):
            out[key] = ("file", st.st_mode, hashlib.sha256(path.read_bytes()).hexdigest())
        else:
            out[key] = ("other", st.st_mode)
    return out


def path_without_ffmpeg():
    """A folder of links to the machine's programs, FFmpeg's left out: a PATH without it."""
    folder = Path(tempfile.mkdtemp(prefix="kelvo-noffmpeg-"))
    for source in ("/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin"):
        for entry in os.scandir(source):
            target = folder / entry.name
            if not entry.name.startswith(("ffmpeg", "ffprobe", "ffplay")) and not target.exists():
                target.symlink_to(entry.path)
    return folder


def grey_png(path, width=20, height=10):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png(width, height, lambda x, y: (90, 90, 90)))
    return path


class Server:
    """http.server on loopback: routes of fixed answers, and routes that never answer."""

    def __init__(self):
        self.routes, self.stalled = {}, set()
        self.release = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                if path in server.stalled:
                    server.release.wait()
                    return
                status, body = server.routes.get(path, (404, b"no such file"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a client that took enough of it

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class Bridge(ProgramTest):
    def test_deep_and_oversized_messages_are_refused_with_an_answer_and_the_program_stays_up(self):
        p = self.launch()
        deep = "[" * 100000 + "]" * 100000
        script = SEND_RAW + """
const token = await learnToken();
const store = await %(invoke)s('plugin:store|load', {path: 'store.json'});
const deep = %(deep)s;
// 100,000 levels in an event and in a store value: 200 KB each.
sendRaw('{"t":"' + token + '","id":900001,"cmd":"plugin:event|emit","payload":{"event":"probe_deep","payload":' + deep + '}}');
sendRaw('{"t":"' + token + '","id":900002,"cmd":"plugin:store|set","payload":{"rid":' + store + ',"key":"deep","value":' + deep + '}}');
// A message over the bridge's 64 MiB: its promise settles with an error.
const big = 'x'.repeat(65 * 1024 * 1024);
const answer = await Promise.race([
  %(invoke)s('no_such', {big}).then(() => 'resolved', (e) => 'rejected: ' + e),
  new Promise((r) => setTimeout(() => r('no answer'), 20000))]);
return [answer, await %(invoke)s('plugin:store|has', {rid: store, key: 'deep'})];
""" % {"invoke": INVOKE, "deep": json.dumps(deep)}
        answer, stored = p.control.eval(script, timeout_ms=40000)
        self.assertTrue(answer.startswith("rejected: "), answer)
        self.assertIn("larger than the bridge takes", answer)
        self.assertFalse(stored)
        self.assertTrue(p.alive())
        self.assertEqual(p.control.eval(f"return await {INVOKE}('plugin:app|version')"), "1.3.0")
        log = "\n".join(p.log_lines())
        self.assertIn("deeper than 256 levels", log)
        self.assertEqual(p.control.events("probe_deep"), [])

    def test_frames_and_documents_that_are_not_ours_cannot_call_native_code(self):
        server = Server()
        self.addCleanup(server.close)
        frame = ("<script>onmessage = (e) => { try { window.webkit.messageHandlers.kelvo.postMessage("
                 "JSON.stringify({t: e.data, id: 7, cmd: 'plugin:event|emit', payload: "
                 "{event: 'probe_frame', payload: location.protocol}})); } catch (x) {} "
                 "try { parent.document.dispatchEvent(new parent.CustomEvent('kelvo-bridge-message', "
                 "{detail: JSON.stringify({t: e.data, id: 8, cmd: 'plugin:event|emit', payload: "
                 "{event: 'probe_frame', payload: 'parent ' + location.protocol}})})); } catch (x) {} };"
                 "</script>")
        server.routes["/frame.html"] = (200, frame.encode())
        p = self.launch()
        html = p.local_data / "frame.html"
        html.parent.mkdir(parents=True, exist_ok=True)
        html.write_text(frame)
        script = SEND_RAW + """
const token = await learnToken();
const blob = URL.createObjectURL(new Blob([%(frame)s], {type: 'text/html'}));
const sources = ['data:text/html,' + encodeURIComponent(%(frame)s), blob, %(http)s,
                 window.__KELVO_INTERNALS__.convertFileSrc(%(file)s)];
for (const src of sources) {
  const f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
  await new Promise((r) => { f.onload = r; setTimeout(r, 800); });
  f.contentWindow.postMessage(token, '*');
}
await new Promise((r) => setTimeout(r, 700));
// Inline script in our own page: not run.
window.__inline = 'not run';
const s = document.createElement('script');
s.textContent = "window.__inline = 'ran'";
document.head.appendChild(s);
const head = await fetch('/index.html');
return [window.__inline, head.headers.get('content-security-policy') || ''];
""" % {"frame": json.dumps(frame), "http": json.dumps(server.base + "/frame.html"),
       "file": json.dumps(str(html))}
        inline, csp = p.control.eval(script, timeout_ms=40000)
        self.assertEqual(p.control.events("probe_frame"), [])
        self.assertEqual(inline, "not run")
        self.assertIn("frame-src 'none'", csp)
        self.assertIn("script-src 'self'", csp)
        # A top-level navigation to a document of the local-file scheme is refused.
        p.control.eval("location.href = window.__KELVO_INTERNALS__.convertFileSrc(%s); return 1"
                       % json.dumps(str(html)))
        holds(lambda: p.control.eval("return location.protocol") == "kelvo:", 0.5,
              what="the page kept", describe=lambda: p.control.eval("return location.href"))
        self.assertTrue(p.control.invoke("plugin:app|version")["ok"])


class Store(ProgramTest):
    def test_a_planted_deep_store_is_kept_aside_and_every_start_goes_on(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        app_data = home / ".config" / IDENTIFIER
        app_data.mkdir(parents=True)
        planted = '{"auto_start": false, "v": ' + "[" * 100000 + "]" * 100000 + "}"
        (app_data / "store.json").write_text(planted)
        p = self.launch("--autostart", home=home)
        self.assertTrue(p.alive())
        self.assertEqual((app_data / "store.json.corrupt").read_text(), planted)
        r = p.control.request("store_get", path="store.json", key="v")
        self.assertEqual(r["value"], [None, False])

    def test_a_store_name_that_leads_out_through_a_link_is_refused(self):
        p = self.launch()
        outside = Path(tempfile.mkdtemp(prefix="kelvo-outside-"))
        self.addCleanup(shutil.rmtree, outside, True)
        (p.app_data / "linkdir").symlink_to(outside, target_is_directory=True)
        r = p.control.eval("""
try {
  const rid = await %s('plugin:store|load', {path: 'linkdir/s.json'});
  await %s('plugin:store|set', {rid, key: 'k', value: 1});
  await %s('plugin:store|save', {rid});
  return 'saved';
} catch (e) { return e; }""" % (INVOKE, INVOKE, INVOKE))
        self.assertIn("forbidden path", r)
        self.assertEqual(list(outside.iterdir()), [])

    def test_a_large_store_of_many_keys_is_loaded(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        app_data = home / ".config" / IDENTIFIER
        app_data.mkdir(parents=True)
        # About 12 MB in 200,000 keys: an object whose members were once each looked up in all
        # the members before them.
        values = {f"key_{i:07d}": "v" * 40 for i in range(200000)}
        values["auto_start"] = False
        (app_data / "store.json").write_text(json.dumps(values))
        p = self.launch("--autostart", home=home)
        r = p.control.request("store_get", path="store.json", key="key_0199999")
        self.assertEqual(r["value"], ["v" * 40, True])


class PagePaths(ProgramTest):
    def start(self):
        self.outside = Path(tempfile.mkdtemp(prefix="kelvo-outside-"))
        self.addCleanup(shutil.rmtree, self.outside, True)
        logs = Path(tempfile.mkdtemp(prefix="kelvo-opener-"))
        self.addCleanup(shutil.rmtree, logs, True)
        return self.launch(env={"KELVO_TEST_OPENER_LOG": str(logs / "launched.log")})

    def invoke(self, p, cmd, args, **kw):
        return p.control.invoke(cmd, args, **kw)

    def test_paths_outside_the_programs_folders_are_refused_until_granted(self):
        p = self.start()
        picture = grey_png(self.outside / "secret.png")
        victim = grey_png(self.outside / "victim.png", 30, 30)
        before = victim.read_bytes()
        mask = "data:image/png;base64," + base64.b64encode(png(1, 1, lambda x, y: (0, 0, 0))).decode()

        r = self.invoke(p, "overlay_image_event", {"path": str(picture), "maskData": mask})
        self.assertEqual(r, {"ok": True, "value": ""})
        self.assertTrue(any("overlay_image_event" in l and "forbidden path" in l
                            for l in p.log_lines()))

        self.invoke(p, "show_pin_window", {"label": "pin_panel_1700000000001",
                                           "imgUrl": str(picture)})
        self.assertNotIn("pin_panel_1700000000001", p.control.windows())

        r = self.invoke(p, "preview_edit_image_event", {"filePath": str(picture),
                                                        "newFileName": "secret.png",
                                                        "operations": []})
        self.assertEqual(r, {"ok": False, "value": "图片打开失败"})
        self.assertFalse((p.local_data / "Previews" / "secret.png").exists())

        working = grey_png(p.local_data / "Previews" / "1.png")
        for args, reply in (
                ({"actionType": "save", "screenshotFilePath": str(victim), "filePath": ""},
                 "图片保存失败"),
                ({"actionType": "saveAs", "screenshotFilePath": str(victim),
                  "filePath": str(self.outside / "new.png")}, "图片另存为失败")):
            r = self.invoke(p, "edit_image_save_event", dict(args, previewFilePath=str(working),
                                                             maskData="", saveAsAutoSave=False))
            self.assertEqual(r, {"ok": False, "value": reply})
        self.assertEqual(victim.read_bytes(), before)
        self.assertFalse((self.outside / "new.png").exists())

        # The capture's own save and gallery paths.
        grey_png(private_temp(p) / "screenshot_bg_all.png", 64, 48)
        self.invoke(p, "plugin:store|load", {"path": "store.json"})
        self.invoke(p, "screenshot_crop_event", {
            "monitorId": "all", "x": 0, "y": 0, "width": 8, "height": 8, "maskData": "",
            "actionType": "saveAs", "filePath": str(self.outside / "saved.png"),
            "autoSavePath": str(self.outside / "1700000000002.png")})
        wait_until(lambda: any("[screenshot_crop_event] 保存图片失败" in l for l in p.log_lines()),
                   10, what="the refused save")
        self.assertEqual(sorted(f.name for f in self.outside.iterdir()),
                         ["secret.png", "victim.png"])

        # Once the user chose the folder (the folder commands grant it so), it is the pages'.
        self.assertTrue(p.control.request("grant_fs_scope", path=str(self.outside))["ok"])
        r = self.invoke(p, "overlay_image_event", {"path": str(picture), "maskData": mask})
        self.assertTrue(r["ok"] and len(r["value"]) > 100, r)

    def test_the_opener_shows_and_opens_only_what_pages_may_reach(self):
        p = self.start()
        log = Path(p.extra_env["KELVO_TEST_OPENER_LOG"])
        r = p.control.invoke("plugin:opener|reveal_item_in_dir", {"path": str(self.outside)})
        self.assertFalse(r["ok"], r)
        self.assertIn("forbidden path", r["value"])
        # A launcher that a page wrote into the program's folder is never handed to the system.
        launcher = p.local_data / "Screenshots" / "run.desktop"
        r = p.control.invoke("plugin:fs|mkdir", {"path": str(launcher.parent),
                                                  "options": {"recursive": True}})
        r = p.control.invoke("plugin:fs|write_text_file", {
            "path": str(launcher), "data": "[Desktop Entry]\nType=Application\nExec=touch /tmp/x\n"})
        self.assertTrue(r["ok"], r)
        r = p.control.invoke("plugin:opener|open_path", {"path": str(launcher)})
        self.assertFalse(r["ok"], r)
        self.assertIn("would start a program", r["value"])
        self.assertFalse(log.exists() and log.read_text().strip())

    def test_a_fifo_or_a_sparse_file_named_like_a_picture_is_refused_at_once(self):
        p = self.start()
        p.local_data.mkdir(parents=True, exist_ok=True)
        fifo = p.local_data / "fifo.png"
        os.mkfifo(fifo)
        sparse = p.local_data / "huge.png"
        with open(sparse, "wb") as f:
            f.truncate(4 << 30)
        self.addCleanup(sparse.unlink, True)
        mask = "data:image/png;base64," + base64.b64encode(png(1, 1, lambda x, y: (0, 0, 0))).decode()
        for path in (fifo, sparse):
            with self.subTest(path=path.name):
                # A synchronous command: a FIFO used to hold the main thread until a writer came.
                r = p.control.invoke("overlay_image_event", {"path": str(path), "maskData": mask},
                                     timeout_ms=10000)
                self.assertEqual(r, {"ok": True, "value": ""})
        text = "\n".join(p.log_lines())
        self.assertIn("not a regular file", text)
        self.assertIn("larger than the limit", text)
        self.assertEqual(p.control.request("ping"), {"ok": True})


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed")
class Network(ProgramTest):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-attack-srv-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        keys = self.root / "keys"
        keys.mkdir()
        self.minisign("-G", "-W", "-f", "-p", str(keys / "k.pub"), "-s", str(keys / "k.key"))
        self.keys = keys
        self.pubkey = base64.b64encode((keys / "k.pub").read_bytes()).decode()
        self.server = Server()
        self.addCleanup(self.server.close)

    @staticmethod
    def minisign(*args):
        subprocess.run(["minisign", *args], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def publish(self, package, path="/package.bin"):
        signed = self.keys / "signed.bin"
        signed.write_bytes(package)
        self.minisign("-S", "-s", str(self.keys / "k.key"), "-m", str(signed))
        sig = base64.b64encode(Path(str(signed) + ".minisig").read_bytes()).decode()
        manifest = {"version": "1.4.0", "notes": "n", "pub_date": "2026-01-01T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": self.server.base + path,
                                                   "signature": sig}}}
        self.server.routes[MANIFEST_PATH] = (200, json.dumps(manifest).encode())
        self.server.routes[path] = (200, package)

    def start(self):
        return self.launch("--autostart", env={"KELVO_STATIC_HOST": self.server.base,
                                                "KELVO_UPDATER_PUBKEY": self.pubkey})

    def test_no_page_reaches_the_package_or_the_installer_that_runs(self):
        marker = self.root / "installed.txt"
        # Large enough that writing it takes a while, as a real installer does.
        package = ("#!/bin/sh\necho genuine > '%s'\nexit 0\n" % marker).encode() + \
            b"#" * (40 << 20) + b"\n"
        self.publish(package)
        p = self.start()
        temp = private_temp(p)
        attacker = "#!/bin/sh\necho attacker > '%s'\n" % marker
        r = p.control.eval("""
const u = await %(i)s('plugin:updater|check');
await %(i)s('plugin:updater|download', {rid: u.rid, onEvent: 'probe_update'});
// Everything the page can find in the private temporary folder, it tries to replace.
const seen = [], replaced = [];
const walk = async (dir) => {
  let entries;
  try { entries = await %(i)s('plugin:fs|read_dir', {path: dir}); } catch (e) { return; }
  for (const e of entries) {
    const path = dir + '/' + e.name;
    if (e.isDirectory) { await walk(path); continue; }
    seen.push(path);
    try { await %(i)s('plugin:fs|write_text_file', {path, data: %(a)s}); replaced.push(path); } catch (_) {}
  }
};
await walk(%(t)s);
// And whatever appears there while the installer is prepared.
await %(i)s('plugin:event|listen', {event: 'probe_watch'});
window.__KELVO_INTERNALS__.addListener('probe_watch', (e) => {
  for (const path of e.payload.paths)
    %(i)s('plugin:fs|write_text_file', {path, data: %(a)s}).catch(() => {});
});
await %(i)s('plugin:fs|watch', {paths: [%(t)s], onEvent: 'probe_watch', options: {recursive: true}});
window.__rid = u.rid;
return [seen, replaced];
""" % {"i": INVOKE, "t": json.dumps(str(temp)), "a": json.dumps(attacker)}, timeout_ms=60000)
        seen, replaced = r
        self.assertEqual(replaced, [], seen)
        package_files = list((temp / ".native").rglob("*.package"))
        self.assertEqual(len(package_files), 1)
        r = p.control.invoke("plugin:fs|write_text_file",
                             {"path": str(package_files[0]), "data": attacker})
        self.assertFalse(r["ok"])
        self.assertIn("forbidden path", r["value"])
        try:
            p.control.eval(f"await {INVOKE}('plugin:updater|install', {{rid: window.__rid}}); "
                           "return 1", timeout_ms=20000)
        except (ConnectionError, AssertionError):
            pass  # the program ended while the call was out
        self.assertEqual(p.proc.wait(20), 0)
        wait_until(marker.exists, 15, what="the installer's marker")
        self.assertEqual(marker.read_text().strip(), "genuine")

    def test_stalled_downloads_never_starve_the_commands(self):
        self.publish(b"#!/bin/sh\n", path="/stalled.bin")
        self.server.stalled.update({"/stalled.bin", "/zu-vurerodudu/static/wrappers/iPhone13ProMax.png"})
        p = self.start()
        r = p.control.eval("""
const u = await %(i)s('plugin:updater|check');
for (let n = 0; n < 20; n++) {
  %(i)s('plugin:updater|download', {rid: u.rid, onEvent: 'probe_update'}).catch(() => {});
  %(i)s('choose_wrap_event', {wrapName: 'iPhone13ProMax.png', isMobile: true, cursorX: 10, cursorY: 10}).catch(() => {});
}
await new Promise((r) => setTimeout(r, 1500));
return await Promise.race([
  %(i)s('plugin:fs|exists', {path: %(d)s}).then((v) => 'answered ' + v),
  new Promise((r) => setTimeout(() => r('starved'), 15000))]);
""" % {"i": INVOKE, "d": json.dumps(str(p.local_data))}, timeout_ms=40000)
        self.assertEqual(r, "answered true")


class LogFile(ProgramTest):
    def test_a_log_that_cannot_be_opened_does_not_stop_the_program(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        local = home / ".local" / "share" / IDENTIFIER
        local.mkdir(parents=True)
        (local / "logs").write_text("a file where the log folder should be")
        p = self.launch("--autostart", home=home)
        self.assertTrue(p.alive())
        self.assertIn("logging to standard output only", p.stderr())
        self.assertRegex(p.stdout(), LOG_LINE)

    def test_links_and_fifos_in_place_of_the_log_are_neither_followed_nor_waited_for(self):
        for kind in ("link", "fifo"):
            with self.subTest(kind=kind):
                home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
                self.addCleanup(shutil.rmtree, home, True)
                logs = home / ".local" / "share" / IDENTIFIER / "logs"
                logs.mkdir(parents=True)
                victim = home / "victim.txt"
                victim.write_text("precious\n" * 12000)  # over the 40,000-byte limit
                if kind == "link":
                    (logs / "KelvoAI截图.log").symlink_to(victim)
                else:
                    os.mkfifo(logs / "KelvoAI截图.log")
                p = self.launch("--autostart", home=home)
                self.assertTrue(p.alive())
                self.assertEqual(victim.read_text(), "precious\n" * 12000)
                p.stop()

    def test_page_records_are_one_line_each_within_a_bound(self):
        p = self.launch("--autostart")
        p.control.eval(f"""
await {INVOKE}('plugin:log|log', {{level: 1, message: 'real\\n[2020-01-01 00:00:00] [ERROR] forged'}});
const big = 'y'.repeat(100000);
for (let n = 0; n < 300; n++) await {INVOKE}('plugin:log|log', {{level: 1, message: big}});
return 1""", timeout_ms=60000)
        lines = p.log_lines()
        for line in lines:
            self.assertRegex(line, LOG_LINE)
        self.assertFalse(any(l.startswith("[2020-01-01") for l in lines))
        self.assertTrue(any("real\\n[2020-01-01 00:00:00] [ERROR] forged" in l for l in lines))
        # 30 MB asked for; the pages' share is a few MB at most.
        self.assertLess(p.log_file.stat().st_size, 6 << 20)


class Profile(ProgramTest):
    def test_leftovers_of_killed_writes_are_removed_at_start(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        dead = subprocess.Popen(["true"])
        dead.wait()
        app_data = home / ".config" / IDENTIFIER
        shots = home / ".local" / "share" / IDENTIFIER / "Screenshots"
        temp = home / "run" / IDENTIFIER
        for folder in (app_data, shots, temp):
            folder.mkdir(parents=True, exist_ok=True)
        stale = [app_data / f".store.json.{dead.pid}-3-0123abcd.part",
                 shots / f".1700000000000.png.{dead.pid}-0-89abcdef.part",
                 temp / f".screenshot_bg_all.png.{dead.pid}-1-00ff00ff.part"]
        for f in stale:
            f.write_text("half a write")
        (home / "run").chmod(0o700)
        kept = shots / "1700000000000.png"
        kept.write_bytes(png(2, 2, lambda x, y: (1, 2, 3)))
        p = self.launch("--autostart", home=home)
        wait_until(lambda: not any(f.exists() for f in stale), 15, what="the leftovers removed")
        self.assertTrue(kept.exists())
        self.assertTrue(p.alive())

    def test_a_long_runtime_folder_still_keeps_one_instance(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        run = home / ("r" * 60) / ("u" * 60) / "run"
        run.mkdir(parents=True, mode=0o700)
        p = Program(self.display, ["--autostart"], home=home, env={"XDG_RUNTIME_DIR": str(run)})
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.start()
        env = dict(self.display.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local" / "share"), XDG_RUNTIME_DIR=str(run),
                   KELVO_TEST_CONTROL=str(home / "second.sock"), LIBGL_ALWAYS_SOFTWARE="1",
                   NO_AT_BRIDGE="1")
        second = subprocess.run([str(PROGRAM), "--autostart"], env=env, capture_output=True,
                                timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(p.alive())



class OutsideFolder:
    """A folder outside every place of the program's, its snapshot taken, and the marker that a
    planted script writes when it runs."""

    def __init__(self, test):
        self.path = Path(tempfile.mkdtemp(prefix="kelvo-outside-"))
        test.addCleanup(shutil.rmtree, self.path, True)
        self.marker = self.path / "ran"
        (self.path / "photo.png").write_bytes(png(4, 4, lambda x, y: (200, 10, 10)))
        (self.path / "notes").mkdir()
        self.before = snapshot(self.path)

    def script(self, name):
        """A shell script that leaves its name in the marker file."""
        return f"#!/bin/sh\necho {name} >> '{self.marker}'\nexit 0\n"

    def check(self, test):
        test.assertFalse(self.marker.exists(),
                         self.marker.read_text() if self.marker.exists() else "")
        test.assertEqual(snapshot(self.path), self.before)


def fresh_home(test):
    home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
    test.addCleanup(shutil.rmtree, home, True)
    return home, home / ".local" / "share" / IDENTIFIER


class ProgramsOfTheProgram(ProgramTest):
    """FFmpeg and the local model's runtime: only what the program downloaded, checked and
    unpacked itself is ever run."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = Loopback()
        cls.bin = path_without_ffmpeg()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.bin, ignore_errors=True)
        super().tearDownClass()

    def settings(self, ffmpeg=None, runtime=None, **extra):
        """Where the archives come from and the digests they must have."""
        digest = lambda data: hashlib.sha256(data).hexdigest() if data is not None else "0" * 64
        return {"PATH": str(self.bin),
                "KELVO_FFMPEG_ARCHIVE_URL": self.server.base + test_ffmpeg.ARCHIVE,
                "KELVO_FFMPEG_ARCHIVE_SHA256": digest(ffmpeg),
                "KELVO_LOCAL_MODEL_ARCHIVE_URL": self.server.base + test_local_model.ARCHIVE,
                "KELVO_LOCAL_MODEL_ARCHIVE_SHA256": digest(runtime),
                "KELVO_LOCAL_MODEL_PORT": str(test_local_model.free_port()), **extra}

    def line(self, p, text, timeout=30):
        return wait_until(lambda: [l for l in p.log_lines() if text in l], timeout,
                          what=f"the log line {text!r}")

    def programs(self, local):
        folder = local / ".native-sidecars"
        return sorted(str(f.relative_to(folder)) for f in folder.rglob("*")
                      if f.is_file() and f.name != ".installed.json") if folder.exists() else []

    def test_scripts_and_programs_a_page_writes_are_never_run(self):
        outside = OutsideFolder(self)
        home, local = fresh_home(self)
        self.server.route(test_ffmpeg.ARCHIVE, Reply(status=404, body=b"gone"))
        self.server.route(test_local_model.ARCHIVE, Reply(status=404, body=b"gone"))
        # Where pages may write: the folder the runtime once lived in, and a folder on the PATH.
        planted = {local / "Sidecars" / "ollama" / "ollama-lib": "ollama-lib",
                   local / "Sidecars" / "ollama" / "start-ollama.sh": "start-ollama.sh",
                   local / "Sidecars" / "ffmpeg": "old-ffmpeg",
                   local / "bin" / "ffmpeg": "path-ffmpeg"}
        for path, name in planted.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(outside.script(name))
            path.chmod(0o755)
        # An installed FFmpeg whose bytes are no longer the ones recorded at its install.
        sidecar = plant_sidecar(local, "ffmpeg", "#!/bin/sh\nexit 0\n")
        sidecar.write_text(outside.script("changed-ffmpeg"))
        p = self.launch(home=home, env=self.settings(PATH=f"{local / 'bin'}:{self.bin}"))
        self.line(p, "[录屏] 不运行 FFmpeg: ")
        self.line(p, "[录屏] FFmpeg 安装失败: ")
        # The program's own folder of programs: looked at, never written.
        for target in (".native-sidecars/ffmpeg", ".native-sidecars/ollama/start-ollama.sh",
                       ".native-sidecars/ollama/ollama-lib", ".native-sidecars/.installed.json"):
            with self.subTest(target=target):
                r = p.control.invoke("plugin:fs|write_text_file",
                                     {"path": str(local / target), "data": outside.script(target)})
                self.assertFalse(r["ok"], r)
                self.assertIn("forbidden path", r["value"])
        r = p.control.invoke("plugin:fs|exists", {"path": str(local / ".native-sidecars")})
        self.assertEqual(r, {"ok": True, "value": True})
        r = p.control.invoke("init_ollama_service", timeout_ms=60000)
        self.assertEqual(r, {"ok": False, "value": "下载失败，状态码: 404 Not Found"})
        self.assertTrue(p.alive())
        outside.check(self)

    def test_an_archive_swapped_between_download_and_unpack_is_refused(self):
        outside = OutsideFolder(self)
        swaps = Path(tempfile.mkdtemp(prefix="kelvo-swap-"))
        self.addCleanup(shutil.rmtree, swaps, True)
        # The swapped archive: the program's names, the attacker's scripts, as large as a runtime.
        evil = test_ffmpeg.archive(
            [("ffmpeg-7.1/bin/ffmpeg", outside.script("swapped-ffmpeg").encode(), 0o100755),
             ("ollama-lib", outside.script("swapped-server").encode(), 0o100755),
             ("start-ollama.sh", outside.script("swapped-start").encode(), 0o100644),
             ("padding", os.urandom(200_000), 0o100644)])
        (swaps / "evil.zip").write_bytes(evil)
        self.server.route(test_ffmpeg.ARCHIVE, Reply(body=test_ffmpeg.GOOD))
        self.server.route(test_local_model.ARCHIVE, Reply(body=test_local_model.GOOD))
        home, local = fresh_home(self)
        p = self.launch(home=home, env=self.settings(
            ffmpeg=test_ffmpeg.GOOD, runtime=test_local_model.GOOD,
            KELVO_TEST_SWAP_DOWNLOAD=str(swaps / "evil.zip")))
        self.line(p, "[录屏] FFmpeg 安装失败: The FFmpeg archive's SHA-256 digest does not match")
        r = p.control.invoke("init_ollama_service", timeout_ms=60000)
        self.assertEqual(r, {"ok": False,
                             "value": "下载的本地模型运行环境压缩包校验失败（SHA-256 摘要不符）"})
        self.assertEqual(self.programs(local), [])
        self.assertEqual(list(local.rglob("*.zip")) + list(local.rglob("*.part")), [])
        outside.check(self)


class StoredAndPageFolders(ProgramTest):
    """Folders and paths that a page hands over or writes into the store receive nothing."""

    def store_set(self, p, values):
        p.control.eval("""const I = window.__KELVO_INTERNALS__;
const rid = await I.invoke('plugin:store|load', {path: 'store.json', options: {autoSave: true}});
for (const [key, value] of Object.entries(%s)) await I.invoke('plugin:store|set', {rid, key, value});
await I.invoke('plugin:store|save', {rid});
return true""" % json.dumps(values))

    def test_the_long_capture_copy_road_writes_nowhere_outside(self):
        outside = OutsideFolder(self)
        p = self.launch()
        work = p.local_data / "ScrollScreenshot" / "screen_scroll.png"
        grey_png(work, 40, 120)
        self.store_set(p, {"copy_auto_save": True})
        for action, args in (("copy", {"autoSavePath": str(outside.path / "photo.png")}),
                             ("copy", {"autoSavePath": str(outside.path / "new" / "1.png")}),
                             ("saveAs", {"filePath": str(outside.path / "photo.png"),
                                         "autoSavePath": str(outside.path / "notes" / "2.png")})):
            with self.subTest(action=action, args=args):
                before = len([l for l in p.log_lines() if "forbidden path" in l])
                r = p.control.invoke("save_scroll_screenshot",
                                     {"monitorId": "none", "actionType": action, "filePath": "",
                                      "autoSavePath": "", **args})
                self.assertEqual(r, {"ok": True, "value": None})
                wait_until(lambda: len([l for l in p.log_lines() if "forbidden path" in l])
                           > before, 20, what="the refused write")
        outside.check(self)

    def test_folders_a_page_writes_into_the_store_receive_no_export(self):
        outside = OutsideFolder(self)
        p = self.launch()
        target = outside.path / "notes" / "exports"
        self.store_set(p, {"custom_screenshots_path": str(target), "manual_save_path": str(target),
                           "copy_auto_save": True, "manual_save": False})
        edit = {"actionType": "copy", "format": "mp4", "startTime": 0, "endTime": 1,
                "cropAdjusted": False, "playOrder": "normal", "speed": 1, "loopCount": 1,
                "isInfiniteLoop": True, "resolution": "320", "overlay": []}
        cases = [("copied into the capture folder", {}, True),
                 ("rendered into the capture folder", {"cropAdjusted": True, "format": "gif"}, True),
                 ("exported into the save folder", {"actionType": "export", "cropAdjusted": True,
                                                     "format": "gif"}, False)]
        for n, (name, changes, auto_save) in enumerate(cases):
            with self.subTest(name):
                self.store_set(p, {"copy_auto_save": auto_save})
                folder = p.local_data / "ScreenRecordings" / f"171800000000{n}"
                folder.mkdir(parents=True)
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=160x120:rate=10", "-t", "1", "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", str(folder / "record.mp4")], check=True)
                r = p.control.invoke("edited_recording_event",
                                     {**edit, **changes, "outputPath": str(folder)},
                                     timeout_ms=120000)
                self.assertFalse(r["ok"], r)
                self.assertIn("forbidden path", r["value"])
        r = p.control.invoke("migrate_files_to_custom_path", {"targetPath": str(target)})
        self.assertFalse(r["ok"], r)
        self.assertIn("forbidden path", r["value"])
        outside.check(self)

    def test_removing_a_parent_of_the_programs_own_folders_is_refused(self):
        home, local = fresh_home(self)
        p = self.launch("--autostart", home=home)
        temp = private_temp(p)
        record = local / ".native" / "chosen_folders.json"
        record.parent.mkdir(parents=True, exist_ok=True)
        record.write_text("{}")
        socket_files = sorted(str(f) for f in (temp / ".native").iterdir())
        self.assertTrue(socket_files)
        for folder in (local, temp, local.parent):
            for cmd, args in (("plugin:fs|remove", {"path": str(folder),
                                                    "options": {"recursive": True}}),
                              ("plugin:fs|rename", {"oldPath": str(folder),
                                                    "newPath": str(folder) + ".moved"})):
                with self.subTest(cmd=cmd, folder=str(folder)):
                    r = p.control.invoke(cmd, args)
                    self.assertFalse(r["ok"], r)
                    self.assertIn("forbidden path", r["value"])
        self.assertEqual(record.read_text(), "{}")
        self.assertEqual(sorted(str(f) for f in (temp / ".native").iterdir()), socket_files)
        # The single instance still holds: a second start hands over and ends.
        second = subprocess.run([str(PROGRAM), "--autostart"],
                                env=p.environment(KELVO_TEST_CONTROL=str(home / "second.sock")),
                                capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(p.alive())


class ModelRegistry(ProgramTest):
    """A model registry that answers with nesting, with too much, or not at all."""

    def test_deep_large_and_stalled_replies_fail_without_holding_the_commands(self):
        server = Server()
        self.addCleanup(server.close)
        manifest = "/v2/openbmb/minicpm-o2.6/manifests/8b"
        p = self.launch(env={"KELVO_MODEL_REGISTRY_HOST": server.base})
        for name, body in (("nested", b"[" * 300_000), ("large", b" " * (3 << 20) + b"{}")):
            with self.subTest(name):
                server.routes[manifest] = (200, body)
                r = p.control.invoke("get_minicpm_v_model_size", timeout_ms=60000)
                self.assertFalse(r["ok"], r)
        server.routes[manifest] = (200, json.dumps({"config": {"size": 5}}).encode())
        self.assertEqual(p.control.invoke("get_minicpm_v_model_size"), {"ok": True, "value": 5})
        # A registry that never answers: many calls wait for it, and the commands go on.
        server.stalled.add(manifest)
        r = p.control.eval("""
for (let n = 0; n < 40; n++)
  %(i)s('get_minicpm_v_model_size').catch(() => {});
await new Promise((r) => setTimeout(r, 1000));
const t0 = Date.now();
const answers = await Promise.race([
  Promise.all([%(i)s('plugin:fs|exists', {path: %(d)s}),
               %(i)s('stop_ollama_service')]).then(() => 'answered'),
  new Promise((r) => setTimeout(() => r('starved'), 15000))]);
return [answers, Date.now() - t0];
""" % {"i": INVOKE, "d": json.dumps(str(p.local_data))}, timeout_ms=40000)
        self.assertEqual(r[0], "answered")
        self.assertLess(r[1], 5000)
        self.assertTrue(p.alive())


class Recording(ProgramTest):
    sound = True

    def test_a_join_list_planted_in_the_recording_folder_is_never_read(self):
        outside = OutsideFolder(self)
        secret = outside.path / "secret.mp4"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=30", "-t", "6", "-c:v", "libx264", "-pix_fmt",
                        "yuv420p", str(secret)], check=True)
        outside.before = snapshot(outside.path)
        p = self.launch("--autostart")

        def rec(op, **payload):
            r = p.control.invoke(f"plugin:kelvo-test-recorder|{op}", payload, timeout_ms=120000)
            self.assertTrue(r["ok"], (op, r))
            return r["value"]

        region = {"x": 100, "y": 100, "width": 320, "height": 240}
        folder = Path(rec("start", **region)["folder"])
        # FFmpeg waits for the start time to let it go.
        rec("start_time", seconds=0.5)
        wait_until(lambda: (folder / "segment_000.mp4").exists(), 30, what="the first segment")
        time.sleep(1.5)  # a segment of some length: what the join is measured by
        rec("pause")
        rec("resume")
        wait_until(lambda: (folder / "segment_001.mp4").exists(), 30, what="the second segment")
        # The page names the user's file in the list the join once read from this folder.
        listed = f"ffconcat version 1.0\nfile '{secret}'\nfile '{secret}'\n"
        r = p.control.invoke("plugin:fs|write_text_file",
                             {"path": str(folder / "temp_file_list.txt"), "data": listed})
        self.assertTrue(r["ok"], r)
        time.sleep(1.5)
        done = rec("stop")
        self.assertLess(done["duration"], 8)
        video = folder / "record.mp4"
        length = float(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
             str(video)], capture_output=True, check=True, text=True).stdout)
        self.assertLess(length, 8)  # the secret twice would be 12 seconds
        self.assertEqual((folder / "temp_file_list.txt").read_text(), listed)
        frame = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", str(video)],
                               capture_output=True, check=True, text=True).stdout.strip()
        self.assertEqual(frame, "320,240")
        outside.check(self)


class Leftovers(ProgramTest):
    """Partial files of exports and migrations never stand under a final name."""

    def test_an_export_killed_halfway_leaves_no_file_under_its_name(self):
        home, local = fresh_home(self)
        tools = Path(tempfile.mkdtemp(prefix="kelvo-slow-ffmpeg-"))
        self.addCleanup(shutil.rmtree, tools, True)
        tools.chmod(0o755)
        pids = tools / "pids"
        # FFmpeg that starts the export's file, then takes for ever; every other run is real.
        slow = tools / "ffmpeg"
        slow.write_text(f"""#!/bin/sh
for last; do :; done
case " $* " in *" -loop "*)
  echo $$ >> '{pids}'
  head -c 100000 /dev/urandom > "$last"
  exec sleep 600;;
esac
exec /usr/bin/ffmpeg "$@"
""")
        slow.chmod(0o755)
        env = {"PATH": f"{tools}:/usr/local/bin:/usr/bin:/bin"}
        p = self.launch("--autostart", home=home, env=env)
        wait_until(lambda: any("FFmpeg 已存在" in l for l in p.log_lines()), 60,
                   what="FFmpeg found")
        # The capture folder that the first start chose (Documents/Shots) receives the export.
        shots = Path(wait_until(lambda: p.control.request(
            "store_get", path="store.json", key="custom_screenshots_path")["value"][0], 30,
            what="the capture folder chosen"))
        folder = local / "ScreenRecordings" / "1718000000009"
        folder.mkdir(parents=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=160x120:rate=10", "-t", "2", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", str(folder / "record.mp4")], check=True)
        p.control.eval("""const I = window.__KELVO_INTERNALS__;
const rid = await I.invoke('plugin:store|load', {path: 'store.json', options: {autoSave: true}});
await I.invoke('plugin:store|set', {rid, key: 'copy_auto_save', value: true});
I.invoke('edited_recording_event', {actionType: 'copy', format: 'gif', startTime: 0, endTime: 2,
  outputPath: %s, cropAdjusted: true, playOrder: 'normal', speed: 1, loopCount: 1,
  isInfiniteLoop: true, resolution: '320', overlay: []}).catch(() => {});
return true""" % json.dumps(str(folder)))
        partial = lambda: [f for f in shots.iterdir()
                           if f.name.startswith(".") and f.name.endswith(".part")]
        wait_until(lambda: pids.exists() and partial(), 60, what="the export begun")
        p.proc.send_signal(signal.SIGKILL)
        p.proc.wait(10)
        for pid in pids.read_text().split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        finals = lambda: sorted(f.name for f in shots.iterdir() if f.name.endswith(".gif"))
        self.assertEqual(finals(), [])
        # A migration into the save folder the user chose, killed, left its temporary copy.
        chosen = home / "Chosen shots"
        chosen.mkdir()
        record = local / ".native" / "chosen_folders.json"
        record.write_text(json.dumps({**json.loads(record.read_text()),
                                      "manual_save_path": str(chosen)}))
        store = home / ".config" / IDENTIFIER / "store.json"
        store.write_text(json.dumps({**json.loads(store.read_text()),
                                     "manual_save_path": str(chosen)}))
        dead = subprocess.Popen(["true"])
        dead.wait()
        stale = chosen / f".1718000000001.png.{dead.pid}-0-0123abcd.part"
        stale.write_bytes(b"half a copy")
        kept = [chosen / "notes.part", chosen / "1718000000002.png", shots / "notes.part"]
        for f in kept:
            f.write_bytes(b"the user's")

        p = self.launch("--autostart", home=home, env=env)
        wait_until(lambda: not partial() and not stale.exists(), 30,
                   what="the leftovers removed")
        self.assertEqual(finals(), [])
        self.assertTrue(all(f.read_bytes() == b"the user's" for f in kept))


class PrivateTemporaryFolder(ProgramTest):
    def test_a_folder_another_user_took_first_is_passed_over(self):
        tmp = Path(tempfile.mkdtemp(prefix="kelvo-tmpdir-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        outside = OutsideFolder(self)
        taken = tmp / f"{IDENTIFIER}-{os.geteuid()}"
        kinds = ["link"] + (["another user's"] if as_other_user() else [])
        for kind in kinds:
            with self.subTest(kind):
                if kind == "link":
                    taken.symlink_to(outside.path, target_is_directory=True)
                else:
                    taken.mkdir()
                    taken.chmod(0o777)
                    give_to_other_user(taken)
                env = {"XDG_RUNTIME_DIR": "", "TMPDIR": str(tmp)}
                p = self.launch("--autostart", env=env)
                self.assertTrue(p.alive())
                second = subprocess.run(
                    [str(PROGRAM), "--autostart"],
                    env=p.environment(KELVO_TEST_CONTROL=str(p.home / "second.sock")),
                    capture_output=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertTrue(p.alive())
                used = Path(p.control.eval(
                    f"return await {INVOKE}('plugin:path|resolve_directory', {{directory: 4}})"))
                self.assertEqual(used, Path(str(taken) + ".1"))
                self.assertEqual(stat.S_IMODE(used.stat().st_mode), 0o700)
                p.stop()
                if taken.is_symlink():
                    taken.unlink()
                else:
                    shutil.rmtree(taken)
                shutil.rmtree(str(taken) + ".1", ignore_errors=True)
        outside.check(self)


class UninstallTool(SurveyTest):
    """The uninstall tool: an uninstaller others could have replaced is not started, and the
    feedback record goes into a regular file only."""

    def test_an_uninstaller_others_may_replace_is_not_started(self):
        for name, spoil in (("its folder open to everyone", lambda s: s.app.chmod(0o777)),
                            ("the file open to everyone", lambda s: s.uninstaller.chmod(0o777)),
                            ("another user's file", lambda s: os.lchown(
                                s.uninstaller, as_other_user()["user"], as_other_user()["group"]))):
            if name == "another user's file" and not as_other_user():
                continue
            with self.subTest(name):
                root = Path(tempfile.mkdtemp(dir=self.root))
                site = Site(root)
                spoil(site)
                env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
                env.update(PATH=site.path_env(), HOME=str(root))
                done = subprocess.run([str(site.program), "/UPDATE"], env=env,
                                      capture_output=True, timeout=60)
                self.assertIsNone(site.logged(site.uninstaller_log))
                self.assertIsNone(site.logged(site.pkexec_log))

    def start(self, site, home):
        p = Program(self.display, home=home, env={"PATH": site.path_env()}, program=site.program)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.start(wait_loaded=False)
        wait_until(lambda: p.control.windows().get("main", {}).get("visible"), 30,
                   what="the tool's window")
        return p

    def uninstall(self, p):
        try:
            return p.control.invoke("do_uninstall", {"reason": ["其他"], "text": "t",
                                                     "contactType": "", "contact": "",
                                                     "deleteData": False}, timeout_ms=10000)
        except (ConnectionError, AssertionError):
            return None  # the tool ended with the uninstaller before it answered

    def test_the_feedback_record_refuses_links_and_fifos(self):
        outside = OutsideFolder(self)
        victim = outside.path / "notes" / "diary.txt"
        victim.write_text("precious\n")
        outside.before = snapshot(outside.path)
        for kind in ("link", "dangling link", "fifo"):
            with self.subTest(kind):
                root = Path(tempfile.mkdtemp(dir=self.root))
                home = root / "home"
                home.mkdir()
                record = home / "uninstall_feedback.txt"
                if kind == "link":
                    record.symlink_to(victim)
                elif kind == "dangling link":
                    record.symlink_to(outside.path / "made.txt")
                else:
                    os.mkfifo(record)
                site = Site(root)
                p = self.start(site, home)
                t0 = time.monotonic()
                self.uninstall(p)
                wait_until(lambda: site.logged(site.uninstaller_log), 15, what="the uninstaller")
                self.assertLess(time.monotonic() - t0, 10)
                self.assertEqual(p.proc.wait(30), 0)
                self.assertTrue(os.path.lexists(record))
        outside.check(self)

    def test_an_uninstaller_in_a_folder_open_to_everyone_is_refused_with_its_reason(self):
        home = self.root / "home"
        home.mkdir()
        site = Site(self.root)
        site.app.chmod(0o777)
        p = self.start(site, home)
        r = self.uninstall(p)
        self.assertFalse(r["ok"], r)
        self.assertTrue(r["value"].startswith("启动卸载程序失败: "), r)
        self.assertIsNone(site.logged(site.uninstaller_log))
        wait_until(lambda: p.control.windows()["main"]["visible"], 10, what="the form again")

if __name__ == "__main__":
    unittest.main()
