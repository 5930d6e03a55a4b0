#!/usr/bin/env python3
"""Runs clang-tidy with the checked-in .clang-tidy over the C++ sources of the tree, in parallel,
from the build's compile_commands.json; fails on any finding.

A translation unit is checked again only when something it depends on changed since it last
passed: its compile command, the .clang-tidy, the clang-tidy version or the contents of the
source and of every header of the tree it includes (the list comes from the build's own
dependency records, so the build must have run first, and must not run meanwhile: reading them
during a build can lose the build's own records). Paths enter the key relative to the tree and
the build folder, so a pass holds for every clone and build folder of the same sources: the
passes are kept in the user's cache folder (KELVO_TIDY_CACHE, else
$XDG_CACHE_HOME/kelvo-screenshot/tidy), one empty file per passing key, which clones and runs
at the same time can share.

    scripts/check-tidy.py [--root DIR] [--build-dir DIR] [--cache-dir DIR] [-j N] [--all] [PATH ...]

PATH limits the run to sources under those paths; --all ignores the kept passes; --root names
another tree (its own .clang-tidy and compile commands), for testing the check.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import time
from pathlib import Path

TREE = Path(__file__).resolve().parents[1]
# The C++ sources that clang-tidy reads: the libraries and programs. Tests and benchmarks are
# left out: they cost as much again to parse, and their faults show as failing tests.
SCOPE = ("base", "image", "framework", "platform", "plugins", "src", "config", "setup_wizard",
         "exit_survey", "tools")
EXTRA_ARGS = [
    # The compile commands are GCC's; clang does not know some of its warning options.
    "--extra-arg=-Wno-unknown-warning-option",
    # Asio 1.22 looks for clang's coroutines in libc++ only; libstdc++ has them too.
    "--extra-arg=-DASIO_HAS_CO_AWAIT=1",
]
# Kept passes that no run has met for this long are removed.
FORGET_AFTER_DAYS = 30
# Units that clang-tidy 14 itself cannot get through (it crashes), with the reason: left out
# until a newer clang-tidy reads them.
CANNOT_READ: dict[str, str] = {}


def find_tidy() -> str:
    for name in (os.environ.get("CLANG_TIDY", ""), "clang-tidy-14", "clang-tidy"):
        if name and shutil.which(name):
            return name
    sys.exit("clang-tidy not found: install clang-tidy-14 (scripts/install-deps.sh)")


def object_of(entry: dict) -> str:
    args = shlex.split(entry["command"])
    return args[args.index("-o") + 1] if "-o" in args else ""


def build_deps(build_dir: Path) -> dict[str, list[str]]:
    """Object file -> the files it was compiled from, as ninja recorded them."""
    out = subprocess.run(["ninja", "-C", str(build_dir), "-t", "deps"], capture_output=True,
                         text=True, check=False).stdout
    deps: dict[str, list[str]] = {}
    current: list[str] | None = None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            obj, _, state = line.partition(":")
            current = [] if "VALID" in state else None
            if current is not None:
                deps[obj] = current
        elif current is not None:
            current.append(line.strip())
    return deps


def default_cache_dir() -> Path:
    if os.environ.get("KELVO_TIDY_CACHE"):
        return Path(os.environ["KELVO_TIDY_CACHE"])
    cache = os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache"
    return Path(cache) / "kelvo-screenshot" / "tidy"


def unit_key(root: Path, build_dir: Path, entry: dict, deps: list[str] | None,
             common: bytes) -> str | None:
    """Digest of everything the unit's findings depend on, with the tree's and the build
    folder's paths replaced by placeholders; None when its headers are unknown."""
    if deps is None:
        return None

    def relative(text: str) -> str:
        # The build folder usually lies inside the tree: it is replaced first.
        return text.replace(str(build_dir), "<build>").replace(str(root), "<root>")

    h = hashlib.sha256(common)
    h.update(relative(entry["command"]).encode())
    h.update(relative(str(Path(entry["directory"]).resolve())).encode())
    for dep in sorted(set(deps) | {entry["file"]}):
        path = Path(dep)
        if not path.is_absolute():
            path = Path(entry["directory"]) / path
        path = Path(os.path.normpath(path))
        if root not in path.parents:
            continue  # system headers change with their packages only
        try:
            h.update(relative(str(path)).encode() + b"\0" + path.read_bytes())
        except OSError:
            return None
    return h.hexdigest()


