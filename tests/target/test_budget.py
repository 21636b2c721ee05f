#!/usr/bin/env python3
"""Interrupt budget of the motor code, from exact instruction counts on an emulated Cortex-M3.

Runs the interrupt cost benchmark (bench/m3/harness, m3bench_motor.elf) once under QEMU with
bench/m3/m3count.py and checks:

- The real-time rig computed on the emulated board what the replay fixture recorded on the host:
  the scenario lines exactly, the window and total lines in every field but the report hash (the
  board build prints no reports), line for line and as many lines.
- What was measured is what the board runs: every function of the firmware that executed inside a
  measured call has the same instructions in torvin.elf, after normalising what two links must
  place differently (branch targets as symbol plus offset, veneers as the function they lead to,
  literal pool words that address data, code or peripherals as what they address, comments).
- Every ADC interrupt path the harness declares ran, the run had no protocol error, and the worst
  estimated cycles of each ADC path fit in one PWM period at 60 kHz (1200 cycles at 72 MHz): the
  board must be done with one sample, the fit included, before the next one arrives.

Usage: test_budget.py [BUILD_DIR]   (default build/target; TORVIN_TARGET_BUILD overrides)
"""

import bisect
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("TORVIN_TARGET_BUILD", os.path.join(REPO, "build", "target"))
M3COUNT = os.path.join(REPO, "bench", "m3", "m3count.py")
FIXTURE = os.path.join(REPO, "tests", "rtrig", "replay.fixture")
RIG_HEADER = os.path.join(REPO, "tests", "rtrig", "rig.h")
HARNESS = os.path.join(REPO, "bench", "m3", "harness", "harness_main.cpp")
QEMU = "qemu-system-arm"


def image_elf():
    return os.path.join(BUILD, "torvin.elf")


def bench_elf():
    return os.path.join(BUILD, "bench", "m3", "harness", "m3bench_motor.elf")


CPU_HZ = 72_000_000
PWM_HZ = 60_000
PERIOD_CYCLES = CPU_HZ // PWM_HZ
ADC_PATH_LAST = 31
MEASURED_END = 0x00200000  # the benchmark's harness links above, unlogged
PERIPHERALS = (0x40000000, 0x40040000)
BENCH_WINDOW = 0x20000000  # where the benchmark keeps its copy of the peripheral space
# Compiler runtime and C library: not built from this tree, linked from the toolchain.
LIBRARY_NAMES = {"memcpy", "memmove", "memset", "memcmp", "strlen", "strcmp", "strncmp", "strcpy", "strncpy",
                 "abs", "labs", "abort"}


def is_library(name):
    return name.startswith("__") or name in LIBRARY_NAMES


def tool(name, *args):
    return subprocess.run(["arm-none-eabi-" + name, *args], check=True, capture_output=True, text=True).stdout


def demangle(names):
    return subprocess.run(["arm-none-eabi-c++filt"], input="\n".join(names) + "\n", check=True, capture_output=True,
                          text=True).stdout.splitlines()


# ---- images and the normalisation of their disassembly -------------------------------------------------

SYMBOL_RE = re.compile(r"^([0-9a-f]{8}) (.{7}) (\S+)\t([0-9a-f]{8}) (?:\.hidden |\.protected |\.internal )?(.+)$")
LINE_RE = re.compile(r"^\s*([0-9a-f]+):\t(.*)$")
TARGET_RE = re.compile(r"\b([0-9a-f]+) <([^>]*)>")
VENEER_RE = re.compile(r"^__(.+)_veneer$")
PC_LOAD_RE = re.compile(r"\[pc, #(-?\d+)\]")


