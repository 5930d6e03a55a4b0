#!/usr/bin/env python3
"""The encoder settings of a recording segment, FFmpeg alone: the segment's own command (screen
grab of the whole 1920x1080 desktop at 30 fps, H.264 at CRF 18 capped at 10 Mbit/s) with each
preset and thread count, run on four cores of the machine (taskset), idle or kept busy by as
many stress-ng workers on the same cores. The desktop moves everywhere (ffplay shows FFmpeg's
testsrc2 pattern full screen) and a frame counter window (tests/e2e/tools/frame_counter.cpp)
says which frame was on screen when each was grabbed.

Per setting: frames repeated and frames missing (read back from the counter), the share of real
time the encoder held (speed), FFmpeg's CPU seconds per recorded second, and the file's bit rate
(the preset's price at the same quality target). The world that is recorded (Xvfb, ffplay, the
counter) runs on four other cores.

  KELVO_BUILD_DIR=build/<yours> python3 bench/recording_encoder_bench.py [seconds] [presets] [threads]
e.g. 30 medium,faster,veryfast 0,4. Prints a table and a JSON line."""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from counter import FrameCounter, read_counters  # noqa: E402
from harness import Display  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
RECORDER_CORES = "8-11"
WORLD_CORES = "2-5"
COUNTER_BOX = (64, 64, 512, 96)


def segment_command(display, preset, threads, output):
    """The program's segment arguments (recording.cpp segment_arguments) with a preset and a
    thread count of the bench's choosing."""
    return ["ffmpeg", "-hide_banner", "-nostdin", "-y", "-thread_queue_size", "4096",
            "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1", "-grab_x", "0", "-grab_y", "0",
            "-video_size", "1920x1080", "-show_region", "0", "-i", display,
            "-re", "-f", "lavfi", "-i", "nullsrc=s=16x16:r=1", "-map", "0:v",
            "-fps_mode", "cfr", "-r", "30", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2",
            "-c:v", "libx264", "-preset", preset, "-profile:v", "high", "-level", "4.0",
            "-pix_fmt", "yuv420p", "-crf", "18", "-maxrate", "10M", "-bufsize", "20M", "-g", "30",
            "-bf", "0", "-movflags", "+frag_keyframe+empty_moov", "-flush_packets", "1",
            "-threads", str(threads), "-an", "-b:v", "6000k", output]


def frames_wrong(video):
    frames = read_counters(video, COUNTER_BOX)
    good = [n for _, n in frames if n is not None]
    repeated = sum(1 for a, b in zip(good, good[1:]) if b == a)
    missing = sum(max(0, b - a - 1) for a, b in zip(good, good[1:]))
    return len(frames), repeated, missing


def one(display, preset, threads, busy, seconds, work):
    out = str(work / f"{preset}-{threads}-{int(busy)}.mp4")
    stress = None
    if busy:
        stress = subprocess.Popen(["stress-ng", "--cpu", "4", "--taskset", RECORDER_CORES,
                                   "--timeout", f"{int(seconds) + 30}s", "--quiet"])
        time.sleep(1)
    cmd = ["taskset", "-c", RECORDER_CORES] + segment_command(display.name, preset, threads, out)
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=display.env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    fields = Path(f"/proc/{proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICK
    proc.send_signal(2)  # as "q": FFmpeg ends its file
    err = proc.communicate(timeout=120)[1]
    wall = time.monotonic() - t0
    if stress:
        stress.kill()
        stress.wait()
    count, repeated, missing = frames_wrong(out)
    size = Path(out).stat().st_size
    speed = [l for l in err.replace("\r", "\n").splitlines() if "speed=" in l]
    return {"preset": preset, "threads": threads, "busy": busy, "frames": count,
            "expected": round(wall * 30), "repeated": repeated, "missing": missing,
            "speed": speed[-1].rsplit("speed=", 1)[-1].strip() if speed else "?",
            "mbit_s": round(size * 8 / 1e6 / (count / 30), 2),
            "cpu_per_s": round(cpu / seconds, 2)}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30
    presets = (sys.argv[2] if len(sys.argv) > 2 else "medium,fast,faster,veryfast").split(",")
    threads = [int(t) for t in (sys.argv[3] if len(sys.argv) > 3 else "0,4").split(",")]
    work = Path(tempfile.mkdtemp(prefix="kelvo-encoder-bench-"))
    rows = []
    with Display(1920, 1080, window_manager=False) as d:
        world = [subprocess.Popen(["taskset", "-c", WORLD_CORES, "ffplay", "-v", "quiet", "-fs",
                                   "-an", "-f", "lavfi", "-i",
                                   "testsrc2=size=1920x1080:rate=30"], env=d.env)]
        time.sleep(2)
        for p in d.procs:
            subprocess.run(["taskset", "-a", "-p", "-c", WORLD_CORES, str(p.pid)],
                           capture_output=True)
        with FrameCounter(d, *COUNTER_BOX) as counter:
            subprocess.run(["taskset", "-a", "-p", "-c", WORLD_CORES, str(counter.proc.pid)],
                           capture_output=True)
            for busy in (False, True):
                for preset in presets:
                    for t in threads:
                        row = one(d, preset, t, busy, seconds, work)
                        rows.append(row)
                        print(f"{preset:9} threads {t}  {'busy' if busy else 'idle'}  "
                              f"frames {row['frames']}/{row['expected']}  repeated "
                              f"{row['repeated']:4}  missing {row['missing']:4}  speed "
                              f"{row['speed']:6}  cpu/s {row['cpu_per_s']:5}  "
                              f"{row['mbit_s']} Mbit/s", flush=True)
        for p in world:
            p.kill()
            p.wait()
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
