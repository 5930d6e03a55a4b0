"""The recorder in the real program, driven through the test control channel: a region of a
known desktop recorded with the private sound server's sine microphone and a 1 kHz tone on the
speakers, its FFmpeg waiting until the start time lets it go, paused and resumed into two
segments and finished into record.mp4 with its covers; an FFmpeg that ignores "q" or has already
gone; and the tray's quit during a recording, which leaves no FFmpeg, no segment and exit code 0.

Pictures and sound are read back with Debian's FFmpeg and ffprobe."""

import json
import math
import shutil
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from harness import Picture, plant_sidecar, process_table, wait_until
from test_resident import ResidentTest

REGION = {"x": 200, "y": 150, "width": 640, "height": 360}
FAKE_FFMPEG = """#!/bin/sh
[ "$1" = -version ] && { echo "ffmpeg version 7.1 Copyright"; exit 0; }
[ -e "$(dirname "$0")/exit-at-once" ] && exit 1
trap '' TERM INT
exec sleep 600
"""


def goertzel(samples, rate, freq):
    """Power of one frequency in s16 samples."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def children(pid):
    """(pid, state, name) of the processes whose parent is pid."""
    return [(child, state, name) for child, (parent, state, name) in process_table().items()
            if parent == pid]


def gone(pid):
    """Neither running nor left as a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2] == "X"


