"""Careless and hostile peers on the bus: unfinished transfers from many sources, broken toggle bits
and a full bus of legal traffic leave the node heartbeating and answering GetInfo; a stored node ID
above 127 counts as not set, so the node obtains one by plug-and-play."""
import asyncio
import time

import peer
import pytest
from conftest import NODE_ID
from udral_setup import READINESS, SETPOINT, make_udral_flash, restart, store


@pytest.fixture(scope="module")
def udral_flash(configured_flash, tmp_path_factory):
    return make_udral_flash(configured_flash, tmp_path_factory.mktemp("udral"))


def slcan(can_id, data):
    return b"T%08X%d%s\r" % (can_id, len(data), data.hex().upper().encode())


def request_id(service, source):
    return (4 << 26) | (1 << 25) | (1 << 24) | (service << 14) | (NODE_ID << 7) | source


def message_id(subject, source):
    return (4 << 26) | (3 << 21) | (subject << 8) | source


FIRST_FRAME = bytes([1, 2, 3, 4, 5, 6, 7, 0xA0])  # start of a transfer, toggle 1, transfer ID 0
SOURCES = [s for s in range(1, 128) if s not in (NODE_ID, 101)][:60]


def unfinished_access_requests(raw):
    for s in SOURCES[:40]:
        raw.send(slcan(request_id(384, s), FIRST_FRAME))
        time.sleep(0.01)


def abandoned_setpoints(raw):
    for s in SOURCES[:40]:
        raw.send(slcan(message_id(SETPOINT, s), FIRST_FRAME))
        time.sleep(0.01)


def broken_toggles(raw):
    for tid in range(30):
        burst = b""
        for s in SOURCES:
            can_id = request_id(384, s) if s % 2 else message_id(SETPOINT, s)
            burst += slcan(can_id, bytes([1, 2, 3, 4, 5, 6, 7, 0xA0 | tid])) + slcan(can_id, bytes([9] * 7 + [0x20 | tid]))
        raw.send(burst)
        time.sleep(0.03)


def legal_full_bus(raw):
    burst = b""
    for s in range(128):
        if s in (NODE_ID, 101):
            continue
        burst += slcan(request_id(430, s), bytes([0xE0])) + slcan(request_id(385, s), bytes([s, 0, 0xE0]))
        burst += slcan(message_id(READINESS, s), bytes([2, 0xE0]))
    raw.send(burst)


def test_floods_leave_the_node_heartbeating_and_answering(udral_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(udral_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        raw = peer.RawSlcan(sim.ports[0])
        results = {}

        async def body():
            node = peer.make_node(sim.ports, 101)
            client = node.make_client(peer.uavcan.node.GetInfo_1, NODE_ID)
            client.response_timeout = 1.0
            try:
                for flood in (unfinished_access_requests, abandoned_setpoints, broken_toggles, legal_full_bus):
                    await asyncio.to_thread(flood, raw)
                    await asyncio.sleep(5.0)
                    beat = await peer.wait_heartbeat(node, NODE_ID, timeout=3)
                    info = await client.call(peer.uavcan.node.GetInfo_1.Request())
                    results[flood.__name__] = (beat is not None, info is not None and info[0].name.tobytes() == b"io.halvo.torvin")
            finally:
                client.close()
                node.close()

        peer.run(body(), timeout=120)
        raw.close()
        assert results == {name: (True, True) for name in ("unfinished_access_requests", "abandoned_setpoints", "broken_toggles",
                                                           "legal_full_bus")}
        assert sim.proc.poll() is None
    finally:
        sim.stop()


def test_stored_node_id_above_127_is_not_set_and_plug_and_play_gives_one(configured_flash, tmp_path):
    from pycyphal.application.plug_and_play import CentralizedAllocator
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            assert await peer.access(node, NODE_ID, "uavcan.node.id", peer.natural16([200])) is not None
            await store(node)
            await restart(sim, node)
            node.close()
            node = peer.make_node(sim.ports, 102)
            CentralizedAllocator(node, str(tmp_path / "alloc.db"))
            _, meta = await peer.wait_heartbeat(node, None, timeout=20)
            info = await node.make_client(peer.uavcan.node.GetInfo_1, meta.source_node_id).call(peer.uavcan.node.GetInfo_1.Request())
            node.close()
            return meta.source_node_id, info

        allocated, info = peer.run(body())
        assert 1 <= allocated <= 125 and info is not None
        assert sim.count_out("started pnp") == 1
        assert sim.count_out(f"Has this node_id after pnp: {allocated}") == 1
    finally:
        sim.stop()
