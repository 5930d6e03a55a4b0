#!/usr/bin/env python3
"""Start of kelvo-screenshot (test build, private Xvfb) with a large settings store: process
start to the main page's page_loaded signal, for stores of 1, 10 and 50 MB of two shapes (many
small keys; one large value), against an empty store in the same run. The start must grow no
worse than linearly with the store's size: the table shows the time each megabyte adds.

  python3 bench/store_start_bench.py [--sizes 1,10,50] [--shapes keys,value] [--repeat 3]

Point KELVO_BUILD_DIR at another build to measure it (for instance one of an older commit)."""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program  # noqa: E402

IDENTIFIER = "com.kelvoscreenshot.app"


def store_text(shape, megabytes):
    size = int(megabytes * 1024 * 1024)
    if shape == "keys":  # members of about 60 bytes
        return json.dumps({f"key_{i:08d}": "v" * 40 for i in range(size // 60)})
    if shape == "value":
        return json.dumps({"big": "x" * size})
    return "{}"


def start_ms(display, text):
    p = Program(display, ["--autostart"])
    try:
        app_data = p.home / ".config" / IDENTIFIER
        app_data.mkdir(parents=True, exist_ok=True)
        (app_data / "store.json").write_text(text)
        t0 = time.monotonic()
        p.start(wait_loaded=False)
        p.wait_page_loaded("main", timeout=900)
        return (time.monotonic() - t0) * 1000
    finally:
        p.stop()
        p.cleanup()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1,10,50")
    ap.add_argument("--shapes", default="keys,value")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    sizes = [float(s) for s in args.sizes.split(",")]
    rows = []
    with Display() as d:
        base = statistics.median(start_ms(d, "{}") for _ in range(args.repeat))
        for shape in args.shapes.split(","):
            for mb in sizes:
                text = store_text(shape, mb)
                ms = statistics.median(start_ms(d, text) for _ in range(args.repeat))
                rows.append({"shape": shape, "mb": mb, "start_ms": ms,
                             "added_ms_per_mb": (ms - base) / mb})
    print(f"{'store':>14} {'start (ms)':>11} {'added per MB (ms)':>18}")
    print(f"{'empty':>14} {base:11.0f} {'':>18}")
    for r in rows:
        print(f"{r['shape'] + ' ' + format(r['mb'], 'g') + ' MB':>14} {r['start_ms']:11.0f} "
              f"{r['added_ms_per_mb']:18.1f}")
    print(json.dumps({"empty_ms": base, "rows": rows}))


if __name__ == "__main__":
    main()
