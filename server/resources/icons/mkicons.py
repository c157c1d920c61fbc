#!/usr/bin/env python3
"""Writes the server's icons and the link pointer in the OS/2 1.x pointer/icon file form.

idle.ico (resource 1), connected.ico (2): 32 x 32 colour icons of a monitor, blue screen when idle,
green with a connection mark when clients are connected. link.ptr (3): a hand pointer for web links.
Run it from this directory; the outputs are committed, so the build does not need Python.
"""
import struct

W = H = 32


def header(kind, hot, off_bits, cx, cy, bits, table):
    fix = struct.pack('<IHHHH', 12, cx, cy, 1, bits)
    pal = b''.join(bytes((b, g, r)) for (r, g, b) in table)
    size = 14 + len(fix) + len(pal)
    return struct.pack('<2sIHHI', kind, size, hot[0], hot[1], off_bits) + fix + pal


def rows_1bpp(rows):
    out = b''
    for row in rows:  # rows bottom-up
        v = 0
        for x, bit in enumerate(row):
            if bit:
                v |= 1 << (31 - x)
        out += struct.pack('>I', v)
    return out


def rows_24bpp(rows):
    out = b''
    for row in rows:
        out += b''.join(bytes((b, g, r)) for (r, g, b) in row)
    return out


def colour_icon(path, pixels):
    """pixels: top-down rows of (r, g, b) or None for transparent."""
    up = list(reversed(pixels))
    xor = [[0] * W for _ in range(H)]
    andm = [[1 if p is None else 0 for p in row] for row in up]
    colour = [[p if p is not None else (0, 0, 0) for p in row] for row in up]
    mask_table = [(0, 0, 0), (255, 255, 255)]
    h1_len = 14 + 12 + 6
    h2_len = 14 + 12
    mask_off = h1_len + h2_len
    colour_off = mask_off + 4 * 2 * H
    data = header(b'CI', (W // 2, H // 2), mask_off, W, 2 * H, 1, mask_table)
    data += header(b'CI', (W // 2, H // 2), colour_off, W, H, 24, [])
    data += rows_1bpp(xor + andm) + rows_24bpp(colour)
    open(path, 'wb').write(data)


def mono_pointer(path, art, hot):
    """art: top-down rows of '#' (black), '.' (white), ' ' (transparent); hot from top-left."""
    up = list(reversed(art))
    xor = [[1 if c == '.' else 0 for c in row.ljust(W)] for row in up]
    andm = [[1 if c == ' ' else 0 for c in row.ljust(W)] for row in up]
    off = 14 + 12 + 6
    data = header(b'PT', (hot[0], H - 1 - hot[1]), off, W, 2 * H, 1, [(0, 0, 0), (255, 255, 255)])
    data += rows_1bpp(xor + andm)
    open(path, 'wb').write(data)


def monitor(screen, mark):
    grey, dark = (192, 192, 192), (64, 64, 64)
    px = [[None] * W for _ in range(H)]
    for y in range(3, 24):
        for x in range(2, 30):
            edge = y in (3, 23) or x in (2, 29)
            px[y][x] = dark if edge else grey
    for y in range(6, 21):
        for x in range(5, 27):
            px[y][x] = screen
    for y in range(24, 27):
        for x in range(13, 19):
            px[y][x] = dark
    for y in range(27, 30):
        for x in range(7, 25):
            px[y][x] = dark if y in (27, 29) else grey
    if mark:
        white = (255, 255, 255)
        for i in range(8):  # two arrows: out and back
            px[10][10 + i] = white
            px[16][14 + i] = white
        for d in range(1, 3):
            px[10 - d][17 - d] = px[10 + d][17 - d] = white
            px[16 - d][14 + d] = px[16 + d][14 + d] = white
    return px


HAND = [
    "     ##",
    "    #..#",
    "    #..#",
    "    #..#",
    "    #..#",
    "    #..###",
    "    #..#..###",
    "    #..#..#..##",
    " ## #..#..#..#.#",
    "#..##........#..#",
    "#...#...........#",
    " #..............#",
    "  #.............#",
    "  #.............#",
    "   #...........#",
    "   #...........#",
    "    #.........#",
    "    #.........#",
    "    ###########",
]

if __name__ == '__main__':
    colour_icon('idle.ico', monitor((0, 64, 160), False))
    colour_icon('connected.ico', monitor((0, 128, 64), True))
    mono_pointer('link.ptr', HAND + [''] * (H - len(HAND)), (5, 0))
