#!/usr/bin/env python3
"""Whole-program figures of the video editor window of kelvo-screenshot under a private Xvfb with
openbox (test build), for a 60 s 1920x1080 H.264/AAC recording opened from the gallery:
- open to first frame: from the edit request (`open_recording_edit_window`, what the gallery
  tile sends) until the editor window's video shows its first frame on the screen, split into
  the native preparation (copy, covers, probes: until `video_crop_data`) and the page (until the
  video element has its first frame and the pixels under it are the clip's); goal: under 1 s
  for the page's part, reported with the whole;
- scrubbing: the play head dragged back and forth over the trim strip with the pointer (xdotool,
  about 60 moves a second, as fast as a person drags) for 5 s, while the page records the time
  between its animation frames; goal: no frame longer than 100 ms.
Runs REPEAT openings; prints the figures and a JSON line for later comparisons."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Picture, Program, wait_until  # noqa: E402

REPEAT = int(os.environ.get("KELVO_BENCH_REPEAT", "3"))
PAGE_GOAL_S = 1.0
FRAME_GOAL_MS = 100
# The clip's first frames: a plain colour the desktop and the page never show.
COLOUR = (0xD0, 0x40, 0x90)

FRAME_PROBE = """
const v = document.querySelector('[data-testid="video"]');
return !!v && v.readyState >= 2;
"""

RECORD_FRAMES = """
window.__frames = []; let last = performance.now();
const step = (t) => { window.__frames.push(t - last); last = t;
  if (window.__recording) requestAnimationFrame(step); };
window.__recording = true; requestAnimationFrame(step); return 1;
"""


def make_recording(path):
    colour = "0x%02x%02x%02x" % COLOUR
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colour}:size=1920x1080:rate=30", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100", "-t", "60", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-movflags", "+faststart", str(path)], check=True)


def near(px, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(px[:3], colour))


def open_once(p, clip, shot):
    before = {e["target"] for e in p.control.events("video_crop_data")}
    t0 = time.monotonic()
    r = p.control.invoke("open_recording_edit_window", {"format": "mp4", "realPath": str(clip)})
    assert r["ok"], r
    sent = wait_until(lambda: [e for e in p.control.events("video_crop_data")
                               if e["target"] not in before], 120, interval=0.01,
                      what="video_crop_data")
    t_data = time.monotonic()
    label = sent[0]["target"]
    wait_until(lambda: p.control.eval(FRAME_PROBE, window=label), 30, interval=0.01,
               what="the first frame decoded")
    t_frame = time.monotonic()
    w = p.control.windows()[label]
    centre = p.control.eval("const r = document.querySelector('[data-testid=\"video\"]')"
                            ".getBoundingClientRect(); return [r.x + r.width / 2,"
                            " r.y + r.height / 2]", window=label)
    x, y = int(w["x"] + centre[0]), int(w["y"] + centre[1])

    def painted():
        p.display.screenshot(str(shot))
        return near(Picture(shot.read_bytes()).at(x, y), COLOUR)
    wait_until(painted, 30, interval=0.01, what="the first frame on the screen")
    t_seen = time.monotonic()
    return label, {"prepare_s": t_data - t0, "page_s": t_seen - t_data,
                   "decoded_after_data_s": t_frame - t_data, "total_s": t_seen - t0}


def scrub(p, label, seconds=5.0):
    p.control.eval(RECORD_FRAMES, window=label)
    w = p.control.windows()[label]
    strip = p.control.eval("const r = document.querySelector('[data-testid=\"trim-strip\"]')"
                           ".getBoundingClientRect(); return [r.x, r.y + r.height / 2, r.width]",
                           window=label)
    left = int(w["x"] + strip[0] + 20)
    right = int(w["x"] + strip[0] + strip[2] - 20)
    y = int(w["y"] + strip[1])
    xdo = lambda *a: p.display.run(["xdotool", *[str(v) for v in a]])  # noqa: E731
    xdo("mousemove", (left + right) // 2, y)
    xdo("mousedown", 1)
    end = time.monotonic() + seconds
    k = 0
    while time.monotonic() < end:
        # A triangle wave over the strip, one move every ~16 ms.
        phase = (k % 120) / 60
        x = left + int((right - left) * (phase if phase <= 1 else 2 - phase))
        xdo("mousemove", x, y)
        k += 1
        time.sleep(0.016)
    xdo("mouseup", 1)
    frames = p.control.eval("window.__recording = false; return window.__frames", window=label)
    frames = frames[1:]  # the first gap runs from the script's start
    head = p.control.eval("return document.querySelector('[data-testid=\"video\"]')"
                          ".currentTime", window=label)
    return {"moves": k, "frames": len(frames), "max_frame_ms": max(frames),
            "p95_frame_ms": sorted(frames)[int(len(frames) * 0.95)],
            "median_frame_ms": statistics.median(frames), "head_s": head}


def main():
    work = Path(tempfile.mkdtemp(prefix="kelvo-editor-bench-"))
    shot = work / "shot.png"
    results = []
    with Display(1920, 1080) as d:
        (work / "home").mkdir()
        p = Program(d, ["--autostart"], home=str(work / "home"))
        p.start()
        try:
            wait_until(lambda: any("FFmpeg 已存在" in l for l in p.log_lines()), 60,
                       what="FFmpeg found")
            # Where the gallery keeps recordings: inside the pages' file-system scope.
            clip = p.local_data / "Screenshots" / "1718000000009.mp4"
            clip.parent.mkdir(parents=True, exist_ok=True)
            make_recording(clip)
            for i in range(REPEAT):
                label, opened = open_once(p, clip, shot)
                opened.update(scrub(p, label))
                results.append(opened)
                p.control.eval("document.querySelector('[data-testid=\"close-button\"]').click(); return 1",
                           window=label)
                wait_until(lambda: label not in p.control.windows(), 20, what="closed")
                print(f"run {i + 1}: " + ", ".join(f"{k} {v:.3f}" if isinstance(v, float)
                                                   else f"{k} {v}" for k, v in opened.items()))
        finally:
            p.stop()
            p.cleanup()
    med = {k: statistics.median(r[k] for r in results) for k in results[0]}
    print(f"open to first frame (median of {REPEAT}): whole {med['total_s']:.3f} s ="
          f" native preparation {med['prepare_s']:.3f} s + page {med['page_s']:.3f} s"
          f" (goal for the page: < {PAGE_GOAL_S} s)")
    print(f"scrubbing: longest frame {max(r['max_frame_ms'] for r in results):.1f} ms,"
          f" p95 {med['p95_frame_ms']:.1f} ms, median {med['median_frame_ms']:.1f} ms"
          f" (goal: < {FRAME_GOAL_MS} ms)")
    print(json.dumps({"bench": "editor", "runs": results}))


if __name__ == "__main__":
    main()
