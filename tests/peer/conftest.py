"""Peer tests: torvin-sim in real-time pace against independent Cyphal tools (pycyphal, yakut,
python-can). The definitions come from CYPHAL_PATH; without them every test is skipped."""
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).parent))
os.environ.setdefault("PYCYPHAL_PATH", str(ROOT / "build" / "pycyphal"))

from peer import SKIP_REASON  # noqa: E402


def pytest_collection_modifyitems(config, items):
    # Only the tests that run the simulator through peer.py; other tests here decide for themselves.
    if SKIP_REASON:
        for item in items:
            if getattr(item.module, "peer", None) is not None:
                item.add_marker(pytest.mark.skip(reason=SKIP_REASON))


CLIENT_ID = 100
NODE_ID = 42


@pytest.fixture(scope="session")
def configured_flash(tmp_path_factory):
    """A flash image whose node has ID 42: allocated by plug-and-play, then set through the
    register service and stored. Tests start from copies of it."""
    import peer
    from pycyphal.application.plug_and_play import CentralizedAllocator

    work = tmp_path_factory.mktemp("configured")
    flash = work / "flash.bin"
    sim = peer.Sim(flash)
    try:
        async def body():
            node = peer.make_node(sim.ports, CLIENT_ID)
            try:
                CentralizedAllocator(node, str(work / "alloc.db"))
                _, meta = await peer.wait_heartbeat(node, None, timeout=20)
                allocated = meta.source_node_id
                r = await peer.access(node, allocated, "uavcan.node.id", peer.natural16([NODE_ID]))
                assert r is not None and list(r.value.natural16.value) == [NODE_ID]
                assert await peer.execute(node, allocated, 65530) == 0
                sim.wait_out(r"Has this node_id after pnp", 1)
                await asyncio.sleep(1.0)
            finally:
                node.close()

        import asyncio
        peer.run(body())
    finally:
        sim.stop()
    return flash
