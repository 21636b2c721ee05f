"""pycyphal's CAN transport accepts every transfer our transport sends (frames of the vector file)."""
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DUMP = ROOT / "build" / "host" / "lib" / "canard_tx_dump"
CHECK = ROOT / "tests" / "vectors" / "tools" / "check_tx_with_pycyphal.py"


def test_pycyphal_accepts_our_frames():
    cyphal_path = os.environ.get("CYPHAL_PATH")
    if not cyphal_path or not pathlib.Path(cyphal_path).is_dir():
        pytest.skip("set CYPHAL_PATH to a folder holding the uavcan/ and reg/ definitions")
    if not DUMP.exists():
        pytest.skip(f"build the host preset first ({DUMP} is missing)")
    frames = subprocess.run([str(DUMP)], check=True, capture_output=True, text=True).stdout
    with tempfile.TemporaryDirectory() as tmp:
        ours = pathlib.Path(tmp) / "ours.txt"
        ours.write_text(frames)
        env = dict(os.environ, PYCYPHAL_PATH=str(pathlib.Path(tmp) / "pycyphal"))
        result = subprocess.run([sys.executable, str(CHECK), str(ours)], env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert " passed, 0 failed" in result.stdout
