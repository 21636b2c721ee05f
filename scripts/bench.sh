#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its own figures. The host benchmarks first, then the
# Cortex-M3 cost of the motor interrupts, counted on an emulated board (bench/m3, about two minutes).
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
cmake --preset target >/dev/null
cmake --build --preset target --target m3bench_motor.elf >/dev/null
echo "==> m3bench_motor (Cortex-M3 instruction counts and cycle estimates of the motor interrupts)"
python3 bench/m3/m3count.py build/target/bench/m3/harness/m3bench_motor.elf | grep -v '^rtrig '
