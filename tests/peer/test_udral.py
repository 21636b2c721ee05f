"""UDRAL: ports configured through registers, readiness, setpoint streams in RPM and duty-cycle mode,
and the feedback, status, power and dynamics publications."""
import asyncio
import math
import time

import peer
from conftest import NODE_ID

READINESS, SETPOINT, FEEDBACK, STATUS, POWER, DYNAMICS = 100, 101, 110, 111, 112, 113
TTL_MS = 300
SETPOINT_PERIOD = 0.02


async def configure(node, rpm_mode):
    N16 = peer.natural16
    for name, value in (("uavcan.sub.readiness.id", N16([READINESS])), ("uavcan.sub.setpoint.id", N16([SETPOINT])),
                        ("uavcan.pub.feedback.id", N16([FEEDBACK])), ("uavcan.pub.status.id", N16([STATUS])),
                        ("uavcan.pub.power.id", N16([POWER])), ("uavcan.pub.dynamics.id", N16([DYNAMICS])),
                        ("id_in_esc_group", peer.integer64([0])), ("ttl_milliseconds", peer.integer64([TTL_MS])),
                        ("control_mode_rpm", peer.uavcan.register.Value_1(bit=peer.uavcan.primitive.array.Bit_1([rpm_mode])))):
        assert await peer.access(node, NODE_ID, name, value) is not None, name


async def restarted_with_ports(sim, rpm_mode):
    """Configures the ports, stores and restarts; returns a client node on the restarted node."""
    node = peer.make_node(sim.ports, 101)
    await configure(node, rpm_mode)
    assert await peer.execute(node, NODE_ID, 65530) == 0
    await asyncio.sleep(0.3)
    assert await peer.execute(node, NODE_ID, 65535) == 0
    await sim.until_err("processor reset", 5)
    node.close()
    node = peer.make_node(sim.ports, 102)
    await peer.wait_heartbeat(node, NODE_ID, timeout=15)
    return node


class Recorder:
    def __init__(self, node):
        import reg.udral.physics.dynamics.rotation as rot
        import reg.udral.physics.electricity as el
        import reg.udral.service.actuator.common as act
        self.subs = {
            "feedback": node.make_subscriber(act.Feedback_0_1, FEEDBACK),
            "status": node.make_subscriber(act.Status_0_1, STATUS),
            "power": node.make_subscriber(el.PowerTs_0_1, POWER),
            "dynamics": node.make_subscriber(rot.PlanarTs_0_1, DYNAMICS),
        }
        self.log = {k: [] for k in self.subs}
        for k, s in self.subs.items():
            s.receive_in_background(self._make_handler(k))

    def _make_handler(self, key):
        async def handler(msg, meta):
            self.log[key].append((time.monotonic(), msg))
        return handler

    def close(self):
        for s in self.subs.values():
            s.close()

    def between(self, key, t0, t1):
        return [m for t, m in self.log[key] if t0 <= t < t1]


async def stream(pub, value, seconds):
    import reg.udral.service.actuator.common.sp as sp
    sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        await pub.publish(sp.Vector31_0_1([value] + [0.0] * 30))
        sent += 1
        await asyncio.sleep(SETPOINT_PERIOD)
    return sent


