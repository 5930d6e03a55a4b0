"""Capture folders in the real program: the start-up rule of the home page for a new and an
existing profile, the folder change from the save settings page with its migration (also through
a link to the current folder and onto another file system), refused folders, the folder and file
commands with real paths, the thumbnail clean-up, and the save settings page in both colour
schemes."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path

from harness import Program, ProgramTest, png, wait_until

SHOTS = Path(os.environ.get("KELVO_HOME_SHOTS", "/tmp"))
TMPFS = Path("/dev/shm")


def picture(seed):
    return png(64, 48, lambda x, y: ((x * 4 + seed * 40) % 256, (y * 5) % 256, 160))


def seed_local(local, count):
    """An existing user's gallery in the local data folders: captures, GIFs and MP4s with their
    thumbnails. Returns the names of the captures and recordings."""
    now = int(time.time() * 1000) - 60_000
    files = []
    for i in range(count):
        stamp = now - i * 3_600_000
        kind = i % 3
        if kind == 1:
            thumb, name, folder = f"{stamp}_gif.png", f"{stamp}.gif", "ScreenRecordings"
        elif kind == 2:
            thumb, name, folder = f"{stamp}_12s.png", f"{stamp}.mp4", "ScreenRecordings"
        else:
            thumb, name, folder = f"{stamp}.png", f"{stamp}.png", "Screenshots"
        for path in (local / "Thumbnails" / thumb, local / folder / name):
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(picture(i))
        files.append(name)
    return files


def names(folder):
    return sorted(p.name for p in Path(folder).iterdir()) if Path(folder).is_dir() else []


class CaptureFolders(ProgramTest):
    def stored(self, p, key):
        value, exists = p.control.request("store_get", path="store.json", key=key)["value"]
        return value if exists else None

    def tiles(self, p):
        return p.control.eval("return document.querySelectorAll('[data-testid=\"tile\"]').length")

    def open_save_page(self, p):
        self.assertTrue(p.control.invoke("create_window", {"label": "save_window"})["ok"])
        p.wait_page_loaded("save_window")
        p.wait_seen("save_window")
        wait_until(lambda: p.control.eval(
            "return document.querySelectorAll('.k-screenshot-save-row').length", "save_window") == 5,
            15, what="the save page")

    def click_button(self, p, label, index=0):
        """Clicks the page's `index`-th button reading `label` with the real pointer."""
        win = p.control.windows()["save_window"]
        at = p.control.eval(f"""const b = [...document.querySelectorAll('button')]
            .filter((e) => e.innerText.replace(/\\s/g, '') === {json.dumps(label)})[{index}];
            const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]""",
                            "save_window")
        self.display.run(["xdotool", "mousemove", str(int(win["x"] + at[0])),
                          str(int(win["y"] + at[1])), "click", "1"])

    def change_folder(self, p, folder, refused=False):
        """Picks `folder` in the capture folder's chooser, opened by the page's "更改"; when
        `refused`, the error box that follows is answered too (it stays recorded)."""
        shown = len([d for d in p.control.dialogs() if d["dialog"] == "folder"])
        p.control.answer_dialog("folder", paths=[str(folder)])
        if refused:
            p.control.answer_dialog("message", button="OK")
        self.click_button(p, "更改", 0)
        wait_until(lambda: len([d for d in p.control.dialogs() if d["dialog"] == "folder"]) > shown,
                   10, what="the folder chooser")

    def main_events(self, p):
        wanted = ("migrating", "migration_progress", "screenshots_folder_changed")
        return [e for e in p.control.events() if e["name"] in wanted and e["target"] == "main"]

    def test_a_new_profile_gets_shots_in_documents_and_the_file_commands_work(self):
        opened = Path(tempfile.mkdtemp(prefix="kelvo-opener-")) / "opener.log"
        self.addCleanup(shutil.rmtree, opened.parent, True)
        p = self.launch(env={"KELVO_TEST_OPENER_LOG": str(opened)})
        shots = p.home / "Documents" / "Shots"
        wait_until(lambda: self.stored(p, "custom_screenshots_path"), 20, what="the capture folder")
        self.assertEqual(self.stored(p, "custom_screenshots_path"), str(shots))
        self.assertIs(self.stored(p, "use_custom_screenshots_path"), True)
        self.assertEqual(names(shots), [])  # made, and no probe file left

        # A name full of what a shell would act on reaches the opener whole, and nothing runs.
        odd = shots / "a b&c;$(touch pwned)`id`|%PATH%'\"*.png"
        odd.write_bytes(picture(1))
        r = p.control.invoke("open_file_with_system", {"filePath": str(odd)})
        self.assertEqual(r["value"], {"status": True, "message": "打开成功"})
        wait_until(lambda: opened.exists() and opened.read_text().strip(), 5, what="opener log")
        self.assertEqual([json.loads(l) for l in opened.read_text().splitlines()],
                         [["xdg-open", str(odd)]])
        self.assertFalse((p.home / "pwned").exists() or Path("pwned").exists())
        r = p.control.invoke("open_file_with_system", {"filePath": str(shots / "gone.png")})
        self.assertEqual(r["value"], {"status": False, "message": "文件不存在"})

        # Copied as a file: another program reads the file's address from the clipboard.
        self.assertTrue(p.control.invoke("copy_file_to_clipboard", {"path": str(odd)})["ok"])
        targets = wait_until(lambda: self.display.run(
            ["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], check=False).stdout.split(),
            5, what="the clipboard's targets")
        self.assertIn("text/uri-list", targets)
        uris = self.display.run(["xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"],
                                check=False).stdout.split()
        self.assertEqual([urllib.parse.unquote(u.removeprefix("file://")) for u in uris], [str(odd)])

        # The clean-up with the capture folder gone (a drive not plugged in) removes nothing.
        thumbs = p.local_data / "Thumbnails"
        thumbs.mkdir(parents=True, exist_ok=True)
        for t in ("1700000000001.png", "1700000000002_gif.png"):
            (thumbs / t).write_bytes(picture(2))
        (shots / "1700000000001.png").write_bytes(picture(2))
        unplugged = p.home / "unplugged"
        shots.rename(unplugged)
        refreshed = lambda: [e["payload"] for e in p.control.events("screenshots_refreshed")]
        # The page hears of each clean-up a moment after the command has answered.
        before = len(refreshed())
        self.assertIsNone(p.control.invoke("reflash_screenshots")["value"])
        self.assertEqual(names(thumbs), ["1700000000001.png", "1700000000002_gif.png"])
        wait_until(lambda: len(refreshed()) == before + 1, 10, what="the first clean-up's event")
        self.assertEqual(refreshed()[-1], "清理了0个无效缩略图")
        unplugged.rename(shots)
        self.assertIsNone(p.control.invoke("reflash_screenshots")["value"])
        self.assertEqual(names(thumbs), ["1700000000001.png"])
        wait_until(lambda: len(refreshed()) == before + 2, 10, what="the second clean-up's event")
        self.assertEqual(refreshed()[-1], "清理了1个无效缩略图")

    def test_a_change_on_the_save_page_moves_the_gallery_with_its_progress(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-folders-"))
        self.addCleanup(shutil.rmtree, home, True)
        local = home / ".local" / "share" / "com.kelvoscreenshot.app"
        files = seed_local(local, 6)
        p = Program(self.display, home=home)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.start()
        # An existing user: nothing is written, and the gallery shows the local captures.
        wait_until(lambda: self.tiles(p) == len(files), 20, what="the gallery's tiles")
        self.assertIsNone(self.stored(p, "custom_screenshots_path"))
        self.assertFalse((home / "Documents" / "Shots").exists())

        capture = local / "Screenshots" / files[0]
        pin = f"pin_panel_{files[0].removesuffix('.png')}"
        self.assertTrue(p.control.invoke("show_pin_window", {"label": pin, "imgUrl": str(capture)})["ok"])
        wait_until(lambda: pin in p.control.windows(), 10, what="the pin")

        self.open_save_page(p)
        target = home / "Pictures" / "Gallery"
        self.change_folder(p, target)
        wait_until(lambda: len(p.control.events("migrating")) == 2, 30, what="the migration's end")
        # Every capture and recording moved once; the thumbnails stay where they are.
        self.assertEqual(names(target), sorted(files))
        self.assertEqual(names(local / "Screenshots") + names(local / "ScreenRecordings"), [])
        self.assertEqual(len(names(local / "Thumbnails")), len(files))
        events = self.main_events(p)
        self.assertEqual([e["name"] for e in events],
                         ["migrating"] + ["migration_progress"] * len(files)
                         + ["screenshots_folder_changed", "migrating"])
        self.assertEqual([events[0]["payload"], events[-1]["payload"]], [True, False])
        progress = [e["payload"] for e in events if e["name"] == "migration_progress"]
        self.assertEqual([(x["current"], x["total"], x["migrate_done"]) for x in progress],
                         [(i + 1, len(files), i + 1 == len(files)) for i in range(len(files))])
        self.assertEqual(progress[-1]["success_count"], len(files))
        self.assertEqual(self.stored(p, "custom_screenshots_path"), str(target))
        wait_until(lambda: pin not in p.control.windows(), 10, what="the pin closed")

        # The page: its dialog ended with the button (the page may still be showing an earlier
        # step's progress), and the box shows the new folder.
        dialog = lambda: p.control.eval("""const d = document.querySelector(
            '[data-testid="migration-dialog"]'); return d && d.offsetParent ? d.innerText : null""",
                                        "save_window")
        wait_until(lambda: "迁移完成" in (dialog() or ""), 15, what="the migration dialog's end",
                   describe=dialog)
        wait_until(lambda: p.control.eval("""return document.querySelector(
            '[data-testid="capture-folder"]').innerText""", "save_window") == str(target), 10,
                   what="the new folder on the page")
        wait_until(lambda: p.control.eval("""return document.getAnimations()
            .every((a) => a.playState !== 'running')""", "save_window"), 10, what="the dialog at rest")
        self.display.run(["import", "-window", "root", str(SHOTS / "save-migration-e2e.png")])
        self.click_button(p, "确定")
        wait_until(lambda: not p.control.eval("""const d = document.querySelector(
            '[data-testid="migration-dialog"]'); return !!(d && d.offsetParent)""", "save_window"),
                   10, what="the dialog closed")
        wait_until(lambda: self.tiles(p) == len(files), 10, what="the gallery from the new folder")

        # The current folder again through a link: nothing moves and nothing is lost.
        link = home / "gallery-link"
        link.symlink_to(target)
        self.change_folder(p, link)
        wait_until(lambda: any("所选文件夹与当前图库文件夹相同" in l for l in p.log_lines()), 10,
                   what="the same folder noticed")
        self.assertEqual(names(target), sorted(files))
        self.assertEqual(len(p.control.events("migrating")), 2)

        # Onto another file system: copied, checked, then removed; every file there once.
        if not TMPFS.is_dir() or os.stat(TMPFS).st_dev == os.stat(home).st_dev:
            self.skipTest(f"{TMPFS} is not another file system here")
        across = Path(tempfile.mkdtemp(prefix="kelvo-e2e-tmpfs-", dir=TMPFS)) / "Shots"
        self.addCleanup(shutil.rmtree, across.parent, True)
        before = {n: (target / n).read_bytes() for n in files}
        self.change_folder(p, across)
        wait_until(lambda: len(p.control.events("migrating")) == 4, 30, what="the second migration")
        self.assertEqual(names(across), sorted(files))
        self.assertEqual(names(target), [])
        self.assertEqual({n: (across / n).read_bytes() for n in files}, before)
        self.assertEqual(self.stored(p, "custom_screenshots_path"), str(across))

    def test_a_second_change_during_a_migration_waits_and_nothing_is_lost(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-folders-"))
        self.addCleanup(shutil.rmtree, home, True)
        local = home / ".local" / "share" / "com.kelvoscreenshot.app"
        # 3000 captures with their thumbnails, in the local data folders.
        data = picture(0)
        stamps = [1700000000000 + i * 1000 for i in range(3000)]
        for folder in ("Thumbnails", "Screenshots"):
            (local / folder).mkdir(parents=True)
            for stamp in stamps:
                (local / folder / f"{stamp}.png").write_bytes(data)
        captures = sorted(f"{stamp}.png" for stamp in stamps)
        p = Program(self.display, home=home)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.start()
        first, second = home / "First", home / "Second"
        # Two changes picked one right after the other: the second is picked while the first
        # moves the gallery.
        for folder in (first, second):
            p.control.answer_dialog("folder", paths=[str(folder)])
        for _ in range(2):
            self.assertTrue(p.control.invoke("choose_screenshots_folder", {})["ok"])
        wait_until(lambda: len(p.control.events("migrating")) == 4, 120, what="both migrations")
        self.assertTrue(any("上一次图库迁移尚未完成" in l for l in p.log_lines()),
                        "the second change came after the first had ended")
        setting = Path(self.stored(p, "custom_screenshots_path"))
        self.assertIn(setting, (first, second))
        other = first if setting == second else second
        self.assertEqual(names(setting), captures)
        self.assertEqual(names(other), [])
        self.assertEqual(names(local / "Screenshots"), [])
        # The clean-up that follows finds every capture: no thumbnail goes.
        self.assertIsNone(p.control.invoke("reflash_screenshots")["value"])
        self.assertEqual(names(local / "Thumbnails"), captures)
        wait_until(lambda: self.tiles(p) > 0, 20, what="the gallery from the new folder")

    def test_refused_folders_show_their_box_and_change_no_key(self):
        # As a user who is not root, so that a folder of root's is one the program cannot write.
        locked = Path(tempfile.mkdtemp(prefix="kelvo-e2e-locked-"))
        self.addCleanup(shutil.rmtree, locked, True)
        os.chmod(locked, 0o755)
        p = self.launch(as_user=True)
        default = wait_until(lambda: self.stored(p, "custom_screenshots_path"), 20,
                             what="the capture folder")
        self.open_save_page(p)
        for folder, title, text in (
                ("/usr/share/Shots", "系统目录",
                 "系统目录 \"/usr/share/Shots\" 无法设置为图库路径。\n\n请选择其他目录。"),
                (str(locked / "Shots"), "权限错误",
                 f"无法访问目录：{locked / 'Shots'}\n\n错误：无法创建目录: ")):
            with self.subTest(folder=folder):
                self.change_folder(p, folder, refused=True)
                box = wait_until(lambda: [d for d in p.control.dialogs()
                                          if d["dialog"] == "message" and d["title"] == title], 10,
                                 what=f"the box {title}")[0]
                self.assertTrue(box["text"].startswith(text), box["text"])
                self.assertEqual(box["kind"], "error")
        # The folder exists but cannot be written: the probe fails.
        os.mkdir(locked / "Shots")
        self.change_folder(p, locked / "Shots", refused=True)
        box = wait_until(lambda: [d for d in p.control.dialogs() if d["dialog"] == "message"
                                  and "该文件夹无操作权限" in d["text"]], 10, what="the probe's box")[0]
        self.assertEqual(box["title"], "权限错误")
        self.assertEqual(names(locked / "Shots"), [])
        self.assertEqual(self.stored(p, "custom_screenshots_path"), default)
        self.assertEqual(p.control.events("migrating"), [])

    def save_page_picture(self, env, shot):
        p = self.launch(env=env)
        dark = p.control.eval("return matchMedia('(prefers-color-scheme: dark)').matches")
        if env and not dark:
            self.skipTest("this WebKitGTK does not take the dark scheme from GTK_THEME")
        wait_until(lambda: self.stored(p, "custom_screenshots_path"), 20, what="the capture folder")
        self.open_save_page(p)
        wait_until(lambda: p.control.eval("""return document.querySelector(
            '[data-testid="capture-folder"]').innerText""", "save_window").endswith("Shots"), 10,
                   what="the capture folder on the page")
        win = p.control.windows()["save_window"]
        ids = [w for w in self.display.window_ids("保存设置")]
        self.assertTrue(ids, "the save window is mapped")
        self.display.run(["import", "-window", str(ids[0]), str(SHOTS / shot)])
        self.assertGreater(win["width"], 0)

    def test_the_save_page_light(self):
        self.save_page_picture(None, "save-e2e-light.png")

    def test_the_save_page_dark(self):
        self.save_page_picture({"GTK_THEME": "Adwaita:dark"}, "save-e2e-dark.png")
