#!/usr/bin/env python3
"""Checks of the built board image that need no board.

- The image file (and the ELF, which must hold the same bytes): the vector table at the start (up to
  the descriptor's offset in platform/image_layout.h: initial stack, handlers in the image, the
  handlers the firmware relies on at their lines) and the application descriptor after it
  (magic, signature, version 3.0, image size, CRC-64/WE with the CRC field taken as zero).
- The memory layout: loaded sections below the two erase pages of the parameters (the image limit),
  the board's two parameter copies each in a page of its own right above that limit, RAM data
  below the boot-loader's shared record.
- Every function that the platform interface headers declare has a board implementation, out of
  line or inline in the board's platform_hal/ headers (the link alone does not show it: it discards
  unused sections before it looks for missing symbols).
- The motor interrupt handlers (NVIC priority 0, above the kernel's mask) never reach a kernel
  service: the call graph from each, taken from the disassembly, contains none of the functions
  the kernel interface declares (the halt path, which turns interrupts off for good, excepted).

Usage: test_image.py [BUILD_DIR]   (default build/target; TORVIN_TARGET_BUILD overrides)
"""

import os
import re
import struct
import subprocess
import sys
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools", "postlink"))
import postlink  # noqa: E402  the image layout, as the post-link step takes it
BUILD = os.environ.get("TORVIN_TARGET_BUILD", os.path.join(REPO, "build", "target"))
ELF = os.path.join(BUILD, "torvin.elf")
BIN = os.path.join(BUILD, "torvin.bin")
PLATFORM_HEADERS = os.path.join(REPO, "platform", "include", "platform")
BOARD_INLINE_HEADERS = os.path.join(REPO, "platform", "stm32f105", "hal", "platform_hal")
KERNEL_HEADERS = [os.path.join(REPO, "platform", "include", "platform", "kernel.h"),
                  os.path.join(REPO, "platform", "stm32f105", "kernel_port.h")]

LAYOUT = postlink.LAYOUT
IMAGE_BASE = LAYOUT["IMAGE_ADDRESS"]
CONFIG_PAGES = LAYOUT["CONFIG_PAGES_ADDRESS"]  # erase pages of the parameters: the copy at 0x0803F400, the image at 0x0803FC00
IMAGE_LIMIT = CONFIG_PAGES - IMAGE_BASE
RAM_START, RAM_END = LAYOUT["RAM_ADDRESS"], LAYOUT["RAM_END"]
SHARED_RECORD = LAYOUT["SHARED_RAM_ADDRESS"]  # the boot-loader's record, up to the end of RAM
PAGE_SIZE = 2048
DESCRIPTOR_OFFSET = postlink.DESCRIPTOR_OFFSET
VECTOR_TABLE_SIZE = DESCRIPTOR_OFFSET  # the descriptor follows the vector table
DESCRIPTOR_SIZE = postlink.DESCRIPTOR_SIZE
DESCRIPTOR_MAGIC = postlink.MAGIC
DESCRIPTOR_SYMBOL = "_ZN11uavcan_node15_app_descriptorE"  # uavcan_node::_app_descriptor

# Interrupt lines and the handlers the firmware relies on (exception number = 16 + line).
IRQ_HANDLERS = {18: "ADC1_2_IRQHandler", 20: "CAN1_RX0_IRQHandler", 21: "CAN1_RX1_IRQHandler",
                30: "TIM4_IRQHandler", 37: "USART1_IRQHandler", 54: "TIM6_IRQHandler",
                64: "CAN2_RX0_IRQHandler", 65: "CAN2_RX1_IRQHandler"}
SYSTEM_HANDLERS = {1: "Reset_Handler", 2: "NMI_Handler", 3: "HardFault_Handler", 4: "MemManage_Handler",
                   5: "BusFault_Handler", 6: "UsageFault_Handler", 14: "PendSV_Handler", 15: "SysTick_Handler"}
MOTOR_HANDLERS = ["ADC1_2_IRQHandler", "TIM4_IRQHandler", "TIM6_IRQHandler"]
# The halt stops the system with interrupts off; a motor handler may end there (assertions).
HALT_PATH = {"chSysHalt"}


def crc64we(data, crc=0xFFFFFFFFFFFFFFFF):
    for byte in data:
        crc ^= byte << 56
        for _ in range(8):
            crc = ((crc << 1) ^ 0x42F0E1EBA9EA3693) if crc & (1 << 63) else (crc << 1)
            crc &= 0xFFFFFFFFFFFFFFFF
    return crc ^ 0xFFFFFFFFFFFFFFFF


