"""What the bus tools (torvin-config, torvin-monitor) share: a Cyphal node on the transport that the
UAVCAN__* environment variables describe (as for yakut), register reads and writes, and errors a
user can act on."""
import asyncio
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
DEFAULT_DSDL = ROOT.parent / "shared" / "dsdl"
TIMEOUT_S = 1.0


class ToolError(Exception):
    """A failure to report in one line, without a traceback."""


def _prepare_dsdl():
    if not os.environ.get("CYPHAL_PATH") and (DEFAULT_DSDL / "uavcan").is_dir():
        os.environ["CYPHAL_PATH"] = str(DEFAULT_DSDL)
    paths = [p for p in os.environ.get("CYPHAL_PATH", "").split(os.pathsep) if p]
    if not any((pathlib.Path(p) / "uavcan").is_dir() and (pathlib.Path(p) / "reg").is_dir() for p in paths):
        raise ToolError("no DSDL definitions: set CYPHAL_PATH to a folder that holds uavcan/ and reg/ (as for yakut)")
    os.environ.setdefault("PYCYPHAL_PATH", str(ROOT / "build" / "pycyphal"))


def import_types():
    """Imports pycyphal and the standard namespaces (compiled on first use)."""
    _prepare_dsdl()
    import pycyphal  # noqa: F401
    import pycyphal.application  # noqa: F401
    import uavcan.node  # noqa: F401
    import uavcan.register  # noqa: F401


def make_node(name):
    """A node on the UAVCAN__* transport, with the node ID of UAVCAN__NODE__ID."""
    import_types()
    import pycyphal.application
    import uavcan.node

    if not os.environ.get("UAVCAN__CAN__IFACE") and not any(k.startswith("UAVCAN__") and k.endswith("__IFACE") for k in os.environ):
        raise ToolError('no transport: set UAVCAN__CAN__IFACE (for example "slcan:socket://127.0.0.1:47111" for the '
                        'simulator, or "socketcan:can0"), UAVCAN__CAN__MTU=8 and UAVCAN__CAN__BITRATE="1000000 1000000"')
    if not os.environ.get("UAVCAN__NODE__ID"):
        raise ToolError("set UAVCAN__NODE__ID to a node ID that no other node on the bus uses (the tool needs one to call services)")
    env = {k: v for k, v in os.environ.items() if k.startswith("UAVCAN__")}
    try:
        registry = pycyphal.application.make_registry(environment_variables=env)
        node = pycyphal.application.make_node(uavcan.node.GetInfo_1.Response(name=name), registry)
    except Exception as e:  # the transport layer raises many kinds; all mean the same to the user
        raise ToolError(f"cannot open the transport {os.environ.get('UAVCAN__CAN__IFACE', '')!r}: {e}") from None
    node.start()
    return node


def check_node_id(text):
    try:
        value = int(text, 0)
    except ValueError:
        raise ToolError(f"node ID {text!r} is not a number") from None
    if not 0 <= value <= 127:
        raise ToolError(f"node ID {value} is out of range (0 to 127)")
    return value


class Registers:
    """Register Access and List calls to one node; a call that gets no answer raises ToolError."""

    def __init__(self, node, server, timeout=TIMEOUT_S, retries=2):
        import uavcan.register
        self.server = server
        self.retries = retries
        self.access = node.make_client(uavcan.register.Access_1, server)
        self.list = node.make_client(uavcan.register.List_1, server)
        for c in (self.access, self.list):
            c.response_timeout = timeout

    async def _call(self, client, request, what):
        for _ in range(self.retries + 1):
            got = await client.call(request)
            if got is not None:
                return got[0]
        raise ToolError(f"node {self.server} did not answer {what} (timed out {self.retries + 1} times)")

    async def read(self, name, value=None):
        import uavcan.register
        req = uavcan.register.Access_1.Request(name=uavcan.register.Name_1(name))
        if value is not None:
            req.value = value
        return await self._call(self.access, req, f"the register access of {name!r}")

    async def names(self):
        import uavcan.register
        out = []
        for index in range(1024):
            r = await self._call(self.list, uavcan.register.List_1.Request(index=index), f"the register list at index {index}")
            name = r.name.name.tobytes().decode(errors="replace")
            if not name:
                break
            out.append(name)
        return out

    def close(self):
        self.access.close()
        self.list.close()


async def get_info(node, server, timeout=TIMEOUT_S):
    import uavcan.node
    client = node.make_client(uavcan.node.GetInfo_1, server)
    client.response_timeout = timeout
    try:
        for _ in range(3):
            got = await client.call(uavcan.node.GetInfo_1.Request())
            if got is not None:
                return got[0]
        return None
    finally:
        client.close()


async def execute(node, server, command, timeout=TIMEOUT_S):
    import uavcan.node
    client = node.make_client(uavcan.node.ExecuteCommand_1, server)
    client.response_timeout = timeout
    try:
        got = await client.call(uavcan.node.ExecuteCommand_1.Request(command=command))
        return None if got is None else got[0].status
    finally:
        client.close()


async def connect(node, server, allow_other=False):
    """Checks that the node answers and runs this firmware; returns its name."""
    info = await get_info(node, server)
    if info is None:
        raise ToolError(f"no answer from node {server}: is it powered and on this bus, with that node ID? "
                        f"(transport {os.environ.get('UAVCAN__CAN__IFACE', '?')!r}; `yakut monitor` shows the nodes present)")
    name = info.name.tobytes().decode(errors="replace")
    if not name.endswith(".torvin") and not allow_other:
        raise ToolError(f"node {server} is {name!r}, not a Torvin ESC; give --any-node to go on anyway")
    return name


def run_main(coro_fn, prog):
    """Runs the tool's coroutine; prints ToolError as one line and exits 1; Ctrl-C exits 130."""
    try:
        return asyncio.run(coro_fn())
    except ToolError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
