#!/usr/bin/python3
"""N stream clients on loopback against a running heartmon --serve: per client, 0 lost or
reordered samples and messages (by sample number and seq) is checked, and byte -> client latency
(received_us against this machine's clock on arrival) gathered. Prints one summary line and
JSON; exit status 1 when anything was lost or reordered or p99 is over the bound.
  stream_clients.py URL --clients N --seconds S [--processes P] [--p99-ms 5] [--p50-ms MS] [--stall]
The clients are shared out over P processes (default: one per 5 clients), so that Python's own
time per message does not count as heartmon's. --stall adds one client that stops reading
after its handshake: heartmon must cut it (it says so on its standard error)."""
import argparse
import asyncio
import json
import multiprocessing
import socket
import sys
import time

import websockets


class Client:
    def __init__(self):
        self.messages = 0
        self.frames = 0
        self.lost = 0
        self.reordered = 0
        self.latencies_ms = []
        self.next_seq = None
        self.next_sample = None

    def take(self, text):
        message = json.loads(text)
        kind = message["type"]
        if kind == "hello":
            self.next_seq = message["seq"]
            self.next_sample = message["next_sample"]
            return
        self.messages += 1
        seq = message["seq"]
        if seq != self.next_seq:
            if seq > self.next_seq:
                self.lost += seq - self.next_seq
            else:
                self.reordered += 1
        self.next_seq = seq + 1
        if kind in ("samples", "silence"):
            if message["first"] != self.next_sample:
                if message["first"] > self.next_sample:
                    self.lost += message["first"] - self.next_sample
                else:
                    self.reordered += 1
            count = len(message["values"]) if kind == "samples" else message["count"]
            self.next_sample = message["first"] + count
        if kind == "samples":
            self.latencies_ms.append(time.time_ns() / 1e6 - message["received_us"] / 1e3)


async def run_client(url, client, deadline):
    async with websockets.connect(url, max_size=None, compression=None) as ws:
        while time.monotonic() < deadline:
            try:
                data = await asyncio.wait_for(ws.recv(), deadline - time.monotonic())
            except asyncio.TimeoutError:
                break
            if isinstance(data, str):
                client.take(data)
            else:
                client.frames += 1


def stalled_client(url_host, url_port, path):
    """A raw WebSocket handshake, then never read again: the server's queue for it fills."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((url_host, url_port))
    sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {url_host}\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    return sock


def run_share(url, count, seconds):
    async def share():
        clients = [Client() for _ in range(count)]
        deadline = time.monotonic() + seconds
        await asyncio.gather(*(run_client(url, c, deadline) for c in clients))
        return clients
    return asyncio.run(share())


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--clients", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--p99-ms", type=float, default=5.0)
    parser.add_argument("--p50-ms", type=float, default=float("inf"))
    parser.add_argument("--processes", type=int, default=0)
    parser.add_argument("--stall", action="store_true")
    args = parser.parse_args()
    stalled = None
    if args.stall:
        rest = args.url.split("//", 1)[1]
        hostport, path = rest.split("/", 1)
        host, port = hostport.rsplit(":", 1)
        stalled = stalled_client(host, int(port), "/" + path)
    processes = args.processes or max(1, (args.clients + 4) // 5)
    shares = [args.clients // processes + (1 if i < args.clients % processes else 0)
              for i in range(processes)]
    with multiprocessing.Pool(processes) as pool:
        clients = [c for part in pool.starmap(run_share, [(args.url, n, args.seconds) for n in shares])
                   for c in part]
    latencies = [x for c in clients for x in c.latencies_ms]
    result = {
        "clients": args.clients, "seconds": args.seconds,
        "messages": sum(c.messages for c in clients), "frames": sum(c.frames for c in clients),
        "lost": sum(c.lost for c in clients), "reordered": sum(c.reordered for c in clients),
        "p50_ms": round(percentile(latencies, 0.5), 3), "p99_ms": round(percentile(latencies, 0.99), 3),
        "max_ms": round(max(latencies), 3) if latencies else None,
        "fewest_messages": min(c.messages for c in clients),
    }
    if stalled is not None:
        stalled.close()
    print(f"{args.clients} clients x {args.seconds:g} s: {result['messages']} messages, "
          f"{result['frames']} frames, lost {result['lost']}, reordered {result['reordered']}, "
          f"byte -> client p50 {result['p50_ms']} ms, p99 {result['p99_ms']} ms, max {result['max_ms']} ms")
    print(json.dumps(result))
    good = (result["lost"] == 0 and result["reordered"] == 0 and result["fewest_messages"] > 0
            and result["p99_ms"] <= args.p99_ms and result["p50_ms"] <= args.p50_ms)
    return 0 if good else 1


sys.exit(asyncio.run(main()))
