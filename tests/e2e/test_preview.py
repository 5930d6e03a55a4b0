"""The preview window and the pins in the real program under Xvfb: the preview is built hidden and
shown on its own page's load, centred on the monitor; a turned picture gives a turned working
copy in `Previews`; a drawing saved into the capture rewrites the file, reaches the X clipboard
and reloads the capture's pin; Save As writes kl_<local time>.png without the dialog when the
settings say so, and shows the dialog otherwise, starting in the Pictures folder; closing removes
the working copy. A pin made
from the capture overlay lies over the selection. From the home gallery: a tile opens the
preview, which steps through the gallery; the tile's menu pins the capture centred on the
monitor, and the pin's edit button opens the preview in edit mode.

Pixels are read with ImageMagick, the clipboard with xclip, the pointer is moved with xdotool.
Screenshots: /tmp/preview-*.png (KELVO_PREVIEW_SHOTS)."""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from harness import Picture, ProgramTest, png, wait_until

SHOTS = Path(os.environ.get("KELVO_PREVIEW_SHOTS", "/tmp"))
PREVIEW = "preview_window"
PANEL = "screenshot_panel_all"
STEM = "1700000000000"
NAME = f"{STEM}.png"
GREY = (0x80, 0x80, 0x80)


def size_of(path):
    """Width and height from a PNG's header."""
    data = Path(path).read_bytes()[16:24]
    return struct.unpack(">II", data)


def rgb_pixels(data):
    """The picture as RGB bytes."""
    return Picture(data).rgb()


def painted_shot(display, name, probe, painted=lambda rgb: rgb != b"\0\0\0"):
    """A screenshot once the webview has painted: the pixel at `probe` passes `painted` (by
    default: it is no longer the black of a window not drawn yet)."""
    target = SHOTS / name

    def ready():
        display.screenshot(str(target))
        out = subprocess.run(["convert", str(target), "-crop", f"1x1+{probe[0]}+{probe[1]}",
                              "-depth", "8", "rgb:-"], capture_output=True).stdout
        return len(out) == 3 and painted(out)
    wait_until(ready, 15, interval=0.3, what=f"the window painted for {name}")
    time.sleep(0.5)  # the rest of the page settles
    display.screenshot(str(target))


class Preview(ProgramTest):
    display_size = (1920, 1080)

    def start(self, *args, env=None):
        p = self.launch(*args, env=env)
        self.captures = p.local_data / "Screenshots"
        self.captures.mkdir(parents=True, exist_ok=True)
        return p

    def capture(self, width=300, height=200, paint=lambda x, y: GREY):
        path = self.captures / NAME
        path.write_bytes(png(width, height, paint))
        return path

    def open_preview(self, p, path, mode="preview", from_pin=None):
        url = p.control.eval(
            f"return window.__KELVO_INTERNALS__.convertFileSrc({json.dumps(str(path))}) + '?t=' + Date.now()")
        payload = {"imgUrl": url, "imageName": path.name, "mode": mode, "realPath": str(path)}
        if from_pin is not None:
            payload["fromPin"] = from_pin
        r = p.control.invoke("show_preview_window", payload)
        self.assertTrue(r["ok"], r)
        self.assertIsNone(r["value"])
        wait_until(lambda: p.control.windows().get(PREVIEW, {}).get("visible"), 30,
                   what="the preview shown")
        p.wait_seen(PREVIEW)
        return url

    def page(self, p, script):
        return p.control.eval(script, window=PREVIEW)

    def wait_page(self, p, script, what, timeout=20):
        return wait_until(lambda: self.page(p, script), timeout, what=what)

    def mode(self, p):
        return self.page(p, "return document.querySelector('.k-screenshot-preview')?.dataset.mode ?? ''")

    def click(self, p, selector):
        self.page(p, f"document.querySelector({json.dumps(selector)}).click(); return true")

    def wait_editor(self, p):
        self.wait_page(p, "return !!document.querySelector('[data-testid=\"editor\"] canvas')",
                       "the editor over the working copy")

    def draw_rectangle(self, p):
        """A real drag of the X pointer over the editor with the rectangle tool."""
        self.click(p, '[data-testid="tool-tools_shortcut_rectangle"]')
        box = self.page(p, """const r = document.querySelector('[data-testid="editor"]').getBoundingClientRect();
            return [r.left, r.top]""")
        win = p.control.windows()[PREVIEW]
        x0, y0 = int(win["x"] + box[0] + 40), int(win["y"] + box[1] + 40)
        run = lambda *a: self.display.run(["xdotool", *map(str, a)])
        run("mousemove", x0, y0)
        run("mousedown", 1)
        for i in range(1, 6):
            run("mousemove", x0 + 24 * i, y0 + 16 * i)
            time.sleep(0.03)
        run("mouseup", 1)
        # The drawing is on the editor's canvas, not only in its list of shapes.
        self.wait_page(p, """let n = 0;
            for (const c of document.querySelectorAll('[data-testid="editor"] canvas')) {
              const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
              for (let i = 3; i < d.length; i += 4) n += d[i] > 0;
            }
            return n > 100""", "the drawn rectangle")

    def shot(self, name, probe=(960, 540)):
        painted_shot(self.display, name, probe)


