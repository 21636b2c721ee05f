#!/usr/bin/env python3
"""Writes the test vectors of the DSDL codecs and the CAN transport, produced by pycyphal.

Run in a throwaway environment with the pinned pycyphal and python-can (see ../README.md):
    CYPHAL_PATH=<dsdl root> PYCYPHAL_PATH=<temp dir> python gen_vectors.py <output dir>

Output (deterministic for a given pycyphal version):
    dsdl_vectors.txt   "<type> <case> <hex>" per line: the named cases that the C++ tests rebuild
                       field by field, then "random-N" cases filled from each type's model.
    can_transfers.txt  transfers sent by pycyphal's CAN transport and the frames it put on a
                       virtual bus (see the header written into the file).
"""

import asyncio
import math
import random
import sys
from pathlib import Path

import can
import pycyphal
import pycyphal.dsdl
import pycyphal.transport as pt
import pydsdl
from pycyphal.transport.can import CANTransport
from pycyphal.transport.can.media.pythoncan import PythonCANMedia

import reg.udral.physics.acoustics
import reg.udral.physics.dynamics.rotation
import reg.udral.physics.electricity
import reg.udral.physics.kinematics.rotation
import reg.udral.service.actuator.common
import reg.udral.service.actuator.common.sp
import reg.udral.service.common
import uavcan.node
import uavcan.pnp
import uavcan.primitive
import uavcan.primitive.array
import uavcan.register
import uavcan.si.unit.angle
import uavcan.si.unit.angular_acceleration
import uavcan.si.unit.angular_velocity
import uavcan.si.unit.duration
import uavcan.si.unit.electric_current
import uavcan.si.unit.frequency
import uavcan.si.unit.power
import uavcan.si.unit.temperature
import uavcan.si.unit.torque
import uavcan.si.unit.voltage
import uavcan.time

RANDOM_CASES_PER_TYPE = 12

TYPES = [
    uavcan.node.Health_1_0,
    uavcan.node.Mode_1_0,
    uavcan.node.Version_1_0,
    uavcan.node.ID_1_0,
    uavcan.node.Heartbeat_1_0,
    uavcan.node.GetInfo_1_0.Request,
    uavcan.node.GetInfo_1_0.Response,
    uavcan.node.ExecuteCommand_1_1.Request,
    uavcan.node.ExecuteCommand_1_1.Response,
    uavcan.primitive.String_1_0,
    uavcan.primitive.Unstructured_1_0,
    uavcan.primitive.array.Bit_1_0,
    uavcan.primitive.array.Integer64_1_0,
    uavcan.primitive.array.Integer32_1_0,
    uavcan.primitive.array.Integer16_1_0,
    uavcan.primitive.array.Integer8_1_0,
    uavcan.primitive.array.Natural64_1_0,
    uavcan.primitive.array.Natural32_1_0,
    uavcan.primitive.array.Natural16_1_0,
    uavcan.primitive.array.Natural8_1_0,
    uavcan.primitive.array.Real64_1_0,
    uavcan.primitive.array.Real32_1_0,
    uavcan.primitive.array.Real16_1_0,
    uavcan.register.Name_1_0,
    uavcan.register.Value_1_0,
    uavcan.register.Access_1_0.Request,
    uavcan.register.Access_1_0.Response,
    uavcan.register.List_1_0.Request,
    uavcan.register.List_1_0.Response,
    uavcan.time.SynchronizedTimestamp_1_0,
    uavcan.pnp.NodeIDAllocationData_1_0,
    reg.udral.service.common.Readiness_0_1,
    reg.udral.service.common.Heartbeat_0_1,
    reg.udral.service.actuator.common.sp.Vector31_0_1,
    reg.udral.service.actuator.common.FaultFlags_0_1,
    reg.udral.service.actuator.common.Feedback_0_1,
    reg.udral.service.actuator.common.Status_0_1,
    reg.udral.physics.acoustics.Note_0_1,
    reg.udral.physics.electricity.PowerTs_0_1,
    reg.udral.physics.dynamics.rotation.PlanarTs_0_1,
]


def type_name(cls) -> str:
    model = pycyphal.dsdl.get_model(cls)
    name = model.full_name
    # Service halves are named by their service and role, as in the C++ type names.
    if name.endswith(".Request") or name.endswith(".Response"):
        service, role = name.rsplit(".", 1)
        return f"{service}.{model.version.major}.{model.version.minor}.{role}"
    return f"{name}.{model.version.major}.{model.version.minor}"


