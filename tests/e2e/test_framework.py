"""The framework under a real display: the main window, pages served from the embedded table,
the page bridge and events between windows, the log file, bad input from pages, and the
environment the web processes start with."""

import re
import unittest
from pathlib import Path

from harness import LOG_LINE, ProgramTest, descendants, wait_until


class MainWindowAndPages(ProgramTest):
    def test_main_window_is_undecorated_centred_and_titled(self):
        p = self.launch()
        # The set-up sequence shows main later; here the test shows it through its own page.
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        ids = wait_until(lambda: self.display.window_ids("KelvoAI截图"), 10, what="main mapped")
        g = self.display.geometry(ids[0])
        self.assertEqual((g["width"], g["height"]), (400, 740))
        self.assertEqual((g["x"], g["y"]), ((1920 - 400) // 2, (1080 - 740) // 2))
        hints = self.display.run(["xprop", "-id", str(ids[0]), "_MOTIF_WM_HINTS", "WM_NAME",
                                  "_NET_WM_NAME"]).stdout
        # Motif hints with the decorations flag set and no decorations requested.
        m = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (0x[0-9a-f]+), (0x[0-9a-f]+), "
                      r"(0x[0-9a-f]+)", hints)
        self.assertIsNotNone(m, hints)
        self.assertTrue(int(m.group(1), 16) & 2)
        self.assertEqual(int(m.group(3), 16), 0)
        self.assertIn('"KelvoAI截图"', hints)
        shown = p.control.windows()["main"]
        self.assertTrue(shown["visible"])
        self.assertEqual((shown["width"], shown["height"]), (400, 740))

    def test_route_windows_get_the_main_page_with_their_path(self):
        p = self.launch()
        for label, url in (("about_window", "/about"), ("preview_probe", "/preview")):
            r = p.control.request("create_window", config={
                "label": label, "url": url, "width": 300, "height": 200, "visible": False})
            self.assertTrue(r["ok"], r)
            p.wait_page_loaded(label)
        about = p.control.eval("return [location.pathname, document.title, "
                               "document.querySelector('script[type=module]').src]",
                               window="about_window")
        self.assertEqual(about[0], "/about")
        self.assertEqual(about[1], "KelvoAI截图")
        self.assertRegex(about[2], r"/assets/index-[^/]+\.js$")
        preview = p.control.eval("return [location.pathname, "
                                 "document.querySelector('script[type=module]').src]",
                                 window="preview_probe")
        self.assertEqual(preview[0], "/preview")
        self.assertRegex(preview[1], r"/assets/preview-[^/]+\.js$")


LISTEN = """
window.__seen = window.__seen || [];
window.__KELVO_INTERNALS__.addListener(%(name)r, e => window.__seen.push(e.payload));
await window.__KELVO_INTERNALS__.invoke('plugin:event|listen', {event: %(name)r});
return true;
"""


class BridgeAndEvents(ProgramTest):
    def test_emit_to_one_window_and_to_all(self):
        p = self.launch()
        r = p.control.request("create_window", config={"label": "second", "url": "/about",
                                                        "visible": False})
        self.assertTrue(r["ok"], r)
        p.wait_page_loaded("second")
        for label in ("main", "second"):
            self.assertTrue(p.control.eval(LISTEN % {"name": "probe"}, window=label))
        p.control.request("emit", event="probe", payload={"to": "main"}, target="main")
        wait_until(lambda: p.control.eval("return window.__seen", window="main"), 5,
                   what="event in main")
        # Events reach a window in the order they were sent: once the second window has the
        # event for all, it would have had the one for main before it.
        p.control.request("emit", event="probe", payload={"to": "all"})
        seen = lambda: p.control.eval("return window.__seen", window="second")
        wait_until(lambda: {"to": "all"} in seen(), 5, what="event in second")
        self.assertEqual(seen(), [{"to": "all"}])
        self.assertEqual(p.control.eval("return window.__seen", window="main"),
                         [{"to": "main"}, {"to": "all"}])

    def test_page_to_page_emit_and_unknown_command(self):
        p = self.launch()
        p.control.request("create_window", config={"label": "second", "url": "/about",
                                                    "visible": False})
        p.wait_page_loaded("second")
        p.control.eval(LISTEN % {"name": "hello"}, window="main")
        p.control.eval("await window.__KELVO_INTERNALS__.invoke('plugin:event|emit_to', "
                       "{target: 'main', event: 'hello', payload: 42}); return 1",
                       window="second")
        wait_until(lambda: p.control.eval("return window.__seen", window="main") == [42], 5,
                   what="page-to-page event")
        err = p.control.eval("try { await window.__KELVO_INTERNALS__.invoke('exit'); "
                             "return 'resolved'; } catch (e) { return e; }")
        self.assertEqual(err, "command exit not found")

    def test_bad_input_from_pages_never_crashes(self):
        p = self.launch()
        script = r"""
// The page's own world has no handler for commands (only the window layer's display helpers):
// its texts reach native code only through the bridge's relay, which posts whatever text it is
// given.
const direct = typeof window.webkit?.messageHandlers?.kelvo;
const send = (m) => document.dispatchEvent(new CustomEvent('kelvo-bridge-message', {detail: m}));
send('not json');
send('{"id": 1, "cmd": "x"}');
send(12345);
send('{"t": "forged", "id": 2, "cmd": "plugin:window|hide", "payload": {}}');
// A frame that is not ours: an opaque-origin frame calls the native handler directly.
const f = document.createElement('iframe');
f.setAttribute('sandbox', 'allow-scripts');
f.srcdoc = "<script>try{window.webkit.messageHandlers.kelvo.postMessage(JSON.stringify({id:3,cmd:'plugin:window|hide',payload:{}}))}catch(e){}<\/script>";
document.body.appendChild(f);
await new Promise(r => setTimeout(r, 300));
const big = 'x'.repeat(5 * 1024 * 1024);
let answer;
try { await window.__KELVO_INTERNALS__.invoke('no_such', {big}); } catch (e) { answer = e; }
const raw = await window.__KELVO_INTERNALS__.invoke('plugin:app|version', new Uint8Array([1,2,3]));
return [answer, raw, direct];
"""
        self.assertTrue(p.control.invoke("plugin:window|show")["ok"])
        answer, raw, direct = p.control.eval(script)
        self.assertEqual(answer, "command no_such not found")
        self.assertEqual(direct, "undefined")
        bad = p.control.eval("try { await window.__KELVO_INTERNALS__.invoke('plugin:log|log', "
                             "{level: 'x', message: 'm'}); return 'resolved'; } "
                             "catch (e) { return e; }")
        self.assertIsInstance(bad, str)
        self.assertIn("`level`", bad)
        self.assertIn("plugin:log|log", bad)
        self.assertEqual(raw, "1.3.0")
        self.assertTrue(p.alive())
        self.assertEqual(p.control.request("ping"), {"ok": True})
        # The forged and foreign calls did not hide the window.
        self.assertTrue(p.control.windows()["main"]["visible"])
        log = "\n".join(p.log_lines())
        self.assertIn("refused", log)
        self.assertIn("without this page's token", log)


class LocalFiles(ProgramTest):
    def test_pages_read_local_files_with_ranges_into_untainted_canvases(self):
        p = self.launch()
        # Pages see files inside the program's folders (and folders granted at run time).
        png = p.local_data / "probe.png"
        png.parent.mkdir(parents=True, exist_ok=True)
        self.display.run(["convert", "-size", "4x3", "xc:#ff0000", str(png)])
        script = """
const url = window.__KELVO_INTERNALS__.convertFileSrc(%r);
const part = await fetch(url, {headers: {Range: 'bytes=0-7'}});
const head = new Uint8Array(await part.arrayBuffer());
const img = new Image();
img.crossOrigin = 'anonymous';
await new Promise((ok, bad) => { img.onload = ok; img.onerror = bad; img.src = url; });
const c = document.createElement('canvas');
c.width = img.width; c.height = img.height;
const g = c.getContext('2d');
g.drawImage(img, 0, 0);
const px = Array.from(g.getImageData(1, 1, 1, 1).data);
const missing = await fetch(window.__KELVO_INTERNALS__.convertFileSrc(%r));
return [part.status, part.headers.get('content-range'), Array.from(head), img.width, px,
        missing.status];
""" % (str(png), str(p.local_data / "nothing.png"))
        status, content_range, head, width, px, missing = p.control.eval(script)
        self.assertEqual(status, 206)
        self.assertRegex(content_range, r"^bytes 0-7/\d+$")
        self.assertEqual(head, [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A])
        self.assertEqual(width, 4)
        self.assertEqual(px, [255, 0, 0, 255])
        self.assertEqual(missing, 404)


class StartupFailure(ProgramTest):
    def test_configuration_failure_ends_with_101_and_one_line(self):
        from harness import Program
        p = Program(self.display, env={"KELVO_TEST_FAIL_CONFIG": "1"})
        self.addCleanup(p.cleanup)
        import subprocess
        env = dict(self.display.env, HOME=str(p.home), KELVO_TEST_FAIL_CONFIG="1")
        r = subprocess.run([str(p.program)], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 101)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn("configuration failed", lines[0])


class LogFile(ProgramTest):
    def test_lines_have_the_exact_format_and_no_debug(self):
        p = self.launch()
        p.control.eval("await window.__KELVO_INTERNALS__.invoke('plugin:log|log', "
                       "{level: 4, message: 'debug line'}); "
                       "await window.__KELVO_INTERNALS__.invoke('plugin:log|log', "
                       "{level: 3, message: 'info from page'}); return 1")
        wait_until(lambda: any("info from page" in line for line in p.log_lines()), 5,
                   what="page record in the log")
        lines = p.log_lines()
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, LOG_LINE)
        self.assertFalse(any("[DEBUG]" in l or "[TRACE]" in l or "debug line" in l for l in lines))
        self.assertIn("info from page", p.stdout())

    def test_size_limit_applies_once_at_start(self):
        for size, kept in ((40001, False), (40000, True)):
            with self.subTest(size=size):
                probe = self.launch()
                probe.stop()
                log = probe.log_file
                log.write_bytes(b"#" * (size - 1) + b"\n")
                p = self.launch(home=probe.home)
                p.control.eval("await window.__KELVO_INTERNALS__.invoke('plugin:log|log', "
                               "{level: 3, message: 'after restart'}); return 1")
                wait_until(lambda: "after restart" in log.read_text(errors="replace"), 5,
                           what="line after restart")
                data = log.read_bytes()
                self.assertEqual(data.startswith(b"####"), kept)
                if kept:
                    self.assertGreater(len(data), size)
                p.stop()


