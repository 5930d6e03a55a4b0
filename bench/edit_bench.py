#!/usr/bin/env python3
"""The video editor's exports in kelvo-screenshot against the same FFmpeg command run by hand,
in one run under a private Xvfb, on a 30 s 1920x1080 clip at 30 fps with sound:

- each export kind (a trim, speed 2, the 960 size preset, an overlay of one text image and two
  stickers (a still and an animated GIF), a GIF at the 960 preset) through
  `edited_recording_event` on the control channel, timed from the call to its reply (the
  program's set-up, probes and clipboard copy included), against the command line that the
  program logged, adapted to the installed FFmpeg as the program adapts it, run by hand on a
  fresh copy of the same work folder; wall time, and CPU time (the program's own and its
  FFmpeg runs' against the hand run's), which the machine's load disturbs less;
- the GIF's size and its PSNR against the source frames (the same trim, 10 fps and size),
  beside FFmpeg's own two-pass palette GIF (palettegen, paletteuse) of the same clip.

Rounds alternate (ours, then by hand) and the table gives medians. Run from a build with test
hooks:
  KELVO_BUILD_DIR=build/<yours> python3 bench/edit_bench.py [rounds]
Prints a table and a JSON line."""

import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program, png, wait_until  # noqa: E402

SECONDS = 30
EDIT = {"actionType": "copy", "format": "mp4", "startTime": 0, "endTime": SECONDS,
        "cropAdjusted": True, "playOrder": "normal", "speed": 1, "loopCount": 1,
        "isInfiniteLoop": True, "resolution": "1920", "overlay": []}


TICK = os.sysconf("SC_CLK_TCK")


def cpu_with_children(pid):
    """CPU seconds of the process and of its reaped children (user + system): the program's own
    work and that of the FFmpeg runs it waited for."""
    f = Path(f"/proc/{pid}/stat").read_text()
    f = f[f.rindex(")") + 2:].split()
    return sum(int(x) for x in f[11:15]) / TICK


def hand_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def adapted(args):
    """The FFmpeg 5.1 step of the program: options after the last input that 5.1 refuses on an
    output (-thread_queue_size) are left out."""
    version = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout
    major = int(re.search(r"version (\d+)", version).group(1))
    if major >= 6:
        return args
    last_input = max(i for i, a in enumerate(args) if a == "-i")
    out, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if i > last_input and a == "-thread_queue_size":
            skip = True
            continue
        out.append(a)
    return out


