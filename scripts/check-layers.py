#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder above it, or a target links one above it.

The floors, from the bottom:
  base       base/                       result type, log facade, geometry, small utilities
  image      image/                      pure pixel code
  framework  framework/                  the webview framework's core and its GTK backend
  platform   platform/                   Linux services
  plugins    plugins/                    the framework's plug-ins and the tray
  program    src/, config/, setup_wizard/, exit_survey/
                                         the programs
  tools      tools/                      build tools (they stand on the base only; the
                                         command typings writer reads the program's table)
  top        tests/, bench/              may use everything

Each floor may use the floors listed for it in ALLOWED. Internals stay inside their library: the
programs and the plug-ins include only the framework's public headers (framework/include), never
one of framework/src, and never call core() on an application or window handle; the programs
include only the plug-ins' public headers (plugins/include), never one of plugins/src. Includes
are resolved the way the compiler would find them (the including file's folder first, then the
include folders of the tree); headers that resolve to no file of the tree (system and generated headers) are not
checked. Targets are read from the CMakeLists files: a target's floor is the floor of the
folder that defines it, unless TARGET_FLOORS names it.

Inside the program kelvo-screenshot (src/) there are floors of its own, from the bottom:
  lib        src/lib/clock.*, src/lib/state.hpp
                               the program's clock and its one shared record (AppState): every
                               floor reaches them through the application; the record names the
                               features' types by declaration only
  services   src/utils/helper.*, src/utils/store.*
                               the monitor layout, child processes and the settings store, which
                               the window layer needs too
  window     src/window/       window services: builders, panels, toasts and modals, focus
  utils      src/utils/<feature>
                               feature logic; a feature is src/utils/<name>/ or src/utils/<name>.*
  commands   src/commands/<area>.cpp|hpp
                               the page commands, thin: they call the floors below
  setup      src/setup/        the start-up sequence, the tray and the global shortcuts
  assembly   src/main.cpp and the rest of src/lib
                               run(), the command table, the rules and the test hooks: what binds
                               every floor into one application
A file of src/ may include files of its own floor and of the floors below it, with two rules
along a floor:
  - a utils feature uses another feature only through its public headers (*.hpp, not a
    detail.hpp), and the features' uses form no cycle, so that they have an order of their own;
  - a command area includes no other area's header: a service that several commands need lives
    in the window layer or in a utils feature, and the commands call it there.
TEMPORARY lists the few includes that still break these rules, each with the reason it stays
for now; an entry that no longer matches an include is reported, so the list only shrinks.

Usage: scripts/check-layers.py [ROOT]   (exit status 1 on a finding)
"""
import pathlib
import re
import sys

ALLOWED = {
    "base": {"base"},
    "image": {"base", "image"},
    "framework": {"base", "image", "framework"},
    "platform": {"base", "image", "platform"},
    "plugins": {"base", "image", "framework", "platform", "plugins"},
    "program": {"base", "image", "framework", "platform", "plugins", "program"},
    "tools": {"base", "tools"},
    "top": {"base", "image", "framework", "platform", "plugins", "program", "tools", "top"},
}

# Longest prefix wins.
FOLDER_FLOORS = {
    "base": "base",
    "image": "image",
    "platform": "platform",
    "framework": "framework",
    "plugins": "plugins",
    "src": "program",
    "config": "program",
    "setup_wizard": "program",
    "exit_survey": "program",
    "tools": "tools",
    "tools/command_typings": "program",
    "tests": "top",
    "bench": "top",
}

# Targets whose sources lie in a folder of another floor.
# kelvo_asio wraps a header-only library for every floor.
TARGET_FLOORS = {"kelvo_asio": "base"}

# Where quoted includes are looked up, after the including file's own folder.
INCLUDE_ROOTS = [
    "base/include",
    "image/include",
    "platform/include",
    "framework/include",
    "framework/src",
    "plugins/include",
    "plugins/src",
    "src",
    "config/include",
    "tests",
    "tools",
]

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inc"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Floors that see the framework through its public headers only.
OUTSIDE_FRAMEWORK = {"program", "plugins"}
# The private folders of a library, and the floors that must not include from them.
INTERNALS = {
    "framework/src/": ("the framework", OUTSIDE_FRAMEWORK),
    "plugins/src/": ("the plug-ins", {"program"}),
}
# A call of core() on a handle (the framework's records behind it).
CORE_CALL_RE = re.compile(r"(?:\.|->)core\(\s*\)")
COMMENT_RE = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def longest_prefix(rel: str, table):
    """The value of the longest key of table that is rel or a folder holding it, else None."""
    best, value = -1, None
    for prefix, v in table.items():
        if (rel == prefix or rel.startswith(prefix + "/")) and len(prefix) > best:
            best, value = len(prefix), v
    return value


def floor_of(rel: str):
    return longest_prefix(rel, FOLDER_FLOORS)


def internal_of(target: str, floor: str):
    """The library whose private folder holds the target, when the floor may not include it."""
    for prefix, (library, outside) in INTERNALS.items():
        if target.startswith(prefix) and floor in outside:
            return library
    return None


def resolve(root: pathlib.Path, source: pathlib.Path, name: str):
    for base in [source.parent] + [root / r for r in INCLUDE_ROOTS]:
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve().relative_to(root)
    return None


def check_includes(root: pathlib.Path):
    findings = []
    for top in FOLDER_FLOORS:
        folder = root / top
        if not folder.is_dir() or "/" in top:
            continue
        for source in sorted(folder.rglob("*")):
            if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
                continue
            rel = source.relative_to(root).as_posix()
            floor = floor_of(rel)
            text = source.read_text(encoding="utf-8", errors="replace")
            if floor in OUTSIDE_FRAMEWORK:
                code = COMMENT_RE.sub(lambda c: re.sub(r"[^\n]", " ", c.group(0)), text)
                for m in CORE_CALL_RE.finditer(code):
                    line = code.count("\n", 0, m.start()) + 1
                    findings.append(
                        f"{rel}:{line}: the {floor} floor calls core(), the framework's "
                        "internals (use the public handles)"
                    )
            for m in INCLUDE_RE.finditer(text):
                target = resolve(root, source, m.group(1))
                if target is None:
                    continue
                inside = internal_of(target.as_posix(), floor)
                if inside:
                    line = text.count("\n", 0, m.start()) + 1
                    findings.append(
                        f"{rel}:{line}: the {floor} floor includes \"{m.group(1)}\" "
                        f"({target.as_posix()}, inside {inside})"
                    )
                    continue
                target_floor = floor_of(target.as_posix())
                if target_floor is None or target_floor in ALLOWED[floor]:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                findings.append(
                    f"{rel}:{line}: the {floor} floor includes \"{m.group(1)}\" "
                    f"({target.as_posix()}, {target_floor} floor above it)"
                )
    return findings


# The floors of src/, bottom first. Longest prefix wins.
SRC_FLOORS = ["lib", "services", "window", "utils", "commands", "setup", "assembly"]
SRC_FOLDER_FLOORS = {
    "src/lib": "assembly",
    "src/lib/clock.hpp": "lib",
    "src/lib/clock.cpp": "lib",
    "src/lib/state.hpp": "lib",
    "src/lib/events.hpp": "lib",
    "src/utils": "utils",
    "src/utils/helper.hpp": "services",
    "src/utils/helper.cpp": "services",
    "src/utils/store.hpp": "services",
    "src/utils/store.cpp": "services",
    "src/window": "window",
    "src/commands": "commands",
    "src/setup": "setup",
    "src/main.cpp": "assembly",
}

# (including file, included file) -> why the include stays for now. Each entry goes once its
# reason is gone.
TEMPORARY: dict = {}


def src_floor_of(rel: str):
    return longest_prefix(rel, SRC_FOLDER_FLOORS)


def feature_of(rel: str):
    """The utils feature of a file: src/utils/<name>/... or src/utils/<name>.<suffix>."""
    parts = rel.split("/")
    return parts[2].split(".")[0] if len(parts) > 2 else None


def area_of(rel: str):
    """The command area of a file: src/commands/<area>.<suffix>."""
    return pathlib.PurePosixPath(rel).stem


def src_finding(rel: str, target: str):
    """Why the include of target by rel breaks a floor of src/, or None."""
    floor, target_floor = src_floor_of(rel), src_floor_of(target)
    if floor is None or target_floor is None:
        return None
    rank, target_rank = SRC_FLOORS.index(floor), SRC_FLOORS.index(target_floor)
    if target_rank > rank:
        return f"{floor} floor of src/ includes the {target_floor} floor above it"
    if target_rank < rank:
        return None
    if floor == "utils" and feature_of(rel) != feature_of(target):
        if not target.endswith((".hpp", ".h")) or target.endswith("/detail.hpp"):
            return f"feature {feature_of(target)}'s private file (use its headers)"
    if floor == "commands" and area_of(rel) != area_of(target):
        return (f"command {area_of(rel)} includes command {area_of(target)} "
                "(commands call the window layer or utils, never each other)")
    return None


def check_src(root: pathlib.Path):
    findings = []
    used = set()
    features = {}  # feature -> {feature it includes: first place}
    folder = root / "src"
    sources = sorted(folder.rglob("*")) if folder.is_dir() else []
    for source in sources:
        if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
            continue
        rel = source.relative_to(root).as_posix()
        text = source.read_text(encoding="utf-8", errors="replace")
        for m in INCLUDE_RE.finditer(text):
            target = resolve(root, source, m.group(1))
            if target is None:
                continue
            target = target.as_posix()
            line = text.count("\n", 0, m.start()) + 1
            if src_floor_of(rel) == src_floor_of(target) == "utils":
                a, b = feature_of(rel), feature_of(target)
                if a != b:
                    features.setdefault(a, {}).setdefault(b, f"{rel}:{line}")
            why = src_finding(rel, target)
            if why is None:
                continue
            if (rel, target) in TEMPORARY:
                used.add((rel, target))
                continue
            findings.append(f"{rel}:{line}: includes \"{m.group(1)}\" ({target}): the {why}")
    for rel, target in sorted(set(TEMPORARY) - used):
        if (root / rel).is_file():
            findings.append(f"{rel}: TEMPORARY allows its include of {target}, which is gone "
                            "or allowed now: remove the entry")
    findings += feature_cycles(features)
    return findings


def feature_cycles(features):
    """One finding per cycle among the utils features, naming an include on it."""
    findings, done, path = [], set(), []

    def visit(feature):
        if feature in path:
            cycle = path[path.index(feature):] + [feature]
            places = ", ".join(features[a][b] for a, b in zip(cycle, cycle[1:]))
            findings.append(f"the utils features use each other in a cycle: "
                            f"{' -> '.join(cycle)} ({places})")
            return
        if feature in done:
            return
        path.append(feature)
        for used in sorted(features.get(feature, {})):
            visit(used)
        path.pop()
        done.add(feature)

    for feature in sorted(features):
        visit(feature)
    return findings


TARGET_DEF_RE = re.compile(r"\badd_(?:library|executable)\s*\(\s*([A-Za-z0-9_]+)")
LINK_RE = re.compile(r"\btarget_link_libraries\s*\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)


def check_targets(root: pathlib.Path):
    defined = {}  # target -> (floor, file)
    links = []  # (target, linked, file)
    for cml in sorted(root.rglob("CMakeLists.txt")):
        rel = cml.relative_to(root).as_posix()
        if rel.startswith(("build/", "web/")) or "/node_modules/" in rel:
            continue
        text = cml.read_text(encoding="utf-8", errors="replace")
        text = re.sub(r"#[^\n]*", "", text)
        folder = cml.parent.relative_to(root).as_posix()
        for m in TARGET_DEF_RE.finditer(text):
            name = m.group(1)
            defined[name] = (TARGET_FLOORS.get(name) or floor_of(folder) or "top", rel)
        for m in LINK_RE.finditer(text):
            for word in m.group(2).split():
                links.append((m.group(1), word, rel))
    findings = []
    for target, linked, rel in links:
        if target not in defined or linked not in defined:
            continue
        floor, linked_floor = defined[target][0], defined[linked][0]
        if linked_floor not in ALLOWED[floor]:
            findings.append(
                f"{rel}: {target} ({floor} floor) links {linked} ({linked_floor} floor above it)"
            )
    return findings


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    root = root.resolve()
    findings = check_includes(root) + check_src(root) + check_targets(root)
    for f in findings:
        print(f)
    if findings:
        print(f"{len(findings)} dependencies point up a floor")
        return 1
    print("every include and link points down or along its floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