def run_scenario(configured_flash, tmp_path, rpm_mode, setpoint):
    import reg.udral.service.actuator.common.sp as sp
    import reg.udral.service.common as common
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        async def body():
            node = await restarted_with_ports(sim, rpm_mode)
            raw = peer.RawSlcan(sim.ports[0], timestamps=True)  # the node's own time of each frame
            rec = Recorder(node)
            readiness = node.make_publisher(common.Readiness_0_1, READINESS)
            setpoints = node.make_publisher(sp.Vector31_0_1, SETPOINT)
            out = {}
            t = time.monotonic()
            out["ignored_sent"] = await stream(setpoints, setpoint, 0.5)  # still SLEEP
            out["ignored"] = (t, time.monotonic())
            await readiness.publish(common.Readiness_0_1(common.Readiness_0_1.ENGAGED))
            await asyncio.sleep(0.1)
            t = time.monotonic()
            out["sent"] = await stream(setpoints, setpoint, 1.5)
            out["store_while_running"] = await peer.execute(node, NODE_ID, 65530)
            out["sent"] += await stream(setpoints, setpoint, 1.5)
            out["engaged"] = (t, time.monotonic())
            await asyncio.sleep(TTL_MS / 1000 + 1.5)
            t = time.monotonic()
            out["late_sent"] = await stream(setpoints, setpoint, 0.5)  # STANDBY now: ignored again
            await asyncio.sleep(0.6)
            out["late"] = (t, time.monotonic())
            rec.close()
            node.close()
            await asyncio.to_thread(raw.collect, 0.5)
            raw.close()
            out["timed"] = peer.timed(raw.frames())
            return rec, out

        rec, out = peer.run(body(), timeout=150)
        return sim, rec, out
    finally:
        sim.stop()


def check_common(sim, rec, out):
    t0, t1 = out["ignored"]
    assert rec.between("feedback", t0, t1) == []  # nothing but status while SLEEP
    assert rec.between("power", t0, t1) == [] and rec.between("dynamics", t0, t1) == []
    t0, t1 = out["engaged"]
    # One feedback per accepted setpoint; late answers to the last ones still count.
    assert len(rec.between("feedback", t0, out["late"][0])) >= 0.9 * out["sent"]
    feedback = rec.between("feedback", t0, t1)
    assert all(m.heartbeat.readiness.value == 3 for m in feedback[2:])
    status = rec.between("status", t0, t1)
    assert all(math.isnan(m.motor_temperature.kelvin) for m in status)
    power, dynamics = rec.between("power", t0, t1), rec.between("dynamics", t0, t1)
    # Rates in the node's own time, between its first and last feedback of the engaged stream.
    fb_times = peer.message_starts(out["timed"], FEEDBACK, NODE_ID)
    v0, v1 = fb_times[0], fb_times[-1]
    duration = v1 - v0
    assert duration > 2.0, fb_times
    count = lambda subject: sum(v0 <= t < v1 for t in peer.message_starts(out["timed"], subject, NODE_ID))
    assert 10 * duration - 1 <= count(STATUS) <= 10 * duration + 1
    assert 10 * duration <= count(POWER) <= 51 * duration and 10 * duration <= count(DYNAMICS) <= 51 * duration
    assert all(3.0 < m.value.voltage.volt < 70.0 for m in power)
    assert math.isnan(dynamics[-1].value.kinematics.angular_position.radian)
    assert out["store_while_running"] == 5
    # After the stream: the time to live ran out, readiness fell back to STANDBY.
    t0, t1 = out["late"]
    late = rec.between("feedback", t0, t1)
    assert len(late) <= 2 and all(m.heartbeat.readiness.value == 2 for m in late)
    assert sim.count_out("Readiness expired!!!") >= 1
    return feedback, dynamics


def test_rpm_setpoints_spin_the_motor(configured_flash, tmp_path):
    sim, rec, out = run_scenario(configured_flash, tmp_path, True, 300.0)  # rad/s, about 2865 RPM
    feedback, dynamics = check_common(sim, rec, out)
    spinning = [m.value.kinematics.angular_velocity.radian_per_second for m in dynamics[len(dynamics) // 2:]]
    assert max(spinning) > 50.0
    assert max(m.demand_factor_pct for m in feedback) > 0


def test_duty_cycle_setpoints_spin_the_motor(configured_flash, tmp_path):
    sim, rec, out = run_scenario(configured_flash, tmp_path, False, 0.3)
    feedback, dynamics = check_common(sim, rec, out)
    assert 20 <= max(m.demand_factor_pct for m in feedback[len(feedback) // 2:]) <= 31
    assert max(m.value.kinematics.angular_velocity.radian_per_second for m in dynamics) > 0.0