def serialize(obj) -> bytes:
    return b"".join(bytes(x) for x in pycyphal.dsdl.serialize(obj))


def named_cases():
    """Objects the C++ tests rebuild field by field; keep both sides in step."""
    n = uavcan.node
    r = uavcan.register
    p = uavcan.primitive
    a = uavcan.primitive.array
    common = reg.udral.service.actuator.common
    si = uavcan.si.unit
    nan = float("nan")
    yield "typical", n.Heartbeat_1_0(uptime=0x12345678, health=n.Health_1_0(2), mode=n.Mode_1_0(3),
                                     vendor_specific_status_code=0xAB)
    yield "empty", n.GetInfo_1_0.Request()
    yield "full", n.GetInfo_1_0.Response(
        protocol_version=n.Version_1_0(1, 0), hardware_version=n.Version_1_0(1, 3),
        software_version=n.Version_1_0(3, 0), software_vcs_revision_id=0x0123456789ABCDEF,
        unique_id=bytes((i * 17) & 0xFF for i in range(16)), name="io.torvin.esc",
        software_image_crc=[0xDEADBEEFCAFEF00D], certificate_of_authenticity=bytes([1, 2, 3]))
    yield "update", n.ExecuteCommand_1_1.Request(command=65533, parameter="/fw/torvin.bin")
    yield "bad_state", n.ExecuteCommand_1_1.Response(status=5)
    yield "write_natural16", r.Access_1_0.Request(name=r.Name_1_0("uavcan.pub.feedback.id"),
                                                  value=r.Value_1_0(natural16=a.Natural16_1_0([100])))
    yield "bits", r.Access_1_0.Request(name=r.Name_1_0("control_mode_rpm"),
                                       value=r.Value_1_0(bit=a.Bit_1_0([True, False, True])))
    yield "real64", r.Access_1_0.Response(timestamp=uavcan.time.SynchronizedTimestamp_1_0(0x00123456789ABC),
                                          mutable=True, persistent=False,
                                          value=r.Value_1_0(real64=a.Real64_1_0([12.5, -0.25])))
    yield "string", r.Access_1_0.Response(mutable=False, persistent=True,
                                          value=r.Value_1_0(string=p.String_1_0(
                                              "reg.udral.service.actuator.common.sp.Scalar.0.1")))
    yield "last", r.List_1_0.Request(index=31)
    yield "node_id", r.List_1_0.Response(name=r.Name_1_0("uavcan.node.id"))
    yield "real16", r.Value_1_0(real16=a.Real16_1_0(
        [1.0, -2.5, 65504.0, 2.0 ** -14, 2.0 ** -24, 0.1, math.inf, -math.inf, nan, 1.0 + 2.0 ** -11]))
    yield "integer64", r.Value_1_0(integer64=a.Integer64_1_0([-1, 14]))
    yield "empty", r.Value_1_0(empty=p.Empty_1_0())
    yield "request", uavcan.pnp.NodeIDAllocationData_1_0(unique_id_hash=0xA1B2C3D4E5F6, allocated_node_id=[])
    yield "response", uavcan.pnp.NodeIDAllocationData_1_0(unique_id_hash=0x123456789ABC,
                                                          allocated_node_id=[n.ID_1_0(125)])
    yield "engaged", reg.udral.service.common.Readiness_0_1(3)
    yield "ramp", common.sp.Vector31_0_1([i * 0.5 - 7.0 for i in range(31)])
    yield "braking", common.Feedback_0_1(
        heartbeat=reg.udral.service.common.Heartbeat_0_1(reg.udral.service.common.Readiness_0_1(3),
                                                         n.Health_1_0(2)), demand_factor_pct=-5)
    yield "faults", common.Status_0_1(
        motor_temperature=si.temperature.Scalar_1_0(nan), controller_temperature=si.temperature.Scalar_1_0(300.15),
        error_count=0xDEADBEEF,
        fault_flags=common.FaultFlags_0_1(overload=True, configuration=True, other=True))
    yield "a4", reg.udral.physics.acoustics.Note_0_1(si.frequency.Scalar_1_0(440.0), si.duration.Scalar_1_0(0.25),
                                                     si.power.Scalar_1_0(1.5))
    yield "bus", reg.udral.physics.electricity.PowerTs_0_1(
        value=reg.udral.physics.electricity.Power_0_1(si.electric_current.Scalar_1_0(1.25),
                                                      si.voltage.Scalar_1_0(16.5)))
    yield "spinning", reg.udral.physics.dynamics.rotation.PlanarTs_0_1(
        timestamp=uavcan.time.SynchronizedTimestamp_1_0(0xFFFFFFFFFFFFFF),
        value=reg.udral.physics.dynamics.rotation.Planar_0_1(
            kinematics=reg.udral.physics.kinematics.rotation.Planar_0_1(
                si.angle.Scalar_1_0(nan), si.angular_velocity.Scalar_1_0(6.2831855),
                si.angular_acceleration.Scalar_1_0(-1.0)),
            torque=si.torque.Scalar_1_0(nan)))


