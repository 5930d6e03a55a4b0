"""The program's end while background work runs, in the real program under Xvfb. The user quits
(the "exit_app" command of the tray's and the pages' quit) during a long capture, a recording
and a download of FFmpeg's archive from a loopback server that stalls mid-body. Each time the
process exits with status 0 within 2 s of the request, no FFmpeg of it is left, and nothing it
was writing changes afterwards: the long capture's work image is gone, the recording's folder
stands still, the download leaves no file in the folder it downloads into.

The installer front end and the uninstall feedback tool end by returning from main with their
exit code, no thread of their own left behind, on each of their roads; the uninstall that the
feedback tool started runs on when the tool is told to end meanwhile. A started update installer
ends the main program the same way: by returning from main with exit status 0."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import BUILD, descendants, holds, process_table, wait_until
import test_exit_survey
import test_ffmpeg
import test_long_capture
import test_recording
import test_recording_failures
import test_setup_wizard
import test_updater
from loopback import Reply

# From the quit request to the end of the process.
EXIT_WITHIN = 2.0
EXIT_PROBE = BUILD / "tests" / "kelvo_exit_probe.so"
# Threads that serve the whole process until its end, not a piece of work: the child-process
# layer's starter and reaper, and the test builds' control channel.
PROCESS_WIDE = {"kelvo-spawner", "kelvo-reaper", "test-control"}


def without_tests(base):
    """The base's fixtures and helpers without its own tests."""
    return type(base.__name__ + "Fixture", (base,),
                {name: None for name in dir(base) if name.startswith("test_")})


class ReturnsFromMain:
    """Runs programs with the exit probe, which records the threads left when main returns."""

    def probe_env(self):
        if not EXIT_PROBE.exists():
            self.skipTest(f"{EXIT_PROBE} is not built")
        self.probe_folder = Path(tempfile.mkdtemp(prefix="kelvo-exit-probe-"))
        self.addCleanup(shutil.rmtree, self.probe_folder, True)
        return {"LD_PRELOAD": str(EXIT_PROBE), "KELVO_EXIT_PROBE": str(self.probe_folder)}

    def assert_returned_from_main(self, pid, program, what):
        """The process ended by returning from main, with none of the threads that its own code
        started still running then (each line: the thread's name and where it was started)."""
        report = self.probe_folder / str(pid)
        self.assertTrue(report.exists(), f"{what}: the process ended without returning from main")
        left = [line for line in report.read_text().splitlines()
                if line.split("\t")[0] not in PROCESS_WIDE]
        self.assertEqual(left, [], f"{what}: threads of {Path(program).name} left at the end")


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


