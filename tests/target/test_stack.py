#!/usr/bin/env python3
"""Worst-case stack depth of the board image, from the compiler's frame sizes (-fstack-usage) along
the call graph of the disassembly.

Prints, for the main thread, every thread entry it knows and each interrupt level, the deepest call
path found and its depth; the exception stack figure adds up one handler per priority level (each
level can interrupt the ones below it once) with the hardware's exception frames, and a fault on top;
or, where a handler halts, the levels below it and its halt path (once halted, nothing else runs). A path through a
call by pointer or a recursion cannot be followed to the end: its figure is then a lower bound,
marked "at least". The checks fail when a figure already exceeds its stack.

Usage: test_stack.py [BUILD_DIR]   (default build/target; TORVIN_TARGET_BUILD overrides)
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_image  # noqa: E402  (the call graph and the tools)

EXCEPTION_FRAME = 32 + 4  # eight stacked words, and the alignment word the core may add
# Exception handlers by NVIC priority level; the faults end in the halt.
LEVELS = {
    0: ["ADC1_2_IRQHandler", "TIM4_IRQHandler", "TIM6_IRQHandler"],
    8: ["SysTick_Handler"],
    12: ["USART1_IRQHandler"],
    15: ["PendSV_Handler", "CAN1_RX0_IRQHandler", "CAN1_RX1_IRQHandler", "CAN2_RX0_IRQHandler", "CAN2_RX1_IRQHandler"],
}
FAULTS = ["NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler", "UsageFault_Handler"]
# Thread entries and their working areas (the stacks), where this build has them.
THREADS = {
    "(anonymous namespace)::shell_thread": "(anonymous namespace)::_wa_shell",
    "(anonymous namespace)::control_thread": "(anonymous namespace)::_wa_control_thread",
    "(anonymous namespace)::uavcan_thread": "(anonymous namespace)::_wa_uavcan_thread",
}


def object_sizes():
    """Sizes of the data objects of the image, by demangled name."""
    sizes = {}
    for line in test_image.tool("nm", "-S", "-C", test_image.ELF).splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[2] in "bBdD":
            sizes[parts[3]] = int(parts[1], 16)
    return sizes


def normalise(name):
    """A function's qualified name without return type and parameters, in objdump's spelling."""
    name = name.replace("{anonymous}", "(anonymous namespace)").replace("virtual ", "")
    head = name.replace("(anonymous namespace)", "\0")
    head = head.split("(")[0]
    head = head.split(" ")[-1] if " " in head else head
    return head.replace("\0", "(anonymous namespace)")


def frame_sizes(build):
    sizes = {}
    for d, _, files in os.walk(build):
        for f in files:
            if not f.endswith(".su") or "/tests/" in d:
                continue
            with open(os.path.join(d, f)) as su:
                for line in su:
                    location, size, _kind = line.rstrip("\n").rsplit("\t", 2)
                    name = normalise(location.split(":", 3)[-1])
                    sizes[name] = max(sizes.get(name, 0), int(size))
    return sizes


class StackModel:
    def __init__(self, graph, sizes):
        self.graph = graph
        self.sizes = sizes
        self.memo = {}

    def frame(self, function):
        return self.sizes.get(normalise(function), 0)

    def depth(self, function, halt=True, active=()):
        """(bytes, path, complete) of the deepest path from function, with or without the halt path
        (which runs on the stack it was called on)."""
        if function in active:
            return 0, [function + " (recursion)"], False
        if (function, halt) in self.memo:
            return self.memo[(function, halt)]
        best = (0, [], True)
        complete = function not in self.graph.indirect
        if halt or normalise(function) not in test_image.HALT_PATH:
            for callee in self.graph.edges.get(function, ()):
                d, p, c = self.depth(callee, halt, active + (function,))
                complete = complete and c
                if d > best[0]:
                    best = (d, p, c)
        result = (self.frame(function) + best[0], [function] + best[1], complete)
        self.memo[(function, halt)] = result
        return result


def lookup(graph, name, symbols):
    """The disassembly's label for a qualified name (labels carry parameter lists); an alias
    (a handler that is the unhandled-vector loop) goes by its address."""
    label = next((f for f in graph.edges if normalise(f) == name), None)
    if label is None and name in symbols:
        label = graph.function_at(symbols[name])
    return label


def linker_value(name):
    with open(os.path.join(test_image.REPO, "platform", "stm32f105", "torvin.ld")) as f:
        return int(re.search(r"\b%s\s*=\s*(\d+);" % name, f.read()).group(1))


def describe(figure):
    d, path, complete = figure
    return "%s%d bytes: %s" % ("" if complete else "at least ", d, " -> ".join(normalise(p) for p in path))


class StackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        graph = test_image.CallGraph(test_image.tool("objdump", "-d", "-C", "--no-show-raw-insn", test_image.ELF))
        cls.model = StackModel(graph, frame_sizes(test_image.BUILD))
        cls.graph = graph
        cls.symbols = test_image.symbols()

    def lookup(self, name):
        return lookup(self.graph, name, self.symbols)

    def figure(self, name, halt=True):
        label = self.lookup(name)
        self.assertIsNotNone(label, name)
        return self.model.depth(label, halt)

    def test_frame_sizes_are_there(self):
        self.assertGreater(self.model.frame(self.lookup("vchSysHaltHook")), 0)

    def test_main_thread_fits_its_stack(self):
        fig = self.figure("main")
        print("\n  main thread (%d bytes): %s" % (linker_value("PROCESS_STACK_SIZE"), describe(fig)))
        self.assertLessEqual(fig[0] + EXCEPTION_FRAME, linker_value("PROCESS_STACK_SIZE"))

    def test_threads_fit_their_working_areas(self):
        areas = object_sizes()
        for name, area in THREADS.items():
            if self.lookup(name) is None:
                print("\n  %s: not in this build" % name)
                continue
            size = areas[area]
            fig = self.figure(name)
            print("\n  %s (%d bytes): %s" % (name, size, describe(fig)))
            self.assertLessEqual(fig[0] + EXCEPTION_FRAME, size, name)

    def test_exception_stack_fits(self):
        present = {level: [h for h in names if self.lookup(h) is not None] for level, names in LEVELS.items()}
        running = {level: max((self.figure(h, halt=False) for h in names), key=lambda f: f[0])
                   for level, names in present.items()}
        halting = {level: max((self.figure(h) for h in names), key=lambda f: f[0]) for level, names in present.items()}
        fault = max((self.figure(h) for h in FAULTS), key=lambda f: f[0])
        for level in sorted(LEVELS):
            print("\n  priority %2d: %s" % (level, describe(running[level])))
            print("               halting: %s" % describe(halting[level]))
        print("\n  fault: %s" % describe(fault))

        def nested(levels):
            return sum(running[lv][0] + EXCEPTION_FRAME for lv in levels)

        cases = [nested(LEVELS) + fault[0] + EXCEPTION_FRAME]
        cases += [nested(lv for lv in LEVELS if lv > level) + halting[level][0] + EXCEPTION_FRAME for level in LEVELS]
        total = max(cases)
        complete = all(f[2] for f in list(running.values()) + list(halting.values()) + [fault])
        size = linker_value("MAIN_STACK_SIZE")
        print("\n  exception stack (%d bytes): %s%d bytes with every level nested" % (size, "" if complete else "at least ", total))
        self.assertLessEqual(total, size)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        test_image.BUILD = sys.argv.pop(1)
        test_image.ELF = os.path.join(test_image.BUILD, "torvin.elf")
    unittest.main(verbosity=2)
