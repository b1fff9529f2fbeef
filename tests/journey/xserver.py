"""
The harness's own connection to the case's X server, through libX11 and
its test extension (XTEST, as xdotool uses it): the mapped top-level
windows, the pointer, real pointer and key input, and screenshots.  A
helper program per question (xwininfo, xdotool, import) cost a process
start each, most of a click's time; here each is a request or two.

No window manager runs: the top-level windows are the root's children.
"""
import ctypes
import ctypes.util
import struct
import time
import zlib

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong
_dpy = ctypes.c_void_p


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p),
                # The image's own functions (XDestroyImage is a macro calling the first).
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


def _sig(lib, name, res, *args):
    f = getattr(lib, name)
    f.restype = res
    f.argtypes = list(args)
    return f


_open = _sig(_x11, "XOpenDisplay", _dpy, ctypes.c_char_p)
_close = _sig(_x11, "XCloseDisplay", ctypes.c_int, _dpy)
_root = _sig(_x11, "XDefaultRootWindow", Window, _dpy)
_sync = _sig(_x11, "XSync", ctypes.c_int, _dpy, ctypes.c_int)
_free = _sig(_x11, "XFree", ctypes.c_int, ctypes.c_void_p)
_query_tree = _sig(_x11, "XQueryTree", ctypes.c_int, _dpy, Window, ctypes.POINTER(Window),
                   ctypes.POINTER(Window), ctypes.POINTER(ctypes.POINTER(Window)),
                   ctypes.POINTER(ctypes.c_uint))
_attributes = _sig(_x11, "XGetWindowAttributes", ctypes.c_int, _dpy, Window,
                   ctypes.POINTER(_WindowAttributes))
_intern = _sig(_x11, "XInternAtom", Atom, _dpy, ctypes.c_char_p, ctypes.c_int)
_property = _sig(_x11, "XGetWindowProperty", ctypes.c_int, _dpy, Window, Atom, ctypes.c_long,
                 ctypes.c_long, ctypes.c_int, Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)))
_query_pointer = _sig(_x11, "XQueryPointer", ctypes.c_int, _dpy, Window, ctypes.POINTER(Window),
                      ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                      ctypes.POINTER(ctypes.c_uint))
_set_focus = _sig(_x11, "XSetInputFocus", ctypes.c_int, _dpy, Window, ctypes.c_int, ctypes.c_ulong)
_get_focus = _sig(_x11, "XGetInputFocus", ctypes.c_int, _dpy, ctypes.POINTER(Window),
                  ctypes.POINTER(ctypes.c_int))
_string_to_keysym = _sig(_x11, "XStringToKeysym", ctypes.c_ulong, ctypes.c_char_p)
_keysym_to_keycode = _sig(_x11, "XKeysymToKeycode", ctypes.c_ubyte, _dpy, ctypes.c_ulong)
_keycode_to_keysym = _sig(_x11, "XkbKeycodeToKeysym", ctypes.c_ulong, _dpy, ctypes.c_ubyte,
                          ctypes.c_int, ctypes.c_int)
_get_image = _sig(_x11, "XGetImage", ctypes.POINTER(_Image), _dpy, Window, ctypes.c_int, ctypes.c_int,
                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int)
_fake_motion = _sig(_xtst, "XTestFakeMotionEvent", ctypes.c_int, _dpy, ctypes.c_int, ctypes.c_int,
                    ctypes.c_int, ctypes.c_ulong)
_fake_button = _sig(_xtst, "XTestFakeButtonEvent", ctypes.c_int, _dpy, ctypes.c_uint, ctypes.c_int,
                    ctypes.c_ulong)
_fake_key = _sig(_xtst, "XTestFakeKeyEvent", ctypes.c_int, _dpy, ctypes.c_uint, ctypes.c_int,
                 ctypes.c_ulong)

# A window that goes between two requests about it is no error of the
# harness's: the request fails and says so (Xlib's default handler exits).
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, _dpy, ctypes.c_void_p)(lambda d, e: 0)
_sig(_x11, "XSetErrorHandler", ctypes.c_void_p, ctypes.c_void_p)(
    ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))

