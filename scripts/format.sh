#!/usr/bin/env bash
# Checks that every C++ source of the project is formatted by .clang-format (the test command runs
# this); with --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z '*.cpp' '*.h' | xargs -0 -P "$(nproc)" -n 16 clang-format "${mode[@]}"
