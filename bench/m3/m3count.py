#!/usr/bin/env python3
"""Instruction counts and cycle estimates of the measured calls of a Cortex-M3 benchmark image.

Runs the image (built with bench/m3/CMakeLists.txt: torvin_m3_bench) on QEMU's mps2-an385 machine
with the execution log restricted to the measured code (0x00000000..0x001FFFFF and .ramfunc), reads
the log from a named FIFO while QEMU runs, and cuts it into calls with the markers of m3bench.h:

  0 BEGIN, 1..63 END of a call of that path (1..31 ADC interrupt paths, 32..63 other interrupts),
  64..127 SCENARIO id-64, 128 PERIOD (one PWM period of the current scenario has elapsed),
  129 GAP (interrupted code ran: the next call is not tail-chained).

QEMU counts instructions exactly (one log line per executed instruction with -singlestep). Cycles are
an estimate under this model (Cortex-M3 Technical Reference Manual, instruction timings; STM32F105 at
72 MHz with 2 flash wait states and the prefetch buffer):

  instructions  data processing 1; MUL 1, MLA/MLS 2; UMULL/SMULL 5 and UMLAL/SMLAL 7 (the upper bounds
                of 3-5 and 4-7); UDIV/SDIV 12 (the worst case of 2-12); LDR/STR (all widths) 2;
                LDRD/STRD 3; LDM/STM/PUSH/POP 1+N; TBB/TBH 2; IT 1 (not folded); MRS/MSR/CPS 2;
                DMB/DSB/ISB 3. A conditional instruction in an IT block is charged in full (QEMU logs
                it whether or not it executes), except branches and returns, which cost 1 when not
                taken.
  branches      a taken branch costs 1+P, P = 2 (pipeline refill): B, BL, BX, BLX, TBB/TBH, POP/LDM
                with pc, LDR pc, writes to pc, and CBZ/CBNZ/B<cond> when taken (the next logged PC is
                not the fall-through address).
  flash code    (PC < 0x20000000): a taken branch into code memory costs 2 more (refill from flash);
                a PC-relative literal load costs 2 more; per basic block the fetch bandwidth of
                8 bytes per 3 cycles bounds the time: cycles = max(executed, ceil(3 * bytes / 8)).
  RAM code      (.ramfunc, zero wait states): +1 per load/store instruction (instruction fetch and
                data share the system bus).
  peripherals   a load/store whose address is found statically (base register from a literal pool,
                movw/movt, mov/add of known values; forward data flow within each function) to lie in
                the peripheral window 0x20000000..0x2003FFFF (the STM32's 0x40000000..0x4003FFFF) or
                in the real peripheral space: APB1 (0x40000000..0x4000FFFF) +2 per access, APB2
                (0x40010000..0x40017FFF) +1, AHB (0x40018000 and up) +1. Unknown bases count as SRAM.
  exceptions    entry 12 and exit 12 per call; a call whose BEGIN directly follows the previous END
                (no other marker between) is tail-chained: 6 instead of its entry and exit.
  returns       the last instruction of a call (the return) costs its branch cycles without a
                flash refill: the exit covers the return to the interrupted code.

Usage: m3count.py [options] IMAGE.elf   (see --help; bench/m3/README.md)
"""

import argparse
import bisect
import collections
import fcntl
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

# ---- model constants --------------------------------------------------------------------------------

PIPELINE_REFILL = 2
FLASH_REFILL = 2
FLASH_LITERAL = 2
RAM_CODE_ACCESS = 1
BUS_EXTRA = {"apb1": 2, "apb2": 1, "ahb": 1}
BUSES = ("apb1", "apb2", "ahb")
EXCEPTION_ENTRY = 12
EXCEPTION_EXIT = 12
TAIL_CHAIN = 6
DEFAULT_PERIOD_CYCLES = 1200

MEASURED_END = 0x00200000
CODE_MEMORY_END = 0x20000000
WINDOW_START, WINDOW_END = 0x20000000, 0x20040000
PERIPHERAL_START, PERIPHERAL_END = 0x40000000, 0x40040000

MARK_BEGIN, MARK_END_LAST, MARK_ADC_LAST = 0, 63, 31
MARK_SCENARIO_FIRST, MARK_SCENARIO_LAST, MARK_PERIOD, MARK_GAP = 64, 127, 128, 129

# ---- ELF ---------------------------------------------------------------------------------------------


