#!/usr/bin/env python3
"""Start to resident of kelvo-screenshot under a private Xvfb, with and without the background
services of the start, side by side in one run.

Resident means both: the tray item is registered with the tray host (a StatusNotifierWatcher of
our own on a private session bus) and Alt+Z, pressed through xdotool every 50 ms from the moment
the process is started, has opened the capture overlay. Each start has a fresh profile, so the
services do all their work: the hardware check and the device identifier, the memory-use log,
and the download of the 74 resources from a slow loopback server (every file answered after
--delay seconds; the download is still running when the program is resident). "Off" starts the
same program with KELVO_TEST_STARTUP_SERVICES=off (test builds), which skips those services.
Runs alternate between the two so that the machine's load falls on both alike.

Run from a build with test hooks:
  KELVO_BUILD_DIR=build/<yours> python3 bench/startup_bench.py [runs] [--delay S]
Prints a table (ms) and a JSON line. The time to an open overlay falls into steps of about half
a second (the overlay page's load, with or without the services), so a few runs decide little:
keep the default of 15 starts per arm or more."""

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import BUILD, Display, Program, wait_until  # noqa: E402
from loopback import Loopback, Reply  # noqa: E402
from test_resident import PrivateBus  # noqa: E402

WATCHER = BUILD / "tests" / "kelvo_sni_watcher"
PANEL = "screenshot_panel_all"


class TimedWatcher:
    """The tray host, noting when each item registers (monotonic seconds)."""

    def __init__(self, bus):
        self.proc = subprocess.Popen([str(WATCHER)], env={"DBUS_SESSION_BUS_ADDRESS": bus.address},
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the tray host did not start")
        self.registrations = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith("registered "):
                self.registrations.append(time.monotonic())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)


def one_start(display, bus, watcher, env):
    """(tray ms, Alt+Z ms) from the process start."""
    registered = len(watcher.registrations)
    p = Program(display, env={"DBUS_SESSION_BUS_ADDRESS": bus.address, **env})
    opened = []
    stop = threading.Event()

    def press():
        # A user pressing Alt+Z again and again from the moment the program starts.
        while not stop.is_set():
            display.run(["xdotool", "key", "alt+z"], check=False)
            stop.wait(0.05)

    try:
        presser = threading.Thread(target=press, daemon=True)
        t0 = time.monotonic()
        presser.start()
        p.start(wait_loaded=False)
        try:
            wait_until(lambda: p.control.windows().get(PANEL, {}).get("visible"), 60,
                       interval=0.01, what="the overlay opened by Alt+Z")
            opened.append(time.monotonic())
            stop.set()
            wait_until(lambda: len(watcher.registrations) > registered, 30, what="the tray item")
        except AssertionError as e:
            # One start that never became resident is reported with its log and not timed;
            # the run goes on.
            print(f"start failed: {e}", file=sys.stderr)
            print("\n".join(p.log_lines()[-30:]), file=sys.stderr)
            return None
        tray = watcher.registrations[registered]
        return (tray - t0) * 1000, (opened[0] - t0) * 1000
    finally:
        stop.set()
        p.stop()
        p.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", type=int, nargs="?", default=15)
    parser.add_argument("--delay", type=float, default=1.0)
    options = parser.parse_args()
    runs, delay = options.runs, options.delay
    server_root = Path(tempfile.mkdtemp(prefix="kelvo-bench-static-"))
    server = Loopback(root=server_root)
    server.route("/", lambda request: Reply(body=b"resource " + request.path.encode(),
                                             delay=delay), prefix=True)
    bus = PrivateBus()
    watcher = TimedWatcher(bus)
    figures = {"on": [], "off": []}
    failed = {"on": 0, "off": 0}
    try:
        with Display() as display:
            for i in range(runs * 2):
                arm = "on" if i % 2 == 0 else "off"
                env = {"KELVO_STATIC_HOST": server.base}
                if arm == "off":
                    env["KELVO_TEST_STARTUP_SERVICES"] = "off"
                timed = one_start(display, bus, watcher, env)
                if timed is None:
                    failed[arm] += 1
                else:
                    figures[arm].append(timed)
    finally:
        watcher.close()
        bus.close()
        server.close()
        shutil.rmtree(server_root, ignore_errors=True)

    result = {}
    print(f"{'services':10s} {'tray ms':>9s} {'Alt+Z ms':>9s} {'resident ms':>12s} {'mean':>7s} "
          f"{'> 1 s':>6s} {'failed':>6s}   (medians of {runs} starts; resident = the later of "
          f"the two)")
    for arm in ("on", "off"):
        tray = statistics.median(t for t, _ in figures[arm])
        key = statistics.median(k for _, k in figures[arm])
        residents = [max(t, k) for t, k in figures[arm]]
        resident = statistics.median(residents)
        result[arm] = {"tray_ms": tray, "alt_z_ms": key, "resident_ms": resident,
                       "resident_mean_ms": statistics.mean(residents),
                       "resident_runs_ms": [round(r) for r in residents],
                       "failed_starts": failed[arm]}
        slow = sum(r > 1000 for r in residents)
        print(f"{arm:10s} {tray:9.0f} {key:9.0f} {resident:12.0f} "
              f"{statistics.mean(residents):7.0f} {slow:6d} {failed[arm]:6d}")
    ratio = result["on"]["resident_ms"] / result["off"]["resident_ms"]
    result["ratio_on_to_off"] = ratio
    result["server_delay_s"] = delay
    print(f"ratio on/off {ratio:.3f}; requests answered by the slow server: "
          f"{len(server.requests)}")
    print(json.dumps(result))


if __name__ == "__main__":
    main()
