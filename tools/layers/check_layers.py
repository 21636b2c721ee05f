#!/usr/bin/env python3
"""Checks that includes point down the layers: the firmware and the ports depend on the platform
interfaces (platform/include), never on each other.

  - A platform file includes only its own folder's headers, the platform interfaces, the shared
    platform code (platform/common, for a port) and system headers; never a firmware header. The
    shared platform code and the interfaces may take a header by a name that every port provides
    (the kernel's hooks, the inline accessors of platform_hal/).
  - A firmware file never includes a header of a port or of the shared platform code.
  - No include climbs out of its folder with "../" into another top-level folder (or, below
    platform/, into another port).

Usage: check_layers.py SOURCE_DIR   prints each offending include, fails when there is one
       check_layers.py --self-test  shows on a small tree that each rule finds what it should
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".S")
CHECKED_FOLDERS = ("firmware", "platform", "lib", "tests", "bench", "tools", "fuzz")


def sources(root):
    for folder in CHECKED_FOLDERS:
        for d, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for f in sorted(files):
                if f.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(d, f)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for m in INCLUDE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1) == '"', m.group(2)


def ports(root):
    platform = os.path.join(root, "platform")
    return [p for p in sorted(os.listdir(platform))
            if p not in ("include", "common") and os.path.isdir(os.path.join(platform, p))]


def found_in(name, folders):
    return any(os.path.isfile(os.path.join(folder, name)) for folder in folders)


def component(root, path):
    """The folder a file belongs to: its top-level folder, below platform/ the port or interface set."""
    parts = os.path.relpath(path, root).split(os.sep)
    return os.path.join(*parts[:2]) if parts[0] == "platform" and len(parts) > 2 else parts[0]


class Layers:
    def __init__(self, root):
        self.root = root
        self.ports = ports(root)
        p = os.path.join(root, "platform")
        self.interfaces = os.path.join(p, "include")
        self.common = os.path.join(p, "common")
        self.port_dirs = [os.path.join(p, port) for port in self.ports]
        self.hal_dirs = [os.path.join(d, "hal") for d in self.port_dirs]
        self.firmware = os.path.join(root, "firmware")
        names = os.path.join(self.firmware, "vexlo_chibios", "sys")  # c_library_names.h, by build
        self.firmware_name_dirs = [os.path.join(names, build) for build in ("host", "board")]

    def provided_by_every_port(self, name):
        return all(os.path.isfile(os.path.join(d, name)) for d in self.port_dirs) or \
            all(os.path.isfile(os.path.join(d, name)) for d in self.hal_dirs)

    def in_firmware(self, name):
        """Whether name is a firmware header as the firmware's include folders find it."""
        return found_in(name, [self.firmware] + self.firmware_name_dirs)

    def platform_include(self, path, name):
        """Why a platform file may not include name, or None."""
        own = os.path.dirname(path)
        comp = os.path.join(self.root, component(self.root, path))
        allowed = [own, comp, os.path.join(comp, "hal"), self.interfaces]
        if comp in self.port_dirs:
            allowed.append(self.common)
        if found_in(name, allowed):
            return None
        if comp in (self.common, self.interfaces) and self.provided_by_every_port(name):
            return None
        if self.in_firmware(name):
            return "a platform file includes a firmware header"
        if found_in(name, self.port_dirs + self.hal_dirs + [self.common]):
            return "a platform file includes a header of another part of the platform"
        return None  # a system or library header

    def firmware_include(self, path, name):
        """Why a firmware file may not include name, or None."""
        if found_in(name, [os.path.dirname(path), self.interfaces]) or self.in_firmware(name):
            return None
        if found_in(name, self.port_dirs + self.hal_dirs + [self.common]):
            return "a firmware file includes a platform header that is not a platform interface"
        return None

    def relative_include(self, path, name):
        if not name.startswith("../"):
            return None
        target = os.path.normpath(os.path.join(os.path.dirname(path), name))
        if component(self.root, target) != component(self.root, path):
            return 'a "../" include crosses into another folder'
        return None

    def findings(self):
        for path in sources(self.root):
            rel = os.path.relpath(path, self.root)
            top = rel.split(os.sep)[0]
            for line, _quoted, name in includes(path):
                why = self.relative_include(path, name)
                if why is None and top == "platform":
                    why = self.platform_include(path, name)
                if why is None and top == "firmware":
                    why = self.firmware_include(path, name)
                if why is not None:
                    yield f"{rel}:{line}: {why}: {name}"


def check(root):
    findings = list(Layers(root).findings())
    for f in findings:
        print(f)
    if findings:
        print(f"{len(findings)} include(s) cross a layer the wrong way; the platform interfaces "
              "(platform/include) are the only way between the firmware and the ports")
    return 1 if findings else 0


def self_test():
    tree = {
        "firmware/motor/motor.h": "",
        "firmware/motor/motor.cpp": '#include "motor/motor.h"\n#include "platform/core.h"\n',
        "firmware/bad_port.cpp": '#include "board_sim.h"\n',
        "firmware/bad_common.cpp": '#include "kernel_core.h"\n',
        "platform/include/platform/core.h": '#include "platform_hal/core.h"\n',
        "platform/common/kernel_core.h": '#include "kernel_hooks.h"\n#include "platform/core.h"\n',
        "platform/common/kernel_core.cpp": '#include "kernel_core.h"\n',
        "platform/sim/board_sim.h": "",
        "platform/sim/kernel_hooks.h": "",
        "platform/sim/hal/platform_hal/core.h": "",
        "platform/sim/kernel.cpp": '#include "kernel_core.h"\n#include "board_sim.h"\n#include <cstdio>\n',
        "platform/sim/bad_fw.cpp": '#include "motor/motor.h"\n',
        "platform/sim/bad_fw_angle.cpp": "#include <motor/motor.h>\n",
        "platform/sim/bad_other_port.cpp": '#include "board_pins.h"\n',
        "platform/sim/bad_relative.cpp": '#include "../common/kernel_core.h"\n',
        "platform/board/board_pins.h": "",
        "platform/board/kernel_hooks.h": "",
        "platform/board/hal/platform_hal/core.h": "",
        "platform/board/kernel.cpp": '#include "kernel_core.h"\n#include "board_pins.h"\n',
        "bench/plant/main.cpp": '#include "../common/helper.h"\n',
        "bench/common/helper.h": "",
        "bench/bad/main.cpp": '#include "../../platform/sim/board_sim.h"\n',
        "tests/unit/a/a.cpp": '#include "../b/b.h"\n',
        "tests/unit/b/b.h": "",
    }
    expected = {
        "firmware/bad_port.cpp:1", "firmware/bad_common.cpp:1", "platform/sim/bad_fw.cpp:1",
        "platform/sim/bad_fw_angle.cpp:1", "platform/sim/bad_other_port.cpp:1", "platform/sim/bad_relative.cpp:1",
        "bench/bad/main.cpp:1",
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        found = {f.split(": ")[0] for f in Layers(root).findings()}
    if found != expected:
        print(f"self-test: missed {sorted(expected - found)}, wrongly reported {sorted(found - expected)}")
        return 1
    print(f"self-test: the {len(expected)} crossing includes are found, nothing else")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
