#!/usr/bin/env bash
# Longer fuzz runs than the test script's short step: every target for SECONDS (default 300) on
# NPROC workers, with a corpus per target kept in build/fuzz/corpus so that later runs go on from
# there. Findings are written as build/fuzz/findings/TARGET/crash-*; the exit status is 1 if any.
#   fuzz/run-long.sh [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$(nproc)" >/dev/null || exit 1
found=0
for f in build/fuzz/fuzzers/*; do
  [ -x "$f" ] && [ "${f%.log}" = "$f" ] || continue
  name=$(basename "$f")
  mkdir -p "build/fuzz/corpus/$name" "build/fuzz/findings/$name"
  echo "==> $name ($seconds s)"
  "$f" -max_total_time="$seconds" -max_len=2048 -fork="$(nproc)" -ignore_crashes=1 \
    -artifact_prefix="build/fuzz/findings/$name/" "build/fuzz/corpus/$name" >"build/fuzz/findings/$name.log" 2>&1
  if compgen -G "build/fuzz/findings/$name/crash-*" >/dev/null; then
    echo "    findings in build/fuzz/findings/$name"
    found=1
  fi
done
exit $found