class Elf:
    """The parts of a little-endian ELF32 file that the tool needs: sections and symbols."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise ValueError(f"{path}: not a little-endian ELF32 file")
        shoff, = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        raw = [struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx][4]

        def cstr(offset):
            return d[offset:d.index(b"\0", offset)].decode()

        self.sections = []
        for name, typ, flags, addr, off, size, link, _info, _align, entsize in raw:
            self.sections.append({"name": cstr(names + name), "type": typ, "flags": flags, "addr": addr,
                                  "offset": off, "size": size, "link": link, "entsize": entsize})
        self.symbols = []
        for sec in self.sections:
            if sec["type"] != 2:  # SHT_SYMTAB
                continue
            strtab = self.sections[sec["link"]]["offset"]
            for i in range(sec["size"] // 16):
                name, value, size, info, _other, shndx = struct.unpack_from("<IIIBBH", d, sec["offset"] + 16 * i)
                if name:
                    self.symbols.append((cstr(strtab + name), value, size, info & 0xF, shndx))

    def section(self, name):
        for sec in self.sections:
            if sec["name"] == name:
                return sec
        return None

    def symbol(self, name):
        for sym in self.symbols:
            if sym[0] == name:
                return sym[1]
        return None

    def read_u32(self, addr):
        for sec in self.sections:
            if sec["type"] == 1 and sec["flags"] & 2 and sec["addr"] <= addr and addr + 4 <= sec["addr"] + sec["size"]:
                return struct.unpack_from("<I", self.data, sec["offset"] + addr - sec["addr"])[0]
        return None

    def read_bytes(self, addr, n):
        for sec in self.sections:
            if sec["type"] == 1 and sec["flags"] & 2 and sec["addr"] <= addr and addr + n <= sec["addr"] + sec["size"]:
                start = sec["offset"] + addr - sec["addr"]
                return self.data[start:start + n]
        return None


# ---- disassembly and instruction classes ---------------------------------------------------------------

CONDS = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"}
LOADS = {"ldr", "ldrb", "ldrh", "ldrsb", "ldrsh", "ldrt", "ldrbt", "ldrht", "ldrsbt", "ldrsht",
         "ldrex", "ldrexb", "ldrexh"}
STORES = {"str", "strb", "strh", "strt", "strbt", "strht"}
STORE_EXCLUSIVE = {"strex", "strexb", "strexh"}
MULTI = {"ldm", "ldmia", "ldmfd", "ldmdb", "ldmea", "stm", "stmia", "stmea", "stmdb", "stmfd"}
FIXED_CYCLES = {
    "mul": 1, "mla": 2, "mls": 2, "umull": 5, "smull": 5, "umlal": 7, "smlal": 7, "udiv": 12, "sdiv": 12,
    "ldrd": 3, "strd": 3, "tbb": 2, "tbh": 2, "mrs": 2, "msr": 2, "cpsid": 2, "cpsie": 2,
    "dmb": 3, "dsb": 3, "isb": 3,
}
BRANCHES = {"b", "bl", "bx", "blx", "cbz", "cbnz", "tbb", "tbh"}
DATA_PROCESSING = {
    "adc", "add", "addw", "adr", "and", "asr", "bfc", "bfi", "bic", "clz", "cmn", "cmp", "eor", "lsl", "lsr",
    "mov", "movw", "movt", "mvn", "neg", "nop", "orn", "orr", "rbit", "rev", "rev16", "revsh", "ror", "rrx",
    "rsb", "sbc", "sbfx", "ssat", "sub", "subw", "sxtb", "sxth", "teq", "tst", "ubfx", "usat", "uxtb",
    "uxth", "sev", "wfi", "wfe", "yield", "svc", "bkpt", "udf", "pld", "pli", "clrex",
}
KNOWN = (LOADS | STORES | STORE_EXCLUSIVE | MULTI | set(FIXED_CYCLES) | BRANCHES | DATA_PROCESSING
         | {"push", "pop", "it"})
NO_DEST = {"cmp", "cmn", "tst", "teq", "push", "it", "nop", "msr", "cpsid", "cpsie", "dmb", "dsb", "isb",
           "bkpt", "svc", "udf", "sev", "wfi", "wfe", "yield", "pld", "pli", "clrex", "b", "bl", "bx", "blx",
           "cbz", "cbnz", "tbb", "tbh"} | STORES | MULTI | {"strd"}
REG_ALIASES = {"sb": "r9", "sl": "r10", "fp": "r11", "ip": "r12", "r13": "sp", "r14": "lr", "r15": "pc"}
CALL_CLOBBERED = ("r0", "r1", "r2", "r3", "r12", "lr")

INSN_RE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f]{4}(?: [0-9a-f]{4})?) +\t(\S+)(?:\t([^@]*))?")


def split_mnemonic(mnemonic):
    """Returns (base, conditional) of an objdump mnemonic such as 'ldrbeq.w' or 'bls'."""
    name = mnemonic.split(".")[0]
    if name.startswith("it") and all(c in "te" for c in name[2:]) and len(name) <= 5:
        return "it", False
    if name in KNOWN:
        return name, False
    if name[-2:] in CONDS and name[:-2] in KNOWN:
        return name[:-2], True
    if name.endswith("s") and name[:-1] in KNOWN:
        return name[:-1], False
    if name[-2:] in CONDS and name[-3:-2] == "s" and name[:-3] in KNOWN:
        return name[:-3], True
    return name, False


def split_operands(text):
    out, depth, cur = [], 0, ""
    for c in text:
        if c in "[{":
            depth += 1
        elif c in "]}":
            depth -= 1
        if c == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += c
    if cur.strip():
        out.append(cur.strip())
    return out


def reg(token):
    token = token.strip().rstrip("!")
    token = REG_ALIASES.get(token, token)
    if re.fullmatch(r"r\d+|sp|lr|pc", token):
        return token
    return None


def imm(token):
    m = re.fullmatch(r"#(-?(?:0x[0-9a-f]+|\d+))", token.strip())
    return int(m.group(1), 0) if m else None


def reglist(token):
    regs = []
    for part in token.strip("{}^ ").split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = (int(reg(x)[1:]) for x in part.split("-"))
            regs += [f"r{i}" for i in range(lo, hi + 1)]
        elif part:
            regs.append(reg(part) or part)
    return regs


class Insn:
    __slots__ = ("addr", "size", "mnemonic", "ops", "base", "cond", "kind", "call", "target", "cycles",
                 "mem", "literal", "accesses", "func", "cost", "taken_extra", "block_start", "stall")

    def __init__(self, addr, size, mnemonic, operands):
        self.addr, self.size, self.mnemonic = addr, size, mnemonic
        self.ops = split_operands(operands)
        self.base, self.cond = split_mnemonic(mnemonic)
        self.call = self.base in ("bl", "blx")
        self.target = None
        self.literal = False
        self.mem = 0           # load/store instruction (for the RAM-code bus cost)
        self.accesses = {}     # bus -> peripheral accesses per execution
        self.block_start = False
        self.stall = 0
        self.classify()

    def classify(self):
        b, ops = self.base, self.ops
        writes_pc = False
        if b in MULTI or b in ("push", "pop"):
            regs = reglist(ops[-1]) if ops else []
            self.cycles = 1 + len(regs)
            self.mem = 1
            writes_pc = b in ("pop", "ldm", "ldmia", "ldmfd", "ldmdb", "ldmea") and "pc" in regs
        elif b in LOADS or b in STORES or b in STORE_EXCLUSIVE:
            self.cycles = 2
            self.mem = 1
            writes_pc = b in LOADS and ops and reg(ops[0]) == "pc"
            memop = next((o for o in ops if o.startswith("[")), "")
            self.literal = memop.startswith("[pc")
        elif b in ("ldrd", "strd"):
            self.cycles = 3
            self.mem = 1
            self.literal = len(ops) > 2 and ops[2].startswith("[pc")
        elif b in FIXED_CYCLES:
            self.cycles = FIXED_CYCLES[b]
        else:
            self.cycles = 1
            writes_pc = b not in NO_DEST and bool(ops) and reg(ops[0]) == "pc"
        if b in ("tbb", "tbh"):
            self.literal = True
            self.mem = 1
        if b in ("b", "bl", "cbz", "cbnz"):
            m = re.match(r"([0-9a-f]+)", ops[-1]) if ops else None
            self.target = int(m.group(1), 16) if m else None
        if b in ("b", "cbz", "cbnz") and (self.cond or b != "b"):
            self.kind = "cond"
        elif b in BRANCHES or writes_pc:
            self.kind = "cond" if self.cond else "uncond"
        else:
            self.kind = "seq"


def disassemble(objdump, elf_path, ranges):
    out = subprocess.run([objdump, "-d", elf_path], check=True, capture_output=True, text=True).stdout
    insns = []
    for line in out.splitlines():
        m = INSN_RE.match(line)
        if not m or m.group(3).startswith("."):
            continue
        addr = int(m.group(1), 16)
        if not any(lo <= addr < hi for lo, hi in ranges):
            continue
        insns.append(Insn(addr, len(m.group(2).replace(" ", "")) // 2, m.group(3), m.group(4) or ""))
    insns.sort(key=lambda i: i.addr)
    return insns


# ---- static analysis: functions, basic blocks, peripheral accesses -----------------------------------


def bus_of(address):
    if WINDOW_START <= address < WINDOW_END:
        address += PERIPHERAL_START - WINDOW_START
    if not PERIPHERAL_START <= address < PERIPHERAL_END:
        return None
    if address < 0x40010000:
        return "apb1"
    if address < 0x40018000:
        return "apb2"
    return "ahb"


def jump_table_targets(elf, insn, code_marks):
    """Targets of a TBB/TBH whose table follows the instruction (how GCC emits them). The table is data
    up to the next Thumb mapping symbol ($t); without one, it ends where the first target begins."""
    start = insn.addr + 4
    width = 1 if insn.base == "tbb" else 2
    k = bisect.bisect_right(code_marks, start)
    end = code_marks[k] if k < len(code_marks) else None
    targets, i = [], 0
    while (end is None or start + (i + 1) * width <= end) and i < 1024:
        raw = elf.read_bytes(start + i * width, width)
        if raw is None:
            break
        target = start + 2 * int.from_bytes(raw, "little")
        targets.append(target)
        if k >= len(code_marks):
            end = target if end is None else min(end, target)
        i += 1
    return targets


class Program:
    """Per-instruction costs of the measured code, keyed by the PC as QEMU prints it."""

    def __init__(self, elf, insns, function_names):
        self.elf = elf
        self.insns = insns
        self.by_addr = {i.addr: i for i in insns}
        funcs = sorted({(v & ~1, s, n) for n, v, s, t, shndx in elf.symbols
                        if t == 2 and shndx not in (0, 0xFFF1)})  # STT_FUNC, defined, not absolute
        self.func_starts = [f[0] for f in funcs]
        self.code_marks = sorted({v for n, v, s, t, shndx in elf.symbols if n == "$t" or n.startswith("$t.")})
        self.tables = {i.addr: jump_table_targets(elf, i, self.code_marks) for i in insns if i.base in ("tbb", "tbh")}
        self.func_names = [function_names.get(f[2], f[2]) for f in funcs] + ["?"]
        for insn in insns:
            k = bisect.bisect_right(self.func_starts, insn.addr) - 1
            insn.func = k if k >= 0 else len(self.func_names) - 1
        self._blocks()
        self._dataflow()
        self._costs()

    def _blocks(self):
        leaders = set(self.func_starts)
        prev = None
        for insn in self.insns:
            if prev is None or prev.addr + prev.size != insn.addr or prev.kind != "seq" or prev.func != insn.func:
                leaders.add(insn.addr)
            if insn.target is not None:
                leaders.add(insn.target)
            leaders.update(self.tables.get(insn.addr, ()))
            prev = insn
        self.blocks = []  # lists of instructions
        for insn in self.insns:
            insn.block_start = insn.addr in leaders
            if insn.block_start or not self.blocks:
                self.blocks.append([])
            self.blocks[-1].append(insn)

    def _successors(self, block):
        last = block[-1]
        nxt = last.addr + last.size
        succ = []
        if last.kind != "uncond" or last.call:
            succ.append(nxt)
        if last.target is not None and not last.call:
            succ.append(last.target)
        succ += self.tables.get(last.addr, [])
        return [s for s in succ if s in self.by_addr and self.by_addr[s].func == last.func]

    def _dataflow(self):
        """Known register values at each instruction (forward, meet = agreement), used to find the
        peripheral accesses."""
        start_of = {b[0].addr: n for n, b in enumerate(self.blocks)}
        entry = {}
        func_entry = set(self.func_starts)
        for n, b in enumerate(self.blocks):
            if b[0].addr in func_entry or n == 0 or self.blocks[n - 1][-1].func != b[0].func:
                entry[n] = {}
        work = list(entry)
        while work:
            n = work.pop()
            state = dict(entry[n])
            for insn in self.blocks[n]:
                self._transfer(insn, state, record=False)
            for s in self._successors(self.blocks[n]):
                m = start_of.get(s)
                if m is None:
                    continue
                if m not in entry:
                    entry[m] = dict(state)
                    work.append(m)
                else:
                    merged = {r: v for r, v in entry[m].items() if state.get(r) == v}
                    if merged != entry[m]:
                        entry[m] = merged
                        work.append(m)
        for n, b in enumerate(self.blocks):
            state = dict(entry.get(n, {}))
            for insn in b:
                self._transfer(insn, state, record=True)

    def _transfer(self, insn, state, record):
        b, ops = insn.base, insn.ops

        def value(token):
            r = reg(token)
            return state.get(r) if r else None

        def access(memop, count, post_index=False):
            inner = memop.strip().rstrip("!").strip("[]")
            parts = split_operands(inner)
            base = reg(parts[0]) if parts else None
            if base is None or base == "pc":
                return
            v = state.get(base)
            if v is None:
                return
            off = imm(parts[1]) if len(parts) > 1 and not post_index else 0
            bus = bus_of(v + (off or 0))
            if bus and record:
                insn.accesses[bus] = insn.accesses.get(bus, 0) + count

        def kill(r):
            if r:
                state.pop(r, None)

        if b in LOADS or b in STORES or b in STORE_EXCLUSIVE or b in ("ldrd", "strd"):
            mi = next((k for k, o in enumerate(ops) if o.startswith("[")), None)
            if mi is None:
                return
            memop = ops[mi]
            post = mi + 1 < len(ops)
            access(memop, 2 if b in ("ldrd", "strd") else 1, post_index=post)
            if insn.literal:
                addr = ((insn.addr + 4) & ~3) + (imm(split_operands(memop.strip("[]!"))[1])
                                                 if "," in memop else 0)
                lit = self.elf.read_u32(addr) if b == "ldr" else None
                if lit is not None and not insn.cond:
                    state[reg(ops[0])] = lit
                else:
                    kill(reg(ops[0]))
                return
            base = reg(memop.strip("[]!").split(",")[0])
            if memop.endswith("!") or post:
                step = imm(ops[mi + 1]) if post else imm(split_operands(memop.strip("[]!"))[-1])
                if base in state and step is not None:
                    state[base] += step
                else:
                    kill(base)
            if b in LOADS or b in STORE_EXCLUSIVE:
                kill(reg(ops[0]))
            elif b == "ldrd":
                kill(reg(ops[0]))
                kill(reg(ops[1]))
            return
        if b in MULTI:
            regs = reglist(ops[-1])
            base = reg(ops[0])
            if base:
                v = state.get(base)
                if v is not None and bus_of(v) and record:
                    bus = bus_of(v)
                    insn.accesses[bus] = insn.accesses.get(bus, 0) + len(regs)
                if ops[0].endswith("!"):
                    kill(base)
            if b.startswith("ldm"):
                for r in regs:
                    kill(r)
            return
        if b == "pop":
            for r in reglist(ops[0]):
                kill(r)
            return
        if insn.call:
            for r in CALL_CLOBBERED:
                kill(r)
            return
        if b in NO_DEST or not ops:
            return
        dest = reg(ops[0])
        if dest is None:
            return
        if insn.cond:  # may or may not execute
            kill(dest)
            return
        if b == "movw" and imm(ops[-1]) is not None:
            state[dest] = imm(ops[-1]) & 0xFFFF
        elif b == "movt" and imm(ops[-1]) is not None and dest in state:
            state[dest] = (state[dest] & 0xFFFF) | ((imm(ops[-1]) & 0xFFFF) << 16)
        elif b == "mov" and len(ops) == 2 and imm(ops[1]) is not None:
            state[dest] = imm(ops[1]) & 0xFFFFFFFF
        elif b == "mov" and len(ops) == 2 and value(ops[1]) is not None:
            state[dest] = value(ops[1])
        elif b in ("add", "addw", "sub", "subw") and imm(ops[-1]) is not None and len(ops) in (2, 3):
            src = value(ops[1]) if len(ops) == 3 else state.get(dest)
            sign = 1 if b.startswith("add") else -1
            if src is not None and reg(ops[-2] if len(ops) == 3 else ops[0]) != "pc":
                state[dest] = (src + sign * imm(ops[-1])) & 0xFFFFFFFF
            else:
                kill(dest)
        else:
            kill(dest)
            if b in ("umull", "smull", "umlal", "smlal") and len(ops) > 1:
                kill(reg(ops[1]))

    def _costs(self):
        for block in self.blocks:
            exec_cycles = 0
            for insn in block:
                base = insn.cycles
                base += sum(BUS_EXTRA[bus] * n for bus, n in insn.accesses.items())
                if insn.addr < CODE_MEMORY_END:
                    if insn.literal:
                        base += FLASH_LITERAL
                elif insn.mem:
                    base += RAM_CODE_ACCESS
                # A conditional branch or return costs 1 when not taken; the rest only when taken.
                fixed = 1 if insn.kind == "cond" else base
                insn.taken_extra = base - 1 + PIPELINE_REFILL if insn.kind == "cond" else 0
                if insn.kind == "uncond":
                    fixed += PIPELINE_REFILL
                    if insn.target is not None and insn.target < CODE_MEMORY_END:
                        fixed += FLASH_REFILL
                insn.cost = fixed
                exec_cycles += 1 if insn.kind == "cond" else base
            if block[0].addr < CODE_MEMORY_END:
                fetch = math.ceil(3 * sum(i.size for i in block) / 8)
                block[0].stall = max(0, fetch - exec_cycles)
                block[0].cost += block[0].stall
        self.key = {b"%08x" % i.addr: i for i in self.insns}


# ---- per-call evaluation -------------------------------------------------------------------------------


class CallCost:
    __slots__ = ("instructions", "cycles", "functions", "accesses", "taken", "anomalies", "unknown",
                 "ram_instructions")


def evaluate(program, pcs):
    """Cycles (without exception entry and exit) and the breakdown of one call's PC sequence."""
    res = CallCost()
    res.instructions = len(pcs)
    counts = collections.Counter(pcs)
    pairs = collections.Counter(zip(pcs, pcs[1:]))
    if pcs:
        pairs[(pcs[-1], None)] += 1
    key = program.key
    cycles = taken = anomalies = unknown = ram = 0
    functions = collections.Counter()
    accesses = collections.Counter()
    for pc, n in counts.items():
        insn = key.get(pc)
        if insn is None:
            unknown += n
            cycles += n
            continue
        cycles += insn.cost * n
        functions[insn.func] += n
        if insn.addr >= CODE_MEMORY_END:
            ram += n
        for bus, k in insn.accesses.items():
            accesses[bus] += k * n
    for (a, b), n in pairs.items():
        insn = key.get(a)
        if insn is None:
            continue
        nxt = None if b is None else int(b, 16)
        fall = nxt == insn.addr + insn.size
        if insn.kind == "seq":
            if nxt is not None and not fall:
                anomalies += n
            continue
        # Refill from flash when the branch lands in code memory. A fall-through successor after an
        # unconditional branch means it went to unlogged code (the harness), also code memory.
        if insn.kind == "uncond":
            taken += n
            if insn.target is None and nxt is not None and nxt < CODE_MEMORY_END:
                cycles += FLASH_REFILL * n
        elif nxt is None or not fall:
            taken += n
            cycles += insn.taken_extra * n
            dest = insn.target if insn.target is not None else nxt
            if nxt is not None and dest < CODE_MEMORY_END:
                cycles += FLASH_REFILL * n
    res.cycles, res.taken, res.anomalies, res.unknown, res.ram_instructions = cycles, taken, anomalies, unknown, ram
    res.functions, res.accesses = functions, accesses
    return res