class Recorder(ResidentTest):
    sound = True

    def rec(self, p, op, timeout_ms=120000, **payload):
        return p.control.invoke(f"plugin:kelvo-test-recorder|{op}", payload,
                                timeout_ms=timeout_ms)

    def ok(self, p, op, **payload):
        r = self.rec(p, op, **payload)
        self.assertTrue(r["ok"], (op, r))
        return r["value"]

    def known_desktop(self):
        """Blocks of 20 pixels in random colours over the root window: a frame moved by a few
        pixels, a black one or one covered by a window differs from it everywhere."""
        work = Path(tempfile.mkdtemp(prefix="kelvo-desk-"))
        self.addCleanup(shutil.rmtree, work, True)
        path = work / "desk.png"
        w, h = self.display.width, self.display.height
        subprocess.run(["convert", "-seed", "25", "-size", f"{w // 20}x{h // 20}", "xc:gray",
                        "-type", "TrueColor", "+noise", "Random", "-sample", f"{w}x{h}!", "-depth", "8", str(path)],
                       check=True)
        self.display.run(["display", "-window", "root", str(path)], check=False)
        return Picture(path.read_bytes())

    def probe(self, video):
        out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of",
                              "json", str(video)], capture_output=True, check=True, timeout=60)
        return json.loads(out.stdout)

    def frame_rgb(self, video, at):
        return subprocess.run(["ffmpeg", "-v", "error", "-ss", str(at), "-i", str(video),
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                              capture_output=True, check=True, timeout=60).stdout

    def region_rgb(self, desk, dx=0, dy=0):
        rgb = desk.rgb()
        rows = []
        for y in range(REGION["y"] + dy, REGION["y"] + dy + REGION["height"]):
            start = (y * desk.width + REGION["x"] + dx) * 3
            rows.append(rgb[start:start + REGION["width"] * 3])
        return b"".join(rows)

    def segments(self, folder):
        return sorted(e.name for e in Path(folder).iterdir() if e.name.startswith("segment_"))

    def test_record_pause_resume_stop_then_quit_while_recording(self):
        desk = self.known_desktop()
        p = self.start("--autostart")
        service = self.watcher.wait_item()
        self.display.run(["xdotool", "mousemove", "1910", "1070"])  # the pointer off the region
        s = self.sound_server
        player = s.play(s.tone(1000, 30, 9000))
        self.addCleanup(player.wait)
        self.addCleanup(player.kill)

        folder = Path(self.ok(p, "start", speaker=True, microphone=s.MICROPHONE,
                              **REGION)["folder"])
        first = folder / "segment_000.mp4"
        # Started, FFmpeg waits to be let go: nothing of the countdown is recorded.
        state = self.ok(p, "state")
        self.assertEqual(state["pid"], 0)
        self.assertGreater(state["waitingPid"], 0)
        self.assertFalse(first.exists())
        self.ok(p, "start_time", seconds=0.5)
        started = time.monotonic()
        wait_until(lambda: first.exists() and first.stat().st_size > 0, 30,
                   what="the first segment written")
        time.sleep(max(0.0, 3 - (time.monotonic() - started)))
        self.ok(p, "pause")
        state = self.ok(p, "state")
        self.assertEqual((state["paused"], state["segment"], state["pid"]), (True, 0, 0))
        # The next segment waits, started, for the resume.
        self.assertGreater(state["waitingPid"], 0)
        time.sleep(1)
        self.ok(p, "resume")
        resumed = time.monotonic()
        wait_until(lambda: (folder / "segment_001.mp4").exists(), 30, what="the second segment")
        time.sleep(max(0.0, 2 - (time.monotonic() - resumed)))
        self.assertEqual(self.segments(folder), ["segment_000.mp4", "segment_001.mp4"])
        done = self.ok(p, "stop")
        self.assertEqual(done["outputDir"], str(folder))
        self.assertEqual((done["width"], done["height"]), (640, 360))
        self.assertEqual(done["format"], "mp4")

        video = folder / "record.mp4"
        info = self.probe(video)
        streams = {st["codec_type"]: st for st in info["streams"]}
        self.assertEqual(streams["video"]["codec_name"], "h264")
        self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (640, 360))
        self.assertEqual(streams["audio"]["codec_name"], "aac")
        self.assertEqual(streams["audio"]["channels"], 2)
        self.assertAlmostEqual(float(info["format"]["duration"]), done["duration"], delta=0.2)
        self.assertGreater(done["duration"], 2.5)
        covers = sorted((folder / "covers").iterdir())
        self.assertEqual([c.name for c in covers], [f"cover_{i:03}.png" for i in range(12)])
        for c in covers:
            cover = Picture(c.read_bytes())
            self.assertEqual((cover.width, cover.height), (228, 128))

        # A frame is the desktop's region: close to it (what the codec changes), far closer than
        # to the region a few pixels off or with red and blue swapped.
        frame = self.frame_rgb(video, 1.0)
        self.assertEqual(len(frame), 640 * 360 * 3)
        region = self.region_rgb(desk)
        exact = mean_difference(frame, region)
        swapped = bytearray(region)
        swapped[0::3], swapped[2::3] = region[2::3], region[0::3]
        off = min([mean_difference(frame, self.region_rgb(desk, dx, dy))
                   for dx, dy in ((3, 0), (-3, 0), (0, 3), (0, -3))]
                  + [mean_difference(frame, swapped)])
        self.assertLess(exact, 12, (exact, off))
        self.assertLess(exact * 2, off, (exact, off))

        # Both tones are in the sound: the microphone's 440 Hz and the speakers' 1 kHz.
        pcm = subprocess.run(["ffmpeg", "-v", "error", "-ss", "0.5", "-t", "1.5", "-i",
                              str(video), "-vn", "-ac", "1", "-ar", "44100", "-f", "s16le", "-"],
                             capture_output=True, check=True, timeout=60).stdout
        samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
        self.assertGreater(len(samples), 44100)
        mic, speaker, quiet = (goertzel(samples, 44100, f) for f in (440, 1000, 2500))
        self.assertGreater(mic, 100 * quiet, (mic, speaker, quiet))
        self.assertGreater(speaker, 100 * quiet, (mic, speaker, quiet))
        wait_until(lambda: self.segments(folder) == [] and not (folder / "temp_merged.mp4")
                   .exists() and not (folder / "speaker_record.wav").exists(), 20,
                   what="the clean-up")

        # The tray's quit during a recording: FFmpeg ends, the segments go, the exit code is 0.
        folder = Path(self.ok(p, "start", microphone=s.MICROPHONE, **REGION)["folder"])
        pid = self.ok(p, "state")["waitingPid"]
        self.ok(p, "start_time", seconds=3)
        wait_until(lambda: (folder / "segment_000.mp4").exists(), 30, what="a segment")
        quit_at = time.monotonic()
        self.watcher.click(service, "退出")
        self.assertEqual(p.proc.wait(30), 0)
        # FFmpeg ends within two seconds of the quit.
        wait_until(lambda: gone(pid), max(0.1, 2 - (time.monotonic() - quit_at)),
                   what=f"FFmpeg {pid} gone")
        self.assertEqual(self.segments(folder), [])
        self.assertTrue(folder.exists())

    def test_an_ffmpeg_that_ignores_quit_or_has_gone(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        sidecars = plant_sidecar(home / ".local" / "share" / "com.kelvoscreenshot.app", "ffmpeg",
                                 FAKE_FFMPEG).parent
        p = self.start("--autostart", home=home)

        self.ok(p, "start", quitGraceMs=1000, **REGION)
        self.ok(p, "start_time", seconds=3)
        pid = self.ok(p, "state")["pid"]
        # The segment prepared at the pause for the resume ends at once (the first one is past
        # its look at the mark); the quit of it later finds a broken pipe, which is fine.
        wait_until(lambda: Path(f"/proc/{pid}/comm").read_text().strip() == "sleep", 10,
                   what="the first segment's FFmpeg running")
        (sidecars / "exit-at-once").touch()
        t0 = time.monotonic()
        self.ok(p, "pause")
        took = time.monotonic() - t0
        self.assertGreaterEqual(took, 1.9, [l for l in p.log_lines() if "录屏" in l][-30:])
        self.assertLess(took, 10)
        wait_until(lambda: any("[录屏] FFmpeg进程暂停超时，强制终止" in l for l in p.log_lines()),
                   10, what="the time-out line")
        # Told to stop (SIGTERM, which it ignores too), then killed once its grace has passed.
        wait_until(lambda: gone(pid), 15, what="the FFmpeg that ignores quit ended")
        waiting = self.ok(p, "state")["waitingPid"]
        self.assertEqual([c for c in children(p.proc.pid) if c[1] == "Z" and c[0] != waiting], [])

        self.ok(p, "resume")
        pid = self.ok(p, "state")["pid"]
        wait_until(lambda: not any(c[0] == pid and c[1] != "Z" for c in children(p.proc.pid)),
                   10, what="the segment's FFmpeg ended")
        self.ok(p, "pause")
        wait_until(lambda: any("[录屏] FFmpeg进程已终止（管道已断开）" in l
                               for l in p.log_lines()), 10, what="the broken pipe line")
        self.assertTrue(p.alive())
        self.assertEqual(self.ok(p, "state")["paused"], True)
        self.assertTrue(gone(pid))
        self.ok(p, "cancel")
        r = self.rec(p, "state")
        self.assertEqual(r, {"ok": False, "value": "没有正在进行的录制"})


if __name__ == "__main__":
    import unittest
    unittest.main()
