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


def test_a_large_write_is_taken_whole_and_every_request_answered(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        sender, listener = peer.RawSlcan(sim.ports[0]), peer.RawSlcan(sim.ports[0])
        # 400 frames of a fake node 7, then 20 ExecuteCommand requests from client 9 (an unknown
        # command, transfer IDs 0 to 19): far more than the bus carries at once, in one write.
        frames = [b"T%08X8%016X\r" % ((4 << 26) | (3 << 21) | (1234 << 8) | 7, i) for i in range(400)]
        request_id = (4 << 26) | (1 << 25) | (1 << 24) | (435 << 14) | (NODE_ID << 7) | 9
        requests = [b"T%08X4D20400%02X\r" % (request_id, 0xE0 | i) for i in range(20)]
        sender.send(b"".join(frames + requests))
        seen = lambda: [f for f in listener.frames() if f.startswith("T%08X" % ((4 << 26) | (3 << 21) | (1234 << 8) | 7))]
        assert listener.collect_until(lambda: len(seen()) == 400, 60), len(seen())
        assert seen() == [f.decode()[:-1] for f in frames]  # all of them, in order
        response_id = (4 << 26) | (1 << 25) | (435 << 14) | (9 << 7) | NODE_ID
        answered = lambda: {int(f[-2:], 16) & 0x1F for f in sender.frames() if f.startswith("T%08X" % response_id) and int(f[-2:], 16) & 0x80}
        assert sender.collect_until(lambda: len(answered()) == 20, 60), sorted(answered())
        replies = [l for l in sender.lines if l in ("Z", "\a", "")]
        assert replies.count("Z") == 420 and "\a" not in "".join(sender.lines)
        sender.close()
        listener.close()
    finally:
        sim.stop()
