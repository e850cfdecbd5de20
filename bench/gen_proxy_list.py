#!/usr/bin/env python3
"""Writes a proxy list page for the list-reading benchmark: LINES lines of which ADDRESSES
name a proxy, in mixed notations (plain ip:port, HTML table rows, user:pass@ip:port, ip and
port separated by blanks), the rest ordinary text. Deterministic for a given seed.

usage: gen_proxy_list.py OUT [LINES] [ADDRESSES] [SEED]
"""
import random
import sys

WORDS = ("proxy list updated every hour free anonymous elite transparent country speed "
         "uptime checked last port type https socks google amazon latency response").split()


def main():
    out = sys.argv[1]
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 500_000
    addresses = int(sys.argv[3]) if len(sys.argv) > 3 else 400_000
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    kinds = ["plain", "html", "auth", "blank"]
    address_lines = set(rng.sample(range(lines), addresses))
    recent = []
    with open(out, "w", newline="\n") as f:
        for n in range(lines):
            if n not in address_lines:
                f.write(" ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9))) + "\n")
                continue
            if recent and rng.random() < 0.04:
                ip, port = rng.choice(recent)  # lists repeat themselves
            else:
                ip = ".".join(str(rng.randint(1, 223) if i == 0 else rng.randint(0, 255)) for i in range(4))
                port = rng.choice((80, 8080, 3128, 1080, 8000, 8888, 9999, rng.randint(10, 65535)))
                recent.append((ip, port))
                if len(recent) > 1000:
                    recent.pop(0)
            kind = rng.choice(kinds)
            if kind == "plain":
                f.write(f"{ip}:{port}\n")
            elif kind == "html":
                f.write(f"<tr><td>{ip}</td><td>{port}</td><td>US</td><td>elite</td><td>yes</td></tr>\n")
            elif kind == "auth":
                f.write(f"user{n % 97}:pw{n % 89}@{ip}:{port} # {rng.choice(WORDS)} {rng.choice(WORDS)}\n")
            else:
                f.write(f"{ip}{rng.choice((' ', '  ', chr(9)))}{port}   {rng.choice(WORDS)}\n")


if __name__ == "__main__":
    main()