# ---- log segmentation and statistics -------------------------------------------------------------------

PC_RE = re.compile(rb"\[[0-9a-f]{8}/([0-9a-f]{8})/")


def marker_regex(table):
    if table % 512:
        raise ValueError("the marker table must be 512-byte aligned")
    hexa = "%08x" % table
    lo = (table >> 8) & 0xF
    third = "[%x%x]" % (lo, lo + 1)
    return re.compile(rb"\[[0-9a-f]{8}/(" + hexa[:5].encode() + third.encode() + rb"[0-9a-f][02468ace])/[^\n]*\n")


class Histogram(collections.Counter):
    def total_count(self):
        return sum(self.values())

    def percentile(self, q):
        """Nearest rank: the smallest value with at least q of the samples at or below it."""
        n = self.total_count()
        if n == 0:
            return None
        rank = max(1, math.ceil(q * n))
        seen = 0
        for v in sorted(self):
            seen += self[v]
            if seen >= rank:
                return v
        return None

    def median(self):
        """The middle value; the lower of the two for an even count."""
        n = self.total_count()
        if n == 0:
            return None
        rank, seen = (n + 1) // 2, 0
        for v in sorted(self):
            seen += self[v]
            if seen >= rank:
                return v
        return None

    def summary(self):
        if not self:
            return None
        n = self.total_count()
        return {"min": min(self), "median": self.median(), "max": max(self),
                "mean": sum(v * c for v, c in self.items()) / n}


