#!/usr/bin/env python3
"""The capture as a user feels it, measured from outside the program under a private Xvfb with
openbox, with the peers in the same run:

- key -> overlay ready: Alt+Z (and, at 1920x1080, Alt+R for the recording overlay) pressed through XTest until the screen's pixels (the root window
  with every window over it) show the desktop dimmed, and until the overlay's window maps; the
  desktop alternates between two wallpapers, so that a frame of the previous opening shown on
  the way counts as stale; a drag started at the moment the dimming shows must give its
  selection, and the page's own first frame is timed from the key until that selection's
  handle shows; the peer's row: Debian's `flameshot gui` with its daemon running, started at
  the same moment;
- copy: Return on a full-screen selection -> a PNG of the screen's size readable by xclip, and
  the same with Return pressed right after the mouse-up; on the way, when the clipboard changed
  hands and when a reader of its own (kelvo_clipboard_watch) had the PNG; the peers:
  `flameshot full -c` and `maim | xclip -selection clipboard -t image/png`;
- mouse-up -> toolbar on screen; a warm crop_image_event and a QR read of the same selection
  (control channel), each read followed by zxing's own reading of those pixels with the same
  hints (kelvo_qr_time), so that both are timed in the same moments (the overlay's page may
  still be busy after it has shown);
- memory: PSS (smaps_rollup) summed over the program and every process it started (the web and
  network processes), idle after start, idle after 1 and after 50 openings (settled, and a
  minute after the last one closed), and shown, with the
  private part of each process beside it; the peer's daemon idle and shown (bench/memory_map.py
  shows where it lies);
- start to the first served Alt+Z: a fresh profile, Alt+Z pressed every 100 ms from the
  moment the program is started until the screen dims, --runs starts; every press counts;
  beside it the same with every page loading as its window is created (the capture overlay's
  page not first);
- idle CPU with the main window shown and focused, after the last start (ticks of the whole
  process tree over 20 s): first the 20 s right after the capture, while the main page's own
  start still runs, then idle 10 s later.

Run from a build with test hooks (optimised):
  KELVO_BUILD_DIR=build/<yours> python3 bench/overlay_bench.py [--runs N] [--busy] [--only A,B]
      [--against OTHER_BUILD,...]
--against measures the openings (open, record) of this build and of the others alternately, a
few openings at a time, on the same displays. --busy runs `stress-ng --cpu $(nproc)` for the
whole run. The peers are optional: install them
for the benchmark only (apt-get install flameshot maim stress-ng); without one its figures
stay empty. Prints a table and a JSON line."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import BUILD, Display, Program, wait_until  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parent))
from capture_bench import wallpaper  # noqa: E402
from windows_bench import descendants, name_of, pss_kb, uss_kb  # noqa: E402

WATCH = BUILD / "bench" / "kelvo_screen_watch"
ROOT_IMAGE = BUILD / "bench" / "kelvo_root_image"
QR_TIME = BUILD / "bench" / "kelvo_qr_time"
# Another build's watcher may be named, to run the same watcher against an older build.
CLIPBOARD_WATCH = Path(os.environ.get("KELVO_CLIPBOARD_WATCH",
                                      BUILD / "bench" / "kelvo_clipboard_watch"))
PANEL = "screenshot_panel_all"
# The overlays a key opens: their window, the page's size label and the type that hides it.
OVERLAYS = {
    "alt+z": {"panel": PANEL, "loaded": "screenshot_panel_loaded_event", "size": "size-label",
              "type": "screenshot"},
    "alt+r": {"panel": "screen_recording_panel_all", "loaded": "page_loaded",
              "size": "recording-size", "type": "screen_recording"},
}
PARKING = None  # the Parking of the display in use
LAYOUTS = {
    "1920x1080": [(1920, 1080, 0, 0)],
    "4480x1440": [(1920, 1080, 0, 0), (2560, 1440, 1920, 0)],
    "3840x2160": [(3840, 2160, 0, 0)],
}


def med(values):
    values = [v for v in values if v is not None]
    return round(statistics.median(values), 1) if values else None


def spread(values):
    values = [v for v in values if v is not None]
    return [round(min(values), 1), round(max(values), 1)] if values else None


class Watcher:
    """A watcher program on the display: commands a line each on its input ("go", "quit"); for
    each "go", events a line each on its output ("WORD NS ...", NS its monotonic clock's) up to
    "done" or "timeout"."""

    def __init__(self, display, exe, *args):
        self.proc = subprocess.Popen([str(exe), *args], env=display.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)

    def send(self, command):
        self.proc.stdin.write(command + "\n")

    def events(self):
        """(word, the rest of its line) for each event of the round."""
        for line in self.proc.stdout:
            word, *rest = line.split()
            if word in ("done", "timeout"):
                return
            yield word, rest

    def close(self):
        try:
            self.send("quit")
            self.proc.stdin.flush()
            self.proc.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


class Watch(Watcher):
    """kelvo_screen_watch on the display: base, then go -> {"mapped", "changed", "dimmed", ...}
    in ms after the (first) press, and the number of presses."""

    def __init__(self, display, *args):
        super().__init__(display, WATCH, *args)

    def base(self):
        self.send("base")
        assert self.proc.stdout.readline().strip() == "ok"

    def go(self, after_press=None):
        self.send("go")
        seen, first, presses = {}, None, 0
        for word, rest in self.events():
            if word == "pressed":
                presses += 1
                if first is None:
                    first = int(rest[0])
                    if after_press:
                        after_press()
            elif word not in seen:
                seen[word] = (int(rest[0]) - first) / 1e6
        seen["presses"] = presses
        seen["pressed_ns"] = first
        return seen


def tree_memory(pid):
    """(PSS MB of the process and its descendants, PSS MB by process name)."""
    per = {}
    for p in descendants(pid):
        per[name_of(p)] = per.get(name_of(p), 0) + pss_kb(p)
    return round(sum(per.values()) / 1024, 1), {k: round(v / 1024, 1) for k, v in per.items()}


def tree_private(pid):
    """Private MB (pages no other process maps) by process name: PSS moves whenever another
    program on the machine maps the same libraries, this does not."""
    per = {}
    for p in descendants(pid):
        per[name_of(p)] = per.get(name_of(p), 0) + uss_kb(p)
    return {k: round(v / 1024, 1) for k, v in per.items()}


def settled(pid, step=3.0, limit=45.0):
    """tree_memory once two readings `step` seconds apart differ by less than 2 MB."""
    end = time.monotonic() + limit
    last = tree_memory(pid)
    while time.monotonic() < end:
        time.sleep(step)
        now = tree_memory(pid)
        if abs(now[0] - last[0]) < 2:
            return now
        last = now
    return last


def cpu_ticks(pid):
    total = 0
    for p in descendants(pid):
        try:
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total


def xdo(display, *args):
    display.run(["xdotool", *args], check=False)


def set_desktop(display, picture):
    display.run([str(ROOT_IMAGE), str(picture)])


class Parking:
    """A small window in the top-left corner where the pointer rests before each trigger: the
    overlay highlights the window under the pointer (a bare desktop counts as one window the
    size of its monitor, which would leave nothing dimmed), so the rest of the screen dims."""

    def __init__(self, display):
        self.display = display

    def __enter__(self):
        self.proc = subprocess.Popen(["xmessage", "-geometry", "160x60+8+8", "-title", "parking",
                                      "parking"], env=self.display.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        if self.proc.poll() is not None:
            raise RuntimeError(f"xmessage: {self.proc.stderr.read()}")
        wait_until(lambda: self.display.window_ids("parking", visible_only=False), 30,
                   what="the parking window")
        time.sleep(0.5)
        return self

    def park(self):
        xdo(self.display, "mousemove", "40", "30")

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(5)


class Ours:
    def __init__(self, display, args=("--autostart",), env=None, build=None):
        self.runtime = Path(tempfile.mkdtemp(prefix="kelvo-run-", dir="/dev/shm"))
        extra = {"program": Path(build) / "src" / "kelvo-screenshot"} if build else {}
        self.p = Program(display, list(args),
                         env={"XDG_RUNTIME_DIR": str(self.runtime), **(env or {})}, **extra)
        self.display = display

    def start(self):
        self.t_spawn = time.monotonic_ns()
        self.p.start(wait_loaded=False)
        return self

    def wait_overlay_loaded(self, timeout=60, key="alt+z"):
        o = OVERLAYS[key]
        wait_until(lambda: [e for e in self.p.control.events(o["loaded"])
                            if e["source"] == o["panel"]], timeout, what="the overlay page")

    def shown(self, panel=PANEL):
        return self.p.control.windows()[panel]["visible"]

    # Escapes that did not close the overlay (it then closes through the page's own command).
    escapes_missed = 0

    def close_overlay(self):
        xdo(self.display, "key", "Escape")
        try:
            wait_until(lambda: not self.shown(), 3, what="the overlay hidden")
        except AssertionError:
            Ours.escapes_missed += 1
            self.p.control.invoke("hide_fullscreen_panel", {"panelType": "screenshot", "flag": ""},
                                  window=PANEL)
            wait_until(lambda: not self.shown(), 10, what="the overlay hidden")

    def stop(self):
        self.p.stop()
        self.p.cleanup()
        shutil.rmtree(self.runtime, ignore_errors=True)


def open_rows(display, ours, pictures, runs, key="alt+z"):
    """The key (Alt+Z, or Alt+R for the recording overlay) -> mapped, dimmed, stale seen; and a
    drag right at the dimming: one row per opening after two warm-ups."""
    w, h = display.width, display.height
    o = OVERLAYS[key]
    rows = []
    watch = Watch(display, "--key", key)
    # The selection's frame and handles are drawn over the dimming as the page asks (by the
    # page itself before, by the window now): the page's first answer is seen when the left
    # handle of the drag's selection, which lies half outside it, shows over the dimmed desktop.
    frame_watch = None
    if key == "alt+z":
        hx, hy = w // 4 - 3, (h // 4 + h // 2) // 2
        frame_watch = Watch(display, "--region", f"{hx},{hy},2,2", "--grid", "2",
                            "--until", "changed", "--timeout", "10000")

    def drag():
        xdo(display, "mousemove", str(w // 4), str(h // 4), "mousedown", "1",
            "mousemove", str(w // 3), str(h // 3), "mousemove", str(w // 2), str(h // 2),
            "mouseup", "1")

    try:
        for i in range(runs + 2):
            set_desktop(display, pictures[i % 2])
            PARKING.park()
            watch.base()
            seen = watch.go()
            # The user drags as soon as the screen dims: the selection must follow.
            if frame_watch:
                frame_watch.base()
                drawn = frame_watch.go(after_press=drag)
                if "covered" in drawn and seen.get("pressed_ns") is not None:
                    seen["frame"] = (drawn["pressed_ns"] - seen["pressed_ns"]) / 1e6 \
                        + drawn["covered"]
            else:
                drag()
            try:
                got = wait_until(lambda: ours.p.control.eval(
                    f"const s = document.querySelector('[data-testid=\"{o['size']}\"]');"
                    " return s ? s.textContent : null", window=o["panel"]), 5,
                    what="the size label")
            except AssertionError:
                got = None
            expected = f"{w // 2 - w // 4}*{h // 2 - h // 4}"
            if i >= 2:
                seen["drag_followed"] = got == expected
                rows.append(seen)
            if key == "alt+z":
                ours.close_overlay()
            else:
                # Once a region is drawn only the toolbar's close button hides this overlay.
                ours.p.control.invoke("hide_fullscreen_panel", {"panelType": o["type"], "flag": ""},
                                      window=o["panel"])
                wait_until(lambda: not ours.shown(o["panel"]), 10, what="the overlay hidden")
            time.sleep(0.2)
    finally:
        watch.close()
        if frame_watch:
            frame_watch.close()
    return rows


def summary(rows):
    return {
        "mapped_ms": med(r.get("mapped") for r in rows),
        "mapped_range_ms": spread(r.get("mapped") for r in rows),
        "dimmed_ms": med(r.get("dimmed") for r in rows),
        "dimmed_range_ms": spread(r.get("dimmed") for r in rows),
        # Key -> the drag's frame drawn by the page (the drag starts at the dimming).
        "page_frame_ms": med(r.get("frame") for r in rows),
        "page_frame_range_ms": spread(r.get("frame") for r in rows),
        "stale_frames": sum(1 for r in rows if "stale" in r),
        "not_dimmed": sum(1 for r in rows if "dimmed" not in r),
        "drags_followed": f"{sum(1 for r in rows if r['drag_followed'])}/{len(rows)}",
    }


def bench_open(display, ours, pictures, runs, key="alt+z"):
    return summary(open_rows(display, ours, pictures, runs, key))


def wait_recording_ready(ours):
    # Alt+R opens the overlay only once FFmpeg was found at start.
    ours.wait_overlay_loaded(key="alt+r")
    wait_until(lambda: any("FFmpeg 已存在" in line for line in ours.p.log_lines()), 60,
               what="FFmpeg found")


def compare_open(display, pictures, runs, builds, key):
    """The openings of several builds on one display, alternating in rounds of a few openings
    each, so that a change of the machine's load falls on all of them alike."""
    rows = {b: [] for b in builds}
    rounds = max(1, runs // 3)
    for r in range(rounds):
        for b in builds:
            ours = Ours(display, build=b).start()
            try:
                ours.wait_overlay_loaded()
                if key == "alt+r":
                    wait_recording_ready(ours)
                count = runs // rounds + (1 if r < runs % rounds else 0)
                rows[b] += open_rows(display, ours, pictures, count, key)
            finally:
                ours.stop()
    return {b: summary(rows[b]) for b in builds}


def flameshot_env(home):
    (home / ".config" / "flameshot").mkdir(parents=True)
    (home / ".config" / "flameshot" / "flameshot.ini").write_text(
        "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\nshowDesktopNotification=false\n"
        "disabledTrayIcon=true\ncheckForUpdates=false\nstartupLaunch=false\n"
        "showSidePanelButton=false\n")
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_RUNTIME_DIR": str(home), "QT_QPA_PLATFORM": "xcb", "NO_AT_BRIDGE": "1"}


class Flameshot:
    def __init__(self, display):
        self.exe = shutil.which("flameshot")
        self.display = display

    def __enter__(self):
        if not self.exe:
            return self
        self.home = Path(tempfile.mkdtemp(prefix="kelvo-peer-"))
        self.env = dict(self.display.env, **flameshot_env(self.home))
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], env=self.env, capture_output=True, text=True,
                             check=True)
        address, self.bus_pid = bus.stdout.split()[:2]
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.daemon = subprocess.Popen([self.exe], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        time.sleep(3)  # the daemon registers on the bus
        return self

    def run(self, *args):
        return subprocess.Popen([self.exe, *args], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def __exit__(self, *exc):
        if not self.exe:
            return
        self.daemon.terminate()
        try:
            self.daemon.wait(5)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
        subprocess.run(["kill", self.bus_pid], check=False)
        shutil.rmtree(self.home, ignore_errors=True)


def peer_open(display, peer, pictures, runs):
    if not peer.exe:
        return {}
    rows = []
    shown_pss = []
    watch = Watch(display)
    try:
        for i in range(runs + 2):
            set_desktop(display, pictures[i % 2])
            PARKING.park()
            watch.base()
            seen = watch.go(after_press=lambda: peer.run("gui"))
            if i >= 2:
                rows.append(seen)
            if i == 2:
                shown_pss.append(tree_memory(peer.daemon.pid)[0])
            time.sleep(0.3)
            xdo(display, "key", "Escape")
            time.sleep(0.8)
    finally:
        watch.close()
    return {"dimmed_ms": med(r.get("dimmed") for r in rows),
            "dimmed_range_ms": spread(r.get("dimmed") for r in rows),
            "mapped_ms": med(r.get("mapped") for r in rows),
            "shown_pss_mb": med(shown_pss),
            "idle_pss_mb": tree_memory(peer.daemon.pid)[0]}


def clipboard_png_size(display):
    """(width, height) of the PNG on the clipboard, or None."""
    r = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                       env=display.env, capture_output=True, timeout=20)
    data = r.stdout
    if r.returncode != 0 or len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def clear_clipboard(display):
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"none", env=display.env,
                   check=False, timeout=10)


