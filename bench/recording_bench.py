#!/usr/bin/env python3
"""The recorder of kelvo-screenshot against FFmpeg alone, in one run under a private Xvfb
(1920x1080, a busy wallpaper and a clock that changes every second) and a private sound server
(its sine source as the microphone):

- a recording of the whole 1920x1080 desktop at 30 fps with the microphone, in two segments
  (half the time, a pause, the other half; the recorder is driven through the test-only recorder
  plug-in on the control channel): the program's own CPU time (every process of the program,
  its web processes too, FFmpeg left out), the CPU time of its FFmpeg processes, the program's
  memory (PSS summed over its processes) and FFmpeg's peak resident size;
- the same FFmpeg command (the program's logged segment command, adapted to the installed
  FFmpeg as the program adapts it) run alone for the same time, ended with "q": the peer row;
- stop to record.mp4 final, and to the finished result (covers and size included), for that
  recording, stopped while paused, against FFmpeg's own concat and trim commands run by hand on copies of the same
  segments (the same trim options).

The rounds alternate (ours, then FFmpeg alone, then the hand finish) and the table gives
medians. Run from a build with test hooks:
  KELVO_BUILD_DIR=build/<yours> python3 bench/recording_bench.py [seconds] [rounds]
Prints a table and a JSON line."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program, descendants, wait_until  # noqa: E402
from sound import SoundServer  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
REGION = {"x": 0, "y": 0, "width": 1920, "height": 1080}


def stat_fields(pid):
    text = Path(f"/proc/{pid}/stat").read_text()
    return text[text.rindex(")") + 2:].split()


def cpu(pid, children=False):
    """CPU seconds of a process (user + system), or of its reaped children."""
    f = stat_fields(pid)
    return (int(f[11]) + int(f[12]) if not children else int(f[13]) + int(f[14])) / TICK


def name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def program_processes(pid):
    return [p for p in descendants(pid) if name(p) != "ffmpeg"]


def pss_mb(pids):
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def hwm_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return 0


def adapted(args):
    """The compatibility step of the program for FFmpeg 5.x: no -thread_queue_size after the
    last input."""
    last = max(i for i, a in enumerate(args) if a == "-i") + 2
    out, i = args[:last], last
    while i < len(args):
        if args[i] == "-thread_queue_size":
            i += 2
            continue
        out.append(args[i])
        i += 1
    return out


def ffmpeg_major():
    out = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout
    return int(out.split()[2].split(".")[0].lstrip("n"))


class Sampler:
    """PSS of the program's processes every second, in the background."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop_flag = pid, 0.0, False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop_flag:
            self.peak = max(self.peak, pss_mb(program_processes(self.pid)))
            time.sleep(1)

    def stop(self):
        self.stop_flag = True
        self.thread.join()
        return self.peak


def invoke(p, op, **payload):
    r = p.control.invoke(f"plugin:kelvo-test-recorder|{op}", payload, timeout_ms=600000)
    if not r["ok"]:
        raise RuntimeError(f"{op}: {r['value']}")
    return r["value"]


def ours(display, sound, seconds, work):
    p = Program(display, ["--autostart"], env=sound.env)
    p.start(wait_loaded=False)
    try:
        wait_until(lambda: len(program_processes(p.proc.pid)) >= 3, 60, what="web processes")
        time.sleep(3)  # the start-up work settles
        procs = program_processes(p.proc.pid)
        own0 = sum(cpu(q) for q in procs)
        sampler = Sampler(p.proc.pid)
        # FFmpeg's CPU time is the reaped children's, counted once every segment process has
        # ended (one still writing out its file after a pause's wait included).
        reaped0 = cpu(p.proc.pid, children=True)
        folder = Path(invoke(p, "start", microphone=sound.MICROPHONE, **REGION)["folder"])
        invoke(p, "start_time", seconds=3.0)
        ffmpeg_hwm = 0.0
        for half in range(2):
            if half:
                invoke(p, "resume")
            pid = invoke(p, "state")["pid"]
            time.sleep(seconds / 2)
            ffmpeg_hwm = max(ffmpeg_hwm, hwm_mb(pid))
            invoke(p, "pause")
        wait_until(lambda: invoke(p, "state")["finishing"] == 0, 120, what="segments written")
        ffmpeg_cpu = cpu(p.proc.pid, children=True) - reaped0
        own = sum(cpu(q) for q in program_processes(p.proc.pid)) - own0
        memory = sampler.stop()
        line = next(l for l in p.log_lines() if "[录屏] 完整FFmpeg命令: " in l)
        args = line.split("[录屏] 完整FFmpeg命令: ", 1)[1].split(" ")[1:]
        # The finish, against FFmpeg by hand on copies of the same segments.
        segments = work / "segments"
        segments.mkdir()
        for s in sorted(folder.glob("segment_*.mp4")):
            shutil.copy(s, segments / s.name)
        # record.mp4 is final once the covers' folder appears (the covers come next).
        ready = {}

        def watch():
            while "at" not in ready and not ready.get("stop"):
                if (folder / "covers").exists():
                    ready["at"] = time.perf_counter()
                time.sleep(0.005)
        watcher = threading.Thread(target=watch, daemon=True)
        t0 = time.perf_counter()
        watcher.start()
        done = invoke(p, "stop")
        stop_s = time.perf_counter() - t0
        ready["stop"] = True
        watcher.join()
        video_s = ready.get("at", t0 + stop_s) - t0
        return {"own_cpu": own, "ffmpeg_cpu": ffmpeg_cpu, "pss_mb": memory,
                "ffmpeg_hwm_mb": ffmpeg_hwm, "stop_s": stop_s, "video_s": video_s, "duration": done["duration"],
                "args": args, "segments": segments, "head": 3.0}
    finally:
        p.stop(30)
        p.cleanup()


