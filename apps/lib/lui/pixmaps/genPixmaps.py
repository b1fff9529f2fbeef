#!/usr/bin/env python3
"""Draws the console's pixmaps into a directory: small flat pictures, one
per file the image registry names, in the format its name gives (PNG, XPM,
SVG).  Only zlib and struct: the build needs nothing beyond python3.

    genPixmaps.py REGISTRY_SOURCE OUTDIR

The file names come from the registry's own tables (imageRegistry.cc).
"""
import math
import os
import re
import struct
import sys
import zlib

# Colours (r, g, b, a).
CLEAR = (0, 0, 0, 0)
BLACK = (30, 30, 30, 255)
WHITE = (255, 255, 255, 255)
GREY = (140, 140, 140, 255)
LIGHT = (205, 205, 205, 255)
DARK = (70, 70, 80, 255)
BLUE = (50, 100, 200, 255)
SKY = (120, 170, 235, 255)
GREEN = (40, 170, 60, 255)
RED = (210, 40, 40, 255)
ORANGE = (240, 150, 20, 255)
YELLOW = (250, 215, 40, 255)
BROWN = (150, 100, 40, 255)
PURPLE = (130, 70, 170, 255)
TEAL = (30, 150, 150, 255)

# 3x5 capitals and digits for labels, one row of three bits per digit.
FONT = {
    'A': '75755', 'B': '65656', 'C': '74447', 'D': '65556', 'E': '74647', 'F': '74644',
    'G': '74557', 'H': '55755', 'I': '72227', 'K': '55655', 'L': '44447', 'M': '57555',
    'N': '75555', 'O': '75557', 'P': '75744', 'R': '75765', 'S': '74717',
    'T': '72222', 'U': '55557', 'V': '55552', 'W': '55575', 'X': '55255', 'Y': '55222',
    'Q': '75563', 'J': '11157', 'Z': '71247', '1': '26227', '2': '71747', '3': '71717', ' ': '00000',
}


class Canvas:
    def __init__(self, w, h, fill=CLEAR):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            # Opaque paint and CLEAR (which erases) replace; the rest blends.
            if c[3] in (0, 255) or self.px[y][x][3] == 0:
                self.px[y][x] = c
            else:
                a = c[3] / 255.0
                o = self.px[y][x]
                self.px[y][x] = tuple(int(c[i] * a + o[i] * (1 - a)) for i in range(3)) + (max(o[3], c[3]),)

    def rect(self, x0, y0, x1, y1, c):
        for y in range(int(y0), int(y1)):
            for x in range(int(x0), int(x1)):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c, t=1):
        self.rect(x0, y0, x1, y0 + t, c)
        self.rect(x0, y1 - t, x1, y1, c)
        self.rect(x0, y0, x0 + t, y1, c)
        self.rect(x1 - t, y0, x1, y1, c)

    def disc(self, cx, cy, r, c, inner=-1.0):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if inner < d <= r:
                    self.put(x, y, c)

    def poly(self, pts, c):
        n = len(pts)
        for y in range(self.h):
            for x in range(self.w):
                px, py = x + 0.5, y + 0.5
                inside = False
                for i in range(n):
                    (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
                    if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
                        inside = not inside
                if inside:
                    self.put(x, y, c)

    def line(self, ax, ay, bx, by, c, width=1.5):
        for y in range(self.h):
            for x in range(self.w):
                px, py = x + 0.5, y + 0.5
                dx, dy = bx - ax, by - ay
                ll = dx * dx + dy * dy
                t = 0 if ll == 0 else max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / ll))
                if math.hypot(px - ax - t * dx, py - ay - t * dy) <= width / 2:
                    self.put(x, y, c)

    def text(self, x, y, s, c, scale=1):
        for ch in s:
            rows = FONT.get(ch, FONT[' '])
            for r, bits in enumerate(rows):
                for b in range(3):
                    if int(bits) >> (2 - b) & 1:
                        self.rect(x + b * scale, y + r * scale, x + (b + 1) * scale, y + (r + 1) * scale, c)
            x += 4 * scale

    def gradient(self, top, bottom, horizontal=False):
        n = self.w if horizontal else self.h
        for i in range(n):
            t = i / max(1, n - 1)
            c = tuple(int(top[k] + (bottom[k] - top[k]) * t) for k in range(3)) + (255,)
            if horizontal:
                self.rect(i, 0, i + 1, self.h, c)
            else:
                self.rect(0, i, self.w, i + 1, c)

    def map(self, f):
        self.px = [[f(p) for p in row] for row in self.px]


