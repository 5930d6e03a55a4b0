#!/usr/bin/env python3
"""Moving the gallery into a new capture folder in kelvo-screenshot (test build, private Xvfb):
`migrate_files_to_custom_path` over 2,000 captures of about 512 KB (about 1 GB) within one file
system and across to a tmpfs, against `mv` and `cp -a && rm -r` of the same tree in the same run.
Meanwhile a second client invokes a small command every 20 ms: the main loop must keep answering
(the longest answer is shown; the goal is under 50 ms).

  python3 bench/migration_bench.py [--count 2000] [--kb 512] [--tmpfs /dev/shm] [--repeat 3]
                                   [--only same|across]

Goal: the program within 1.2x of the baseline of the same kind. The program and its baseline take
turns, so that a busy spell hits both; each is shown as the median and the minimum of the runs
(the ratio of the minimums is the steadier figure on a busy machine). A run starts once the home
page has shown its first listing and the program and its pages have gone quiet, so that the
pages' own start does not land in the migration's time; the round trip of a small command through the same
channel is shown beside it (the part of the program's time that is not the migration's)."""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Control, Display, Program, wait_until  # noqa: E402

IDENTIFIER = "com.kelvoscreenshot.app"


def seed(local, count, kb):
    """Captures with their thumbnails in the local data folders, as an existing user has them."""
    rng = random.Random(7)
    block = bytes(rng.getrandbits(8) for _ in range(kb * 1024))
    (local / "Screenshots").mkdir(parents=True, exist_ok=True)
    (local / "Thumbnails").mkdir(parents=True, exist_ok=True)
    stamp = 1_700_000_000_000
    for i in range(count):
        name = f"{stamp + i}.png"
        # Each file its own bytes, so that no file system can share them.
        (local / "Screenshots" / name).write_bytes(i.to_bytes(8, "little") + block)
        (local / "Thumbnails" / name).write_bytes(b"t")


def baseline(source, target, across):
    """The shell's move of the same files into an existing folder: mv within a file system,
    cp -a && rm -r across. (The program moves file by file too: the thumbnails stay behind.)"""
    t0 = time.monotonic()
    if across:
        subprocess.run(f"cp -a '{source}'/. '{target}' && rm -r '{source}'", shell=True,
                       check=True)
    else:
        subprocess.run(f"mv '{source}'/* '{target}'", shell=True, check=True)
    return (time.monotonic() - t0) * 1000


def program_ms(display, count, kb, target_root):
    home = Path(tempfile.mkdtemp(prefix="kelvo-bench-migrate-"))
    p = Program(display, ["--autostart"], home=home)
    try:
        local = home / ".local" / "share" / IDENTIFIER
        seed(local, count, kb)
        p.start(wait_loaded=False)
        p.wait_page_loaded("main", timeout=300)
        wait_until(lambda: p.control.eval(
            "return !!document.querySelector('[data-testid=\"tile\"]')"), 120,
                   what="the gallery's first listing")
        settled = settle(p.proc.pid)
        target = Path(tempfile.mkdtemp(prefix="kelvo-bench-target-", dir=target_root))
        assert p.control.request("grant_fs_scope", path=str(target))["ok"]
        trips = []
        for _ in range(20):
            t = time.monotonic()
            p.control.invoke("plugin:os|platform")
            trips.append((time.monotonic() - t) * 1000)
        probe = Control(p.socket_path)
        probe.connect()
        stop = threading.Event()
        answers = []

        def ask():
            while not stop.is_set():
                t = time.monotonic()
                probe.invoke("plugin:os|platform")
                answers.append((time.monotonic() - t) * 1000)
                stop.wait(0.02)
        asker = threading.Thread(target=ask)
        asker.start()
        t0 = time.monotonic()
        r = p.control.invoke("migrate_files_to_custom_path", {"targetPath": str(target)},
                             timeout_ms=900_000)
        ms = (time.monotonic() - t0) * 1000
        stop.set()
        asker.join()
        probe.close()
        assert r["ok"] and r["value"] is True, r
        assert len(os.listdir(target)) == count
        shutil.rmtree(target)
        return (ms, max(answers) if answers else 0.0, len(answers), statistics.median(trips),
                settled)
    finally:
        p.stop()
        p.cleanup()
        shutil.rmtree(home, ignore_errors=True)


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def family_cpu_seconds(pid):
    """The processor time of the program and of the processes it started (the pages' web
    process and network process): the pages go on decoding and laying out the first listing's
    tiles for seconds after the program itself has gone quiet."""
    total = cpu_seconds(pid)
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or entry.name == str(pid):
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, ValueError, IndexError):
            continue  # ended meanwhile
    return total


