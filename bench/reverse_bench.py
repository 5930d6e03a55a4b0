#!/usr/bin/env python3
"""Peak memory of FFmpeg while the editor makes the reverse and the boomerang of a 30 s 1920x1080
clip at 30 fps with sound (encoded as the recorder encodes: baseline H.264, a key frame every
second, AAC), under a private Xvfb:

- before: the one-run reverse (`-vf reverse -af areverse` with the editor's encoder settings, as
  the program runs it for a clip it cannot cut into chunks) by hand; its peak resident memory
  from the kernel (wait4);
- after: the program's `generate_video_play_order` "reverse", then "boomerang", on the control
  channel; every FFmpeg process it starts is sampled every 5 ms (/proc/<pid>/status), and the
  peak is the largest sum, over the moments sampled, of the peak resident memory (VmHWM) of the
  FFmpeg processes alive at that moment: an upper bound of what they held together. Wall time
  of each, and whether the two reverses decode to the same frames (framemd5).

The goal: the reverse of 30 s of 1080p within 800 MB. Run from a build with test hooks:
  KELVO_BUILD_DIR=build/<yours> python3 bench/reverse_bench.py [seconds]
Prints a table and a JSON line."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program, wait_until  # noqa: E402

GOAL_MB = 800
ENCODER = ["-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-r", "30",
           "-x264opts", "keyint=30:min-keyint=30:no-scenecut=1", "-threads", "0", "-tune",
           "fastdecode", "-c:a", "aac", "-strict", "experimental", "-pix_fmt", "yuv420p",
           "-movflags", "+faststart"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def status_kb(pid, field):
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    m = re.search(rf"^{field}:\s+(\d+) kB", text, re.M)
    return int(m.group(1)) if m else None


def descendants(pid):
    """The processes below `pid`, by the parent links in /proc."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


class FfmpegWatch:
    """Samples the FFmpeg processes under the program while it runs one command."""

    def __init__(self, root):
        self.root, self.peak_kb, self.processes, self.stop = root, 0, set(), threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        hwm = {}
        while not self.stop.is_set():
            alive = 0
            for pid in descendants(self.root):
                try:
                    if Path(f"/proc/{pid}/comm").read_text().strip() != "ffmpeg":
                        continue
                except OSError:
                    continue
                kb = status_kb(pid, "VmHWM")
                if kb is None:
                    continue
                hwm[pid] = max(hwm.get(pid, 0), kb)
                self.processes.add(pid)
                alive += hwm[pid]
            self.peak_kb = max(self.peak_kb, alive)
            time.sleep(0.005)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def frame_sums(file):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", str(file), "-map", "0:v", "-f",
                          "framemd5", "-"], capture_output=True, text=True, check=True).stdout
    return [l for l in out.splitlines() if not l.startswith("#")]


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    scratch = Path(tempfile.mkdtemp(prefix="kelvo-reverse-bench-"))
    clip = scratch / "clip.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=44100", "-ac", "2", "-t", str(seconds),
           "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline",
           "-x264opts", "keyint=30:min-keyint=30:no-scenecut=1", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-movflags", "+faststart", str(clip))

    # Before: the one-run reverse by hand.
    single = scratch / "single.mp4"
    t0 = time.monotonic()
    child = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-i", str(clip), "-vf", "reverse",
                              "-af", "areverse", *ENCODER, str(single)])
    _, status, usage = os.wait4(child.pid, 0)
    assert status == 0, status
    before = {"peak_mb": usage.ru_maxrss / 1024, "seconds": time.monotonic() - t0}

    after = {}
    home = scratch / "home"
    home.mkdir()
    with Display(1280, 720) as display:
        p = Program(display, ["--autostart"], home=str(home))
        p.start()
        try:
            wait_until(lambda: any("FFmpeg 已存在" in l for l in p.log_lines()), 60,
                       what="FFmpeg found")
            folder = p.local_data / "ScreenRecordings" / "1718000000001"
            folder.mkdir(parents=True)
            shutil.copy(clip, folder / "record.mp4")
            for order in ("reverse", "boomerang"):
                with FfmpegWatch(p.proc.pid) as watch:
                    t0 = time.monotonic()
                    r = p.control.invoke("generate_video_play_order",
                                         {"outputPath": str(folder), "playOrder": order},
                                         timeout_ms=900000)
                    took = time.monotonic() - t0
                assert r["ok"], r
                after[order] = {"peak_mb": watch.peak_kb / 1024, "seconds": took,
                                "ffmpeg_processes": len(watch.processes)}
            same = frame_sums(single) == frame_sums(folder / "record-reverse.mp4")
        finally:
            p.stop()
            p.cleanup()
    shutil.rmtree(scratch, ignore_errors=True)

    print(f"{seconds} s of 1920x1080 at 30 fps{'':<12} {'FFmpeg peak MB':>15} {'seconds':>9}")
    print(f"{'reverse in one run (before)':<40} {before['peak_mb']:>15.0f} {before['seconds']:>9.1f}")
    for order, row in after.items():
        print(f"{order + ' by the program (after)':<40} {row['peak_mb']:>15.0f}"
              f" {row['seconds']:>9.1f}   ({row['ffmpeg_processes']} FFmpeg runs)")
    print(f"the reverses decode to the same frames: {same}; goal: reverse <= {GOAL_MB} MB:"
          f" {'met' if after['reverse']['peak_mb'] <= GOAL_MB else 'missed'}")
    print(json.dumps({"seconds": seconds, "before": before, "after": after,
                      "same_frames": same, "goal_mb": GOAL_MB}))


if __name__ == "__main__":
    main()
