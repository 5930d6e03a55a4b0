"""The capture overlay page in the real program: the panel `screenshot_panel_all` gets a
capture as the native side hands it over (a background file in the private temporary folder
and `screenshot_data`), and the page is driven with pointer and key events inside WebKitGTK.

This checks what only the real webview can show: the background loads through the local-file
scheme without tainting the pixel reads, the magnifier reads the right colour, a drag selects,
and an action whose native command is not built yet reaches the user as an error, not as a
success. The capture opening itself (monitor capture) is the native side's and not used here."""

import os
import struct
import time
import zlib
from pathlib import Path

from harness import ProgramTest, wait_until

SHOTS = Path(os.environ.get("KELVO_OVERLAY_SHOTS", "/tmp"))
PANEL = "screenshot_panel_all"
KNOWN = (300, 200, 40, (0x12, 0xAB, 0x34))


def png(width, height, paint):
    rows = b"".join(b"\0" + b"".join(bytes(paint(x, y)) for x in range(width)) for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
            + chunk(b"IEND", b""))


def desktop(x, y):
    kx, ky, size, rgb = KNOWN
    if kx <= x < kx + size and ky <= y < ky + size:
        return rgb
    return (40 + (x >> 4) % 64, 70 + (y >> 4) % 64, 140)


class OverlayPage(ProgramTest):
    display_size = (1280, 800)

    def start_overlay(self):
        p = self.launch()
        # The set-up builds the panel hidden at start; until it does, build it as it would.
        try:
            wait_until(lambda: PANEL in p.control.windows(), 5, what="the capture panel")
        except AssertionError:
            made = p.control.request("create_window", config={
                "label": PANEL, "url": "screenshot.html", "width": 1280, "height": 800,
                "visible": True, "decorations": False, "transparent": True, "resizable": False})
            self.assertTrue(made["ok"], made)
        wait_until(lambda: p.control.eval(
            "return !!document.querySelector('[data-page=\"screenshot\"]')", window=PANEL), 30,
            what="the overlay page")
        temp = p.control.eval(
            "return await window.__KELVO_INTERNALS__.invoke('plugin:path|resolve_directory', {directory: 4})",
            window=PANEL)
        Path(temp).mkdir(parents=True, exist_ok=True)
        (Path(temp) / "screenshot_bg_all.png").write_bytes(png(1280, 800, desktop))
        shown = p.control.invoke("show_window", {"label": PANEL})
        self.assertTrue(shown["ok"] or "not available" in str(shown["value"]), shown)
        p.control.eval("""
            window.__KELVO_INTERNALS__.__event('screenshot_data', {fileName: 'screenshot_bg_all.png',
              label: 'screenshot_panel_all', width: 1280, height: 800, mainScaleFactor: 1, from: 'screenshot'}, '');
            window.__KELVO_INTERNALS__.__event('screenshot_window_positions', [], '');
            return true""", window=PANEL)
        wait_until(lambda: p.control.eval("""
            const img = document.querySelector('img.k-screenshot-background');
            return !!img && img.complete && img.naturalWidth === 1280""", window=PANEL), 20,
            what="the background through the local-file scheme")
        return p

    def pointer(self, p, kind, x, y, buttons=0, target="window"):
        where = "window" if target == "window" else f"document.querySelector('{target}')"
        p.control.eval(f"""{where}.dispatchEvent(new MouseEvent('{kind}', {{clientX: {x}, clientY: {y},
            button: 0, buttons: {buttons}, bubbles: true}})); return true""", window=PANEL)

    def test_magnifier_reads_the_background_and_a_drag_selects(self):
        p = self.start_overlay()
        kx, ky, _, _ = KNOWN
        self.pointer(p, "mousemove", kx + 10, ky + 10)
        value = wait_until(lambda: p.control.eval(
            "return document.querySelector('[data-testid=\"magnifier-value\"]')?.textContent ?? ''",
            window=PANEL), 10, what="the colour readout")
        self.assertEqual(value, "#12AB34")

        self.pointer(p, "mousedown", 100, 100, 1, target='[data-testid="overlay"]')
        self.pointer(p, "mousemove", 400, 300, 1)
        self.pointer(p, "mousemove", 740, 580, 1)
        self.pointer(p, "mouseup", 740, 580)
        label = wait_until(lambda: p.control.eval(
            "return document.querySelector('[data-testid=\"size-label\"]')?.textContent ?? ''",
            window=PANEL), 10, what="the size label")
        self.assertEqual(label, "640*480")
        # The webview paints a moment after the page has changed.
        time.sleep(1.5)
        p.display.screenshot(str(SHOTS / "overlay-webkit-selection.png"))

    def test_copy_that_the_native_side_cannot_do_yet_is_reported(self):
        p = self.start_overlay()
        self.pointer(p, "mousedown", 100, 100, 1, target='[data-testid="overlay"]')
        self.pointer(p, "mousemove", 500, 400, 1)
        self.pointer(p, "mouseup", 500, 400)
        wait_until(lambda: p.control.eval(
            "return document.querySelector('[data-testid=\"size-label\"]')?.textContent ?? ''",
            window=PANEL) == "400*300", 10, what="the selection")
        p.control.eval("document.querySelector('button[aria-label=\"复制\"]').click(); return true",
                       window=PANEL)
        # The overlay closes first; the crop fails afterwards and says so in the log and a toast.
        lines = wait_until(lambda: [l for l in p.log_lines() if "handlecopy error" in l], 15,
                           what="the copy failure in the log")
        self.assertTrue(any("[ERROR]" in l for l in lines), lines)
        toast = wait_until(lambda: [l for l in p.control.windows() if l.startswith("toast_window_")]
                           or [l for l in p.log_lines() if "show_toast_window" in l], 15,
                           what="an error notice")
        self.assertTrue(toast)
