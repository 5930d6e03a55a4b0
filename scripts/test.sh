#!/usr/bin/env bash
# Runs the house checks (floors, formatting, clang-tidy) and every test of the suite: native
# unit and in-process tests (CTest), a short run of the fuzz targets, the pages' tests (Vitest
# and headless Chromium), and the end-to-end tests of the real programs under private X
# displays. Builds with the "test" preset first (KELVO_PRESET=ci turns warnings into errors).
#
# After the build, independent groups of steps run side by side from four cores on (each
# group's steps one after another): they share no files, displays or ports. A step's output is printed whole when it
# ends, with its time; the end lists every step's time and the total.
set -uo pipefail
cd "$(dirname "$0")/.."

PRESET="${KELVO_PRESET:-test}"
export KELVO_BUILD_DIR="$PWD/build/$PRESET"
# The cores this run may use (taskset and cgroup limits included), for every step's parallelism.
CORES=$(nproc)
# Chromium page files at a time: one on small machines, where the end-to-end tests beside them
# fill the cores already.
export KELVO_PAGE_JOBS="${KELVO_PAGE_JOBS:-$(( CORES >= 8 ? CORES / 4 : 1 ))}"
started=$SECONDS
results=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-test.XXXXXX")
trap 'rm -rf "$results"' EXIT

# step NAME COMMAND...: runs a step, prints its output and time, records its result.
step() {
  local name="$1"; shift
  local id t0 status
  id=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '_')
  t0=$SECONDS
  echo "==> $name (started at $((t0 - started)) s)"
  "$@" >"$results/$id.out" 2>&1
  status=$?
  {
    flock 9
    echo "---- $name"
    cat "$results/$id.out"
    if [ $status -eq 0 ]; then
      echo "<== $name: ok ($((SECONDS - t0)) s)"
    else
      echo "<== $name: FAILED ($((SECONDS - t0)) s)"
    fi
  } 9>"$results/print.lock"
  printf '%s\t%s\t%s\n' "$name" "$status" "$((SECONDS - t0))" >>"$results/steps.tsv"
  return $status
}

build() {
  cmake --preset "$PRESET" >/dev/null && cmake --build --preset "$PRESET"
}

step "layers (no include or link points up a floor)" python3 scripts/check-layers.py
step "C++ formatting (.clang-format)" scripts/check-format.sh
if ! step "build ($PRESET)" build; then
  echo "the build failed; no tests were run"
  exit 1
fi

end_to_end() {
  step "end-to-end tests" python3 tests/e2e/run.py
}
pages() {
  step "page typecheck" bash -c "cd web && npm run --silent typecheck"
  step "page lint" bash -c "cd web && npm run --silent lint"
  step "page unit tests" bash -c "cd web && npm test --silent"
  step "page tests (Chromium)" bash -c "cd web && npm run --silent test:pages"
}
native() {
  step "clang-tidy (.clang-tidy)" python3 scripts/check-tidy.py --build-dir "$KELVO_BUILD_DIR"
  step "native tests" ctest --test-dir "$KELVO_BUILD_DIR" --output-on-failure -j"$CORES"
  step "fuzz targets (short run)" tests/fuzz/run.sh --smoke
}
if [ "$CORES" -ge 4 ]; then
  # The end-to-end tests take longest and wait on the programs much of the time, so they start
  # first and the other groups fill the cores beside them.
  end_to_end & pages & native & wait
else
  # On one or two cores every group keeps the cores busy: side by side they ended only a few
  # minutes sooner, and the programs under test then waited far longer than on a busy machine
  # with more cores.
  native
  pages
  end_to_end
fi

echo
echo "step times:"
failed=()
while IFS=$'\t' read -r name status took; do
  printf '  %6s s  %-4s  %s\n' "$took" "$([ "$status" -eq 0 ] && echo ok || echo FAIL)" "$name"
  [ "$status" -eq 0 ] || failed+=("$name")
done <"$results/steps.tsv"
echo "total: $((SECONDS - started)) s on $CORES cores"

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
