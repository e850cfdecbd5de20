#!/usr/bin/env python3
"""Writes the SVG sources of the program's pictures into resources/skin/.

One look for everything: white surfaces, hairline grey borders, soft shadows and a single
blue accent; green, red and amber only where they carry meaning (works, dead, rating,
warning). Sizes and state layouts follow what the windows and menus load: a picture of
N states holds its state images side by side, left to right (normal, over, active, and a
fourth where a control has one).

The SVGs are the sources; tools/render-pictures.sh turns them into the PNGs the programs
load. Run this script only when changing the design:  tools/skin/make-svg.py [OUTDIR]
"""

import math
import os
import sys

# ---------------------------------------------------------------------------------------
# Palette

ACCENT = "#2d7ff9"
ACCENT_DARK = "#1c63cf"
ACCENT_LIGHT = "#e9f2fe"
ACCENT_MID = "#bcd6fc"
SURFACE = "#ffffff"
SURFACE_ALT = "#f6f8fb"
BORDER = "#d5dce5"
BORDER_STRONG = "#b4bfcc"
INK = "#231f20"
INK_SOFT = "#3b4452"
MUTED = "#8994a3"
GREEN = "#2f9e68"
RED = "#e5484d"
RED_LIGHT = "#fdecec"
AMBER = "#f2a51a"
STAR_EMPTY = "#dfe4eb"
FONT = "TeX Gyre Heros, Helvetica, Arial, sans-serif"

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "resources", "skin")
os.makedirs(OUT, exist_ok=True)


def svg(name, width, height, body, defs=""):
    text = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n')
    if defs:
        text += f"<defs>{defs}</defs>\n"
    text += body + "\n</svg>\n"
    with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8") as f:
        f.write(text)


def shadow_filter(fid, blur, opacity, dy=1):
    return (f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%">'
            f'<feGaussianBlur in="SourceAlpha" stdDeviation="{blur}"/>'
            f'<feOffset dy="{dy}" result="b"/>'
            f'<feComponentTransfer><feFuncA type="linear" slope="{opacity}"/></feComponentTransfer>'
            f'</filter>')


def states(width, height, draw, count):
    """Places `count` state images side by side; draw(k, x) returns the SVG of state k at x."""
    return "\n".join(draw(k, k * width) for k in range(count))


# ---------------------------------------------------------------------------------------
# Window frame: an opaque white body with rounded corners in a soft shadow. The shadow
# stays faint (alpha well below 200), so it is drawn but takes no clicks; 12 px of shadow
# plus a 10 px corner stay inside the 24 and 30 px borders the windows use.

def window_frame():
    w, h, s, r = 695, 696, 12, 10
    defs = shadow_filter("sh", 5, 0.22, 2) + \
        f'<clipPath id="body"><rect x="{s}" y="{s}" width="{w - 2 * s}" height="{h - 2 * s}" rx="{r}"/></clipPath>'
    body = (f'<rect x="{s}" y="{s}" width="{w - 2 * s}" height="{h - 2 * s}" rx="{r}" fill="#000" filter="url(#sh)"/>\n'
            f'<rect x="{s}" y="{s}" width="{w - 2 * s}" height="{h - 2 * s}" rx="{r}" fill="{SURFACE}"/>\n'
            f'<rect x="{s + 0.5}" y="{s + 0.5}" width="{w - 2 * s - 1}" height="{h - 2 * s - 1}" rx="{r - 0.5}" '
            f'fill="none" stroke="{BORDER}"/>\n'
            # an accent band along the top edge, inside the rounded body, gives the windows
            # their one touch of colour
            f'<rect x="{s}" y="{s}" width="{w - 2 * s}" height="3" fill="{ACCENT}" clip-path="url(#body)"/>')
    svg("WINDOW_FRAME", w, h, body, defs)


# ---------------------------------------------------------------------------------------
# Buttons

