"""A recording when things go wrong, in the real program under Xvfb:

- The program is killed (kill -9) while it records: none of its FFmpeg processes runs 2 s later.
  Started again, it finishes the recording it left and saves it to the gallery.
- The disk holding the recording is full when the user stops: the editor hears of the failure
  with FFmpeg's reason and says so, and the segments are still there."""

import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import descendants, holds, process_table, wait_until
import test_recording
from test_recording import BAR, PANEL, SHOTS


def running(pid):
    """The process exists and is not a zombie."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class RecordingFailures(test_recording.Recording):
    sound = True
    # The recording of the module this one builds on runs there.
    test_alt_r_region_pause_resume_stop_into_the_editor = None

    def start_recording(self, p):
        """Alt+R, a region, "开始录制", the countdown: the control bar and the work folder."""
        self.p = p
        self.wait_ready()
        self.drag_region()
        self.click("start-recording", PANEL)
        wait_until(lambda: self.shown(BAR) and self.centre("bar-pause", BAR), 60,
                   what="the control bar")
        return wait_until(lambda: list((p.local_data / "ScreenRecordings").iterdir()), 10,
                          what="the recording folder")[0]

    def test_killed_while_recording_leaves_no_ffmpeg_and_the_next_start_saves_the_recording(self):
        p = self.launch("--autostart")
        folder = self.start_recording(p)
        segment = folder / "segment_000.mp4"
        wait_until(lambda: segment.exists() and segment.stat().st_size > 10000, 30,
                   what="the segment growing")
        time.sleep(2)  # two seconds recorded
        children = [pid for pid in descendants(p.proc.pid)
                    if pid != p.proc.pid and process_table().get(pid, (0, "", ""))[2] == "ffmpeg"]
        self.assertTrue(children, "FFmpeg records")
        os.kill(p.proc.pid, signal.SIGKILL)
        p.proc.wait()
        killed = time.monotonic()
        wait_until(lambda: not [pid for pid in children if running(pid)], 2,
                   what="no FFmpeg of the killed program")
        self.assertLess(time.monotonic() - killed, 2)
        size = segment.stat().st_size
        holds(lambda: segment.stat().st_size == size, 0.5,
              what="nothing writing the segment any more")

        # The next start finishes the recording and saves it where exports go: the folder of
        # the recordings, or the capture folder once the main page has set one up.
        again = self.launch("--autostart", home=p.home)

        def saved_videos():
            value, stored = again.control.request("store_get", path="store.json",
                                                  key="custom_screenshots_path")["value"]
            folders = [folder.parent] + ([Path(value)] if stored and value else [])
            return [f for d in folders if d.exists() for f in d.glob("*.mp4")]
        try:
            saved = wait_until(saved_videos, 120, what="the recording saved")
        finally:
            # Kept for a look when a check fails.
            (SHOTS / "recording-killed.log").write_text("\n".join(again.log_lines()))
        # The work folder is tidied like an export's, after the save.
        wait_until(lambda: not folder.exists(), 30, what="the work folder tidied")
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                "-of", "csv=p=0", str(saved[0])], capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        # What was recorded up to the kill, to its last whole second.
        self.assertGreater(float(probe.stdout), 1.0)
        wait_until(lambda: any("上次的录制已保存" in l for l in again.log_lines()), 30,
                   what="the log of the recovery")

    def test_a_full_disk_at_the_finish_is_an_error_and_keeps_the_segments(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        p = self.launch("--autostart")
        recordings = p.local_data / "ScreenRecordings"
        recordings.mkdir(parents=True, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs",
                                  str(recordings)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(recordings)])
        folder = self.start_recording(p)
        segment = folder / "segment_000.mp4"
        wait_until(lambda: segment.exists() and segment.stat().st_size > 10000, 30,
                   what="the segment growing")
        time.sleep(2)
        self.click("bar-pause", BAR)
        wait_until(lambda: self.centre("bar-resume", BAR), 20, what="paused")
        # The disk fills up (on a slow machine the recording may have filled it already).
        try:
            with open(recordings / "filler", "wb") as filler:
                block = b"\0" * (1 << 16)
                while True:
                    filler.write(block)
                    filler.flush()
        except OSError:
            pass
        self.click("bar-end", BAR)
        sent = wait_until(lambda: self.p.control.events("video_crop_data"), 120,
                          what="the editor's answer")
        data = sent[0]["payload"]
        (SHOTS / "recording-full-disk.log").write_text("\n".join(p.log_lines()))
        self.assertFalse(data["success"], data)
        self.assertIn("No space left on device", data["error"])
        self.assertTrue(segment.exists() and segment.stat().st_size > 10000, "the segment kept")
        self.assertFalse((folder / "record.mp4").exists())
        # The editor says why.
        editor = sent[0]["target"]
        shown = wait_until(lambda: self.page(
            "return document.querySelector('[data-testid=\"finish-failure\"]')?.textContent",
            editor), 20, what="the failure on the editor's page")
        self.assertIn("No space left on device", shown)
        self.display.screenshot(str(SHOTS / "recording-full-disk.png"))


if __name__ == "__main__":
    unittest.main()
