"""docs/node.md's session, run as written: the simulator command, the console lines, then the shell
commands with yakut; the motor must spin from the bus and the feedback must reach the screen. Only
the TCP port, the flash file and the simulator's path are replaced, so that the test runs beside
anything else on the machine."""
import json
import os
import re
import subprocess
import threading
import time

import peer

DOC = peer.ROOT / "docs" / "node.md"
DOC_PORT = "47111"
DOC_FLASH = "/tmp/torvin-bus-demo.bin"


def session_blocks(text):
    """The fenced block after each `<!-- session: NAME -->` marker."""
    blocks = {}
    for m in re.finditer(r"<!-- session: (\w+) -->\n```[a-z]*\n(.*?)```", text, re.S):
        blocks[m.group(1)] = m.group(2)
    return blocks


def test_blocks_are_found():
    blocks = session_blocks(DOC.read_text())
    assert sorted(blocks) == ["console", "shell", "simulator"]
    assert blocks["simulator"].startswith("scripts/run-sim.sh") and DOC_PORT in blocks["simulator"]
    assert "reboot" in blocks["console"] and "yakut" in blocks["shell"]


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


def test_the_documented_session_spins_the_motor_and_shows_its_feedback(tmp_path):
    blocks = session_blocks(DOC.read_text())
    port, flash = free_port(), str(tmp_path / "flash.bin")

    def adapt(text):
        return text.replace(DOC_PORT, port).replace(DOC_FLASH, flash)

    cmd = adapt(blocks["simulator"]).split()
    assert cmd[0] == "scripts/run-sim.sh"
    errors = open(tmp_path / "sim.err", "w")
    sim = subprocess.Popen([peer.SIM, "--console", "pipe", *cmd[1:]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=errors, text=True, errors="replace")
    out = []

    def pump():
        for line in sim.stdout:
            out.append(line)

    threading.Thread(target=pump, daemon=True).start()
    try:
        deadline = time.monotonic() + 30
        while not any("started pnp" in line for line in out):
            assert time.monotonic() < deadline, "the simulator did not boot:\n" + "".join(out[-20:])
            time.sleep(0.1)
        sim.stdin.write(blocks["console"])
        sim.stdin.flush()
        deadline = time.monotonic() + 30
        while not any("Has this node_id after pnp: 42" in line for line in out):
            assert time.monotonic() < deadline, "no restart with node ID 42:\n" + "".join(out[-20:])
            time.sleep(0.1)

        shell = adapt(blocks["shell"]).replace("CYPHAL_PATH=../shared/dsdl", "CYPHAL_PATH=" + os.environ["CYPHAL_PATH"])
        env = {k: v for k, v in os.environ.items() if not k.startswith("UAVCAN__")}
        env["PATH"] = str(peer.pathlib.Path(os.sys.executable).parent) + os.pathsep + env.get("PATH", "")
        r = subprocess.run(["bash", "-e", "-c", shell], cwd=peer.ROOT, env=env, capture_output=True, text=True, timeout=150)
        assert r.returncode == 0, r.stdout + r.stderr
        messages = [json.loads(line) for line in r.stdout.splitlines() if line.startswith('{"11')]
        by_subject = {s: [m[s] for m in messages if s in m] for s in ("110", "112", "113")}
        assert len(messages) == 30 and all(by_subject.values()), r.stdout
        speeds = [m["value"]["kinematics"]["angular_velocity"]["radian_per_second"] for m in by_subject["113"]]
        # 300 rad/s asked; the speed controller may overshoot a little while it settles.
        assert all(255 < w < 345 for w in speeds), speeds
        assert all(m["heartbeat"]["readiness"]["value"] == 3 and m["demand_factor_pct"] > 5 for m in by_subject["110"])
        assert all(m["value"]["voltage"]["volt"] > 10 and m["value"]["current"]["ampere"] > 0.05 for m in by_subject["112"])
        # The stream outlives the time to live only once, at its end.
        deadline = time.monotonic() + 10
        while not any("Readiness expired" in line for line in out) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert sum("Readiness expired" in line for line in out) == 1
    finally:
        sim.kill()
        sim.wait(5)
        errors.close()
