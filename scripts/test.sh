#!/usr/bin/env bash
# Runs the house checks (floors, formatting, clang-tidy) and every test of the suite: native
# unit and in-process tests (CTest), a short run of the fuzz targets, the pages' tests (Vitest
# and headless Chromium), and the end-to-end tests of the real programs under a private X
# display. Builds with the "test" preset first (KELVO_PRESET=ci turns warnings into errors).
set -uo pipefail
cd "$(dirname "$0")/.."

PRESET="${KELVO_PRESET:-test}"
export KELVO_BUILD_DIR="$PWD/build/$PRESET"
failed=()

step() {
  local name="$1"; shift
  echo "==> $name"
  local t0=$SECONDS
  if "$@"; then
    echo "<== $name: ok ($((SECONDS - t0)) s)"
  else
    echo "<== $name: FAILED ($((SECONDS - t0)) s)"
    failed+=("$name")
  fi
}

build() {
  cmake --preset "$PRESET" >/dev/null && cmake --build --preset "$PRESET"
}

step "layers (no include or link points up a floor)" python3 scripts/check-layers.py
step "C++ formatting (.clang-format)" scripts/check-format.sh
step "build ($PRESET)" build
if [[ " ${failed[*]} " == *" build ($PRESET) "* ]]; then
  echo "the build failed; no tests were run"
  exit 1
fi

step "clang-tidy (.clang-tidy)" python3 scripts/check-tidy.py --build-dir "$KELVO_BUILD_DIR"
step "native tests" ctest --test-dir "$KELVO_BUILD_DIR" --output-on-failure -j"$(nproc)"
step "fuzz targets (short run)" tests/fuzz/run.sh --smoke
step "page typecheck" bash -c "cd web && npm run --silent typecheck"
step "page lint" bash -c "cd web && npm run --silent lint"
step "page unit tests" bash -c "cd web && npm test --silent"
step "page tests (Chromium)" bash -c "cd web && npm run --silent test:pages"
step "end-to-end tests" python3 -m unittest discover -s tests/e2e -p 'test_*.py' -v

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed"
