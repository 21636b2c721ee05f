#!/usr/bin/env python3
"""Feeds the frames our transport sends (canard_tx_dump's output) into pycyphal's CAN transport over
a python-can virtual bus and checks that pycyphal receives every transfer with the same metadata and
payload. Exits non-zero on any difference.

    canard_tx_dump > ours.txt
    python check_tx_with_pycyphal.py ours.txt
"""

import asyncio
import sys

import can
import pycyphal.transport as pt
from pycyphal.transport.can import CANTransport
from pycyphal.transport.can.media.pythoncan import PythonCANMedia


def parse(path):
    transfers = []
    for line in open(path):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "transfer":
            name, kind, prio, port, src, dst, tid, mtu, payload = words[1:10]
            transfers.append(dict(name=name, kind=kind, priority=int(prio), port=int(port),
                                  source=None if src == "-" else int(src), destination=None if dst == "-" else int(dst),
                                  transfer_id=int(tid), mtu=int(mtu), payload=b"" if payload == "-" else bytes.fromhex(payload),
                                  frames=[]))
        elif words[0] == "frame":
            transfers[-1]["frames"].append((int(words[1], 16), bytes.fromhex(words[2])))
    return transfers


def input_specifier(t):
    if t["kind"] == "msg":
        return pt.InputSessionSpecifier(pt.MessageDataSpecifier(t["port"]), None)
    role = pt.ServiceDataSpecifier.Role.REQUEST if t["kind"] == "req" else pt.ServiceDataSpecifier.Role.RESPONSE
    return pt.InputSessionSpecifier(pt.ServiceDataSpecifier(t["port"], role), t["source"])


async def check(index, t) -> bool:
    channel = f"torvin-check-{index}"
    fd = t["mtu"] > 8
    local = t["destination"] if t["destination"] is not None else 100
    raw = can.Bus(interface="virtual", channel=channel, receive_own_messages=False, fd=fd)
    transport = CANTransport(PythonCANMedia(f"virtual:{channel}", (1_000_000, 4_000_000) if fd else 1_000_000,
                                            t["mtu"]), local)
    try:
        session = transport.get_input_session(input_specifier(t), pt.PayloadMetadata(1024))
        for can_id, data in t["frames"]:
            raw.send(can.Message(arbitration_id=can_id, is_extended_id=True, data=data, is_fd=fd))
        loop = asyncio.get_running_loop()
        received = await session.receive(loop.time() + 1.0)
        if received is None:
            print(f"FAIL {t['name']}: pycyphal received nothing")
            return False
        payload = b"".join(bytes(x) for x in received.fragmented_payload)
        problems = []
        if received.source_node_id != t["source"]:
            problems.append(f"source {received.source_node_id}")
        if received.transfer_id != t["transfer_id"]:
            problems.append(f"transfer id {received.transfer_id}")
        if int(received.priority) != t["priority"]:
            problems.append(f"priority {received.priority}")
        # CAN FD padding arrives as trailing zeros.
        if payload[: len(t["payload"])] != t["payload"] or any(payload[len(t["payload"]):]):
            problems.append(f"payload {payload.hex()}")
        print(("FAIL " if problems else "ok   ") + t["name"] + (": " + ", ".join(problems) if problems else ""))
        return not problems
    finally:
        transport.close()
        raw.shutdown()


async def main(path):
    results = [await check(i, t) for i, t in enumerate(parse(path))]
    print(f"{sum(results)} passed, {len(results) - sum(results)} failed")
    return all(results)


if __name__ == "__main__":
    sys.exit(0 if asyncio.run(main(sys.argv[1])) else 1)
