#!/usr/bin/env python3
"""Renders the program's pictures: resources/skin/*.svg and the country flags of the npm
package flag-icons (MIT) into the PNGs under resources/pictures/ that the programs load.

Every picture is rendered twice: NAME.png at its size in pixels for screens at 100%, and
NAME@2x.png at twice that for screens at 200% (the toolkit picks the variant that fits the
screen it paints on).

Usage: tools/skin/render.py FLAG_ICONS_DIR
  FLAG_ICONS_DIR  the installed package (the folder holding country.json and flags/4x3)
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SKIN = os.path.join(TOP, "resources", "skin")


SCALES = (1, 2)


def rsvg(src, dst):
    """Renders src to dst (NAME.png) and to its high-resolution sibling NAME@2x.png."""
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    for scale in SCALES:
        out = dst if scale == 1 else f"{dst[:-4]}@{scale}x.png"
        subprocess.run(["rsvg-convert", "-f", "png", "-z", str(scale), "-o", out, src], check=True)


def flag_svg(flag_file, size):
    """A square picture with the 4:3 flag centred, rounded corners and a hairline edge."""
    with open(flag_file, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<svg\b([^>]*)>(.*)</svg>", text, re.S)
    if not m:
        raise ValueError(f"{flag_file}: no svg element")
    attrs, inner = m.group(1), m.group(2)
    vb = re.search(r'viewBox="([^"]+)"', attrs)
    viewbox = vb.group(1) if vb else "0 0 640 480"
    # Keep the flag's own namespaces (xlink) on the nested element.
    ns = " ".join(re.findall(r'xmlns:\w+="[^"]+"', attrs))
    w = size
    h = round(size * 0.75)
    y = (size - h) // 2
    r = 2 if size >= 24 else 1.5
    return (f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            f'width="{size}" height="{size}" viewBox="0 0 {size} {size}">'
            f'<defs><clipPath id="vt-flag-clip"><rect x="0" y="{y}" width="{w}" height="{h}" rx="{r}"/></clipPath></defs>'
            f'<g clip-path="url(#vt-flag-clip)"><svg {ns} x="0" y="{y}" width="{w}" height="{h}" '
            f'viewBox="{viewbox}" preserveAspectRatio="none">{inner}</svg></g>'
            f'<rect x="0.5" y="{y + 0.5}" width="{w - 1}" height="{h - 1}" rx="{r}" fill="none" '
            f'stroke="#000" stroke-opacity="0.16"/></svg>')


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    flags_dir = sys.argv[1]
    out = os.path.join(TOP, "resources", "pictures")
    if os.path.isdir(out):
        shutil.rmtree(out)

    for name in sorted(os.listdir(SKIN)):
        if not name.endswith(".svg"):
            continue
        base = name[:-4]
        dst = os.path.join(out, "20", "NN.png") if base == "NN-20" else os.path.join(out, base + ".png")
        rsvg(os.path.join(SKIN, name), dst)

    with open(os.path.join(flags_dir, "country.json"), encoding="utf-8") as f:
        countries = [c for c in json.load(f) if c.get("iso")]
    with tempfile.TemporaryDirectory() as tmp:
        for c in countries:
            code = c["code"].upper()
            src = os.path.join(flags_dir, c["flag_4x3"])
            for size, folder in ((26, out), (20, os.path.join(out, "20"))):
                wrapper = os.path.join(tmp, f"{code}-{size}.svg")
                with open(wrapper, "w", encoding="utf-8") as f:
                    f.write(flag_svg(src, size))
                rsvg(wrapper, os.path.join(folder, f"FLAG_{code}.png"))
    print(f"{len(countries)} flags, pictures in {os.path.relpath(out, TOP)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