class PathStats:
    def __init__(self):
        self.instructions, self.cycles = Histogram(), Histogram()
        self.functions = collections.Counter()
        self.accesses = collections.Counter()
        self.max_accesses = 0
        self.chained = self.anomalies = self.unknown = self.ram_instructions = 0


class ScenarioStats:
    def __init__(self):
        self.periods = 0
        self.adc, self.irq = Histogram(), Histogram()
        self.cur_adc = self.cur_irq = self.cur_calls = 0
        self.paths = collections.defaultdict(lambda: (Histogram(), Histogram()))
        self.partial_periods = 0

    def close_period(self, partial=False):
        self.adc[self.cur_adc] += 1
        self.irq[self.cur_irq] += 1
        self.periods += 1
        self.partial_periods += partial
        self.cur_adc = self.cur_irq = self.cur_calls = 0


class Segmenter:
    CACHE_LIMIT = 200000

    def __init__(self, program, table):
        self.program = program
        self.table = table
        self.marker_re = marker_regex(table)
        self.paths = collections.defaultdict(PathStats)
        self.scenarios = collections.defaultdict(ScenarioStats)
        self.scenario = -1
        self.in_call = False
        self.pcs = []
        self.chain_pending = False
        self.chained = False
        self.markers = 0
        self.lines = 0
        self.outside = 0
        self.errors = []
        self.cache = {}
        self.tally = {}
        self.calls = 0
        self.current = self.scenarios[self.scenario]

    def feed(self, buf):
        """Consumes complete log lines."""
        self.lines += buf.count(b"\n")
        parts = self.marker_re.split(buf)
        for k in range(0, len(parts), 2):
            text = parts[k]
            if text:
                if self.in_call:
                    self.pcs += PC_RE.findall(text)
                else:
                    self.outside += text.count(b"\n")
            if k + 1 < len(parts):
                self.marker((int(parts[k + 1], 16) - self.table) // 2)

    def error(self, text):
        if len(self.errors) < 20:
            self.errors.append(text)

    def marker(self, mid):
        self.markers += 1
        chain = self.chain_pending
        self.chain_pending = False
        if mid == MARK_BEGIN:
            if self.in_call:
                self.error(f"BEGIN inside a call (marker {self.markers})")
            self.in_call, self.pcs, self.chained = True, [], chain
        elif mid <= MARK_END_LAST:
            if not self.in_call:
                self.error(f"END {mid} without BEGIN (marker {self.markers})")
                return
            self.in_call = False
            self.finish_call(mid)
            self.chain_pending = True
        elif self.in_call:
            self.error(f"marker {mid} inside a call (marker {self.markers})")
        elif mid <= MARK_SCENARIO_LAST:
            self.end_scenario()
            self.scenario = mid - MARK_SCENARIO_FIRST
            self.current = self.scenarios[self.scenario]
        elif mid == MARK_PERIOD:
            self.current.close_period()
        elif mid == MARK_GAP:
            pass
        else:
            self.error(f"unknown marker id {mid} (marker {self.markers})")

    def end_scenario(self):
        s = self.scenarios.get(self.scenario)
        if s is not None and s.cur_calls:
            s.close_period(partial=True)

    def finish_call(self, path):
        pcs = self.pcs
        self.pcs = []
        h = hash(b"".join(pcs))
        cost = self.cache.get(h)
        if cost is None or cost.instructions != len(pcs):
            cost = evaluate(self.program, pcs)
            if len(self.cache) < self.CACHE_LIMIT:
                self.cache[h] = cost
        self.calls += 1
        chained = self.chained
        cycles = cost.cycles + (TAIL_CHAIN if chained else EXCEPTION_ENTRY + EXCEPTION_EXIT)
        # Tallied per distinct call; the statistics are folded together at the end.
        key = (self.scenario, path, cost, chained)
        self.tally[key] = self.tally.get(key, 0) + 1
        s = self.current
        s.cur_calls += 1
        s.cur_irq += cycles
        if path <= MARK_ADC_LAST:
            s.cur_adc += cycles

    def fold(self):
        for (sid, path, cost, chained), n in self.tally.items():
            cycles = cost.cycles + (TAIL_CHAIN if chained else EXCEPTION_ENTRY + EXCEPTION_EXIT)
            p = self.paths[path]
            p.instructions[cost.instructions] += n
            p.cycles[cycles] += n
            for f, k in cost.functions.items():
                p.functions[f] += k * n
            for bus, k in cost.accesses.items():
                p.accesses[bus] += k * n
            p.max_accesses = max(p.max_accesses, sum(cost.accesses.values()))
            p.chained += n if chained else 0
            p.anomalies += cost.anomalies * n
            p.unknown += cost.unknown * n
            p.ram_instructions += cost.ram_instructions * n
            hi, hc = self.scenarios[sid].paths[path]
            hi[cost.instructions] += n
            hc[cycles] += n

    def finish(self):
        if self.in_call:
            self.error("BEGIN without END at the end of the log")
        if self.markers == 0:
            self.error("no marker in the log (is the marker table in the logged range?)")
        self.end_scenario()
        self.fold()


# ---- running QEMU ----------------------------------------------------------------------------------------


class Qemu:
    """QEMU with its execution log on a named FIFO; semihosting output (QEMU 7.2 writes it to its
    standard error without a chardev) and standard output are read line by line."""

    def __init__(self, args, elf_path, ranges, timeout, extra):
        self.dir = tempfile.mkdtemp(prefix="m3count-")
        self.fifo = os.path.join(self.dir, "exec.log")
        os.mkfifo(self.fifo)
        dfilter = ",".join(f"0x{lo:x}..0x{hi - 1:x}" for lo, hi in ranges)
        self.cmd = [args.qemu, "-M", "mps2-an385", "-cpu", "cortex-m3", "-nographic", "-monitor", "none",
                    "-semihosting-config", "enable=on,target=native", "-kernel", elf_path, "-singlestep",
                    "-d", "exec,nochain", "-dfilter", dfilter, "-D", self.fifo] + extra
        self.names = {"path": {}, "scenario": {}}
        self.opened = threading.Event()
        self.timed_out = False
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.readers = [threading.Thread(target=self._lines, args=(self.proc.stdout, sys.stdout), daemon=True),
                        threading.Thread(target=self._lines, args=(self.proc.stderr, sys.stderr), daemon=True)]
        for t in self.readers:
            t.start()
        self.watcher = threading.Thread(target=self._watch, args=(timeout,), daemon=True)
        self.watcher.start()

    def _lines(self, stream, sink):
        for raw in stream:
            line = raw.decode("utf-8", "replace")
            m = re.match(r"m3bench (path|scenario) (\d+) (.*)", line.rstrip("\r\n"))
            if m:
                self.names[m.group(1)][int(m.group(2))] = m.group(3).strip()
            else:
                sink.write(line)
                sink.flush()

    def _watch(self, timeout):
        try:
            self.proc.wait(timeout=timeout or None)
        except subprocess.TimeoutExpired:
            self.timed_out = True
            self.proc.kill()
            self.proc.wait()
        # QEMU may end before opening the log; release the reader blocked in open().
        while not self.opened.is_set():
            try:
                os.close(os.open(self.fifo, os.O_RDWR | os.O_NONBLOCK))
            except OSError:
                pass
            self.opened.wait(0.05)

    def open_log(self):
        """Returns the log's descriptor and the pause after a short read (see read_log)."""
        fd = os.open(self.fifo, os.O_RDONLY)
        self.opened.set()
        try:
            fcntl.fcntl(fd, 1031, 1 << 20)  # F_SETPIPE_SZ: 1 MiB fills in about 10 ms of QEMU's output
            return fd, 0.002
        except OSError:
            return fd, 0.0005

    def finish(self):
        self.watcher.join()
        for t in self.readers:
            t.join()
        shutil.rmtree(self.dir, ignore_errors=True)
        return self.proc.returncode


def read_log(fd, segmenter, pace=0.0):
    """Feeds whole lines to the segmenter. QEMU 7.2 flushes its log after every line, so a reader that
    wakes for each write costs both processes a context switch per line; with `pace` the reader lets
    the (enlarged) pipe fill after a short read."""
    rest = b""
    while True:
        chunk = os.read(fd, 1 << 18)  # small enough to stay in the cache
        if not chunk:
            break
        cut = chunk.rfind(b"\n") + 1
        if cut == 0:
            rest += chunk
            continue
        segmenter.feed(rest + chunk[:cut] if rest else chunk[:cut])
        rest = chunk[cut:]
        if pace and len(chunk) < 1 << 17:
            time.sleep(pace)
    if rest:
        segmenter.feed(rest + b"\n")


# ---- reporting -----------------------------------------------------------------------------------------


def demangle(cxxfilt, names):
    if not names or not cxxfilt or not shutil.which(cxxfilt):
        return {}
    out = subprocess.run([cxxfilt], input="\n".join(names) + "\n", capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines()))


