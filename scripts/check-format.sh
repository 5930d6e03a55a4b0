#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what the checked-in .clang-format makes of it.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc' \
                       ':!:web/**' ':!:build/**')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} C++ files formatted as .clang-format says"