def button():
    w, h = 40, 25
    looks = [("url(#gn)", BORDER_STRONG), (ACCENT_LIGHT, ACCENT), (ACCENT_MID, ACCENT_DARK)]
    defs = (f'<linearGradient id="gn" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ffffff"/>'
            f'<stop offset="1" stop-color="#eef1f5"/></linearGradient>')

    def draw(k, x):
        fill, stroke = looks[k]
        return (f'<rect x="{x + 0.5}" y="0.5" width="{w - 1}" height="{h - 1}" rx="5" fill="{fill}" '
                f'stroke="{stroke}"/>')
    svg("button", 3 * w, h, states(w, h, draw, 3), defs)


def button_close():
    w = h = 25

    def draw(k, x):
        cx, cy = x + 12.5, 12.5
        circle = ["", f'<circle cx="{cx}" cy="{cy}" r="11" fill="{RED_LIGHT}"/>',
                  f'<circle cx="{cx}" cy="{cy}" r="11" fill="{RED}"/>'][k]
        colour = [MUTED, RED, "#ffffff"][k]
        d = 4.5
        return (circle + f'<path d="M{cx - d},{cy - d} L{cx + d},{cy + d} M{cx + d},{cy - d} L{cx - d},{cy + d}" '
                f'stroke="{colour}" stroke-width="2" stroke-linecap="round"/>')
    svg("button-close", 3 * w, h, states(w, h, draw, 3))


# ---------------------------------------------------------------------------------------
# Check box and radio button: unchecked, unchecked under the pointer, checked, checked
# under the pointer.

def checkbox():
    w = h = 18

    def draw(k, x):
        checked = k >= 2
        fill = [SURFACE, ACCENT_LIGHT, ACCENT, ACCENT_DARK][k]
        stroke = [BORDER_STRONG, ACCENT, ACCENT, ACCENT_DARK][k]
        out = f'<rect x="{x + 1.5}" y="1.5" width="15" height="15" rx="4" fill="{fill}" stroke="{stroke}"/>'
        if checked:
            out += (f'<path d="M{x + 5},9.3 L{x + 7.8},12 L{x + 13},6.3" fill="none" stroke="#fff" '
                    f'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')
        return out
    svg("checkbox", 4 * w, h, states(w, h, draw, 4))


def radio():
    w = h = 18

    def draw(k, x):
        fill = [SURFACE, ACCENT_LIGHT, SURFACE, ACCENT_LIGHT][k]
        stroke = [BORDER_STRONG, ACCENT, ACCENT, ACCENT_DARK][k]
        out = f'<circle cx="{x + 9}" cy="9" r="7.5" fill="{fill}" stroke="{stroke}" stroke-width="{1 if k < 2 else 1.5}"/>'
        if k >= 2:
            out += f'<circle cx="{x + 9}" cy="9" r="4" fill="{ACCENT if k == 2 else ACCENT_DARK}"/>'
        return out
    svg("radio", 4 * w, h, states(w, h, draw, 4))


def transparent(name, w, h):
    svg(name, w, h, "")


# ---------------------------------------------------------------------------------------
# Group panel, caption tab and the fold icons of the preferences window

def panel():
    w = h = 60
    svg("panel", w, h, f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="8" fill="{SURFACE_ALT}" '
                       f'stroke="{BORDER}"/>')


def panel_caption():
    w, h = 40, 26
    svg("panel-caption", w, h, f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="12.5" '
                               f'fill="{ACCENT_LIGHT}" stroke="{ACCENT_MID}"/>')


def fold_icons():
    for name, vertical in (("groupbox-title-plus", True), ("groupbox-title-minus", False)):
        bar = f'M5,9 H13' + (" M9,5 V13" if vertical else "")
        svg(name, 18, 18, f'<circle cx="9" cy="9" r="8" fill="{ACCENT}"/>'
                          f'<path d="{bar}" stroke="#fff" stroke-width="2" stroke-linecap="round"/>')


# ---------------------------------------------------------------------------------------
# Edit, memo, combo box, list view

def edit(name, w, h, r=4):
    svg(name, w, h, f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="{r}" fill="{SURFACE}" '
                    f'stroke="{BORDER_STRONG}"/>')


