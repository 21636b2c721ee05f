"""Two redundant interfaces (hardware revision 1): every transfer goes out on both buses, and a
request that arrives on both is answered once per interface."""
import asyncio

import peer
from conftest import NODE_ID

HEARTBEAT_PREFIX = "T107D55" + f"{NODE_ID:02X}"  # priority 4, subject 7509, source 42


def response_frames(raw, client_id):
    # GetInfo response: service 430, destination client_id, source 42, response (bit 24 clear)
    can_id = (4 << 26) | (1 << 25) | (430 << 14) | (client_id << 7) | NODE_ID
    return [f for f in raw.frames() if f.startswith(f"T{can_id:08X}")]


def test_every_transfer_on_both_interfaces_and_one_answer_per_interface(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path), cans=("tcp:127.0.0.1:0", "tcp:127.0.0.1:0"), hw_minor=1)
    try:
        assert len(sim.ports) == 2 and sim.ports[0] != sim.ports[1]
        raws = [peer.RawSlcan(p) for p in sim.ports]

        async def body():
            node = peer.make_node(sim.ports, 101)  # a redundant transport over both endpoints
            client = node.make_client(peer.uavcan.node.GetInfo_1, NODE_ID)
            got = await client.call(peer.uavcan.node.GetInfo_1.Request())
            await asyncio.sleep(0.3)
            node.close()
            return got

        got = peer.run(body())
        assert got is not None and got[0].name.tobytes().decode() == "io.halvo.torvin"
        beats = lambda raw: [f for f in raw.frames() if f.startswith(HEARTBEAT_PREFIX)]
        for raw in raws:
            assert raw.collect_until(lambda: len(beats(raw)) >= 3, 30)
        # Same frames with the same transfer IDs on both, from where the second listener began.
        a, b = beats(raws[0]), beats(raws[1])
        assert b[0] in a
        i = a.index(b[0])
        n = min(len(a) - i, len(b))
        assert n >= 2 and a[i:i + n] == b[:n]
        # The response is 313 bytes at most: 7 to 45 frames; the same transfer once on each bus.
        responses = [response_frames(raw, 101) for raw in raws]
        assert responses[0] and responses[0] == responses[1]
        tails = [int(f[-2:], 16) for f in responses[0]]
        assert sum(1 for t in tails if t & 0x80) == 1  # one start of transfer per bus
        assert sim.count_out("GetInfo is responding") == 1
    finally:
        sim.stop()


def test_one_endpoint_suffices_on_a_redundant_board(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path), cans=("none", "tcp:127.0.0.1:0"), hw_minor=3)
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            await peer.wait_heartbeat(node, NODE_ID)
            node.close()

        peer.run(body())
    finally:
        sim.stop()