class Image:
    """The symbols, the allocated ranges and the disassembly of one linked ELF.

    functions, objects: (address, size, name); ranges: (start, end) of allocated sections; window:
    where this link keeps the peripheral space, if not at 0x40000000; listing: objdump -d lines."""

    def __init__(self, functions, objects, ranges, listing, window=None):
        self.functions = sorted(functions)
        self.starts = [f[0] for f in self.functions]
        self.objects = sorted(objects)
        self.object_starts = [o[0] for o in self.objects]
        self.ranges = ranges
        self.window = window
        self.lines = []  # (address, text), in address order
        for line in listing.splitlines():
            m = LINE_RE.match(line)
            if m:
                self.lines.append((int(m.group(1), 16), m.group(2)))
        self.lines.sort()
        self.line_addresses = [a for a, _ in self.lines]

    @classmethod
    def from_elf(cls, path, window=None):
        functions, objects = [], []
        for line in tool("objdump", "-t", path).splitlines():
            m = SYMBOL_RE.match(line)
            if not m:
                continue
            address, flags, size, name = int(m.group(1), 16), m.group(2), int(m.group(4), 16), m.group(5)
            if flags[6] == "F" or VENEER_RE.match(name):
                functions.append((address, size, name))
            elif flags[6] == "O" and size:
                objects.append((address, size, name))
        ranges = []
        headers = tool("objdump", "-h", path).splitlines()
        for i, line in enumerate(headers):
            parts = line.split()
            if len(parts) >= 7 and parts[0].isdigit() and i + 1 < len(headers) and "ALLOC" in headers[i + 1]:
                start = int(parts[3], 16)
                ranges.append((start, start + int(parts[2], 16), parts[1]))
        listing = tool("objdump", "-d", "--no-show-raw-insn", path)
        return cls(functions, objects, [(a, b) for a, b, _ in ranges], listing, window), ranges

    def copies(self, name):
        return [f for f in self.functions if f[2] == name]

    def code_name(self, address):
        """The function an address lies in, as name+offset; a veneer stands for its function. The
        innermost function wins, the smallest name among aliases, so that two links agree."""
        k = bisect.bisect_right(self.starts, address)
        inside = [f for f in self.functions[max(0, k - 16):k] if address < f[0] + f[1]]
        if not inside:
            return None
        start, _, name = min(inside, key=lambda f: (-f[0], f[2]))
        veneer = VENEER_RE.match(name)
        if veneer:
            return veneer.group(1)
        return name + ("+%#x" % (address - start) if address != start else "")

    def literal(self, value):
        """What a literal pool word stands for in this link: ("periph", STM32 address), ("code",
        name+offset) for a Thumb code address, ("data", name, offset), ("addr",) for an address
        without a symbol, or ("const", value)."""
        if self.window is not None and self.window <= value < self.window + PERIPHERALS[1] - PERIPHERALS[0]:
            return ("periph", value - self.window + PERIPHERALS[0])
        if PERIPHERALS[0] <= value < PERIPHERALS[1]:
            return ("periph", value)
        if value & 1:
            k = bisect.bisect_right(self.starts, value & ~1) - 1
            if k >= 0 and self.starts[k] == value & ~1:
                return ("code", self.code_name(value & ~1))
        k = bisect.bisect_right(self.object_starts, value) - 1
        if k >= 0 and value < self.objects[k][0] + self.objects[k][1]:
            # The smallest name among objects that start at the same address.
            start = self.objects[k][0]
            name = min(o[2] for o in self.objects if o[0] == start)
            return ("data", name, value - start)
        if any(a <= value < b for a, b in self.ranges):
            return ("addr",)
        return ("const", value)

    def body(self, start, size):
        """Disassembly lines of [start, start + size)."""
        lo = bisect.bisect_left(self.line_addresses, start)
        hi = bisect.bisect_left(self.line_addresses, start + size)
        return self.lines[lo:hi]


Entry = collections.namedtuple("Entry", "offset text word")  # word: (raw value, literal) or None


