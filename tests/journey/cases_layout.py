"""
Layout: what a window shows is whole, at the main window's default size
(800x600) and filling the 1280x1024 screen.  A widget's text lies within
the widget and within what clips it (the window, a scrolled page); a window
opened over the main window stays within it.
"""
import os
import re

import cases
from cases import case, choose
from harness import STEP_S, until

# (name, main window size or None for the default).  The large one is set
# as the console keeps a window's placement in its preferences.
SIZES = (("Default", None), ("Large", (1280, 1024)))

# The roles whose accessible text is what the widget draws in its own box.
TEXT_ROLES = ("label", "check box", "radio button", "push button", "toggle button", "spin button", "text")
# Containers, and how what they hold must lie within them: a scrolled page
# may go on below what it shows (the user scrolls down), never to its side;
# a box or a window holds its children whole, or the next one draws over
# what sticks out.
CLIPS = {"viewport": "sideways", "scroll pane": "sideways", "page tab list": "both", "frame": "both",
         "dialog": "both", "window": "both", "filler": "both", "panel": "both"}
# Where a spin button shows its text: inside its frame and inner border
# (2 + 2 pixels) on the left, and on the right besides its arrows (17) too:
# the theme and font of the journey's X server.  A text longer than that is
# scrolled, its first or last digit out of sight.
SPIN_TEXT_LEFT, SPIN_TEXT_RIGHT = 4, 21
# The colour of the memory slider's maximum-recommended mark.
BLUE = "#0000FF"


def place_at(s, size):
    """The main window's placement in the preferences, for size (None: the default)."""
    if size is not None:
        s.set_prefs({"pref.placement.left": "0", "pref.placement.top": "0",
                     "pref.placement.right": str(size[0]), "pref.placement.bottom": str(size[1])})


def start_at(s, size, args=()):
    """Starts the console with its main window at size (None: its default); the window."""
    place_at(s, size)
    s.start_console(list(args))
    win = s.main_window()
    want = size or (800, 600)
    s.require((win.w, win.h) == want, "the main window at %dx%d: %s" % (want + (win,)))
    return win


def text_box(s, acc):
    """The screen rectangle of an accessible's whole text, or None."""
    try:
        t = acc.queryText()
        n = t.characterCount
        if n <= 0:
            return None
        return tuple(t.getRangeExtents(0, n, s.atspi.DESKTOP_COORDS))
    except Exception:
        return None


def inside(inner, outer, sideways_only=False):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    across = x >= ox - 1 and x + w <= ox + ow + 1
    return across if sideways_only else across and y >= oy - 1 and y + h <= oy + oh + 1


def ancestors(acc, seen=None):
    """
    acc's ancestors up to its window, with their role names: [(accessible,
    role)].  seen keeps each accessible's parent and role once asked, for
    siblings that share their ancestors (each question is a round trip).
    """
    seen = {} if seen is None else seen
    out = []
    a = acc
    for _ in range(60):
        try:
            if a not in seen:
                p = a.parent
                seen[a] = (p, p.getRoleName() if p is not None else None)
            a, role = seen[a]
        except Exception:
            break
        if a is None or role == "application":
            break
        out.append((a, role))
    return out


def clippers(s, acc, seen=None):
    """acc's ancestors that clip it, with how: [(rectangle, sideways only)]."""
    out = []
    for a, role in ancestors(acc, seen):
        if role in CLIPS:
            r = s.extents(a)
            if r[2] > 1 and r[3] > 1 and r[0] > -10000:
                out.append((r, CLIPS[role] == "sideways"))
    return out


