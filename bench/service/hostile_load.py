#!/usr/bin/env python3
"""Hostile load for bench/service-hostile.sh: idle and slowloris connections held against a
server on 127.0.0.1 while probe requests measure how fast ordinary callers are answered.

  hostile_load.py --port P --seconds S [--idle N] [--slow N] [--probe-rate R] [--list-body FILE
                  --boundary B]

Idle connections come from addresses 127.0.100.1 onwards (50 to an address), slowloris ones
from 127.0.200.1 onwards (10 to an address): each sends a request head one byte every 4 s.
Connections the server closes are opened again at once, as an attacker would. Probes, from
127.0.0.1 on fresh connections, cycle through the list POST, the judge's showip and the
catalogue, R a second. Prints one line: RESULT probes within_1s share idle_held slow_held
(the last two are the least connections held at any check during the probing)."""
import argparse
import resource
import select
import socket
import threading
import time

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
p.add_argument("--seconds", type=float, required=True)
p.add_argument("--idle", type=int, default=0)
p.add_argument("--slow", type=int, default=0)
p.add_argument("--probe-rate", type=float, default=20)
p.add_argument("--list-body")
p.add_argument("--boundary", default="")
p.add_argument("--warmup", type=float, default=3)
a = p.parse_args()

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

stop = threading.Event()


def source(base, i, per):
    n = i // per
    return "127.0.%d.%d" % (base + n // 250, n % 250 + 1)


def connect(src):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((src, 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", a.port))
        s.setblocking(False)
        return s
    except OSError:
        s.close()
        return None


class Held:
    """Connections held open, opened again when the server closes them."""

    def __init__(self, count, base, per, drip):
        self.socks = [None] * count
        self.base, self.per, self.drip = base, per, drip
        self.poll = select.poll()
        self.index = {}
        self.least = count
        for i in range(count):
            self.open(i)

    def open(self, i):
        s = connect(source(self.base, i, self.per))
        if s is not None and self.drip:
            try:
                s.send(b"GET /faq.php HTTP/1.1\r\nHost: x\r\n")
            except OSError:
                s.close()
                s = None
        self.socks[i] = s
        if s is not None:
            self.index[s.fileno()] = i
            self.poll.register(s, select.POLLIN)

    def close(self, i):
        s = self.socks[i]
        self.poll.unregister(s)
        del self.index[s.fileno()]
        s.close()
        self.socks[i] = None

    def held(self):
        return len(self.index)

    def tick(self, drip_now):
        for fd, _ in self.poll.poll(0):
            i = self.index.get(fd)
            if i is None:
                continue
            try:
                gone = self.socks[i].recv(4096) == b""
            except OSError:
                gone = True
            if gone:
                self.close(i)
        for i, s in enumerate(self.socks):
            if s is None:
                self.open(i)
            elif drip_now:
                try:
                    s.send(b"X")
                except OSError:
                    self.close(i)
                    self.open(i)


def attack(idle, slow, measuring):
    last_drip = time.time()
    while not stop.is_set():
        now = time.time()
        drip = now - last_drip >= 4
        if drip:
            last_drip = now
        idle.tick(False)
        slow.tick(drip)
        if measuring.is_set():
            idle.least = min(idle.least, idle.held())
            slow.least = min(slow.least, slow.held())
        time.sleep(0.25)


body = open(a.list_body, "rb").read() if a.list_body else b""
probes = [
    b"POST /engine/index2.php?proxylist= HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary="
    + a.boundary.encode() + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body,
    b"GET /engine/type.php?showip= HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
    b"GET /engine/index2.php?countryportlist= HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
]


def probe(request):
    start = time.time()
    try:
        s = socket.create_connection(("127.0.0.1", a.port), timeout=5)
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        if not data.startswith(b"HTTP/1.1 200"):
            return None
    except OSError:
        return None
    return time.time() - start


idle = Held(a.idle, 100, 50, False)
slow = Held(a.slow, 200, 10, True)
idle.least, slow.least = a.idle, a.slow
measuring = threading.Event()
attacker = threading.Thread(target=attack, args=(idle, slow, measuring))
attacker.start()
time.sleep(a.warmup if (a.idle or a.slow) else 0)
measuring.set()
total = fast = 0
begin = time.time()
k = 0
while time.time() - begin < a.seconds:
    took = probe(probes[k % 3])
    k += 1
    total += 1
    if took is not None and took <= 1.0:
        fast += 1
    time.sleep(max(0.0, 1.0 / a.probe_rate - (took or 0)))
stop.set()
attacker.join()
print("RESULT %d %d %.4f %d %d" % (total, fast, fast / total if total else 0, idle.least, slow.least), flush=True)
