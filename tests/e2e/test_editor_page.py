"""The video editor page in the real program, driven as a user drives it: a recording opened from
the gallery plays in the editor window (WebKitGTK's video element through GStreamer), the start
handle is dragged, a text is typed and added, a sticker of the maker's API (a loopback stand-in)
is added and moved, and the export writes an MP4 whose frames show both at their places; the
gallery hears of the new recording."""

import json
import os
import unittest
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import Picture, ProgramTest, png, wait_until
from loopback import Loopback, Reply, json_reply

SHOTS = Path(os.environ.get("KELVO_EDITOR_SHOTS", "/tmp"))
API = "/ai-marlo-screenshot"
# A plain magenta square: easy to find again in a frame of the export.
STICKER = png(96, 96, lambda x, y: (255, 0, 255))
BACKGROUND = (0x30, 0x60, 0xA0)


def stand_in():
    """The maker's API for the sticker and text tabs (one sticker, no fonts or presets), and the
    sticker's file."""
    server = Loopback()
    server.route("/stickers/", Reply(body=STICKER, content_type="image/png"), prefix=True)
    server.route(f"{API}/pasterApi/v1/pageQuery", json_reply({"success": True, "data": {
        "records": [{"name": "e2e1.png", "url": f"{server.base}/stickers/e2e1.png",
                     "smallUrl": ""}], "total": 1}}))
    server.route(f"{API}/", json_reply({"success": True, "data": []}), prefix=True)
    return server


