"""End-to-end harness: a private X display with a window manager, the real program with a
fresh profile, and the test-only control channel to act as a page and to observe windows.
Stand-ins beside it: loopback.py (the maker's HTTP services), sound.py (a sound server)."""

import hashlib
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

from loopback import closed_port

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KELVO_BUILD_DIR", ROOT / "build" / "test"))
PROGRAM = BUILD / "src" / "kelvo-screenshot"
LOG_LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[(ERROR|WARN|INFO)\] ")
# The non-root user that .ci/run creates, for tests of folders the program cannot write.
OTHER_USER = "kelvo-e2e"


def remote_addresses():
    """The maker's service addresses as a test build reads them from its environment, all at a
    closed loopback port: a program reaches no real host unless its test gives an address."""
    base = f"http://127.0.0.1:{closed_port()}"
    urls = ("STATIC_HOST", "API_HOST", "COLLECTOR_BASE_URL", "WEBSITE_URL", "PRODUCT_SITE_URL",
            "OTHER_PRODUCT_SITE_URL", "MODEL_REGISTRY_HOST")
    env = {f"KELVO_{name}": base for name in urls}
    env.update(KELVO_OBJECT_STORAGE_ENDPOINT=base + "/{bucket}.{region}",
               KELVO_OBJECT_STORAGE_PUBLIC_HOST=base.removeprefix("http://"))
    return env


def as_other_user():
    """Keywords for subprocess that start a process as OTHER_USER (nothing when the tests do not
    run as root: they are another user already). Skips the test when the user is missing."""
    if os.geteuid() != 0:
        return {}
    try:
        user = pwd.getpwnam(OTHER_USER)
    except KeyError:
        raise unittest.SkipTest(f"no user {OTHER_USER}: .ci/run creates it") from None
    return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}


def give_to_other_user(path):
    """Makes OTHER_USER the owner of path and everything in it (when the tests run as root)."""
    ids = as_other_user()
    if not ids:
        return
    for folder, dirs, files in os.walk(path):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, ids["user"], ids["group"])


def plant_sidecar(local_data, name, text):
    """A program in the program's own sidecar folder as its install leaves one there: the folder
    0700, the file 0755, and its digest in the record that the program checks before it runs
    the file (what the install would have unpacked). Returns the file's path."""
    folder = Path(local_data) / ".native-sidecars"
    folder.mkdir(parents=True, exist_ok=True)
    folder.chmod(0o700)
    target = folder / name
    target.write_text(text)
    target.chmod(0o755)
    record_path = folder / ".installed.json"
    record = json.loads(record_path.read_text()) if record_path.exists() else {}
    record[name] = hashlib.sha256(target.read_bytes()).hexdigest()
    record_path.write_text(json.dumps(record))
    return target


def wait_until(pred, timeout=10.0, interval=0.05, what="condition", describe=None):
    """The first true value of pred(), or a failure after `timeout` seconds that shows the last
    value, and what describe() returns then when it is given."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = pred()
        if last:
            return last
        time.sleep(interval)
    seen = f"; {describe()!r}" if describe else ""
    raise AssertionError(f"timed out waiting for {what} (last: {last!r}{seen})")


def holds(pred, seconds, interval=0.05, what="condition", describe=None):
    """Checks that pred() stays true for `seconds`, and fails at the first moment it is not:
    for what must not happen (a window that must stay hidden, a count that must not grow),
    which no event announces. Returns the last value."""
    end = time.monotonic() + seconds
    while True:
        last = pred()
        if not last:
            seen = f"; {describe()!r}" if describe else ""
            raise AssertionError(f"{what} no longer held (last: {last!r}{seen})")
        if time.monotonic() >= end:
            return last
        time.sleep(interval)

def first_line(proc, timeout=30.0, what="a line"):
    """The first line a helper process prints on its standard output (opened in text mode), or a
    failure after `timeout` seconds: a helper that never prints must not hang the suite."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        raise AssertionError(f"timed out waiting for {what} from {proc.args[0]}")
    return proc.stdout.readline().strip()

