"""Heartbeat and GetInfo, seen by pycyphal and yakut."""
import asyncio
import json
import subprocess
import time

import peer
from conftest import NODE_ID


def test_heartbeat_once_a_second_with_uptime_health_and_mode(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    raw = peer.RawSlcan(sim.ports[0], timestamps=True)
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            sub = node.make_subscriber(peer.uavcan.node.Heartbeat_1)
            beats = []
            end = time.monotonic() + 60  # a guard only: the count decides
            while len(beats) < 6 and time.monotonic() < end:
                got = await sub.receive_for(end - time.monotonic())
                if got and got[1].source_node_id == NODE_ID:
                    beats.append(got[0])
            node.close()
            return beats

        beats = peer.run(body())
        assert len(beats) == 6
        uptimes = [m.uptime for m in beats]
        assert all(b - a == 1 for a, b in zip(uptimes, uptimes[1:])), uptimes
        assert all(m.health.value == 0 and m.mode.value == 0 and m.vendor_specific_status_code == 0 for m in beats)
        # The period on the bus, in the node's own (virtual) time, however busy the host is.
        heartbeats = lambda: peer.message_starts(peer.timed(raw.frames()), 7509, NODE_ID)
        assert raw.collect_until(lambda: len(heartbeats()) >= 6, 60)
        times = heartbeats()
        periods = [b - a for a, b in zip(times, times[1:])]
        assert all(abs(p - 1.0) <= 0.002 for p in periods), periods
    finally:
        raw.close()
        sim.stop()


def test_yakut_monitor_lists_the_node(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        env = dict(peer.os.environ, **peer.client_env(sim.ports, 102))
        exe = str(peer.pathlib.Path(peer.os.sys.executable).parent / "yakut")
        mon = subprocess.Popen([exe, "monitor"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, _ = mon.communicate(timeout=9)
        except subprocess.TimeoutExpired:
            mon.terminate()
            out, _ = mon.communicate()
        rows = [l.split() for l in out.splitlines() if l.strip().startswith(f"{NODE_ID} ")]
        assert rows, out[-2000:]
        last = rows[-1]
        assert last[1:3] == ["oper", "nomina"] and "io.halvo.torvin" in last
        assert "1.1" in last and any(c.startswith("3.0.") for c in last)
    finally:
        sim.stop()


def test_get_info_contents_through_pycyphal_and_yakut(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path), hw_minor=2)
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            client = node.make_client(peer.uavcan.node.GetInfo_1, NODE_ID)
            got = await client.call(peer.uavcan.node.GetInfo_1.Request())
            node.close()
            return got

        got = peer.run(body())
        assert got is not None
        info = got[0]
        assert (info.protocol_version.major, info.protocol_version.minor) == (1, 0)
        assert (info.hardware_version.major, info.hardware_version.minor) == (1, 2)
        assert (info.software_version.major, info.software_version.minor) == (3, 0)
        assert bytes(info.unique_id) == bytes.fromhex(peer.UID_A) + bytes(4)
        assert info.name.tobytes().decode() == "io.halvo.torvin"
        assert len(info.software_image_crc) == 0 and len(info.certificate_of_authenticity) == 0
        assert sim.count_out("GetInfo is responding") == 1

        r = peer.yakut(sim.ports, 103, "call", str(NODE_ID), "uavcan.node.getinfo")
        assert r.returncode == 0, r.stderr
        answer = json.loads(r.stdout)["430"]
        assert answer["software_vcs_revision_id"] == info.software_vcs_revision_id
        assert answer["name"] == "io.halvo.torvin"
        assert answer["unique_id"][12:] == [0, 0, 0, 0]
    finally:
        sim.stop()