class InstallerEnds(ReturnsFromMain, without_tests(test_setup_wizard.SetupWizardWindow)):
    def run_road(self, *args):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        home = Path(tempfile.mkdtemp(prefix="kelvo-setup-"))
        self.addCleanup(shutil.rmtree, home, True)
        (home / "run").mkdir(mode=0o700)
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(home / "run"), **self.probe_env())
        proc = subprocess.Popen([str(test_setup_wizard.SETUP_WIZARD), *args], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return proc.pid, proc.wait(60)

    def test_every_road_returns_from_main_with_its_exit_code(self):
        for args, code in ((["/S"], 1), (["/UPDATE"], 0), ([], 101)):
            with self.subTest(args=args):
                pid, ended = self.run_road(*args)
                self.assertEqual(ended, code)
                self.assertReturned(pid, args)

        # A failed setup ends the program from the install worker, about 2 s after the failure.
        p = self.launch(exit_code=2, env=self.probe_env())
        self.click(p, ".k-setup-install")
        wait_until(lambda: "25%" in self.text(p), test_setup_wizard.OTHER_PROCESS, what="25 %")
        for step in range(3):
            (p.home / f"go{step}").touch()
        wait_until(lambda: "NSIS安装程序失败" in p.stdout(), test_setup_wizard.OTHER_PROCESS,
                   what="the failure reported")
        failed = time.monotonic()
        self.assertEqual(p.proc.wait(30), 1)
        print(f"\n[shutdown] setup_wizard after a failed setup: exit status 1 "
              f"{time.monotonic() - failed:.2f} s after the failure", file=sys.stderr)
        self.assertReturned(p.proc.pid, "failed setup")

        # The window closed once the setup program could not be found.
        p = self.launch(env=self.probe_env())
        (p.home / "dist" / "setup").unlink()
        self.click(p, ".k-setup-install")
        wait_until(lambda: "未找到NSIS安装程序" in self.text(p), what="the error shown")
        asked = time.monotonic()
        p.control.invoke("close_window")
        self.assertEqual(p.proc.wait(30), 0)
        print(f"\n[shutdown] setup_wizard closed: exit status 0 after "
              f"{time.monotonic() - asked:.2f} s", file=sys.stderr)
        self.assertReturned(p.proc.pid, "closed")

    def assertReturned(self, pid, what):
        self.assert_returned_from_main(pid, test_setup_wizard.SETUP_WIZARD, what)


class FeedbackToolEnds(ReturnsFromMain, without_tests(test_exit_survey.WindowTest)):
    def uninstallers(self, pid):
        return [child for child in descendants(pid)
                if process_table().get(child, (0, "", ""))[2] == "real_uninstall"]

    def test_the_tool_returns_from_main_after_the_uninstall_and_when_told_to_end_during_it(self):
        for road in ("the uninstall ends", "told to end during the uninstall"):
            with self.subTest(road=road):
                root = Path(tempfile.mkdtemp(prefix="site-", dir=self.root))
                site = test_exit_survey.Site(root, hold=True)
                p = self.start(site, env=self.probe_env())
                self.click(p, ".k-screenshot-exit-skip")
                wait_until(lambda: site.logged(site.uninstaller_log), 15, what="the uninstaller")
                [uninstaller] = wait_until(lambda: self.uninstallers(p.proc.pid), 15,
                                           what="the uninstaller running")
                asked = time.monotonic()
                if road == "the uninstall ends":
                    site.release()
                else:
                    try:
                        p.control.invoke("complete_uninstall", {"tip": ""})
                    except (OSError, ValueError):
                        pass  # the tool may end before it answers
                self.assertEqual(p.proc.wait(30), 0)
                took = time.monotonic() - asked
                print(f"\n[shutdown] exit_survey, {road}: exit status 0 after {took:.2f} s",
                      file=sys.stderr)
                self.assertReturned(p.proc.pid, road)
                if road != "the uninstall ends":
                    self.assertLess(took, EXIT_WITHIN, "the time from the request to the end")
                    # The uninstall was not cut short: it runs on until it is done.
                    self.assertIn(uninstaller, process_table())
                    self.assertNotEqual(process_table()[uninstaller][1], "Z")
                    site.release()
                    wait_until(lambda: uninstaller not in process_table()
                               or process_table()[uninstaller][1] == "Z", 15,
                               what="the uninstall's end")

    def assertReturned(self, pid, what):
        self.assert_returned_from_main(pid, test_exit_survey.SURVEY, what)


class UpdateEnds(ReturnsFromMain, without_tests(test_updater.UpdaterRoads)):
    def test_a_started_installer_ends_the_program_by_returning_from_main(self):
        self.publish(self.package)
        p = self.start("--autostart", env=self.probe_env())
        update = self.check(p)
        try:
            p.control.invoke("plugin:updater|download_and_install",
                             {"rid": update["rid"], "onEvent": "probe_update"}, timeout_ms=10000)
        except (OSError, ValueError):
            pass  # the program may end while the call is out
        self.assertEqual(p.proc.wait(30), 0)
        wait_until(self.marker.exists, 10, what="installer marker")
        self.assertTrue((self.probe_folder / str(p.proc.pid)).exists(),
                        "the program ended without returning from main")
