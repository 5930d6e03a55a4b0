#!/usr/bin/env python3
"""Runs the end-to-end tests (tests/e2e/test_*.py) several test classes at a time.

Every class runs in a process of its own, in a session of its own: its displays, sound servers,
profiles and loopback servers are its own already (the harness starts each on a free display or
port and in a temporary folder), so classes do not share state, and a class that hangs is ended
with everything it started. The longest classes start first, by the times of the last run on
this machine, so that the last to finish is a short one.

    tests/e2e/run.py [-j N] [--timeout S] [NAME ...]

A class that sets `exclusive = True` runs after the others, alone.
NAME limits the run to modules, classes or tests (test_tray, test_tray.Tray,
test_tray.Tray.test_x). N defaults to KELVO_E2E_JOBS, else to the cores this process may use,
plus one from four cores on (the tests wait on the programs much of the time), at most 8. The output of each
class is printed whole when it ends; the last line counts the tests that passed and failed.
"""

import argparse
import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
# A class never seen before is expected to take this long (seconds), so it starts early.
UNKNOWN_SECONDS = 120.0
# The classes that set `exclusive = True`: they measure the machine's pace (a recording held
# against a clock under a load of their own), so they run after all the others, one at a time.
EXCLUSIVE: set[str] = set()


def times_file():
    cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    return cache / "kelvo-screenshot" / "e2e-times.json"


def load_times():
    try:
        return {k: float(v) for k, v in json.loads(times_file().read_text()).items()}
    except (OSError, ValueError, AttributeError):
        return {}


def save_times(times):
    path = times_file()
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        # Another run may save at the same time: each writes whole under its own name first.
        tmp = path.with_name(f"{path.name}.{os.getpid()}")
        tmp.write_text(json.dumps(times, indent=0, sort_keys=True))
        tmp.replace(path)
    except OSError as e:
        print(f"e2e: could not keep the class times in {path}: {e}", file=sys.stderr)


def flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flatten(item)
        else:
            yield item


def discover(names):
    """[(unit, names to load, number of tests)]: one unit per test class, in discovery order. A module that cannot
    be imported is a unit of its own, so that its error is reported like a failing test."""
    loader = unittest.TestLoader()
    suite = loader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(HERE))
    units: dict[str, list[str]] = {}
    for test in flatten(suite):
        test_id = test.id()
        if getattr(type(test), "exclusive", False):
            EXCLUSIVE.add(test_id.rsplit(".", 1)[0])
        if test_id.startswith("unittest.loader._FailedTest."):
            module = test_id.rsplit(".", 1)[1]
            units.setdefault(module, []).append(module)
            continue
        unit = test_id.rsplit(".", 1)[0]
        units.setdefault(unit, []).append(test_id)
    if not names:
        return [(unit, [unit], len(tests)) for unit, tests in units.items()]
    chosen = []
    for unit, tests in units.items():
        if any(n == unit or unit.startswith(n + ".") for n in names):
            chosen.append((unit, [unit], len(tests)))
            continue
        picked = [t for t in tests if t in names]
        if picked:
            chosen.append((unit, picked, len(picked)))
    missing = [n for n in names if not any(n == u or u.startswith(n + ".") or n in t
                                           for u, t, _ in chosen)]
    if missing:
        sys.exit(f"e2e: no test class or test named {', '.join(missing)}")
    return chosen


def run_child(names, result_path):
    """In the child: runs the named tests with the verbose text runner and writes the counts."""
    sys.path.insert(0, str(HERE))
    suite = unittest.TestLoader().loadTestsFromNames(names)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    counts = {"run": result.testsRun, "failed": len(result.failures) + len(result.errors)
              + len(result.unexpectedSuccesses), "skipped": len(result.skipped)}
    Path(result_path).write_text(json.dumps(counts))
    return 0 if result.wasSuccessful() else 1


