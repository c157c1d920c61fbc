#!/usr/bin/env python3
"""Writes Glimra's icon and pointer in the OS/2 1.x pointer/icon file form.

glimra.ico (resource 1: the frame's icon, also shown in the connect and password dialogs): a 32 x 32
colour icon of a window showing a remote desktop. client.ptr (2): the pointer over the remote desktop,
a small dot, so that the pointer the server draws into the picture stays in sight.
Run it from this directory; the outputs are committed, so the build does not need Python.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'icons'))
from os2icon import W, H, colour_icon, mono_pointer  # noqa: E402


def viewer_window():
    grey, dark, white = (192, 192, 192), (64, 64, 64), (255, 255, 255)
    title, desktop = (0, 48, 128), (0, 128, 128)
    px = [[None] * W for _ in range(H)]
    for y in range(3, 29):
        for x in range(1, 31):
            edge = y in (3, 28) or x in (1, 30)
            px[y][x] = dark if edge else grey
    for y in range(5, 10):  # the title bar
        for x in range(3, 29):
            px[y][x] = title
    for y in range(11, 27):  # the remote desktop
        for x in range(3, 29):
            px[y][x] = desktop
    for y in range(14, 22):  # a window on it
        for x in range(7, 19):
            px[y][x] = dark if y == 14 or x in (7, 18) or y == 21 else white
    for i in range(6):  # its pointer
        for j in range(i + 1):
            px[17 + i][21 + j] = white
    return px


DOT = [
    " ... ",
    ".###.",
    ".###.",
    ".###.",
    " ... ",
]

if __name__ == '__main__':
    colour_icon('glimra.ico', viewer_window())
    mono_pointer('client.ptr', DOT, (2, 2))
