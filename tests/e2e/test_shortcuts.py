"""Global shortcuts under a real X display: presses sent with xdotool reach the registering page
(and a native handler on the main thread), a held key fires once, combinations another client
holds fail, and the program's own table keeps its live grabs safe from trials."""

import subprocess
import time
import unittest

from harness import BUILD, ProgramTest, holds, wait_until

GRAB_TOOL = BUILD / "tests" / "kelvo_grab_key"
REGISTER = "plugin:global-shortcut|register"


class Holder:
    """Another X client that holds one combination until it is closed."""

    def __init__(self, display, keysym, *mods):
        self.proc = subprocess.Popen([str(GRAB_TOOL), keysym, *mods], env=display.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.answer = self.proc.stdout.readline().strip()

    def close(self):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.proc.wait(5)
        self.proc.stdout.close()


def try_hold(display, keysym, *mods):
    """What another client gets when it tries to grab the combination ("grabbed" or "taken")."""
    h = Holder(display, keysym, *mods)
    h.close()
    return h.answer


class ShortcutTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        if not GRAB_TOOL.exists():
            raise unittest.SkipTest(f"{GRAB_TOOL} is not built")
        super().setUpClass()

    def hold_elsewhere(self, keysym, *mods):
        h = Holder(self.display, keysym, *mods)
        self.addCleanup(h.close)
        self.assertEqual(h.answer, "grabbed")
        return h

    def register(self, p, shortcuts, handler="probe_shortcut"):
        return p.control.invoke(REGISTER, {"shortcuts": shortcuts, "handler": handler})

    def presses(self, p, name="probe_shortcut"):
        return [(e["payload"]["shortcut"], e["payload"]["state"], e["target"])
                for e in p.control.events(name)]

    def key(self, *args):
        self.display.run(["xdotool", *args])


class PagePresses(ShortcutTest):
    def test_press_release_and_a_held_key_fire_once_each(self):
        p = self.launch()
        r = self.register(p, ["Ctrl+Alt+K"])
        self.assertTrue(r["ok"], r)
        self.key("key", "ctrl+alt+k")
        wait_until(lambda: len(self.presses(p)) == 2, 5, what="press and release")
        self.assertEqual(self.presses(p), [("control+alt+KeyK", "Pressed", "main"),
                                           ("control+alt+KeyK", "Released", "main")])
        ids = {e["payload"]["id"] for e in p.control.events("probe_shortcut")}
        self.assertEqual(len(ids), 1)

        # Held for two seconds: the server repeats the key, the handler sees one press.
        self.key("keydown", "ctrl+alt+k")
        time.sleep(2)
        self.key("keyup", "ctrl+alt+k")
        wait_until(lambda: len(self.presses(p)) == 4, 5, what="held press released")
        holds(lambda: len(self.presses(p)) == 4, 0.3, what="no press after the release",
              describe=lambda: self.presses(p))
        self.assertEqual([s for _, s, _ in self.presses(p)],
                         ["Pressed", "Released", "Pressed", "Released"])

    def test_lock_keys_do_not_hide_a_shortcut(self):
        p = self.launch()
        self.assertTrue(self.register(p, ["Shift+F7"])["ok"])
        for lock in ("Caps_Lock", "Num_Lock"):
            with self.subTest(lock=lock):
                before = len(self.presses(p))
                self.key("key", lock)
                self.key("key", "shift+F7")
                self.key("key", lock)
                wait_until(lambda: len(self.presses(p)) == before + 2, 5,
                           what=f"press with {lock} on")

    def test_unregister_gives_the_key_back_to_the_system(self):
        p = self.launch()
        self.assertTrue(self.register(p, ["Super+Digit5", "Ctrl+Backquote"])["ok"])
        for text, held in (("super+5", True), ("Ctrl+`", True), ("Alt+F9", False)):
            r = p.control.invoke("plugin:global-shortcut|is_registered", {"shortcut": text})
            self.assertEqual(r["value"], held, text)
        self.assertTrue(p.control.invoke("plugin:global-shortcut|unregister",
                                         {"shortcuts": ["Super+5"]})["ok"])
        self.hold_elsewhere("5", "super")
        self.assertTrue(p.control.invoke("plugin:global-shortcut|unregister_all")["ok"])
        h = self.hold_elsewhere("grave", "control")
        h.close()
        self.key("key", "ctrl+grave")
        holds(lambda: self.presses(p) == [], 0.5, what="no press", describe=lambda: self.presses(p))


class NativeHandler(ShortcutTest):
    def test_native_registration_runs_its_handler_on_the_main_thread(self):
        p = self.launch(env={"KELVO_TEST_NATIVE_SHORTCUT": "Ctrl+Shift+F11"})
        wait_until(lambda: p.control.invoke("plugin:global-shortcut|is_registered",
                                            {"shortcut": "ctrl+shift+f11"})["value"], 10,
                   what="native registration")
        self.key("key", "ctrl+shift+F11")
        events = wait_until(lambda: (lambda e: e if len(e) == 2 else None)(
            p.control.events("kelvo_test_native_shortcut")), 5, what="native handler")
        self.assertEqual([e["payload"] for e in events], [
            {"accelerator": "shift+control+F11", "state": "Pressed", "mainThread": True},
            {"accelerator": "shift+control+F11", "state": "Released", "mainThread": True},
        ])


class Conflicts(ShortcutTest):
    def test_a_combination_another_client_holds_fails_and_registers_nothing(self):
        p = self.launch()
        holder = self.hold_elsewhere("j", "control", "alt")
        r = self.register(p, ["Ctrl+Alt+H", "Ctrl+Alt+J"])
        self.assertFalse(r["ok"])
        self.assertIn("another application", r["value"])
        # All or nothing: the free one of the pair was given back.
        for text in ("Ctrl+Alt+H", "Ctrl+Alt+J"):
            self.assertFalse(p.control.invoke("plugin:global-shortcut|is_registered",
                                              {"shortcut": text})["value"])
        self.assertEqual(try_hold(self.display, "h", "control", "alt"), "grabbed")
        holder.close()
        self.assertTrue(self.register(p, ["Ctrl+Alt+J"])["ok"])

    def test_own_table_refuses_doubles_and_trials_never_release_a_live_grab(self):
        p = self.launch()
        self.assertTrue(self.register(p, ["Alt+Shift+Q"])["ok"])
        # Another spelling of the same keys: X would allow it, the table does not.
        trial = self.register(p, ["shift+option+q"], handler="trial")
        self.assertFalse(trial["ok"])
        self.assertIn("already registered", trial["value"])
        # Releasing what is not held succeeds and touches nothing.
        self.assertTrue(p.control.invoke("plugin:global-shortcut|unregister",
                                         {"shortcuts": ["Ctrl+Alt+F12"]})["ok"])
        self.key("key", "alt+shift+q")
        wait_until(lambda: len(self.presses(p)) == 2, 5, what="live shortcut still fires")
        self.assertEqual(try_hold(self.display, "q", "shift", "alt"), "taken")


if __name__ == "__main__":
    unittest.main()