def psnr(gif, source, start, end, size_filter):
    """The mean PSNR of the GIF's frames against the source's frames at the same times."""
    r = subprocess.run(
        ["ffmpeg", "-hide_banner", "-i", str(gif), "-ss", str(start), "-to", str(end), "-i",
         str(source), "-lavfi",
         f"[1:v]fps=10,{size_filter},format=rgb24[ref];[0:v]format=rgb24[g];[g][ref]psnr",
         "-f", "null", "-"], capture_output=True, text=True)
    m = re.search(r"PSNR .*? average:([\d.inf]+)", r.stderr)
    return float(m.group(1)) if m else float("nan")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    scratch = Path(tempfile.mkdtemp(prefix="kelvo-edit-bench-"))
    clip = scratch / "clip.mp4"
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=44100", "-t", str(SECONDS), "-c:v", "libx264",
           "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", str(clip))
    home = scratch / "home"
    settings = home / ".config" / "com.kelvoscreenshot.app" / "store.json"
    settings.parent.mkdir(parents=True)
    settings.write_text(json.dumps({"copy_auto_save": False}))
    text_png = png(400, 120, lambda x, y: (255, 255 * (x // 40 % 2), 0))
    still = png(128, 128, lambda x, y: (0, 128, 255))
    animated = scratch / "animated.gif"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=96x96:rate=10", "-t", "1", str(animated))

    rows = {}
    with Display(1280, 720) as display:
        p = Program(display, ["--autostart"], home=str(home))
        p.start()
        try:
            wait_until(lambda: any("FFmpeg 已存在" in l for l in p.log_lines()), 60,
                       what="FFmpeg found")
            recordings = p.local_data / "ScreenRecordings"
            stickers = p.local_data / "Assets" / "overlays"
            stickers.mkdir(parents=True, exist_ok=True)
            (stickers / "still.png").write_bytes(still)
            shutil.copy(animated, stickers / "animated.gif")
            kinds = {
                "trim": {"startTime": 5, "endTime": 25},
                "speed 2": {"speed": 2},
                "size 960": {"resolution": "960"},
                "overlay": {"overlay": "text+2 stickers"},
                "GIF 960": {"format": "gif", "resolution": "960"},
            }
            counter = [1718000000000]

            def work_folder():
                counter[0] += 1
                folder = recordings / str(counter[0])
                folder.mkdir(parents=True)
                shutil.copy(clip, folder / "record.mp4")
                (folder / "overlays").mkdir()
                (folder / "overlays" / "text.png").write_bytes(text_png)
                return folder

            for kind, change in kinds.items():
                ours, hand, ours_cpu, hand_cpu_s = [], [], [], []
                for _ in range(rounds):
                    folder = work_folder()
                    edit = {**EDIT, **change, "outputPath": str(folder)}
                    if change.get("overlay"):
                        edit["overlay"] = [
                            {"path": str(folder / "overlays" / "text.png"), "x": 100, "y": 80,
                             "width": 400, "height": 120, "rotate": 0},
                            {"path": str(stickers / "still.png"), "x": 1500, "y": 700,
                             "width": 200, "height": 200, "rotate": 30},
                            {"path": str(stickers / "animated.gif"), "x": 800, "y": 400,
                             "width": 192, "height": 192, "rotate": 0}]
                    seen = len(p.log_lines())
                    c0 = cpu_with_children(p.proc.pid)
                    t0 = time.monotonic()
                    r = p.control.invoke("edited_recording_event", edit, timeout_ms=600000)
                    ours.append(time.monotonic() - t0)
                    ours_cpu.append(cpu_with_children(p.proc.pid) - c0)
                    assert r["ok"], r
                    line = next(l for l in p.log_lines()[seen:] if "命令: ffmpeg " in l)
                    args = line.split("命令: ffmpeg ", 1)[1].split(" ")
                    out_file = Path(args[-1])
                    if kind.startswith("GIF"):
                        rows.setdefault("gif", {})["ours"] = out_file.stat().st_size
                        shutil.copy(out_file, scratch / "ours.gif")
                    # By hand: the same command on a fresh copy of the work folder.
                    again = work_folder()
                    args = [a.replace(str(folder), str(again)) for a in adapted(args)]
                    c0 = hand_cpu()
                    t0 = time.monotonic()
                    subprocess.run(["ffmpeg", *args], check=True, capture_output=True)
                    hand.append(time.monotonic() - t0)
                    hand_cpu_s.append(hand_cpu() - c0)
                    shutil.rmtree(folder, ignore_errors=True)
                    shutil.rmtree(again, ignore_errors=True)
                rows[kind] = (statistics.median(ours), statistics.median(hand),
                              statistics.median(ours_cpu), statistics.median(hand_cpu_s))
        finally:
            p.stop()
            p.cleanup()

    # FFmpeg's own two-pass palette GIF of the same clip, the same 10 fps and 960 size.
    size = "scale=960:-2:flags=lanczos"
    palette = scratch / "palette.png"
    t0 = time.monotonic()
    ffmpeg("-i", str(clip), "-vf", f"fps=10,{size},palettegen", str(palette))
    ffmpeg("-i", str(clip), "-i", str(palette), "-lavfi", f"fps=10,{size}[x];[x][1:v]paletteuse",
           "-loop", "0", str(scratch / "palette.gif"))
    palette_time = time.monotonic() - t0
    quality = {
        "ours": (os.path.getsize(scratch / "ours.gif"),
                 psnr(scratch / "ours.gif", clip, 0, SECONDS, size)),
        "two-pass palette": (os.path.getsize(scratch / "palette.gif"),
                             psnr(scratch / "palette.gif", clip, 0, SECONDS, size)),
    }
    shutil.rmtree(scratch, ignore_errors=True)

    print(f"{'export of a 30 s 1080p clip':<28} {'program s':>10} {'by hand s':>10} {'ratio':>7}"
          f" {'program CPU s':>14} {'by hand CPU s':>14} {'ratio':>7}")
    for kind in kinds:
        a, b, c, d = rows[kind]
        print(f"{kind:<28} {a:>10.2f} {b:>10.2f} {a / b:>7.3f} {c:>14.2f} {d:>14.2f} {c / d:>7.3f}")
    print(f"\n{'GIF (960, 10 fps)':<32} {'size MB':>10} {'PSNR dB':>10}")
    for name, (size_b, db) in quality.items():
        print(f"{name:<32} {size_b / 1e6:>10.2f} {db:>10.2f}")
    print(f"two-pass palette GIF by hand took {palette_time:.2f} s")
    print(json.dumps({"exports": {k: {"program_s": a, "hand_s": b, "ratio": a / b,
                                      "program_cpu_s": c, "hand_cpu_s": d}
                                  for k, (a, b, c, d) in ((k, rows[k]) for k in kinds)},
                      "gif": {k: {"bytes": s, "psnr_db": d} for k, (s, d) in quality.items()},
                      "palette_gif_s": palette_time, "rounds": rounds}))


if __name__ == "__main__":
    main()
