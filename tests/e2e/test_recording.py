"""A recording as a user makes it: the real program under Xvfb over a desktop of known pixels,
opened with Alt+R, a region dragged with the pointer, "开始录制" clicked, the countdown run out,
then pause, resume and "结束录制" on the control bar. The finished record.mp4 shows the desktop
under the region (neither black nor the overlay), the editor window gets the finished video,
no segment is left, and a reload of the home page meanwhile deleted nothing of it."""

import json
import os
import time
from pathlib import Path

from harness import Picture, ProgramTest, wait_until
import test_recorder
from test_capture import dimmed_alike, opaque_rgb, rows_of
from test_recorder import mean_difference

PANEL = "screen_recording_panel_all"
BAR = "recorder_bar_panel"
SHOTS = Path(os.environ.get("KELVO_RECORDING_SHOTS", "/tmp"))


class Recording(ProgramTest):
    sound = True

    def page(self, script, window=PANEL):
        return self.p.control.eval(script, window=window)

    def centre(self, testid, window):
        """The screen position of an element's centre in a window of the program."""
        return self.element_centre(self.p, f'[data-testid="{testid}"]', window, sized=False)

    def click(self, testid, window, timeout=15):
        self.click_element(self.p, f'[data-testid="{testid}"]', window, timeout, sized=False,
                           what=f"{testid} shown")

    def shot(self, name, x, y, painted):
        """A screenshot once the program has painted at (x, y) what `painted` of the pixel
        there and of the desktop's says."""
        path = SHOTS / name

        def seen():
            self.display.screenshot(str(path))
            return painted(Picture(path.read_bytes()).at(x, y)[:3], self.desk.at(x, y)[:3])
        wait_until(seen, 20, what=f"{name} painted")

    def shown(self, label):
        w = self.p.control.windows().get(label)
        return bool(w and w["visible"])

    def wait_ready(self):
        """The overlay's page loaded and FFmpeg found, in the program just launched."""
        # The page reports itself to the recording commands before it announces itself.
        wait_until(lambda: [e for e in self.p.control.events("page_loaded")
                            if e["source"] == PANEL], 60, what="the overlay page")
        wait_until(lambda: any("FFmpeg 已存在" in l for l in self.p.log_lines()), 60,
                   what="FFmpeg found")

    def drag_region(self, region=(200, 150, 840, 510), timeout=20):
        """Alt+R, then the region dragged with the pointer from one corner to the other through
        its middle, until the size label shows it."""
        self.xdo("key", "alt+r")
        wait_until(lambda: self.shown(PANEL) and self.page(
            "return !!document.querySelector('[data-testid=\"recording-surface\"]')"), 30,
                   what="the overlay over the desktop")
        x0, y0, x1, y1 = region
        self.xdo("mousemove", x0, y0)
        self.xdo("mousedown", 1)
        self.xdo("mousemove", (x0 + x1) // 2, (y0 + y1) // 2)
        self.xdo("mousemove", x1, y1)
        self.xdo("mouseup", 1)
        wait_until(lambda: self.page("return document.querySelector("
                                     "'[data-testid=\"recording-size\"]')?.textContent")
                   == f"{x1 - x0}*{y1 - y0}", timeout, what="the size label")

    def test_alt_r_region_pause_resume_stop_into_the_editor(self):
        desk = self.desk = test_recorder.Recorder.known_desktop(self)
        self.p = self.launch("--autostart")
        self.wait_ready()
        self.drag_region()
        # The toolbar's light background below the region's right end.
        self.shot("recording-drawing.png", 825, 542, lambda px, _: min(px) > 235)
        # The window dims the frozen desktop around the region and shows it as it is inside.
        def masked():
            self.display.screenshot(str(SHOTS / "recording-drawing.png"))
            screen = Picture((SHOTS / "recording-drawing.png").read_bytes())
            above = (0, 0, self.display.width, 100)
            inside = (300, 250, 400, 150)
            return (dimmed_alike(opaque_rgb(rows_of(screen, *above)),
                                 opaque_rgb(rows_of(desk, *above)))
                    and opaque_rgb(rows_of(screen, *inside)) == opaque_rgb(rows_of(desk, *inside)))
        wait_until(masked, 20, what="the desktop dimmed around the region")

        # FFmpeg starts with the click; the countdown's three seconds are cut from the head.
        start_clicked = time.monotonic()
        self.click("start-recording", PANEL)
        wait_until(lambda: self.centre("countdown", PANEL), 10, what="the countdown")
        # The countdown's dark circle in the middle of the region.
        self.shot("recording-countdown.png", 470, 330, lambda px, d: sum(px) < 0.7 * sum(d) + 3)
        wait_until(lambda: self.shown(BAR) and self.centre("bar-pause", BAR), 30,
                   what="the control bar")
        folders = wait_until(lambda: list((self.p.local_data / "ScreenRecordings").iterdir()), 10,
                             what="the recording folder")
        folder = folders[0]
        wait_until(lambda: (folder / "segment_000.mp4").exists(), 30, what="the first segment")

        # A reload of the home page meanwhile deletes nothing of the recording.
        self.p.control.eval("location.reload(); return 1")
        wait_until(lambda: len([e for e in self.p.control.events("page_loaded")
                                if e.get("source") == "main"]) >= 2, 30, what="main reloaded")
        self.assertTrue((folder / "segment_000.mp4").exists())

        # While recording, the outline stays on the overlay around the live desktop: its
        # left edge is the column at x 200, the desktop shows from the next one on.
        def outline_kept():
            self.display.screenshot(str(SHOTS / "recording-live.png"))
            screen = Picture((SHOTS / "recording-live.png").read_bytes())
            rows = range(200, 460, 13)
            # White under black dashes, grey where a dash's end is smoothed.
            return (all(len(set(screen.at(200, y)[:3])) == 1
                        and screen.at(200, y)[:3] != desk.at(200, y)[:3] for y in rows)
                    and all(max(abs(a - b) for a, b in zip(screen.at(201, y)[:3],
                                                           desk.at(201, y)[:3])) < 8
                            for y in rows))
        def outline_seen():
            screen = Picture((SHOTS / "recording-live.png").read_bytes())
            return [(y, [screen.at(x, y)[:3] for x in range(198, 203)],
                     [desk.at(x, y)[:3] for x in range(198, 203)]) for y in range(200, 460, 65)]
        wait_until(outline_kept, 20, what="the outline around the live region",
                   describe=outline_seen)

        time.sleep(3)  # three seconds of recording
        bar = self.p.control.windows()[BAR]
        self.shot("recording-bar.png", bar["x"] + 4, bar["y"] + 22, lambda px, _: min(px) > 235)
        self.click("bar-pause", BAR)
        wait_until(lambda: self.centre("bar-resume", BAR), 20, what="paused")
        self.click("bar-resume", BAR)
        wait_until(lambda: self.centre("bar-pause", BAR), 20, what="resumed")
        wait_until(lambda: (folder / "segment_001.mp4").exists(), 30, what="the second segment")
        time.sleep(1)
        self.click("bar-end", BAR)
        # On a busy machine the bar's page may take seconds to show after the countdown, and to
        # pass the click on, while FFmpeg keeps recording: the recording is measured from the
        # start click to the stop taking effect (the overlay leaves at once).
        wait_until(lambda: not self.shown(PANEL), 30, what="the stop")
        recorded = time.monotonic() - start_clicked - 3

        sent = wait_until(lambda: [e for e in self.p.control.events("video_crop_data")], 120,
                          what="the editor's video")
        data = sent[0]["payload"]
        self.assertTrue(sent[0]["target"].startswith("video_crop_window_"), sent[0])
        self.assertTrue(data["success"], data)
        self.assertEqual(data["outputPath"], str(folder))
        self.assertEqual(data["format"], "mp4")
        self.assertGreaterEqual(data["duration"], 2)
        # At most the time from the click on, less the countdown (which is cut).
        self.assertLessEqual(data["duration"], recorded + 1)
        self.assertEqual((data["width"], data["height"]), (636, 356))
        self.assertFalse(self.shown(PANEL))
        wait_until(lambda: not [f for f in folder.iterdir() if f.name.startswith("segment_")],
                   30, what="the segments cleaned up")

        # The frames, the first one too, show the live desktop under the region, 2 pixels
        # inside its outline: nothing of the outline or the dimming is recorded.
        rgb, width = desk.rgb(), desk.width
        expected = b"".join(rgb[(y * width + 202) * 3:(y * width + 202 + 636) * 3]
                            for y in range(152, 152 + 356))
        for at in (0, 1.0):
            rec = test_recorder.Recorder.frame_rgb(self, folder / "record.mp4", at)
            self.assertEqual(len(rec), len(expected))
            self.assertLess(mean_difference(rec, expected), 12, at)
            self.assertGreater(sum(rec) / len(rec), 20, "not black")
