#!/usr/bin/env bash
# Sets everything up, builds the simulator and runs it: `scripts/run-sim.sh [torvin-sim options]`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --no-python
cmake --preset host >/dev/null
cmake --build --preset host --target torvin-sim >/dev/null
exec build/host/torvin-sim "$@"
