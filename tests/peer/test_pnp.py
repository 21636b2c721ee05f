"""Plug-and-play: an allocator gives the node an ID, it is stored with the next save; two nodes with
different unique IDs on one bus get different IDs."""
import asyncio

import peer


def allocator(node, path):
    from pycyphal.application.plug_and_play import CentralizedAllocator
    return CentralizedAllocator(node, str(path))


def test_allocated_id_is_used_and_stored_on_the_next_save(tmp_path):
    sim = peer.Sim(tmp_path / "flash.bin")
    try:
        async def body():
            node = peer.make_node(sim.ports, 100)
            allocator(node, tmp_path / "alloc.db")
            _, meta = await peer.wait_heartbeat(node, None, timeout=20)
            allocated = meta.source_node_id
            assert await peer.execute(node, allocated, 65530) == 0
            await asyncio.sleep(0.5)
            assert await peer.execute(node, allocated, 65535) == 0
            node.close()
            await sim.until_err(r"processor reset", 5)
            node = peer.make_node(sim.ports, 101)  # no allocator this time
            _, meta2 = await peer.wait_heartbeat(node, allocated, timeout=15)
            node.close()
            return allocated

        allocated = peer.run(body())
        assert 1 <= allocated <= 125
        assert sim.count_out(f"Writing {allocated} to node_id") == 1
        assert sim.count_out("NodeID was successfully saved to the configuration.") == 1
        assert sim.count_out("started pnp") == 1  # not again after the restart
        assert sim.count_out(f"Has this node_id after pnp: {allocated}") == 2
    finally:
        sim.stop()


def test_two_nodes_on_one_bus_get_distinct_ids(tmp_path):
    a = peer.Sim(tmp_path / "a.bin", uid=peer.UID_A)
    b = peer.Sim(tmp_path / "b.bin", uid=peer.UID_B)
    bridge = peer.Bridge(a.ports[0], b.ports[0])
    try:
        async def body():
            node = peer.make_node(a.ports, 100)
            allocator(node, tmp_path / "alloc.db")
            await a.until_out(r"Has this node_id after pnp", 30)
            await b.until_out(r"Has this node_id after pnp", 30)
            await asyncio.sleep(0.1)
            node.close()

        peer.run(body())
        id_a = int(a.wait_out(r"Has this node_id after pnp: (\d+)").group(1))
        id_b = int(b.wait_out(r"Has this node_id after pnp: (\d+)").group(1))
        assert id_a != id_b and id_a != 100 and id_b != 100
        assert 1 <= min(id_a, id_b) and max(id_a, id_b) <= 125
    finally:
        bridge.close()
        a.stop()
        b.stop()
