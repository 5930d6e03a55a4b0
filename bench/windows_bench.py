#!/usr/bin/env python3
"""Whole-program figures of the windows and panels of kelvo-screenshot under a private Xvfb with
openbox (test build):
- idle memory: PSS of the program and every process it started (the WebKit web and network
  processes), read from /proc/<pid>/smaps_rollup, with `main` hidden (--autostart), the three
  panels created hidden, the tray if one shows, once the memory has come to rest after the
  pages loaded; goal: at most 250 MB. PSS shares the libraries' pages with other programs
  using them, so it reads higher on a machine where the program runs alone;
- the time from one toast's request until its content is sent;
- the same memory after 20 toasts have come and gone (goal: no growth beyond noise, 10 MB);
- time from a panel's show request to its window being viewable on the X server, for each of
  the three pre-created panels (the page must not load again: its state survives the show).
Prints the figures and a JSON line for later comparisons."""

import json
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program, descendants, wait_until  # noqa: E402

PANELS = ("screenshot_panel_all", "screen_recording_panel_all", "scroll_screenshot_panel_all")
PSS_GOAL_MB = 250
GROWTH_LIMIT_MB = 10


def rollup_kb(pid, fields=("Pss:",)):
    total = 0
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(fields):
                total += int(line.split()[1])
    except OSError:
        pass
    return total


def pss_kb(pid):
    return rollup_kb(pid)


def uss_kb(pid):
    """Memory no other process shares: steadier than PSS while other programs come and go."""
    return rollup_kb(pid, ("Private_Clean:", "Private_Dirty:"))


def name_of(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def memory(program):
    """(PSS MB, USS MB, PSS MB by process name) of the program and its descendants."""
    procs = descendants(program.proc.pid)
    per = {}
    for p in procs:
        per.setdefault(name_of(p), 0)
        per[name_of(p)] += pss_kb(p)
    uss = sum(uss_kb(p) for p in procs) / 1024
    return sum(per.values()) / 1024, uss, {k: round(v / 1024, 1) for k, v in per.items()}


def desktop_sized_viewable(display):
    """Whether a top-level window as large as the screen is viewable (a shown panel)."""
    import re
    out = display.run(["xwininfo", "-root", "-children"]).stdout
    size = f"{display.width}x{display.height}+0+0"
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) .*?" + re.escape(size), out, re.M):
        if display.geometry(int(wid, 16))["mapped"]:
            return True
    return False


def settled_memory(program, step=5.0, tolerance_mb=1.0, limit=90.0):
    """memory() once the program has come to rest: a freshly loaded page keeps freeing memory
    for half a minute or so (collections, caches trimmed), so idle is read only when two
    readings `step` seconds apart differ by less than the tolerance (USS, which other
    programs running the same libraries do not move), or after `limit` seconds."""
    end = time.monotonic() + limit
    last = memory(program)
    while time.monotonic() < end:
        time.sleep(step)
        now = memory(program)
        if abs(now[1] - last[1]) < tolerance_mb:
            return now
        last = now
    return last


SHOW_IN_PAGE = """
window.__benchMarker = window.__benchMarker || Math.random();
const marker = window.__benchMarker;
const shown = new Promise((resolve) => {
  const check = () => {
    if (document.visibilityState === 'visible') {
      document.removeEventListener('visibilitychange', check);
      requestAnimationFrame(() => resolve(performance.now()));
    }
  };
  document.addEventListener('visibilitychange', check);
});
const t0 = performance.now();
await window.__KELVO_INTERNALS__.invoke('show_window', {label: %(label)s});
const painted = await Promise.race([shown, new Promise((r) => setTimeout(() => r(null), 5000))]);
return {marker, ms: painted === null ? null : painted - t0};
"""


