#!/usr/bin/env python3
"""A long capture as a user takes it, measured from outside the program under a private Xvfb
with openbox: 200 notches (by default) over a 1920-wide window, from 1080 rows to about 21,000.

kelvo_scroll_page shows a synthetic page of 1920x1080 at the top-left corner of a 2400x1200
screen, moving 100 rows per wheel notch. The long-capture overlay is opened with that window as
its selection (so that its preview has room on the right), its "开始滚动" button is clicked and
the pointer rests in the selection; the automatic scrolling then runs until the given number of
steps have stitched a frame, and the capture is ended from the control bar's close button.

Measured over every process of the program (the program, its web and network processes):
- CPU seconds and cores on average over the capture, over its wall time and over the time
  beyond its fixed waits (300 ms a step from the notch to the capture, in which nothing runs);
- CPU per step (all processes) and the program's own step work (its stage line "[长截图] 耗时",
  the whole less the settle wait) over the first steps (about 1-3k rows) and the last ones
  (about 19-21k rows), and their ratio;
- bytes written to storage (write_bytes of /proc/<pid>/io);
- PSS and USS (private memory, steadier while other programs come and go) of smaps_rollup at
  idle before the capture, after its first step (the overlay open) and their largest values
  during it.

Run from a build with test hooks (optimised):
  KELVO_BUILD_DIR=build/<yours> python3 bench/long_capture_bench.py [--steps N]
Prints a table and a JSON line."""

import argparse
import json
import re
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program, descendants, wait_until  # noqa: E402
from test_long_capture import PAGE_TOOL, ScrollPage  # noqa: E402
sys.path.insert(0, str(Path(__file__).resolve().parent))
from overlay_bench import cpu_ticks, name_of, tree_memory, tree_private  # noqa: E402

SCREEN = (2400, 1200)
WIDTH, HEIGHT = 1920, 1080
NOTCH = 100
PANEL = "scroll_screenshot_panel_all"
BAR = "scroll_renderbar_panel"
TICKS = 100.0  # clock ticks per second of /proc/<pid>/stat
SETTLE_MS = 300.0  # the engine's wait from the notch to the capture
STAGES = re.compile(r"^\[长截图\] 耗时: 等待 ([\d.]+) ms, 截图 ([\d.]+) ms, 读取 ([\d.]+) ms, "
                    r"拼接 ([\d.]+) ms, 编码写入 ([\d.]+) ms, 通知 ([\d.]+) ms, 共 ([\d.]+) ms$")
STAGE_NAMES = ("wait", "capture", "picture", "stitch", "pack_preview", "tell", "total")
WINDOW = 20  # steps per window of the per-step figures


