#!/usr/bin/env python3
"""Checks m3count.py against the self-test images (bench/m3/selftest, built by bench/m3/CMakeLists.txt):
exact instruction counts from QEMU, the cycle figures that the model gives for the hand-written
functions of measured.S, the per-period shares, the fault report and the marker protocol errors.

Usage: test_m3count.py [BUILD_DIR]   (default build/target; TORVIN_TARGET_BUILD overrides)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("TORVIN_TARGET_BUILD", os.path.join(REPO, "build", "target"))
TOOL = os.path.join(HERE, "m3count.py")
TIMEOUT_S = 300  # a guard against a hung emulator, far above a run's duration

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import m3count  # noqa: E402


def image(name):
    path = os.path.join(BUILD, "bench", "m3", name)
    if not os.path.exists(path):
        raise unittest.SkipTest(f"{path} is missing: build the target preset with bench/m3 first")
    return path


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, "--timeout", str(TIMEOUT_S), *args], capture_output=True,
                          text=True, timeout=TIMEOUT_S + 60)


# Expected figures per path, worked out by hand from measured.S under the model (flash code unless
# noted; P = 2; exception entry + exit 24, tail-chained 6):
#   apb1   ldr =literal 2+2, ldr [TIM2] 2+2, adds 1, str [TIM2] 2+2, bx lr 1+2          = 16 + 24 = 40
#   loop   movs 1, 4 x (adds 1, subs 1), bne taken 3 x (1+2+2) + 1 not taken, movs 1,
#          udiv 12, bx lr 3                                                            = 41 + 24 = 65
#   wide   5 x add.w 1 + bx 1 = 6 executed, 22 bytes: ceil(3*22/8) = 9 fetch-bound, + P   = 11 + 24 = 35
#   cond   cmp, ite, moveq, movne (both logged) 4, cbz taken 1+2+2 / not taken 1 (+ adds 1),
#          bx lr 3                                                   r1=0: 12 + 24 = 36; r1=1: 9 + 24 = 33
#   ram_call  st_call: push{r4,lr} 3, movw 1, movt 1, ldr [GPIOA] 2+1, ldr =literal 4, blx r3 3 (to RAM),
#             str [GPIOA] 2+1, pop{r4,pc} 3+2 = 23; st_ram (RAM): ldr 2+1, b 1+2, str 2+1,
#             bx lr 1+2+2 (back into flash) = 14                                       = 37 + 24 = 61
#   chained   st_apb1 directly after the END of cond                                   = 16 + 6 = 22
EXPECTED_PATHS = {
    # id: (name, calls, instructions histogram, cycles histogram, peripheral accesses, functions, chained)
    "1": ("apb1", 2, {5: 2}, {40: 2}, {"apb1": 4, "apb2": 0, "ahb": 0}, {"st_apb1": 10}, 0),
    "2": ("loop", 2, {16: 2}, {65: 2}, {"apb1": 0, "apb2": 0, "ahb": 0}, {"st_loop": 32}, 0),
    "3": ("wide", 1, {6: 1}, {35: 1}, {"apb1": 0, "apb2": 0, "ahb": 0}, {"st_wide": 6}, 0),
    "4": ("cond", 2, {6: 1, 7: 1}, {33: 1, 36: 1}, {"apb1": 0, "apb2": 0, "ahb": 0}, {"st_cond": 13}, 0),
    "32": ("ram_call", 1, {12: 1}, {61: 1}, {"apb1": 0, "apb2": 2, "ahb": 0}, {"st_call": 8, "st_ram": 4}, 0),
    "33": ("chained", 1, {5: 1}, {22: 1}, {"apb1": 2, "apb2": 0, "ahb": 0}, {"st_apb1": 5}, 1),
}
# Per period: basic = (apb1 40 + loop 65) twice, an empty period, wide 35;
# chain = cond 36 + chained 22 (not ADC), cond 33, ram_call 61 (not ADC).
EXPECTED_SCENARIOS = {
    "0": ("basic", 4, {0: 1, 35: 1, 105: 2}, (245 / 4800, 105 / 1200), (245 / 4800, 105 / 1200)),
    "1": ("chain", 3, {0: 1, 33: 1, 36: 1}, (69 / 3600, 36 / 1200), (152 / 3600, 61 / 1200)),
}


class SelfTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="m3count-test-")
        out = os.path.join(cls.tmp, "selftest.json")
        cls.proc = run_tool(image("m3bench_selftest.elf"), "--json", out, "--expect-ramfunc")
        with open(out) as f:
            cls.res = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_run_succeeds(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stdout + self.proc.stderr)
        self.assertTrue(self.res["ok"])
        self.assertEqual(self.res["errors"], [])

    def test_paths(self):
        self.assertEqual(sorted(self.res["paths"]), sorted(EXPECTED_PATHS))
        for pid, (name, calls, instr, cycles, accesses, funcs, chained) in EXPECTED_PATHS.items():
            with self.subTest(path=name):
                p = self.res["paths"][pid]
                self.assertEqual(p["name"], name)
                self.assertEqual(p["kind"], "adc" if int(pid) <= 31 else "other")
                self.assertEqual(p["calls"], calls)
                self.assertEqual({int(k): v for k, v in p["instructions_histogram"].items()}, instr)
                self.assertEqual({int(k): v for k, v in p["cycles_histogram"].items()}, cycles)
                self.assertEqual(p["cycles"]["max"], max(cycles))
                self.assertEqual(self.res["worst_cycles"][pid], max(cycles))
                self.assertEqual(p["peripheral_accesses"], accesses)
                self.assertEqual({f["name"]: f["instructions"] for f in p["functions"]}, funcs)
                self.assertEqual(p["tail_chained_calls"], chained)
                self.assertEqual(p["unexpected_transfers"], 0)
                self.assertEqual(p["unknown_instructions"], 0)
        self.assertEqual(self.res["paths"]["32"]["ram_instructions"], 4)

    def test_placement(self):
        elf = m3count.Elf(image("m3bench_selftest.elf"))
        inline = next(s for s in elf.symbols if "st_inline_twice" in s[0])
        cases = [("st_apb1", "measured"), ("st_ram", "ram"), (inline[0], "measured"), ("m3bench_marks", "measured"),
                 ("_Z12m3bench_mainv", "harness"), ("_Z13m3bench_beginv", "harness"),
                 ("_Z12m3bench_markj", "harness"), ("m3bench_reset", "harness"), ("m3bench_fault", "harness")]
        for name, region in cases:
            with self.subTest(symbol=name):
                addr = elf.symbol(name) & ~1
                got = "measured" if addr < 0x200000 else "harness" if addr < 0x400000 else "ram"
                self.assertEqual(got, region)
        self.assertEqual(elf.symbol("__m3bench_peripherals_start"), 0x20000000)
        # The inline function ran once outside any call: logged, but in no path.
        insns = m3count.disassemble("arm-none-eabi-objdump", image("m3bench_selftest.elf"),
                                    [(inline[1] & ~1, (inline[1] & ~1) + inline[2])])
        self.assertEqual(self.res["instructions_outside_calls"], len(insns))

    def test_scenarios(self):
        self.assertEqual(sorted(self.res["scenarios"]), sorted(EXPECTED_SCENARIOS))
        for sid, (name, periods, adc_hist, adc, irq) in EXPECTED_SCENARIOS.items():
            with self.subTest(scenario=name):
                s = self.res["scenarios"][sid]
                self.assertEqual(s["name"], name)
                self.assertEqual(s["periods"], periods)
                self.assertEqual(s["partial_periods"], 0)
                self.assertEqual({int(k): v for k, v in s["adc_cycles_per_period_histogram"].items()}, adc_hist)
                self.assertAlmostEqual(s["adc_share"]["mean"], adc[0])
                self.assertAlmostEqual(s["adc_share"]["p99"], adc[1])
                self.assertAlmostEqual(s["irq_share"]["mean"], irq[0])
                self.assertAlmostEqual(s["irq_share"]["p99"], irq[1])

    def test_report_and_output(self):
        text = self.proc.stdout + self.proc.stderr
        self.assertIn("selftest: harness running", text)
        self.assertIn("selftest: a line for the output", text)
        self.assertNotIn("m3bench path", text)  # declarations are consumed, not passed through
        self.assertIn("32   ram_call: 66.7% st_call, 33.3% st_ram", self.proc.stdout)
        self.assertRegex(self.proc.stdout, r"0 +basic +4 +5\.10% / 8\.75%")


class Failures(unittest.TestCase):
    def test_fault_reports_pc_and_fails(self):
        elf = image("m3bench_selftest_fault.elf")
        fault_pc = m3count.Elf(elf).symbol("st_fault") & ~1
        run = run_tool(elf)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("fault (exception 3) at pc 0x%08x" % (fault_pc + 2), run.stderr)  # the udf after a nop
        self.assertIn("QEMU exited with status 3", run.stderr)
        self.assertIn("BEGIN without END", run.stderr)

    def test_exit_status_reaches_qemu(self):
        qemu = shutil.which("qemu-system-arm")
        for name, status in (("m3bench_selftest.elf", 0), ("m3bench_selftest_fault.elf", 3)):
            with self.subTest(image=name):
                run = subprocess.run([qemu, "-M", "mps2-an385", "-cpu", "cortex-m3", "-nographic", "-monitor",
                                      "none", "-semihosting-config", "enable=on,target=native", "-kernel",
                                      image(name)], capture_output=True, timeout=TIMEOUT_S)
                self.assertEqual(run.returncode, status)


class RecordedLogs(unittest.TestCase):
    """The segmentation of logs written here in QEMU's format (--from-log), on the self-test image."""

    @classmethod
    def setUpClass(cls):
        cls.elf = image("m3bench_selftest.elf")
        e = m3count.Elf(cls.elf)
        cls.marks = e.symbol("m3bench_marks")
        base = e.symbol("st_apb1") & ~1
        cls.apb1 = [base, base + 2, base + 4, base + 6, base + 8]
        cls.tmp = tempfile.mkdtemp(prefix="m3count-log-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def log(self, events):
        lines = []
        for e in events:
            pcs = self.apb1 if e == "apb1" else [self.marks + 2 * e]
            lines += ["Trace 0: 0x7f26b4008440 [00800400/%08x/00000110/ff000201] st_apb1\n" % pc for pc in pcs]
        path = os.path.join(self.tmp, "exec.log")
        with open(path, "w") as f:
            f.writelines(lines)
        return path

    def test_protocol_errors(self):
        cases = [
            (["apb1"], "no marker in the log"),
            ([0, "apb1"], "BEGIN without END"),
            ([1], "END 1 without BEGIN"),
            ([0, 0, "apb1", 1], "BEGIN inside a call"),
            ([0, 128, 1], "marker 128 inside a call"),
            ([200], "unknown marker id 200"),
        ]
        for events, message in cases:
            with self.subTest(events=events):
                run = run_tool(self.elf, "--from-log", self.log(events))
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)

    def test_calls_between_markers(self):
        # Scenario 2; an ADC call, a tail-chained one, a call after a GAP; a trailing call without
        # PERIOD makes a partial period.
        out = os.path.join(self.tmp, "log.json")
        run = run_tool(self.elf, "--from-log", self.log([66, 0, "apb1", 1, 0, "apb1", 40, 129, 0, "apb1", 1, 128,
                                                         0, "apb1", 1]), "--json", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out) as f:
            res = json.load(f)
        self.assertEqual({int(k): v for k, v in res["paths"]["1"]["cycles_histogram"].items()}, {40: 3})
        self.assertEqual({int(k): v for k, v in res["paths"]["40"]["cycles_histogram"].items()}, {22: 1})
        s = res["scenarios"]["2"]
        self.assertEqual((s["periods"], s["partial_periods"]), (2, 1))
        self.assertEqual({int(k): v for k, v in s["adc_cycles_per_period_histogram"].items()}, {80: 1, 40: 1})
        self.assertAlmostEqual(s["irq_share"]["max"], 102 / 1200)