# ---- pictures ------------------------------------------------------------------------------


def process_table():
    """{pid: (parent pid, state letter, name)} of every process, from /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        rest = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(rest[1]), rest[0], stat[stat.index("(") + 1:stat.rindex(")")])
    return table


def descendants(pid, table=None):
    """The process and every process below it (in `table`, a process_table() already read)."""
    children = {}
    for child, (parent, _, _) in (table or process_table()).items():
        children.setdefault(parent, []).append(child)
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def png_rows(width, height, row, alpha=False):
    """A PNG whose row y is the bytes row(y): RGB, or RGBA with alpha."""
    rows = b"".join(b"\0" + row(y) for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
            + chunk(b"IEND", b""))


def png(width, height, paint):
    """An RGB PNG of paint(x, y) -> (r, g, b)."""
    return png_rows(width, height,
                    lambda y: b"".join(bytes(paint(x, y)) for x in range(width)))


class Picture:
    """A decoded PNG (through ImageMagick): size and RGBA pixels."""

    def __init__(self, data):
        size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=data,
                              capture_output=True, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.rgba = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=data,
                                   capture_output=True, check=True).stdout

    def at(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.rgba[i:i + 4])

    def rgb(self):
        """The pixels without their alpha, as RGB bytes."""
        out = bytearray(len(self.rgba) // 4 * 3)
        for c in range(3):
            out[c::3] = self.rgba[c::4]
        return bytes(out)



class Display:
    """Xvfb (one screen, optionally split into monitors with xrandr) plus openbox.

    monitors: [(width, height, x, y), ...] in enumeration order. The screen then takes the
    bounding size of them (width and height are ignored), and each becomes an XRandR monitor
    named "KELVO-<n>" before anything else connects."""

    def __init__(self, width=1920, height=1080, window_manager=True, monitors=None):
        self.monitors = [tuple(m) for m in monitors] if monitors else None
        if self.monitors:
            if any(x < 0 or y < 0 for (_, _, x, y) in self.monitors):
                raise ValueError("Xvfb places monitors at non-negative positions only")
            width = max(x + w for (w, h, x, y) in self.monitors)
            height = max(y + h for (w, h, x, y) in self.monitors)
        self.width, self.height = width, height
        self.window_manager = window_manager
        self.procs = []

    @staticmethod
    def monitor_name(index):
        return f"KELVO-{index}"

    def monitor_id(self, index):
        """The program's id of a monitor: MD5 of the name without blanks and its geometry."""
        w, h, x, y = self.monitors[index]
        text = self.monitor_name(index).replace(" ", "") + f"{x}{y}{w}{h}"
        return hashlib.md5(text.encode()).hexdigest()

    def _split_into_monitors(self):
        # The first monitor takes over the screen's output, which removes the automatic monitor
        # of that output (it cannot be deleted); the others are outputless.
        for i, (w, h, x, y) in enumerate(self.monitors):
            mm_w, mm_h = max(1, round(w * 25.4 / 96)), max(1, round(h * 25.4 / 96))
            self.run(["xrandr", "--setmonitor", self.monitor_name(i),
                      f"{w}/{mm_w}x{h}/{mm_h}+{x}+{y}", "screen" if i == 0 else "none"])
        listed = self.run(["xrandr", "--listmonitors"]).stdout
        names = re.findall(r"^\s*\d+: \S*?([A-Za-z][\w-]*) ", listed, re.M)
        expected = [self.monitor_name(i) for i in range(len(self.monitors))]
        if names != expected:
            raise RuntimeError(f"xrandr made {names}, wanted {expected}:\n{listed}")

    def __enter__(self):
        # Xvfb picks a free display number itself and writes it to the pipe once it listens:
        # choosing one here and starting the server after would race with other test runs.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset",
             "+extension", "RANDR"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        os.close(write_end)
        self.procs.append(xvfb)
        with os.fdopen(read_end, "rb") as f:
            ready, _, _ = select.select([f], [], [], 20)
            number = f.readline().strip() if ready else b""
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.name = f":{int(number)}"
        self.env = dict(os.environ, DISPLAY=self.name)
        wait_until(lambda: self.run(["xdpyinfo"], check=False).returncode == 0, 10,
                   what="display ready")
        if self.monitors:
            self._split_into_monitors()
        if self.window_manager:
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.procs.append(wm)
            self.wm = wm
            wait_until(lambda: "_NET_SUPPORTING_WM_CHECK" in self.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout, 10,
                what="window manager")
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()

    def run(self, args, check=True, **kw):
        return subprocess.run(args, env=self.env, check=check, capture_output=True, text=True, **kw)

    def screenshot(self, path):
        self.run(["import", "-window", "root", str(path)])
        return path

    def window_ids(self, name=None, visible_only=True):
        args = ["xdotool", "search"]
        if visible_only:
            args.append("--onlyvisible")
        args += ["--name", name or "."]
        out = self.run(args, check=False).stdout.split()
        return [int(x) for x in out]

    def geometry(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)]).stdout
        g = {}
        for key, field in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("width", "Width"), ("height", "Height")):
            m = re.search(rf"{field}:\s+(-?\d+)", out)
            g[key] = int(m.group(1)) if m else None
        g["mapped"] = "IsViewable" in out
        return g


