"""Writes icons and pointers in the OS/2 1.x pointer/icon file form that WinLoadPointer reads.

Used by the scripts that draw the programs' icons (server/resources/icons/mkicons.py,
viewer/res/mkicons.py); the drawings are 32 x 32.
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
    art = art + [''] * (H - len(art))
    up = list(reversed(art))
    xor = [[1 if c == '.' else 0 for c in row.ljust(W)] for row in up]
    andm = [[1 if c == ' ' else 0 for c in row.ljust(W)] for row in up]
    off = 14 + 12 + 6
    data = header(b'PT', (hot[0], H - 1 - hot[1]), off, W, 2 * H, 1, [(0, 0, 0), (255, 255, 255)])
    data += rows_1bpp(xor + andm)
    open(path, 'wb').write(data)