def build_results(seg, program, names, period_cycles, top):
    paths = {}
    for pid in sorted(seg.paths):
        p = seg.paths[pid]
        total = sum(p.functions.values()) or 1
        funcs = [{"name": program.func_names[f], "instructions": n, "share": n / total}
                 for f, n in p.functions.most_common()]
        calls = p.cycles.total_count()
        paths[str(pid)] = {
            "name": names["path"].get(pid, f"path{pid}"),
            "kind": "adc" if pid <= MARK_ADC_LAST else "other",
            "calls": calls,
            "instructions": p.instructions.summary(),
            "cycles": p.cycles.summary(),
            "instructions_histogram": {str(k): v for k, v in sorted(p.instructions.items())},
            "cycles_histogram": {str(k): v for k, v in sorted(p.cycles.items())},
            "peripheral_accesses": {bus: p.accesses.get(bus, 0) for bus in BUSES},
            "peripheral_accesses_per_call_max": p.max_accesses,
            "tail_chained_calls": p.chained,
            "ram_instructions": p.ram_instructions,
            "unexpected_transfers": p.anomalies,
            "unknown_instructions": p.unknown,
            "functions": funcs,
            "top_functions": funcs[:top],
        }
    scenarios = {}
    for sid in sorted(seg.scenarios):
        s = seg.scenarios[sid]
        if sid < 0 and not s.periods and not s.paths:
            continue  # no call came before the first SCENARIO marker

        def share(hist):
            if not s.periods:
                return None
            return {"mean": sum(v * c for v, c in hist.items()) / (s.periods * period_cycles),
                    "p99": hist.percentile(0.99) / period_cycles, "max": max(hist) / period_cycles}

        scenarios[str(sid)] = {
            "name": names["scenario"].get(sid, "(none)" if sid < 0 else f"scenario{sid}"),
            "periods": s.periods,
            "partial_periods": s.partial_periods,
            "adc_share": share(s.adc),
            "irq_share": share(s.irq),
            "adc_cycles_per_period_histogram": {str(k): v for k, v in sorted(s.adc.items())},
            "paths": {str(pid): {"calls": hc.total_count(), "instructions": hi.summary(), "cycles": hc.summary(),
                                 "cycles_histogram": {str(k): v for k, v in sorted(hc.items())}}
                      for pid, (hi, hc) in sorted(s.paths.items())},
        }
    return {
        "model": {"pipeline_refill": PIPELINE_REFILL, "flash_refill": FLASH_REFILL, "flash_literal": FLASH_LITERAL,
                  "ram_code_access": RAM_CODE_ACCESS, "bus_extra": BUS_EXTRA, "exception_entry": EXCEPTION_ENTRY,
                  "exception_exit": EXCEPTION_EXIT, "tail_chain": TAIL_CHAIN, "period_cycles": period_cycles},
        "calls": seg.calls,
        "log_lines": seg.lines,
        "instructions_outside_calls": seg.outside,
        "paths": paths,
        "scenarios": scenarios,
        "worst_cycles": {pid: p["cycles"]["max"] for pid, p in paths.items()},
    }