def combo_button():
    w, h = 22, 24

    def draw(k, x):
        back = ["", f'<rect x="{x + 2}" y="2" width="{w - 4}" height="{h - 4}" rx="3" fill="{ACCENT_LIGHT}"/>',
                f'<rect x="{x + 2}" y="2" width="{w - 4}" height="{h - 4}" rx="3" fill="{ACCENT_MID}"/>'][k]
        colour = [MUTED, ACCENT, ACCENT_DARK][k]
        cx = x + 11
        return back + (f'<path d="M{cx - 4},10 L{cx},14 L{cx + 4},10" fill="none" stroke="{colour}" '
                       f'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>')
    svg("combo-button", 3 * w, h, states(w, h, draw, 3))


def listview():
    edit("listview", 40, 40, 6)
    w, h = 30, 28
    svg("listview-header", w, h,
        f'<rect x="0" y="0" width="{w}" height="{h}" fill="{SURFACE_ALT}"/>'
        f'<rect x="0" y="{h - 1}" width="{w}" height="1" fill="{BORDER}"/>')


# ---------------------------------------------------------------------------------------
# Scroll bar parts and menu pieces (three states each: normal, over, active)

def chevron(x, cx, cy, up, colour):
    d = -1 if up else 1
    return (f'<path d="M{cx - 4},{cy - 2 * d} L{cx},{cy + 2 * d} L{cx + 4},{cy - 2 * d}" fill="none" '
            f'stroke="{colour}" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>')


def scrollbar():
    colours = [MUTED, ACCENT, ACCENT_DARK]
    backs = ["", ACCENT_LIGHT, ACCENT_MID]

    def arrow(h, up):
        def draw(k, x):
            back = f'<rect x="{x + 2}" y="1" width="15" height="{h - 2}" rx="4" fill="{backs[k]}"/>' if k else ""
            return back + chevron(x, x + 9.5, h / 2, up, colours[k])
        return draw
    svg("SCROLLBAR_BUTTON_UP", 57, 18, states(19, 18, arrow(18, True), 3))
    svg("SCROLLBAR_BUTTON_DOWN", 57, 19, states(19, 19, arrow(19, False), 3))

    thumb = ["#c3ccd7", "#96a3b3", ACCENT]

    def elevator(k, x):
        return f'<rect x="{x + 6}" y="2" width="7" height="56" rx="3.5" fill="{thumb[k]}"/>'
    svg("SCROLLBAR_ELEVATOR", 57, 60, states(19, 60, elevator, 3))
    svg("SCROLLBAR_BACKGROUND", 19, 1, f'<rect x="8" y="0" width="3" height="1" fill="#e8ecf1"/>')


def menu_pieces():
    colours = [MUTED, ACCENT, ACCENT_DARK]

    def arrow(k, x):
        cx = x + 5
        return (f'<path d="M{cx - 2},2.5 L{cx + 2},6.5 L{cx - 2},10.5" fill="none" stroke="{colours[k]}" '
                f'stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>')
    svg("MENU_ARROR", 36, 13, states(12, 13, arrow, 3))

    fills = ["", ACCENT_LIGHT, ACCENT_MID]

    def item(k, x):
        if not fills[k]:
            return ""
        # Corners 2 px, so the nine-slice keeps the rounding at any item size.
        return f'<rect x="{x}" y="0" width="5" height="21" rx="2" fill="{fills[k]}"/>'
    svg("MENU_ITEM", 15, 21, states(5, 21, item, 3))
    svg("MENU_SEPARATOR", 274, 2, f'<rect x="0" y="0" width="274" height="1" fill="#e3e7ed"/>'
                                  f'<rect x="0" y="1" width="274" height="1" fill="#ffffff"/>')


# ---------------------------------------------------------------------------------------
# Menu icons, 28 x 28: line drawings in ink with one accent detail

def icon(name, body, size=28):
    svg(name, size, size, f'<g fill="none" stroke="{INK_SOFT}" stroke-width="2" stroke-linecap="round" '
                          f'stroke-linejoin="round">{body}</g>')


