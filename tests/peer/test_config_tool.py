"""tools/torvin-config against the simulator: a changed configuration dumped from one node and loaded
into a fresh one reproduces every parameter, refused values are named with their reason, errors are
one clear line; and yakut's own export (register-list | register-batch --only=mp) works."""
import json
import os
import subprocess

import peer
from conftest import NODE_ID

TOOL = peer.ROOT / "tools" / "torvin-config"

# Values away from the defaults, listed and unlisted registers of every kind.
CHANGES = {
    "mot_num_poles": 28, "rpmctl_p": 0.0002, "mot_tim_adv_max": 20, "pwm_enable": True, "ttl_milliseconds": 250,
    "uavcan.pub.feedback.id": 110, "mot_i_max_p": 0.35, "control_mode_rpm": False, "enum_max_step": 60000,
}


def tool(ports, client_id, *args, timeout=90):
    env = dict(os.environ, **peer.client_env(ports, client_id))
    return subprocess.run([str(TOOL), *args], env=env, capture_output=True, text=True, timeout=timeout)


def registers(text):
    """name -> value of a dump (the comment lines left out)."""
    import yaml
    return yaml.safe_load(text)


def test_dump_then_load_into_a_fresh_node_reproduces_every_parameter(configured_flash, tmp_path):
    src = peer.Sim(peer.copy_flash(configured_flash, tmp_path, "a.bin"))
    dst = peer.Sim(peer.copy_flash(configured_flash, tmp_path, "b.bin"), uid=peer.UID_B)
    try:
        changes = tmp_path / "changes.yaml"
        changes.write_text("".join(f"{k}: {json.dumps(v)}\n" for k, v in CHANGES.items()) +
                           "mot_i_max: 75.0\nmot_bemf_range: 5\nnot.a.register: 1\nuavcan.pub.power.type: x\nmot_pwm_hz: 1.5\n")
        r = tool(src.ports, 110, "load", str(NODE_ID), str(changes), "--store", "--restart")
        assert r.returncode == 3, r.stderr  # some refused, the rest written
        for text in ("mot_i_max = 75.0: refused by the node (out of range or not valid), which keeps 20.0",
                     "mot_bemf_range = 5: refused by the node (out of range or not valid), which keeps 90",
                     "not.a.register = 1: node has no such register",
                     "uavcan.pub.power.type = 'x': read-only register",
                     "mot_pwm_hz = 1.5: 1.5 is not a whole number",
                     f"{len(CHANGES)} of {len(CHANGES) + 5} registers written and read back, 5 refused",
                     "stored its parameters", "restarted"):
            assert text in r.stderr, (text, r.stderr)

        dump = tmp_path / "dump.yaml"
        r = tool(src.ports, 111, "dump", str(NODE_ID), "-o", str(dump))
        assert r.returncode == 0, r.stderr
        saved = registers(dump.read_text())
        assert len(saved) == 46 and all(saved[k] == v for k, v in CHANGES.items()), saved

        r = tool(dst.ports, 112, "load", str(NODE_ID), str(dump), "--store", "--restart")
        assert r.returncode == 0, r.stderr
        r = tool(dst.ports, 113, "dump", str(NODE_ID))
        assert r.returncode == 0, r.stderr
        assert registers(r.stdout) == saved  # survived the store and the restart

        # yakut reads the same file, and its export of the listed registers now succeeds
        r = peer.yakut(dst.ports, 114, "register-batch", str(NODE_ID), "--file", str(dump))
        assert r.returncode == 0, r.stderr
        listed = peer.yakut(dst.ports, 115, "register-list", str(NODE_ID))
        assert listed.returncode == 0, listed.stderr
        exe = peer.yakut_path()
        export = subprocess.run([exe, "register-batch", str(NODE_ID), "--only=mp"], input=listed.stdout, capture_output=True,
                                text=True, timeout=60, env=dict(os.environ, **peer.client_env(dst.ports, 116)))
        assert export.returncode == 0, export.stderr
        exported = json.loads(export.stdout)
        assert len(exported) == 23 and exported["mot_num_poles"] == 28 and exported["uavcan.pub.feedback.id"] == 110
    finally:
        src.stop()
        dst.stop()


def test_errors_are_one_clear_line(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        bad_yaml = tmp_path / "bad.yaml"
        bad_yaml.write_text("mot_num_poles: [14\n")
        a_list = tmp_path / "list.yaml"
        a_list.write_text("- mot_num_poles\n")
        cases = [
            (("dump", "43"), 1, "no answer from node 43"),
            (("--timeout", "0.2", "dump", "200"), 1, "node ID 200 is out of range"),
            (("load", str(NODE_ID), str(tmp_path / "missing.yaml")), 1, "cannot read"),
            (("load", str(NODE_ID), str(bad_yaml)), 1, "is not valid YAML at line"),
            (("load", str(NODE_ID), str(a_list)), 1, "must map register names to values"),
            (("frobnicate",), 2, "invalid choice"),
        ]
        for i, (args, code, text) in enumerate(cases):
            r = tool(sim.ports, 120 + i, *args)
            assert r.returncode == code, (args, r.returncode, r.stderr)
            assert text in r.stderr and "Traceback" not in r.stderr, (args, r.stderr)
        env = {k: v for k, v in os.environ.items() if not k.startswith("UAVCAN__")}
        r = subprocess.run([str(TOOL), "dump", str(NODE_ID)], env=env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 1 and "no transport: set UAVCAN__CAN__IFACE" in r.stderr, r.stderr
        r = tool(sim.ports, 130, "--help")
        assert r.returncode == 0 and "register-batch" in r.stdout and "Exit status" in r.stdout
    finally:
        sim.stop()
