"""torvin-sim warns once per run, on standard error, when the motor's magnet poles differ from the
firmware's mot_num_poles, naming the value to set; not at all when they agree."""
import os
import subprocess

import pytest

import peer

WARNING = "warning: the motor has 28 magnet poles but mot_num_poles is 14"


def run_sim(tmp_path, motor, script):
    (tmp_path / "script.txt").write_text(script)
    r = subprocess.run([peer.SIM, "--console", "none", "--pace", "fast", "--duration", "14", "--can", "none",
                        "--flash", str(tmp_path / "flash.bin"), "--motor", motor, "--script", str(tmp_path / "script.txt")],
                       capture_output=True, text=True, timeout=300, env={k: v for k, v in os.environ.items() if not k.startswith("TORVIN_SIM")})
    assert r.returncode == 0, r.stderr
    return r.stdout, r.stderr


SPIN = "dc arm\ndc 0.3\nwait 3\nstat\n"


@pytest.mark.skipif(not os.access(peer.SIM, os.X_OK), reason="no simulator")
@pytest.mark.parametrize("motor, settings, warnings", [
    ("c", "", 1),                                                    # once, though the motor starts again after the reboot
    ("c", "cfg set mot_num_poles 28\ncfg save\nreboot\nwait 2\n", 0),
    ("b", "", 0),
])
def test_warns_once_when_the_pole_counts_differ(tmp_path, motor, settings, warnings):
    out, err = run_sim(tmp_path, motor, "wait 1.5\n" + settings + SPIN + "reboot\nwait 2\n" + SPIN)
    speeds = [int(line.split()[1]) for line in out.splitlines() if line.startswith("RPM/DC")]
    assert len(speeds) == 2 and min(speeds) > 500, out  # the motor ran in both boots: the check had its chance
    assert err.count("magnet poles") == warnings, err
    if warnings:
        assert WARNING in err and "cfg set mot_num_poles 28" in err