class OnePreview(Preview):
    def test_opens_on_its_page_load_turns_the_working_copy_and_cleans_up_on_close(self):
        p = self.start()
        path = self.capture()
        url = self.open_preview(p, path)
        loaded = [e for e in p.control.events("page_loaded") if e["source"] == PREVIEW]
        self.assertEqual(len(loaded), 1)
        data = [e for e in p.control.events("set_preview_data")]
        self.assertEqual(data[-1]["payload"], {"imgUrl": url, "imageName": NAME, "mode": "preview",
                                               "fromPin": None, "realPath": str(path)})
        # Centred on the monitor (the window manager's answer to the move may follow the map).
        centred = lambda w: (abs(w["x"] - (1920 - 1280) // 2) <= 2 and abs(w["y"] - (1080 - 720) // 2) <= 2
                             and (w["width"], w["height"]) == (1280, 720))
        wait_until(lambda: centred(p.control.windows()[PREVIEW]), 5, what="the preview centred")
        self.wait_page(p, """const img = document.querySelector('[data-testid="picture"]');
            return !!img && img.complete && img.naturalWidth === 300""", "the capture in the preview")

        for action, reply in (("close", (False, "Invalid action")), ("maximize", (True, None)),
                              ("maximize", (True, None))):
            r = p.control.invoke("handle_window_action", {"action": action}, window=PREVIEW)
            self.assertEqual((r["ok"], r["value"]), reply, action)
        self.assertTrue(p.control.windows()[PREVIEW]["visible"])

        # Five clockwise quarter turns show as one; the working copy carries it.
        for _ in range(5):
            self.click(p, 'button[data-action="rotateClockwise"]')
        self.click(p, '[data-testid="edit-button"]')
        copy = p.local_data / "Previews" / NAME
        wait_until(copy.exists, 15, what="the working copy")
        self.assertEqual(size_of(copy), (200, 300))
        self.wait_editor(p)
        self.assertEqual(size_of(path), (300, 200), "the capture itself is untouched")

        self.click(p, 'button[aria-label="关闭"]')
        wait_until(lambda: PREVIEW not in p.control.windows(), 15, what="the preview closed")
        self.assertFalse(copy.exists())

        # The next request builds the window again; one clockwise turn swaps the copy's sides.
        self.open_preview(p, path)
        self.wait_page(p, """const img = document.querySelector('[data-testid="picture"]');
            return !!img && img.complete && img.naturalWidth === 300""", "the capture again")
        self.click(p, 'button[data-action="rotateClockwise"]')
        self.click(p, '[data-testid="edit-button"]')
        wait_until(copy.exists, 15, what="the working copy of one turn")
        self.assertEqual(size_of(copy), (200, 300))
        self.wait_editor(p)

    def test_a_name_with_a_folder_part_deletes_nothing_outside_previews(self):
        p = self.start()
        self.capture()
        outside = p.local_data / "evil.png"
        outside.write_bytes(png(2, 2, lambda x, y: GREY))
        (p.local_data / "Previews").mkdir(parents=True, exist_ok=True)
        url = p.control.eval(
            f"return window.__KELVO_INTERNALS__.convertFileSrc({json.dumps(str(self.captures / NAME))})")
        r = p.control.invoke("show_preview_window", {"imgUrl": url, "imageName": "../evil.png",
                                                     "mode": "preview", "realPath": str(self.captures / NAME)})
        self.assertTrue(r["ok"], r)
        wait_until(lambda: p.control.windows().get(PREVIEW, {}).get("visible"), 30, what="the preview")
        self.click(p, 'button[aria-label="关闭"]')
        wait_until(lambda: PREVIEW not in p.control.windows(), 15, what="the preview closed")
        self.assertTrue(outside.exists())
        # Native side too: a working copy outside `Previews` is refused and kept.
        r = p.control.invoke("edit_image_save_event", {
            "previewFilePath": str(p.local_data / "Previews" / ".." / "evil.png"),
            "screenshotFilePath": str(self.captures / NAME), "maskData": "", "saveAsAutoSave": False,
            "actionType": "copy", "filePath": ""})
        self.assertFalse(r["ok"])
        self.assertTrue(outside.exists())

    def test_drawing_saved_into_the_capture_reaches_file_clipboard_and_pin(self):
        p = self.start()
        path = self.capture()
        pin = f"pin_panel_{STEM}"
        made = p.control.request("create_window", config={
            "label": pin, "url": "/pin", "width": 340, "height": 240, "visible": True,
            "decorations": False, "transparent": True})
        self.assertTrue(made["ok"], made)
        src_script = "return document.querySelector('.k-screenshot-pin-image')?.getAttribute('src') ?? ''"
        first = wait_until(lambda: p.control.eval(src_script, window=pin), 20, what="the pin's picture")

        self.open_preview(p, path, mode="edit")
        self.wait_editor(p)
        self.draw_rectangle(p)
        before = path.stat().st_mtime_ns
        self.click(p, 'button[aria-label="复制"]')
        wait_until(lambda: path.stat().st_mtime_ns != before, 15, what="the capture rewritten")
        pixels = rgb_pixels(path.read_bytes())
        self.assertEqual(size_of(path), (300, 200))
        self.assertTrue(any(pixels[i:i + 3] != bytes(GREY) for i in range(0, len(pixels), 3)),
                        "the rectangle is in the capture")
        clip = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                              env=self.display.env, capture_output=True, timeout=10).stdout
        self.assertEqual(rgb_pixels(clip), pixels)
        wait_until(lambda: p.control.eval(src_script, window=pin) != first, 15, what="the pin reloaded")
        saved = [e for e in p.control.events("edit_image_save_success")]
        self.assertEqual([(e["payload"], e["target"]) for e in saved], [(str(path), "main")])
        self.assertFalse((p.local_data / "Previews" / NAME).exists())
        wait_until(lambda: self.mode(p) == "preview", 10, what="back to the preview")

    def test_save_as_without_and_with_the_dialog(self):
        p = self.start()
        path = self.capture()
        folder = Path(tempfile.mkdtemp(prefix="kelvo-saveas-"))
        self.store_set(p, "manual_save_path", str(folder))
        self.store_set(p, "manual_save", False)
        # As the save-folder command grants the folder the user chose.
        self.assertTrue(p.control.request("grant_fs_scope", path=str(folder))["ok"])
        self.open_preview(p, path, mode="edit")
        self.wait_editor(p)
        self.click(p, 'button[aria-label="保存"]')
        kept = wait_until(lambda: list(folder.glob("kl_*.png")), 15, what="the Save As file")
        self.assertRegex(kept[0].name, r"^kl_\d{14}\.png$")
        new = wait_until(lambda: [f for f in self.captures.glob("*.png") if f.name != NAME], 15,
                         what="the new capture")
        self.assertRegex(new[0].name, r"^\d{13}\.png$")
        saved = wait_until(lambda: [e for e in p.control.events("file_saved")
                                    if e["payload"] == new[0].name], 10, what="file_saved")
        self.assertEqual(saved[0]["target"], "main")
        self.assertTrue((p.local_data / "Thumbnails" / new[0].name).exists())
        # The home gallery shows it.
        wait_until(lambda: p.control.eval(
            f"return !!document.querySelector('[data-testid=\"tile\"][data-file={json.dumps(new[0].name)}]')"),
            10, what="the new capture in the gallery")
        wait_until(lambda: self.mode(p) == "preview", 10, what="back to the preview")
        self.wait_page(p, f"return decodeURIComponent(document.querySelector('[data-testid=\"picture\"]').src).includes({json.dumps(new[0].name)})",
                       "the new capture shown")

        # With the dialog setting and no folder chosen, Save As asks where, starting in the
        # user's Pictures folder.
        pictures = p.home / "Pictures"
        pictures.mkdir()
        self.store_set(p, "manual_save", True)
        self.store_set(p, "manual_save_path", "")
        before = set(self.display.window_ids())
        self.click(p, '[data-testid="edit-button"]')
        self.wait_editor(p)
        self.click(p, 'button[aria-label="保存"]')
        dialog = wait_until(lambda: [w for w in self.display.window_ids()
                                     if w not in before and self.display.geometry(w)["mapped"]
                                     and self.display.geometry(w)["width"] > 300], 20,
                            what="the save dialog")
        self.shot("preview-save-dialog.png")
        # Events sent to a window are ignored by the toolkit: a real key press on the focused dialog.
        self.display.run(["xdotool", "windowfocus", "--sync", str(dialog[0])], check=False)
        self.display.run(["xdotool", "key", "Return"])
        chosen = wait_until(lambda: list(pictures.glob("kl_*.png")), 15,
                            what="the file in the Pictures folder")
        self.assertRegex(chosen[0].name, r"^kl_\d{14}\.png$")
        wait_until(lambda: self.mode(p) == "preview", 15, what="back to the preview")

        # A scripted answer: Save As writes what was chosen there; a cancelled dialog writes
        # nothing.
        shown = len([d for d in p.control.dialogs() if d["dialog"] == "save"])
        picked = folder / "picked.png"

        def save_with_dialog(count):
            self.click(p, '[data-testid="edit-button"]')
            self.wait_editor(p)
            self.click(p, 'button[aria-label="保存"]')
            asked = wait_until(lambda: [d for d in p.control.dialogs() if d["dialog"] == "save"][
                count - 1:], 20, what="the save dialog")
            wait_until(lambda: self.mode(p) == "preview", 15, what="back to the preview")
            return asked[0]

        p.control.answer_dialog("save", paths=[str(picked)])
        asked = save_with_dialog(shown + 1)
        self.assertRegex(asked["defaultPath"], r"^kl_\d{14}\.png$")
        self.assertEqual(asked["filters"], [{"name": "Image", "extensions": ["png"]}])
        self.assertEqual(asked["window"], PREVIEW)
        wait_until(picked.exists, 15, what="the file chosen in the dialog")
        self.assertEqual(size_of(picked), size_of(kept[0]))

        p.control.answer_dialog("save")
        self.assertIsNone(save_with_dialog(shown + 2)["answer"])
        self.assertEqual(len(list(folder.glob("kl_*.png"))), 1)
        self.assertEqual(sorted(f.name for f in folder.iterdir() if f.name.startswith("picked")),
                         ["picked.png"])