class EditorPage(ProgramTest):
    def page(self, script):
        return self.p.control.eval(script, window=self.label)

    def at(self, selector):
        """Screen position of the centre of the first element the selector finds."""
        return self.element_centre(self.p, selector, self.label, sized=False)

    def click(self, selector, timeout=20):
        self.click_element(self.p, selector, self.label, timeout, sized=False)

    def drag(self, start, end):
        self.xdo("mousemove", *start)
        self.xdo("mousedown", 1)
        for k in range(1, 6):
            self.xdo("mousemove", int(start[0] + (end[0] - start[0]) * k / 5),
                     int(start[1] + (end[1] - start[1]) * k / 5))
        self.xdo("mouseup", 1)

    def test_gallery_recording_played_trimmed_overlaid_and_exported(self):
        api = stand_in()
        self.addCleanup(api.close)
        base = api.base

        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-editor-page-"))
        self.addCleanup(shutil.rmtree, home, True)
        exports = home / "exports"
        exports.mkdir()
        settings = home / ".config" / "com.kelvoscreenshot.app" / "store.json"
        settings.parent.mkdir(parents=True)
        settings.write_text(json.dumps({"copy_auto_save": True, "manual_save": False,
                                        "manual_save_path": str(exports)}))
        # The save folder as the user chose it earlier: the program keeps its own record of the
        # folders chosen in its dialogs, and exports go only there.
        record = home / ".local" / "share" / "com.kelvoscreenshot.app" / ".native" / "chosen_folders.json"
        record.parent.mkdir(parents=True)
        record.write_text(json.dumps({"manual_save_path": str(exports)}))
        p = self.p = self.launch("--autostart", home=str(home),
                                 env={"KELVO_API_HOST": base, "KELVO_STATIC_HOST": base})
        # As the save-folder command grants the folder the user chose: a stored folder that
        # nobody chose receives nothing.
        self.assertTrue(p.control.request("grant_fs_scope", path=str(exports))["ok"])
        wait_until(lambda: any("FFmpeg 已存在" in l for l in p.log_lines()), 60,
                   what="FFmpeg found")

        # A 6 s H.264/AAC recording of a plain colour, as the gallery's edit action opens it.
        clip = p.local_data / "Screenshots" / "1718000000004.mp4"
        clip.parent.mkdir(parents=True, exist_ok=True)
        colour = "0x%02x%02x%02x" % BACKGROUND
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"color=c={colour}:size=1280x720:rate=30", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        str(clip)], check=True)
        r = p.control.invoke("open_recording_edit_window", {"format": "mp4",
                                                              "realPath": str(clip)})
        self.assertTrue(r["ok"], r)
        sent = wait_until(lambda: p.control.events("video_crop_data"), 120,
                          what="the editor's video")
        self.label = sent[0]["target"]
        wait_until(lambda: self.page("const v = document.querySelector('[data-testid=\"video\"]');"
                                     " return !!v && v.readyState >= 2"), 30,
                   what="the first frame")
        p.wait_seen(self.label)

        # Playing in WebKitGTK: the element reaches `playing` and its time advances.
        self.page("const v = document.querySelector('[data-testid=\"video\"]');"
                  " window.__played = false; v.addEventListener('playing', () =>"
                  " { window.__played = true; }); return 1")
        self.click('[data-testid="play-toggle"]')
        wait_until(lambda: self.page("return window.__played && document.querySelector("
                                     "'[data-testid=\"video\"]').currentTime > 0.5"), 20,
                   what="the video playing")
        self.click('[data-testid="play-toggle"]')
        wait_until(lambda: self.page("return document.querySelector("
                                     "'[data-testid=\"video\"]').paused"), 10, what="paused")

        # The start handle to about a quarter of the strip.
        strip = self.page("const r = document.querySelector('[data-testid=\"trim-strip\"]')"
                          ".getBoundingClientRect(); return [r.x, r.width]")
        win = p.control.windows()[self.label]
        handle = self.at('[data-testid="trim-start"]')
        self.drag(handle, (int(win["x"] + strip[0] + 12 + (strip[1] - 24) * 0.25), handle[1]))

        # A text, typed and added.
        self.click('[data-testid="text-input"]')
        self.xdo("type", "--delay", "40", "KELVO")
        wait_until(lambda: self.page("return document.querySelector('[data-testid=\"text-input\"]')"
                                     ".value") == "KELVO", 10, what="every letter typed in the field")
        self.click('[data-testid="text-add"]')
        wait_until(lambda: self.at('[data-testid="board-element"][data-type="text"] img'), 20,
                   what="the text on the board")

        # A sticker of the stand-in, moved to the upper left.
        self.click('[data-node-key="sticker"]')
        self.click('[data-testid="sticker-tile"][data-name="e2e1.png"]')
        wait_until(lambda: self.page("const i = document.querySelector('[data-testid=\"board-"
                                     "element\"][data-type=\"sticker\"] img'); return !!i &&"
                                     " i.complete && i.naturalWidth > 0"), 20,
                   what="the sticker on the board")
        sticker = self.at('[data-testid="board-element"][data-type="sticker"]')
        self.drag(sticker, (sticker[0] - 300, sticker[1] - 150))
        wait_until(lambda: self.page("return !!document.querySelector("
                                     "'[data-testid=\"element-toolbar\"]')"), 10,
                   what="the moved sticker selected")
        self.click('[data-testid="video"]')
        p.display.screenshot(str(SHOTS / "editor-page-before-export.png"))

        # Where the two images lie on the board, and the board's size.
        boxes = self.page(
            "const b = document.querySelector('[data-testid=\"overlay-board\"]')"
            ".getBoundingClientRect(); const of = (t) => { const e = document.querySelector("
            "`[data-testid=\"board-element\"][data-type=\"${t}\"]`); return [e.offsetLeft,"
            " e.offsetTop, e.offsetWidth, e.offsetHeight]; }; return {board: [b.width,"
            " b.height], text: of('text'), sticker: of('sticker')}")
        self.assertEqual(boxes["board"], [926, 520])

        self.click('[data-testid="export-button"]')
        out = wait_until(lambda: list(exports.glob("kl_*.mp4")), 120, what="the export")[0]
        wait_until(lambda: self.label not in p.control.windows(), 20, what="the editor closed")
        saved = wait_until(lambda: [e for e in p.control.events("file_saved")
                                    if e.get("target") == "main"], 20, what="file_saved")
        self.assertRegex(saved[0]["payload"], r"^\d+_\d+s\.png$")

        # The export starts at the moved handle: about three quarters of the length.
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                "-of", "csv=p=0", str(out)], capture_output=True, text=True)
        self.assertAlmostEqual(float(probe.stdout), 4.5, delta=0.5)
        frame = home / "frame.png"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "1", "-i", str(out), "-frames:v",
                        "1", str(frame)], check=True)
        picture = Picture(frame.read_bytes())
        ratio = 1280 / 926

        def centre(b):
            return int((b[0] + b[2] / 2) * ratio), int((b[1] + b[3] / 2) * ratio)

        def near(px, colour, tolerance=40):
            return all(abs(a - b) <= tolerance for a, b in zip(px[:3], colour))

        self.assertTrue(near(picture.at(*centre(boxes["sticker"])), (255, 0, 255)),
                        picture.at(*centre(boxes["sticker"])))
        # The text: dark letters with a light outline inside its box, none of it outside.
        tx, ty, tw, th = [int(v * ratio) for v in boxes["text"]]
        inside = [picture.at(x, ty + th // 2) for x in range(tx, tx + tw)]
        self.assertTrue(any(max(px[:3]) < 60 for px in inside), "no dark letter")
        self.assertTrue(any(min(px[:3]) > 200 for px in inside), "no light outline")
        self.assertTrue(near(picture.at(tx - 20, ty + th // 2), BACKGROUND))
        shutil.copy(frame, SHOTS / "editor-page-export-frame.png")