def random_value(t, rng: random.Random):
    """A builtin-form random value of a pydsdl type (no NaN: its bit pattern need not survive)."""
    if isinstance(t, pydsdl.BooleanType):
        return rng.random() < 0.5
    if isinstance(t, pydsdl.UnsignedIntegerType):
        return rng.getrandbits(t.bit_length)
    if isinstance(t, pydsdl.SignedIntegerType):
        return rng.getrandbits(t.bit_length) - (1 << (t.bit_length - 1))
    if isinstance(t, pydsdl.FloatType):
        if t.bit_length == 16:
            return rng.choice([0.0, -0.0, 1.0, 0.5, -3.25, 2.0 ** -24, 65504.0, math.inf, rng.uniform(-1000, 1000)])
        return rng.choice([rng.uniform(-1e6, 1e6), -0.0, math.inf, 1e-30])
    if isinstance(t, pydsdl.FixedLengthArrayType):
        return [random_value(t.element_type, rng) for _ in range(t.capacity)]
    if isinstance(t, pydsdl.VariableLengthArrayType):
        count = rng.choice([0, 1, rng.randint(0, t.capacity), t.capacity])
        return [random_value(t.element_type, rng) for _ in range(count)]
    if isinstance(t, pydsdl.DelimitedType):
        return random_value(t.inner_type, rng)
    if isinstance(t, pydsdl.UnionType):
        field = rng.choice(t.fields_except_padding)
        return {field.name: random_value(field.data_type, rng)}
    if isinstance(t, pydsdl.StructureType):
        return {f.name: random_value(f.data_type, rng) for f in t.fields_except_padding}
    raise TypeError(t)


def write_dsdl_vectors(path: Path):
    rng = random.Random(6)
    lines = ["# <type> <case> <serialized bytes in hex>; written by tools/gen_vectors.py with pycyphal"]
    for case, obj in named_cases():
        lines.append(f"{type_name(type(obj))} {case} {serialize(obj).hex()}")
    for cls in TYPES:
        model = pycyphal.dsdl.get_model(cls)
        for i in range(RANDOM_CASES_PER_TYPE):
            obj = pycyphal.dsdl.update_from_builtin(cls(), random_value(model, rng))
            lines.append(f"{type_name(cls)} random-{i} {serialize(obj).hex()}")
    path.write_text("\n".join(lines) + "\n")


# ------------------------------------------------------------------------------------------------
# Transport vectors

KIND_MESSAGE, KIND_RESPONSE, KIND_REQUEST = "msg", "resp", "req"


