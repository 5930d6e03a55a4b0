"""The video editor on a desktop with a sound server, as a user meets it: a recording the program
has just made (screen, microphone and what the speakers played) opened in the editor window,
left open a while, then played with the pointer. It plays with its sound stream running and its
sound reaching the speakers, a click on the strip seeks, and a video played to its end stops at
the start and plays again from there.

The sound server's client library lets the clock of a corked stream run on; a player that runs on
that clock freezes its picture, when play is pressed, for as long as it had waited since its first
frame or since a seek made while paused. The editor is therefore held open for several seconds
before play, and again after such a seek."""

import re
import struct
import subprocess
import time
from pathlib import Path

from harness import ProgramTest, wait_until
from test_recorder import REGION, goertzel

VIDEO = "document.querySelector('[data-testid=\"video\"]')"
# A user who looks at the editor before pressing play: longer than any start-up delay of the
# player, short beside the freeze it would cause.
LOOK_SECONDS = 6


class EditorSound(ProgramTest):
    sound = True

    def page(self, script):
        return self.p.control.eval(script, window=self.label)

    def video(self, expression):
        return self.page(f"const v = {VIDEO}; return {expression}")

    def at(self, selector, share=0.5):
        """Screen position of a point of the first element the selector finds: `share` of its
        width from its left edge, at half its height."""
        r = self.page(f"const e = document.querySelector('{selector}'); if (!e) return null;"
                      " const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]")
        if not r:
            return None
        w = self.p.control.windows()[self.label]
        return int(w["x"] + r[0] + r[2] * share), int(w["y"] + r[1] + r[3] / 2)

    def click(self, selector, share=0.5):
        x, y = wait_until(lambda: self.at(selector, share), 20, what=f"{selector} shown")
        self.xdo("mousemove", x, y)
        self.xdo("click", 1)

    def shown_clock(self):
        """The play time the page shows, in seconds ("mm:ss:hundredths")."""
        text = self.page("return document.querySelector('[data-testid=\"play-time\"]')"
                         ".textContent")
        minutes, seconds, hundredths = (int(n) for n in text.split(" / ")[0].split(":"))
        return minutes * 60 + seconds + hundredths / 100

    def web_streams(self):
        """(corked, sample spec) of each playback stream of the web processes."""
        out = self.sound_server.run(["pactl", "list", "sink-inputs"]).stdout.decode()
        streams = []
        for block in out.split("Sink Input #")[1:]:
            if 'application.process.binary = "WebKitWebProcess"' in block:
                corked = re.search(r"Corked: (\w+)", block).group(1)
                spec = re.search(r"Sample Specification: (.+)", block).group(1)
                streams.append((corked, spec))
        return streams

    def record_clip(self):
        """About four seconds recorded by the program: the microphone's 440 Hz tone and the
        speakers' 1 kHz one in its sound."""
        s = self.sound_server
        player = s.play(s.tone(1000, 60, 9000))
        self.addCleanup(player.wait)
        self.addCleanup(player.kill)

        def rec(op, **payload):
            r = self.p.control.invoke(f"plugin:kelvo-test-recorder|{op}", payload,
                                      timeout_ms=120000)
            self.assertTrue(r["ok"], (op, r))
            return r["value"]
        folder = Path(rec("start", speaker=True, microphone=s.MICROPHONE, **REGION)["folder"])
        # FFmpeg waits for the start time to let it go.
        rec("start_time", seconds=0.5)
        wait_until(lambda: (folder / "segment_000.mp4").exists(), 30, what="the first segment")
        started = time.monotonic()
        wait_until(lambda: time.monotonic() - started > 4, 10, what="four seconds recorded")
        rec("stop")
        player.kill()  # the speakers carry only the editor from now on
        return folder / "record.mp4"

    def tone_by_quarter(self, clip):
        """Whether the clip's sound holds the microphone's tone, quarter second by quarter
        second: tells a recording without sound at its start from a player that played none."""
        rate = 8000
        pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", str(clip), "-vn", "-ac", "1",
                              "-ar", str(rate), "-f", "s16le", "-"], capture_output=True,
                             timeout=60).stdout
        samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
        step = rate // 4
        def heard(part):
            tone = goertzel(part, rate, 440)
            return tone > 1e9 and tone > 100 * goertzel(part, rate, 2500)
        return "".join("+" if heard(samples[i:i + step]) else "."
                       for i in range(0, len(samples) - step + 1, step))

    def test_a_fresh_recording_plays_with_sound_seeks_and_plays_again_after_its_end(self):
        self.p = self.launch("--autostart")
        wait_until(lambda: any("FFmpeg 已存在" in l for l in self.p.log_lines()), 60,
                   what="FFmpeg found")
        clip = self.record_clip()
        r = self.p.control.invoke("open_recording_edit_window", {"format": "mp4",
                                                                   "realPath": str(clip)})
        self.assertTrue(r["ok"], r)
        sent = wait_until(lambda: self.p.control.events("video_crop_data"), 120,
                          what="the editor's video")
        self.label = sent[0]["target"]
        self.assertTrue(sent[0]["payload"]["success"], sent[0])
        wait_until(lambda: self.video("!!v && v.readyState >= 2 && v.paused && v.currentTime < 0.1"
                                      " && !v.muted"), 30, what="the first frame, at rest",
                   describe=lambda: self.video("[v.currentTime, v.paused, v.muted, v.seeking, v.readyState, v.networkState, document.visibilityState]"))
        self.p.wait_seen(self.label)
        duration = self.video("v.duration")
        self.assertGreater(duration, 3.5)

        # The editor stays open a while before the user plays: the sound stream has been made
        # (the first frame is shown) and waits.
        wait_until(self.web_streams, 20, what="the editor's sound stream")
        shown = time.monotonic()
        wait_until(lambda: time.monotonic() - shown > LOOK_SECONDS, LOOK_SECONDS + 5,
                   what="the user looking")

        self.click('[data-testid="play-toggle"]')
        wait_until(lambda: not self.video("v.paused"), 10, what="playing")
        played = time.monotonic()
        start = self.video("v.currentTime")
        wait_until(lambda: self.video("v.currentTime") - start > 1.5, 5,
                   what="1.5 s of the video within the first seconds of playing",
                   describe=lambda: f"at {self.video('[v.currentTime, v.paused, v.seeking, v.readyState, v.networkState, v.buffered.length && v.buffered.end(0), v.duration]')} after "
                                    f"{time.monotonic() - played:.1f} s")
        self.assertEqual([c for c, _ in self.web_streams()], ["no"], self.web_streams())
        # The speakers play the recording's sound: the microphone's tone is in their monitor.
        s = self.sound_server
        pcm = s.record(s.monitor, s.rate // 2)
        samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
        tone, quiet = goertzel(samples, s.rate, 440), goertzel(samples, s.rate, 2500)
        self.assertGreater(tone, 100 * quiet,
                           (tone, quiet, f"the clip's 440 Hz tone by quarter second: "
                                         f"{self.tone_by_quarter(clip)}"))
        self.click('[data-testid="play-toggle"]')
        wait_until(lambda: self.video("v.paused"), 10, what="paused")

        # Paused, a click at a quarter of the strip seeks there; after another while at rest,
        # playing goes on from there at once.
        self.click('[data-testid="trim-strip"]', 0.25)
        wait_until(lambda: abs(self.video("v.currentTime") - duration / 4) < 0.4, 10,
                   what="the seek to a quarter",
                   describe=lambda: f"at {self.video('v.currentTime')} of {duration}")
        sought = self.video("v.currentTime")
        rest = time.monotonic()
        wait_until(lambda: time.monotonic() - rest > LOOK_SECONDS, LOOK_SECONDS + 5,
                   what="the user looking again")
        self.click('[data-testid="play-toggle"]')
        played = time.monotonic()
        wait_until(lambda: self.video("v.currentTime") - sought > 1, 4,
                   what="a second of the video played on from the seek",
                   describe=lambda: f"at {self.video('v.currentTime')} after "
                                    f"{time.monotonic() - played:.1f} s")
        self.click('[data-testid="play-toggle"]')
        wait_until(lambda: self.video("v.paused"), 10, what="paused again")

        # From the middle the video plays to its end, where the player stops and shows the
        # start; play then plays it again from the start.
        self.click('[data-testid="trim-strip"]', 0.5)
        wait_until(lambda: abs(self.video("v.currentTime") - duration / 2) < 0.4, 10,
                   what="the seek to the middle",
                   describe=lambda: f"at {self.video('v.currentTime')} of {duration}")
        self.click('[data-testid="play-toggle"]')
        wait_until(lambda: self.video("v.currentTime") > duration / 2 + 0.5, 10,
                   what="playing on from the middle")
        wait_until(lambda: self.video("v.paused") and self.shown_clock() < 0.1, 20,
                   what="stopped at the end, the clock at the start",
                   describe=lambda: self.video("[v.paused, v.currentTime, v.ended]"))
        self.click('[data-testid="play-toggle"]')
        wait_until(lambda: self.video("!v.paused && v.currentTime > 0.5"), 10,
                   what="playing again")
        self.assertLess(self.video("v.currentTime"), duration / 2, "played from the start")
        self.assertEqual([c for c, _ in self.web_streams()], ["no"], self.web_streams())
