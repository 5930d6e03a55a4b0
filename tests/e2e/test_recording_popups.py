"""The recording overlay keeps its controls on the screen while its toolbar's popups come and
go: over a desktop of known pixels a region is dragged with the pointer, then the sound panel
and the format list are opened and closed three times each by clicks. Each open popup is
painted; after each close the toolbar, the region's dashed outline and its handles are on the
screen (its pixels, not only the page's elements), the dimmed desktop shows again where the
popup lay, and the region's inside shows the desktop as it is."""

from harness import Picture, wait_until
import test_recorder
import test_recording
from test_capture import dimmed_alike, opaque_rgb, rows_of
from test_recording import PANEL, SHOTS


class RecordingPopups(test_recording.Recording):
    sound = True
    # The recording of the module this one builds on runs there.
    test_alt_r_region_pause_resume_stop_into_the_editor = None

    def box(self, selector):
        """An element's rectangle on the screen (x, y, width, height), or None."""
        r = self.page(f"const r = document.querySelector('{selector}')?.getBoundingClientRect();"
                      " return r && r.width > 0 ? [r.x, r.y, r.width, r.height] : null")
        if not r:
            return None
        w = self.p.control.windows()[PANEL]
        return int(w["x"] + r[0]), int(w["y"] + r[1]), int(r[2]), int(r[3])

    def screen(self, name):
        path = SHOTS / name
        self.display.screenshot(str(path))
        return Picture(path.read_bytes())

    def test_the_sound_panel_and_the_format_list_leave_the_controls_on_screen(self):
        desk = test_recorder.Recorder.known_desktop(self)
        self.p = self.launch("--autostart")
        self.wait_ready()
        self.drag_region()
        # The toolbar as the page lays it out now (it is placed once the region is drawn).
        bar = lambda: self.box('[data-testid="recording-toolbar"]')

        def seen(screen, popup_area):
            """What of the overlay the screen shows, check by check."""
            toolbar = bar()
            # Inside the toolbar, left of its first control: its light background.
            bar_at = (toolbar[0] + 3, toolbar[1] + toolbar[3] // 2)
            # Off the left handle, in the middle of the edge.
            rows = [y for y in range(200, 460, 13) if abs(y - 330) > 8]
            return {
                # The outline's left edge is the column at x 200: white under black dashes,
                # grey where a dash's end is smoothed.
                "outline": all(len(set(screen.at(200, y)[:3])) == 1
                               and screen.at(200, y)[:3] != desk.at(200, y)[:3] for y in rows),
                # The desktop as it is from the next column on.
                "inside": all(screen.at(201, y)[:3] == desk.at(201, y)[:3] for y in rows),
                # The handles' white centres on the region's corners.
                "handles": all(min(screen.at(x, y)[:3]) > 235
                               for x, y in ((200, 150), (839, 150), (839, 509), (200, 509))),
                "toolbar": min(screen.at(*bar_at)[:3]) > 235,
                "popup gone": dimmed_alike(opaque_rgb(rows_of(screen, *popup_area)),
                                           opaque_rgb(rows_of(desk, *popup_area))),
            }

        popups = [("sound", '[data-testid="sound-panel"]'),
                  ("format", ".k-screenshot-select-dropdown:not(.k-screenshot-select-dropdown-hidden)")]
        for round_ in range(3):
            for button, popup in popups:
                what = f"{button}, round {round_ + 1}"
                at = self.box(f'[data-testid="{button}"]')
                self.xdo("mousemove", at[0] + at[2] // 2, at[1] + at[3] // 2)
                self.xdo("click", 1)
                shown = wait_until(lambda: self.box(popup), 10, what=f"{what}: the popup open")
                # A few pixels inside its edge: its light background on the screen.
                inner = (shown[0] + 4, shown[1] + 4)
                wait_until(lambda: min(self.screen("recording-popup.png").at(*inner)[:3]) > 235,
                           10, what=f"{what}: the popup painted")
                self.xdo("click", 1)
                wait_until(lambda: self.box(popup) is None, 10, what=f"{what}: the popup closed")
                # Where it lay below the toolbar (and its shadow): the dimmed desktop, nothing of
                # the popup left.
                toolbar = bar()
                below = (shown[0] + 4, max(shown[1] + 4, toolbar[1] + toolbar[3] + 16), 8, 8)
                last = {}

                def closed():
                    last.update(seen(self.screen("recording-popup-closed.png"), below))
                    return all(last.values())
                wait_until(closed, 10, what=f"{what}: the controls on the screen, the popup gone",
                           describe=lambda: last)
