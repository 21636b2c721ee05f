"""Commands that do what they answer, against a motor driven by a setpoint stream that keeps coming:
an update request (from a tool or from a file server that finds newer software) and a factory
reset are refused while the motor turns and change nothing; an emergency stop freewheels the motor
and the node refuses setpoints from then on. A factory reset while idle restores the defaults after
the restart."""
import asyncio
import csv
import os
import signal
import subprocess
import time

import peer
import pytest
from conftest import NODE_ID
from udral_setup import make_udral_flash, restart, store, turning, turning_motor

BEGIN_UPDATE, FACTORY_RESET, EMERGENCY_STOP = 65533, 65532, 65531
BAD_STATE = 5


@pytest.fixture(scope="module")
def udral_flash(configured_flash, tmp_path_factory):
    return make_udral_flash(configured_flash, tmp_path_factory.mktemp("udral"))


def read_trace(path):
    with open(path, newline="") as f:
        # (time, speed, whether the bridge drives a phase); the last row may be cut off where the
        # simulator was stopped.
        return [(float(r["time_s"]), float(r["rotor_rpm"]),
                 r["comm_step"] != "-1" or any(float(r[f"high_on{k}"]) > 0 for k in range(3)))
                for r in csv.DictReader(f) if None not in r.values()]


def test_refused_while_turning_then_the_emergency_stop_stops_the_motor(udral_flash, tmp_path):
    trace = tmp_path / "trace.csv"
    sim = peer.Sim(peer.copy_flash(udral_flash, tmp_path), extra=("--trace", str(trace), "--trace-every", "600"))
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            async with turning_motor(node, 4.0) as log:
                out = {"turning": turning(log)}
                out["update"] = await peer.execute(node, NODE_ID, BEGIN_UPDATE, "images/torvin-3.1.bin")
                out["reset"] = await peer.execute(node, NODE_ID, FACTORY_RESET)
                await asyncio.sleep(1.0)
                out["still_turning"] = turning(log)
                out["stop"] = await peer.execute(node, NODE_ID, EMERGENCY_STOP)
                stopped_at = time.monotonic()
                # The stream goes on; three once-a-second feedback messages put the node's own clock
                # two seconds past the stop, however slowly the host runs it.
                deadline = stopped_at + 30.0
                while len([e for e in log if e[0] > stopped_at]) < 3 and time.monotonic() < deadline:
                    await asyncio.sleep(0.1)
                out["after_stop"] = [entry for entry in log if entry[0] > stopped_at]
            node.close()
            return out

        out = peer.run(body(), timeout=60)
        assert out["turning"] and out["still_turning"]
        assert out["update"] == BAD_STATE and out["reset"] == BAD_STATE
        assert out["stop"] == 0
        # No setpoint is accepted, so only the once-a-second feedback comes: idle and in STANDBY.
        assert len(out["after_stop"]) >= 3 and all(demand == 0 and readiness == 2 for _, demand, readiness in out["after_stop"])
        assert sim.count_out("Software update refused: the motor is not idle") == 1
        assert sim.count_out("Emergency stop") == 1
        assert not any("boot-loader" in line or "processor reset" in line for line in sim.err)
    finally:
        sim.stop()
    rows = read_trace(trace)
    end = rows[-1][0]
    assert max(rpm for _, rpm, _ in rows) > 1000
    tail = [(rpm, driven) for t, rpm, driven in rows if t > end - 1.0]
    assert tail and not any(driven for _, driven in tail), tail[:5]  # freewheeling
    assert tail[-1][0] < 0.5 * max(rpm for _, rpm, _ in rows)


def test_file_server_offering_newer_software_does_not_reset_a_turning_motor(udral_flash, tmp_path):
    images = tmp_path / "images"
    images.mkdir()
    (images / "io.halvo.torvin-1.1-3.1.app.bin").write_bytes(b"\0" * 1024)
    sim = peer.Sim(peer.copy_flash(udral_flash, tmp_path))
    server = None
    try:
        async def body():
            nonlocal server
            node = peer.make_node(sim.ports, 101)
            async with turning_motor(node, 3.0) as log:
                out = {"turning": turning(log)}
                server = subprocess.Popen([peer.yakut_path(), "file-server", str(images), "--update-software"],
                                          env=dict(os.environ, **peer.client_env(sim.ports, 50)),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                await sim.until_out("Software update refused: the motor is not idle", 20)
                await asyncio.sleep(2.0)
                out["still_turning"] = turning(log)
            node.close()
            return out

        out = peer.run(body(), timeout=60)
        assert out["turning"] and out["still_turning"]
        assert not any("boot-loader" in line or "processor reset" in line for line in sim.err)
    finally:
        if server is not None:
            server.send_signal(signal.SIGINT)
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
        sim.stop()


def test_factory_reset_while_idle_restores_the_defaults_after_the_restart(configured_flash, tmp_path):
    from pycyphal.application.plug_and_play import CentralizedAllocator
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            await peer.access(node, NODE_ID, "ttl_milliseconds", peer.integer64([321]))
            await store(node)
            assert await peer.execute(node, NODE_ID, FACTORY_RESET) == 0
            await asyncio.sleep(0.5)
            await restart(sim, node)
            node.close()
            # The node ID is a default too: the node comes back without one and gets it allocated.
            node = peer.make_node(sim.ports, 102)
            CentralizedAllocator(node, str(tmp_path / "alloc.db"))
            _, meta = await peer.wait_heartbeat(node, None, timeout=20)
            r = await peer.access(node, meta.source_node_id, "ttl_milliseconds")
            node.close()
            return r

        r = peer.run(body())
        assert list(r.value.integer64.value) == [500]
        assert sim.count_out("Factory reset: ") == 1 and sim.count_out("started pnp") == 1
    finally:
        sim.stop()
