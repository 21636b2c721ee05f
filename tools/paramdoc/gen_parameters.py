#!/usr/bin/env python3
"""Writes docs/parameters.md from the firmware's own parameter table (the output of the param_table
host program) and the descriptions in tools/paramdoc/descriptions.py, or checks that the document
is up to date.

usage: gen_parameters.py (--param-table EXE | --table FILE.tsv) [--check] DOC.md
"""
import argparse
import difflib
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from descriptions import DESCRIPTIONS, GROUPS  # noqa: E402


def read_table(path):
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f if line.strip()]


def run_param_table(exe):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "table.tsv")
        r = subprocess.run([exe, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
        if r.returncode != 0:
            sys.exit(f"gen_parameters: {exe} failed ({r.returncode}): {r.stderr.strip()}")
        return read_table(out)


def short_float(text):
    """The shortest decimal that is the same single-precision number (9.99999975e-05 -> 0.0001)."""
    value = struct.unpack("f", struct.pack("f", float(text)))[0]
    for digits in range(1, 10):
        s = f"{value:.{digits}g}"
        if struct.unpack("f", struct.pack("f", float(s)))[0] == value:
            return s if "e" not in s else f"{float(s):f}".rstrip("0").rstrip(".")
    return text


def check_names(rows):
    known = {r["name"] for r in rows}
    missing = sorted(known - DESCRIPTIONS.keys())
    unknown = sorted(DESCRIPTIONS.keys() - known)
    problems = [f"no description for {n}" for n in missing] + [f"description of {n}, which the firmware does not have" for n in unknown]
    groups = {g for g, _ in GROUPS}
    problems += [f"{n}: unknown group {d[0]}" for n, d in DESCRIPTIONS.items() if d[0] not in groups]
    return problems


def flags(row):
    m, p = row["mutable"] == "1", row["persistent"] == "1"
    return ("writable" if m else "read-only") + (", persistent" if p else ", volatile")


def row_line(row):
    group, unit, meaning = DESCRIPTIONS[row["name"]]
    listed = f"#{row['list_index']}" if row["list_index"] != "-1" else "no"
    if row["type"] == "-":
        value = row["text"].replace("\\n", " ")
        value = f"`{value}`" if len(value) < 60 else "(text, see below)"
        return f"| `{row['name']}` | — | {value} | — | `{row['kind']}`, {flags(row)} | {listed} | — | {meaning} |"
    rng = "0 or 1" if row["type"] == "BOOL" else f"{short_float(row['min'])} to {short_float(row['max'])}"
    return (f"| `{row['name']}` | {unit} | {short_float(row['default'])} | {rng} | {row['type']}: `{row['kind']}`, "
            f"{flags(row)} | {listed} | restart | {meaning} |")


HEAD = """# Parameters and registers

Every setting of the controller is a named parameter of its store in flash, reachable on the bus as a
Cyphal register of the same name (`yakut register-access`, `tools/torvin-config`) and on the serial
console (`cfg get`, `cfg set`, `cfg list`). This page is generated from the firmware's own parameter
table by `tools/paramdoc/gen_parameters.py`; the descriptions live in `tools/paramdoc/descriptions.py`.
A test fails when the two disagree (`ctest -R parameters_doc`); after changing a parameter run

    build/host/tools/param_table /tmp/t.tsv && python3 tools/paramdoc/gen_parameters.py --table /tmp/t.tsv docs/parameters.md

**When a change takes effect.** A write changes the value in RAM only. Every module reads its
parameters once, when it starts, so a new value takes effect at the next start ("restart" below),
and it survives that start only when it was stored first: `yakut execute-command NODE store`
(accepted only while the motor is idle; status 5 otherwise) or `cfg save` on the console, then
`yakut execute-command NODE restart` or `reboot`. How the values are kept in flash, and what happens
when the stored image does not fit the firmware, is in [storage.md](storage.md).

**Writes that are refused** leave the old value and are not reported as an error: the response
carries the unchanged value. A value is refused when it is out of range, not a whole number for an
INT, not 0 or 1 for a BOOL, or of the wrong register kind (an INT takes `integer16/32/64` and
`natural16/32/64`, a FLOAT `real16/32/64`, a BOOL `bit`). `tools/torvin-config load` reads every
value back and names each refused one.

**The List** (`yakut register-list`) names {listed} registers ({listed_params} parameters and
{listed_types} type names); the other {unlisted} parameters (the
commutation, power stage, forced-rotation, speed controller and RC PWM parameters) are not listed but
work the same by name. Column "List" gives the index in the List, or "no". Every parameter reports
itself writable and persistent, so `yakut register-list N | yakut register-batch N --only=mp` exports
the listed ones; `tools/torvin-config dump N` exports all {count}.

Columns: unit, default, range (both ends included), store type and register kind with its flags,
List index, when a change takes effect, meaning.
"""


def render(rows):
    params = [r for r in rows if r["type"] != "-"]
    listed = sum(r["list_index"] != "-1" for r in rows)
    listed_params = sum(r["list_index"] != "-1" for r in params)
    out = [HEAD.format(listed=listed, listed_params=listed_params, listed_types=listed - listed_params, unlisted=sum(r["list_index"] == "-1" for r in params), count=len(params))]
    hazards = []
    for r in rows:
        meaning = DESCRIPTIONS[r["name"]][2]
        at = meaning.find("Hazard:")
        if at >= 0:
            hazards.append(f"- `{r['name']}`: {meaning[at + len('Hazard:'):].strip()}")
    out.append("## Hazards\n\n" + "\n".join(hazards) + "\n")
    for group, title in GROUPS:
        members = [r for r in rows if DESCRIPTIONS[r["name"]][0] == group]
        if not members:
            continue
        out.append(f"## {title}\n\n| Name | Unit | Default | Range | Type and register | List | Effect | Meaning |\n"
                   "|---|---|---|---|---|---|---|---|\n" + "\n".join(row_line(r) for r in members) + "\n")
    texts = [r for r in rows if r["type"] == "-" and len(r["text"].replace("\\n", " ")) >= 60]
    for r in texts:
        out.append(f"`{r['name']}` reads:\n\n" + "\n".join("    " + t for t in r["text"].split("\\n")) + "\n")
    order = ", ".join(f"`{r['name']}`" for r in params)
    out.append(f"## Storage order\n\nThe {len(params)} parameters in the order of the stored image (part of its format): "
               f"{order}.\n")
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    src = p.add_mutually_exclusive_group(required=True)
    src.add_argument("--param-table", metavar="EXE", help="the param_table program (build/host/tools/param_table)")
    src.add_argument("--table", metavar="FILE.tsv", help="its output, already written")
    p.add_argument("--check", action="store_true", help="compare with DOC.md instead of writing it; exit 1 on a difference")
    p.add_argument("doc", metavar="DOC.md")
    a = p.parse_args()
    rows = run_param_table(a.param_table) if a.param_table else read_table(a.table)
    problems = check_names(rows)
    if problems:
        sys.exit("gen_parameters: " + "; ".join(problems))
    text = render(rows)
    if not a.check:
        with open(a.doc, "w", encoding="utf-8") as f:
            f.write(text)
        return
    try:
        with open(a.doc, encoding="utf-8") as f:
            current = f.read()
    except OSError as e:
        sys.exit(f"gen_parameters: {e}")
    if current != text:
        sys.stdout.writelines(difflib.unified_diff(current.splitlines(True), text.splitlines(True), a.doc, "generated"))
        sys.exit(f"gen_parameters: {a.doc} does not match the firmware's parameters; regenerate it (see its head)")


if __name__ == "__main__":
    main()
