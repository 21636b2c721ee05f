#!/usr/bin/env python3
"""Static analysis of the firmware and the libraries with clang-tidy (checks in .clang-tidy).

Takes the host build's compile database, keeps the firmware's and the libraries' own sources as
their targets compile them (the test rigs compile some of them again), drops the options only g++
knows, and runs clang-tidy over them in parallel. Fails on any finding.

Usage: scripts/tidy.py [BUILD_DIR] [-j JOBS]   (default build/host, one job per core)
"""

import argparse
import json
import os
import re
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS = ("firmware/CMakeFiles/torvin_fw.dir/", "firmware/CMakeFiles/torvin_fw_main.dir/", "lib/CMakeFiles/")
SOURCE_DIRS = tuple(os.path.join(REPO, d) + os.sep for d in ("firmware", "lib"))
GCC_ONLY_OPTIONS = ("-fno-tree-loop-distribute-patterns",)


def analysed_entries(database):
    for entry in database:
        output = re.search(r"\s-o\s+(\S+)", entry["command"])
        if not output or not output.group(1).startswith(TARGETS):
            continue
        source = os.path.realpath(entry["file"])
        if not source.startswith(SOURCE_DIRS) or f"{os.sep}tests{os.sep}" in source:
            continue  # the libraries' own tests are test code, not library code
        command = " ".join(w for w in entry["command"].split(" ") if w not in GCC_ONLY_OPTIONS)
        yield dict(entry, command=command)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=os.path.join(REPO, "build", "host"))
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()

    with open(os.path.join(args.build, "compile_commands.json"), encoding="utf-8") as f:
        entries = list(analysed_entries(json.load(f)))
    if not entries:
        print("tidy: no firmware or library sources in the compile database", file=sys.stderr)
        return 1
    tidy_dir = os.path.join(args.build, "tidy")
    os.makedirs(tidy_dir, exist_ok=True)
    with open(os.path.join(tidy_dir, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f, indent=1)

    print(f"tidy: {len(entries)} sources")
    result = subprocess.run(["run-clang-tidy", "-quiet", "-p", tidy_dir, "-j", str(args.jobs)],
                            cwd=REPO, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    # Only the findings: run-clang-tidy also echoes each command and the count of suppressed warnings.
    findings = [line for line in result.stdout.splitlines()
                if not line.startswith(("clang-tidy", "Suppressed", "Use -header-filter", "Running clang-tidy"))]
    if result.returncode != 0:
        print("\n".join(findings))
        print("tidy: findings (see above)")
        return 1
    print("tidy: no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
