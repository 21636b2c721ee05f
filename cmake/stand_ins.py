#!/usr/bin/env python3
"""Link options that route a test program's calls of firmware functions to its stand-ins.

A stand-in is a function of the same name and parameters in namespace stand_in, defined in the
test's sources. For each name the firmware's function and the stand-in are looked up in the
object files by their demangled signatures and the linker is told to call the stand-in instead
(--wrap, with the wrapped name bound to the stand-in). A name without a stand-in, or a stand-in
whose signature no longer matches a firmware function, stops the build with the reason.

usage: stand_ins.py NM OUT.rsp TEST_OBJECT_DIR NAMES -- FIRMWARE_OBJECTS...
NAMES is a comma-separated list of plain function names.
"""
import pathlib
import subprocess
import sys

PREFIX = "stand_in::"


def defined_functions(nm, objects):
    """(demangled, mangled) of every function defined in the objects."""
    found = []
    for chunk in range(0, len(objects), 200):
        part = objects[chunk:chunk + 200]
        mangled = subprocess.run([nm, "--defined-only", "-j", *part], check=True, capture_output=True, text=True).stdout
        demangled = subprocess.run([nm, "--defined-only", "-j", "-C", *part], check=True, capture_output=True, text=True).stdout
        for m, d in zip(mangled.splitlines(), demangled.splitlines()):
            if m and not m.endswith(":") and "(" in d:
                found.append((d, m))
    return found


def main(argv):
    nm, out, test_dir, names = argv[1:5]
    firmware_objects = argv[argv.index("--") + 1:]
    test_objects = sorted(str(p) for p in pathlib.Path(test_dir).rglob("*.o"))
    stand_ins = defined_functions(nm, test_objects)
    firmware = defined_functions(nm, firmware_objects)
    options, errors = [], []
    for name in names.split(","):
        mine = sorted({(d, m) for d, m in stand_ins if d.startswith(PREFIX + name + "(")})
        if len(mine) != 1:
            errors.append(f"{name}: expected one stand_in::{name} in the test's sources, found {len(mine)}")
            continue
        signature = mine[0][0][len(PREFIX):]
        real = sorted({m for d, m in firmware if d == signature})
        if len(real) != 1:
            candidates = sorted({d for d, _ in firmware if d.startswith(name + "(")}) or ["none"]
            errors.append(f"{name}: the stand-in {signature} matches no firmware function (the firmware has: "
                          + ", ".join(candidates) + ")")
            continue
        options += [f"-Wl,--wrap={real[0]}", f"-Wl,--defsym=__wrap_{real[0]}={mine[0][1]}"]
    if errors:
        sys.stderr.write("".join(f"stand-in error: {e}\n" for e in errors))
        return 1
    pathlib.Path(out).write_text("\n".join(options) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
