#!/usr/bin/python3
"""A call's way out of the running program: Lineko on the modem simulator,
offscreen, with MQTT to a mosquitto of its own and its NCID server with 16
clients connected. For each call it times, from the moment the window shows
the caller's number (the trace's "status" step, CLOCK_MONOTONIC), the arrival of
the call's "callerid" message at an MQTT subscriber and of its CID line at the
slowest of the 16 NCID clients, all on this machine; and prints the medians.

    python3 bench/remote/program.py BUILD_DIR [--calls N]

Target: both medians within 20 ms.
"""

import argparse
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

MOSQUITTO = "/usr/sbin/mosquitto"
CLIENTS = 16
CALL_GAP_S = 14
TARGET_MS = 20.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.02)
    raise SystemExit(f"bench: no {what}")


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class MqttSubscriber(threading.Thread):
    """The least of MQTT 3.1.1 that reads one topic: CONNECT, SUBSCRIBE, PUBLISH in."""

    def __init__(self, port, topic):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.arrivals = []  # (monotonic, payload)
        client = b"lineko-bench-sub"
        body = (struct.pack("!H", 4) + b"MQTT" + bytes([4, 2]) + struct.pack("!H", 600) +
                struct.pack("!H", len(client)) + client)
        self.sock.sendall(bytes([0x10, len(body)]) + body)
        t = topic.encode()
        body = struct.pack("!H", 1) + struct.pack("!H", len(t)) + t + b"\x00"
        self.sock.sendall(bytes([0x82, len(body)]) + body)

    def _read(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise EOFError
            data += piece
        return data

    def run(self):
        try:
            while True:
                head = self._read(1)[0]
                length, shift = 0, 0
                while True:
                    b = self._read(1)[0]
                    length |= (b & 0x7F) << shift
                    shift += 7
                    if not b & 0x80:
                        break
                body = self._read(length)
                if head >> 4 == 3:
                    now = time.monotonic()
                    tlen = struct.unpack("!H", body[:2])[0]
                    skip = 2 + tlen + (2 if (head >> 1) & 3 else 0)
                    self.arrivals.append((now, body[skip:]))
        except (EOFError, OSError):
            pass


class NcidClient(threading.Thread):
    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.arrivals = []  # monotonic time of each CID line
        self.started = threading.Event()

    def run(self):
        buffer = b""
        try:
            while True:
                piece = self.sock.recv(4096)
                if not piece:
                    return
                now = time.monotonic()
                buffer += piece
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    if line.startswith(b"300 "):
                        self.started.set()
                    elif line.startswith(b"CID:"):
                        self.arrivals.append(now)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--calls", type=int, default=10)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    folder = Path(tempfile.mkdtemp(prefix="lineko-bench-remote-"))
    processes = []
    kept = True
    try:
        mqtt_port, ncid_port = free_port(), free_port()
        (folder / "mosquitto.conf").write_text(
            f"listener {mqtt_port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        processes.append(subprocess.Popen([MOSQUITTO, "-c", str(folder / "mosquitto.conf")],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for("broker", lambda: accepts(mqtt_port))
        modem = subprocess.Popen(
            [str(build / "tools/modemsim/lineko-modemsim"), "--link", str(folder / "modem"),
             "--pace", "lines", "--stdin-control", "--exit-with-parent", str(os.getpid())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            bufsize=1)
        processes.append(modem)
        modem.stdout.readline()

        def command(text):
            modem.stdin.write(text + "\n")
            modem.stdin.flush()
            reply = modem.stdout.readline()
            if not reply.startswith("ok"):
                raise SystemExit(f"bench: modem {text!r}: {reply}")

        (folder / "Lineko.INI").write_text(
            "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\nNoComm=\n"
            f"TypeLine=2\n[Ports]\nCom1={folder / 'modem'}\n"
            f"[MQTT]\nHost=127.0.0.1\nPort={mqtt_port}\nId=bench\n"
            f"[NCID]\nServer=Yes\nPort={ncid_port}\n")
        trace = folder / "trace.txt"
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LINEKO_TRACE=str(trace))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        log = open(folder / "lineko.log", "w")
        processes.append(subprocess.Popen([str(build / "app/lineko")], cwd=folder, env=env,
                                          stdout=log, stderr=subprocess.STDOUT))
        wait_for("NCID server", lambda: accepts(ncid_port))
        time.sleep(0.5)  # the probe's connection gone from the server's count
        subscriber = MqttSubscriber(mqtt_port, "lineko/bench/call")
        subscriber.start()
        clients = [NcidClient(ncid_port) for _ in range(CLIENTS)]
        for c in clients:
            c.start()
        for c in clients:
            if not c.started.wait(10):
                raise SystemExit("bench: an NCID client got no start-up")
        time.sleep(2)  # the set-up and the broker's connect
        command("rings 2")
        command("report between-rings")

        mqtt_ms, ncid_ms = [], []
        for i in range(args.calls):
            number = f"55501{i:02d}"
            seen = len(subscriber.arrivals)
            command(f"call {number} BENCH")
            wait_for("CID line", lambda: all(len(c.arrivals) > i for c in clients))
            wait_for("callerid message", lambda: any(
                b'"callerid"' in p for _, p in subscriber.arrivals[seen:]))
            shown = wait_for("status step", lambda: [
                int(line.split(" ", 1)[0]) / 1e6 for line in trace.read_text().splitlines()
                if line.endswith(" status Llamada Entrante del Número: " + number)])[0]
            published = next(t for t, p in subscriber.arrivals[seen:] if b'"callerid"' in p)
            mqtt_ms.append((published - shown) * 1000)
            ncid_ms.append((max(c.arrivals[i] for c in clients) - shown) * 1000)
            time.sleep(CALL_GAP_S)

        mqtt_median, ncid_median = statistics.median(mqtt_ms), statistics.median(ncid_ms)
        print(f"calls: {args.calls}, NCID clients: {CLIENTS}")
        print(f"MQTT callerid after the number shows: median {mqtt_median:.2f} ms, "
              f"max {max(mqtt_ms):.2f} ms")
        print(f"NCID CID line at the slowest of {CLIENTS} clients: median {ncid_median:.2f} ms, "
              f"max {max(ncid_ms):.2f} ms")
        met = mqtt_median <= TARGET_MS and ncid_median <= TARGET_MS
        kept = False
        print(f"target {TARGET_MS:.0f} ms: {'met' if met else 'MISSED'}")
        return 0 if met else 2
    finally:
        for p in reversed(processes):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        if kept:
            print(f"bench: the run's files are in {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
