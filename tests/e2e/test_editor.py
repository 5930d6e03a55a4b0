"""The video editor's back end in the real program: a GIF from the gallery opened in the editor
window (the page asks for its video and gets the prepared work folder), an untouched MP4 edit
copied to the X clipboard as a file without any FFmpeg run, and an export whose save dialog the
test answers, which writes exactly the chosen file."""

import json
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import ProgramTest, wait_until


def make_clip(path, seconds, size="320x240", sound=True):
    args = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30"]
    if sound:
        args += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:a", "aac"]
    args += ["-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
             "yuv420p", str(path)]
    subprocess.run(args, check=True)


class Editor(ProgramTest):
    def test_open_copy_and_export_through_the_dialog(self):
        # Copies leave the file in the work folder; exports always ask where to.
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-editor-"))
        self.addCleanup(shutil.rmtree, home, True)
        settings = home / ".config" / "com.kelvoscreenshot.app" / "store.json"
        settings.parent.mkdir(parents=True)
        settings.write_text(json.dumps({"copy_auto_save": False, "manual_save": True}))
        p = self.launch("--autostart", home=str(home))
        wait_until(lambda: any("FFmpeg 已存在" in l for l in p.log_lines()), 60,
                   what="FFmpeg found")

        # ---- a GIF from the gallery into the editor window
        shots = p.local_data / "Screenshots"
        shots.mkdir(parents=True, exist_ok=True)
        gif = shots / "1718000000001.gif"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=160x120:rate=10", "-t", "2", str(gif)], check=True)
        r = p.control.invoke("open_recording_edit_window",
                             {"format": "gif", "realPath": str(gif)})
        self.assertTrue(r["ok"], r)
        sent = wait_until(lambda: p.control.events("video_crop_data"), 120,
                          what="the editor's video")
        data = sent[0]["payload"]
        self.assertTrue(sent[0]["target"].startswith("video_crop_window_"), sent[0])
        self.assertEqual((data["success"], data["format"], data["duration"], data["width"],
                          data["height"]), (True, "gif", 2, 160, 120), data)
        work = Path(data["outputPath"])
        self.assertEqual(work.parent, (p.local_data / "ScreenRecordings").resolve())
        self.assertEqual(len(list((work / "covers").iterdir())), 12)

        # ---- an untouched MP4 edit copied: its file on the clipboard, no FFmpeg run
        folder = p.local_data / "ScreenRecordings" / "1718000000002"
        folder.mkdir(parents=True)
        make_clip(folder / "record.mp4", 2)
        original = (folder / "record.mp4").read_bytes()
        edit = {"actionType": "copy", "format": "mp4", "startTime": 0, "endTime": 2,
                "outputPath": str(folder), "cropAdjusted": False, "playOrder": "normal",
                "speed": 1, "loopCount": 1, "isInfiniteLoop": True, "resolution": "320",
                "overlay": []}
        r = p.control.invoke("edited_recording_event", edit, timeout_ms=120000)
        self.assertTrue(r["ok"], r)
        # Not rendered: the recording itself, alone in its folder.
        self.assertEqual([x.name for x in folder.iterdir()], ["record.mp4"])
        self.assertEqual((folder / "record.mp4").read_bytes(), original)
        self.assertTrue(any("跳过裁剪步骤，直接复制文件" in l for l in p.log_lines()))
        uri = wait_until(lambda: p.display.run(["xclip", "-selection", "clipboard", "-o", "-t",
                                                "text/uri-list"], check=False).stdout.strip(), 10,
                         what="the clipboard's file")
        self.assertEqual(uri, (folder / "record.mp4").resolve().as_uri())
        toast = wait_until(lambda: [l for l, w in p.control.windows().items()
                                    if l.startswith("toast_window_") and w["visible"]], 20,
                           what="the copy's toast")[0]
        p.wait_seen(toast)
        self.assertIn("复制成功", json.dumps(p.control.events("toast_panel"), ensure_ascii=False))

        # ---- an export through the save dialog: exactly the chosen file
        folder = p.local_data / "ScreenRecordings" / "1718000000003"
        folder.mkdir(parents=True)
        make_clip(folder / "record.mp4", 3)
        chosen = p.home / "chosen" / "my clip.gif"
        chosen.parent.mkdir()
        p.control.answer_dialog("save", paths=[str(chosen)])
        r = p.control.invoke("edited_recording_event",
                             {**edit, "actionType": "export", "format": "gif", "outputPath":
                              str(folder), "cropAdjusted": True, "startTime": 1, "endTime": 2.5},
                             timeout_ms=120000)
        self.assertTrue(r["ok"], r)
        wait_until(chosen.exists, 20, what="the chosen file")
        self.assertEqual(chosen.read_bytes()[:6], b"GIF89a")
        self.assertEqual(sorted(x.name for x in chosen.parent.iterdir()), ["my clip.gif"])
        dialog = [d for d in p.control.dialogs() if d.get("dialog") == "save" or
                  "defaultPath" in d][-1]
        self.assertRegex(dialog["defaultPath"], r"kl_\d{14}\.gif$")
        self.assertIn("media", json.dumps(dialog["filters"]))
