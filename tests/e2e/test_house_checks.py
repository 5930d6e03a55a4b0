"""The house checks: the one on the tree's floors passes on the tree and fails on an include or
a link that points up a floor (the program's own floors too: a feature that includes a command,
a command that includes another), or on a program or plug-in that reaches into the framework's
internals, or a program into the plug-ins'; the clang-tidy step fails on a finding and passes
once it is fixed."""

import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from harness import ROOT

CHECK = ROOT / "scripts" / "check-layers.py"
TIDY = ROOT / "scripts" / "check-tidy.py"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True,
                          text=True, timeout=120)


def write(root, rel, text):
    path = Path(root) / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class Layers(unittest.TestCase):
    def test_the_tree_passes(self):
        r = run_check(ROOT)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_dependency_up_a_floor_fails(self):
        # A tiny tree: each case adds one dependency to the same clean floors.
        clean = {
            "base/include/base/result.hpp": "#pragma once\n",
            "image/include/image/image.hpp": '#include "base/result.hpp"\n',
            "platform/include/platform/files.hpp": '#include "image/image.hpp"\n',
            "framework/include/fw/app.hpp": '#include "base/result.hpp"\n',
            "plugins/include/plugins/fs.hpp":
                '#include "fw/app.hpp"\n#include "platform/files.hpp"\n',
            "plugins/include/plugins/tray.hpp": '#include "fw/app.hpp"\n',
            "plugins/src/plugin_support.hpp": '#include "plugins/fs.hpp"\n',
            "src/lib/lib.hpp": '#include "plugins/fs.hpp"\n',
            "setup_wizard/src/commands.hpp": '#include "plugins/fs.hpp"\n',
            "exit_survey/src/commands.hpp": '#include "fw/app.hpp"\n',
            "framework/src/core/app_core.hpp": '#include "fw/app.hpp"\n',
            "framework/src/gtk/window_impl.hpp": '#include "fw/app.hpp"\n',
            # Framework internals may be named in a comment: app.core() is not called here.
            "src/lib/lib.cpp": '#include "lib/lib.hpp"\n// not app.core(), which is inside\n',
            # The floors of the program: state, window, two features, two commands, set-up.
            "src/lib/state.hpp": '#include "plugins/tray.hpp"\n',
            "src/utils/store.hpp": '#include "fw/app.hpp"\n',
            "src/window/toast.hpp": '#include "lib/state.hpp"\n#include "utils/store.hpp"\n',
            "src/utils/recording/recording.hpp": '#include "window/toast.hpp"\n',
            "src/utils/recording/detail.hpp": '#include "utils/recording/recording.hpp"\n',
            "src/utils/edit/process.hpp": '#include "utils/recording/recording.hpp"\n',
            "src/commands/win.hpp": '#include "window/toast.hpp"\n',
            "src/commands/edit.hpp": '#include "utils/edit/process.hpp"\n',
            "src/commands/edit.cpp": '#include "commands/edit.hpp"\n#include "window/toast.hpp"\n',
            "src/setup/tray.hpp": '#include "commands/edit.hpp"\n#include "commands/win.hpp"\n',
            "platform/CMakeLists.txt":
                "add_library(kelvo_platform STATIC x.cpp)\n"
                "target_link_libraries(kelvo_platform PUBLIC kelvo_base)\n",
            "base/CMakeLists.txt": "add_library(kelvo_base INTERFACE)\n",
            "framework/CMakeLists.txt": "add_library(fw_core STATIC y.cpp)\n",
            "plugins/CMakeLists.txt": "add_library(kelvo_plugins STATIC z.cpp)\n"
                                      "target_link_libraries(kelvo_plugins PUBLIC fw_core "
                                      "kelvo_platform)\n",
            "setup_wizard/CMakeLists.txt": "add_library(setup_wizard_lib STATIC c.cpp)\n"
                                           "target_link_libraries(setup_wizard_lib PUBLIC "
                                           "kelvo_plugins)\n",
        }
        cases = [
            ("the platform includes the framework", "platform/linux/files.cpp",
             '#include "fw/app.hpp"\n', "platform/linux/files.cpp:1"),
            ("the image library includes the platform", "image/src/codecs.cpp",
             '// pixels\n#include "platform/files.hpp"\n', "image/src/codecs.cpp:2"),
            ("the framework core includes a plug-in", "framework/src/core/app.cpp",
             '#include "plugins/fs.hpp"\n', "framework/src/core/app.cpp:1"),
            ("a public framework header includes a plug-in", "framework/include/fw/window.hpp",
             '#include "fw/app.hpp"\n#include "plugins/fs.hpp"\n',
             "framework/include/fw/window.hpp:2"),
            ("the framework's backend includes the tray", "framework/src/gtk/window.cpp",
             '#include "plugins/tray.hpp"\n', "framework/src/gtk/window.cpp:1"),
            ("the base includes a program header", "base/include/base/log.hpp",
             '#include "lib/lib.hpp"\n', "base/include/base/log.hpp:1"),
            ("a plug-in includes the framework's internals", "plugins/src/fs.cpp",
             '#include "plugins/fs.hpp"\n#include "core/app_core.hpp"\n',
             "plugins/src/fs.cpp:2"),
            ("the program includes the framework's internals", "src/utils/store.cpp",
             '#include "core/app_core.hpp"\n', "src/utils/store.cpp:1"),
            ("the installer includes the framework's internals", "setup_wizard/src/commands.cpp",
             '#include "commands.hpp"\n#include "gtk/window_impl.hpp"\n',
             "setup_wizard/src/commands.cpp:2"),
            ("the feedback tool includes the framework's internals",
             "exit_survey/src/feedback_main.cpp", '#include "core/app_core.hpp"\n',
             "exit_survey/src/feedback_main.cpp:1"),
            ("the program includes the plug-ins' internals", "src/lib/lib.cpp",
             '#include "lib/lib.hpp"\n#include "plugin_support.hpp"\n', "src/lib/lib.cpp:2"),
            ("the installer calls core() on a handle", "setup_wizard/src/installer.cpp",
             "void f(const fw::AppHandle& app) { (void)app.core(); }\n",
             "setup_wizard/src/installer.cpp:1"),
            ("a plug-in includes the installer", "plugins/src/dialog.cpp",
             '#include "../../setup_wizard/src/commands.hpp"\n', "plugins/src/dialog.cpp:1"),
            ("the program calls core() on a handle", "src/utils/pin.cpp",
             'void f(const fw::AppHandle& app) {\n    auto c = app.core();\n}\n',
             "src/utils/pin.cpp:2"),
            ("a plug-in calls core() on a window", "plugins/src/tray/sni.cpp",
             "void f(const fw::Window* w) { (void)w->core( ); }\n", "plugins/src/tray/sni.cpp:1"),
            ("a feature includes a command", "src/utils/edit/process.cpp",
             '#include "utils/edit/process.hpp"\n#include "commands/edit.hpp"\n',
             "src/utils/edit/process.cpp:2"),
            ("a feature includes the set-up", "src/utils/recording/pulse.cpp",
             '#include "setup/tray.hpp"\n', "src/utils/recording/pulse.cpp:1"),
            ("a command includes another command", "src/commands/wrap.cpp",
             '#include "commands/wrap.hpp"\n#include "commands/win.hpp"\n',
             "src/commands/wrap.cpp:2"),
            ("a command's header includes another command's", "src/commands/system.hpp",
             '#include "commands/edit.hpp"\n', "src/commands/system.hpp:1"),
            ("a command includes the set-up", "src/commands/preview.cpp",
             '#include "setup/tray.hpp"\n', "src/commands/preview.cpp:1"),
            ("the window layer includes a feature", "src/window/panel.cpp",
             '#include "utils/edit/process.hpp"\n', "src/window/panel.cpp:1"),
            ("the state includes a feature", "src/lib/clock.hpp",
             '#include "utils/recording/recording.hpp"\n', "src/lib/clock.hpp:1"),
            ("a feature includes another feature's private header", "src/utils/edit/export.cpp",
             '#include "utils/recording/detail.hpp"\n', "src/utils/edit/export.cpp:1"),
            ("two features use each other", "src/utils/recording/probes.cpp",
             '#include "utils/edit/process.hpp"\n', "src/utils/recording/probes.cpp:1"),
            ("the framework core links the platform", "framework/src/CMakeLists.txt",
             "target_link_libraries(fw_core PRIVATE kelvo_platform)\n", "fw_core"),
            ("the framework core links the plug-ins", "framework/src/CMakeLists.txt",
             "target_link_libraries(fw_core PUBLIC kelvo_plugins)\n", "fw_core"),
            ("the plug-ins link the installer", "plugins/src/CMakeLists.txt",
             "target_link_libraries(kelvo_plugins PRIVATE setup_wizard_lib)\n", "kelvo_plugins"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for rel, text in clean.items():
                write(tmp, rel, text)
            r = run_check(tmp)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for what, rel, text, named in cases:
                with self.subTest(what):
                    write(tmp, rel, text)
                    r = run_check(tmp)
                    (Path(tmp) / rel).unlink()
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn(named, r.stdout)


CLEAN_SOURCE = """#include <string>
#include <utility>

std::string take(std::string s) {
    std::string kept = std::move(s);
    return kept;
}
"""
# Reads a string after it was moved from.
FAULTY_SOURCE = CLEAN_SOURCE.replace("return kept;", "return kept + s;")


@unittest.skipUnless(shutil.which("clang-tidy-14") or shutil.which("clang-tidy"),
                     "clang-tidy is not installed")
class Tidy(unittest.TestCase):
    def run_tidy(self, tmp, cache=None):
        return subprocess.run([sys.executable, str(TIDY), "--root", tmp, "--build-dir",
                               str(Path(tmp) / "build"), "-j", "1",
                               "--cache-dir", str(cache or Path(tmp) / "tidy-cache")],
                              capture_output=True, text=True, timeout=300)

    def test_a_finding_fails_and_a_fixed_unit_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(ROOT / ".clang-tidy", Path(tmp) / ".clang-tidy")
            source = Path(tmp) / "src" / "take.cpp"
            write(tmp, "src/take.cpp", FAULTY_SOURCE)
            write(tmp, "build/compile_commands.json", json.dumps([{
                "directory": str(Path(tmp) / "build"),
                "command": f"c++ -std=c++20 -o take.o -c {source}",
                "file": str(source),
            }]))
            r = self.run_tidy(tmp)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn("take.cpp:6", r.stdout)
            self.assertIn("bugprone-use-after-move", r.stdout)

            write(tmp, "src/take.cpp", CLEAN_SOURCE)
            r = self.run_tidy(tmp)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("0 with findings", r.stdout)

    @unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja"), "needs cmake and ninja")
    def test_a_pass_holds_in_another_clone_until_a_header_it_includes_changes(self):
        def make_tree(root):
            root.mkdir()
            shutil.copy(ROOT / ".clang-tidy", root / ".clang-tidy")
            write(root, "CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\n"
                  "project(t CXX)\nset(CMAKE_EXPORT_COMPILE_COMMANDS ON)\n"
                  "add_library(t STATIC src/take.cpp)\n"
                  "target_include_directories(t PRIVATE src)\n")
            write(root, "src/take.cpp", '#include "take.hpp"\n' + CLEAN_SOURCE)
            write(root, "src/take.hpp", "#pragma once\n")

        def build(root):
            for args in (["cmake", "-S", root, "-B", root / "build", "-G", "Ninja"],
                         ["cmake", "--build", root / "build"]):
                r = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                                   timeout=300)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        with tempfile.TemporaryDirectory() as tmp:
            cache = Path(tmp) / "cache"
            first, second = Path(tmp) / "first", Path(tmp) / "second-clone"
            for root in (first, second):
                make_tree(root)
                build(root)
            r = self.run_tidy(str(first), cache)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("1 of 1 units checked", r.stdout)
            # The same sources in another folder: the pass holds.
            r = self.run_tidy(str(second), cache)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("0 of 1 units checked", r.stdout)
            # A header of the tree that the unit includes changed: checked again, and the
            # finding it brings fails the run.
            write(second, "src/take.hpp", "#pragma once\n#include <string>\n"
                  "inline std::string twice(std::string s) {\n"
                  "    std::string t = std::move(s);\n    return t + s;\n}\n")
            r = self.run_tidy(str(second), cache)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn("1 of 1 units checked", r.stdout)
            self.assertIn("bugprone-use-after-move", r.stdout)
            # The first clone's sources are unchanged: their pass still holds.
            r = self.run_tidy(str(first), cache)
            self.assertIn("0 of 1 units checked", r.stdout)


if __name__ == "__main__":
    unittest.main()
