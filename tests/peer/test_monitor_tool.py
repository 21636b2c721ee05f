"""tools/torvin-monitor against the simulator: it finds the node's publication subjects, records a CSV
of at least ten rows per second while a setpoint stream spins the motor, draws a PNG without a
display, and says what it waits for when nothing is published."""
import asyncio
import csv
import os
import subprocess

import peer
from conftest import NODE_ID
from test_udral import READINESS, SETPOINT, restarted_with_ports

TOOL = peer.ROOT / "tools" / "torvin-monitor"
DURATION = 6.0


def start(ports, client_id, *args):
    env = dict(os.environ, **peer.client_env(ports, client_id))
    env.pop("DISPLAY", None)
    return subprocess.Popen([str(TOOL), *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def test_records_and_draws_while_a_setpoint_stream_runs(configured_flash, tmp_path):
    import reg.udral.service.actuator.common.sp as sp
    import reg.udral.service.common as common
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    record, png = tmp_path / "run.csv", tmp_path / "run.png"
    try:
        async def body():
            node = await restarted_with_ports(sim, True)
            mon = start(sim.ports, 103, str(NODE_ID), "--record", str(record), "--png", str(png), "--duration", str(DURATION))
            readiness = node.make_publisher(common.Readiness_0_1, READINESS)
            setpoints = node.make_publisher(sp.Vector31_0_1, SETPOINT)
            while mon.poll() is None:  # setpoints 20 times a second until the monitor is done
                await readiness.publish(common.Readiness_0_1(common.Readiness_0_1.ENGAGED))
                await setpoints.publish(sp.Vector31_0_1([300.0] + [0.0] * 30))
                await asyncio.sleep(0.05)
            node.close()
            return mon

        mon = peer.run(body(), timeout=150)
        err = mon.stderr.read()
        assert mon.returncode == 0, err
        assert "feedback on 110" in err and "dynamics on 113" in err
        with open(record, newline="") as f:
            rows = list(csv.DictReader(f))
        span = float(rows[-1]["time_s"]) - float(rows[0]["time_s"])
        assert span > DURATION / 2 and len(rows) >= 10 * span, (len(rows), span)
        spinning = [r for r in rows if r["speed_rpm"] and float(r["speed_rpm"]) > 1000]
        assert len(spinning) > len(rows) / 4, rows[-3:]
        last = rows[-1]
        assert last["readiness"] == "3" and int(last["demand_pct"]) > 5
        assert 10 < float(last["voltage_v"]) < 20 and abs(float(last["power_w"]) - float(last["voltage_v"]) * float(last["current_a"])) < 0.01
        assert png.stat().st_size > 20000
    finally:
        sim.stop()


def test_says_what_it_waits_for(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        mon = start(sim.ports, 104, str(NODE_ID), "--record", str(tmp_path / "x.csv"), "--duration", "3")
        _, err = mon.communicate(timeout=60)
        assert mon.returncode == 1 and "publishes nothing: set its uavcan.pub.feedback.id" in err, err
        mon = start(sim.ports, 105, str(NODE_ID))  # no display
        _, err = mon.communicate(timeout=60)
        assert mon.returncode == 1 and "no display for live plots" in err and "Traceback" not in err, err
    finally:
        sim.stop()
