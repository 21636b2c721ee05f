#!/usr/bin/env bash
# Sets everything up and runs every test: unit and scenario tests, static analysis of the firmware
# and the libraries, the tests again under the sanitizers, the board build with its checks (the
# interrupt budget counted on an emulated Cortex-M3 among them), a short fuzz run and the peer
# tests against real Cyphal tools.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

jobs=$(nproc)
results=()
failed=0
step() {  # step NAME command...
  local name=$1; shift
  local t0=$SECONDS
  echo "==> $name"
  if "$@"; then results+=("PASS  $name ($((SECONDS - t0)) s)")
  else results+=("FAIL  $name ($((SECONDS - t0)) s)"); failed=1; fi
}

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"; }
unit_tests() { ctest --preset "$1" -j "$jobs" --timeout 300; }
# Every test program started directly, as a whole, as a developer runs it (ctest runs them case by
# case); the output of each is kept in build/host/whole-runs.
whole_test_programs() {
  local logs=build/host/whole-runs
  mkdir -p "$logs"
  xargs -P "$jobs" -I{} sh -c 'log="$2/$(basename "$1").log"
    "$1" >"$log" 2>&1 || { echo "FAIL $1 (run as a whole); the end of $log:"; tail -40 "$log"; exit 1; }' _ {} "$logs" \
    <build/host/test_programs.txt
}
fuzz_short() {
  local ok=0
  for f in build/fuzz/fuzzers/*; do
    [ -x "$f" ] || continue
    [ "${f%.log}" = "$f" ] || continue
    echo "fuzzing $(basename "$f")"
    "$f" -seed=1 -runs=20000 -max_len=512 >/dev/null 2>"$f.log" || { echo "fuzz failure in $f"; tail -20 "$f.log"; ok=1; }
  done
  return $ok
}
peer_tests() {
  [ -d tests/peer ] || { echo "no peer tests yet"; return 0; }
  CYPHAL_PATH=${CYPHAL_PATH:-$(cd .. && pwd)/shared/dsdl} TORVIN_SIM=$PWD/build/host/torvin-sim \
    .venv/bin/python -m pytest -q tests/peer
}

step "host build" build host
step "host tests" unit_tests host
step "host test programs, each run whole" whole_test_programs
step "format check (clang-format)" scripts/format.sh
step "static analysis (clang-tidy)" python3 scripts/tidy.py build/host -j "$jobs"
step "sanitizer build" build asan
step "sanitizer tests" unit_tests asan
step "board build" build target
step "board image checks" python3 tests/target/test_image.py build/target
step "board stack depth" python3 tests/target/test_stack.py build/target
step "board boot check (emulator)" python3 tests/target/test_boot.py build/target
step "interrupt counter self-test (emulator)" python3 bench/m3/test_m3count.py build/target
step "board interrupt budget (emulator)" python3 tests/target/test_budget.py build/target
step "fuzz build" build fuzz
step "fuzz run" fuzz_short
step "peer tests" peer_tests

echo
echo "==== summary ===="
printf '%s\n' "${results[@]}"
if [ $failed -ne 0 ]; then echo "RESULT: FAIL"; exit 1; fi
echo "RESULT: PASS"
