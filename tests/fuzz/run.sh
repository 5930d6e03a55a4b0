#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each of them from the seeds in
# tests/fuzz/corpus/<target> (new inputs go to a scratch folder, the tree is not changed).
#   run.sh --smoke        three seconds per target (the test command runs this)
#   run.sh --runs N       N executions per target
#   run.sh --seconds S    S seconds per target
# Extra arguments after "--" go to libFuzzer. A crash ends the run with its input kept in
# build/fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/../.."

mode=(-max_total_time=3)
targets=(args assets bridge zip gbk progress stitcher)
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) mode=(-max_total_time=3); shift ;;
    --runs) mode=(-runs="$2"); shift 2 ;;
    --seconds) mode=(-max_total_time="$2"); shift 2 ;;
    --only) targets=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
BUILD=build/fuzz
cmake -S tests/fuzz -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD"
mkdir -p "$BUILD/crashes"

for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  # The files a target writes as it runs (archives unpacked, progress files): in memory when
  # the machine has it.
  work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
  trap 'rm -rf "$scratch" "$work"' EXIT
  echo "== fuzz_$t ${mode[*]}"
  KELVO_FUZZ_SCRATCH="$work" "$BUILD/fuzz_$t" "${mode[@]}" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$BUILD/crashes/$t-" "$@" "$scratch" "tests/fuzz/corpus/$t" 2>&1 |
    grep -E "^(#[0-9]+.*(DONE|pulse)|Done|stat::number_of_executed_units|==[0-9]+==|SUMMARY)" || true
  status=${PIPESTATUS[0]}
  rm -rf "$scratch" "$work"
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$t failed (exit $status); the input is in $BUILD/crashes" >&2
    exit 1
  fi
done