class Looks(Preview):
    def look(self, scheme, env):
        p = self.start("--autostart", env=env)  # the main window stays hidden behind
        dark = p.control.eval("return matchMedia('(prefers-color-scheme: dark)').matches")
        if (scheme == "dark") != dark:
            self.skipTest(f"this WebKitGTK does not take the {scheme} scheme from GTK_THEME")
        path = self.capture(640, 400, lambda x, y: (40 + (x * 180) // 640, 90 + (y * 120) // 400, 200))
        self.open_preview(p, path)
        self.wait_page(p, """const img = document.querySelector('[data-testid="picture"]');
            return !!img && img.complete && img.naturalWidth === 640""", "the capture")
        self.shot(f"preview-view-{scheme}.png")
        self.click(p, '[data-testid="edit-button"]')
        self.wait_editor(p)
        self.draw_rectangle(p)
        self.display.run(["xdotool", "mousemove", "10", "10"])
        self.shot(f"preview-edit-{scheme}.png")

    def test_light(self):
        self.look("light", None)

    def test_dark(self):
        self.look("dark", {"GTK_THEME": "Adwaita:dark"})




def pixel_set(path, count):
    """The distinct RGB pixels of the first `count` pixels of a PNG file."""
    data = rgb_pixels(Path(path).read_bytes())
    return {data[i:i + 3] for i in range(0, count * 3, 3)}


class Pointer:
    """The real X pointer over elements of a page (xdotool): the window's inner position plus
    the element's box."""

    def __init__(self, test, p):
        self.test, self.p = test, p

    def centre(self, window, script):
        box = self.p.control.eval(f"""const el = {script};
            if (!el) return null;
            const r = el.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2]""", window=window)
        self.test.assertIsNotNone(box, f"{script} in {window}")
        win = self.p.control.windows()[window]
        return int(win["x"] + box[0]), int(win["y"] + box[1])

    def move(self, window, script):
        x, y = self.centre(window, script)
        self.test.display.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        return x, y

    def click(self, window, script):
        self.move(window, script)
        time.sleep(0.1)
        self.test.display.run(["xdotool", "click", "1"])


class Pins(ProgramTest):
    display_size = (1280, 800)

    def test_the_pin_from_the_overlay_lies_over_the_selection_with_the_capture(self):
        p = self.launch("--autostart")  # the main window stays hidden: the desktop shows whole
        wait_until(lambda: [e for e in p.control.events("screenshot_panel_loaded_event")
                            if e["source"] == PANEL], 60, what="the overlay page")
        self.display.run(["xsetroot", "-solid", "#336699"])
        r = p.control.invoke("open_screenshot_event", {})
        self.assertTrue(r["ok"], r)
        wait_until(lambda: p.control.windows()[PANEL]["visible"], 15, what="the overlay shown")
        r = p.control.invoke("screenshot_crop_event", {
            "monitorId": "all", "x": 200, "y": 150, "width": 300, "height": 200, "maskData": "",
            "actionType": "pin", "filePath": "", "autoSavePath": ""}, window=PANEL)
        self.assertTrue(r["ok"], r)
        p.control.invoke("hide_fullscreen_panel", {"panelType": "screenshot", "flag": "stop_inactivation"},
                         window=PANEL)
        got = wait_until(lambda: [l for l in p.control.windows() if l.startswith("pin_panel_")], 20,
                         what="the pin window")
        label = got[0]
        stem = label[len("pin_panel_"):]
        self.assertRegex(stem, r"^\d{13}$")
        copy = p.local_data / "Pins" / f"{stem}.png"
        self.assertEqual(size_of(copy), (300, 200))
        self.assertEqual(pixel_set(copy, 300 * 200), {bytes((0x33, 0x66, 0x99))})
        # Over the selection with 20 pixels of margin on every side.
        wait_until(lambda: p.control.windows()[label].get("visible"), 15, what="the pin shown")
        self.assertEqual(p.placed(label, (180, 130, 340, 240)), (180, 130, 340, 240))
        # Without auto-save the pin shows its copy in `Pins` and offers no editing.
        # The picture's state as the page sees it: a failed wait says what was there.
        picture = lambda: p.control.eval("""const img = document.querySelector('.k-screenshot-pin-image');
            return img ? {src: decodeURIComponent(img.src), complete: img.complete, width: img.naturalWidth} : null""",
                                         window=label)
        def pictured():
            s = picture()
            return bool(s and s["complete"] and s["width"] == 300 and "/Pins/" in s["src"])
        wait_until(pictured, 15, what="the pin's picture",
                   describe=lambda: (picture(), [l for l in p.log_lines() if "pin" in l.lower()][-8:]))
        self.display.run(["xsetroot", "-solid", "#8a8f98"])
        Pointer(self, p).move(label, "document.querySelector('.k-screenshot-pin-image')")
        wait_until(lambda: p.control.eval("return !!document.querySelector('button[aria-label=\"关闭\"]')",
                                          window=label), 10, what="the pin's buttons")
        self.assertFalse(p.control.eval("return !!document.querySelector('button[aria-label=\"编辑\"]')",
                                        window=label))
        painted_shot(self.display, "preview-pin-from-overlay.png", (350, 250),
                     lambda rgb: rgb == bytes((0x33, 0x66, 0x99)))


class FromTheGallery(ProgramTest):
    """The home gallery of the main window: a tile clicked with the real pointer opens the
    preview, the preview steps through the gallery, the tile's menu pins the capture, and the
    pin's edit button (real pointer again) opens the preview in edit mode."""

    display_size = (1920, 1080)

    def seed(self, local):
        now = int(time.time() * 1000) - 60_000
        paints = [lambda x, y: (0x20, 0x90 + (x % 60), 0x50), lambda x, y: (0xd0, 0x60, 0x30 + (y % 80))]
        sizes = [(900, 450), (320, 240)]
        stems = []
        for i, (paint, (w, h)) in enumerate(zip(paints, sizes)):
            stem = str(now - i * 60_000)
            data = png(w, h, paint)
            for path in (local / "Screenshots" / f"{stem}.png", local / "Thumbnails" / f"{stem}.png"):
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(data)
            stems.append(stem)
        return stems

    def start(self):
        home = Path(tempfile.mkdtemp(prefix="kelvo-e2e-gallery-"))
        self.addCleanup(shutil.rmtree, home, True)
        local = home / ".local" / "share" / "com.kelvoscreenshot.app"
        stems = self.seed(local)
        p = self.launch(home=home)
        tiles = lambda: p.control.eval("return document.querySelectorAll('[data-testid=\"tile\"] img').length")
        listed = lambda: p.control.eval("""return !!document.querySelector('[data-testid="tile"]')
            || !!document.querySelector('[data-testid="gallery-empty"]')""")
        wait_until(listed, 20, what="the gallery's first listing")
        if tiles() == 0:
            # The first listing waits for the capture folder's set-up (handle_custom_dir); while
            # that answers "not available", the captures reach the gallery the way fresh saves
            # do, by `file_saved`.
            for stem in reversed(stems):
                p.control.request("emit", event="file_saved", payload=f"{stem}.png", target="main")
        wait_until(lambda: tiles() == 2, 20, what="the two tiles")
        return p, local, stems

    def tile(self, stem):
        return f"document.querySelector('[data-testid=\"tile\"][data-file=\"{stem}.png\"]')"

    def menu(self, p, stem, entry):
        """Chooses an entry of the tile's menu. By clicks in the page: under Xvfb the menu, which
        closes whenever its window loses or gains the focus, now and then closes between the
        pointer's arrival and its click."""
        more = f"{self.tile(stem)}.querySelector('[data-testid=\"tile-more\"]')"
        item = ("[...document.querySelectorAll('.k-screenshot-dropdown-menu-item')]"
                f".find((e) => e.innerText.trim() === {json.dumps(entry)} && e.offsetParent)")
        p.control.eval(f"{more}.click(); return true")
        wait_until(lambda: p.control.eval(f"return !!({item})"), 10, what="the tile's menu")
        p.control.eval(f"({item}).click(); return true")

    def shown(self, p, stem, width):
        """The preview shows the capture of `stem` at its natural width."""
        wait_until(lambda: p.control.windows().get(PREVIEW, {}).get("visible"), 30, what="the preview")
        p.wait_seen(PREVIEW)
        return wait_until(lambda: p.control.eval(f"""const img = document.querySelector('[data-testid="picture"]');
            return !!img && img.complete && img.naturalWidth === {width}
                && decodeURIComponent(img.src).includes('{stem}.png')""", window=PREVIEW), 20,
                          what=f"{stem}.png in the preview")

    def test_a_tile_opens_the_preview_which_steps_through_the_gallery(self):
        p, local, (newer, older) = self.start()
        pointer = Pointer(self, p)
        pointer.click("main", self.tile(newer))
        wait_until(lambda: p.control.windows().get(PREVIEW, {}).get("visible"), 30, what="the preview")
        data = p.control.events("set_preview_data")[-1]["payload"]
        self.assertEqual((data["imageName"], data["mode"], data["fromPin"], data["realPath"]),
                         (f"{newer}.png", "preview", None, str(local / "Screenshots" / f"{newer}.png")))
        self.shown(p, newer, 900)

        # Next, then next again: from the last entry back to the first.
        for stem, width in ((older, 320), (newer, 900)):
            p.control.eval("document.querySelector('button[data-action=\"next\"]').click(); return true",
                           window=PREVIEW)
            self.shown(p, stem, width)
        asked = [e["payload"]["opType"] for e in p.control.events("set_other_image") if e["target"] == "main"]
        self.assertEqual(asked, ["next", "next"])
        self.assertEqual(len([w for w in p.control.windows() if w == PREVIEW]), 1)

        # The close button ends it.
        pointer.click(PREVIEW, "document.querySelector('button[aria-label=\"关闭\"]')")
        wait_until(lambda: PREVIEW not in p.control.windows(), 15, what="the preview closed")

    def test_the_tile_menu_pins_the_capture_and_the_pin_edits_in_the_preview(self):
        p, local, (newer, _) = self.start()
        pointer = Pointer(self, p)
        label = f"pin_panel_{newer}"
        self.menu(p, newer, "贴图")
        wait_until(lambda: p.control.windows().get(label, {}).get("visible"), 15,
                   what="the pin shown")
        # 900 x 450 shrinks to 800 x 400, plus 20 on every side, centred on the monitor.
        expected = ((1920 - 840) // 2, (1080 - 440) // 2, 840, 440)
        self.assertEqual(p.placed(label, expected), expected)
        capture = local / "Screenshots" / f"{newer}.png"
        wait_until(lambda: p.control.eval(f"""const img = document.querySelector('.k-screenshot-pin-image');
            return !!img && img.complete && img.naturalWidth === 900
                && decodeURIComponent(img.src).includes({json.dumps(str(capture))})""", window=label), 15,
                   what="the capture in the pin")
        # The picture fills the window inside the margin.
        box = p.control.eval("""const r = document.querySelector('.k-screenshot-pin-image').getBoundingClientRect();
            return [r.left, r.top, r.width, r.height]""", window=label)
        self.assertEqual([round(v) for v in box], [20, 20, 800, 400])

        # The pin again (asked as the tile's menu asks: the pin now covers the tile): the same
        # window, shown and refreshed, no second one.
        r = p.control.invoke("show_pin_window", {"label": label, "imgUrl": str(capture)})
        self.assertEqual((r["ok"], r["value"]), (True, None))
        wait_until(lambda: [e for e in p.control.events("refresh_image") if e["target"] == label], 10,
                   what="the existing pin refreshed")
        self.assertEqual([l for l in p.control.windows() if l.startswith("pin_panel_")], [label])

        # Hovered, the pin offers closing and editing; the edit button opens the preview in
        # edit mode, and cancel there closes the preview that came from the pin.
        pointer.move(label, "document.querySelector('.k-screenshot-pin-image')")
        edit = "document.querySelector('button[aria-label=\"编辑\"]')"
        wait_until(lambda: p.control.eval(f"return !!{edit}", window=label), 10, what="the pin's edit button")
        painted_shot(self.display, "preview-pin-from-gallery.png", (960, 540),
                     lambda rgb: rgb[0] == 0x20 and rgb[2] == 0x50)
        pointer.click(label, edit)
        wait_until(lambda: p.control.windows().get(PREVIEW, {}).get("visible"), 30, what="the preview")
        data = p.control.events("set_preview_data")[-1]["payload"]
        self.assertEqual((data["imageName"], data["mode"], data["fromPin"], data["realPath"]),
                         (f"{newer}.png", "edit", True, str(capture)))
        wait_until(lambda: p.control.eval("return !!document.querySelector('[data-testid=\"editor\"] canvas')",
                                          window=PREVIEW), 20, what="the editor")
        p.control.eval("document.querySelector('button[aria-label=\"取消\"]').click(); return true",
                       window=PREVIEW)
        wait_until(lambda: PREVIEW not in p.control.windows(), 15, what="the preview closed")
        self.assertFalse((local / "Previews" / f"{newer}.png").exists())
        self.assertTrue(p.control.windows()[label]["visible"], "the pin stays")