def until_clipboard(display, size, t0_ns, limit=20.0):
    """ms from t0 until the clipboard holds a PNG of the size (a full-screen drag ends a pixel
    short of the far corner, so one pixel less either way counts)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = clipboard_png_size(display)
        if got and size[0] - 1 <= got[0] <= size[0] and size[1] - 1 <= got[1] <= size[1]:
            return (time.monotonic_ns() - t0_ns) / 1e6
        time.sleep(0.005)
    return None


class ClipboardWatch(Watcher):
    """kelvo_clipboard_watch on the display: press() sends Return, result() -> {"owned",
    "read"} in ms after the press (None when it did not come), and the PNG's pieces."""

    def __init__(self, display):
        super().__init__(display, CLIPBOARD_WATCH, "--timeout", "20000")

    def press(self):
        self.send("go")

    def result(self):
        seen, first = {}, None
        for word, rest in self.events():
            if word == "pressed":
                first = int(rest[0])
            elif word not in seen:
                seen[word] = rest
        out = {k: (int(v[0]) - first) / 1e6 for k, v in seen.items()}
        if "read" in seen:
            out["pieces"] = int(seen["read"][4])
        return out


def bench_copy(display, ours, runs):
    """Return on a full-screen selection -> PNG on the clipboard (0.3 s after the mouse-up, and
    right after it); and mouse-up -> toolbar."""
    w, h = display.width, display.height
    copies, at_once, owned, read, toolbars, missed = [], [], [], [], [], 0
    # The toolbar lies right-aligned under a selection that ends at (w/2, h/2).
    region = f"{w // 2 - 300},{h // 2 + 12},300,30"
    bar = Watch(display, "--release", "--until", "changed", "--region", region, "--grid", "6",
                "--timeout", "5000")
    clip = ClipboardWatch(display) if CLIPBOARD_WATCH.exists() else None

    def open_overlay():
        wait_until(lambda: subprocess.run(["xdotool", "key", "alt+z"], env=display.env)
                   and ours.shown(), 10, interval=0.2, what="the overlay")
        time.sleep(0.3)

    def copy_whole_screen(settle):
        """ms from Return to the PNG readable by xclip, or None; the watcher's figures."""
        clear_clipboard(display)
        open_overlay()
        xdo(display, "mousemove", "0", "0", "mousedown", "1", "mousemove", str(w // 2),
            str(h // 2), "mousemove", str(w - 1), str(h - 1), "mouseup", "1")
        time.sleep(settle)
        t0 = time.monotonic_ns()
        if clip:
            clip.press()
        else:
            xdo(display, "key", "Return")
        took = until_clipboard(display, (w, h), t0)
        watched = clip.result() if clip else {}
        wait_until(lambda: not ours.shown(), 10, what="hidden after the copy")
        time.sleep(0.5)
        return took, watched

    try:
        for i in range(runs + 1):
            open_overlay()
            # Mouse-up -> toolbar.
            xdo(display, "mousemove", str(w // 4), str(h // 4), "mousedown", "1", "mousemove",
                str(w // 3), str(h // 3), "mousemove", str(w // 2), str(h // 2))
            time.sleep(0.2)
            bar.base()
            seen = bar.go()
            if i >= 1:
                toolbars.append(seen.get("covered"))
            # The whole screen: Escape the selection? Select all with a new drag instead.
            xdo(display, "key", "Escape")
            wait_until(lambda: not ours.shown(), 10, what="hidden")
            took, watched = copy_whole_screen(0.3)
            missed += took is None
            if i >= 1 and took is not None:
                copies.append(took)
                owned.append(watched.get("owned"))
                read.append(watched.get("read"))
            took, _ = copy_whole_screen(0.0)
            missed += took is None
            if i >= 1 and took is not None:
                at_once.append(took)
    finally:
        bar.close()
        if clip:
            clip.close()
    return {"copy_ms": med(copies), "copy_range_ms": spread(copies),
            "copy_right_after_mouse_up_ms": med(at_once),
            "copy_right_after_mouse_up_range_ms": spread(at_once),
            "return_to_clipboard_owned_ms": med(owned), "return_to_png_read_ms": med(read),
            "returns_missed": missed,
            "mouse_up_to_toolbar_ms": med(toolbars),
            "mouse_up_to_toolbar_range_ms": spread(toolbars)}


def peer_copy(display, peer, runs):
    out = {}
    w, h = display.width, display.height
    if peer.exe:
        times = []
        for _ in range(runs):
            clear_clipboard(display)
            t0 = time.monotonic_ns()
            peer.run("full", "-c")
            times.append(until_clipboard(display, (w, h), t0))
            time.sleep(0.5)
        out["flameshot_full_copy_ms"] = med(times)
    if shutil.which("maim"):
        times = []
        for _ in range(runs):
            clear_clipboard(display)
            t0 = time.monotonic_ns()
            subprocess.Popen(["sh", "-c", "maim | xclip -selection clipboard -t image/png"],
                             env=display.env)
            times.append(until_clipboard(display, (w, h), t0))
            time.sleep(0.5)
        out["maim_xclip_copy_ms"] = med(times)
    return out


def bench_crop_qr(display, ours, runs):
    """Warm crop_image_event and QR reading of one 1920x1080 selection, from the page's side."""
    xdo(display, "key", "alt+z")
    wait_until(ours.shown, 10, what="shown")
    time.sleep(1.0)
    rect = {"monitorId": "all", "x": 100, "y": 100, "width": 1920, "height": 1080}

    def timed(cmd, args):
        times = []
        for _ in range(runs):
            t0 = time.perf_counter()
            r = ours.p.control.invoke(cmd, args, window=PANEL)
            assert r["ok"], r
            times.append((time.perf_counter() - t0) * 1000)
        return med(times)

    out = {"crop_image_event_ms": timed("crop_image_event", dict(rect, maskData=""))}
    own = None
    if QR_TIME.exists():
        temp = Path(ours.p.control.eval(
            "return await window.__KELVO_INTERNALS__.invoke('plugin:path|resolve_directory',"
            " {directory: 4})"))
        own = subprocess.Popen([str(QR_TIME), str(temp / "screenshot_bg_all.png"), "100", "100",
                                "1920", "1080", "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, bufsize=1)
        if own.stdout.readline().strip() != "ready":
            own.kill()
            own = None
    reads, own_reads = [], []
    try:
        for _ in range(runs):
            t0 = time.perf_counter()
            r = ours.p.control.invoke("screenshot_qr_code_event", rect, window=PANEL)
            assert r["ok"], r
            reads.append((time.perf_counter() - t0) * 1000)
            if own:
                own.stdin.write("read\n")
                own_reads.append(float(own.stdout.readline().split()[0]))
    finally:
        if own:
            own.stdin.close()
            own.wait(10)
    out["qr_code_event_ms"] = med(reads)
    if own_reads:
        out["zxing_own_ms"] = med(own_reads)
        # Each read over the decoder's reading right after it: the page's work and the
        # machine's other load come and go between rounds, and the two medians may come from
        # different rounds.
        out["qr_over_zxing"] = round(statistics.median(
            [ours / theirs for ours, theirs in zip(reads, own_reads)]), 2)
    ours.close_overlay()
    return out


def bench_flash(display, ours, pictures, runs):
    """Key -> dimmed, then 1.5 s more of the screen read at 24 x 24 points, the pointer resting
    over a window in the middle of the screen (which the overlay highlights, so it does not
    count towards the dimming): an opening flashes when, after the first dimmed read, a point
    that no longer showed the desktop as it was changes again anywhere but where the magnifier
    follows the pointer (the page's first frame cutting the highlight late, or a look of an
    earlier capture); a point may go from the desktop to its new look once, as the window's
    first picture reaches the screen in parts. One row per opening after a warm-up; the
    desktop alternates between two pictures."""
    w, h = display.width, display.height
    target = subprocess.Popen(["xmessage", "-geometry", f"480x320+{w // 2 - 240}+{h // 2 - 160}",
                               "-title", "flash target", "flash target"], env=display.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: display.window_ids("flash target", visible_only=False), 30,
               what="the window under the pointer")
    time.sleep(0.5)
    px, py = w // 2 - 200, h // 2 - 100
    watch = Watch(display, "--key", "alt+z", "--after", "1500", "--flash", "--grid", "24",
                  "--ignore", f"{px - 10},{py - 10},240,300",
                  "--cut", f"{w // 2 - 240},{h // 2 - 160},480,320", "--timeout", "10000")
    flashed, worst = [], []
    try:
        for i in range(runs + 1):
            set_desktop(display, pictures[i % 2])
            xdo(display, "mousemove", str(px), str(py))
            watch.base()
            watch.send("go")
            result, said = None, []
            for word, rest in watch.events():
                said.append(" ".join([word, *rest]))
                if word == "flash":
                    result = [int(v) for v in rest]
            if i >= 1 and not result:
                print(f"flash: opening {i} not seen: {said}", file=sys.stderr)
            if i >= 1 and result:
                flashed.append(result[1] > 0)
                worst.append(round(result[2] / result[3], 3))
            ours.close_overlay()
            time.sleep(0.2)
    finally:
        watch.close()
        target.terminate()
        target.wait(5)
    return {"openings_flashed": sum(flashed), "openings": len(flashed),
            "worst_share_of_points": max(worst, default=None)}


def follow_path(w, h):
    """A drag's path: from a point right of the middle to the lower right, where the
    wallpaper's gradient lies (not grey) under the selection's last corner."""
    return (int(w * 0.55), int(h * 0.45), int(w * 0.88), int(h * 0.8))


def bench_follow(display, ours, runs, steps=30, step_ms=10):
    """Pointer's last move -> the selection shown there: the user drags across the screen
    (`steps` moves `step_ms` apart, as a mouse reports them), and the time runs from the last
    move until the frame's bottom edge (white and black: grey on the watched row, where the
    desktop has colour) lies on the pointer's row; then mouse-up -> toolbar for the same
    selection. One row per opening after a warm-up."""
    w, h = display.width, display.height
    x0, y0, x1, y1 = follow_path(w, h)
    # The selection's last row lies one above the pointer; the handle sits on its corner.
    edge = Watch(display, "--drag", f"{x0},{y0},{x1},{y1},{steps},{step_ms}", "--until", "grey",
                 "--region", f"{x1 - 90},{y1 - 1},60,1", "--grid", "6", "--timeout", "5000")
    # The toolbar lies right-aligned under the selection, or above it near the bottom.
    bar_y = y1 + 12 if y1 + 60 < h else y0 - 40
    bar = Watch(display, "--release", "--until", "changed", "--region",
                f"{x1 - 300},{bar_y},300,30", "--grid", "6", "--timeout", "5000")
    follows, toolbars, missed = [], [], 0
    try:
        for i in range(runs + 1):
            PARKING.park()
            wait_until(lambda: subprocess.run(["xdotool", "key", "alt+z"], env=display.env)
                       and ours.shown(), 10, interval=0.2, what="the overlay")
            time.sleep(0.4)
            edge.base()
            seen = edge.go()
            bar.base()
            up = bar.go()
            if i >= 1:
                follows.append(seen.get("covered"))
                toolbars.append(up.get("covered"))
                missed += "covered" not in seen
            ours.close_overlay()
            time.sleep(0.3)
    finally:
        edge.close()
        bar.close()
    return {"last_move_to_selection_ms": med(follows),
            "last_move_to_selection_range_ms": spread(follows),
            "selection_not_shown": missed,
            "mouse_up_to_toolbar_ms": med(toolbars),
            "mouse_up_to_toolbar_range_ms": spread(toolbars)}


def bench_memory(display, ours, openings):
    pid = ours.p.proc.pid
    out = {}
    out["idle_after_start_pss_mb"], out["idle_after_start_parts"] = settled(pid)
    out["idle_after_start_private"] = tree_private(pid)
    series = []
    for i in range(openings):
        PARKING.park()
        xdo(display, "key", "alt+z")
        wait_until(ours.shown, 10, interval=0.02, what="shown")
        time.sleep(0.4)
        if i == 0:
            out["shown_pss_mb"] = tree_memory(pid)[0]
            out["shown_private"] = tree_private(pid)
        ours.close_overlay()
        time.sleep(0.2)
        if i == 0:
            out["idle_after_1_pss_mb"] = settled(pid)[0]
        if i % 10 == 9:
            series.append(tree_memory(pid)[0])
    out["pss_every_10_mb"] = series
    closed = time.monotonic()
    out["idle_after_%d_pss_mb" % openings], out["idle_after_%d_parts" % openings] = settled(pid)
    out["idle_after_%d_private" % openings] = tree_private(pid)
    # What a capture leaves behind for good: a minute after the last one closed.
    time.sleep(max(0.0, closed + 60 - time.monotonic()))
    out["idle_60s_after_%d_pss_mb" % openings], out["idle_60s_after_%d_parts" % openings] = \
        tree_memory(pid)
    xdo(display, "key", "alt+z")
    wait_until(ours.shown, 10, what="shown")
    time.sleep(1.0)
    out["shown_after_%d_pss_mb" % openings] = tree_memory(pid)[0]
    out["shown_after_%d_private" % openings] = tree_private(pid)
    ours.close_overlay()
    return out


def start_once(display, env, idle_cpu):
    """One start: process start -> the first Alt+Z that dims the screen, pressing every 100 ms;
    with `idle_cpu`, then the idle CPU with the main window shown and focused."""
    ours = Ours(display, args=(), env=env)
    watch = Watch(display, "--key", "alt+z", "--repeat", "100", "--timeout", "30000")
    try:
        PARKING.park()
        watch.base()
        result = {}

        def spawn():
            ours.start()

        seen = watch.go(after_press=spawn)
        # The first press went out right before the program started.
        t_dim = seen.get("dimmed")
        if t_dim is not None:
            result["start_to_first_served_ms"] = round(
                t_dim - (ours.t_spawn - seen["pressed_ns"]) / 1e6, 1)
        result["presses_until_served"] = seen["presses"]
        ours.wait_overlay_loaded()
        log = "\n".join(ours.p.log_lines())
        result["presses_kept_until_loaded"] = log.count("截图窗口未加载完成，加载完成后截图")
        # Served before the overlay's page had loaded: it took the capture once it had.
        result["shown_before_page_loaded"] = log.count("截图窗口页面未加载完成，加载完成后交给页面")
        result["presses_refused"] = log.count("无法继续操作") + log.count("截图正在准备中，跳过")
        ours.close_overlay()
        if idle_cpu:
            # The main window shown and focused: its banner plays only then, the costlier case.
            for wid in display.window_ids("KelvoAI截图"):
                xdo(display, "windowactivate", str(wid))
            wait_until(lambda: ours.p.control.eval("return document.hasFocus()", window="main"),
                       10, what="the main window focused")
            pid = ours.p.proc.pid

            def cpu_pct(seconds):
                t0, c0 = time.monotonic(), cpu_ticks(pid)
                time.sleep(seconds)
                return round((cpu_ticks(pid) - c0) / os.sysconf("SC_CLK_TCK")
                             / (time.monotonic() - t0) * 100, 2)

            # The main page's own work after it has loaded (its first 10-15 s), then idle.
            result["cpu_after_start_pct"] = cpu_pct(20)
            time.sleep(10)
            result["idle_cpu_main_shown_pct"] = cpu_pct(20)
            result["main_focused_after"] = ours.p.control.eval("return document.hasFocus()",
                                                               window="main")
    finally:
        watch.close()
        ours.stop()
    return result


def bench_start(display, runs, env=None):
    """`runs` starts of a fresh profile (start_once); the idle CPU after the last."""
    rows = [start_once(display, env, idle_cpu=i == runs - 1) for i in range(runs)]
    served = [r.get("start_to_first_served_ms") for r in rows]
    out = {"start_to_first_served_ms": med(served),
           "start_to_first_served_spread": spread(served),
           "start_to_first_served_each": served,
           "starts_not_served": sum(v is None for v in served)}
    for key in ("presses_until_served", "presses_kept_until_loaded", "shown_before_page_loaded",
                "presses_refused"):
        out[key] = [r[key] for r in rows]
    out["cpu_after_start_pct"] = rows[-1].get("cpu_after_start_pct")
    out["idle_cpu_main_shown_pct"] = rows[-1].get("idle_cpu_main_shown_pct")
    out["main_focused_after"] = rows[-1].get("main_focused_after")
    return out


# The main window's size (config/app_config.cpp); it opens in the middle of the screen.
MAIN_SIZE = (400, 740)


def bench_main_window(display, runs, env=None, build=None):
    """Start -> the main window mapped, and -> its page on the screen (nine tenths of the
    window's samples differ from the desktop, in at least three colours: a window that has not
    painted shows one), for `runs` starts of a fresh profile without --autostart (the main
    window shows at start). The window maps while its page loads, with an empty shape that
    nothing on screen shows: only the second figure is what the user sees."""
    w, h = MAIN_SIZE
    region = f"{(display.width - w) // 2},{(display.height - h) // 2},{w},{h}"
    # A dark desktop, which the light page differs from everywhere.
    subprocess.run(["xsetroot", "-solid", "#203040"], env=display.env, check=True)
    mapped, shown = [], []
    for _ in range(runs):
        ours = Ours(display, args=(), env=env, build=build)
        watch = Watch(display, "--until", "page", "--region", region, "--grid", "12",
                      "--timeout", "20000")
        try:
            PARKING.park()
            watch.base()
            seen = watch.go(after_press=ours.start)
            lead = (ours.t_spawn - seen["pressed_ns"]) / 1e6
            mapped.append(round(seen["mapped"] - lead, 1) if "mapped" in seen else None)
            shown.append(round(seen["covered"] - lead, 1) if "covered" in seen else None)
        finally:
            watch.close()
            ours.stop()
    return {"start_to_main_mapped_ms": med(mapped), "start_to_main_mapped_each": mapped,
            "start_to_main_page_shown_ms": med(shown), "start_to_main_page_shown_each": shown,
            "starts_page_not_shown": sum(v is None for v in shown)}


def main():
    global PARKING
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--busy", action="store_true")
    ap.add_argument("--only",
                    default="open,record,follow,flash,copy,crop,memory,start,main,peers")
    ap.add_argument("--layouts", default=",".join(LAYOUTS))
    ap.add_argument("--openings", type=int, default=50)
    ap.add_argument("--against", default="",
                    help="other build folders (comma-separated) whose openings alternate with "
                         "this build's in the same run (open and record only)")
    a = ap.parse_args()
    only = set(a.only.split(","))
    stress = None
    if a.busy:
        stress = subprocess.Popen(["stress-ng", "--cpu", str(os.cpu_count()), "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2)
    report = {"busy": a.busy, "load": os.getloadavg()[0]}
    work = Path(tempfile.mkdtemp(prefix="kelvo-bench-"))
    try:
        for name in a.layouts.split(","):
            r = report[name] = {}
            with Display(monitors=LAYOUTS[name]) as d, Parking(d) as parking:
                PARKING = parking
                pictures = [work / f"{name}-a.ppm", work / f"{name}-b.ppm"]
                wallpaper(pictures[0], d.width, d.height)
                subprocess.run(["convert", str(pictures[0]), "-negate", "-roll", "+300+200",
                                str(pictures[1])], check=True)
                set_desktop(d, pictures[0])
                if a.against:
                    builds = [str(BUILD)] + a.against.split(",")
                    if "open" in only:
                        r["open_compared"] = compare_open(d, pictures, a.runs, builds, "alt+z")
                    if "record" in only and name == "1920x1080":
                        r["open_alt_r_compared"] = compare_open(d, pictures, a.runs, builds,
                                                                "alt+r")
                    only_here = only - {"open", "record"}
                else:
                    only_here = only
                if only_here & {"memory", "open", "record", "follow", "flash", "copy", "crop"}:
                    ours = Ours(d).start()
                    try:
                        ours.wait_overlay_loaded()
                        if "memory" in only_here and name == "4480x1440":
                            r["memory"] = bench_memory(d, ours, a.openings)
                        if "open" in only_here:
                            r["open"] = bench_open(d, ours, pictures, a.runs)
                        if "record" in only_here and name == "1920x1080":
                            wait_recording_ready(ours)
                            r["open_alt_r"] = bench_open(d, ours, pictures, a.runs, key="alt+r")
                            z, a_r = r.get("open", {}), r["open_alt_r"]
                            if z.get("dimmed_ms") and a_r["dimmed_ms"]:
                                r["alt_r_over_alt_z"] = round(a_r["dimmed_ms"] / z["dimmed_ms"], 2)
                        if "flash" in only_here:
                            r["flash"] = bench_flash(d, ours, pictures, a.runs)
                        if "follow" in only_here:
                            set_desktop(d, pictures[0])
                            r["follow"] = bench_follow(d, ours, a.runs)
                        if "copy" in only_here and name == "3840x2160":
                            r["copy"] = bench_copy(d, ours, a.runs)
                        if "crop" in only_here and name == "4480x1440":
                            r["crop"] = bench_crop_qr(d, ours, a.runs)
                    finally:
                        ours.stop()
                if "peers" in only:
                    with Flameshot(d) as peer:
                        r["peer_open"] = peer_open(d, peer, pictures, a.runs)
                        if name == "3840x2160":
                            r["peer_copy"] = peer_copy(d, peer, a.runs)
        if "main" in only:
            with Display() as d, Parking(d) as parking:
                PARKING = parking
                report["main_window"] = bench_main_window(d, a.runs)
                for other in filter(None, a.against.split(",")):
                    report.setdefault("main_window_against", {})[other] = (
                        bench_main_window(d, a.runs, build=other))
        if "start" in only:
            with Display() as d, Parking(d) as parking:
                PARKING = parking
                picture = work / "start.ppm"
                wallpaper(picture, d.width, d.height)
                set_desktop(d, picture)
                report["start"] = bench_start(d, a.runs)
                report["start_pages_together"] = bench_start(d, a.runs,
                                                             {"KELVO_TEST_FIRST_PAGE": "off"})
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if stress:
            stress.terminate()
            stress.wait()
    report["escapes_missed"] = Ours.escapes_missed
    print(json.dumps(report, indent=1, ensure_ascii=False))


if __name__ == "__main__":
    main()