class Decoding(unittest.TestCase):
    def test_mnemonics(self):
        cases = [("bls", "b", True), ("bl", "bl", False), ("blt", "b", True), ("bleq", "bl", True),
                 ("bics", "bic", False), ("movs", "mov", False), ("lsls", "lsl", False), ("mls", "mls", False),
                 ("muls", "mul", False), ("adcs", "adc", False), ("ldrbeq.w", "ldrb", True),
                 ("ldrsh.w", "ldrsh", False), ("ldrhi", "ldr", True), ("itete", "it", False),
                 ("bxne", "bx", True), ("popge", "pop", True), ("umull", "umull", False), ("teq", "teq", False)]
        for mnemonic, base, cond in cases:
            with self.subTest(mnemonic=mnemonic):
                self.assertEqual(m3count.split_mnemonic(mnemonic), (base, cond))

    def test_instruction_kinds_and_cycles(self):
        cases = [
            # mnemonic, operands, kind, base cycles
            ("bne.n", "402 <f+0x2>", "cond", 1), ("b.n", "6 <f+0x6>", "uncond", 1), ("cbz", "r1, 42 <f>", "cond", 1),
            ("bl", "400 <f>", "uncond", 1), ("pop", "{r4, r5, pc}", "uncond", 4), ("popne", "{r4, pc}", "cond", 3),
            ("ldr.w", "pc, [sp], #4", "uncond", 2), ("ldmia.w", "sp!, {r3, r4, pc}", "uncond", 4),
            ("mov", "pc, lr", "uncond", 1), ("tbb", "[pc, r3]", "uncond", 2), ("push", "{r4, r5, r6, lr}", "seq", 5),
            ("udiv", "r0, r1, r2", "seq", 12), ("umlal", "r0, r1, r2, r3", "seq", 7), ("mla", "r0, r1, r2, r3", "seq", 2),
            ("ldrd", "r0, r1, [r2, #8]", "seq", 3), ("stmia", "r0!, {r1, r2, r3}", "seq", 4),
            ("moveq", "r0, #5", "seq", 1), ("str", "r0, [r3, #0]", "seq", 2),
        ]
        for mnemonic, ops, kind, cycles in cases:
            with self.subTest(insn=f"{mnemonic} {ops}"):
                insn = m3count.Insn(0x400, 2, mnemonic, ops)
                self.assertEqual((insn.kind, insn.cycles), (kind, cycles))

    def test_peripheral_buses(self):
        cases = [(0x20000000, "apb1"), (0x2000FFFF, "apb1"), (0x20010000, "apb2"), (0x20017FFF, "apb2"),
                 (0x20018000, "ahb"), (0x2003FFFF, "ahb"), (0x20040000, None), (0x1FFFFFFC, None),
                 (0x40012400, "apb2"), (0x40021000, "ahb"), (0x40040000, None), (0xE000E100, None)]
        for address, bus in cases:
            with self.subTest(address=hex(address)):
                self.assertEqual(m3count.bus_of(address), bus)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        BUILD = sys.argv.pop(1)
    unittest.main()
