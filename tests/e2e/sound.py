"""A private PulseAudio server for the end-to-end tests, in a folder of its own: no system or
user sound server is started, asked or changed.

It has a null sink as the default sink (the speakers: its monitor source carries what is
played), a null source (silence) and a sine source as the default source (the microphone).

    with SoundServer() as sound:
        program_env.update(sound.env)      # PULSE_SERVER and a client configuration
        sound.run(["pactl", "list", "short", "sources"])
        sound.record(sound.monitor, 4800)   # frames of s16le mono at sound.rate, as bytes
        sound.play(samples)                 # s16le mono into the default sink: a Popen

ProgramTest classes with `sound = True` get one for the class, handed to every program they
launch (self.sound_server)."""

import math
import os
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

from harness import wait_until


class SoundServer:
    SINK = "kelvo_speaker"
    SILENCE = "kelvo_silence"
    MICROPHONE = "kelvo_microphone"
    TONE_HZ = 440

    def __init__(self, rate=48000):
        self.rate = rate
        self.monitor = self.SINK + ".monitor"
        self.proc = None

    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kelvo-sound-"))
        self.dir.chmod(0o711)  # a program run as another user reaches the socket too
        socket = self.dir / "native"
        (self.dir / "server.pa").write_text(
            f"load-module module-native-protocol-unix socket={socket} auth-anonymous=1\n"
            f"load-module module-null-sink sink_name={self.SINK} rate={self.rate}"
            " sink_properties=device.description=Speakers\n"
            f"load-module module-null-source source_name={self.SILENCE} rate={self.rate}\n"
            f"load-module module-sine-source source_name={self.MICROPHONE}"
            f" frequency={self.TONE_HZ} rate={self.rate}\n"
            f"set-default-sink {self.SINK}\n"
            f"set-default-source {self.MICROPHONE}\n")
        # Clients never start a server of their own when this one is not there.
        (self.dir / "client.conf").write_text("autospawn = no\n")
        self.env = {"PULSE_SERVER": f"unix:{socket}",
                    "PULSE_CLIENTCONFIG": str(self.dir / "client.conf")}
        own = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": str(self.dir),
               "XDG_RUNTIME_DIR": str(self.dir), "XDG_CONFIG_HOME": str(self.dir / "config"),
               "PULSE_RUNTIME_PATH": str(self.dir / "run"),
               "PULSE_STATE_PATH": str(self.dir / "state"),
               "DBUS_SESSION_BUS_ADDRESS": "disabled:", "DBUS_SYSTEM_BUS_ADDRESS": "disabled:"}
        with open(self.dir / "server.log", "wb") as log:
            self.proc = subprocess.Popen(
                ["pulseaudio", "-n", "-F", str(self.dir / "server.pa"), "--daemonize=no",
                 "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                 "--log-target=stderr"],
                env=own, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            wait_until(lambda: self.proc.poll() is None and self.run(
                ["pactl", "info"], check=False).returncode == 0, 15, what="the sound server")
        except AssertionError:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, args, check=True, **kw):
        """A command (pactl, parec, ...) as a client of this server."""
        return subprocess.run(args, env=self.client_env(), check=check, capture_output=True,
                              timeout=30, **kw)

    def record(self, source, frames):
        """`frames` samples of s16le mono at self.rate from a source, as bytes."""
        size = frames * 2
        proc = subprocess.Popen(
            ["parec", "-d", source, "--format=s16le", "--channels=1", f"--rate={self.rate}",
             "--latency-msec=20", "--raw"],
            env=self.client_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            data = b""
            while len(data) < size:
                chunk = proc.stdout.read(size - len(data))
                if not chunk:
                    raise AssertionError(f"parec from {source} ended after {len(data)} bytes")
                data += chunk
            return data
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()

    def tone(self, hz, seconds, amplitude=8000):
        """A sine of `hz` as s16le mono samples at self.rate, for play()."""
        n = int(self.rate * seconds)
        return struct.pack(f"<{n}h", *(int(amplitude * math.sin(2 * math.pi * hz * i / self.rate))
                                       for i in range(n)))

    def play(self, samples):
        """Starts playing s16le mono samples at self.rate into the default sink; returns the
        player process (wait() for the end, kill() to stop)."""
        self.played = getattr(self, "played", 0) + 1
        path = self.dir / f"play-{self.played}.raw"
        path.write_bytes(samples)
        with open(path, "rb") as source:
            return subprocess.Popen(
                ["pacat", "--playback", "--format=s16le", "--channels=1", f"--rate={self.rate}",
                 "--raw"], env=self.client_env(), stdin=source, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)

    def client_env(self):
        return dict(os.environ, **self.env)