def menu_icons():
    A = ACCENT
    icon("setup",  # a server rack
         f'<rect x="5" y="5" width="18" height="7" rx="2"/><rect x="5" y="16" width="18" height="7" rx="2"/>'
         f'<circle cx="9" cy="8.5" r="1" fill="{A}" stroke="{A}"/><circle cx="9" cy="19.5" r="1" fill="{A}" stroke="{A}"/>'
         f'<path d="M14,8.5 H19 M14,19.5 H19"/>')
    icon("import",  # a tray receiving an arrow
         f'<path d="M5,17 V21 a2,2 0 0 0 2,2 H21 a2,2 0 0 0 2,-2 V17"/>'
         f'<path d="M14,4 V16 M9,11 L14,16 L19,11" stroke="{A}"/>')
    icon("select",  # shuffle
         f'<path d="M4,9 H8 C13,9 15,19 20,19 H24 M4,19 H8 C10.5,19 12,16.5 13,14.5 M15.5,11 C16.5,9.8 18,9 20,9 H24"/>'
         f'<path d="M21,6 L24,9 L21,12 M21,16 L24,19 L21,22" stroke="{A}"/>')
    icon("delete",  # a bin
         f'<path d="M5,8 H23 M11,8 V5.5 a1,1 0 0 1 1,-1 H16 a1,1 0 0 1 1,1 V8"/>'
         f'<path d="M7.5,8 L8.5,22 a1.5,1.5 0 0 0 1.5,1.5 H18 a1.5,1.5 0 0 0 1.5,-1.5 L20.5,8"/>'
         f'<path d="M12,12 V19 M16,12 V19" stroke="{RED}"/>')
    icon("direct",  # straight from here to there
         f'<circle cx="6" cy="14" r="2.5"/><circle cx="22" cy="14" r="2.5" stroke="{A}"/>'
         f'<path d="M8.5,14 H19.5"/>')
    icon("proxy",  # by way of a relay in the middle
         f'<circle cx="5.5" cy="20" r="2.5"/><circle cx="22.5" cy="20" r="2.5" stroke="{A}"/>'
         f'<rect x="10.5" y="4.5" width="7" height="7" rx="2" stroke="{A}"/>'
         f'<path d="M7,18 L11.5,11.5 M21,18 L16.5,11.5"/>')
    icon("refresh",
         f'<path d="M22,11 A8.5,8.5 0 0 0 6.5,9.5 M6,17 A8.5,8.5 0 0 0 21.5,18.5"/>'
         f'<path d="M22,5 V11 H16 M6,23 V17 H12" stroke="{A}"/>')
    icon("checker",  # a speed gauge
         f'<path d="M5,19 A9.5,9.5 0 1 1 23,19"/><path d="M14,17 L19,10" stroke="{A}"/>'
         f'<circle cx="14" cy="17" r="1.8" fill="{A}" stroke="{A}"/><path d="M8,22.5 H20"/>')
    # settings: a gear
    teeth = []
    for i in range(8):
        a = i * math.pi / 4
        x1, y1 = 14 + 7.5 * math.cos(a), 14 + 7.5 * math.sin(a)
        x2, y2 = 14 + 10 * math.cos(a), 14 + 10 * math.sin(a)
        teeth.append(f"M{x1:.2f},{y1:.2f} L{x2:.2f},{y2:.2f}")
    icon("settings", f'<circle cx="14" cy="14" r="7"/><path d="{" ".join(teeth)}" stroke-width="3"/>'
                     f'<circle cx="14" cy="14" r="2.8" stroke="{A}"/>')
    icon("share",
         f'<circle cx="20" cy="7" r="3" stroke="{A}"/><circle cx="8" cy="14" r="3"/><circle cx="20" cy="21" r="3" stroke="{A}"/>'
         f'<path d="M10.7,12.6 L17.3,8.4 M10.7,15.4 L17.3,19.6"/>')
    icon("close",  # power off
         f'<path d="M9,8.5 A8,8 0 1 0 19,8.5"/><path d="M14,4.5 V13" stroke="{RED}"/>')


def social_icons():
    """Share badges: the network's colour and its initial, no logos."""
    badges = [("facebook", "#1877f2", "f"), ("googleplus", "#db4437", "G+"), ("twitter", "#1d9bf0", "t"),
              ("vk", "#0077ff", "vk"), ("ok", "#ee8208", "ok"), ("mymailru", "#005ff9", "@")]
    for name, colour, text in badges:
        size = 15 if len(text) == 1 else 12
        svg(name, 28, 28, f'<rect x="2" y="2" width="24" height="24" rx="6" fill="{colour}"/>'
                          f'<text x="14" y="{14 + size * 0.36:.1f}" font-family="{FONT}" font-weight="bold" '
                          f'font-size="{size}" fill="#fff" text-anchor="middle">{text}</text>')


