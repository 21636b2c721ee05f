"""ExecuteCommand: restart, store, begin software update (with the boot-loader stand-in), unknown
commands (refused)."""
import asyncio
import time

import peer
from conftest import NODE_ID

RESTART, BEGIN_UPDATE, STORE, POWER_OFF = 65535, 65533, 65530, 65534


def test_restart_keeps_the_tools_connected_and_the_node_comes_back(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    raw = peer.RawSlcan(sim.ports[0])
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            before, _ = await peer.wait_heartbeat(node, NODE_ID)
            assert await peer.execute(node, NODE_ID, RESTART) == 0
            await sim.until_err(r"processor reset \(software\)", 15)
            # Like a CAN adapter beside the board, the endpoint stays: the same tool on the same
            # connection sees the node start again, its uptime from zero.
            after = None
            while after is None or after.uptime > before.uptime:
                after, _ = await peer.wait_heartbeat(node, NODE_ID, timeout=30)
            node.close()
            return after

        msg = peer.run(body())
        assert msg.uptime <= 3
        # A bare SLCAN client connected before the restart sees the uptime start over.
        uptimes = lambda: [int.from_bytes(bytes.fromhex(f[10:18]), "little") for f in raw.frames() if f.startswith("T107D552A")]
        assert raw.collect_until(lambda: any(b < a for a, b in zip(uptimes(), uptimes()[1:])), 30), uptimes()
        assert sim.count_err("processor reset") == 1
        assert sim.count_out("Restart is requested.") == 1
        assert sim.count_out("Sent ") == 1 and sim.count_out("remaining frames before restarting") == 1
    finally:
        raw.close()
        sim.stop()


def test_store_keeps_values_over_a_restart_and_unknown_commands_are_refused(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            await peer.access(node, NODE_ID, "ttl_milliseconds", peer.integer64([321]))
            assert await peer.execute(node, NODE_ID, STORE) == 0
            assert await peer.execute(node, NODE_ID, POWER_OFF) == 3  # STATUS_BAD_COMMAND: not supported
            assert await peer.execute(node, NODE_ID, 1234) == 3
            await asyncio.sleep(0.5)
            assert await peer.execute(node, NODE_ID, RESTART) == 0
            node.close()
            await sim.until_err(r"processor reset", 5)
            node = peer.make_node(sim.ports, 106)
            await peer.wait_heartbeat(node, NODE_ID, timeout=15)
            r = await peer.access(node, NODE_ID, "ttl_milliseconds")
            node.close()
            return r

        r = peer.run(body())
        assert list(r.value.integer64.value) == [321]
        assert sim.count_out("has ttl_milliseconds") == 2
    finally:
        sim.stop()


def test_begin_software_update_hands_the_path_to_the_boot_loader(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            assert await peer.execute(node, NODE_ID, BEGIN_UPDATE, "") == 4  # an empty path
            assert await peer.execute(node, NODE_ID, BEGIN_UPDATE, "images/torvin-3.1.bin") == 0
            node.close()

        peer.run(body())
        m = sim.wait_err(r"boot-loader: update requested: bus speed (\d+) bit/s, node ID (\d+), server node ID (\d+), "
                         r"path \"([^\"]*)\"", 10)
        assert m.groups() == ("1000000", str(NODE_ID), "101", "images/torvin-3.1.bin")
        assert sim.count_out("Bad parameter") == 1
        first = next(i for i, line in enumerate(sim.out) if "Has this node_id after pnp" in line)
        sim.wait_out("Has this node_id after pnp", 10, start=first + 1)  # the application started again
    finally:
        sim.stop()