# Glyphs drawn into a square of side s (unit u = s / 16).

def monitor(cv, s, screen=SKY, x=0, y=0, k=1.0):
    u = s * k / 16
    cv.rect(x + 1 * u, y + 2 * u, x + 15 * u, y + 12 * u, DARK)
    cv.rect(x + 2 * u, y + 3 * u, x + 14 * u, y + 11 * u, screen)
    cv.rect(x + 6 * u, y + 12 * u, x + 10 * u, y + 14 * u, DARK)
    cv.rect(x + 4 * u, y + 14 * u, x + 12 * u, y + 15 * u, DARK)


def play(cv, s, c=GREEN, x=0, y=0, k=1.0):
    u = s * k / 16
    cv.poly([(x + 4 * u, y + 2 * u), (x + 14 * u, y + 8 * u), (x + 4 * u, y + 14 * u)], c)


def stop(cv, s, c=RED, x=0, y=0, k=1.0):
    u = s * k / 16
    cv.rect(x + 3 * u, y + 3 * u, x + 13 * u, y + 13 * u, c)


def pause(cv, s, c=ORANGE, x=0, y=0, k=1.0):
    u = s * k / 16
    cv.rect(x + 3 * u, y + 2 * u, x + 7 * u, y + 14 * u, c)
    cv.rect(x + 9 * u, y + 2 * u, x + 13 * u, y + 14 * u, c)


def badge(cv, s, kind):
    """A small mark in the bottom-right quarter: state or action."""
    u = s / 16
    x, y, k = 8 * u, 8 * u, 0.5
    if kind == 'on':
        play(cv, s, GREEN, x, y, k)
    elif kind == 'off':
        stop(cv, s, RED, x, y, k)
    elif kind == 'suspend':
        pause(cv, s, ORANGE, x, y, k)
    elif kind == 'add':
        cv.rect(9 * u, 11 * u, 16 * u, 13 * u, GREEN)
        cv.rect(11.5 * u, 8.5 * u, 13.5 * u, 15.5 * u, GREEN)
    elif kind == 'remove':
        cv.rect(9 * u, 11 * u, 16 * u, 13 * u, RED)
    elif kind in ('broken', 'cancel'):
        cv.line(9 * u, 9 * u, 15 * u, 15 * u, RED, 2 * u)
        cv.line(15 * u, 9 * u, 9 * u, 15 * u, RED, 2 * u)
    elif kind == 'new':
        star(cv, 12 * u, 12 * u, 4 * u, YELLOW)
    elif kind == 'settings':
        gear(cv, 12 * u, 12 * u, 4 * u)
    elif kind == 'up':
        cv.poly([(12 * u, 8 * u), (16 * u, 12 * u), (8 * u, 12 * u)], GREEN)
        cv.rect(10.5 * u, 12 * u, 13.5 * u, 16 * u, GREEN)


def star(cv, cx, cy, r, c):
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.45
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    cv.poly(pts, c)


def gear(cv, cx, cy, r, c=GREY):
    for i in range(8):
        a = i * math.pi / 4
        cv.line(cx, cy, cx + r * math.cos(a), cy + r * math.sin(a), c, r * 0.5)
    cv.disc(cx, cy, r * 0.75, c)
    cv.disc(cx, cy, r * 0.3, WHITE)


def padlock(cv, s, closed):
    u = s / 16
    # The shackle: an upper half ring with its legs; open, it is lifted and
    # swung aside, its right leg out of the body.
    cx, cy = (8 * u, 6 * u) if closed else (11 * u, 4 * u)
    cv.disc(cx, cy, 4 * u, DARK, 2.6 * u)
    cv.rect(0, cy, s, s, CLEAR)
    cv.rect(cx - 4 * u, cy, cx - 2.6 * u, 8 * u, DARK)
    if closed:
        cv.rect(cx + 2.6 * u, cy, cx + 4 * u, 8 * u, DARK)
    cv.rect(3 * u, 8 * u, 13 * u, 15 * u, YELLOW if closed else LIGHT)
    cv.frame(3 * u, 8 * u, 13 * u, 15 * u, BROWN)
    cv.rect(7.3 * u, 10 * u, 8.7 * u, 13 * u, BROWN)