def tool(name, *args):
    return subprocess.run(["arm-none-eabi-" + name, *args], check=True, capture_output=True, text=True).stdout


def symbols():
    """Global and local symbols of the image: name -> address."""
    table = {}
    for line in tool("nm", ELF).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table.setdefault(parts[2], int(parts[0], 16))
    return table


def sections():
    """Allocated sections of the ELF: (name, address, load address, size, has contents)."""
    out = []
    lines = tool("objdump", "-h", ELF).splitlines()
    for i, line in enumerate(lines):
        parts = line.split()
        if len(parts) >= 7 and parts[0].isdigit() and "ALLOC" in lines[i + 1]:
            out.append((parts[1], int(parts[3], 16), int(parts[4], 16), int(parts[2], 16), "CONTENTS" in lines[i + 1]))
    return out


def declared_functions(path):
    """Names of the functions a header declares without defining them (no inline or constexpr
    bodies, no members of types)."""
    with open(path) as f:
        text = re.sub(r"//.*", "", f.read())
    text = re.sub(r'extern "C"\s*\{([^{}]*)\}', r"\1", text)
    while True:  # drop bodies of types and inline functions, innermost first
        stripped = re.sub(r"\{[^{}]*\}", ";", text)
        if stripped == text:
            break
        text = stripped
    names = set()
    for statement in text.split(";"):
        m = re.search(r"\b(\w+)\s*\(([^()]|\([^()]*\))*\)\s*(const|override|\s|__attribute__\(\(.*\)\))*$", statement.strip())
        if m and not re.search(r"\b(inline|constexpr|using|typedef|#define)\b", statement):
            names.add(m.group(1))
    return names


def inline_definitions(path):
    """Names of the functions a backend header defines inline at file scope."""
    if not os.path.exists(path):
        return set()
    with open(path) as f:
        text = f.read()
    return set(re.findall(r"^(?:\[\[[\w:]+\]\]\s*)?inline\s+[\w:<>*&\s]+?\b(\w+)\([^;{]*\)\s*\{", text, re.M))


def defined_functions(objects):
    names = set()
    for line in tool("nm", "-C", "--defined-only", *objects).splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "TW":
            names.add(parts[2].split("(")[0].split("::")[-1])
    return names


def kernel_services():
    """Names of the functions the kernel interface declares."""
    names = set()
    for path in KERNEL_HEADERS:
        with open(path) as f:
            text = re.sub(r"//.*", "", f.read())
        names |= set(re.findall(r"^\s*(?:\[\[noreturn\]\]\s*)?(?:extern \"C\" )?[\w:*\s]+?\b(\w+)\(", text, re.M))
    return {n for n in names if not n.startswith("vch")} - HALT_PATH


FUNC_RE = re.compile(r"^([0-9a-f]{8}) <(.+)>:$")
INSN_RE = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
DIRECT_RE = re.compile(r"^([0-9a-f]+) <")
BRANCHES = re.compile(r"^(bl|blx|b|b\.[nw]|b(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)(\.[nw])?|cbz|cbnz)$")


