"""The updater in the real program against a loopback HTTP server: a package signed with the
trusted test key is downloaded with progress, verified and run as the installer (which writes a
marker), and the program ends with 0; a package with one changed byte, or an error status,
is refused and nothing runs."""

import base64
import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import ProgramTest, wait_until
from loopback import Loopback

MANIFEST_PATH = "zu-vurerodudu-orlex-updates/latest.json"
IDENTIFIER = "com.kelvoscreenshot.app"


def minisign(*args):
    subprocess.run(["minisign", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed")
class UpdaterRoads(ProgramTest):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="kelvo-update-srv-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.keys = self.root / "keys"
        self.keys.mkdir()
        minisign("-G", "-W", "-f", "-p", str(self.keys / "test.pub"), "-s",
                 str(self.keys / "test.key"))
        self.pubkey = base64.b64encode((self.keys / "test.pub").read_bytes()).decode()
        self.www = self.root / "www"
        (self.www / MANIFEST_PATH).parent.mkdir(parents=True)
        self.server = Loopback(self.www)
        self.addCleanup(self.server.close)
        self.marker = self.root / "installed.txt"
        # The installer writes what it was started with, and its own mode.
        self.package = (
            "#!/bin/sh\n"
            "# test installer, release 1\n"
            f"{{ stat -c %a \"$0\"; for a in \"$@\"; do echo \"$a\"; done; }} > '{self.marker}'\n"
        ).encode()

    def publish(self, package, signed=None, version="1.4.0", name="package.bin"):
        """Serves package under name, with the signature of `signed` (default: itself)."""
        (self.www / name).write_bytes(package)
        to_sign = self.keys / "signed.bin"
        to_sign.write_bytes(package if signed is None else signed)
        minisign("-S", "-s", str(self.keys / "test.key"), "-m", str(to_sign))
        sig = base64.b64encode(Path(str(to_sign) + ".minisig").read_bytes()).decode()
        manifest = {"version": version, "notes": "test notes", "pub_date": "2026-01-01T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": f"{self.server.base}/{name}",
                                                   "signature": sig}}}
        (self.www / MANIFEST_PATH).write_text(json.dumps(manifest))
        return manifest

    def start(self, *args):
        return self.launch(*args, env={"KELVO_STATIC_HOST": self.server.base,
                                       "KELVO_UPDATER_PUBKEY": self.pubkey})

    def check(self, p):
        r = p.control.invoke("plugin:updater|check")
        self.assertTrue(r["ok"], r)
        return r["value"]

    def private_temp(self, p):
        return p.home / "run" / IDENTIFIER

    def test_signed_package_downloads_with_progress_installs_and_ends_the_program(self):
        manifest = self.publish(self.package)
        p = self.start("--autostart")
        update = self.check(p)
        self.assertEqual((update["version"], update["currentVersion"]), ("1.4.0", "1.3.0"))
        self.assertEqual(update["body"], "test notes")
        self.assertEqual(update["rawJson"], manifest)

        r = p.control.invoke("plugin:updater|download",
                             {"rid": update["rid"], "onEvent": "probe_update"})
        self.assertTrue(r["ok"], r)
        events = [e["payload"] for e in p.control.events("probe_update")]
        self.assertEqual(events[0], {"event": "Started",
                                     "data": {"contentLength": len(self.package)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        self.assertEqual(sum(e["data"]["chunkLength"] for e in events[1:-1]), len(self.package))
        self.assertFalse(self.marker.exists())

        try:
            p.control.invoke("plugin:updater|install", {"rid": update["rid"]}, timeout_ms=10000)
        except ConnectionError:
            pass  # the program ended while the call was out
        self.assertEqual(p.proc.wait(15), 0)
        wait_until(self.marker.exists, 10, what="installer marker")
        lines = self.marker.read_text().splitlines()
        self.assertEqual(lines, ["700", "/P", "/R", "/UPDATE", "/ARGS", "--autostart"])

    def test_one_changed_byte_is_refused_and_nothing_runs(self):
        tampered = self.package.replace(b"release 1", b"release 2")
        self.assertEqual(len(tampered), len(self.package))
        self.publish(tampered, signed=self.package)
        p = self.start()
        update = self.check(p)
        r = p.control.invoke("plugin:updater|download_and_install",
                             {"rid": update["rid"], "onEvent": "probe_update"})
        self.assertFalse(r["ok"], r)
        self.assertIn("signature", r["value"])
        self.assertEqual(p.control.events("probe_update")[-1]["payload"], {"event": "Finished"})
        self.assertTrue(p.alive())
        # Installing the handle without a verified download is refused too.
        r = p.control.invoke("plugin:updater|install", {"rid": update["rid"]})
        self.assertFalse(r["ok"])
        self.assertIn("not been downloaded", r["value"])
        self.assertFalse(self.marker.exists())
        temp = self.private_temp(p)
        leftovers = sorted(f.name for f in temp.iterdir()) if temp.exists() else []
        self.assertEqual([n for n in leftovers if "update" in n or "installer" in n], [])

    def test_error_status_current_version_and_foreign_handles(self):
        manifest = self.publish(self.package)
        manifest["platforms"]["linux-x86_64"]["url"] = f"{self.server.base}/missing.bin"
        (self.www / MANIFEST_PATH).write_text(json.dumps(manifest))
        p = self.start()
        update = self.check(p)
        r = p.control.invoke("plugin:updater|download",
                             {"rid": update["rid"], "onEvent": "probe_update"})
        self.assertEqual(r, {"ok": False, "value": "Download request failed with status: 404"})
        self.assertEqual(p.control.events("probe_update"), [])

        # The handle belongs to the page that checked.
        p.control.request("create_window", config={"label": "other", "url": "/about",
                                                   "visible": False})
        p.wait_page_loaded("other")
        r = p.control.invoke("plugin:updater|install", {"rid": update["rid"]}, window="other")
        self.assertFalse(r["ok"])
        self.assertIn("no update with the handle", r["value"])

        self.publish(self.package, version="1.3.0")
        self.assertIsNone(self.check(p))
        self.assertTrue(p.alive())


if __name__ == "__main__":
    unittest.main()