def alone(display, sound, args, seconds, work):
    args = list(args)
    if ffmpeg_major() < 6:
        args = adapted(args)
    args[-1] = str(work / "alone.mp4")
    env = dict(os.environ, **display.env, **sound.env)
    proc = subprocess.Popen(["ffmpeg"] + args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    time.sleep(seconds)
    proc.stdin.write(b"q\n")
    proc.stdin.flush()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return {"cpu": usage.ru_utime + usage.ru_stime, "hwm_mb": usage.ru_maxrss / 1024}


def by_hand(segments, head, work):
    """FFmpeg's concat and trim commands as a user would run them."""
    listing = work / "list.txt"
    listing.write_text("".join(f"file '{s}'\n" for s in sorted(segments.glob("segment_*.mp4"))))
    t0 = time.perf_counter()
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                    str(listing), "-c", "copy", "-avoid_negative_ts", "make_zero",
                    str(work / "merged.mp4")], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(work / "merged.mp4"), "-ss",
                    str(head), "-c:v", "libx264", "-preset", "ultrafast", "-profile:v",
                    "baseline", "-r", "30", "-tune", "fastdecode", "-x264opts",
                    "keyint=30:min-keyint=30:no-scenecut=1", "-force_key_frames",
                    "expr:gte(t,0)", "-c:a", "aac", "-b:a", "128k", "-threads", "0",
                    "-movflags", "+faststart", str(work / "final.mp4")], check=True)
    return time.perf_counter() - t0


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    work = Path(tempfile.mkdtemp(prefix="kelvo-recbench-"))
    rows = []
    try:
        with Display(1920, 1080) as display, SoundServer() as sound:
            wall = work / "wall.png"
            subprocess.run(["convert", "-size", "1920x1080", "-seed", "3", "plasma:fractal",
                            "-depth", "8", str(wall)], check=True)
            display.run(["display", "-window", "root", str(wall)], check=False)
            clock = subprocess.Popen(["xclock", "-digital", "-update", "1", "-geometry",
                                      "600x120+600+480"], env=dict(os.environ, **display.env),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) \
                if shutil.which("xclock") else None
            try:
                # Alternating, so that a change of the machine's load hits both sides alike.
                for i in range(rounds):
                    round_dir = work / f"round-{i}"
                    round_dir.mkdir()
                    a = ours(display, sound, seconds, round_dir)
                    b = alone(display, sound, a["args"], seconds, round_dir)
                    hand = by_hand(a["segments"], a["head"], round_dir)
                    rows.append((a, b, hand))
            finally:
                if clock:
                    clock.kill()
                    clock.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def med(values):
        return statistics.median(values)
    own = med([a["own_cpu"] for a, _, _ in rows])
    theirs = med([a["ffmpeg_cpu"] for a, _, _ in rows])
    peer = med([b["cpu"] for _, b, _ in rows])
    whole = med([(a["own_cpu"] + a["ffmpeg_cpu"]) / b["cpu"] for a, b, _ in rows])
    stop_s = med([a["stop_s"] for a, _, _ in rows])
    video_s = med([a["video_s"] for a, _, _ in rows])
    hand = med([h for _, _, h in rows])
    pss = max(a["pss_mb"] for a, _, _ in rows)
    hwm = max(a["ffmpeg_hwm_mb"] for a, _, _ in rows)
    peer_hwm = max(b["hwm_mb"] for _, b, _ in rows)
    print(f"{seconds:.0f} s of 1920x1080 at 30 fps with the microphone, two segments; medians of "
          f"{rounds} alternating rounds")
    print(f"{'':34}{'CPU s':>8}{'memory MB':>12}")
    print(f"{'kelvo-screenshot, its own':34}{own:8.2f}{pss:12.0f}  (PSS, all processes)")
    print(f"{'kelvo-screenshot, its FFmpeg':34}{theirs:8.2f}{hwm:12.0f}  (peak RSS)")
    print(f"{'FFmpeg alone (peer)':34}{peer:8.2f}{peer_hwm:12.0f}  (peak RSS)")
    print(f"whole recording / FFmpeg alone: {whole:.3f} (goal <= 1.05); the program's own share: "
          f"{own / peer:.4f}")
    print(f"stop to record.mp4 final: {video_s:.2f} s, to the result with covers and size: "
          f"{stop_s:.2f} s; by hand (concat + trim): {hand:.2f} s; ratios {video_s / hand:.2f} "
          f"and {stop_s / hand:.2f} (goal <= 1.2)")
    print(json.dumps({"seconds": seconds, "rounds": [
        {"own_cpu_s": a["own_cpu"], "ffmpeg_cpu_s": a["ffmpeg_cpu"], "alone_cpu_s": b["cpu"],
         "program_pss_mb": a["pss_mb"], "ffmpeg_hwm_mb": a["ffmpeg_hwm_mb"],
         "alone_hwm_mb": b["hwm_mb"], "stop_s": a["stop_s"], "video_s": a["video_s"],
         "by_hand_s": h, "duration": a["duration"]} for a, b, h in rows]}))


if __name__ == "__main__":
    main()
