"""The register List and Access services: names in order, reads, writes, wrong kinds, invalid
values, imaginary and unknown registers; through pycyphal and yakut."""
import json

import peer
from conftest import NODE_ID

NAMES = [
    "uavcan.sub.note_response.id", "uavcan.sub.note_response.type", "uavcan.sub.setpoint.id", "uavcan.sub.setpoint.type",
    "id_in_esc_group", "uavcan.sub.readiness.id", "uavcan.sub.readiness.type", "ttl_milliseconds",
    "uavcan.pub.esc_heartbeat.type", "uavcan.pub.feedback.id", "uavcan.pub.feedback.type",
    "uavcan.pub.power.id", "uavcan.pub.power.type", "uavcan.pub.status.id", "uavcan.pub.status.type",
    "uavcan.pub.dynamics.id", "uavcan.pub.dynamics.type", "control_mode_rpm", "mot_v_min", "mot_v_spinup",
    "mot_spup_vramp_t", "mot_dc_accel", "mot_dc_slope", "mot_num_poles", "ctl_dir", "mot_rpm_min", "mot_i_max",
    "mot_i_max_p", "mot_lpf_freq", "mot_stop_thres", "uavcan.node.id",
]


def V(**kw):
    return peer.uavcan.register.Value_1(**kw)


def arr(kind, values):
    return getattr(peer.uavcan.primitive.array, kind + "_1")(values)


def kind_of(value):
    for k in ("empty", "string", "unstructured", "bit", "integer64", "integer32", "integer16", "integer8", "natural64",
              "natural32", "natural16", "natural8", "real64", "real32", "real16"):
        if getattr(value, k) is not None:
            return k


def content(value):
    k = kind_of(value)
    if k == "empty":
        return k, None
    if k == "string":
        return k, value.string.value.tobytes().decode()
    return k, [x.item() if hasattr(x, "item") else x for x in getattr(value, k).value]


def test_list_gives_the_31_names_in_order_then_an_empty_name(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            client = node.make_client(peer.uavcan.register.List_1, NODE_ID)
            names = []
            for index in list(range(33)) + [65535]:
                got = await client.call(peer.uavcan.register.List_1.Request(index=index))
                assert got is not None, index
                names.append(got[0].name.name.tobytes().decode())
            # every listed name is a register: yakut's export (register-list | register-batch) needs it
            empty = [n for n in names if n and content((await peer.access(node, NODE_ID, n)).value)[0] == "empty"]
            node.close()
            return names, empty

        names, empty = peer.run(body())
        assert empty == []
        assert names[:31] == NAMES
        assert names[31:] == ["", "", ""]
        r = peer.yakut(sim.ports, 102, "register-list", str(NODE_ID))
        assert r.returncode == 0, r.stderr
        assert sorted(json.loads(r.stdout)) == sorted(NAMES)
    finally:
        sim.stop()


# (name, value to write or None, expected kind and content, mutable, persistent). Every parameter is
# writable and kept by the store command; type names are fixed; an unknown name is no register.
def access_cases():
    return [
    ("mot_num_poles", None, ("integer64", [14]), True, True),
    ("mot_num_poles", V(integer64=arr("Integer64", [12])), ("integer64", [12]), True, True),
    ("mot_num_poles", V(integer64=arr("Integer64", [1000])), ("integer64", [12]), True, True),  # out of range
    ("mot_num_poles", V(real64=arr("Real64", [10.0])), ("integer64", [12]), True, True),       # wrong type
    ("mot_num_poles", V(integer8=arr("Integer8", [10])), ("integer64", [12]), True, True),     # not supported
    ("mot_num_poles", V(string=peer.uavcan.primitive.String_1("10")), ("integer64", [12]), True, True),
    ("uavcan.pub.feedback.id", V(natural16=arr("Natural16", [100])), ("natural16", [100]), True, True),
    ("uavcan.node.id", None, ("natural16", [NODE_ID]), True, True),
    ("control_mode_rpm", V(bit=arr("Bit", [False])), ("bit", [False]), True, True),
    ("control_mode_rpm", V(bit=arr("Bit", [True])), ("bit", [True]), True, True),
    ("uavcan.node.description", None, ("string", None), False, True),
    ("uavcan.sub.setpoint.type", None, ("string", "reg.udral.service.actuator.common.sp.Scalar.0.1"), False, True),
    ("abc.id.type", None, ("string", "uavcan.primitive.scalar.Natural16.1.0"), False, True),
    ("abc.type", None, ("empty", None), True, True),
    (".type", None, ("empty", None), True, True),
    ("abc", None, ("empty", None), False, False),
    ("uavcan.pub.esc_heartbeat.id", None, ("empty", None), False, False),
    # beyond the 32-bit range and not a number: traced as the board converts them, not stored
    ("mot_num_poles", V(natural32=arr("Natural32", [3000000000])), ("integer64", [12]), True, True),
    ("mot_i_max", V(real32=arr("Real32", [float("nan")])), ("real64", [20.0]), True, True),
    ]


def test_access_reads_writes_and_edge_cases(configured_flash, tmp_path):
    cases = access_cases()
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        async def body():
            node = peer.make_node(sim.ports, 101)
            results = [await peer.access(node, NODE_ID, name, value) for name, value, *_ in cases]
            empty_name = await peer.access(node, NODE_ID, "")
            node.close()
            return results, empty_name

        results, empty_name = peer.run(body())
        for (name, _, expected, mutable, persistent), r in zip(cases, results):
            assert r is not None, name
            kind, value = content(r.value)
            assert kind == expected[0], name
            if expected[1] is not None:
                assert value == expected[1], name
            assert (r.mutable, r.persistent) == (mutable, persistent), name
        description = content(results[10].value)[1]
        assert len(description) == 166 and description.count("\n") == 3 and description.startswith("Torvin is")
        assert empty_name is None  # no response at all
        assert sim.count_out("Read requested.") >= 1
        assert sim.count_out("Value of this type that cannot be stored in this register.") == 1
        assert sim.count_out("This device doesn't support string register values btw.") == 2
        assert sim.count_out("(int) value: 2147483647") == 1
        assert sim.count_out("(int) value: -2147483648") == 0
    finally:
        sim.stop()


def test_yakut_register_access_reads_and_writes(configured_flash, tmp_path):
    sim = peer.Sim(peer.copy_flash(configured_flash, tmp_path))
    try:
        sim.wait_out("Has this node_id after pnp")
        r = peer.yakut(sim.ports, 102, "register-access", str(NODE_ID), "ttl_milliseconds", "250")
        assert r.returncode == 0, r.stderr
        assert json.loads(r.stdout) == 250
        r = peer.yakut(sim.ports, 103, "register-access", str(NODE_ID), "ttl_milliseconds")
        assert json.loads(r.stdout) == 250
        r = peer.yakut(sim.ports, 104, "register-access", str(NODE_ID), "ttl_milliseconds", "5000")  # above 1000
        assert json.loads(r.stdout) == 250
    finally:
        sim.stop()
