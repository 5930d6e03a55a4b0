"""The tray's XEmbed fallback on a real display: with no StatusNotifierWatcher on the session bus,
the icon docks in an XEmbed tray (a small one of the test's own), reports its clicks, and its
GTK menu opens on a right click and follows item changes made from another thread.

The StatusNotifierItem side is covered in-process by tests/plugins/tray_test.cpp."""

import queue
import subprocess
import threading
import time
import unittest

from harness import BUILD, Display, wait_until

PROBE = BUILD / "tests" / "kelvo_tray_probe"
XEMBED_TRAY = BUILD / "tests" / "kelvo_xembed_tray"


class Lines:
    """The output lines of a process, read on a thread of their own."""

    def __init__(self, proc):
        self.seen = []
        self._q = queue.Queue()
        threading.Thread(target=self._read, args=(proc.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._q.put(line.rstrip("\n"))

    def wait_for(self, wanted, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            if wanted in self.seen:
                return
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line {wanted!r}; saw {self.seen!r}")
            try:
                self.seen.append(self._q.get(timeout=left))
            except queue.Empty:
                pass

    def first_with(self, prefix, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            for line in self.seen:
                if line.startswith(prefix):
                    return line
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line starting {prefix!r}; saw {self.seen!r}")
            try:
                self.seen.append(self._q.get(timeout=left))
            except queue.Empty:
                pass


class TrayProbe:
    """A display without a window manager and a session bus that leads nowhere (no watcher can
    exist), the probe program with its icon, and an XEmbed tray of the test's own."""

    def open_display(self):
        self.display = Display(width=800, height=600, window_manager=False).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.env = dict(self.display.env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")

    def start_tray(self):
        self.tray = self._start([str(XEMBED_TRAY)], self.env)
        self.tray_lines = Lines(self.tray)
        self.tray_lines.wait_for("ready")

    def start_probe(self):
        self.probe = self._start([str(PROBE)], self.env, stdin=subprocess.PIPE)
        self.lines = Lines(self.probe)

    def _start(self, args, env, stdin=None):
        proc = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)

        def stop():
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            for stream in (proc.stdin, proc.stdout):
                if stream:
                    stream.close()
        self.addCleanup(stop)
        return proc

    def send(self, line):
        self.probe.stdin.write(line + "\n")
        self.probe.stdin.flush()

    def xdotool(self, *args):
        self.display.run(["xdotool", *args])

    def docked_icon(self):
        self.lines.wait_for("presence XEmbed")
        icon = int(self.tray_lines.first_with("docked ").split()[1])
        wait_until(lambda: self.display.geometry(icon)["mapped"], 10, what="icon mapped")
        return icon


@unittest.skipUnless(PROBE.exists() and XEMBED_TRAY.exists(), "tray test tools not built")
class XEmbedFallbackTest(TrayProbe, unittest.TestCase):
    def setUp(self):
        self.open_display()
        self.start_tray()
        self.start_probe()

    def test_clicks_reach_the_icon_callback(self):
        icon = self.docked_icon()
        self.xdotool("mousemove", "--window", str(icon), "8", "8", "click", "1")
        self.lines.wait_for("icon click left down")
        self.lines.wait_for("icon click left up")
        self.assertLess(self.lines.seen.index("icon click left down"),
                        self.lines.seen.index("icon click left up"))

    def test_right_click_opens_the_menu_that_follows_the_items(self):
        icon = self.docked_icon()
        # Disabled from the probe's input thread: the keyboard now skips the first item too.
        self.send("enabled open 0")
        self.lines.wait_for("enabled open 0")
        self.xdotool("mousemove", "--window", str(icon), "8", "8", "click", "3")
        self.lines.wait_for("icon click right down")
        wait_until(self.menu_shown, 10, what="the menu")
        self.xdotool("key", "Down", "Return")
        self.lines.wait_for("menu check")
        self.assertNotIn("menu open", self.lines.seen)
        wait_until(lambda: not self.menu_shown(), 10, what="the menu closed")

        self.send("enabled open 1")
        self.lines.wait_for("enabled open 1")
        self.xdotool("mousemove", "--window", str(icon), "8", "8", "click", "3")
        wait_until(self.menu_shown, 10, what="the menu again")
        self.xdotool("key", "Down", "Return")
        self.lines.wait_for("menu open")

    def menu_shown(self):
        """The icon's menu is on the screen: a shown top-level window of the probe's
        application (the icon itself is a child of the tray's window)."""
        search = ["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--classname",
                  "com.example.trayprobe"]
        return bool(self.display.run(search, check=False).stdout.split())

    def test_hidden_icon_leaves_the_tray_and_quit_ends_the_program(self):
        icon = self.docked_icon()
        self.lines.wait_for("on desktop yes")
        self.send("visible 0")
        self.lines.wait_for("presence Hidden")
        self.lines.wait_for("on desktop no")
        wait_until(lambda: self.display.run(["xwininfo", "-id", str(icon)], check=False)
                   .returncode != 0 or not self.display.geometry(icon)["mapped"], 10,
                   what="icon gone")
        self.send("quit")
        self.assertEqual(self.probe.wait(10), 0)


@unittest.skipUnless(PROBE.exists() and XEMBED_TRAY.exists(), "tray test tools not built")
class NoTrayYetTest(TrayProbe, unittest.TestCase):
    """The fallback icon with no tray on the display: it exists but the desktop shows it nowhere,
    until a tray starts and docks it."""

    def setUp(self):
        self.open_display()
        self.start_probe()

    def test_the_icon_is_on_the_desktop_only_once_a_tray_docks_it(self):
        self.lines.wait_for("presence XEmbed")
        self.assertNotIn("on desktop yes", self.lines.seen)
        self.start_tray()
        self.docked_icon()
        self.lines.wait_for("on desktop yes")


if __name__ == "__main__":
    unittest.main()
