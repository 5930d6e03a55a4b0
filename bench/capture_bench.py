#!/usr/bin/env python3
"""The capture road of kelvo-screenshot under a private Xvfb, side by side in one run:

- trigger to overlay: from the capture command to the overlay window mapped and painted over
  (DAMAGE, kelvo_overlay_watch), on a 1920x1080 desktop and a 4480x1440 one (1920x1080 beside
  2560x1440), with the stages the program reports (capture, compose, encode + write, window
  list); as peers in the same run, Debian's `flameshot gui` with its daemon running, and
  Debian's image viewer feh started to show the same desktop picture in a borderless window
  over the whole desktop (it captures nothing; it only starts, decodes and paints);
- crop_image_event and screenshot_qr_code_event on the 4480x1440 background, from the page's
  side (control channel), with the decoded background in memory and cold (file changed);
- memory: the program's peak resident size during one opening (VmHWM after clear_refs) and its
  PSS before and every 10 of 50 further openings.

Run from a build with test hooks, best an optimised one:
  KELVO_BUILD_DIR=build/<yours> python3 bench/capture_bench.py [runs] [--quick]
The program's runtime folder (XDG_RUNTIME_DIR) is a tmpfs under /dev/shm, as in a login session.
The desktop is a synthetic wallpaper with text-filled windows and a photo (ImageMagick), set
with kelvo_root_image. The peers are optional (apt-get install flameshot feh); without one its
columns stay empty. Prints a table and a JSON line."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import BUILD, Display, Program, wait_until  # noqa: E402

WATCH = BUILD / "bench" / "kelvo_overlay_watch"
ROOT_IMAGE = BUILD / "bench" / "kelvo_root_image"
PANEL = "screenshot_panel_all"
LAYOUTS = {
    "1920x1080": [(1920, 1080, 0, 0)],
    "4480x1440": [(1920, 1080, 0, 0), (2560, 1440, 1920, 0)],
}
STAGE_NAMES = ("monitors", "capture", "compose", "shown", "encode_write", "window_list", "total",
               "place", "frame", "show")
STAGES = re.compile(r"\[截图\] 耗时: 显示器 ([\d.]+) ms, 截图 ([\d.]+) ms, 合成 ([\d.]+) ms, "
                    r"显示 ([\d.]+) ms, 编码写入 ([\d.]+) ms, 窗口列表 ([\d.]+) ms, 共 ([\d.]+) ms "
                    r"\(放置 ([\d.]+) ms, 冻结画面 ([\d.]+) ms, 显示窗口 ([\d.]+) ms\)")
WORDS = "the quick brown fox jumps over a lazy dog capture overlay window selection pixel".split()


def wallpaper(path, width, height):
    """Gradient, three text-filled windows and a photo-like patch, as a PPM."""
    import random
    rnd = random.Random(7)
    text = "\n".join(" ".join(rnd.choice(WORDS) for _ in range(14)) for _ in range(70))
    cmd = ["convert", "-size", f"{width}x{height}", "gradient:#1f3b6e-#7aa7d8",
           "-fill", "#fafafa"]
    spots = []
    for x in range(80, width - 900, 1500):
        cmd += ["-draw", f"rectangle {x},90 {x + 1200},{height - 140}"]
        spots.append(x)
    cmd += ["-fill", "#202020", "-pointsize", "15"]
    for x in spots:
        cmd += ["-annotate", f"+{x + 20}+130", text]
    cmd += ["(", "-size", "600x400", "plasma:", ")", "-geometry", f"+{spots[0] + 400}+500",
            "-composite", "-depth", "8", str(path)]
    subprocess.run(cmd, check=True)


def watched(display, size, trigger, timeout_s=20):
    """(mapped ms, painted ms) after the trigger, on the monotonic clock."""
    w, h = size
    proc = subprocess.Popen([str(WATCH), str(w), str(h), str(timeout_s * 1000)], env=display.env,
                            stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the watcher did not start")
        t0 = time.monotonic_ns()
        trigger()
        mapped = painted = None
        for line in proc.stdout:
            kind, t = line.split()
            if kind == "mapped":
                mapped = (int(t) - t0) / 1e6
            elif kind == "painted":
                painted = (int(t) - t0) / 1e6
                break
        proc.wait(timeout_s)
        if painted is None:
            raise RuntimeError("no painted overlay")
        return mapped, painted
    finally:
        if proc.poll() is None:
            proc.kill()


def proc_status(pid, key):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024  # MB
    return None


def pss(pid):
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1]) / 1024
    return None


def timed(fn, n):
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times)


def ours(display, size, runs, with_extras):
    # A login session's runtime folder is a tmpfs (/run/user/<uid>); the private temporary
    # folder, where the background file goes, lies in it.
    runtime = Path(tempfile.mkdtemp(prefix="kelvo-run-", dir="/dev/shm"))
    p = Program(display, ["--autostart"], env={"XDG_RUNTIME_DIR": str(runtime)})
    result = {}
    try:
        p.start()
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")
        pid = p.proc.pid

        def hide():
            p.control.invoke("hide_fullscreen_panel", {"panelType": "screenshot", "flag": ""},
                             window=PANEL)
            wait_until(lambda: not p.control.windows()[PANEL]["visible"], 10, what="hidden")
            time.sleep(0.3)

        def open_once():
            r = p.control.invoke("open_screenshot_event", {})
            assert r["ok"], r

        for _ in range(2):  # warm-up: connections, caches, the page's first background
            watched(display, size, open_once)
            hide()
        latencies, stages = [], []
        for i in range(runs):
            if i == 0:
                Path(f"/proc/{pid}/clear_refs").write_text("5")
            latencies.append(watched(display, size, open_once))
            if i == 0:
                result["peak_rss_one_opening_mb"] = proc_status(pid, "VmHWM")
                result["rss_before_mb"] = proc_status(pid, "VmRSS")
            found = STAGES.findall(p.stdout())
            if found:
                stages.append([float(v) for v in found[-1]])
            hide()
        result["mapped_ms"] = statistics.median(l[0] for l in latencies)
        result["painted_ms"] = statistics.median(l[1] for l in latencies)
        result["painted_ms_all"] = [round(l[1], 1) for l in latencies]
        if stages:
            for k, name in enumerate(STAGE_NAMES):
                result[f"stage_{name}_ms"] = statistics.median(s[k] for s in stages)
            # Monitor list, the copy of the screen inside the X server (the "frame" stage: the
            # frozen picture), reading the monitors back into the canvas, compose (only where
            # nothing was frozen), then the encoding and write (which runs beside the showing).
            result["capture_and_write_ms"] = statistics.median(s[0] + s[8] + s[1] + s[2] + s[4]
                                                               for s in stages)

        if with_extras:
            open_once()
            wait_until(lambda: p.control.windows()[PANEL]["visible"], 10, what="shown")
            temp = Path(p.control.eval(
                "return await window.__KELVO_INTERNALS__.invoke('plugin:path|resolve_directory',"
                " {directory: 4})"))
            background = temp / "screenshot_bg_all.png"
            crop = {"monitorId": "all", "x": 100, "y": 100, "width": 1920, "height": 1080,
                    "maskData": ""}
            qr = {"monitorId": "all", "x": 200, "y": 200, "width": 800, "height": 600}

            def call(cmd, args):
                r = p.control.invoke(cmd, args, window=PANEL)
                assert r["ok"], r

            def cold(cmd, args):
                os.utime(background)  # a changed file: decoded afresh
                call(cmd, args)

            result["crop_image_event_ms"] = timed(lambda: call("crop_image_event", crop), 10)
            result["crop_image_event_cold_ms"] = timed(lambda: cold("crop_image_event", crop), 5)
            result["qr_code_event_ms"] = timed(lambda: call("screenshot_qr_code_event", qr), 10)
            result["qr_code_event_cold_ms"] = timed(lambda: cold("screenshot_qr_code_event", qr), 5)
            hide()

            # The reused buffers (canvas, frame, upload segment) settle within the first
            # openings; growth after that is what a long session would pile up.
            # Each opening runs to its end (the hand-over to the page) before the overlay is
            # hidden, so that the samples are not caught in the middle of one.
            def handed_over():
                return len([e for e in p.control.events("screenshot_data")
                            if e.get("target") == PANEL])

            result["pss_before_50_mb"] = pss(pid)
            series = []
            for i in range(50):
                before = handed_over()
                open_once()
                wait_until(lambda: handed_over() > before, 10, what="the hand-over")
                hide()
                if i % 10 == 9:
                    series.append(round(pss(pid), 1))
            result["pss_after_50_mb"] = pss(pid)
            result["pss_every_10_mb"] = series
            result["rss_after_50_mb"] = proc_status(pid, "VmRSS")
    finally:
        p.stop()
        p.cleanup()
        shutil.rmtree(runtime, ignore_errors=True)
    return result


def peer_latencies(display, size, runs, run_once, close):
    """A peer's mapped and painted medians: two warm-up runs, then `runs` measured ones."""
    for _ in range(2):
        watched(display, size, run_once)
        close()
    latencies = []
    for _ in range(runs):
        latencies.append(watched(display, size, run_once))
        close()
    return {"mapped_ms": statistics.median(l[0] for l in latencies),
            "painted_ms": statistics.median(l[1] for l in latencies),
            "painted_ms_all": [round(l[1], 1) for l in latencies]}


