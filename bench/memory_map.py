#!/usr/bin/env python3
"""Where the capture's memory lies, process by process: /proc/<pid>/smaps of the program and of
every process it started, grouped (anonymous heap, memfd and shared-memory segments, GL and
llvmpipe, file-backed libraries, other files), at the stages of a session at 4480x1440: idle
after start, shown, hidden after 1, after 10 and after 50 openings. Large anonymous and shared
regions (8 MB and more) are listed on their own: a desktop-sized picture shows as one of
them (4480x1440 in 32-bit pixels is 24.6 MiB).

  KELVO_BUILD_DIR=build/<yours> python3 bench/memory_map.py [--openings 50] [--stages 1,10,50]

Prints one table per stage (PSS and private MB by group and process) and a JSON line."""

import argparse
import json
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from overlay_bench import (LAYOUTS, Ours, Parking, set_desktop, settled,  # noqa: E402
                           tree_memory, xdo)
import overlay_bench  # noqa: E402
from capture_bench import wallpaper  # noqa: E402
from windows_bench import descendants, name_of  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, wait_until  # noqa: E402

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$")
GL = ("llvmpipe", "libLLVM", "libgallium", "dri", "libGL", "libEGL", "mesa", "libgbm")
LARGE_KB = 8 * 1024


def group_of(path):
    if path in ("", "[heap]") or path.startswith("[anon"):
        return "anon"
    if path.startswith(("/memfd:", "/dev/shm", "/SYSV")) or "(deleted)" in path:
        return "shm"
    if path.startswith("["):
        return "anon" if path.startswith("[stack") else "kernel"
    if any(k in path for k in GL):
        return "gl"
    if ".so" in path:
        return "lib"
    return "file"


def smaps(pid):
    """{group: {"pss": kB, "private": kB}}, and the large anonymous or shared regions."""
    groups, large = {}, []
    try:
        text = Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return groups, large
    current = None
    for line in text.splitlines():
        m = HEADER.match(line)
        if m:
            path = m.group(3).strip()
            current = {"path": path, "group": group_of(path),
                       "size": (int(m.group(2), 16) - int(m.group(1), 16)) // 1024}
            g = groups.setdefault(current["group"], {"pss": 0, "private": 0})
            current["g"] = g
            current["private"] = 0
            continue
        if current is None:
            continue
        if line.startswith("Pss:"):
            current["g"]["pss"] += int(line.split()[1])
        elif line.startswith(("Private_Clean:", "Private_Dirty:")):
            kb = int(line.split()[1])
            current["g"]["private"] += kb
            current["private"] += kb
            if (line.startswith("Private_Dirty:") and current["group"] in ("anon", "shm")
                    and current["private"] >= LARGE_KB):
                large.append((current["path"] or "anon", current["size"], current["private"]))
    return groups, large


def snapshot(pid):
    out = {}
    for p in descendants(pid):
        groups, large = smaps(p)
        name = name_of(p)
        entry = out.setdefault(name, {"groups": {}, "large": []})
        for g, v in groups.items():
            e = entry["groups"].setdefault(g, {"pss": 0, "private": 0})
            e["pss"] += v["pss"]
            e["private"] += v["private"]
        entry["large"] += large
    return out


def show(stage, snap):
    print(f"== {stage}")
    for name, entry in snap.items():
        parts = "  ".join(f"{g} {v['pss'] / 1024:.0f}/{v['private'] / 1024:.0f}"
                          for g, v in sorted(entry["groups"].items()))
        total = sum(v["pss"] for v in entry["groups"].values()) / 1024
        private = sum(v["private"] for v in entry["groups"].values()) / 1024
        print(f"  {name:<22} PSS {total:6.0f} private {private:6.0f}   (pss/private) {parts}")
        big = sorted(entry["large"], key=lambda r: -r[2])[:12]
        if big:
            print("      large (private/virtual MB): " + ", ".join(
                f"{p[:24]} {priv / 1024:.1f}/{size / 1024:.0f}" for p, size, priv in big))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--openings", type=int, default=50)
    ap.add_argument("--stages", default="1,10,50")
    ap.add_argument("--layout", default="4480x1440")
    a = ap.parse_args()
    stages = {int(s) for s in a.stages.split(",")}
    report = {}
    work = Path("/tmp") / f"kelvo-map-{time.monotonic_ns()}.ppm"
    with Display(monitors=LAYOUTS[a.layout]) as d, Parking(d) as parking:
        overlay_bench.PARKING = parking
        wallpaper(work, d.width, d.height)
        set_desktop(d, work)
        ours = Ours(d).start()
        try:
            ours.wait_overlay_loaded()
            pid = ours.p.proc.pid
            settled(pid)
            report["start"] = snapshot(pid)
            show("idle after start", report["start"])
            for i in range(1, a.openings + 1):
                parking.park()
                xdo(d, "key", "alt+z")
                wait_until(ours.shown, 10, interval=0.02, what="shown")
                time.sleep(0.6)
                if i == 1:
                    report["shown"] = snapshot(pid)
                    show("shown (first)", report["shown"])
                ours.close_overlay()
                time.sleep(0.2)
                if i in stages:
                    settled(pid)
                    report[f"after_{i}"] = snapshot(pid)
                    show(f"idle after {i} (total {tree_memory(pid)[0]} MB)", report[f"after_{i}"])
        finally:
            ours.stop()
            work.unlink(missing_ok=True)
    print(json.dumps(report))


if __name__ == "__main__":
    main()
