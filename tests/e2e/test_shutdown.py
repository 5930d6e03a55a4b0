"""The program's end while background work runs, in the real program under Xvfb. The user quits
(the "exit_app" command of the tray's and the pages' quit) during a long capture, a recording
and a download of FFmpeg's archive from a loopback server that stalls mid-body. Each time the
process exits with status 0 within 2 s of the request, no FFmpeg of it is left, and nothing it
was writing changes afterwards: the long capture's work image is gone, the recording's folder
stands still, the download leaves no file in the folder it downloads into."""

import sys
import time

from harness import descendants, holds, process_table, wait_until
import test_ffmpeg
import test_long_capture
import test_recording
import test_recording_failures
from loopback import Reply

# From the quit request to the end of the process.
EXIT_WITHIN = 2.0


def ffmpeg_children(p):
    return [pid for pid in descendants(p.proc.pid)
            if pid != p.proc.pid and process_table().get(pid, (0, "", ""))[2] == "ffmpeg"]


def files_of(folder):
    """{relative path: size} of every file below the folder (none when it is gone)."""
    if not folder.exists():
        return {}
    return {str(f.relative_to(folder)): f.stat().st_size for f in folder.rglob("*") if f.is_file()}


class EndsCleanly:
    def quit(self, p, what):
        """Asks the program to quit and waits for its end: its exit status and the seconds
        from the request to the end of the process."""
        asked = time.monotonic()
        try:
            p.control.invoke("exit_app")
        except (OSError, ValueError):
            pass  # the program may end before it answers
        code = p.proc.wait(60)
        took = time.monotonic() - asked
        print(f"\n[shutdown] {what}: exit status {code} after {took:.2f} s", file=sys.stderr)
        self.assertEqual(code, 0, f"{what}: the exit status")
        self.assertLess(took, EXIT_WITHIN, f"{what}: the time from the request to the end")


class QuitDuringLongCapture(EndsCleanly, test_long_capture.LongCaptureTestCase):
    def test_quit_during_a_long_capture(self):
        p = self.launch("--autostart", wait_loaded=False)
        # A long page, so that the capture still scrolls when the quit comes.
        page = self.page(200, 150, 800, 600, notch=40, notches=200)
        page.point_at()
        self.assertTrue(self.start(p, page)["ok"])
        wait_until(lambda: page.offset >= 2 * page.notch and self.work_image(p).exists(), 20,
                   what="the capture scrolling")
        self.quit(p, "long capture")
        # Nothing scrolls the page or writes the work image any more.
        self.assertFalse(self.work_image(p).exists())
        still = page.offset
        holds(lambda: page.offset == still and not self.work_image(p).exists(), 1,
              what="the page and the work image standing still",
              describe=lambda: (page.offset, self.work_image(p).exists()))


class QuitDuringRecording(EndsCleanly, test_recording.Recording):
    test_alt_r_region_pause_resume_stop_into_the_editor = None
    start_recording = test_recording_failures.RecordingFailures.start_recording

    def test_quit_during_a_recording(self):
        p = self.launch("--autostart")
        folder = self.start_recording(p)
        segment = folder / "segment_000.mp4"
        wait_until(lambda: segment.exists() and segment.stat().st_size > 10000, 30,
                   what="the segment growing")
        children = ffmpeg_children(p)
        self.assertTrue(children, "FFmpeg records")
        self.quit(p, "recording")
        left = [pid for pid in children if pid in process_table()
                and process_table()[pid][1] != "Z"]
        self.assertEqual(left, [], "no FFmpeg of the program is left")
        written = files_of(folder)
        holds(lambda: files_of(folder) == written, 1, what="the recording's files standing still",
              describe=lambda: files_of(folder))


class QuitDuringDownload(EndsCleanly, test_ffmpeg.FfmpegTest):
    def test_quit_during_the_ffmpeg_download(self):
        # Half the archive, then the server holds the connection without a word.
        self.server.route(test_ffmpeg.ARCHIVE,
                          Reply(body=test_ffmpeg.GOOD, stall=len(test_ffmpeg.GOOD) // 2))
        before = self.server.asked(test_ffmpeg.ARCHIVE)
        p = self.start(path=str(self.bin), digest_of=test_ffmpeg.GOOD)
        wait_until(lambda: self.server.asked(test_ffmpeg.ARCHIVE) > before, 30,
                   what="the archive requested")
        folder = p.local_data / ".native-sidecars"
        self.quit(p, "download")
        self.assertEqual(files_of(folder), {}, "nothing of the download is left")
        self.assertFalse(self.installed(p))
        self.assertNotIn("[录屏] FFmpeg 安装成功", "\n".join(p.log_lines()))