class Runner:
    def __init__(self, jobs, timeout):
        self.jobs = jobs
        self.timeout = timeout
        self.lock = threading.Lock()
        self.running: dict[str, subprocess.Popen] = {}
        self.stopping = False

    def run_unit(self, unit, tests, count):
        with tempfile.TemporaryDirectory(prefix="kelvo-e2e-run-") as tmp:
            out_path = Path(tmp) / "output.txt"
            result_path = Path(tmp) / "result.json"
            started = time.monotonic()
            with open(out_path, "wb") as out:
                proc = subprocess.Popen(
                    [sys.executable, str(Path(__file__).resolve()), "--child", str(result_path),
                     *tests], cwd=HERE, stdin=subprocess.DEVNULL, stdout=out,
                    stderr=subprocess.STDOUT, start_new_session=True)
                with self.lock:
                    if self.stopping:
                        os.killpg(proc.pid, signal.SIGKILL)
                    self.running[unit] = proc
                timed_out = False
                try:
                    proc.wait(self.timeout)
                except subprocess.TimeoutExpired:
                    timed_out = True
                finally:
                    # Whatever the class left running (a display, a program) ends with it.
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    proc.wait()
                    with self.lock:
                        self.running.pop(unit, None)
            took = time.monotonic() - started
            output = out_path.read_text(errors="replace")
            try:
                counts = json.loads(result_path.read_text())
            except (OSError, ValueError):
                counts = {"run": count, "failed": count, "skipped": 0}
            ok = proc.returncode == 0 and not timed_out
            if timed_out:
                output += f"\n{unit} did not end within {self.timeout:.0f} s and was stopped\n"
                counts["failed"] = max(1, counts["failed"])
            elif not ok:
                counts["failed"] = max(1, counts["failed"])
            return unit, ok, took, counts, output

    def stop_all(self):
        with self.lock:
            self.stopping = True
            for proc in self.running.values():
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def default_jobs():
    env = os.environ.get("KELVO_E2E_JOBS")
    if env:
        return max(1, int(env))
    # One more than the cores where there are several: the tests wait on the programs much of
    # the time. On one or two cores the page and native groups beside them fill the rest.
    cores = len(os.sched_getaffinity(0))
    return max(1, min(8, cores + 1 if cores >= 4 else cores))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-j", "--jobs", type=int, default=None)
    ap.add_argument("--timeout", type=float, default=1800.0,
                    help="seconds a class may take before it is stopped")
    ap.add_argument("--child", metavar="RESULT", help=argparse.SUPPRESS)
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    if args.child:
        return run_child(args.names, args.child)

    units = discover(args.names)
    times = load_times()
    # Longest first; a class not timed before counts as a long one.
    order = sorted(units, key=lambda u: -times.get(u[0], UNKNOWN_SECONDS))
    jobs = max(1, min(args.jobs or default_jobs(), len(units)))
    runner = Runner(jobs, args.timeout)
    print(f"e2e: {sum(n for _, _, n in units)} tests in {len(units)} classes, "
          f"{jobs} at a time", flush=True)

    started = time.monotonic()
    totals = {"run": 0, "failed": 0, "skipped": 0}
    failed_units = []
    signal.signal(signal.SIGTERM, lambda *_: (runner.stop_all(), sys.exit(143)))
    try:
        shared = [u for u in order if u[0] not in EXCLUSIVE]
        alone = [u for u in order if u[0] in EXCLUSIVE]
        for batch, width in ((shared, jobs), (alone, 1)):
            if not batch:
                continue
            with concurrent.futures.ThreadPoolExecutor(max_workers=width) as pool:
                futures = [pool.submit(runner.run_unit, *unit) for unit in batch]
                for future in concurrent.futures.as_completed(futures):
                    unit, ok, took, counts, output = future.result()
                    times[unit] = round(took, 1)
                    for k in totals:
                        totals[k] += counts.get(k, 0)
                    if not ok:
                        failed_units.append(unit)
                    print(f"---- {unit}: {'ok' if ok else 'FAILED'} ({took:.0f} s)\n"
                          f"{output.rstrip()}", flush=True)
    except KeyboardInterrupt:
        runner.stop_all()
        raise
    save_times(times)

    took = time.monotonic() - started
    print(f"e2e: {len(units)} classes in {took:.0f} s with {jobs} at a time")
    slowest = sorted(((times[u], u) for u, _, _ in units), reverse=True)[:5]
    print("e2e: slowest classes: " + ", ".join(f"{u} {t:.0f} s" for t, u in slowest))
    if failed_units:
        print("e2e: failed: " + " ".join(failed_units))
    passed = totals["run"] - totals["failed"] - totals["skipped"]
    print(f"e2e: {passed} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    return 1 if failed_units else 0


if __name__ == "__main__":
    sys.exit(main())