def peripheral_immediate(mnemonic, operands, image):
    """An immediate that builds a peripheral address (mov of a whole address, movt of its upper half)
    as the STM32 address, whichever copy of the peripheral space the link addresses."""
    m = re.search(r"#(-?\d+)$", operands)
    if image.window is None or not m or mnemonic.split(".")[0] not in ("mov", "movs", "movt"):
        return operands
    value = int(m.group(1)) & 0xFFFFFFFF
    span = PERIPHERALS[1] - PERIPHERALS[0]
    if mnemonic.startswith("movt"):
        if image.window >> 16 <= value < (image.window + span) >> 16:
            value = value - (image.window >> 16) + (PERIPHERALS[0] >> 16)
    elif image.window <= value < image.window + span:
        value = value - image.window + PERIPHERALS[0]
    return operands[:m.start()] + "#%d" % value


def normalise(lines, start, image):
    """A function's disassembly as entries that two links of the same code agree on: addresses of
    branch targets become symbol+offset, comments go, literal words keep their value and what they
    stand for in this link (see words_equal)."""
    out = []
    words = {}
    for address, text in lines:
        m = re.match(r"^\.word\s+0x([0-9a-f]+)", text)
        if m:
            words[address] = int(m.group(1), 16)
    for address, text in lines:
        text = re.sub(r"\s*@.*$", "", text).strip()
        parts = text.split("\t", 1)
        mnemonic, operands = parts[0].strip(), parts[1].strip() if len(parts) > 1 else ""
        if mnemonic == ".word":
            value = int(operands, 16)
            out.append(Entry(address - start, ".word", (value, image.literal(value))))
            continue

        def target(m):
            name = image.code_name(int(m.group(1), 16))
            if name is None:  # outside every sized function: objdump's name, veneers resolved
                name = m.group(2)
                veneer = VENEER_RE.match(name.split("+")[0])
                name = veneer.group(1) if veneer else name
            return "<%s>" % name

        operands = TARGET_RE.sub(target, operands)
        operands = peripheral_immediate(mnemonic, operands, image)
        pool = PC_LOAD_RE.search(operands)
        if pool and mnemonic.startswith("ldr"):
            # A literal load names the word it loads, not where the pool happens to lie.
            value = words.get(((address + 4) & ~3) + int(pool.group(1)))
            if value is not None:
                operands = operands[:pool.start()] + "=" + operands[pool.end():]
                out.append(Entry(address - start, mnemonic + " " + operands, (value, image.literal(value))))
                continue
        out.append(Entry(address - start, (mnemonic + " " + operands).strip(), None))
    return out


def words_equal(a, b):
    """Two literal words agree when they hold the same value, or when both are addresses of the same
    thing (the same symbol and offset, the same peripheral register, or both a place without a
    symbol, such as a string)."""
    (va, la), (vb, lb) = a, b
    if va == vb:
        return True
    return la[0] != "const" and lb[0] != "const" and la == lb


def first_difference(a, b):
    """None if two normalised bodies agree, else (index, entry of a or None, entry of b or None)."""
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else None
        y = b[i] if i < len(b) else None
        if x is None or y is None or x.text != y.text or (x.word is not None and not words_equal(x.word, y.word)):
            return i, x, y
    return None


def masked(body):
    """A body with branch offsets masked: where two bodies differ in layout, the first difference in
    shape is the cause and a shifted target only its consequence."""
    return [e._replace(text=re.sub(r"<([^<>+]+)\+0x[0-9a-f]+>", r"<\1+?>", e.text)) for e in body]


def meaning(literal):
    kind = literal[0]
    if kind == "periph":
        return "peripheral %#010x" % literal[1]
    if kind == "data":
        return literal[1] + ("+%#x" % literal[2] if literal[2] else "")
    if kind == "code":
        return literal[1]
    return "an address" if kind == "addr" else "a constant"


