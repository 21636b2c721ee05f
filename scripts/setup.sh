#!/usr/bin/env bash
# Installs what the build and the tests need, quickly when it is all there already:
# Debian packages (with sudo when not root) and a project virtual environment with pinned PyPI
# packages. Usage: scripts/setup.sh [--no-python]
set -euo pipefail
cd "$(dirname "$0")/.."

want_python=1
[ "${1:-}" = "--no-python" ] && want_python=0

packages=(cmake ninja-build g++ libgtest-dev gcc-arm-none-eabi libnewlib-arm-none-eabi
          libstdc++-arm-none-eabi-newlib qemu-system-arm clang libclang-rt-14-dev clang-tidy clang-format python3-venv)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # python3-venv is not needed where the Python in use already has venv and ensurepip.
    if [ "$p" = python3-venv ] && python3 -c 'import venv, ensurepip' 2>/dev/null; then continue; fi
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ "$want_python" = 1 ] && [ -f requirements.txt ]; then
  stamp=.venv/.requirements.sha256
  sum=$(sha256sum requirements.txt | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    echo "setup: preparing the Python environment in .venv"
    python3 -m venv .venv
    .venv/bin/pip install -q --disable-pip-version-check -r requirements.txt
    echo "$sum" > "$stamp"
  fi
fi