# ---------------------------------------------------------------------------------------
# Rank stars: 95 x 16, 0 to 5 stars in half steps

def star_path(cx, cy, r_out, r_in):
    points = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        r = r_out if i % 2 == 0 else r_in
        points.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return "M" + " L".join(points) + " Z"


def stars():
    for n in range(11):
        defs, body = "", ""
        for i in range(5):
            cx = 8 + i * 19.75
            path = star_path(cx, 8.6, 7.6, 3.3)
            body += f'<path d="{path}" fill="{STAR_EMPTY}" stroke-linejoin="round"/>'
            filled = n / 2 - i
            if filled >= 1:
                body += f'<path d="{path}" fill="{AMBER}"/>'
            elif filled > 0:
                defs += f'<clipPath id="half{i}"><rect x="{cx - 8}" y="0" width="8" height="16"/></clipPath>'
                body += f'<path d="{path}" fill="{AMBER}" clip-path="url(#half{i})"/>'
        svg(f"stars-{n}", 95, 16, body, defs)


# ---------------------------------------------------------------------------------------
# Tray globes: 20 frames of a turning globe and a grey one, 16 x 16

def globe(name, phase, ocean, land, line, rim):
    cx = cy = 8
    r = 6.8
    parts = [f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{ocean}"/>']
    defs = f'<clipPath id="c"><circle cx="{cx}" cy="{cy}" r="{r}"/></clipPath>'
    # Two land masses that travel round with the phase (drawn on the front half only).
    lands = []
    for lon, lat, size in ((0.0, -0.25, 0.55), (2.3, 0.35, 0.45), (4.2, -0.05, 0.4)):
        a = lon + phase
        if math.cos(a) <= 0.05:
            continue
        x = cx + r * math.sin(a) * math.cos(lat)
        y = cy + r * math.sin(lat)
        rx = r * size * max(math.cos(a), 0.25) * 0.9
        lands.append(f'<ellipse cx="{x:.2f}" cy="{y:.2f}" rx="{rx:.2f}" ry="{r * size * 0.75:.2f}" fill="{land}"/>')
    parts.append(f'<g clip-path="url(#c)">{"".join(lands)}</g>')
    # Meridians every 60 degrees, front half only.
    meridians = []
    for m in range(6):
        a = m * math.pi / 3 + phase
        if math.cos(a) <= 0:
            continue
        rx = abs(r * math.sin(a))
        sweep = 1 if math.sin(a) > 0 else 0
        if rx < 0.2:
            meridians.append(f"M{cx},{cy - r} V{cy + r}")
        else:
            meridians.append(f"M{cx},{cy - r} A{rx:.2f},{r} 0 0 {sweep} {cx},{cy + r}")
    meridians.append(f"M{cx - r},{cy} H{cx + r}")
    parts.append(f'<path d="{" ".join(meridians)}" fill="none" stroke="{line}" stroke-width="0.8" '
                 f'clip-path="url(#c)"/>')
    parts.append(f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{rim}" stroke-width="1.3"/>')
    svg(name, 16, 16, "".join(parts), defs)


def globes():
    for k in range(20):
        globe(f"globe-{k:02d}", k * (2 * math.pi / 20), "#d7e8fe", "#3fae7a", "#7fb0f5", ACCENT_DARK)
    globe("globe-stopped", 0.3, "#eceff3", "#b8c0ca", "#c9d0d9", "#7d8796")


# ---------------------------------------------------------------------------------------
# Checker status pictures (20 x 20), the no-country flag, warning sign, banner, icon

def status_icons():
    svg("proxy-uknown", 20, 20, f'<circle cx="10" cy="10" r="8" fill="{STAR_EMPTY}"/>'
                                f'<text x="10" y="14.2" font-family="{FONT}" font-weight="bold" font-size="12" '
                                f'fill="{MUTED}" text-anchor="middle">?</text>')
    svg("proxy-works", 20, 20, f'<circle cx="10" cy="10" r="8" fill="{GREEN}"/>'
                               f'<path d="M6,10.3 L8.8,13 L14,7.3" fill="none" stroke="#fff" stroke-width="2" '
                               f'stroke-linecap="round" stroke-linejoin="round"/>')
    svg("proxy-dead", 20, 20, f'<circle cx="10" cy="10" r="8" fill="{RED}"/>'
                              f'<path d="M7,7 L13,13 M13,7 L7,13" stroke="#fff" stroke-width="2" '
                              f'stroke-linecap="round"/>')


def no_country(name, size):
    w = size
    h = round(size * 0.75)
    y = (size - h) / 2
    svg(name, size, size, f'<rect x="0.5" y="{y + 0.5}" width="{w - 1}" height="{h - 1}" rx="2" fill="{SURFACE_ALT}" '
                          f'stroke="{BORDER_STRONG}"/>'
                          f'<text x="{w / 2}" y="{y + h / 2 + size * 0.19:.1f}" font-family="{FONT}" font-weight="bold" '
                          f'font-size="{size * 0.5:.1f}" fill="{MUTED}" text-anchor="middle">?</text>')


def warning():
    svg("warning", 48, 40, f'<path d="M24,3.5 L44.5,37 H3.5 Z" fill="{AMBER}" stroke="{AMBER}" stroke-width="4" '
                           f'stroke-linejoin="round"/>'
                           f'<path d="M24,14 V25" stroke="#fff" stroke-width="3.5" stroke-linecap="round"/>'
                           f'<circle cx="24" cy="31" r="2.1" fill="#fff"/>')


def app_icon(name, size):
    s = size / 28.0
    svg(name, size, size,
        f'<g transform="scale({s:.4f})"><rect x="1" y="1" width="26" height="26" rx="7" fill="{ACCENT}"/>'
        f'<circle cx="14" cy="14" r="7.5" fill="none" stroke="#fff" stroke-width="1.8"/>'
        f'<path d="M6.5,14 H21.5 M14,6.5 C10.5,10 10.5,18 14,21.5 M14,6.5 C17.5,10 17.5,18 14,21.5" fill="none" '
        f'stroke="#fff" stroke-width="1.4"/></g>')


def banner():
    w, h = 631, 62
    body = (f'<rect x="0" y="0" width="{w}" height="{h}" rx="8" fill="{ACCENT_LIGHT}"/>'
            f'<g transform="translate(12,7) scale(1.7143)"><rect x="1" y="1" width="26" height="26" rx="7" fill="{ACCENT}"/>'
            f'<circle cx="14" cy="14" r="7.5" fill="none" stroke="#fff" stroke-width="1.8"/>'
            f'<path d="M6.5,14 H21.5 M14,6.5 C10.5,10 10.5,18 14,21.5 M14,6.5 C17.5,10 17.5,18 14,21.5" '
            f'fill="none" stroke="#fff" stroke-width="1.4"/></g>'
            f'<text x="72" y="41" font-family="{FONT}" font-weight="bold" font-size="30" fill="{INK}">Vantrell</text>'
            f'<text x="{w - 18}" y="38" font-family="{FONT}" font-size="15" fill="{INK_SOFT}" '
            f'text-anchor="end">proxy switcher</text>')
    svg("banner", w, h, body)


def main():
    window_frame()
    button()
    button_close()
    checkbox()
    radio()
    transparent("checkbox-container", 4, 4)
    panel()
    panel_caption()
    fold_icons()
    edit("edit", 30, 24)
    edit("memo", 30, 30)
    edit("combo", 30, 24)
    combo_button()
    listview()
    scrollbar()
    menu_pieces()
    menu_icons()
    social_icons()
    stars()
    globes()
    status_icons()
    no_country("NN", 26)
    no_country("NN-20", 20)  # rendered as the small no-country flag, pictures/20/NN.png
    no_country("unknown", 20)
    warning()
    app_icon("vantrell", 28)
    app_icon("vantrell-256", 256)
    banner()


if __name__ == "__main__":
    main()