def flameshot(display, size, runs):
    exe = shutil.which("flameshot")
    if not exe:
        return {}
    home = Path(tempfile.mkdtemp(prefix="kelvo-peer-"))
    (home / ".config" / "flameshot").mkdir(parents=True)
    (home / ".config" / "flameshot" / "flameshot.ini").write_text(
        "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\nshowDesktopNotification=false\n"
        "disabledTrayIcon=true\ncheckForUpdates=false\nstartupLaunch=false\n")
    env = dict(display.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_RUNTIME_DIR=str(home), QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1")
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                          "--print-pid=1"], env=env, capture_output=True, text=True, check=True)
    address, bus_pid = bus.stdout.split()[:2]
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    daemon = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = {}
    try:
        time.sleep(3)  # the daemon registers on the bus
        def run_once():
            subprocess.Popen([exe, "gui"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)

        def close():
            time.sleep(0.3)
            display.run(["xdotool", "key", "Escape"], check=False)
            time.sleep(0.7)

        result = peer_latencies(display, size, runs, run_once, close)
    finally:
        daemon.terminate()
        try:
            daemon.wait(5)
        except subprocess.TimeoutExpired:
            daemon.kill()
        subprocess.run(["kill", bus_pid], check=False)
        shutil.rmtree(home, ignore_errors=True)
    return result


def viewer(display, size, runs, picture):
    """The peer: Debian's image viewer feh started for the job, showing the same desktop picture
    unscaled in a borderless window over the whole desktop. It captures nothing: this is the
    cost of a program that only starts, decodes a desktop-sized picture and paints it."""
    exe = shutil.which("feh")
    if not exe:
        return {}
    w, h = size
    home = Path(tempfile.mkdtemp(prefix="kelvo-peer-"))
    env = dict(display.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    shown = []
    result = {}

    def run_once():
        shown.append(subprocess.Popen(
            [exe, "--borderless", "--geometry", f"{w}x{h}+0+0", "--zoom", "100", "--no-menus",
             "--title", "peer", str(picture)],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def close():
        viewer_proc = shown.pop()
        viewer_proc.terminate()
        try:
            viewer_proc.wait(5)
        except subprocess.TimeoutExpired:
            viewer_proc.kill()
            viewer_proc.wait()
        time.sleep(0.3)

    try:
        result = peer_latencies(display, size, runs, run_once, close)
    finally:
        while shown:
            close()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    # --quick: our latencies only (no peers, crops, QR or memory series), for quick comparisons.
    quick = "--quick" in sys.argv[2:]
    report = {}
    work = Path(tempfile.mkdtemp(prefix="kelvo-bench-"))
    try:
        for name, monitors in LAYOUTS.items():
            with Display(monitors=monitors) as d:
                size = (d.width, d.height)
                picture = work / f"{name}.ppm"
                wallpaper(picture, *size)
                d.run([str(ROOT_IMAGE), str(picture)])
                report[name] = {"ours": ours(d, size, runs,
                                             with_extras=name == "4480x1440" and not quick)}
                report[name]["flameshot"] = {} if quick else flameshot(d, size, runs)
                report[name]["viewer"] = {} if quick else viewer(d, size, runs, picture)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for name, r in report.items():
        print(f"== {name}")
        for who in ("ours", "flameshot", "viewer"):
            for k, val in r[who].items():
                if not isinstance(val, list):
                    print(f"  {who:9s} {k:28s} {val:9.1f}")
        for who in ("flameshot", "viewer"):
            if r[who].get("painted_ms"):
                r[f"ratio_{who}_to_ours"] = r[who]["painted_ms"] / r["ours"]["painted_ms"]
                print(f"  {who} / ours (painted){'':14s} {r[f'ratio_{who}_to_ours']:9.1f}x")
    print(json.dumps(report))


if __name__ == "__main__":
    main()