class Passes:
    """The kept passes: a file per key, so that runs at the same time never lose each other's."""

    def __init__(self, folder: Path):
        self.folder = folder

    def _path(self, key: str) -> Path:
        return self.folder / key[:2] / key

    def has(self, key: str | None) -> bool:
        if key is None:
            return False
        try:
            os.utime(self._path(key))  # met now: kept for another FORGET_AFTER_DAYS
            return True
        except OSError:
            return False

    def add(self, key: str) -> None:
        path = self._path(key)
        try:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.touch()
        except OSError as e:
            print(f"clang-tidy: could not keep a pass in {self.folder}: {e}", file=sys.stderr)

    def forget_old(self) -> None:
        limit = time.time() - FORGET_AFTER_DAYS * 86400
        for path in self.folder.glob("??/*"):
            try:
                if path.stat().st_mtime < limit:
                    path.unlink()
            except OSError:
                pass


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", type=Path, default=TREE)
    ap.add_argument("--build-dir", type=Path)
    ap.add_argument("--cache-dir", type=Path, default=None,
                    help="where passes are kept (default: the user's cache folder)")
    # The cores this process may run on, not the machine's (taskset, CI limits).
    ap.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--all", action="store_true", help="check every unit again")
    ap.add_argument("paths", nargs="*", type=Path)
    args = ap.parse_args()

    root = args.root.resolve()
    build_dir = (args.build_dir or Path(os.environ.get("KELVO_BUILD_DIR", root / "build" / "ci")))
    build_dir = build_dir.resolve()
    commands = build_dir / "compile_commands.json"
    if not commands.is_file():
        sys.exit(f"{commands} is missing: configure and build first (cmake --preset ci)")
    tidy = find_tidy()
    version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
    common = version.encode() + (root / ".clang-tidy").read_bytes()

    limits = [p.resolve() for p in args.paths]
    entries = []
    for entry in json.loads(commands.read_text()):
        path = Path(entry["file"]).resolve()
        rel = path.relative_to(root) if root in path.parents else None
        if rel is None or rel.parts[0] not in SCOPE:
            continue
        if rel.as_posix() in CANNOT_READ:
            print(f"clang-tidy: {rel} left out: {CANNOT_READ[rel.as_posix()]}")
            continue
        if limits and not any(p == path or p in path.parents for p in limits):
            continue
        entries.append(entry)

    passes = Passes((args.cache_dir or default_cache_dir()).resolve())
    deps = build_deps(build_dir)
    keyed = [(e, unit_key(root, build_dir, e, deps.get(object_of(e)), common)) for e in entries]
    todo = [(e, k) for e, k in keyed if args.all or not passes.has(k)]

    def check(item):
        entry, key = item
        proc = subprocess.run([tidy, "-p", str(build_dir), "--quiet", *EXTRA_ARGS, entry["file"]],
                              capture_output=True, text=True)
        return entry, key, proc.returncode, proc.stdout + proc.stderr

    started = time.monotonic()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for entry, key, rc, output in pool.map(check, todo):
            if rc == 0:
                if key is not None:
                    passes.add(key)
                continue
            failed += 1
            lines = [l for l in output.splitlines()
                     if l and not l.endswith("generated.") and "Suppressed" not in l
                     and "Use -header-filter" not in l and "Use -system-headers" not in l]
            print("\n".join(lines))
    passes.forget_old()
    took = time.monotonic() - started
    print(f"clang-tidy: {len(todo)} of {len(entries)} units checked ({len(entries) - len(todo)} "
          f"unchanged since they passed) in {took:.0f} s with {args.jobs} jobs; "
          f"{failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
