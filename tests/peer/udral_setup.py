"""A flash image whose node (ID 42) has its UDRAL ports configured and stored (those of test_udral,
duty-cycle mode), a motor driven by a setpoint stream, and store and restart."""
import asyncio
import contextlib
import time

import peer
from conftest import NODE_ID
from test_udral import FEEDBACK, READINESS, SETPOINT, configure


def make_udral_flash(configured_flash, work):
    flash = peer.copy_flash(configured_flash, work, "udral.bin")
    sim = peer.Sim(flash)
    try:
        async def body():
            node = peer.make_node(sim.ports, 120)
            await configure(node, False)
            await store(node)
            node.close()

        peer.run(body())
    finally:
        sim.stop()
    return flash


class SetpointStream:
    """Engages the node and keeps sending a duty-cycle setpoint every 20 ms until stopped."""

    def __init__(self, node, duty):
        import reg.udral.service.actuator.common.sp as sp
        import reg.udral.service.common as common
        self._readiness = node.make_publisher(common.Readiness_0_1, READINESS)
        self._setpoints = node.make_publisher(sp.Vector31_0_1, SETPOINT)
        self._message = sp.Vector31_0_1([duty] + [0.0] * 30)
        self._engaged = common.Readiness_0_1(common.Readiness_0_1.ENGAGED)
        self._task = asyncio.get_event_loop().create_task(self._run())

    async def _run(self):
        while True:
            await self._readiness.publish(self._engaged)
            for _ in range(10):
                await self._setpoints.publish(self._message)
                await asyncio.sleep(0.02)

    async def stop(self):
        self._task.cancel()
        try:
            await self._task
        except asyncio.CancelledError:
            pass
        self._readiness.close()
        self._setpoints.close()


@contextlib.asynccontextmanager
async def turning_motor(node, spin_up_s):
    """Drives the motor at duty cycle 0.3 by a setpoint stream that goes on until the block ends;
    yields the log of feedback messages: (wall time, demand factor %, readiness)."""
    import reg.udral.service.actuator.common as act
    log = []
    sub = node.make_subscriber(act.Feedback_0_1, FEEDBACK)

    async def handler(msg, meta):
        log.append((time.monotonic(), msg.demand_factor_pct, msg.heartbeat.readiness.value))

    sub.receive_in_background(handler)
    stream = SetpointStream(node, 0.3)
    try:
        await asyncio.sleep(spin_up_s)
        yield log
    finally:
        await stream.stop()
        sub.close()


def turning(log):
    """Whether the latest feedback shows the motor driven (judged on the node's own messages, not on
    how fast the host runs it)."""
    return bool(log) and log[-1][1] > 0


async def store(node):
    assert await peer.execute(node, NODE_ID, 65530) == 0
    await asyncio.sleep(0.5)  # the node thread writes the flash


async def restart(sim, node):
    assert await peer.execute(node, NODE_ID, 65535) == 0
    await sim.until_err("processor reset", 5)
