"""Helpers of the peer tests: the simulator as a subprocess, Cyphal client nodes on its SLCAN
endpoints, raw SLCAN connections and a bridge that joins the buses of two simulators."""
import asyncio
import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIM = os.environ.get("TORVIN_SIM", str(ROOT / "build" / "host" / "torvin-sim"))


def _skip_reason():
    paths = [p for p in os.environ.get("CYPHAL_PATH", "").split(os.pathsep) if p]
    if not any((pathlib.Path(p) / "uavcan").is_dir() and (pathlib.Path(p) / "reg").is_dir() for p in paths):
        return "no DSDL definitions: set CYPHAL_PATH to a directory holding uavcan/ and reg/ (scripts/test.sh does)"
    if not os.access(SIM, os.X_OK):
        return f"no simulator at {SIM}: build it or set TORVIN_SIM"
    return None


SKIP_REASON = _skip_reason()
if SKIP_REASON is None:
    import pycyphal  # noqa: F401  (compiles the definitions on first use)
    import pycyphal.application
    import uavcan.node
    import uavcan.register

UID_A = "35002b001251333834363731"
UID_B = "1100aa0042424242deadbeef"


class Sim:
    """One torvin-sim process; keeps its console (stdout) and its messages (stderr)."""

    def __init__(self, flash, cans=("tcp:127.0.0.1:0",), hw_minor=None, uid=UID_A, extra=()):
        cmd = [SIM, "--console", "none", "--pace", "realtime", "--flash", str(flash), "--uid", uid]
        for c in cans:
            cmd += ["--can", c]
        if hw_minor is not None:
            cmd += ["--hw-minor", str(hw_minor)]
        cmd += list(extra)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
        self.out, self.err = [], []
        self._cv = threading.Condition()
        for stream, sink in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._pump, args=(stream, sink), daemon=True).start()
        self.ports = [int(self.wait_err(rf"CAN{i + 1} SLCAN server on tcp:[^ ]*:(\d+)").group(1)) for i in range(len(cans))
                      if cans[i].startswith("tcp:")]

    def _pump(self, stream, sink):
        for line in stream:
            with self._cv:
                sink.append(line.rstrip("\n"))
                self._cv.notify_all()

    def _wait(self, sink, pattern, timeout, start):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cv:
            i = start
            while True:
                while i < len(sink):
                    m = rx.search(sink[i])
                    i += 1
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no line matching {pattern!r} within {timeout} s; last lines:\n" + "\n".join(sink[-25:]))
                self._cv.wait(left)

    def wait_out(self, pattern, timeout=10.0, start=0):
        return self._wait(self.out, pattern, timeout, start)

    def wait_err(self, pattern, timeout=10.0, start=0):
        return self._wait(self.err, pattern, timeout, start)

    async def until_out(self, pattern, timeout=10.0, start=0):
        """wait_out for coroutines: keeps the event loop (and the tools' nodes) running."""
        return await asyncio.to_thread(self.wait_out, pattern, timeout, start)

    async def until_err(self, pattern, timeout=10.0, start=0):
        return await asyncio.to_thread(self.wait_err, pattern, timeout, start)

    def mark(self):
        """Positions in stdout and stderr, to wait only for what comes later."""
        with self._cv:
            return len(self.out), len(self.err)

    def count_out(self, text):
        with self._cv:
            return sum(text in line for line in self.out)

    def count_err(self, text):
        with self._cv:
            return sum(text in line for line in self.err)

    def stop(self):
        """Ends the run as its end does (its trace written out), or kills it when it does not end."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.proc.wait(5)


def iface(ports):
    return " ".join(f"slcan:socket://127.0.0.1:{p}" for p in ports)


def client_env(ports, node_id):
    return {
        "UAVCAN__CAN__IFACE": iface(ports),
        "UAVCAN__CAN__MTU": "8",
        "UAVCAN__CAN__BITRATE": "1000000 1000000",
        "UAVCAN__NODE__ID": str(node_id),
        "CYPHAL_PATH": os.environ["CYPHAL_PATH"],
        "PYCYPHAL_PATH": os.environ["PYCYPHAL_PATH"],
    }


def make_node(ports, node_id, name="org.torvin.test"):
    env = client_env(ports, node_id)
    registry = pycyphal.application.make_registry(environment_variables={k: v for k, v in env.items() if k.startswith("UAVCAN")})
    node = pycyphal.application.make_node(uavcan.node.GetInfo_1.Response(name=name), registry)
    node.start()
    return node


def run(coro, timeout=120):
    return asyncio.run(asyncio.wait_for(coro, timeout))


async def wait_heartbeat(node, source, timeout=10.0):
    sub = node.make_subscriber(uavcan.node.Heartbeat_1)
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = await sub.receive_for(deadline - time.monotonic())
            if got and (source is None or got[1].source_node_id == source):
                return got
        raise AssertionError(f"no heartbeat from {source} within {timeout} s")
    finally:
        sub.close()


async def access(node, server, name, value=None):
    client = node.make_client(uavcan.register.Access_1, server)
    client.response_timeout = 2.0
    try:
        req = uavcan.register.Access_1.Request(name=uavcan.register.Name_1(name))
        if value is not None:
            req.value = value
        got = await client.call(req)
        return None if got is None else got[0]
    finally:
        client.close()


async def execute(node, server, command, parameter=""):
    client = node.make_client(uavcan.node.ExecuteCommand_1, server)
    client.response_timeout = 2.0
    try:
        got = await client.call(uavcan.node.ExecuteCommand_1.Request(command=command, parameter=parameter))
        return None if got is None else got[0].status
    finally:
        client.close()


def natural16(v):
    return uavcan.register.Value_1(natural16=uavcan.primitive.array.Natural16_1(v))


def integer64(v):
    return uavcan.register.Value_1(integer64=uavcan.primitive.array.Integer64_1(v))


class RawSlcan:
    """A bare SLCAN client: sends and collects raw frames as text lines. With timestamps, every
    frame line ends in the simulator's virtual time of the frame (see frame_times)."""

    def __init__(self, port, timestamps=False):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.lines = []
        self._buf = b""
        self.sock.sendall(b"Z1\rO\r" if timestamps else b"O\r")

    def send(self, data: bytes):
        self.sock.sendall(data)

    def collect(self, seconds):
        return self.collect_until(lambda: False, seconds)

    def collect_until(self, done, timeout):
        """Reads until done() holds (True) or the wall-clock timeout passes (False). Timeouts are
        only a guard against a hang: judge timing on virtual time."""
        end = time.monotonic() + timeout
        while not done():
            if time.monotonic() >= end:
                return False
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return done()
            self._buf += chunk
            *lines, self._buf = self._buf.split(b"\r")
            self.lines += [d.decode(errors="replace") for d in lines]
        return True

    def frames(self):
        return [l for l in self.lines if l[:1] in ("T", "t", "R", "r")]

    def close(self):
        self.sock.close()