def cut_off(s, root, cells_whole=True, skip=()):
    """
    What below root is not shown whole: a text outside its widget, a widget
    or a list's cell outside what clips it; with cells_whole, a cell's text
    outside the cell too (else the list may shorten it with an ellipsis,
    which the accessibility layer does not tell).  Widgets within one of
    the skip roles are not looked at (a canvas's items tell no extents of
    their texts).
    """
    found = []
    seen = {}
    for a in s.find_all(root):
        try:
            role = a.getRoleName()
        except Exception:
            continue
        if role not in TEXT_ROLES and role != "table cell" or any(r in skip for _, r in ancestors(a, seen) if skip):
            continue
        box = s.extents(a)
        what = "%s %r" % (role, a.name)
        text = text_box(s, a) if role in TEXT_ROLES or cells_whole else None
        if text is not None and text[2] > 0:
            limit = box
            if role == "spin button":
                limit = (box[0] + SPIN_TEXT_LEFT, box[1], box[2] - SPIN_TEXT_LEFT - SPIN_TEXT_RIGHT, box[3])
            if not inside(text, limit):
                found.append("%s: its text %s outside it %s" % (what, text, box))
                continue
            box = text
        elif role != "table cell" or not a.name:
            continue
        for clip, sideways in clippers(s, a, seen):
            if not inside(box, clip, sideways):
                found.append("%s: %s cut off by %s" % (what, box, clip))
                break
    return found


def check_whole(s, root, where, size, skip=()):
    """Soft check that root shows every text whole; at the default size a list may ellipsize its cells."""
    cut = cut_off(s, root, cells_whole=size is not None, skip=skip)
    s.check(not cut, "%s shows every text whole: %s" % (where, cut))


def check_within(s, win, main, what):
    s.check(main.x <= win.x and main.y <= win.y and win.x + win.w <= main.x + main.w and
            win.y + win.h <= main.y + main.h,
            "%s %dx%d+%d+%d within the main window %dx%d+%d+%d"
            % ((what, win.w, win.h, win.x, win.y, main.w, main.h, main.x, main.y)))


def sized_case(prefix):
    """Registers fn once per size, as prefix + the size's name, called with the size."""
    def register(fn):
        for name, size in SIZES:
            def run(s, fn=fn, size=size):
                fn(s, size)
            run.__name__ = prefix + name
            case(run)
        return fn
    return register


def slug(text):
    return re.sub(r"\W+", "-", text).strip("-").lower()


# A VM as the new-VM wizard leaves it, in a folder named after it.
WIZARD_VM = """ide0:0.present = "TRUE"
ide0:0.fileName = "Wizard VM.rydk"
ide1:0.present = "TRUE"
ide1:0.deviceType = "atapi-cdrom"
ide1:0.fileName = "/dev/cdrom"
ethernet0.present = "TRUE"
ethernet0.connectionType = "nat"
sound.present = "TRUE"
usb.present = "TRUE"
"""


def open_wizard_vm(s, size):
    cfg = s.write_vm("Wizard VM", "Wizard VM", extra=WIZARD_VM)
    d = os.path.dirname(cfg)
    with open(os.path.join(d, "Wizard VM.rydk"), "w") as f:
        f.write(cases.FLAT_DISK)
    with open(os.path.join(d, "disk-flat.rydk"), "wb") as f:
        f.truncate(2048 * 512)
    main = start_at(s, size, [cfg])
    s.wait_window(cases.vm_title("Wizard VM"), "main window titled with the VM")
    return cfg, main, s.top(cases.vm_title("Wizard VM"))