class WebProcessEnvironment(ProgramTest):
    """What the WebKit processes start with: layers painted by the processor, and malloc's
    threshold fixed so that the tiles and textures they free go back to the system, with
    whatever the user set beside it kept."""

    THRESHOLD = "glibc.malloc.mmap_threshold=131072"

    def webkit_environments(self, p):
        """{pid: {name: value}} of the web and network processes once both run."""

        def read():
            found = {}
            for pid in descendants(p.proc.pid)[1:]:
                try:
                    if not Path(f"/proc/{pid}/comm").read_text().startswith("WebKit"):
                        continue
                    raw = Path(f"/proc/{pid}/environ").read_bytes()
                except OSError:
                    continue
                env, last = {}, None
                for entry in raw.decode(errors="replace").split("\0"):
                    # glibc parses GLIBC_TUNABLES in place when the process starts and ends
                    # each tunable with a NUL: the ones after the first follow as entries.
                    if last == "GLIBC_TUNABLES" and entry.startswith("glibc."):
                        env[last] += ":" + entry
                    elif "=" in entry:
                        last, value = entry.split("=", 1)
                        env[last] = value
                found[pid] = env
            return found if len(found) >= 2 else None
        return wait_until(read, 30, what="the web and network processes")

    def test_web_processes_get_the_threshold_and_keep_the_users_tunables(self):
        cases = [
            ("nothing set", "", self.THRESHOLD),
            ("another tunable", "glibc.malloc.arena_max=4",
             "glibc.malloc.arena_max=4:" + self.THRESHOLD),
            ("the user's own threshold", "glibc.malloc.mmap_threshold=65536",
             "glibc.malloc.mmap_threshold=65536"),
        ]
        for name, given, expected in cases:
            with self.subTest(name):
                p = self.launch("--autostart", env={"GLIBC_TUNABLES": given})
                for pid, env in self.webkit_environments(p).items():
                    self.assertEqual(env.get("GLIBC_TUNABLES"), expected, pid)
                    self.assertEqual(env.get("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1", pid)
                p.stop()


if __name__ == "__main__":
    unittest.main()