def message_starts(timed_frames, subject, source):
    """Times of the transfers of a subject published by a node: its start-of-transfer frames."""
    out = []
    for t, f in timed_frames:
        if f[:1] != "T" or len(f) < 10:
            continue
        can_id, size = int(f[1:9], 16), int(f[9])
        if can_id >> 25 & 1 or (can_id >> 8) & 0x1FFF != subject or can_id & 0x7F != source or size == 0:
            continue
        if int(f[8 + 2 * size:10 + 2 * size], 16) & 0x80:
            out.append(t)
    return out


def timed(frames):
    """(virtual time in seconds, frame) of timestamped frame lines in the order received, the
    simulator's milliseconds modulo 60000 unwrapped from the first line on."""
    out, base, last = [], 0, None
    for f in frames:
        ms = int(f[-4:], 16)
        if last is not None and ms < last:
            base += 60000
        last = ms
        out.append(((base + ms) / 1000, f[:-4]))
    return out


class Bridge:
    """Joins two simulated buses: every frame seen on one is sent on the other."""

    def __init__(self, port_a, port_b):
        self.a = socket.create_connection(("127.0.0.1", port_a))
        self.b = socket.create_connection(("127.0.0.1", port_b))
        for s in (self.a, self.b):
            s.sendall(b"O\r")
        self._stop = False
        self._threads = [threading.Thread(target=self._relay, args=(x, y), daemon=True) for x, y in ((self.a, self.b), (self.b, self.a))]
        for t in self._threads:
            t.start()

    def _relay(self, src, dst):
        buf = b""
        src.settimeout(0.2)
        while not self._stop:
            try:
                chunk = src.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            buf += chunk
            *lines, buf = buf.split(b"\r")
            out = b"".join(l + b"\r" for l in lines if l[:1] in (b"T", b"t", b"R", b"r"))
            if out:
                try:
                    dst.sendall(out)
                except OSError:
                    return

    def close(self):
        self._stop = True
        self.a.close()
        self.b.close()


def yakut_path():
    return shutil.which("yakut", path=str(pathlib.Path(os.sys.executable).parent)) or "yakut"


def yakut(ports, node_id, *args, timeout=30):
    env = dict(os.environ, **client_env(ports, node_id))
    return subprocess.run([yakut_path(), *args], env=env, capture_output=True, text=True, timeout=timeout)


def fresh_flash(tmp_path, name="flash.bin"):
    return tmp_path / name


def copy_flash(src, tmp_path, name="flash.bin"):
    dst = tmp_path / name
    shutil.copy(src, dst)
    return dst


def temp_dir():
    return pathlib.Path(tempfile.mkdtemp(prefix="torvin-peer-"))