@sized_case("LayoutSummary")
def layout_summary(s, size):
    cfg, main, frame = open_wizard_vm(s, size)
    until(lambda: s.dead_check() or cases.summary_value(s, frame, "State:") not in (None, "XXX"),
          STEP_S, "the summary filled in")
    s.find("table cell", re.compile(r"^Using drive /dev/cdrom"), root=frame, what="the CD-ROM's row")
    s.shot("summary")
    # Where the page is too narrow the device list gives way, its texts ellipsized.
    check_whole(s, frame, "the VM's summary", size)
    s.check(cases.summary_value(s, frame, "Configuration file:") == cfg,
            "the summary names the whole configuration file: %r" % cases.summary_value(s, frame,
                                                                                    "Configuration file:"))
    # Every item of the toolbar on it, none left to its overflow menu.
    bar = s.find("tool bar", root=frame)
    items = [a for a in s.find_all(bar, shown=False)
             if a.getRoleName() in ("push button", "toggle button") and s.extents(a)[2] > 1]
    s.check(items, "the toolbar has items")
    for a in items:
        x, y, w, h = s.extents(a)
        s.check(x > -10000 and main.x <= x and x + w <= main.x + main.w,
                "toolbar item %r on the toolbar within the window: %dx%d+%d+%d" % (a.name, w, h, x, y))


@sized_case("LayoutSettings")
def layout_settings(s, size):
    cfg = s.write_vm("every", "Every Page VM", extra=cases.EVERY_DEVICE)
    d = os.path.dirname(cfg)
    with open(os.path.join(d, "disk.rydk"), "w") as f:
        f.write(cases.FLAT_DISK)
    for name, length in (("disk-flat.rydk", 2048 * 512), ("floppy.flp", 1474560), ("cd.iso", 2048 * 16)):
        with open(os.path.join(d, name), "wb") as f:
            f.truncate(length)
    main = start_at(s, size, [cfg])
    s.wait_window(cases.vm_title("Every Page VM"), "main window titled with the VM")
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.find("table cell", "Memory", root=dlg)
    for tab in ("Hardware", "Options"):
        s.click(s.find("page tab", tab, root=dlg))
        rows = until(lambda: cases.list_rows(s, dlg), STEP_S, "the %s list's rows" % tab)
        for i, row in enumerate(rows):
            name = row.name
            s.click(row)
            until(lambda: s.dead_check() or row.getState().contains(s.atspi.STATE_SELECTED), STEP_S,
                  "the %s row %r selected" % (tab, name))
            s.shot("%s-%d-%s" % (tab.lower(), i, slug(name)))
            check_within(s, s.window(r"^Virtual Machine Settings"), main,
                         "the settings dialog on %s > %s" % (tab, name))
            check_whole(s, dlg, "the settings page %s > %s" % (tab, name), size)
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the settings dialog closed by Cancel")


@sized_case("LayoutDiskCapacity")
def layout_disk_capacity(s, size):
    cfg, main, frame = open_wizard_vm(s, size)
    win, dlg, wwin, wiz = cases.open_add_hardware(s)
    s.click(s.find("table cell", "Hard Disk", root=wiz))
    s.click(s.button(wiz, "Next"))
    s.find("radio button", "Create a new virtual disk", root=wiz)
    s.click(s.button(wiz, "Next"))
    s.find("label", "Select a Disk Type", root=wiz)
    s.click(s.button(wiz, "Next"))
    s.find("label", "Specify Disk Capacity", root=wiz)
    split = s.find("check box", "Split disk into 2GB files", root=wiz)
    s.shot("disk-capacity")
    check_whole(s, wiz, "the disk capacity page", size)
    x, y, w, h = s.extents(split)
    wx, wy, ww, wh = s.extents(wiz)
    s.check(inside((x, y, w, h), (wx, wy, ww, wh)), "the split check box %s within the wizard %s"
            % ((x, y, w, h), (wx, wy, ww, wh)))
    check_within(s, s.window(r"^Add Hardware Wizard$"), main, "the add-hardware wizard")
    check_within(s, s.window(r"^Virtual Machine Settings"), main, "the settings dialog")
    s.click(s.button(wiz, "Cancel"))
    s.wait_gone(wwin, "the wizard closed by Cancel")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the settings dialog closed by Cancel")


def type_top(s, win, spin):
    """Types the longest value a spin button takes, the top of its range, as a user would; the text."""
    upper = str(int(spin.queryValue().maximumValue))
    s.click(spin)
    s.key("ctrl+a", win=win)
    s.type_text(upper, win=win)
    until(lambda: s.dead_check() or spin.queryText().getText(0, -1) == upper, STEP_S, "%s typed" % upper)
    return upper