class CallGraph:
    """Direct calls and tail calls between the functions of the disassembly, and the functions that
    make calls the disassembly cannot resolve (through a register)."""

    def __init__(self, listing):
        self.starts = []  # (address, name), sorted
        self.edges = {}
        self.indirect = set()
        current = None
        for line in listing.splitlines():
            m = FUNC_RE.match(line)
            if m:
                current = m.group(2)
                self.starts.append((int(m.group(1), 16), current))
                self.edges.setdefault(current, set())
                continue
            m = INSN_RE.match(line)
            if not m or current is None:
                continue
            op, operands = m.group(2), m.group(3)
            if op in ("blx", "bx") and re.match(r"^(r\d+|ip|sl|fp)\b", operands):
                self.indirect.add(current)
            elif BRANCHES.match(op):
                target = operands.split(",")[-1].strip()
                t = DIRECT_RE.match(target)
                if t:
                    self.edges[current].add(int(t.group(1), 16))
        self.starts.sort()
        self._resolve()

    def function_at(self, address):
        lo, hi = 0, len(self.starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.starts[mid][0] <= address:
                lo = mid
            else:
                hi = mid - 1
        return self.starts[lo][1]

    def _resolve(self):
        for name, targets in self.edges.items():
            self.edges[name] = {self.function_at(a) for a in targets} - {name}

    def reachable(self, root, stop):
        """Functions reached from root, not walking past those in stop; with one call path each."""
        paths = {root: [root]}
        todo = [root]
        while todo:
            f = todo.pop()
            if base_name(f) in stop:
                continue
            for g in self.edges.get(f, ()):
                if g not in paths:
                    paths[g] = paths[f] + [g]
                    todo.append(g)
        return paths


def base_name(demangled):
    """chMtxLock(Mutex*) -> chMtxLock; SerialDriver::put(...) -> SerialDriver::put."""
    return demangled.split("(")[0].split(" ")[-1]


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(BIN, "rb") as f:
            cls.image = f.read()
        cls.symbols = symbols()

    def word(self, offset):
        return struct.unpack_from("<I", self.image, offset)[0]

    def test_vector_table(self):
        self.assertGreater(len(self.image), VECTOR_TABLE_SIZE + DESCRIPTOR_SIZE)
        self.assertLessEqual(len(self.image), IMAGE_LIMIT)
        self.assertEqual(self.symbols["__image_start__"], IMAGE_BASE)
        sp = self.word(0)
        self.assertEqual(sp, self.symbols["__main_stack_end__"])
        self.assertTrue(RAM_START < sp <= RAM_END and sp % 8 == 0, hex(sp))
        image_end = IMAGE_BASE + len(self.image)
        for n in range(1, VECTOR_TABLE_SIZE // 4):
            v = self.word(4 * n)
            if v == 0:
                self.assertIn(n, (7, 8, 9, 10, 13), "reserved entries only may be empty")
                continue
            self.assertEqual(v & 1, 1, "vector %d is not a Thumb address" % n)
            self.assertTrue(IMAGE_BASE <= v - 1 < image_end, "vector %d points outside the image: %#x" % (n, v))
        wanted = dict(SYSTEM_HANDLERS)
        wanted.update({16 + line: name for line, name in IRQ_HANDLERS.items()})
        for n, name in wanted.items():
            self.assertEqual(self.word(4 * n), self.symbols[name] | 1, "vector %d is not %s" % (n, name))

    def test_size_report_fails_an_image_that_does_not_fit(self):
        def report(limit):
            return subprocess.run(["cmake", "-DELF=" + ELF, "-DBIN=" + BIN, "-DNM=arm-none-eabi-nm", "-DLIMIT=%d" % limit,
                                   "-P", os.path.join(REPO, "platform", "stm32f105", "size_report.cmake")],
                                  capture_output=True, text=True)
        fits = report(IMAGE_LIMIT)
        self.assertEqual(fits.returncode, 0, fits.stderr)
        self.assertIn("flash %d of %d bytes" % (len(self.image), IMAGE_LIMIT), fits.stdout + fits.stderr)
        self.assertNotEqual(report(len(self.image) - 1).returncode, 0)

    def test_memory_layout(self):
        # Code and initial values lie in the application's flash, below the parameter pages; nothing
        # that start-up initialises or zeroes reaches the shared record, which the arena ends at.
        for name, vma, lma, size, loaded in sections():
            with self.subTest(section=name):
                if loaded:
                    self.assertTrue(IMAGE_BASE <= lma and lma + size <= CONFIG_PAGES, "%s at %#x" % (name, lma))
                if name == ".shared":
                    self.assertEqual((vma, loaded), (SHARED_RECORD, False))
                elif RAM_START <= vma < RAM_END:
                    self.assertLessEqual(vma + size, SHARED_RECORD, name)
        self.assertEqual(self.symbols["AppSharedStruct"], SHARED_RECORD)
        self.assertEqual(self.symbols["__heap_end__"], SHARED_RECORD)
        self.assertGreaterEqual(self.symbols["__heap_base__"], self.symbols["__bss_end__"])

    def test_parameter_copies_lie_in_their_own_pages_right_above_the_image(self):
        # The board's addresses of the two copies (firmware/board/board.h) against the image limit:
        # each copy inside one erase page of its own, the lower page starting where the image's
        # room ends, and the primary at the address that stored images and tools know.
        with open(os.path.join(REPO, "firmware", "board", "board.h")) as f:
            header = f.read()
        def constant(name):
            return int(re.search(r"\b%s = (0x[0-9A-Fa-f]+|\d+)U?;" % name, header).group(1), 0)
        primary, backup, size = constant("ConfigStorageAddress"), constant("ConfigBackupStorageAddress"), constant("ConfigStorageSize")
        self.assertEqual((primary, size), (0x0803FC00, 1024))
        pages = [address // PAGE_SIZE for address in (backup, primary)]
        self.assertEqual(pages, [(address + size - 1) // PAGE_SIZE for address in (backup, primary)], "a copy across two pages")
        self.assertEqual(pages[1], pages[0] + 1, "the backup in the page below the primary's")
        self.assertEqual(pages[0] * PAGE_SIZE, IMAGE_BASE + IMAGE_LIMIT)
        self.assertEqual(pages[0] * PAGE_SIZE, CONFIG_PAGES)
        self.assertLessEqual(self.symbols["__image_end__"], CONFIG_PAGES)

    def test_descriptor(self):
        d = self.image[DESCRIPTOR_OFFSET:DESCRIPTOR_OFFSET + DESCRIPTOR_SIZE]
        magic, signature, crc, size, legacy, major, minor, flags, res_a, _ts, _vcs = struct.unpack("<Q8sQIIBBBBIQ", d[:48])
        self.assertEqual(magic, DESCRIPTOR_MAGIC)
        self.assertEqual(signature, postlink.SIGNATURE)
        self.assertEqual((major, minor), (3, 0))
        self.assertEqual((legacy, res_a, d[48:]), (0, 0, bytes(16)))
        self.assertEqual(flags, 3)
        self.assertEqual(size, len(self.image))
        zeroed = bytearray(self.image)
        zeroed[postlink.CRC_OFFSET:postlink.CRC_OFFSET + 8] = bytes(8)
        self.assertEqual(crc, crc64we(bytes(zeroed)))
        self.assertEqual(self.symbols[DESCRIPTOR_SYMBOL], IMAGE_BASE + DESCRIPTOR_OFFSET)

    def test_elf_carries_the_image_of_the_binary(self):
        # The ELF is what a debugger flashes: its loadable bytes, filled descriptor included, must be
        # the binary's.
        elf_image = subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", ELF, "/dev/stdout"], check=True,
                                   capture_output=True).stdout
        self.assertEqual(elf_image, self.image)


class PlatformInterfaceTest(unittest.TestCase):
    def test_every_declared_function_has_a_board_implementation(self):
        objects = [os.path.join(d, f) for d, _, files in os.walk(BUILD) for f in files
                   if f.endswith(".obj") and "/tests/" not in d]
        defined = defined_functions(objects)
        # observer.h is what the application shows a simulated board's instruments: host builds only.
        declared = {h: declared_functions(os.path.join(PLATFORM_HEADERS, h)) for h in sorted(os.listdir(PLATFORM_HEADERS))
                    if h != "observer.h"}
        self.assertIn("chThdCreateStatic", declared["kernel.h"])
        self.assertNotIn("bxCANComputeTimings", declared.get("can_hal.h", {"bxCANComputeTimings"}) - {"bxCANComputeTimings"})
        # The board defines the accessors of the interrupt paths inline, in its platform_hal/ headers.
        inline = {h: inline_definitions(os.path.join(BOARD_INLINE_HEADERS, h)) for h in declared}
        self.assertIn("tim6_counter", inline["motor_timers.h"])
        missing = {h: sorted(names - defined - inline[h]) for h, names in declared.items() if names - defined - inline[h]}
        self.assertEqual(missing, {})


class MotorInterruptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.graph = CallGraph(tool("objdump", "-d", "-C", "--no-show-raw-insn", ELF))
        cls.services = kernel_services()

    def services_reached(self, root):
        paths = self.graph.reachable(root, HALT_PATH)
        return {f: p for f, p in paths.items() if base_name(f) in self.services}, paths

    def test_walk_finds_kernel_calls_where_there_are_some(self):
        # The serial driver's interrupt and its writers lock the kernel: the walk must see that, or it
        # proves nothing. (Calls inside the kernel's own unit may be inlined; calls between units are
        # not, as the board is built without link-time optimisation.)
        for root, service in (("USART1_IRQHandler", "chSysLockFromIsr()"), ("printf", "chMtxLock(Mutex*)")):
            found, _ = self.services_reached(root)
            self.assertIn(service, found, root)
        self.assertIn("chMtxLock", self.services)
        self.assertNotIn("chSysHalt", self.services)

    def test_motor_handlers_call_no_kernel_service(self):
        for root in MOTOR_HANDLERS:
            with self.subTest(handler=root):
                found, paths = self.services_reached(root)
                self.assertEqual(found, {}, "\n".join(" -> ".join(p) for p in found.values()))
                unresolved = sorted(set(paths) & self.graph.indirect - HALT_PATH)
                self.assertEqual(unresolved, [], "calls through a pointer cannot be followed")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = sys.argv.pop(1)
        ELF, BIN = os.path.join(BUILD, "torvin.elf"), os.path.join(BUILD, "torvin.bin")
    unittest.main(verbosity=2)