def folder(cv, s, c=BLUE):
    u = s / 16
    cv.rect(1 * u, 3 * u, 7 * u, 5 * u, c)
    cv.rect(1 * u, 5 * u, 15 * u, 14 * u, c)
    cv.rect(2 * u, 6 * u, 14 * u, 13 * u, SKY)


def chip(cv, s, label, c=DARK):
    u = s / 16
    for i in range(4):
        cv.rect((4 + 2.5 * i) * u, 1 * u, (5 + 2.5 * i) * u, 15 * u, GREY)
        cv.rect(1 * u, (4 + 2.5 * i) * u, 15 * u, (5 + 2.5 * i) * u, GREY)
    cv.rect(3 * u, 3 * u, 13 * u, 13 * u, c)
    label_in(cv, s, label)


def label_in(cv, s, label, c=WHITE):
    scale = max(1, s // 16 if len(label) > 2 else s // 12)
    tw = len(label) * 4 * scale - scale
    cv.text((s - tw) // 2, (s - 5 * scale) // 2, label, c, scale)


def connector(cv, s, label, wide):
    u = s / 16
    a = 1 if wide else 3
    cv.poly([(a * u, 4 * u), ((16 - a) * u, 4 * u), ((15 - a) * u, 12 * u), ((a + 1) * u, 12 * u)], DARK)
    label_in(cv, s, label)


def nodes(cv, s, c=TEAL):
    u = s / 16
    pts = [(8 * u, 3 * u), (3 * u, 12 * u), (13 * u, 12 * u)]
    for i in range(3):
        cv.line(*pts[i], *pts[(i + 1) % 3], GREY, 1.2 * u)
    for p in pts:
        cv.disc(p[0], p[1], 2.5 * u, c)


def tree(cv, s):
    u = s / 16
    cv.line(4 * u, 3 * u, 4 * u, 13 * u, GREY, 1.2 * u)
    cv.line(4 * u, 8 * u, 12 * u, 8 * u, GREY, 1.2 * u)
    cv.line(4 * u, 13 * u, 12 * u, 13 * u, GREY, 1.2 * u)
    for x, y in ((4, 3), (12, 8), (12, 13)):
        cv.disc(x * u, y * u, 2.2 * u, BLUE)


def camera(cv, s):
    u = s / 16
    cv.rect(1 * u, 5 * u, 15 * u, 14 * u, DARK)
    cv.rect(5 * u, 3 * u, 10 * u, 5 * u, DARK)
    cv.disc(8 * u, 9.5 * u, 3.5 * u, SKY)
    cv.disc(8 * u, 9.5 * u, 1.5 * u, BLUE)


def arrow_back(cv, s, c=BLUE):
    u = s / 16
    cv.poly([(1 * u, 8 * u), (7 * u, 2 * u), (7 * u, 14 * u)], c)
    cv.rect(6 * u, 6 * u, 12 * u, 10 * u, c)
    cv.rect(11 * u, 6 * u, 15 * u, 14 * u, c)


def circle_arrow(cv, s, c=BLUE):
    u = s / 16
    cv.disc(8 * u, 8 * u, 6 * u, c, 4 * u)
    cv.rect(8 * u, 0, 16 * u, 8 * u, CLEAR)
    cv.poly([(8 * u, 0), (8 * u, 6 * u), (12 * u, 3 * u)], c)


def document(cv, s):
    u = s / 16
    cv.rect(3 * u, 1 * u, 13 * u, 15 * u, WHITE)
    cv.frame(3 * u, 1 * u, 13 * u, 15 * u, DARK)
    for i in range(4):
        cv.rect(5 * u, (4 + 2.5 * i) * u, 11 * u, (5 + 2.5 * i) * u, GREY)


def corners(cv, s, c=DARK):
    u = s / 16
    for sx, sy in ((0, 0), (1, 0), (0, 1), (1, 1)):
        x = 1 * u if sx == 0 else 10 * u
        y = 1 * u if sy == 0 else 10 * u
        cv.rect(x, (y if sy == 0 else y + 3.4 * u), x + 5 * u, (y + 1.6 * u if sy == 0 else y + 5 * u), c)
        cv.rect((x if sx == 0 else x + 3.4 * u), y, (x + 1.6 * u if sx == 0 else x + 5 * u), y + 5 * u, c)


def window(cv, s, c=DARK):
    u = s / 16
    cv.rect(2 * u, 2 * u, 14 * u, 14 * u, WHITE)
    cv.frame(2 * u, 2 * u, 14 * u, 14 * u, c)
    cv.rect(2 * u, 2 * u, 14 * u, 5 * u, c)


def speaker(cv, s):
    u = s / 16
    cv.poly([(2 * u, 6 * u), (5 * u, 6 * u), (9 * u, 2 * u), (9 * u, 14 * u), (5 * u, 10 * u), (2 * u, 10 * u)], DARK)
    cv.disc(9 * u, 8 * u, 6 * u, DARK, 5 * u)


def team(cv, s, screen=SKY):
    monitor(cv, s, screen, 0, 0, 0.55)
    monitor(cv, s, screen, s * 0.45, 0, 0.55)
    monitor(cv, s, screen, s * 0.22, s * 0.42, 0.55)


def clone(cv, s, screen=SKY):
    monitor(cv, s, LIGHT, s * 0.3, 0, 0.7)
    monitor(cv, s, screen, 0, s * 0.3, 0.7)


def toolbox(cv, s):
    u = s / 16
    cv.rect(2 * u, 6 * u, 14 * u, 14 * u, RED)
    cv.frame(5 * u, 3 * u, 11 * u, 7 * u, DARK, max(1, u))
    cv.rect(2 * u, 9 * u, 14 * u, 10 * u, DARK)


def greyed(cv):
    def f(p):
        if p[3] == 0:
            return p
        g = int(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2])
        g = 150 + (g - 150) // 3
        return (g, g, g, p[3] // 2 + 40)
    cv.map(f)


def grey_bw(cv):
    def f(p):
        g = int(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2])
        return (g, g, g, p[3])
    cv.map(f)


def brighter(cv):
    cv.map(lambda p: p if p[3] == 0 else tuple(min(255, v + 50) for v in p[:3]) + (p[3],))


def banner(cv, label, top, bottom):
    cv.gradient(top, bottom, horizontal=True)
    scale = max(1, (cv.h - 8) // 5)
    cv.text(8, (cv.h - 5 * scale) // 2, label, WHITE, scale)


def vm_state(cv, s, state, screen=SKY):
    monitor(cv, s, screen)
    if state:
        badge(cv, s, state)


# What each file shows: (size, draw(canvas, side)).
def picture_of(name):
    base = name.rsplit('.', 1)[0]
    size = 16
    tagged = None   # a size the name states ("vmtools-32") beats the picture's own
    for tag, n in (('-16', 16), ('-24', 24), ('-32', 32)):
        if base.endswith(tag):
            size = tagged = n
            base = base[: -len(tag)]

    if base.startswith('toolbar-'):
        words = base.split('-')
        state = words[-1]
        what = '-'.join(words[1:-1])
        def draw(cv, s, what=what, state=state):
            {
                'checkpoint': lambda: camera(cv, s),
                'console': lambda: monitor(cv, s),
                'favorites-left': lambda: cv.poly([(s * 0.7, 2), (s * 0.7, s - 2), (s * 0.2, s / 2)], DARK),
                'favorites-right': lambda: cv.poly([(s * 0.3, 2), (s * 0.3, s - 2), (s * 0.8, s / 2)], DARK),
                'fullscreen': lambda: corners(cv, s),
                'maximize': lambda: window(cv, s),
                'off': lambda: stop(cv, s),
                'on': lambda: play(cv, s),
                'reset': lambda: circle_arrow(cv, s),
                'rollback': lambda: arrow_back(cv, s),
                'snapshot-mgr': lambda: tree(cv, s),
                'summary': lambda: document(cv, s),
                'suspend': lambda: pause(cv, s),
            }[what]()
            if state == 'disabled':
                greyed(cv)
            elif state == 'hot':
                brighter(cv)
        return (16 if 'favorites' in what else 24), draw

    fixed = {
        'appIcon': (48, lambda cv, s: (monitor(cv, s, BLUE), cv.disc(s / 2, s * .43, s * .2, WHITE, s * .11),
                                       cv.line(s * .55, s * .5, s * .68, s * .64, WHITE, s * .08))),
        'dravel': (48, lambda cv, s: (monitor(cv, s, TEAL), cv.text(s * 0.3, s * 0.3, 'D', WHITE, s // 12))),
        'console_banner': ((400, 40), lambda cv, s: banner(cv, 'QARSEN CONSOLE', BLUE, SKY)),
        'host_banner': ((400, 40), lambda cv, s: banner(cv, 'HOST', DARK, GREY)),
        'watermark': ((100, 300), lambda cv, s: (cv.gradient(BLUE, SKY), monitor(cv, 64, WHITE, 18, 118))),
        # Clear of the edges: the wizard's header stretches the picture's edge pixels into its borders.
        'wizard-add-hardware': (48, lambda cv, s: (chip(cv, s, 'HW'),
                                                   cv.rect(s * 9 / 16, s * 11 / 16, s * 15 / 16, s * 13 / 16, GREEN),
                                                   cv.rect(s * 11 / 16, s * 9 / 16, s * 13 / 16, s * 15 / 16, GREEN))),
        'side-ktv': ((120, 60), lambda cv, s: banner(cv, 'KTV', PURPLE, SKY)),
        'side-dv': ((120, 60), lambda cv, s: banner(cv, 'DV', TEAL, SKY)),
        'side-server-console': ((120, 60), lambda cv, s: banner(cv, 'SERVER', DARK, BLUE)),
        'console': (32, lambda cv, s: monitor(cv, s)),
        'host': (32, lambda cv, s: (cv.rect(s * .25, s * .06, s * .75, s * .94, DARK),
                                    cv.rect(s * .31, s * .2, s * .69, s * .26, GREEN),
                                    cv.rect(s * .31, s * .35, s * .69, s * .41, GREY))),
        'client_device': (16, lambda cv, s: (monitor(cv, s, SKY, 0, 0, 0.7), cv.rect(s * .6, s * .5, s, s * .8, BLUE))),
        'client_device_bw': (16, lambda cv, s: (monitor(cv, s, SKY, 0, 0, 0.7), cv.rect(s * .6, s * .5, s, s * .8, BLUE), grey_bw(cv))),
        'host_device': (16, lambda cv, s: (cv.rect(s * .1, s * .06, s * .5, s * .94, DARK), cv.rect(s * .6, s * .5, s, s * .8, BLUE))),
        'host_device_bw': (16, lambda cv, s: (cv.rect(s * .1, s * .06, s * .5, s * .94, DARK), cv.rect(s * .6, s * .5, s, s * .8, BLUE), grey_bw(cv))),
        'dev-cd': (16, lambda cv, s: (cv.disc(s / 2, s / 2, s * .45, LIGHT), cv.disc(s / 2, s / 2, s * .15, WHITE), cv.disc(s / 2, s / 2, s * .45, GREY, s * .4))),
        'dev-cpu': (16, lambda cv, s: chip(cv, s, 'C')),
        'dev-floppy': (16, lambda cv, s: (cv.rect(1, 1, s - 1, s - 1, BLUE), cv.rect(s * .3, 1, s * .7, s * .35, LIGHT), cv.rect(s * .2, s * .55, s * .8, s - 1, WHITE))),
        'dev-hd': (16, lambda cv, s: (cv.rect(1, s * .25, s - 1, s * .8, GREY), cv.frame(1, s * .25, s - 1, s * .8, DARK), cv.rect(s * .7, s * .55, s * .82, s * .67, GREEN))),
        'dev-memory': (16, lambda cv, s: (cv.rect(0, s * .3, s, s * .7, GREEN), [cv.rect(s * (.1 + .22 * i), s * .38, s * (.25 + .22 * i), s * .6, DARK) for i in range(4)])),
        'dev-mouse': (16, lambda cv, s: (cv.disc(s / 2, s * .55, s * .38, LIGHT), cv.rect(s * .47, s * .17, s * .53, s * .5, DARK))),
        'dev-nic': (16, lambda cv, s: nodes(cv, s)),
        'dev-parallel': (16, lambda cv, s: connector(cv, s, 'LPT', True)),
        'dev-scsi': (16, lambda cv, s: connector(cv, s, 'SC', True)),
        'dev-serial': (16, lambda cv, s: connector(cv, s, 'COM', False)),
        'dev-sound': (16, lambda cv, s: speaker(cv, s)),
        'dev-usb': (16, lambda cv, s: connector(cv, s, 'USB', False)),
        'disabled': (8, lambda cv, s: (cv.disc(s / 2, s / 2, s / 2, RED), cv.rect(1, s / 2 - 1, s - 1, s / 2 + 1, WHITE))),
        'hardware-video': (16, lambda cv, s: (monitor(cv, s), cv.text(s * .35, s * .25, 'V', BLUE))),
        'option-general': (16, lambda cv, s: gear(cv, s / 2, s / 2, s * .45)),
        'option-power': (16, lambda cv, s: (cv.disc(s / 2, s / 2, s / 2, GREEN), play(cv, s, WHITE, s * .2, s * .2, .6))),
        'option-startup': (16, lambda cv, s: (cv.disc(s / 2, s / 2, s / 2, BLUE), play(cv, s, WHITE, s * .2, s * .2, .6))),
        'progress': (32, lambda cv, s: (cv.disc(s / 2, s / 2, s * .45, WHITE), cv.disc(s / 2, s / 2, s * .45, DARK, s * .38),
                                        cv.line(s / 2, s / 2, s / 2, s * .2, DARK, 2), cv.line(s / 2, s / 2, s * .72, s / 2, DARK, 2))),
        'pvn': (16, lambda cv, s: nodes(cv, s, PURPLE)),
        'pvn-add': (16, lambda cv, s: (nodes(cv, s, PURPLE), badge(cv, s, 'add'))),
        'pvn-remove': (16, lambda cv, s: (nodes(cv, s, PURPLE), badge(cv, s, 'remove'))),
        'recording': (16, lambda cv, s: cv.disc(s / 2, s / 2, s * .4, RED)),
        'recording-no-led': (16, lambda cv, s: cv.disc(s / 2, s / 2, s * .4, GREY)),
        'recording-pause': (16, lambda cv, s: pause(cv, s, RED)),
        'shared-on': (16, lambda cv, s: (folder(cv, s), cv.disc(s * .75, s * .75, s * .2, GREEN))),
        'snapshot-mgr': (16, lambda cv, s: tree(cv, s)),
        'snapshot-on': (16, lambda cv, s: (camera(cv, s), badge(cv, s, 'on'))),
        'snapshot-suspend': (16, lambda cv, s: (camera(cv, s), badge(cv, s, 'suspend'))),
        'snapshot-take': (16, lambda cv, s: camera(cv, s)),
        'ssl-on': (16, lambda cv, s: padlock(cv, s, True)),
        'ssl-off': (16, lambda cv, s: padlock(cv, s, False)),
        'startup-change': (48, lambda cv, s: (monitor(cv, s), badge(cv, s, 'settings'))),
        'startup-config': (48, lambda cv, s: gear(cv, s / 2, s / 2, s * .45)),
        'startup-new': (48, lambda cv, s: vm_state(cv, s, 'new')),
        'startup-new-team': (48, lambda cv, s: (team(cv, s), badge(cv, s, 'new'))),
        'startup-open': (48, lambda cv, s: folder(cv, s, ORANGE)),
        'upgrade-hw': (16, lambda cv, s: (chip(cv, s, ''), badge(cv, s, 'up'))),
        'vmtools': (16, lambda cv, s: toolbox(cv, s)),
        'vmtools-cancel': (16, lambda cv, s: (toolbox(cv, s), badge(cv, s, 'cancel'))),
        'vm-off': (16, lambda cv, s: vm_state(cv, s, None, GREY)),
        'vm-suspend': (16, lambda cv, s: vm_state(cv, s, 'suspend')),
        'vm-add': (16, lambda cv, s: vm_state(cv, s, 'add')),
        'vm-new': (16, lambda cv, s: vm_state(cv, s, 'new')),
        'vm-remove': (16, lambda cv, s: vm_state(cv, s, 'remove')),
        'vm-settings': (16, lambda cv, s: vm_state(cv, s, 'settings')),
        'vmlist-on': (16, lambda cv, s: vm_state(cv, s, 'on')),
        'vmlist-suspend': (16, lambda cv, s: vm_state(cv, s, 'suspend')),
        'vmlist-not': (16, lambda cv, s: vm_state(cv, s, 'broken', LIGHT)),
    }
    if base in fixed:
        n, draw = fixed[base]
        return (tagged or n), draw
    # Families: the state is the last word.
    for family, glyph in (('team', team), ('vm-clone-new', clone), ('vm-clone', clone), ('vm-legacy', None)):
        if base == family or base.startswith(family + '-'):
            state = base[len(family) + 1:]
            def draw(cv, s, glyph=glyph, state=state):
                screen = GREY if state in ('off', 'disabled') else SKY
                if glyph is None:
                    monitor(cv, s, LIGHT)
                    cv.text(s * .35, s * .3, 'L', DARK, max(1, s // 16))
                else:
                    glyph(cv, s, screen)
                mark = {'on': 'on', 'suspend': 'suspend', 'suspended': 'suspend', 'broken': 'broken',
                        'new': 'new', 'settings': 'settings', 'hot': 'new'}.get(state)
                if family == 'vm-clone-new':
                    mark = 'new'
                if mark:
                    badge(cv, s, mark)
                if state == 'disabled':
                    greyed(cv)
                elif state == 'hot':
                    brighter(cv)
            return size, draw
    raise SystemExit('no picture for ' + name)


def png_bytes(cv):
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in cv.px)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', cv.w, cv.h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def xpm_text(cv, name):
    def key(p):
        return None if p[3] < 128 else p[:3]
    colours = sorted({key(p) for row in cv.px for p in row}, key=lambda c: (c is not None, c or ()))
    if len(colours) > 80:
        # Gradients: fewer shades keep the palette one character wide.
        cv.map(lambda p: p if p[3] < 128 else tuple((v >> 4) * 17 for v in p[:3]) + (255,))
        colours = sorted({key(p) for row in cv.px for p in row}, key=lambda c: (c is not None, c or ()))
    chars = ' .+@#$%&*=-;>,\')!~{]^/(_:<[}|1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ`'
    cpp = 1 if len(colours) <= len(chars) else 2
    codes = {}
    for i, c in enumerate(colours):
        codes[c] = chars[i] if cpp == 1 else chars[i // len(chars)] + chars[i % len(chars)]
    ident = ''.join(ch if ch.isalnum() else '_' for ch in name)
    out = ['/* XPM */', 'static char *%s[] = {' % ident, '"%d %d %d %d",' % (cv.w, cv.h, len(colours), cpp)]
    for c in colours:
        out.append('"%s c %s",' % (codes[c], 'None' if c is None else '#%02X%02X%02X' % c))
    rows = ['"%s"' % ''.join(codes[key(p)] for p in row) for row in cv.px]
    out.append(',\n'.join(rows))
    out.append('};')
    return '\n'.join(out) + '\n'


# The SVG pictures: snapshot nodes, templates, VM states, window buttons.
SVG_BODY = {
    'snap-here-locked': '<circle cx="8" cy="8" r="6" fill="#3264c8"/><path d="M3 1 L13 1 L8 6 Z" fill="#28aa3c"/>'
                        '<rect x="9" y="9" width="6" height="6" fill="#fad728" stroke="#966428"/>',
    'snap-here-off': '<circle cx="8" cy="8" r="6" fill="#8c8c8c"/><path d="M3 1 L13 1 L8 6 Z" fill="#28aa3c"/>',
    'snap-here-on': '<circle cx="8" cy="8" r="6" fill="#3264c8"/><path d="M3 1 L13 1 L8 6 Z" fill="#28aa3c"/>'
                    '<path d="M10 9 L15 12 L10 15 Z" fill="#28aa3c"/>',
    'snap-here-suspend': '<circle cx="8" cy="8" r="6" fill="#3264c8"/><path d="M3 1 L13 1 L8 6 Z" fill="#28aa3c"/>'
                         '<rect x="9" y="9" width="2" height="6" fill="#f09614"/><rect x="13" y="9" width="2" height="6" fill="#f09614"/>',
    'snap-lock': '<rect x="3" y="7" width="10" height="8" fill="#fad728" stroke="#966428"/>'
                 '<path d="M5 7 V5 A3 3 0 0 1 11 5 V7" fill="none" stroke="#464650" stroke-width="1.5"/>',
    'snap-root': '<rect x="3" y="3" width="10" height="10" rx="2" fill="#464650"/>',
    'snap-shot': '<circle cx="8" cy="8" r="6" fill="#3264c8"/><circle cx="8" cy="8" r="2.5" fill="#78aaeb"/>',
    'template-lock': '<rect x="3" y="3" width="10" height="10" fill="#82469a"/>'
                     '<rect x="6" y="8" width="4" height="4" fill="#fad728"/>',
    'template-on': '<rect x="8" y="8" width="8" height="8" fill="#82469a"/><path d="M10 9 L15 12 L10 15 Z" fill="#28aa3c"/>',
    'template-pause': '<rect x="8" y="8" width="8" height="8" fill="#82469a"/>'
                      '<rect x="9.5" y="9" width="2" height="6" fill="#f09614"/><rect x="12.5" y="9" width="2" height="6" fill="#f09614"/>',
    'vm': '<rect x="1" y="2" width="14" height="10" fill="#464650"/><rect x="2" y="3" width="12" height="8" fill="#78aaeb"/>'
          '<rect x="6" y="12" width="4" height="2" fill="#464650"/><rect x="4" y="14" width="8" height="1" fill="#464650"/>',
}
SVG_BODY['vm-on'] = SVG_BODY['vm'] + '<path d="M9 8 L15 11.5 L9 15 Z" fill="#28aa3c"/>'
SVG_BODY['vm-pause'] = SVG_BODY['vm'] + '<rect x="9" y="8" width="2.5" height="7" fill="#f09614"/><rect x="12.5" y="8" width="2.5" height="7" fill="#f09614"/>'
SVG_BODY['wm-close'] = '<path d="M3 3 L13 13 M13 3 L3 13" stroke="#464650" stroke-width="2.5"/>'
SVG_BODY['wm-iconify'] = '<rect x="3" y="11" width="10" height="2.5" fill="#464650"/>'
SVG_BODY['wm-maximize'] = '<rect x="3" y="3" width="10" height="10" fill="none" stroke="#464650" stroke-width="1.5"/>' \
                          '<rect x="3" y="3" width="10" height="3" fill="#464650"/>'


def svg_text(base):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
            + SVG_BODY[base] + '</svg>\n')


def registry_names(source):
    """The file names of the registry's tables in its C++ source: one list for both."""
    text = open(source).read()
    names = []
    for table in ('kRasterFileNames[]', 'kSvgFileNames[]'):
        start = text.index('{', text.index(table))
        names += re.findall(r'"([^"]+)"', text[start:text.index('};', start)])
    return names


def main():
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name in registry_names(sys.argv[1]):
        base, ext = name.rsplit('.', 1)
        if ext == 'svg':
            data = svg_text(base).encode()
        else:
            size, draw = picture_of(name)
            w, h = size if isinstance(size, tuple) else (size, size)
            cv = Canvas(w, h)
            draw(cv, min(w, h))
            data = png_bytes(cv) if ext == 'png' else xpm_text(cv, base).encode()
        tmp = os.path.join(out, name + '.tmp')
        with open(tmp, 'wb') as f:
            f.write(data)
        os.replace(tmp, os.path.join(out, name))


if __name__ == '__main__':
    main()