def show_to_viewable_ms(display, program, label):
    """Milliseconds from the page's show request until the shown page draws its next frame,
    and until the X server reports the window viewable."""
    loads_before = len([e for e in program.control.events("page_loaded") if e["source"] == label])
    marker = program.control.eval("window.__benchMarker = Math.random(); "
                                  "return window.__benchMarker", window=label)
    r = program.control.eval(SHOW_IN_PAGE % {"label": json.dumps(label)}, window=label)
    assert r["ms"] is not None, f"{label} never became visible to its page"
    assert r["marker"] == marker, f"{label} loaded its page again"
    assert desktop_sized_viewable(display), f"{label} is not viewable"
    loads_after = len([e for e in program.control.events("page_loaded") if e["source"] == label])
    assert loads_after == loads_before, f"{label} loaded its page again"
    program.control.invoke("hide_panel", {"label": label}, window=label)
    wait_until(lambda: not program.control.windows()[label]["visible"], 5, what="hidden")
    time.sleep(0.3)
    return r["ms"]


def main():
    result = {}
    with Display(1920, 1080) as d:
        p = Program(d, ["--autostart"])
        try:
            p.start(wait_loaded=False)
            p.wait_page_loaded("main", timeout=60)
            for label in PANELS:
                p.wait_page_loaded(label, timeout=60)
            first, _, _ = memory(p)
            result["loaded_pss_mb"] = round(first, 1)
            print(f"PSS right after loading {first:8.1f} MB")
            idle, idle_uss, parts = settled_memory(p)
            result["idle_pss_mb"] = round(idle, 1)
            result["idle_uss_mb"] = round(idle_uss, 1)
            print(f"idle PSS                {idle:8.1f} MB  (goal <= {PSS_GOAL_MB} MB; USS "
                  f"{idle_uss:.1f} MB) {parts}")

            # One toast at rest: from the request to its content being sent (its page loaded
            # in a web process of its own, plus the 100 ms pause before the content).
            t0 = time.monotonic()
            r = p.control.invoke("show_toast_window", {"toastType": "info", "message": "单条",
                                                       "monitorId": "primary"})
            assert r["ok"], r
            wait_until(lambda: p.control.events("toast_panel"), 30, interval=0.01,
                       what="the toast fed")
            result["toast_fed_ms"] = round((time.monotonic() - t0) * 1000)
            print(f"one toast fed after     {result['toast_fed_ms']:8d} ms")
            wait_until(lambda: not [label for label in p.control.windows()
                                    if label.startswith("toast_window_")], 30,
                       what="the toast gone")
            fed_before = len(p.control.events("toast_panel"))

            for i in range(20):
                r = p.control.invoke("show_toast_window",
                                     {"toastType": "success", "message": f"第 {i + 1} 条",
                                      "monitorId": "primary"})
                assert r["ok"], r
                time.sleep(0.15)
            wait_until(lambda: len(p.control.events("toast_panel")) >= fed_before + 20, 60,
                       what="20 toasts fed")
            wait_until(lambda: not [label for label in p.control.windows()
                                    if label.startswith("toast_window_")], 30,
                       what="every toast gone")
            after, after_uss, parts = settled_memory(p)
            result["after_20_toasts_pss_mb"] = round(after, 1)
            result["toast_growth_mb"] = round(after - idle, 1)
            result["toast_growth_uss_mb"] = round(after_uss - idle_uss, 1)
            print(f"after 20 toasts PSS     {after:8.1f} MB  (growth {after - idle:+.1f} MB, USS "
                  f"{after_uss - idle_uss:+.1f} MB; limit {GROWTH_LIMIT_MB} MB) {parts}")

            for label in PANELS:
                times = [show_to_viewable_ms(d, p, label) for _ in range(5)]
                result[f"show_{label}_ms_median"] = round(statistics.median(times), 1)
                print(f"show {label:28s} {statistics.median(times):8.1f} ms median "
                      f"(min {min(times):.1f}, max {max(times):.1f})")
        finally:
            p.stop()
            p.cleanup()
    result["idle_pss_within_goal"] = result["idle_pss_mb"] <= PSS_GOAL_MB
    result["toast_growth_within_limit"] = result["toast_growth_uss_mb"] <= GROWTH_LIMIT_MB
    print(json.dumps(result))


if __name__ == "__main__":
    main()
