#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --no-python
cmake --preset host >/dev/null
cmake --build --preset host --target benchmarks >/dev/null
for b in build/host/bench/bench_* build/host/lib/*_bench; do
  [ -x "$b" ] || continue
  echo "==> $(basename "$b")"
  "$b"
done
