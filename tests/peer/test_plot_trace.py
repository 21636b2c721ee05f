"""tools/plot_trace.py on traces of a whole run: per-pixel envelopes keep every extreme, crossings are
marked only where the trace resolves them, the firmware's columns follow the plant, and bad input
gives one clear line."""
import importlib.util
import subprocess
import sys

import numpy as np
import pytest

import peer

TOOL = peer.ROOT / "tools" / "plot_trace.py"
spec = importlib.util.spec_from_file_location("plot_trace", TOOL)
plot_trace = importlib.util.module_from_spec(spec)
spec.loader.exec_module(plot_trace)


@pytest.fixture(scope="module")
def traces(tmp_path_factory):
    """A 4 s run at duty cycle 0.3, traced with every PWM period and thinned to every 600th."""
    d = tmp_path_factory.mktemp("traces")
    (d / "run.txt").write_text("wait 1\ndc arm\ndc 0.3\nwait 3\n")
    out = {}
    for name, extra in (("full", []), ("thin", ["--trace-every", "600"])):
        r = subprocess.run([peer.SIM, "--pace", "fast", "--duration", "4", "--console", "none", "--can", "none",
                            "--flash", str(d / f"{name}.bin"), "--script", str(d / "run.txt"), "--trace", str(d / f"{name}.csv"),
                            *extra], capture_output=True, text=True, timeout=300)
        assert r.returncode == 0, r.stderr
        out[name] = d / f"{name}.csv"
    return out


def run_tool(*args):
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)], capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("t, y, bins", [
    (np.arange(10.0), np.array([0, 5, -3, 2, 9, 1, 1, 1, -7, 4.0]), 3),
    (np.arange(1000.0), np.sin(np.arange(1000.0)), 7),
    (np.array([0, 0.1, 0.2, 9.8, 9.9, 10.0]), np.array([1, 2, 3, 4, 5, 6.0]), 50),  # a gap: empty bins left out
    (np.arange(6.0), np.array([1, np.nan, 3, np.nan, np.nan, -2]), 3),           # NaN (no step engaged) ignored
])
def test_envelope_keeps_every_extreme(t, y, bins):
    mid, lo, hi, mean = plot_trace.envelope(t, y, bins)
    assert len(mid) <= bins and np.all(np.diff(mid) > 0)
    assert np.nanmin(lo) == np.nanmin(y) and np.nanmax(hi) == np.nanmax(y)
    assert np.all((lo <= mean) | np.isnan(mean)) and np.all((mean <= hi) | np.isnan(mean))


def test_a_whole_run_and_its_thinned_trace(traces, tmp_path):
    full = plot_trace.read(traces["full"], None, None)
    thin = plot_trace.read(traces["thin"], None, None)
    assert len(full["time_s"]) > 100 * plot_trace.PLOT_PIXELS  # far more rows than pixels: drawn as envelopes
    assert plot_trace.Drawer(full["time_s"]).dense and not plot_trace.Drawer(thin["time_s"]).dense
    assert plot_trace.resolution(full)[0] and not plot_trace.resolution(thin)[0]

    running = full["rtctl_state"] == 2
    assert running.sum() > len(running) / 3
    assert np.all(np.abs(full["fw_rpm"][running] - full["rotor_rpm"][running]) < 0.1 * full["rotor_rpm"][running] + 100)
    assert np.all(full["fw_rpm"][full["rtctl_state"] == 0] == 0)
    _, tc, _ = plot_trace.floating_bemf(full)
    assert len(plot_trace.detected_crossings(full)) > 0.8 * len(tc) > 1000

    for src, out, extra in ((traces["full"], tmp_path / "full.png", []), (traces["thin"], tmp_path / "thin.png", []),
                            (traces["full"], tmp_path / "zoom.png", ["--from", "2.0", "--to", "2.02"])):
        r = run_tool(src, out, *extra)
        assert r.returncode == 0 and out.stat().st_size > 50000, r.stderr


def test_bad_input_gives_one_line(traces, tmp_path):
    other = tmp_path / "other.csv"
    other.write_text("a,b\n1,2\n")
    broken = tmp_path / "broken.csv"
    broken.write_text(traces["thin"].read_text().splitlines()[0] + "\n1,2,x\n")
    for args, text in (((tmp_path / "missing.csv",), "cannot read"), ((other,), "is not a torvin-sim trace: no column time_s"),
                       ((broken,), "unreadable row"), ((traces["thin"], "--from", "100"), "no rows between 100.0 and None s")):
        r = run_tool(*args)
        assert r.returncode == 1 and text in r.stderr and "Traceback" not in r.stderr, (args, r.stderr)
    r = run_tool("--help")
    assert r.returncode == 0 and r.stdout.rstrip().endswith("narrow the window.")