def describe(entry):
    if entry is None:
        return "(end of function)"
    text = "+%#x: %s" % (entry.offset, entry.text)
    if entry.word is not None:
        text += ("" if text.endswith("=") else " ") + "%#010x (%s)" % (entry.word[0], meaning(entry.word[1]))
    return text


def compare_copies(name, measured, board):
    """Each measured copy of a function (one per object, for internal linkage) needs its own identical
    copy in the board image. Returns a message per copy that has none, with the first differing
    instruction against the board copy that agrees longest."""
    problems = []
    free = list(board)
    for body in measured:
        match = next((i for i, other in enumerate(free) if first_difference(body, other) is None), None)
        if match is not None:
            free.pop(match)
            continue
        if not board:
            problems.append("%s: not in the board image" % name)
            continue
        diffs = [first_difference(body, other) for other in board]
        if None in diffs:
            problems.append("%s: %d copies measured, fewer identical ones in the board image" % (name, len(measured)))
            continue
        closest = max(range(len(board)), key=lambda k: diffs[k][0])
        i, x, y = first_difference(masked(body), masked(board[closest])) or diffs[closest]
        problems.append("%s: instruction %d differs: benchmark %s, board %s" % (name, i, describe(x), describe(y)))
    return problems


# ---- the run ----------------------------------------------------------------------------------------------


def run_m3count(elf):
    """Runs the benchmark once; returns (exit status, JSON results or None, stdout, stderr)."""
    with tempfile.TemporaryDirectory(prefix="test_budget-") as tmp:
        out = os.path.join(tmp, "m3count.json")
        proc = subprocess.run([sys.executable, M3COUNT, elf, "--json", out, "--period-cycles", str(PERIOD_CYCLES)],
                              capture_output=True, text=True)
        results = None
        if os.path.exists(out):
            with open(out) as f:
                results = json.load(f)
        return proc.returncode, results, proc.stdout, proc.stderr


def declared_paths():
    """Path ids the harness declares, from its PATHS table and the rig's enumeration."""
    with open(RIG_HEADER) as f:
        ids = {name: int(v) for name, v in re.findall(r"\b(PATH_\w+)\s*=\s*(\d+)", f.read())}
    with open(HARNESS) as f:
        table = re.search(r"PATHS\[\]\s*=\s*\{([^}]*)\}", f.read())
    names = re.findall(r"rtrig::(PATH_\w+)", table.group(1)) if table else []
    return {ids[n] for n in names if n in ids}


def fixture_lines(text):
    return [line.strip() for line in text.splitlines() if line.strip()]


def rig_lines(stdout, stderr):
    """The rig's lines as the harness printed them (semihosting output arrives on either stream)."""
    lines = []
    for stream in (stdout, stderr):
        lines += [line[len("rtrig "):].strip() for line in stream.splitlines() if line.startswith("rtrig ")]
    return lines


def fixture_mismatches(expected, actual, limit=10):
    """Differences between the fixture and the board's rig lines: scenario lines exactly, window and
    total lines in every field but the last (the report hash)."""
    problems, scenario = [], "?"
    for n, (want, got) in enumerate(zip(expected, actual), 1):
        w, g = want.split(), got.split()
        if w[0] == "scenario":
            scenario = " ".join(w[1:])
            same = w == g
        elif w[0] in ("window", "total") and len(w) == 7:
            same = len(g) == 7 and w[:6] == g[:6]
        else:
            problems.append("fixture line %d is malformed: %r" % (n, want))
            continue
        if not same:
            problems.append("line %d (scenario %s): fixture %r, board %r" % (n, scenario, want, got))
            if len(problems) >= limit:
                break
    if len(expected) != len(actual):
        problems.append("the fixture has %d lines, the board printed %d" % (len(expected), len(actual)))
    return problems


class BudgetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (bench_elf(), image_elf()):
            if not os.path.exists(path):
                raise RuntimeError("%s is missing: cmake --preset target && cmake --build --preset target" % path)
        if not shutil.which(QEMU):
            raise RuntimeError("%s is not installed: it runs the benchmark" % QEMU)
        # Copies, so that a rebuild while the test runs cannot mix two builds.
        cls.tmp = tempfile.TemporaryDirectory(prefix="test_budget-")
        cls.bench, cls.image = (shutil.copy(p, os.path.join(cls.tmp.name, os.path.basename(p)))
                                for p in (bench_elf(), image_elf()))
        cls.status, cls.results, cls.stdout, cls.stderr = run_m3count(cls.bench)
        if cls.results is None:
            raise RuntimeError("m3count.py wrote no results (status %d):\n%s" % (cls.status, cls.stderr[-3000:]))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_rig_on_the_board_computes_the_fixture(self):
        with open(FIXTURE) as f:
            expected = fixture_lines(f.read())
        actual = rig_lines(self.stdout, self.stderr)
        self.assertTrue(expected, "empty fixture")
        halted = [line for line in actual if line.startswith("halted")]
        self.assertEqual(halted, [], "the rig stopped on the board")
        problems = fixture_mismatches(expected, actual)
        if problems:
            self.fail("the board's rig lines differ from the fixture:\n" + "\n".join(problems))

    def test_measured_functions_are_the_board_image_functions(self):
        bench, bench_sections = Image.from_elf(self.bench, BENCH_WINDOW)
        board, _ = Image.from_elf(self.image)
        ramfunc = [(a, b) for a, b, name in bench_sections if name == ".ramfunc"]

        def measured(address):
            return address < MEASURED_END or any(a <= address < b for a, b in ramfunc)

        raw_names = sorted({f[2] for f in bench.functions})
        demangled = dict(zip(raw_names, demangle(raw_names)))
        by_name = collections.defaultdict(set)
        for raw, pretty in demangled.items():
            by_name[pretty].add(raw)
            by_name[raw].add(raw)
        executed = {f["name"] for p in self.results["paths"].values() for f in p["functions"]} - {"?"}
        self.assertTrue(executed, "no function executed inside a measured call")
        unknown = sorted(n for n in executed if n not in by_name)
        self.assertEqual(unknown, [], "functions of the results without a symbol in the benchmark")

        problems, compared = [], []
        for raw in sorted({r for n in executed for r in by_name[n]}):
            copies = [f for f in bench.copies(raw) if measured(f[0])]
            if not copies or is_library(raw):
                continue
            mine = [normalise(bench.body(a, s), a, bench) for a, s, _ in copies]
            theirs = [normalise(board.body(a, s), a, board) for a, s, _ in board.copies(raw)]
            problems += compare_copies(demangled.get(raw, raw), mine, theirs)
            compared.append(raw)
        self.assertIn("ADC1_2_IRQHandler", compared)
        if problems:
            self.fail("%d of %d measured functions differ from the board image's:\n%s"
                      % (len(problems), len(compared), "\n".join(problems)))

    def test_adc_paths_fit_one_pwm_period(self):
        paths = self.results["paths"]
        worst = self.results["worst_cycles"]
        print("\n%-4s %-44s %7s %7s %7s" % ("path", "name", "calls", "worst", "margin"))
        for pid, p in sorted(paths.items(), key=lambda kv: int(kv[0])):
            margin = "%7d" % (PERIOD_CYCLES - worst[pid]) if p["kind"] == "adc" else "      -"
            print("%-4s %-44s %7d %7d %s" % (pid, p["name"][:44], p["calls"], worst[pid], margin))
        print("(cycles, estimated; one PWM period is %d)" % PERIOD_CYCLES)
        sys.stdout.flush()

        self.assertEqual(self.status, 0, self.stderr[-3000:])
        self.assertTrue(self.results["ok"], self.results["errors"])
        self.assertEqual(self.results["model"]["period_cycles"], PERIOD_CYCLES)
        adc = {i for i in declared_paths() if 1 <= i <= ADC_PATH_LAST}
        self.assertTrue(adc, "no ADC path found in the harness's table")
        idle = sorted(i for i in adc if paths.get(str(i), {}).get("calls", 0) == 0)
        self.assertEqual(idle, [], "declared ADC paths that never ran")
        over = ["path %s (%s): %d cycles" % (pid, p["name"], worst[pid]) for pid, p in paths.items()
                if p["kind"] == "adc" and worst[pid] > PERIOD_CYCLES]
        if over:
            self.fail("ADC paths over one PWM period (%d cycles):\n%s" % (PERIOD_CYCLES, "\n".join(over)))