def check_recommendations(s, root, where):
    """The memory control's most recommended size is one the control takes, and its blue mark shows."""
    spin = s.find("spin button", root=root)
    top = int(spin.queryValue().maximumValue)
    legend = s.find("label", re.compile(r"^Maximum recommended memory:"), root=root)
    ly = s.extents(legend)[1] + s.extents(legend)[3] // 2
    values = [a for a in s.find_all(root, "label") if re.match(r"^(\d+MB|Unlimited)$", a.name or "")]
    s.require(values, "the value labels of %s" % where)
    value = min(values, key=lambda a: abs(s.extents(a)[1] + s.extents(a)[3] // 2 - ly)).name
    s.note("%s: maximum recommended %s, the control takes up to %d MB" % (where, value, top))
    s.check(value != "Unlimited" and int(value[:-2]) <= top,
            "%s recommends at most what can be chosen: %s of at most %d MB" % (where, value, top))
    x, y, w, h = s.extents(s.find("slider", root=root))
    s.check(cases.colour_share(s, x, y, w, h, BLUE) > 0, "%s shows the blue mark on its slider" % where)


@sized_case("LayoutMemory")
def layout_memory(s, size):
    cfg, main, frame = open_wizard_vm(s, size)
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.click(s.find("table cell", "Memory", root=dlg))
    spin = s.find("spin button", root=dlg)
    until(lambda: s.dead_check() or spin.queryText().getText(0, -1) == "64", STEP_S, "the memory page")
    until(lambda: s.dead_check() or "XXX" not in s.texts(dlg), STEP_S, "the host's figures on the memory page")
    check_recommendations(s, dlg, "the settings' memory page")
    upper = type_top(s, win, spin)
    s.shot("vm-memory")
    check_whole(s, dlg, "the VM's memory page with %s typed" % upper, size)
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the settings dialog closed by Cancel")

    before = [w.id for w in s.windows()]
    choose(s, "Edit", "Preferences")
    pwin, prefs = s.new_window(before, "Preferences window")
    s.click(s.find("page tab", "Memory", root=prefs))
    spin = s.find("spin button", root=prefs)
    until(lambda: s.dead_check() or spin.queryText().getText(0, -1) not in ("", "192"), STEP_S,
          "the host's reserved memory in the field")
    mb = s.find("label", "MB", root=prefs)
    s.click(spin)
    s.key("End", win=pwin)
    s.shot("prefs-memory")
    check_whole(s, prefs, "the preferences' Memory page", size)
    sx, sy, sw, sh = s.extents(spin)
    mx, my, mw, mh = s.extents(mb)
    s.check(mx >= sx + sw, "MB %s beside the field %s, not over it" % ((mx, my, mw, mh), (sx, sy, sw, sh)))
    check_within(s, pwin, main, "the preferences window")
    s.click(s.button(prefs, "Close"))
    s.wait_gone(pwin, "the preferences closed by Close")


@sized_case("LayoutHostMemory")
def layout_host_memory(s, size):
    # A server's settings (the local host offers none), its Memory page at the longest size.
    place_at(s, size)
    frame, _ = cases.connect_to_server(s)
    main = s.main_window()
    before = [w.id for w in s.windows()]
    s.click(s.find("push button", "Edit host settings", root=frame))
    win, dlg = s.new_window(before, "Host Settings window")
    s.click(s.find("page tab", "Memory", root=dlg))
    spin = s.find("spin button", root=dlg)
    upper = type_top(s, win, spin)
    s.shot("host-memory")
    check_whole(s, dlg, "the host's Memory page with %s typed" % upper, size)
    check_within(s, win, main, "the host settings window")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the host settings closed by Cancel")
