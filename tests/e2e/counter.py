"""The frame counter window (tools/frame_counter.cpp) beside a program under test, and what a
recording of it holds: the number of every frame, read back with Debian's FFmpeg, and where the
tone's silences fall.

    with FrameCounter(display, 0, 0, 640, 120, tone=1000, env=sound.env) as counter:
        ...                                   # counter.start: when frame 0 was due (monotonic)
        counter.frame_at(time.monotonic())    # the frame due then
    frames = read_counters("record.mp4", (x, y, 640, 120))   # [(seconds, number or None)]
    first_counter("segment_000.mp4", (x, y, 640, 120))       # the first frame's number
    counter_on_screen(Picture(png), (x, y, 640, 120))         # what the screen shows of it
"""

import math
import struct
import subprocess
from pathlib import Path

from harness import BUILD, first_line

TOOL = BUILD / "tests" / "kelvo_frame_counter"
RATE = 30
BITS = 16


class FrameCounter:
    """The window at (x, y), width x height pixels (the width a multiple of 16)."""

    def __init__(self, display, x, y, width, height, tone=None, env=None):
        self.display, self.box = display, (x, y, width, height)
        self.tone, self.env = tone, env or {}
        self.proc = None

    def __enter__(self):
        args = [str(TOOL), *map(str, self.box)]
        if self.tone:
            args += ["--tone", str(self.tone)]
        self.proc = subprocess.Popen(args, env=dict(self.display.env, **self.env),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = first_line(self.proc, what="the frame counter's start")
        if not line.startswith("start "):
            raise AssertionError(f"frame counter: {line!r}")
        self.start = float(line.split()[1])
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdout.close()

    def frame_at(self, monotonic):
        """The number of the frame due at that moment of the monotonic clock."""
        return math.floor((monotonic - self.start) * RATE)

    def time_of(self, number):
        return self.start + number / RATE


def decode_cells(cells):
    """The number that 32 cell brightnesses (two rows of 16) show, or None when the second row
    is not the first's complement (a smeared or covered frame)."""
    bits = [c > 127 for c in cells]
    top, bottom = bits[:BITS], bits[BITS:]
    if any(a == b for a, b in zip(top, bottom)):
        return None
    return sum(1 << (BITS - 1 - i) for i, one in enumerate(top) if one)


def read_counters(video, box):
    """[(presentation time in seconds, counter number or None)] for every frame of the video, in
    order; `box` is where the counter lies in the video's pixels."""
    x, y, w, h = box
    # Each cell averaged into one pixel: 16 x 2 grey bytes a frame.
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(video), "-an", "-fps_mode", "passthrough", "-vf",
         f"crop={w}:{h}:{x}:{y},scale={BITS}:2:flags=area", "-f", "rawvideo", "-pix_fmt",
         "gray", "-"], capture_output=True, check=True, timeout=600).stdout
    times = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=best_effort_timestamp_time", "-of", "csv=p=0", str(video)],
        capture_output=True, check=True, text=True, timeout=600).stdout.split()
    times = [t.strip(",") for t in times if t.strip(",")]
    size = BITS * 2
    numbers = [decode_cells(raw[i:i + size]) for i in range(0, len(raw) - size + 1, size)]
    if len(times) != len(numbers):
        raise AssertionError(f"{len(times)} frame times for {len(numbers)} frames in {video}")
    return [(float(t), n) for t, n in zip(times, numbers)]


def first_counter(video, box):
    """The counter number of a video's first frame, or None while it cannot be read (a file
    still being written may hold no whole frame yet)."""
    x, y, w, h = box
    run = subprocess.run(
        ["ffmpeg", "-v", "quiet", "-i", str(video), "-frames:v", "1", "-an", "-vf",
         f"crop={w}:{h}:{x}:{y},scale={BITS}:2:flags=area", "-f", "rawvideo", "-pix_fmt", "gray",
         "-"], capture_output=True, timeout=60)
    if run.returncode != 0 or len(run.stdout) < BITS * 2:
        return None
    return decode_cells(run.stdout[:BITS * 2])


def counter_on_screen(picture, box):
    """(number or None, brightness of its white cells) of the counter window as a screenshot
    (harness.Picture) shows it at `box`: each cell read at its middle."""
    x, y, w, h = box
    cells = []
    for row in range(2):
        for i in range(BITS):
            px = picture.at(x + (2 * i + 1) * w // (2 * BITS), y + (2 * row + 1) * h // 4)
            cells.append(sum(px[:3]) // 3)
    number = decode_cells(cells)
    whites = [c for c in cells if c > 127]
    return number, (sum(whites) / len(whites) if whites else 0)


def longest_repeat(frames):
    """The most times one number shows in a row."""
    best = run = 0
    last = object()
    for _, n in frames:
        run = run + 1 if n == last else 1
        last = n
        best = max(best, run)
    return best


def tone_power(samples, rate, hz, start, length):
    """Goertzel power of `hz` in a stretch of mono float samples."""
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for v in samples[start:start + length]:
        s1, s2 = v + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(1, length) ** 2


def audio_samples(video, rate=8000):
    """The video's sound as mono floats at `rate`."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(video), "-vn", "-ac", "1", "-ar",
                          str(rate), "-f", "f32le", "-"], capture_output=True, check=True,
                         timeout=600).stdout
    return list(struct.unpack(f"<{len(raw) // 4}f", raw))
