#!/usr/bin/env python3
"""Builds the door's ANSI screen files from readable layout sources.

    python3 tools/make_screens.py            # every tools/screens/*.txt -> data/<NAME>.ANS
    python3 tools/make_screens.py board.txt  # one layout

A layout is a UTF-8 text file. Lines starting with # before the first section are comments.
Then come two settings and three sections, each opened by a line of its own (so no picture
row may start with @):

    @name TESSIVP.ANS      the file to write under data/
    @cursor 9 1            row and column where the screen leaves the cursor (optional)

    @palette               colour keys, one a line:  KEY = FOREGROUND on BACKGROUND
    k = 0 on 7             foreground 0-15 (16-31 blink), background 0-7, PC colour numbers
    # comment              blank lines and lines starting with # are skipped here

    @text                  the picture: line n is screen row n (at most 24 rows, 79 columns)
    ...                    write the glyphs themselves (box lines, blocks, shading, the small
                           square); each must exist in code page 437

    @colors                one line per text line, saying which palette key paints which cells:
    ...                    a key colours its cell and every cell after it up to the next key
                           character; spaces only carry the key on, so you mark where the colour
                           changes. The last key of a line runs to the end of that row's text.
                           '.' is the plain key (7 on 0); a row without a colour line is plain.

Cells that are blank on a black background are not written (every screen starts by clearing
to black), so blank space costs nothing. The output positions each run with ESC [ row ; col H,
changes colour only where needed, never writes column 80 (a write there wraps or scrolls on some
terminals), and ends with ESC [ row ; col H for the cursor, ESC [ 0 m and a byte 26.
"""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ROOT / "tools" / "screens"
OUTPUT = ROOT / "data"

MAX_ROWS = 24
MAX_COLUMNS = 79
PLAIN_KEY = "."
PLAIN = (7, 0)
ESC = b"\x1b["
EOF_MARK = b"\x1a"
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]  # PC colour number -> ANSI colour number
BRIGHT = 8
BLINK = 16


class LayoutError(Exception):
    pass


def parse(path):
    name, cursor = None, None
    palette = {PLAIN_KEY: PLAIN}
    text, colors = [], []
    section = None
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        where = f"{path.name}:{number}"
        if raw.startswith("@"):
            word, *args = raw[1:].split()
            if word == "name":
                name = args[0]
            elif word == "cursor":
                cursor = (int(args[0]), int(args[1]))
            elif word in ("palette", "text", "colors"):
                section = word
            else:
                raise LayoutError(f"{where}: unknown directive @{word}")
        elif section == "palette":
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition("=")
            fg, _, bg = value.partition(" on ")
            key = key.strip()
            if len(key) != 1 or not (0 <= int(fg) <= 31 and 0 <= int(bg) <= 7):
                raise LayoutError(f"{where}: expected 'K = FG on BG', got {line!r}")
            palette[key] = (int(fg), int(bg))
        elif section == "text":
            text.append(raw.rstrip())
        elif section == "colors":
            colors.append(raw.rstrip())
        elif raw.strip() and not raw.startswith("#"):
            raise LayoutError(f"{where}: text outside a section")
    if name is None:
        raise LayoutError(f"{path.name}: no @name")
    if len(text) > MAX_ROWS:
        raise LayoutError(f"{path.name}: {len(text)} rows, at most {MAX_ROWS}")
    return name, cursor, palette, text, colors


def cells_of(path, palette, text, colors):
    """The grid: (row, col) -> (cp437 byte, fg, bg) for every cell that must be written."""
    grid = {}
    for row, line in enumerate(text, 1):
        if len(line) > MAX_COLUMNS:
            raise LayoutError(f"{path.name}: row {row} is {len(line)} columns, at most {MAX_COLUMNS}")
        keys = colors[row - 1] if row <= len(colors) else ""
        key = PLAIN_KEY
        for col in range(1, max(len(line), len(keys)) + 1):
            mark = keys[col - 1] if col <= len(keys) else " "
            if mark != " ":
                if mark not in palette:
                    raise LayoutError(f"{path.name}: row {row} col {col}: no palette key {mark!r}")
                key = mark
            glyph = line[col - 1] if col <= len(line) else " "
            try:
                byte = glyph.encode("cp437")[0]
            except UnicodeEncodeError:
                raise LayoutError(f"{path.name}: row {row} col {col}: {glyph!r} is not in code page 437")
            fg, bg = palette[key]
            if col > len(line) or (glyph == " " and bg == 0):
                continue
            grid[(row, col)] = (byte, fg, bg)
    return grid


def sgr(current, wanted):
    """The shortest select-graphic-rendition sequence from one (fg, bg) to another."""
    (fg0, bg0), (fg1, bg1) = current, wanted
    parts = []
    if (fg0 & BRIGHT and not fg1 & BRIGHT) or (fg0 & BLINK and not fg1 & BLINK):
        parts.append("0")
        fg0, bg0 = PLAIN
    if fg1 & BRIGHT and not fg0 & BRIGHT:
        parts.append("1")
    if fg1 & BLINK and not fg0 & BLINK:
        parts.append("5")
    if fg1 & 7 != fg0 & 7:
        parts.append(str(30 + ANSI_OF_PC[fg1 & 7]))
    if bg1 != bg0:
        parts.append(str(40 + ANSI_OF_PC[bg1]))
    return ESC + ";".join(parts).encode() + b"m" if parts else b""


def render(grid, cursor):
    out = bytearray(ESC + b"0m" + ESC + b"2J")
    colour = PLAIN
    at = None  # where the terminal's cursor stands, when known
    for (row, col) in sorted(grid):
        byte, fg, bg = grid[(row, col)]
        if at != (row, col):
            out += ESC + f"{row};{col}H".encode()
        out += sgr(colour, (fg, bg))
        colour = (fg, bg)
        out.append(byte)
        at = (row, col + 1)
    if cursor:
        out += ESC + f"{cursor[0]};{cursor[1]}H".encode()
    out += ESC + b"0m" + EOF_MARK
    return bytes(out)


def build(path):
    name, cursor, palette, text, colors = parse(path)
    data = render(cells_of(path, palette, text, colors), cursor)
    (OUTPUT / name).write_bytes(data)
    print(f"{path.name} -> data/{name} ({len(data)} bytes)")


def main(argv):
    paths = [SOURCES / a for a in argv] if argv else sorted(SOURCES.glob("*.txt"))
    try:
        for path in paths:
            build(path)
    except LayoutError as error:
        sys.exit(f"make_screens: {error}")


if __name__ == "__main__":
    main(sys.argv[1:])
