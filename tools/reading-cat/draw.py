#!/usr/bin/env python3
"""Draws Ondine's reading cat and renders the marker's sprite sheet.

The cat is a vector drawing made of a few shapes whose positions depend on
the pose: pose 0 sits and reads, poses 1-4 walk (legs swing, the body bobs,
the tail sways) while still reading. The sheet is five equal cells side by
side; every cell keeps a free margin of 1 pixel on the left, 2 on the right,
3 on top and 1 at the bottom, which the application cuts away.

    tools/reading-cat/draw.py            # writes resources/ReadingCat.png
    tools/reading-cat/draw.py --svg F    # also keeps the vector drawing in F

Needs rsvg-convert (Debian package librsvg2-bin).
"""
import argparse
import math
import pathlib
import shutil
import subprocess
import sys
import tempfile

FRAME_W, FRAME_H = 96, 72          # drawable area of one cell, in pixels
CELL_W, CELL_H = FRAME_W + 3, FRAME_H + 4
CELLS = 5

FUR = "#f0a65e"
FUR_DARK = "#c8763a"
BELLY = "#fbe3c4"
OUTLINE = "#5a3420"
BOOK_COVER = "#3bb3a6"
PAGE = "#fffaf0"
PAGE_LINE = "#b9b2a6"
EYE = "#2b1a12"


def leg(x, y, angle, length=15, width=6.5):
    """A leg hanging from (x, y), swung by `angle` degrees (positive: forward)."""
    a = math.radians(angle)
    fx, fy = x + math.sin(a) * length, y + math.cos(a) * length
    return (f'<line x1="{x:.1f}" y1="{y:.1f}" x2="{fx:.1f}" y2="{fy:.1f}" stroke="{OUTLINE}" '
            f'stroke-width="{width + 2.4:.1f}" stroke-linecap="round"/>'
            f'<line x1="{x:.1f}" y1="{y:.1f}" x2="{fx:.1f}" y2="{fy:.1f}" stroke="{FUR}" '
            f'stroke-width="{width:.1f}" stroke-linecap="round"/>')


def book(x, y):
    """An open book seen from the front, its spine at (x, y), held up to be read."""
    cover = (f'<path d="M{x},{y + 1.5} l-15.5,-5.5 l0,-11 l15.5,4.5 l15.5,-4.5 l0,11 z" fill="{BOOK_COVER}" '
             f'stroke="{OUTLINE}" stroke-width="1.3" stroke-linejoin="round"/>')
    pages = (f'<path d="M{x},{y} l-13.5,-5 l0,-9.5 l13.5,4 z M{x},{y} l13.5,-5 l0,-9.5 l-13.5,4 z" '
             f'fill="{PAGE}" stroke="{OUTLINE}" stroke-width="0.8" stroke-linejoin="round"/>')
    lines = "".join(f'<path d="M{x - 2.5},{y - 4 - 2.6 * i} l-8.5,-3 M{x + 2.5},{y - 4 - 2.6 * i} l8.5,-3" '
                    f'stroke="{PAGE_LINE}" stroke-width="0.9"/>' for i in range(3))
    return cover + pages + lines


def head(cx, cy, tilt=0):
    ear = (f'<path d="M{cx - 10},{cy - 5} l2,-12 l8,8 z M{cx + 2},{cy - 8} l8,-9 l2,12 z" '
           f'fill="{FUR}" stroke="{OUTLINE}" stroke-width="1.6" stroke-linejoin="round"/>'
           f'<path d="M{cx - 8},{cy - 7} l1.5,-6 l4,4 z M{cx + 5},{cy - 10} l4,-4 l1,6 z" fill="#f7b9a4"/>')
    face = (f'<ellipse cx="{cx}" cy="{cy}" rx="13" ry="11" fill="{FUR}" stroke="{OUTLINE}" stroke-width="1.8"/>'
            f'<ellipse cx="{cx + 4}" cy="{cy + 4}" rx="7" ry="5" fill="{BELLY}"/>'
            # eyes look down at the book
            f'<path d="M{cx - 1},{cy} q2.5,2.5 5,0 M{cx + 7},{cy - 1} q2.5,2.5 5,0" stroke="{EYE}" '
            f'stroke-width="1.6" fill="none" stroke-linecap="round"/>'
            f'<circle cx="{cx + 7.5}" cy="{cy + 4.5}" r="1.4" fill="#d9677a"/>'
            f'<path d="M{cx - 8},{cy - 3} l4,1 M{cx - 9},{cy + 1} l4,0" stroke="{FUR_DARK}" stroke-width="1.3"/>')
    return f'<g transform="rotate({tilt} {cx} {cy})">{ear}{face}</g>'