def sample_payload(size: int, seed: int) -> bytes:
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def transport_cases():
    """(name, kind, priority, port, source or None, destination or None, transfer ID, mtu, payload)."""
    r = uavcan.register
    access = r.Access_1_0.Request(name=r.Name_1_0("x" * 40),
                                  value=r.Value_1_0(string=uavcan.primitive.String_1_0("v" * 256)))
    access_bytes = serialize(access)
    assert len(access_bytes) == 300, len(access_bytes)
    heartbeat = serialize(uavcan.node.Heartbeat_1_0(uptime=100, health=uavcan.node.Health_1_0(0),
                                                    mode=uavcan.node.Mode_1_0(0)))
    setpoint = serialize(reg.udral.service.actuator.common.sp.Vector31_0_1([0.25 * i for i in range(31)]))
    pnp_request = serialize(uavcan.pnp.NodeIDAllocationData_1_0(unique_id_hash=0xA1B2C3D4E5F6))
    pnp_response = serialize(uavcan.pnp.NodeIDAllocationData_1_0(unique_id_hash=0xA1B2C3D4E5F6,
                                                                 allocated_node_id=[uavcan.node.ID_1_0(125)]))
    yield "heartbeat", KIND_MESSAGE, 4, 7509, 42, None, 3, 8, heartbeat
    yield "empty_message", KIND_MESSAGE, 0, 0, 1, None, 0, 8, b""
    yield "single_frame_max", KIND_MESSAGE, 7, 8191, 127, None, 31, 8, sample_payload(7, 1)
    yield "two_frames", KIND_MESSAGE, 2, 1000, 5, None, 17, 8, sample_payload(8, 2)
    yield "crc_split", KIND_MESSAGE, 4, 1001, 5, None, 18, 8, sample_payload(13, 3)
    yield "crc_in_last_frame", KIND_MESSAGE, 4, 1002, 5, None, 19, 8, sample_payload(12, 4)
    yield "setpoint_a", KIND_MESSAGE, 3, 100, 10, None, 30, 8, setpoint
    yield "setpoint_b", KIND_MESSAGE, 3, 100, 11, None, 31, 8, sample_payload(62, 5)
    yield "tid_wrap_31", KIND_MESSAGE, 4, 200, 9, None, 31, 8, sample_payload(5, 6)
    yield "tid_wrap_0", KIND_MESSAGE, 4, 200, 9, None, 0, 8, sample_payload(5, 7)
    yield "pnp_anonymous", KIND_MESSAGE, 6, 8166, None, None, 0, 8, pnp_request
    yield "pnp_response", KIND_MESSAGE, 6, 8166, 1, None, 4, 8, pnp_response
    yield "getinfo_request", KIND_REQUEST, 4, 430, 123, 42, 9, 8, b""
    yield "register_access_300", KIND_REQUEST, 4, 384, 10, 42, 7, 8, access_bytes
    yield "register_response", KIND_RESPONSE, 4, 384, 42, 10, 7, 8, sample_payload(267, 8)
    yield "fd_padded", KIND_MESSAGE, 4, 300, 20, None, 1, 64, sample_payload(100, 9)
    yield "fd_single_padded", KIND_MESSAGE, 4, 301, 20, None, 2, 64, sample_payload(9, 10)


def specifier(kind, port, destination):
    if kind == KIND_MESSAGE:
        return pt.OutputSessionSpecifier(pt.MessageDataSpecifier(port), None)
    role = pt.ServiceDataSpecifier.Role.REQUEST if kind == KIND_REQUEST else pt.ServiceDataSpecifier.Role.RESPONSE
    return pt.OutputSessionSpecifier(pt.ServiceDataSpecifier(port, role), destination)


async def capture(channel: str, case) -> list:
    name, kind, priority, port, source, destination, tid, mtu, payload = case
    fd = mtu > 8
    raw = can.Bus(interface="virtual", channel=channel, receive_own_messages=False, fd=fd)
    transport = CANTransport(PythonCANMedia(f"virtual:{channel}", (1_000_000, 4_000_000) if fd else 1_000_000, mtu),
                             source)
    try:
        session = transport.get_output_session(specifier(kind, port, destination), pt.PayloadMetadata(1024))
        loop = asyncio.get_running_loop()
        sent = await session.send(pt.Transfer(pt.Timestamp.now(), pt.Priority(priority), tid, [memoryview(payload)]),
                                  loop.time() + 2.0)
        assert sent, name
        await asyncio.sleep(0.05)
        frames = []
        while (msg := raw.recv(0.05)) is not None:
            assert msg.is_extended_id
            frames.append((msg.arbitration_id, bytes(msg.data)))
        return frames
    finally:
        transport.close()
        raw.shutdown()


async def write_can_vectors(path: Path):
    lines = [
        "# Transfers sent by pycyphal's CAN transport and the frames it put on a virtual bus.",
        "# transfer <name> <kind msg|req|resp> <priority> <port> <source|-> <destination|-> <transfer id> <mtu> <payload hex|->",
        "# frame <29-bit identifier hex> <data hex, tail byte included>",
        "# Written by tools/gen_vectors.py; pycyphal " + pycyphal.__version__,
    ]
    for i, case in enumerate(transport_cases()):
        name, kind, priority, port, source, destination, tid, mtu, payload = case
        frames = await capture(f"torvin-vectors-{i}", case)
        dash = lambda v: "-" if v is None else str(v)
        lines.append(f"transfer {name} {kind} {priority} {port} {dash(source)} {dash(destination)} {tid} {mtu} "
                     f"{payload.hex() or '-'}")
        lines += [f"frame {can_id:08x} {data.hex()}" for can_id, data in frames]
    path.write_text("\n".join(lines) + "\n")


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    write_dsdl_vectors(out / "dsdl_vectors.txt")
    asyncio.run(write_can_vectors(out / "can_transfers.txt"))


if __name__ == "__main__":
    main()
