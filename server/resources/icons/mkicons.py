#!/usr/bin/env python3
"""Writes the server's icons and the link pointer in the OS/2 1.x pointer/icon file form.

idle.ico (resource 1), connected.ico (2): 32 x 32 colour icons of a monitor, blue screen when idle,
green with a connection mark when clients are connected. link.ptr (3): a hand pointer for web links.
Run it from this directory; the outputs are committed, so the build does not need Python.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'tools', 'icons'))
from os2icon import W, H, colour_icon, mono_pointer  # noqa: E402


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
    mono_pointer('link.ptr', HAND, (5, 0))