class Control:
    def __init__(self, path):
        self.path = path
        self.sock = None

    def connect(self, timeout=20):
        # A program that restarts in place closes its descriptors one by one: after its open
        # channels closed, its listening socket may still take a connection, which it then resets
        # unanswered. The channel counts as reached once a ping is answered.
        def attempt():
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            file = s.makefile("rwb")
            try:
                s.connect(self.path)
                file.write(b'{"op":"ping"}\n')
                file.flush()
                if file.readline():
                    return s, file
            except OSError:
                pass
            file.close()
            s.close()
            return None
        self.sock, self.file = wait_until(attempt, timeout, what="control channel")

    def request(self, op, **kw):
        kw["op"] = op
        self.file.write((json.dumps(kw) + "\n").encode())
        self.file.flush()
        line = self.file.readline()
        if not line:
            raise ConnectionError("the program closed the control channel")
        return json.loads(line)

    def invoke(self, cmd, payload=None, window="main", timeout_ms=30000):
        return self.request("invoke", window=window, cmd=cmd,
                            payload={} if payload is None else payload, timeout_ms=timeout_ms)

    def eval(self, script, window="main", timeout_ms=30000):
        r = self.request("eval", window=window, script=script, timeout_ms=timeout_ms)
        if not r["ok"]:
            raise AssertionError(f"script failed in {window}: {r['value']}")
        return r["value"]

    def windows(self):
        return {w["label"]: w for w in self.request("windows")["value"]}

    def events(self, name=None):
        return self.request("events", **({"name": name} if name else {}))["value"]

    def answer_dialog(self, dialog, **answer):
        """Queues the answer of the next dialog of a kind, which then shows no window:
        "message" with button=<label> (none: closed), "open", "folder" or "save" with
        paths=[...] (none: cancelled)."""
        r = self.request("dialog_answer", dialog=dialog, **answer)
        if not r["ok"]:
            raise AssertionError(f"dialog answer refused: {r['value']}")

    def dialogs(self):
        """Every dialog shown so far: message boxes with title, text, kind, buttons; choosers
        with title, defaultPath, filters, multiple; each with its window and scripted answer."""
        return self.request("dialogs")["value"]

    def close(self):
        if self.sock:
            self.file.close()
            self.sock.close()
            self.sock = None