def tail(x, y, sway):
    return (f'<path d="M{x},{y} q-16,{-4 - sway} -13,{-22 - sway}" fill="none" stroke="{OUTLINE}" '
            f'stroke-width="8.4" stroke-linecap="round"/>'
            f'<path d="M{x},{y} q-16,{-4 - sway} -13,{-22 - sway}" fill="none" stroke="{FUR}" '
            f'stroke-width="6" stroke-linecap="round"/>')


def sitting():
    """Pose 0: sitting upright, reading the book held on its lap."""
    parts = [tail(30, 60, -6)]
    parts.append(f'<ellipse cx="42" cy="50" rx="17" ry="17" fill="{FUR}" stroke="{OUTLINE}" stroke-width="1.8"/>')
    parts.append(f'<ellipse cx="48" cy="54" rx="9" ry="11" fill="{BELLY}"/>')
    parts.append(f'<path d="M31,40 q4,3 2,8 M36,36 q4,3 2,8" stroke="{FUR_DARK}" stroke-width="1.6" fill="none"/>')
    parts.append(f'<ellipse cx="36" cy="66" rx="8" ry="4" fill="{FUR}" stroke="{OUTLINE}" stroke-width="1.6"/>')
    parts.append(f'<ellipse cx="52" cy="67" rx="6" ry="3.5" fill="{FUR}" stroke="{OUTLINE}" stroke-width="1.6"/>')
    parts.append(head(56, 27, 8))
    parts.append(book(70, 58))
    parts.append(f'<ellipse cx="58" cy="52" rx="4" ry="3" fill="{FUR}" stroke="{OUTLINE}" stroke-width="1.4"/>')
    return "".join(parts)


def walking(step):
    """Poses 1-4: walking to the right with the book held up to its nose."""
    phase = (step - 1) * math.pi / 2
    # the hind pair is a quarter cycle behind the front pair, so all four
    # poses differ
    hind = 22 * math.sin(phase)
    front = 22 * math.cos(phase)
    bob = 1.5 * math.cos(2 * phase)
    sway = 4 * math.sin(phase)
    y = 42 + bob
    parts = [tail(28, y - 2, sway)]
    # far legs first, a shade darker, so the near ones overlap them
    parts.append(f'<g opacity="0.8">{leg(30, y + 6, hind)}{leg(58, y + 6, -front)}</g>')
    parts.append(f'<ellipse cx="43" cy="{y}" rx="22" ry="12" fill="{FUR}" stroke="{OUTLINE}" stroke-width="1.8"/>')
    parts.append(f'<path d="M28,{y - 9} q3,5 0,10 M35,{y - 11} q3,5 0,10 M42,{y - 12} q3,5 0,10" '
                 f'stroke="{FUR_DARK}" stroke-width="1.8" fill="none"/>')
    parts.append(f'<ellipse cx="46" cy="{y + 6}" rx="13" ry="5" fill="{BELLY}"/>')
    parts.append(leg(32, y + 7, -hind))
    parts.append(leg(57, y + 7, front))
    parts.append(head(68, y - 14 + bob * 0.5, 6))
    parts.append(book(80, y + 6))
    return "".join(parts)


def sheet_svg():
    cells = []
    for k in range(CELLS):
        drawing = sitting() if k == 0 else walking(k)
        # The poses are drawn on a 96 x 72 grid with room around them; enlarge
        # them to fill the frame, since the marker is sized by its frame.
        drawing = f'<g transform="translate(-10,-9) scale(1.1)">{drawing}</g>'
        # the drawable frame starts 1 pixel in from the left and 3 from the top
        cells.append(f'<g transform="translate({k * CELL_W + 1},3)"><svg width="{FRAME_W}" height="{FRAME_H}" '
                     f'viewBox="0 0 {FRAME_W} {FRAME_H}" overflow="hidden">{drawing}</svg></g>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{CELLS * CELL_W}" height="{CELL_H}" '
            f'viewBox="0 0 {CELLS * CELL_W} {CELL_H}">{"".join(cells)}</svg>\n')


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=root / "resources" / "ReadingCat.png", type=pathlib.Path)
    parser.add_argument("--svg", type=pathlib.Path, help="also write the vector drawing here")
    args = parser.parse_args()
    converter = shutil.which("rsvg-convert")
    if not converter:
        sys.exit("draw.py: rsvg-convert is missing; install the Debian package librsvg2-bin.")
    svg = sheet_svg()
    if args.svg:
        args.svg.write_text(svg)
    with tempfile.NamedTemporaryFile("w", suffix=".svg") as source:
        source.write(svg)
        source.flush()
        subprocess.run([converter, "--format=png", "--output", str(args.out), source.name], check=True)
    print(f"draw.py: wrote {args.out} ({CELLS * CELL_W} x {CELL_H} pixels)")


if __name__ == "__main__":
    main()