IS_VIEWABLE = 2
REVERT_TO_PARENT = 2
ALL_PLANES = ~0 & 0xFFFFFFFFFFFFFFFF
Z_PIXMAP = 2
ANY_PROPERTY_TYPE = 0
# xdotool's names of the modifiers.
MODIFIERS = {"ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L", "super": "Super_L",
             "meta": "Meta_L"}


class Unmapped(Exception):
    """A key or character the server's keyboard map has no key for."""


class Display:
    """One connection to the X server named display (XAUTHORITY names its cookie)."""

    def __init__(self, display):
        self.dpy = _open(display.encode())
        if not self.dpy:
            raise OSError("cannot connect to the X server %s" % display)
        self.root = _root(self.dpy)
        self.net_wm_name = _intern(self.dpy, b"_NET_WM_NAME", 0)
        self.wm_name = _intern(self.dpy, b"WM_NAME", 0)

    def close(self):
        if self.dpy:
            _close(self.dpy)
            self.dpy = None

    def _name(self, wid):
        """The window's title: _NET_WM_NAME (UTF-8) as xwininfo shows it, else WM_NAME."""
        for atom in (self.net_wm_name, self.wm_name):
            kind, fmt = Atom(), ctypes.c_int()
            n, after = ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.POINTER(ctypes.c_ubyte)()
            if _property(self.dpy, wid, atom, 0, 4096, 0, ANY_PROPERTY_TYPE, ctypes.byref(kind),
                         ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                         ctypes.byref(data)) != 0:
                continue
            try:
                if data and fmt.value == 8 and n.value:
                    return ctypes.string_at(data, n.value).decode("utf-8", "replace")
            finally:
                if data:
                    _free(data)
        return ""

    def toplevels(self):
        """
        The root's children, top to bottom (as xwininfo lists them), as (id,
        name, x, y, w, h, viewable, override-redirect); a window gone
        meanwhile is left out.
        """
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not _query_tree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                           ctypes.byref(children), ctypes.byref(n)):
            return []
        try:
            ids = [children[i] for i in range(n.value)]
        finally:
            if children:
                _free(children)
        out = []
        for wid in reversed(ids):
            a = _WindowAttributes()
            if not _attributes(self.dpy, wid, ctypes.byref(a)):
                continue
            out.append(("0x%x" % wid, self._name(wid), a.x, a.y, a.width, a.height,
                        a.map_state == IS_VIEWABLE, bool(a.override_redirect)))
        return out

    def pointer(self):
        root, child = Window(), Window()
        rx, ry, wx, wy = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        mask = ctypes.c_uint()
        _query_pointer(self.dpy, self.root, ctypes.byref(root), ctypes.byref(child), ctypes.byref(rx),
                       ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return rx.value, ry.value

    def move(self, x, y):
        _fake_motion(self.dpy, 0, x, y, 0)
        _sync(self.dpy, 0)

    def button(self, button, press):
        _fake_button(self.dpy, button, 1 if press else 0, 0)
        _sync(self.dpy, 0)

    def focus(self, wid, timeout=3.0):
        """Gives wid the keyboard focus and waits until the server says it has it."""
        w = int(wid, 16)
        _set_focus(self.dpy, w, REVERT_TO_PARENT, 0)
        end = time.monotonic() + timeout
        while True:
            focused, revert = Window(), ctypes.c_int()
            _get_focus(self.dpy, ctypes.byref(focused), ctypes.byref(revert))
            if focused.value == w or time.monotonic() >= end:
                return focused.value == w
            time.sleep(0.002)

    def _keycode(self, keysym):
        code = _keysym_to_keycode(self.dpy, keysym)
        if not code:
            raise Unmapped("no key for keysym 0x%x" % keysym)
        return code

    def _keysym(self, name):
        keysym = _string_to_keysym(MODIFIERS.get(name.lower(), name).encode())
        if not keysym:
            raise Unmapped("no keysym %r" % name)
        return keysym

    def _strike(self, held, code):
        for m in held:
            _fake_key(self.dpy, m, 1, 0)
        _fake_key(self.dpy, code, 1, 0)
        _fake_key(self.dpy, code, 0, 0)
        for m in reversed(held):
            _fake_key(self.dpy, m, 0, 0)

    def keys(self, *sequences):
        """Presses each key sequence ("ctrl+a", "Escape") in turn, as xdotool key does."""
        strokes = []
        for seq in sequences:
            names = seq.split("+")
            strokes.append(([self._keycode(self._keysym(m)) for m in names[:-1]],
                            self._keycode(self._keysym(names[-1]))))
        for held, code in strokes:
            self._strike(held, code)
        _sync(self.dpy, 0)

    def type(self, text):
        """Types text key by key, with Shift where the character is on the key's second level."""
        shift = self._keycode(self._keysym("Shift_L"))
        strokes = []
        for ch in text:
            keysym = {"\n": 0xFF0D, "\t": 0xFF09}.get(ch, ord(ch))
            if not (0x20 <= keysym <= 0x7E or keysym > 0xFF00):
                raise Unmapped("no key for %r" % ch)
            code = self._keycode(keysym)
            if _keycode_to_keysym(self.dpy, code, 0, 0) == keysym:
                strokes.append(([], code))
            elif _keycode_to_keysym(self.dpy, code, 0, 1) == keysym:
                strokes.append(([shift], code))
            else:
                raise Unmapped("no key level for %r" % ch)
        for held, code in strokes:
            self._strike(held, code)
        _sync(self.dpy, 0)

    def size(self):
        a = _WindowAttributes()
        _attributes(self.dpy, self.root, ctypes.byref(a))
        return a.width, a.height

    def capture(self, x, y, w, h):
        """
        The screen's pixels in that rectangle (the part of it on the screen):
        (width, height, rows of RGB bytes).
        """
        sw, sh = self.size()
        x0, y0 = max(0, x), max(0, y)
        w, h = min(x + w, sw) - x0, min(y + h, sh) - y0
        if w <= 0 or h <= 0:
            return 0, 0, []
        img = _get_image(self.dpy, self.root, x0, y0, w, h, ALL_PLANES, Z_PIXMAP)
        if not img:
            raise OSError("no image of the screen")
        try:
            im = img.contents
            if (im.bits_per_pixel, im.byte_order, im.red_mask, im.blue_mask) != (32, 0, 0xFF0000, 0xFF):
                raise OSError("a screen of %d bits per pixel in byte order %d, red 0x%x, blue 0x%x"
                              % (im.bits_per_pixel, im.byte_order, im.red_mask, im.blue_mask))
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            if im.bytes_per_line != 4 * im.width:
                data = b"".join(data[r * im.bytes_per_line:r * im.bytes_per_line + 4 * im.width]
                                for r in range(im.height))
            # Least significant byte first: blue, green, red, unused.
            rgb = bytearray(3 * im.width * im.height)
            rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
            n = 3 * im.width
            return im.width, im.height, [bytes(rgb[r * n:(r + 1) * n]) for r in range(im.height)]
        finally:
            img.contents.destroy_image(ctypes.cast(img, ctypes.c_void_p))

    def screenshot(self, path):
        """The whole screen as a PNG file."""
        write_png(path, *self.capture(0, 0, *self.size()))


def write_png(path, width, height, rows):
    """An 8-bit RGB PNG of the rows, each row unfiltered."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def colour_count(rows, rgb):
    """How many pixels of the RGB rows have the colour rgb (bytes r, g, b)."""
    tables = [bytes(1 if v == c else 0 for v in range(256)) for c in rgb]
    n = 0
    for row in rows:
        hit = None
        for k in range(3):
            m = int.from_bytes(row[k::3].translate(tables[k]), "big")
            hit = m if hit is None else hit & m
        n += bin(hit).count("1")
    return n
