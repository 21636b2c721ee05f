"""The simulator's CAN endpoints: SLCAN on a pseudo-terminal, SocketCAN where the host has an
interface, several TCP clients at once, and the option checks."""
import os
import subprocess

import pytest

import peer
from conftest import NODE_ID


def test_pseudo_terminal_endpoint_serves_pycyphal(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path), cans=("pty",))
    try:
        path = sim.wait_err(r"CAN1 SLCAN on (/dev/\S+)").group(1)
        if not os.path.exists(path):
            pytest.skip(f"{path} is not visible here (the pseudo-terminal lives in another devpts instance)")

        async def body():
            registry = peer.pycyphal.application.make_registry(environment_variables={
                "UAVCAN__CAN__IFACE": f"slcan:{path}", "UAVCAN__CAN__MTU": "8",
                "UAVCAN__CAN__BITRATE": "1000000 1000000", "UAVCAN__NODE__ID": "101"})
            node = peer.pycyphal.application.make_node(peer.uavcan.node.GetInfo_1.Response(name="org.torvin.test"), registry)
            node.start()
            got = await node.make_client(peer.uavcan.node.GetInfo_1, NODE_ID).call(peer.uavcan.node.GetInfo_1.Request())
            node.close()
            return got

        got = peer.run(body())
        assert got is not None and got[0].name.tobytes().decode() == "io.halvo.torvin"
    finally:
        sim.stop()


def test_several_tcp_clients_are_each_a_participant(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        a, b = peer.RawSlcan(sim.ports[0]), peer.RawSlcan(sim.ports[0])
        a.send(b"T1ABCDE0F3010203\r")  # from client a: seen by b, not echoed to a
        heartbeat_seen = lambda raw: any(f.startswith("T107D552A") for f in raw.frames())
        assert b.collect_until(lambda: "T1ABCDE0F3010203" in b.frames() and heartbeat_seen(b), 30)
        assert a.collect_until(lambda: heartbeat_seen(a), 30)
        assert "T1ABCDE0F3010203" not in a.frames()
        # Six places: a seventh client is refused, and the simulator says so.
        more = [peer.RawSlcan(sim.ports[0]) for _ in range(4)]
        seventh = peer.RawSlcan(sim.ports[0])
        sim.wait_err(r"CAN1: SLCAN client refused: all 6 client places are taken", 30)
        seventh.sock.settimeout(30)
        try:
            closed = seventh.sock.recv(100) == b""
        except ConnectionResetError:  # closed with its opening command unread
            closed = True
        assert closed
        assert sim.count_err("SLCAN client refused") == 1
        for c in more + [a, b, seventh]:
            c.close()
    finally:
        sim.stop()


SOCKETCAN = next((n for n in ("vcan0", "can0") if os.path.exists(f"/sys/class/net/{n}")), None)


@pytest.mark.skipif(SOCKETCAN is None, reason="the host has no vcan0 or can0 interface")
def test_socketcan_endpoint(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path), cans=(f"socketcan:{SOCKETCAN}",))
    try:
        async def body():
            registry = peer.pycyphal.application.make_registry(environment_variables={
                "UAVCAN__CAN__IFACE": f"socketcan:{SOCKETCAN}", "UAVCAN__CAN__MTU": "8", "UAVCAN__NODE__ID": "101"})
            node = peer.pycyphal.application.make_node(peer.uavcan.node.GetInfo_1.Response(name="org.torvin.test"), registry)
            node.start()
            await peer.wait_heartbeat(node, NODE_ID)
            node.close()

        peer.run(body())
    finally:
        sim.stop()


@pytest.mark.parametrize("args, message", [
    (["--can", "tcp:127.0.0.1"], "expected tcp:HOST:PORT"),
    (["--can", "tcp:127.0.0.1:70000"], "expected a port number"),
    (["--can", "udp:1"], "expected tcp:HOST:PORT, pty, socketcan:NAME or none"),
    (["--hw-minor", "0", "--can", "pty", "--can", "pty"], "hardware 1.0 has 1 CAN interface"),
    (["--can", "socketcan:nosuchcan7"], "cannot open SocketCAN interface nosuchcan7"),
])
def test_bad_endpoint_options_are_refused(tmp_path, args, message):
    r = subprocess.run([peer.SIM, "--console", "none", "--flash", str(tmp_path / "f.bin"), "--duration", "1", *args],
                       capture_output=True, text=True, timeout=20)
    assert r.returncode == 2 and message in r.stderr, r.stderr
