#!/usr/bin/env python3
"""One step of the long capture in the real program under a private Xvfb: from a wheel notch
to the overlay told to reload the work image, with 1920x1080 frames onto a work image of about
5000 rows (it grows by one notch, 100 rows, per step).

kelvo_scroll_page fills the 1920x1080 desktop; the long capture covers all of it and is paused,
so that each `xdotool click 5` is one accepted notch: the hook swallows it, the step's worker
injects its replacement and the step runs. Before the measured steps the work image is replaced
by the page's ground truth of 5000 rows ending at the current view (the first step then reads
it from disk; the later ones find it kept decoded, as a running capture does).

Reported per step, as the program prints it ("[长截图] 耗时: ..."): the wait from the accepted
notch to the capture (the content's settle time, 200 + 100 ms by design), capture, reading the
work image, stitching, encoding and writing, telling the overlay, the whole; the step's own work
(the whole less the settle wait), which the goal of 150 ms median is about; and from outside,
the click to the update event seen through the control channel. The first step (cold read) is
listed apart. Run from a build with test hooks, best an optimised one:
  KELVO_BUILD_DIR=build/<yours> python3 bench/long_capture_bench.py [steps]
Prints a table and a JSON line."""

import json
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program, wait_until  # noqa: E402
from test_long_capture import PAGE_TOOL, PANEL, UPDATE, ScrollPage  # noqa: E402

WIDTH, HEIGHT = 1920, 1080
NOTCH = 100
WORK_ROWS = 5000
STAGES = re.compile(r"^\[长截图\] 耗时: 等待 ([\d.]+) ms, 截图 ([\d.]+) ms, 读取 ([\d.]+) ms, "
                    r"拼接 ([\d.]+) ms, 编码写入 ([\d.]+) ms, 通知 ([\d.]+) ms, 共 ([\d.]+) ms$")
NAMES = ("wait", "capture", "read", "stitch", "encode_write", "notify", "total")


def engine(p, action, **args):
    name = "kelvo_test_long_capture_result"
    before = len(p.control.events(name))
    p.control.request("emit", event="kelvo_test_long_capture", payload={"action": action, **args})
    answer = wait_until(lambda: p.control.events(name)[before:], 60, what=action)[0]["payload"]
    if not answer["ok"]:
        raise RuntimeError(f"{action}: {answer['error']}")


def updates(p):
    return sum(1 for e in p.control.events(UPDATE) if e["target"] == PANEL)


def stage_lines(p):
    return [m.groups() for m in map(STAGES.match, p.stdout().splitlines()) if m]


def run(steps):
    with Display(WIDTH, HEIGHT) as display:
        p = Program(display, ["--autostart"])
        try:
            p.start(wait_loaded=False)
            # The view starts 5000 rows down the page and has room for every measured step.
            first_view = WORK_ROWS - HEIGHT
            page = ScrollPage(display, 0, 0, WIDTH, HEIGHT, notch=NOTCH,
                              notches=first_view // NOTCH + steps + 2, start=first_view)
            try:
                page.point_at()
                engine(p, "start", x=0, y=0, width=WIDTH, height=HEIGHT, scale=1.0,
                       screenId="all", label=PANEL)
                engine(p, "pause")
                # The steps of automatic notches before the pause end first.
                wait_until(lambda: p.stdout().count("当前活动线程+1") == len(stage_lines(p)) +
                           p.stdout().count("截图失败: "), 30, what="the automatic steps")
                work = p.local_data / "ScrollScreenshot" / "screen_scroll.png"
                truth = p.home / "truth.png"
                page.truth(truth, page.offset - (WORK_ROWS - HEIGHT), page.offset)
                os.replace(truth, work)

                rows, outside = [], []
                for _ in range(steps):
                    seen, lines = updates(p), len(stage_lines(p))
                    t0 = time.perf_counter()
                    display.run(["xdotool", "click", "5"])
                    wait_until(lambda: updates(p) > seen, 30, interval=0.002, what="the step")
                    outside.append((time.perf_counter() - t0) * 1000)
                    wait_until(lambda: len(stage_lines(p)) > lines, 10, what="the stage line")
                    rows.append([float(v) for v in stage_lines(p)[-1]])
                final_rows = png_height(work)
                engine(p, "stop")
            finally:
                page.close()
        finally:
            p.stop()
            p.cleanup()
    return rows, outside, final_rows


def png_height(path):
    data = path.read_bytes()
    return int.from_bytes(data[20:24], "big")  # the PNG header's height


def main():
    steps = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    if not PAGE_TOOL.exists():
        sys.exit(f"{PAGE_TOOL} is not built")
    rows, outside, final_rows = run(steps)
    cold, warm = rows[0], rows[1:]
    work = [r[6] - r[0] for r in warm]
    print(f"long capture step, {WIDTH}x{HEIGHT} frames, work image {WORK_ROWS} -> {final_rows} "
          f"rows, {len(warm)} warm steps (+1 cold)")
    print(f"{'stage (ms)':<24}{'median':>9}{'min':>9}{'max':>9}{'cold':>9}")
    for i, name in enumerate(NAMES):
        col = [r[i] for r in warm]
        print(f"{name:<24}{statistics.median(col):>9.1f}{min(col):>9.1f}{max(col):>9.1f}"
              f"{cold[i]:>9.1f}")
    print(f"{'step work (total-wait)':<24}{statistics.median(work):>9.1f}{min(work):>9.1f}"
          f"{max(work):>9.1f}{cold[6] - cold[0]:>9.1f}")
    out = outside[1:]
    print(f"{'click to update event':<24}{statistics.median(out):>9.1f}{min(out):>9.1f}"
          f"{max(out):>9.1f}{outside[0]:>9.1f}")
    print(json.dumps({
        "frame": [WIDTH, HEIGHT], "work_rows": [WORK_ROWS, final_rows],
        "median_ms": {n: statistics.median([r[i] for r in warm]) for i, n in enumerate(NAMES)},
        "step_work_median_ms": statistics.median(work),
        "click_to_update_median_ms": statistics.median(out),
        "cold_ms": dict(zip(NAMES, cold)), "goal_ms": 150,
    }))


if __name__ == "__main__":
    main()