def written_bytes(pid):
    total = 0
    for p in descendants(pid):
        try:
            for line in Path(f"/proc/{p}/io").read_text().splitlines():
                if line.startswith("write_bytes:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_by_name(pid):
    """CPU ticks so far by process name (the program, its web and network processes)."""
    per = {}
    for q in descendants(pid):
        try:
            fields = Path(f"/proc/{q}/stat").read_text().rsplit(")", 1)[1].split()
            per[name_of(q)] = per.get(name_of(q), 0) + int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return per


def step_lines(p):
    """Each step's stage times in ms, in the order of STAGE_NAMES."""
    return [tuple(float(m[i]) for i in range(1, 8))
            for m in map(STAGES.match, p.stdout().splitlines()) if m]


def centre(p, selector, window):
    box = p.control.eval(f"const e = document.querySelector({json.dumps(selector)});"
                         "const r = e?.getBoundingClientRect(); return r && r.width ? "
                         "[r.x + r.width / 2, r.y + r.height / 2] : null", window=window)
    if not box:
        return None
    w = p.control.windows()[window]
    return int(w["x"] + box[0]), int(w["y"] + box[1])


def click(display, p, selector, window):
    at = wait_until(lambda: centre(p, selector, window), 30, what=f"{selector} shown")
    display.run(["xdotool", "mousemove", str(at[0]), str(at[1])])
    display.run(["xdotool", "click", "1"])


def run(steps):
    with Display(*SCREEN) as display:
        p = Program(display, ["--autostart"])
        try:
            p.start(wait_loaded=False)
            for label in (PANEL, "main"):
                p.wait_page_loaded(label, 90)
            page = ScrollPage(display, 0, 0, WIDTH, HEIGHT, notch=NOTCH, notches=steps + 40)
            try:
                display.run(["xdotool", "mousemove", "2200", "1100"])
                time.sleep(5)  # let the start's own work end before the idle reading
                idle_pss = tree_memory(p.proc.pid)[0]
                idle_uss_by_name = tree_private(p.proc.pid)
                idle_uss = sum(idle_uss_by_name.values())
                cpu0, io0 = cpu_ticks(p.proc.pid), written_bytes(p.proc.pid)
                t0 = time.monotonic()
                p.control.invoke("open_scroll_screenshot_event",
                                 {"x": 0, "y": 0, "boundsWidth": WIDTH, "boundsHeight": HEIGHT,
                                  "monitorIds": "all"}, window=PANEL)
                click(display, p, '[data-testid="scroll-start"]', PANEL)
                display.run(["xdotool", "mousemove", str(WIDTH // 2), str(HEIGHT // 2)])
                samples, peak, first_pss, peak_by_name = [], idle_pss, None, {}
                peak_uss, first_uss, peak_uss_by_name = idle_uss, None, {}
                while True:
                    done = len(step_lines(p))
                    samples.append((done, cpu_ticks(p.proc.pid), time.monotonic(),
                                    cpu_by_name(p.proc.pid)))
                    pss, by_name = tree_memory(p.proc.pid)
                    if pss > peak:
                        peak, peak_by_name = pss, by_name
                    uss_by_name = tree_private(p.proc.pid)
                    uss = sum(uss_by_name.values())
                    if uss > peak_uss:
                        peak_uss, peak_uss_by_name = uss, uss_by_name
                    if first_pss is None and done >= 1:
                        first_pss, first_uss, first_uss_by_name = pss, uss, uss_by_name
                    if done >= steps:
                        break
                    if time.monotonic() - t0 > 60 + steps * 3:
                        raise RuntimeError(f"only {done} steps in time")
                    time.sleep(0.25)
                wall = time.monotonic() - t0
                cpu = (cpu_ticks(p.proc.pid) - cpu0) / TICKS
                written = written_bytes(p.proc.pid) - io0
                lines = step_lines(p)[:steps]
                click(display, p, '[data-testid="scroll-bar-close"]', BAR)
                wait_until(lambda: not p.control.windows()[PANEL]["visible"], 20,
                           what="the overlay closed")
                time.sleep(3)  # what stays after the capture
                closed_uss_by_name = tree_private(p.proc.pid)
            finally:
                page.close()
        finally:
            p.stop()
            p.cleanup()

    def per_step(first, last):
        """CPU seconds a step of all processes between the samples at these step counts."""
        a = next(s for s in samples if s[0] >= first)
        b = next(s for s in samples if s[0] >= last)
        return (b[1] - a[1]) / TICKS / max(1, b[0] - a[0])

    def per_step_by_name(first, last):
        a = next(s for s in samples if s[0] >= first)
        b = next(s for s in samples if s[0] >= last)
        n = max(1, b[0] - a[0])
        return {k: round((v - a[3].get(k, 0)) / TICKS / n * 1000, 1) for k, v in b[3].items()}

    window = max(1, min(WINDOW, steps // 4))
    work = [line[-1] - line[0] for line in lines]

    def stage_medians(chosen):
        return {name: round(statistics.median(line[i] for line in chosen), 1)
                for i, name in enumerate(STAGE_NAMES)}
    early_cpu, late_cpu = per_step(2, 2 + window), per_step(steps - window, steps)
    early_work = statistics.median(work[1:1 + window])
    late_work = statistics.median(work[-window:])
    return {
        "steps": steps, "rows_at_end": HEIGHT + steps * NOTCH, "wall_s": round(wall, 1),
        "cpu_s": round(cpu, 1), "cores": round(cpu / wall, 2),
        "cores_beyond_waits": round(cpu / max(1.0, wall - steps * SETTLE_MS / 1000), 2),
        "fixed_wait_s": round(steps * SETTLE_MS / 1000, 1),
        "cpu_per_step_early_ms": round(early_cpu * 1000, 1),
        "cpu_per_step_late_ms": round(late_cpu * 1000, 1),
        "cpu_per_step_ratio": round(late_cpu / early_cpu, 2) if early_cpu else None,
        "step_work_early_ms": round(early_work, 1), "step_work_late_ms": round(late_work, 1),
        "step_work_ratio": round(late_work / early_work, 2) if early_work else None,
        "written_mb": round(written / 1e6, 1), "idle_pss_mb": idle_pss,
        "first_step_pss_mb": first_pss, "peak_pss_mb": peak,
        "beyond_idle_mb": round(peak - idle_pss, 1),
        "growth_from_first_step_mb": round(peak - first_pss, 1),
        "peak_pss_by_process_mb": peak_by_name,
        "idle_uss_mb": round(idle_uss, 1), "first_step_uss_mb": round(first_uss, 1),
        "peak_uss_mb": round(peak_uss, 1), "uss_beyond_idle_mb": round(peak_uss - idle_uss, 1),
        "idle_uss_by_process_mb": idle_uss_by_name,
        "first_step_uss_by_process_mb": first_uss_by_name,
        "peak_uss_by_process_mb": peak_uss_by_name,
        "closed_uss_by_process_mb": closed_uss_by_name,
        "cpu_per_step_early_by_process_ms": per_step_by_name(2, 2 + window),
        "cpu_per_step_late_by_process_ms": per_step_by_name(steps - window, steps),
        "stages_early_ms": stage_medians(lines[1:1 + window]),
        "stages_late_ms": stage_medians(lines[-window:]),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--steps", type=int, default=200)
    args = ap.parse_args()
    if not PAGE_TOOL.exists():
        sys.exit(f"{PAGE_TOOL} is not built")
    r = run(args.steps)
    print(f"long capture, {r['steps']} notches at {WIDTH} width ({HEIGHT} -> "
          f"{r['rows_at_end']} rows)")
    rows = [
        ("wall time", f"{r['wall_s']} s (fixed waits {r['fixed_wait_s']} s)"),
        ("CPU, all processes", f"{r['cpu_s']} s, {r['cores']} cores on average "
                               f"({r['cores_beyond_waits']} beyond the fixed waits)"),
        ("CPU per step, 1-3k rows", f"{r['cpu_per_step_early_ms']} ms"),
        ("CPU per step, ~20k rows", f"{r['cpu_per_step_late_ms']} ms "
                                    f"({r['cpu_per_step_ratio']}x)"),
        ("step work, 1-3k rows", f"{r['step_work_early_ms']} ms (median)"),
        ("step work, ~20k rows", f"{r['step_work_late_ms']} ms ({r['step_work_ratio']}x)"),
        ("written to storage", f"{r['written_mb']} MB"),
        ("PSS idle / first step / peak", f"{r['idle_pss_mb']} / {r['first_step_pss_mb']} / "
                                         f"{r['peak_pss_mb']} MB (+{r['beyond_idle_mb']} MB "
                                         f"beyond idle)"),
        ("USS idle / first step / peak", f"{r['idle_uss_mb']} / {r['first_step_uss_mb']} / "
                                         f"{r['peak_uss_mb']} MB (+{r['uss_beyond_idle_mb']} MB "
                                         f"beyond idle)"),
    ]
    for name, value in rows:
        print(f"  {name:<30}{value}")
    print(json.dumps(r))


if __name__ == "__main__":
    main()
