#!/usr/bin/env python3
"""Turns the geo-whois-asn-country IPv4 list and flag-icons' country list into ip.csv and
cc.csv (the input of vt-countrydb).

The source ranges overlap and nest (a provider's block inside its registry's allocation):
every address gets the country of the narrowest range that holds it, and neighbouring
pieces of one country are joined again. Countries are numbered 1..N in code order; names
are English, folded to ASCII because the table stores single-byte text.

usage: country_tables.py RANGES_CSV COUNTRY_JSON OUT_FOLDER
"""
import csv
import heapq
import json
import sys
import unicodedata


def ascii_name(name):
    folded = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode("ascii")
    return " ".join(folded.split())


def flatten(ranges):
    """ranges: list of (start, end, code). Returns disjoint (start, end, code), sorted."""
    ranges = sorted(ranges)
    points = sorted({r[0] for r in ranges} | {r[1] + 1 for r in ranges})
    out = []
    heap = []  # (size, order, end, code)
    i = 0
    for k, x in enumerate(points):
        while i < len(ranges) and ranges[i][0] == x:
            s, e, c = ranges[i]
            heapq.heappush(heap, (e - s, i, e, c))
            i += 1
        while heap and heap[0][2] < x:
            heapq.heappop(heap)
        if not heap or k + 1 == len(points):
            continue
        seg_end = points[k + 1] - 1
        code = heap[0][3]
        if out and out[-1][2] == code and out[-1][1] + 1 == x:
            out[-1][1] = seg_end
        else:
            out.append([x, seg_end, code])
    return [tuple(r) for r in out]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    ranges_csv, country_json, out = sys.argv[1:]
    ranges = []
    with open(ranges_csv, newline="") as f:
        for row in csv.reader(f):
            if len(row) < 3:
                continue
            start, end, code = int(row[0]), int(row[1]), row[2].strip().upper()
            if start > end or end > 0xFFFFFFFF or len(code) != 2:
                sys.exit(f"bad range row: {row}")
            ranges.append((start, end, code))
    names = {c["code"].upper(): ascii_name(c["name"]) for c in json.load(open(country_json, encoding="utf-8"))}

    flat = flatten(ranges)
    codes = sorted({r[2] for r in flat})
    if len(codes) > 255:
        sys.exit(f"{len(codes)} countries do not fit an 8-bit index")
    missing = [c for c in codes if c not in names]
    if missing:
        sys.exit(f"no English name for {missing}")
    index = {code: n + 1 for n, code in enumerate(codes)}

    with open(f"{out}/ip.csv", "w") as f:
        for s, e, c in flat:
            f.write(f"{s};{e};{index[c]}\n")
    with open(f"{out}/cc.csv", "w") as f:
        for c in codes:
            f.write(f"{index[c]};{c};{names[c]}\n")
    print(f"{len(ranges)} source ranges -> {len(flat)} disjoint ranges, {len(codes)} countries")


if __name__ == "__main__":
    main()
