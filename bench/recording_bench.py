#!/usr/bin/env python3
"""The recorder of kelvo-screenshot against FFmpeg alone, under a private Xvfb (1920x1080, a
busy wallpaper, a frame counter window that draws its frame number 30 times a second, see
tests/e2e/tools/frame_counter.cpp) and a private sound server (its sine source as the
microphone).

Per round (driven through the test-only recorder plug-in on the control channel):
- a recording of the whole desktop at 30 fps with the microphone in three segments (a third of
  the time each, two pauses between, the last one ended by a pause): the program's own CPU time
  (every process of the program, its web processes too, FFmpeg left out), the CPU time of its
  segment FFmpeg processes, the program's memory (PSS summed over its processes), the frames
  repeated and missing in record.mp4 (read back from the counter; the joints left out), how long
  each pause took (FFmpeg taking up what it grabbed, then ending), and the main loop's longest
  lateness while it all ran (a task posted to it every 10 ms);
- the same FFmpeg command (the program's logged segment command, as it ran) alone for the same
  time, ended with "q": the peer row, with its own frames repeated and missing;
- stop (while paused) to record.mp4 final (read back) and to the finished result (covers and size
  included), the finish's steps as the program logs them,
  against FFmpeg's own concat and trim by hand on copies of the same segments (join by stream
  copy, cut by stream copy with the microphone's sound encoded, as a user would).
And once: pause and resume clicked on the real control bar, the click to the bar showing the new
state.

With --busy the program and FFmpeg alone run on four cores that as many stress-ng workers keep
busy, the recorded world (Xvfb, the counter) on four others: the goal of 5 minutes at 1920x1080
30 fps is `recording_bench.py 300 1 --busy`. KELVO_BENCH_RECORDER_CORES,
KELVO_BENCH_WORLD_CORES and KELVO_BENCH_STRESS_CORES name other cores (taskset lists; defaults
8-11, 2-5 and the recorder's). Run from a build with test hooks:
  KELVO_BUILD_DIR=build/<yours> python3 bench/recording_bench.py [seconds] [rounds] [--busy]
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
from counter import FrameCounter, read_counters  # noqa: E402
from harness import Display, Program, descendants, wait_until  # noqa: E402
from sound import SoundServer  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
REGION = {"x": 0, "y": 0, "width": 1920, "height": 1080}
COUNTER_BOX = (64, 64, 512, 96)
# Where --busy runs each side (taskset lists); a machine shared with other work names its own.
RECORDER_CORES = os.environ.get("KELVO_BENCH_RECORDER_CORES", "8-11")
WORLD_CORES = os.environ.get("KELVO_BENCH_WORLD_CORES", "2-5")
# The cores the stress-ng workers keep busy, one worker a core: the recorder's unless named.
STRESS_CORES = os.environ.get("KELVO_BENCH_STRESS_CORES", RECORDER_CORES)
PANEL = "screen_recording_panel_all"
BAR = "recorder_bar_panel"


def cores(listing):
    """The cores of a taskset list ("8-11", "2,5-6")."""
    out = set()
    for part in listing.split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return out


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


def pin(pid, cores):
    """Every thread of the process and of those below it onto `cores`."""
    for p in descendants(pid):
        subprocess.run(["taskset", "-a", "-p", "-c", cores, str(p)], capture_output=True)


def frames_wrong(video, joints=0):
    """Frames repeated and frames missing in a video of the counter; the `joints` largest jumps
    (a pause) left out."""
    good = [n for _, n in read_counters(video, COUNTER_BOX) if n is not None]
    repeated = sum(1 for a, b in zip(good, good[1:]) if b == a)
    gaps = sorted((max(0, b - a - 1) for a, b in zip(good, good[1:])), reverse=True)
    return len(good), repeated, sum(gaps[joints:])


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


def launch(display, sound, busy):
    p = Program(display, ["--autostart"], env=sound.env)
    p.start(wait_loaded=False)
    wait_until(lambda: len(program_processes(p.proc.pid)) >= 3, 60, what="web processes")
    time.sleep(3)  # the start-up work settles
    if busy:
        pin(p.proc.pid, RECORDER_CORES)  # FFmpeg started later inherits it
    return p


def ours(display, sound, seconds, work, busy):
    p = launch(display, sound, busy)
    try:
        procs = program_processes(p.proc.pid)
        own0 = sum(cpu(q) for q in procs)
        sampler = Sampler(p.proc.pid)
        # FFmpeg's CPU time is the reaped children's, counted once every segment process has
        # ended (one still writing out its file after a pause's wait included).
        reaped0 = cpu(p.proc.pid, children=True)
        invoke(p, "loop_watch")
        folder = Path(invoke(p, "start", microphone=sound.MICROPHONE, **REGION)["folder"])
        invoke(p, "start_time", seconds=3.0)
        pauses = []
        for third in range(3):
            if third:
                invoke(p, "resume")
            time.sleep(seconds / 3)
            t0 = time.perf_counter()
            invoke(p, "pause")
            pauses.append(time.perf_counter() - t0)
        wait_until(lambda: invoke(p, "state")["finishing"] == 0, 120, what="segments written")
        ffmpeg_cpu = cpu(p.proc.pid, children=True) - reaped0
        own = sum(cpu(q) for q in program_processes(p.proc.pid)) - own0
        memory = sampler.stop()
        line = next(l for l in p.log_lines() if "[录屏] 完整FFmpeg命令: " in l)
        args = line.split("[录屏] 完整FFmpeg命令: ", 1)[1].split(" ")[1:]
        # The finish, against FFmpeg by hand on copies of the same segments and sound.
        copies = work / "segments"
        copies.mkdir()
        for s in sorted(folder.glob("segment_*.mp4")) + [folder / "microphone_record.wav"]:
            shutil.copy(s, copies / s.name)
        # record.mp4 is final once it has been read back: the program logs it then (its covers
        # and size are made meanwhile).
        ready = {}

        def watch():
            with open(p.log_file, "rb") as log:
                log.seek(0, os.SEEK_END)
                seen = b""
                while "at" not in ready and not ready.get("stop"):
                    seen = seen[-200:] + log.read()
                    if "[录屏] 视频裁剪成功".encode() in seen:
                        ready["at"] = time.perf_counter()
                    time.sleep(0.01)
        watcher = threading.Thread(target=watch, daemon=True)
        t0 = time.perf_counter()
        watcher.start()
        done = invoke(p, "stop")
        stop_s = time.perf_counter() - t0
        ready["stop"] = True
        watcher.join()
        video_s = ready.get("at", t0 + stop_s) - t0
        late_ms = invoke(p, "loop_watch")["lateMs"]
        # The finish's own account of its steps: "[录屏] 完成步骤 join: 0.512秒".
        steps = {}
        for l in p.log_lines():
            if "[录屏] 完成步骤 " in l:
                step, took = l.split("[录屏] 完成步骤 ", 1)[1].rsplit(": ", 1)
                steps[step] = float(took.rstrip("秒"))
        kept = work / "record.mp4"
        shutil.copy(folder / "record.mp4", kept)
        count, repeated, missing = frames_wrong(kept, joints=2)
        return {"own_cpu": own, "ffmpeg_cpu": ffmpeg_cpu, "pss_mb": memory, "stop_s": stop_s,
                "video_s": video_s, "duration": done["duration"], "args": args,
                "segments": copies, "frames": count, "repeated": repeated, "missing": missing,
                "pause_s": max(pauses), "late_ms": late_ms, "steps": steps}
    finally:
        p.stop(30)
        p.cleanup()


def alone(display, args, seconds, work, busy):
    """The segment command as it ran, without the pipe it waited on."""
    args = list(args)
    if "-progress" in args:
        i = args.index("-progress")
        del args[i:i + 2]
    args[-1] = str(work / "alone.mp4")
    cmd = (["taskset", "-c", RECORDER_CORES] if busy else []) + ["ffmpeg"] + args
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, **display.env))
    time.sleep(seconds)
    proc.stdin.write(b"q\n")
    proc.stdin.flush()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    count, repeated, missing = frames_wrong(work / "alone.mp4")
    return {"cpu": usage.ru_utime + usage.ru_stime, "frames": count, "repeated": repeated,
            "missing": missing}


def by_hand(segments, head, work, busy):
    """FFmpeg's concat and trim as a user would run them: join by stream copy, cut the head by
    stream copy with the microphone's sound encoded; with --busy on the cores the program's
    finish had."""
    pinned = ["taskset", "-c", RECORDER_CORES] if busy else []
    listing = work / "list.txt"
    listing.write_text("".join(f"file '{s}'\n" for s in sorted(segments.glob("segment_*.mp4"))))
    t0 = time.perf_counter()
    subprocess.run(pinned + ["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                    str(listing), "-c", "copy", str(work / "merged.mp4")], check=True)
    subprocess.run(pinned + ["ffmpeg", "-v", "error", "-y", "-ss", str(head), "-i",
                    str(work / "merged.mp4"), "-i", str(segments / "microphone_record.wav"),
                    "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "128k",
                    "-shortest", "-movflags", "+faststart", str(work / "final.mp4")], check=True)
    return time.perf_counter() - t0


def bar_clicks(display, sound, busy, clicks=6):
    """Pause and resume clicked on the real control bar: the click to the bar's button showing
    the new state, and the main loop's longest lateness meanwhile."""
    p = launch(display, sound, busy)
    xdo = lambda *a: display.run(["xdotool", *map(str, a)])  # noqa: E731

    def testid(testid, window):
        if window not in p.control.windows():
            return None
        return p.control.eval(f"const r = document.querySelector('[data-testid=\"{testid}\"]')"
                              "?.getBoundingClientRect(); return r ? [r.x + r.width / 2, "
                              "r.y + r.height / 2] : null", window=window)
    try:
        wait_until(lambda: [e for e in p.control.events("page_loaded")
                            if e["source"] == PANEL], 60, what="the overlay page")
        wait_until(lambda: any("FFmpeg 已存在" in l for l in p.log_lines()), 60, what="FFmpeg")
        invoke(p, "loop_watch")
        xdo("key", "alt+r")
        wait_until(lambda: testid("recording-surface", PANEL), 30, what="the overlay")
        for step in (("mousemove", 200, 150), ("mousedown", 1), ("mousemove", 500, 300),
                     ("mousemove", 840, 510), ("mouseup", 1)):
            xdo(*step)
        at = wait_until(lambda: testid("start-recording", PANEL), 20, what="the start button")
        w = p.control.windows()[PANEL]
        xdo("mousemove", int(w["x"] + at[0]), int(w["y"] + at[1]))
        xdo("click", 1)
        wait_until(lambda: testid("bar-pause", BAR), 60, what="the control bar")
        time.sleep(2)
        # The opening of the overlay and the start are apart from the clicks' goal.
        start_late_ms = invoke(p, "loop_watch")["lateMs"]
        latencies = []
        for i in range(clicks):
            now, then = ("bar-pause", "bar-resume") if i % 2 == 0 else ("bar-resume", "bar-pause")
            at = testid(now, BAR)
            w = p.control.windows()[BAR]
            xdo("mousemove", int(w["x"] + at[0]), int(w["y"] + at[1]))
            t0 = time.perf_counter()
            xdo("click", 1)
            wait_until(lambda: testid(then, BAR), 10, interval=0.002, what=then)
            latencies.append(time.perf_counter() - t0)
            time.sleep(1.5)
        return {"click_ms": max(latencies) * 1000,
                "late_ms": invoke(p, "loop_watch")["lateMs"], "start_late_ms": start_late_ms}
    finally:
        p.stop(30)
        p.cleanup()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    busy = "--busy" in sys.argv
    seconds = float(args[0]) if args else 60.0
    rounds = int(args[1]) if len(args) > 1 else 2
    if busy and not shutil.which("stress-ng"):
        sys.exit("--busy needs stress-ng")
    work = Path(tempfile.mkdtemp(prefix="kelvo-recbench-"))
    rows = []
    try:
        with Display(1920, 1080) as display, SoundServer() as sound:
            wall = work / "wall.png"
            subprocess.run(["convert", "-size", "1920x1080", "-seed", "3", "plasma:fractal",
                            "-depth", "8", str(wall)], check=True)
            display.run(["display", "-window", "root", str(wall)], check=False)
            stress = None
            with FrameCounter(display, *COUNTER_BOX) as counter:
                if busy:
                    for p in display.procs + [counter.proc]:
                        pin(p.pid, WORLD_CORES)
                    workers = len(cores(STRESS_CORES))
                    stress = subprocess.Popen(["stress-ng", "--cpu", str(workers), "--taskset",
                                               STRESS_CORES, "--quiet"])
                try:
                    # Alternating, so that a change of the machine's load hits both sides alike.
                    for i in range(rounds):
                        round_dir = work / f"round-{i}"
                        round_dir.mkdir()
                        a = ours(display, sound, seconds, round_dir, busy)
                        b = alone(display, a["args"], seconds, round_dir, busy)
                        hand = by_hand(a["segments"], 0.0, round_dir, busy)
                        rows.append((a, b, hand))
                    clicks = bar_clicks(display, sound, busy)
                finally:
                    if stress:
                        stress.kill()
                        stress.wait()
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
    print(f"{seconds:.0f} s of 1920x1080 at 30 fps with the microphone, three segments"
          f"{', four busy cores' if busy else ''}; medians of {rounds} alternating rounds")
    print(f"{'':34}{'CPU s':>8}{'frames':>8}{'repeated':>10}{'missing':>9}")
    for label, cpu_s, key in (("kelvo-screenshot (own + FFmpeg)", own + theirs, 0),
                              ("FFmpeg alone (peer)", peer, 1)):
        r = [row[key] for row in rows]
        print(f"{label:34}{cpu_s:8.2f}{med([x['frames'] for x in r]):8.0f}"
              f"{med([x['repeated'] for x in r]):10.0f}{med([x['missing'] for x in r]):9.0f}")
    print(f"the program's own CPU {own:.2f} s, its FFmpeg {theirs:.2f} s, PSS {pss:.0f} MB")
    print(f"whole recording / FFmpeg alone: {whole:.3f} (goal <= 1.10)")
    pause_s = max(a["pause_s"] for a, _, _ in rows)
    print(f"stop (paused) to record.mp4 final: {video_s:.2f} s, to the result with covers and "
          f"size: {stop_s:.2f} s; by hand (concat + trim): {hand:.2f} s; ratios "
          f"{video_s / hand:.2f} and {stop_s / hand:.2f} (goal <= 1.2); a segment's end at a "
          f"pause or stop: {pause_s:.2f} s at most (a stop while recording: the sum)")
    steps = rows[0][0]["steps"]
    print("the finish's steps (s): " + ", ".join(
        f"{k} {med([a['steps'].get(k, 0.0) for a, _, _ in rows]):.2f}" for k in steps))
    late = max([a["late_ms"] for a, _, _ in rows] + [clicks["late_ms"]])
    print(f"click to the bar's new state: {clicks['click_ms']:.0f} ms at most (goal <= 150); "
          f"main loop late by {late:.0f} ms at most (goal <= 50); while the overlay opened "
          f"and the recording started: {clicks['start_late_ms']:.0f} ms")
    print(json.dumps({"seconds": seconds, "busy": busy, "clicks": clicks, "rounds": [
        {"own_cpu_s": a["own_cpu"], "ffmpeg_cpu_s": a["ffmpeg_cpu"], "alone_cpu_s": b["cpu"],
         "program_pss_mb": a["pss_mb"], "stop_s": a["stop_s"], "video_s": a["video_s"],
         "by_hand_s": h, "duration": a["duration"], "frames": a["frames"],
         "repeated": a["repeated"], "missing": a["missing"], "alone_frames": b["frames"],
         "alone_repeated": b["repeated"], "alone_missing": b["missing"], "pause_s": a["pause_s"],
         "late_ms": a["late_ms"], "steps": a["steps"]} for a, b, h in rows]}))


if __name__ == "__main__":
    main()