def settle(pid, quiet=0.01, window=0.2, limit=60):
    """Waits until the program and its pages use under `quiet` s of processor time in `window`
    s (thumbnails of the first listing still loading, the page settling), for at most `limit`
    s. Returns whether they did."""
    end = time.monotonic() + limit
    before = family_cpu_seconds(pid)
    while time.monotonic() < end:
        time.sleep(window)
        now = family_cpu_seconds(pid)
        if now - before < quiet:
            return True
        before = now
    return False


def baseline_ms(count, kb, target_root, across):
    work = Path(tempfile.mkdtemp(prefix="kelvo-bench-base-"))
    try:
        seed(work, count, kb)
        target = Path(tempfile.mkdtemp(prefix="kelvo-bench-base-target-", dir=target_root))
        ms = baseline(work / "Screenshots", target, across)
        shutil.rmtree(target)
        return ms
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--kb", type=int, default=512)
    ap.add_argument("--tmpfs", default="/dev/shm")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--only", choices=("same", "across"),
                    help="one kind of migration only: within one file system or to the tmpfs")
    args = ap.parse_args()
    same_root = Path(tempfile.gettempdir())
    rows = []
    with Display() as d:
        for kind, root, across in (("one file system", same_root, False),
                                   ("to a tmpfs", Path(args.tmpfs), True)):
            if args.only and args.only != ("across" if across else "same"):
                continue
            bases, runs = [], []
            for _ in range(args.repeat):
                bases.append(baseline_ms(args.count, args.kb, root, across))
                runs.append(program_ms(d, args.count, args.kb, root))
            base = statistics.median(bases)
            ms = statistics.median(r[0] for r in runs)
            base_min = min(bases)
            ms_min = min(r[0] for r in runs)
            rows.append({"kind": kind, "program_ms": ms, "baseline_ms": base,
                         "ratio": ms / base if base else float("inf"),
                         "program_min_ms": ms_min, "baseline_min_ms": base_min,
                         "ratio_of_min": ms_min / base_min if base_min else float("inf"),
                         "round_trip_ms": statistics.median(r[3] for r in runs),
                         "longest_answer_ms": max(r[1] for r in runs),
                         "answers": sum(r[2] for r in runs), "runs": len(runs),
                         "unsettled_runs": sum(1 for r in runs if not r[4]),
                         "program_runs_ms": [round(r[0], 1) for r in runs],
                         "baseline_runs_ms": [round(b, 1) for b in bases]})
    print(f"{'migration':>16} {'program med/min (ms)':>21} {'baseline med/min (ms)':>22} "
          f"{'ratio med/min':>14} {'round trip':>11} {'longest answer (ms)':>20}")
    for r in rows:
        print(f"{r['kind']:>16} {r['program_ms']:12.0f} /{r['program_min_ms']:6.0f} "
              f"{r['baseline_ms']:13.0f} /{r['baseline_min_ms']:6.0f} "
              f"{r['ratio']:7.2f} /{r['ratio_of_min']:5.2f} {r['round_trip_ms']:11.1f} "
              f"{r['longest_answer_ms']:20.1f}")
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
