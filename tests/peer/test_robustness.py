"""Bad input on an endpoint is dropped or survived: malformed lines, standard and remote frames,
floods and clients that disconnect and reconnect."""
import socket
import time

import peer
from conftest import NODE_ID


def test_bad_input_and_reconnects_leave_the_node_working(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        port = sim.ports[0]
        junk = [b"\x00\xff\xfe garbage \x07\r", b"T1234\r", b"TZZZZZZZZ8\r", b"t1238" + b"11" * 8 + b"\r",
                b"r7FF0\r", b"R1FFFFFFF8\r", b"T" + b"F" * 200 + b"\r", b"\n\n\r\r", b"S3\rV\rN\rF\r"]
        for attempt in range(5):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"O\r" + b"".join(junk))
            s.close()  # without C, mid-stream
        flood = socket.create_connection(("127.0.0.1", port))
        flood.sendall(b"O\r")
        # Heartbeat-like frames from a fake node 7 at the highest priority, faster than the bus carries them.
        frame = b"T%08X8%s\r" % ((0 << 26) | (7509 << 8) | 7, b"00" * 7 + b"E0")
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            flood.sendall(frame * 200)
        flood.close()
        for _ in range(3):  # a client that vanishes without reading anything
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"O\r")
            time.sleep(0.2)
            s.close()

        async def body():
            node = peer.make_node(sim.ports, 101)
            await peer.wait_heartbeat(node, NODE_ID)
            got = await node.make_client(peer.uavcan.node.GetInfo_1, NODE_ID).call(peer.uavcan.node.GetInfo_1.Request())
            node.close()
            return got

        assert peer.run(body()) is not None
        assert sim.proc.poll() is None
    finally:
        sim.stop()
