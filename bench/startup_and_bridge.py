#!/usr/bin/env python3
"""Whole-program timings of kelvo-screenshot under a private Xvfb (test build):
- process start to the main page's page_loaded signal;
- round trip of a page call with a small payload and with a 5 MB payload
  (page -> native -> page, measured in the page with performance.now()).
Prints medians and a JSON line for later comparisons."""

import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from harness import Display, Program  # noqa: E402

ROUND_TRIP = """
const payload = %(payload)s;
const times = [];
for (let i = 0; i < %(n)d; i++) {
  const t0 = performance.now();
  await window.__KELVO_INTERNALS__.invoke('plugin:kelvo-test|echo', {value: payload});
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
return times;
"""


def main():
    starts = []
    small = big = None
    with Display() as d:
        for i in range(5):
            p = Program(d)
            t0 = time.monotonic()
            p.start(wait_loaded=False)
            p.wait_page_loaded("main", timeout=60)
            starts.append((time.monotonic() - t0) * 1000)
            if i == 0:
                small = p.control.eval(ROUND_TRIP % {"payload": "{a: 1, b: 'x'}", "n": 200})
                big = p.control.eval(ROUND_TRIP % {"payload": "'k'.repeat(5 * 1024 * 1024)",
                                                   "n": 10}, timeout_ms=120000)
            p.stop()
            p.cleanup()
    result = {
        "start_to_main_loaded_ms": statistics.median(starts),
        "invoke_small_ms_median": statistics.median(small),
        "invoke_small_ms_p95": small[int(len(small) * 0.95) - 1],
        "invoke_5mb_ms_median": statistics.median(big),
    }
    for k, v in result.items():
        print(f"{k:32s} {v:9.2f}")
    print(json.dumps(result))


if __name__ == "__main__":
    main()