def print_report(res, out):
    w = out.write
    w("\nm3count: %d calls, %d log lines (%d outside calls)\n" % (res["calls"], res["log_lines"],
                                                                 res["instructions_outside_calls"]))
    w("%-4s %-24s %7s  %-20s %-20s %s\n" % ("path", "name", "calls", "instr min/med/max", "cycles min/med/max",
                                          "periph/call apb1/apb2/ahb"))
    for pid, p in res["paths"].items():
        i, c, calls = p["instructions"], p["cycles"], p["calls"]
        acc = "/".join("%.1f" % (p["peripheral_accesses"][b] / calls) for b in BUSES)
        w("%-4s %-24s %7d  %-20s %-20s %s%s\n" % (pid, p["name"][:24], calls,
                                                "%d/%d/%d" % (i["min"], i["median"], i["max"]),
                                                "%d/%d/%d" % (c["min"], c["median"], c["max"]), acc,
                                                "  (%d tail-chained)" % p["tail_chained_calls"]
                                                if p["tail_chained_calls"] else ""))
    w("\n%-4s %-24s %8s  %-22s %-22s\n" % ("scen", "name", "periods", "ADC share mean/p99", "all IRQ mean/p99"))
    for sid, s in res["scenarios"].items():
        a, q = s["adc_share"], s["irq_share"]
        fmt = (lambda x: "%.2f%% / %.2f%%" % (100 * x["mean"], 100 * x["p99"])) if a else (lambda x: "-")
        w("%-4s %-24s %8d  %-22s %-22s%s\n" % (sid, s["name"][:24], s["periods"], fmt(a), fmt(q) if q else "-",
                                              "  (%d partial)" % s["partial_periods"] if s["partial_periods"] else ""))
    w("\ntop functions by instruction share\n")
    for pid, p in res["paths"].items():
        w("%-4s %s: %s\n" % (pid, p["name"], ", ".join("%.1f%% %s" % (100 * f["share"], f["name"])
                                                     for f in p["top_functions"])))
    for pid, p in res["paths"].items():
        if p["unexpected_transfers"] or p["unknown_instructions"]:
            w("warning: path %s: %d control transfers from non-branch instructions, %d instructions not in "
              "the disassembly\n" % (pid, p["unexpected_transfers"], p["unknown_instructions"]))