class Program:
    """kelvo-screenshot with a profile of its own (HOME and XDG folders in a temporary folder)."""

    def __init__(self, display, args=(), home=None, env=None, program=PROGRAM, as_user=False):
        self.display = display
        self.args = list(args)
        self.own_home = home is None
        self.home = Path(home or tempfile.mkdtemp(prefix="kelvo-e2e-"))
        self.extra_env = env or {}
        self.program = program
        self.as_user = as_user  # run as OTHER_USER, who then owns the profile
        self.socket_path = str(self.home / "control.sock")
        self.proc = None

    @property
    def app_data(self):
        return self.home / ".config" / "com.kelvoscreenshot.app"

    @property
    def local_data(self):
        return self.home / ".local" / "share" / "com.kelvoscreenshot.app"

    @property
    def log_file(self):
        return self.local_data / "logs" / "KelvoAI截图.log"

    def saved_captures(self):
        """The saved captures, oldest first: in the local data folder, or in the capture folder
        once the main page's first load has set it up (which may come after the capture)."""
        value, stored = self.control.request("store_get", path="store.json",
                                             key="custom_screenshots_path")["value"]
        folders = [self.local_data / "Screenshots"] + ([Path(value)] if stored and value else [])
        return sorted((f for folder in folders if folder.exists() for f in folder.glob("*.png")),
                      key=lambda f: f.name)

    def environment(self, **extra):
        """What the program is started with: the display, the maker's services at a closed
        loopback port, the profile, the test's own variables, then `extra`."""
        env = dict(self.display.env)
        env.update(remote_addresses())
        env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                   XDG_DATA_HOME=str(self.home / ".local" / "share"),
                   XDG_CACHE_HOME=str(self.home / ".cache"),
                   XDG_RUNTIME_DIR=str(self.home / "run"),
                   KELVO_TEST_CONTROL=self.socket_path, LIBGL_ALWAYS_SOFTWARE="1",
                   # No local model server of the machine answers the program's.
                   KELVO_LOCAL_MODEL_PORT=str(closed_port()),
                   NO_AT_BRIDGE="1")
        env.update(self.extra_env)
        env.update(extra)
        return env

    def start(self, wait_loaded=True):
        (self.home / "run").mkdir(mode=0o700, exist_ok=True)
        user = as_other_user() if self.as_user else {}
        program = self.program
        if user:
            # A copy in the profile: the build folder may lie where the user cannot reach.
            program = self.home / "bin" / Path(self.program).name
            program.parent.mkdir(exist_ok=True)
            shutil.copy2(self.program, program)
            give_to_other_user(self.home)
        self.stdout_path = self.home / "stdout.txt"
        self.stderr_path = self.home / "stderr.txt"
        self.t0 = time.monotonic()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([str(program)] + self.args, env=self.environment(),
                                         stdout=out, stderr=err, **user)
        self.control = Control(self.socket_path)
        self.control.connect()
        if wait_loaded:
            self.wait_page_loaded("main")
            # A shown main window is met only once its page has drawn.
            if self.control.windows().get("main", {}).get("visible"):
                self.wait_seen("main")
        return self

    def wait_page_loaded(self, label, timeout=60):
        return wait_until(lambda: [e for e in self.control.events("page_loaded")
                                   if e["source"] == label], timeout,
                          what=f"page_loaded from {label}")

    def placed(self, label, expected, keys=("x", "y", "width", "height"), timeout=5):
        """The window's geometry once it is `expected`, or as it stands after `timeout`.

        The window manager places a newly shown window a moment after the program shows it;
        until then the server reports it at the origin."""
        def now():
            w = self.control.windows().get(label) or {}
            return tuple(w.get(k) for k in keys)
        end = time.monotonic() + timeout
        while (got := now()) != tuple(expected) and time.monotonic() < end:
            time.sleep(0.05)
        return got

    def wait_seen(self, label, timeout=15):
        """Waits until the window is on screen: shown, and its page drawn. Until then the
        program keeps a shown window with an empty X shape, where neither eyes nor the pointer
        meet it."""
        def seen():
            w = self.control.windows().get(label)
            if not w or not w.get("visible"):
                return False
            ids = [i for i, _ in self._stacked_at(w, str(w["height"]))]
            shapes = [self.display.run(["xwininfo", "-id", i, "-shape"], check=False).stdout
                      for i in ids]
            return bool(ids) and not any("extents:  0x0+" in s for s in shapes)
        return wait_until(seen, timeout, what=f"{label} on screen")

    def shaped_over(self, label, x, y):
        """Whether the window's X shape reaches over the screen point (x, y): a transparent
        window takes its shape from what its page has drawn, and lets the pointer through
        elsewhere. Judged by the extents of the shapes of the window and its frame."""
        w = self.control.windows().get(label)
        if not w or not w.get("visible"):
            return False
        stacked = self._stacked_at(w)
        if not stacked:
            return False
        for wid, _ in stacked:
            info = self.display.run(["xwininfo", "-id", wid, "-shape"], check=False).stdout
            m = re.search(r"Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", info)
            if not m:
                continue
            sw, sh, sx, sy = map(int, m.groups())
            if not (w["x"] + sx <= x < w["x"] + sx + sw and w["y"] + sy <= y < w["y"] + sy + sh):
                return False
        return True

    def _stacked_at(self, w, height=r"\d+"):
        """The X windows (the window manager's frame and the program's own) at the window's
        absolute place with its width and a height matching `height`, as (id, height) pairs."""
        tree = self.display.run(["xwininfo", "-root", "-tree"]).stdout
        at = rf"{w['width']}x({height})\+-?\d+\+-?\d+\s+\+{w['x']}\+{w['y']}\s"
        return re.findall(rf"^\s*(0x[0-9a-f]+) .*?\s{at}", tree, re.M)

    def on_screen(self, label):
        """The window as the X server shows it, found at the place the program reports: its
        height there and how far down it can be seen, which is less while the shape a window
        without a compositing manager takes from its page has not yet followed a resize (the
        frame carries the window manager's copy of it). None while it is not shown."""
        w = self.control.windows().get(label)
        if not w or not w.get("visible"):
            return None
        height = shown = None
        for wid, _ in self._stacked_at(w):
            info = self.display.run(["xwininfo", "-id", wid, "-shape"], check=False).stdout
            size = re.search(r"^\s*Height:\s+(\d+)", info, re.M)
            if "IsViewable" not in info or not size:
                continue
            h = int(size.group(1))
            extents = re.search(r"Window shape extents:\s+\d+x(\d+)\+-?\d+\+(-?\d+)", info)
            bottom = min(h, int(extents.group(1)) + int(extents.group(2))) if extents else h
            height = h if height is None else min(height, h)
            shown = bottom if shown is None else min(shown, bottom)
        return None if height is None else {"height": height, "shown": shown}

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def log_lines(self):
        if not self.log_file.exists():
            return []
        return self.log_file.read_text(errors="replace").splitlines()

    def contract_mismatches(self):
        """What the program reported sending across the bridge in another shape than its event or
        command table says (test builds check every native emit and every command reply)."""
        found = []
        for path in (self.log_file, getattr(self, "stdout_path", None),
                     getattr(self, "stderr_path", None)):
            # Only a regular file: a test may put a FIFO or a link where the log goes.
            try:
                text = path.read_text(errors="replace") if path and path.is_file() and \
                    not path.is_symlink() else ""
            except OSError:
                continue
            found += [l for l in text.splitlines() if "bridge contract: " in l and l not in found]
        return found

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, timeout=10):
        if not self.proc:
            return None
        if self.proc.poll() is None:
            try:
                self.control.request("exit", code=0)
            except OSError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.control.close()
        return self.proc.returncode

    def cleanup(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def assert_contract_kept(test, program):
    """A cleanup that runs after the program stopped: a payload or reply of another shape than
    its table says fails the test that made the program send it."""
    test.assertEqual(program.contract_mismatches(), [], "the program sent what its tables do not say")


class ProgramTest(unittest.TestCase):
    """One display for the class; a fresh program per test unless a test starts its own."""

    display_size = (1920, 1080)
    # [(width, height, x, y), ...] for a display split into monitors (see Display).
    monitors = None
    # A private sound server for the class (self.sound_server), handed to every launch.
    sound = False

    @classmethod
    def setUpClass(cls):
        if not PROGRAM.exists():
            raise unittest.SkipTest(f"{PROGRAM} is not built")
        cls.display = Display(*cls.display_size, monitors=cls.monitors).__enter__()
        if cls.sound:
            from sound import SoundServer
            try:
                cls.sound_server = SoundServer().__enter__()
            except BaseException:
                cls.display.__exit__(None, None, None)
                raise

    @classmethod
    def tearDownClass(cls):
        if cls.sound:
            cls.sound_server.__exit__(None, None, None)
        cls.display.__exit__(None, None, None)

    def launch(self, *args, wait_loaded=True, **kw):
        if self.sound:
            kw["env"] = {**self.sound_server.env, **(kw.get("env") or {})}
        p = Program(self.display, args, **kw)
        self.addCleanup(p.cleanup)
        self.addCleanup(assert_contract_kept, self, p)
        self.addCleanup(self.show_log_if_failed, p)
        self.addCleanup(p.stop)
        return p.start(wait_loaded=wait_loaded)

    def store_set(self, p, key, value):
        """Sets a value of the program's settings store through the page's store plug-in."""
        p.control.eval(f"""const I = window.__KELVO_INTERNALS__;
            const rid = await I.invoke('plugin:store|load', {{path: 'store.json', options: {{autoSave: true}}}});
            await I.invoke('plugin:store|set', {{rid, key: {json.dumps(key)}, value: {json.dumps(value)}}});
            return true""")

    # ---- the pointer, as a person moves it ----------------------------------------------------

    def xdo(self, *args):
        self.display.run(["xdotool", *[str(a) for a in args]])

    def element_centre(self, program, selector, window, sized=True):
        """The screen position of the centre of the first element matching the CSS `selector`
        in a window of `program`; None while there is none (or, with `sized`, while it has no
        width yet)."""
        shown = "r && r.width" if sized else "r"
        box = program.control.eval(
            f"const r = document.querySelector({json.dumps(selector)})?.getBoundingClientRect();"
            f" return {shown} ? [r.x + r.width / 2, r.y + r.height / 2] : null", window=window)
        if not box:
            return None
        w = program.control.windows()[window]
        return int(w["x"] + box[0]), int(w["y"] + box[1])

    def click_element(self, program, selector, window, timeout=15, sized=True, what=None):
        """Waits for the element, moves the pointer onto its centre and clicks there."""
        at = wait_until(lambda: self.element_centre(program, selector, window, sized), timeout,
                        what=what or f"{selector} shown")
        self.xdo("mousemove", *at)
        self.xdo("click", 1)

    def drag(self, x0, y0, x1, y1, pause=0.0):
        """A drag with the first button from one point to the other through their middle;
        `pause` seconds between the steps, as a hand that takes its time."""
        for step in (("mousemove", x0, y0), ("mousedown", 1),
                     ("mousemove", (x0 + x1) // 2, (y0 + y1) // 2), ("mousemove", x1, y1),
                     ("mouseup", 1)):
            self.xdo(*step)
            if pause:
                time.sleep(pause)

    def failed(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(test is self for test, _ in result.failures + result.errors)

    def show_log_if_failed(self, program, lines=60):
        """A failed test prints the end of the program's log and of its error output: a failure
        met once on another machine can then be told from the run's output alone."""
        if not self.failed():
            return
        for path in (program.log_file, getattr(program, "stderr_path", None)):
            try:
                tail = path.read_text(errors="replace").splitlines()[-lines:] if path else []
            except OSError:
                continue
            if not tail:
                continue
            print(f"---- {self.id()}: the last {len(tail)} lines of {path.name}", file=sys.stderr)
            for line in tail:
                print(line if len(line) <= 300 else line[:300] + " …", file=sys.stderr)