class NormalisationTest(unittest.TestCase):
    """The identity check must be able to fail: the same code at other addresses agrees, a changed
    instruction or literal does not."""

    BOARD = """\
 8001000:\tpush\t{r4, lr}
 8001002:\tbl\t8001100 <_Z3barv>
 8001006:\tldr\tr3, [pc, #8]\t@ (8001010 <_Z3foov+0x10>)
 8001008:\tldr\tr2, [pc, #8]\t@ (8001014 <_Z3foov+0x14>)
 800100a:\tstr\tr0, [r3, #0]
 800100c:\tcbz\tr0, 800100e <_Z3foov+0xe>
 800100e:\tpop\t{r4, pc}
 8001010:\t.word\t0x40012400
 8001014:\t.word\t0x20000104
 8001018:\t.word\t0x000003e8
"""
    BENCH = """\
     400:\tpush\t{r4, lr}
     402:\tbl\t500 <___Z3barv_veneer>
     406:\tldr\tr3, [pc, #8]\t@ (410 <_Z3foov+0x10>)
     408:\tldr\tr2, [pc, #8]\t@ (414 <_Z3foov+0x14>)
     40a:\tstr\tr0, [r3, #0]
     40c:\tcbz\tr0, 40e <_Z3foov+0xe>
     40e:\tpop\t{r4, pc}
     410:\t.word\t0x20012400
     414:\t.word\t0x20040a04
     418:\t.word\t0x000003e8
"""

    @classmethod
    def setUpClass(cls):
        cls.board = Image([(0x8001000, 0x1c, "_Z3foov"), (0x8001100, 0x10, "_Z3barv")],
                          [(0x20000100, 8, "_ZL5state")], [(0x8000000, 0x8002000), (0x20000000, 0x20001000)],
                          cls.BOARD)
        cls.bench = Image([(0x400, 0x1c, "_Z3foov"), (0x500, 8, "___Z3barv_veneer"), (0x20040000, 0x10, "_Z3barv")],
                          [(0x20040a00, 8, "_ZL5state")], [(0x0, 0x1000), (0x20040000, 0x20041000)],
                          cls.BENCH, BENCH_WINDOW)

    def body(self, image, start, text=None):
        if text is not None:
            image = Image(image.functions, image.objects, image.ranges, text, image.window)
        return normalise(image.body(start, 0x1c), start, image)

    def test_same_code_at_other_addresses_agrees(self):
        board, bench = self.body(self.board, 0x8001000), self.body(self.bench, 0x400)
        self.assertEqual(len(board), 10)
        self.assertEqual(board[1].text, "bl <_Z3barv>")
        self.assertEqual(bench[1].text, "bl <_Z3barv>")
        self.assertEqual(bench[5].text, "cbz r0, <_Z3foov+0xe>")
        self.assertEqual((bench[2].text, bench[2].word[1]), ("ldr r3, =", ("periph", 0x40012400)))
        self.assertEqual(board[3].word[1], ("data", "_ZL5state", 4))
        self.assertIsNone(first_difference(bench, board))
        self.assertEqual(compare_copies("foo()", [bench, board], [board, bench]), [])
        # Two copies measured need two copies on the board.
        self.assertEqual(len(compare_copies("foo()", [bench, bench], [board])), 1)

    def test_changed_instruction_is_found(self):
        changed = self.BENCH.replace("str\tr0, [r3, #0]", "str.w\tr0, [r3, #1024]")
        bench, board = self.body(self.bench, 0x400, changed), self.body(self.board, 0x8001000)
        i, x, y = first_difference(bench, board)
        self.assertEqual((i, x.text, y.text), (4, "str.w r0, [r3, #1024]", "str r0, [r3, #0]"))
        (problem,) = compare_copies("foo()", [bench], [board])
        self.assertIn("instruction 4", problem)
        self.assertIn("+0xa: str.w r0, [r3, #1024]", problem)

    def test_peripheral_addresses_built_from_immediates_agree(self):
        # The TIM2 base, 0x40000000, is one mov.w on the board and 0x20000000 in the benchmark.
        bench = Image([], [], [], "", BENCH_WINDOW)
        board = Image([], [], [], "", None)
        self.assertEqual(peripheral_immediate("mov.w", "r2, #536870912", bench),
                         peripheral_immediate("mov.w", "r2, #1073741824", board))
        self.assertEqual(peripheral_immediate("movt", "r3, #8193", bench), "r3, #16385")  # 0x2001 -> 0x4001
        self.assertNotEqual(peripheral_immediate("mov.w", "r2, #536936448", bench), "r2, #1073741824")
        self.assertEqual(peripheral_immediate("mov.w", "r2, #536870912", board), "r2, #536870912")
        self.assertEqual(peripheral_immediate("add.w", "r2, #536870912", bench), "r2, #536870912")

    def test_changed_branch_target_and_literals_are_found(self):
        board = self.body(self.board, 0x8001000)
        for old, new in (("cbz\tr0, 40e <_Z3foov+0xe>", "cbz\tr0, 40c <_Z3foov+0xc>"),
                         ("bl\t500 <___Z3barv_veneer>", "bl\t400 <_Z3foov>"),
                         (".word\t0x20012400", ".word\t0x20012800"),   # another peripheral register
                         (".word\t0x20040a04", ".word\t0x20040a00"),   # another offset in the object
                         (".word\t0x000003e8", ".word\t0x000003e9"),   # another constant
                         (".word\t0x000003e8", ".word\t0x20040a04")):  # an address for a constant
            with self.subTest(new=new):
                bench = self.body(self.bench, 0x400, self.BENCH.replace(old, new))
                self.assertIsNotNone(first_difference(bench, board))
        shorter = self.body(self.bench, 0x400, self.BENCH.replace("     40a:\tstr\tr0, [r3, #0]\n", ""))
        self.assertIsNotNone(first_difference(shorter, board))


class FixtureComparisonTest(unittest.TestCase):
    """The comparison ignores the report hash, and only that."""

    FIXTURE = ["scenario 0 idle still", "window 0 0 1801 eb246295ce8a9f6c 90a0177d9e71075e d7b327aff147f6a2",
               "total 0 0 1801 6dcc44f3646cb121 0eafa4df28381a89 d7b327aff147f6a2"]

    def board(self, line, field, value):
        fields = [text.split() for text in self.FIXTURE]
        fields[line][field] = value
        return [" ".join(f) for f in fields]

    def test_reports_are_ignored_and_everything_else_compared(self):
        self.assertEqual(fixture_mismatches(self.FIXTURE, self.board(1, 6, "14650fb0739d0383")), [])
        for line, field, value in ((0, 3, "turning"), (1, 3, "1802"), (1, 4, "eb246295ce8a9f6d"), (2, 5, "0")):
            with self.subTest(line=line, field=field):
                (problem,) = fixture_mismatches(self.FIXTURE, self.board(line, field, value))
                self.assertIn("line %d (scenario " % (line + 1), problem)
        self.assertIn("3 lines, the board printed 2", fixture_mismatches(self.FIXTURE, self.FIXTURE[:2])[0])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
