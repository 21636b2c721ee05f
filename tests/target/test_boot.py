#!/usr/bin/env python3
"""Boots the board layer's boot check (tests/target/boot) on qemu-system-arm's stm32vldiscovery
machine, an emulated Cortex-M3 whose USART1 sits where the STM32F105 has it, and talks to the shell
on the console: kernel checks on the real context switch, the tick, command replies, and the panic
report of a halt through the polled USART.

Usage: test_boot.py [BUILD_DIR]   (default build/target; TORVIN_TARGET_BUILD overrides)
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("TORVIN_TARGET_BUILD", os.path.join(REPO, "build", "target"))
TIMEOUT_S = 15


class Board:
    """One emulator run with the console on its standard input and output."""

    def __init__(self, elf):
        qemu = shutil.which("qemu-system-arm")
        if qemu is None:
            raise RuntimeError("qemu-system-arm is missing (scripts/setup.sh installs it)")
        self.proc = subprocess.Popen(
            [qemu, "-M", "stm32vldiscovery", "-nographic", "-monitor", "none", "-serial", "stdio", "-kernel", elf],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                return
            with self.lock:
                self.output += chunk

    def text(self):
        with self.lock:
            return self.output.decode("latin-1")

    def expect(self, pattern, start=0):
        """Waits until the output after offset start matches the pattern; returns the match."""
        deadline = time.monotonic() + TIMEOUT_S
        while time.monotonic() < deadline:
            m = re.search(pattern, self.text()[start:], re.S)
            if m:
                return m
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("no %r in the console output:\n%s" % (pattern, self.text()[start:]))

    def type(self, line):
        """Types a command line; returns the output offset from which its reply follows."""
        start = len(self.text())
        self.proc.stdin.write(line.encode() + b"\r")
        self.proc.stdin.flush()
        return start

    def command(self, line, reply):
        """Types a command line and waits for a reply that matches after its echo."""
        return self.expect(re.escape(line) + "\r\n(?:.*?)" + reply, self.type(line))

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.reader.join(timeout=5)


class BootTest(unittest.TestCase):
    def setUp(self):
        self.board = Board(os.path.join(BUILD, "tests", "target", "boot_check.elf"))
        self.addCleanup(self.board.close)
        self.board.expect(r"boot check: kernel running\r\n")

    def test_kernel_checks_pass_on_the_context_switch(self):
        m = self.board.command("kernel", r"((?:[^\r\n]*: \w+\r\n)+)kernel checks (\w+)\r\n")
        results = dict(line.split(": ") for line in m.group(1).split("\r\n") if line)
        self.assertEqual(results, {"preemption": "ok", "sleep": "ok", "priority inheritance": "ok", "events": "ok"})
        self.assertEqual(m.group(2), "passed")

    def test_tick_advances_between_commands(self):
        first = int(self.board.command("systime", r"(\d+)\r\n").group(1))
        time.sleep(0.2)
        second = int(self.board.command("systime", r"(\d+)\r\n").group(1))
        self.assertGreater(second, first)

    def test_shell_answers_on_the_interrupt_driven_port(self):
        self.board.command("info", r"Architecture: ARMv7-M\r\nCore:         Cortex-M3\r\n")
        self.board.command("nosuchcommand", r"nosuchcommand \?\r\n")

    def test_halt_prints_the_panic_report_by_polling(self):
        # The echo still queued for the interrupt-driven transmitter is lost once interrupts are off.
        m = self.board.expect(r"\r\nPANIC \[shell\] halt requested\r\n(.*\r\nAFSR\t[0-9a-f]+\r\n)", self.board.type("halt"))
        report = m.group(1)
        for heading in ("Core registers:", "Process stack:", "Main stack:", "SCB:"):
            self.assertIn("\r\n" + heading + "\r\n", report)
        regs = dict(line.split("\t") for line in report.split("\r\n") if "\t" in line)
        self.assertEqual(regs["PRIMASK"], "1")  # interrupts stay off once halted
        self.assertEqual(regs["CONTROL"], "2")  # the shell thread runs on the process stack
        self.assertEqual(regs["IPSR"], "0")     # halted from thread mode

    def test_context_switch_catches_a_stack_overflow(self):
        m = self.board.expect(r"\r\nPANIC \[overflow\] stack overflow\r\n(.*\r\nAFSR\t[0-9a-f]+\r\n)",
                              self.board.type("overflow"))
        regs = dict(line.split("\t") for line in m.group(1).split("\r\n") if "\t" in line)
        self.assertEqual(regs["IPSR"], "e")  # found by the switch itself (PendSV)

    def test_fault_halts_with_its_name_and_the_faulting_frame(self):
        m = self.board.expect(r"\r\nPANIC \[shell\] UsageFault\r\n(.*\r\nAFSR\t[0-9a-f]+\r\n)",
                              self.board.type("fault"))
        report = m.group(1)
        regs = dict(line.split("\t") for line in report.split("\r\n") if "\t" in line)
        self.assertEqual(regs["IPSR"], "6")  # in the usage fault handler
        self.assertEqual(int(regs["CFSR"], 16), 1 << 16)  # UNDEFINSTR
        process_pc = int(report.split("Process stack:")[1].split("R15[PC]\t")[1].split("\r\n")[0], 16)
        self.assertEqual(process_pc, symbol("boot_check_undefined_instruction"))

    def test_c_library_numbers_need_no_heap(self):
        # rand follows its 64-bit generator with static state; atof converts typical parameter and
        # command values without the allocating paths of the C library.
        m = self.board.command("numbers 42 0.25 -1.5 1500", r"((?:rand \d+\r\n){3})((?:atof -?\d+\r\n){3})")
        state, expected = 42, []
        for _ in range(3):
            state = (state * 6364136223846793005 + 1) % (1 << 64)
            expected.append((state >> 32) & 0x7FFFFFFF)
        self.assertEqual([int(x) for x in re.findall(r"rand (\d+)", m.group(1))], expected)
        self.assertEqual([int(x) for x in re.findall(r"atof (-?\d+)", m.group(2))], [250, -1500, 1500000])


def symbol(name):
    out = subprocess.run(["arm-none-eabi-nm", os.path.join(BUILD, "tests", "target", "boot_check.elf")],
                         check=True, capture_output=True, text=True).stdout
    return next(int(line.split()[0], 16) for line in out.splitlines() if line.endswith(" " + name))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
