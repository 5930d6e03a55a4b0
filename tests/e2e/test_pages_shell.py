"""The main page's start-up housekeeping in the real program: the feature folders of a fresh
profile, and the clean-up of what a previous run left in the local application data folder."""

import shutil
import tempfile
import unittest
from pathlib import Path

from harness import Program, ProgramTest, holds, wait_until

FOLDERS = ["Screenshots", "Thumbnails", "Previews", "ScreenRecordings", "Pins", "Assets"]
LOCAL_DATA = 2  # BaseDirectory.AppLocalData


class PagesShell(ProgramTest):
    def start(self, home=None):
        p = Program(self.display, home=home)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.start()
        self.require_plugins(p)
        return p

    def require_plugins(self, p):
        # The housekeeping runs on the file-system and settings-store plug-ins of the native side.
        for cmd, payload in (("plugin:fs|exists", {"path": "Assets", "options": {"baseDir": LOCAL_DATA}}),
                             ("plugin:store|load", {"path": "store.json", "options": {}})):
            r = p.control.invoke(cmd, payload)
            if not r["ok"] and "not found" in str(r["value"]):
                self.skipTest(f"the native side has no {cmd.split('|')[0]} plug-in yet: {r['value']}")
            self.assertTrue(r["ok"], r)

    def test_a_fresh_profile_gets_the_feature_folders(self):
        p = self.start()
        wait_until(lambda: all((p.local_data / f).is_dir() for f in FOLDERS), 15,
                   what="the six feature folders")
        for folder in FOLDERS:
            entries = sorted(e.name for e in (p.local_data / folder).iterdir())
            if folder == "Assets":
                # Beside the pages' folder the start-up download makes its own three; with no
                # resource server to reach they stay empty.
                downloads = {"ttf", "fontPreview", "overlays"}
                self.assertLessEqual(set(entries), downloads, folder)
                for name in entries:
                    self.assertEqual(list((p.local_data / folder / name).iterdir()), [], name)
            else:
                self.assertEqual(entries, [], folder)
        self.assertEqual(p.control.eval("return location.pathname"), "/")
        # The webview position reset runs a second after mounting; nothing of the shell fails.
        holds(lambda: not [l for l in p.log_lines() if "[ERROR] [main]" in l], 1.5,
              what="no error of the shell", describe=p.log_lines)

    def test_stale_work_folders_previews_and_pins_go_finished_recordings_stay(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.addCleanup(shutil.rmtree, home, True)
        local = home / ".local" / "share" / "com.kelvoscreenshot.app"
        work = local / "ScreenRecordings" / "1700000000000"
        (work / "covers").mkdir(parents=True)
        # An editor's work folder of a finished recording (one with segments and no video yet
        # is a recording the program died in: it is finished at the start instead).
        (work / "record.mp4").write_bytes(b"\0" * 64)
        (work / "covers" / "0.png").write_bytes(b"png")
        kept = [local / "ScreenRecordings" / "1700000000001.mp4",
                local / "ScreenRecordings" / "1700000000002.gif",
                local / "Screenshots" / "1700000000003.png",
                local / "Thumbnails" / "1700000000003.png"]
        for f in kept:
            f.parent.mkdir(parents=True, exist_ok=True)
            f.write_bytes(b"kept")
        # A link to a folder outside: removed as a link at most, never followed.
        outside = home / "outside"
        outside.mkdir()
        (outside / "precious.txt").write_text("x")
        (local / "ScreenRecordings" / "link").symlink_to(outside, target_is_directory=True)
        for folder, name in (("Previews", "1700000000004.png"), ("Pins", "1700000000005.png"),
                             ("Pins", "1700000000006.png")):
            (local / folder).mkdir(exist_ok=True)
            (local / folder / name).write_bytes(b"transient")

        p = self.start(home=home)
        wait_until(lambda: not work.exists()
                   and not any((local / "Previews").iterdir())
                   and not any((local / "Pins").iterdir()), 15, what="the clean-up")
        holds(lambda: all(f.exists() and f.read_bytes() == b"kept" for f in kept), 0.3,
              what="the kept files untouched")
        self.assertTrue((outside / "precious.txt").exists())
        self.assertTrue(all((local / f).is_dir() for f in FOLDERS))
        self.assertTrue(p.alive())


if __name__ == "__main__":
    unittest.main()