def dump_costs(program, out):
    for insn in program.insns:
        acc = ",".join(f"{b}x{n}" for b, n in insn.accesses.items())
        out.write("%08x %-28s %-8s %-6s cost %2d%s%s %s\n" % (
            insn.addr, program.func_names[insn.func][:28], insn.mnemonic, insn.kind, insn.cost,
            " +%d taken" % insn.taken_extra if insn.kind == "cond" else "",
            " stall %d" % insn.stall if insn.stall else "", acc))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("elf")
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--cxxfilt", default="arm-none-eabi-c++filt", help="demangler for function names")
    ap.add_argument("--json", help="write the aggregated results here")
    ap.add_argument("--period-cycles", type=int, default=DEFAULT_PERIOD_CYCLES,
                    help="CPU cycles per PWM period for the shares (default 1200)")
    ap.add_argument("--top", type=int, default=5, help="functions listed per path")
    ap.add_argument("--timeout", type=float, default=3600, help="seconds before QEMU is killed (0: none)")
    ap.add_argument("--expect-ramfunc", action="store_true",
                    help="fail unless measured calls executed code from .ramfunc")
    ap.add_argument("--from-log", metavar="FILE", help="analyse a recorded exec log ('-': stdin) instead of running QEMU")
    ap.add_argument("--qemu-arg", action="append", default=[], help="extra QEMU argument (repeatable)")
    ap.add_argument("--dump-costs", action="store_true", help="print the per-instruction cost table and exit")
    args = ap.parse_args(argv)

    elf = Elf(args.elf)
    table = elf.symbol("m3bench_marks")
    if table is None:
        print("m3count: the image has no m3bench_marks (not built with bench/m3)", file=sys.stderr)
        return 1
    ranges = [(0, MEASURED_END)]
    ramfunc = elf.section(".ramfunc")
    if ramfunc and ramfunc["size"]:
        ranges.append((ramfunc["addr"], ramfunc["addr"] + ramfunc["size"]))
    insns = disassemble(args.objdump, args.elf, ranges)
    func_names = demangle(args.cxxfilt, sorted({s[0] for s in elf.symbols if s[3] == 2}))
    program = Program(elf, insns, func_names)
    if args.dump_costs:
        dump_costs(program, sys.stdout)
        return 0

    seg = Segmenter(program, table)
    started, cpu0 = time.monotonic(), time.process_time()
    status = 0
    if args.from_log:
        names = {"path": {}, "scenario": {}}
        fd = sys.stdin.fileno() if args.from_log == "-" else os.open(args.from_log, os.O_RDONLY)
        read_log(fd, seg)
    else:
        qemu = Qemu(args, args.elf, ranges, args.timeout, args.qemu_arg)
        fd, pace = qemu.open_log()
        read_log(fd, seg, pace)
        os.close(fd)
        status = qemu.finish()
        names = qemu.names
        if qemu.timed_out:
            seg.error(f"QEMU killed after {args.timeout:g} s")
        if status != 0:
            seg.error(f"QEMU exited with status {status}")
    seg.finish()
    wall, cpu = time.monotonic() - started, time.process_time() - cpu0
    res = build_results(seg, program, names, args.period_cycles, args.top)
    if args.expect_ramfunc and not any(p["ram_instructions"] for p in res["paths"].values()):
        seg.error("no measured call executed code from .ramfunc (--expect-ramfunc)")
    res["errors"] = seg.errors
    res["ok"] = not seg.errors
    res["qemu_status"] = status
    print_report(res, sys.stdout)
    print("m3count: log read in %.2f s (%.0f lines/s); analysis CPU %.2f s (%.0f lines/s)" % (
        wall, seg.lines / wall if wall else 0, cpu, seg.lines / cpu if cpu else 0))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(res, f, indent=1)
    for e in seg.errors:
        print("m3count: error: " + e, file=sys.stderr)
    return 1 if seg.errors else 0


if __name__ == "__main__":
    sys.exit(main())
