"""
The settings dialog after the add-hardware wizard added a device, at the
main window's default size (800x600, a small screen): it grows for the
device's name and page, and stays within the main window with its buttons
in reach; the new device's page shows its texts whole, as every page before
the add.
"""
import os
import re

import cases
from cases_layout import cut_off, inside, start_at
from harness import STEP_S, until

# Each kind the wizard offers that grows the dialog: its row in the
# wizard's list, what its pages ask for after the first Next ("page": a
# page's title to wait for, "radio": a choice, "type": the text of the
# page's entry, a file name being the VM's folder's; "next": Next), and the
# Hardware list's row of the new device.  Finish ends each.  (A second
# floppy drive's row and page are those of the first: the dialog keeps its
# size.)
KINDS = (
    ("Cdrom", "DVD/CD-ROM Drive", (("radio", "Use ISO image"), ("next",), ("type", "new.iso")),
     r"^DVD/CD-ROM \(IDE 0:0\)$"),
    ("HardDisk", "Hard Disk", None, r"^Hard Disk \("),
    ("Ethernet", "Ethernet Adapter", (("page", "Network Type"),), r"^Network Adapter$"),
    ("Sound", "Sound Adapter", (("page", "Sound"),), r"^Sound Adapter$"),
    ("Usb", "USB Controller", (("page", "USB"),), r"^USB Controller$"),
    ("Serial", "Serial Port", (("page", "Serial Port Type"), ("next",), ("page", "Select a Physical Serial Port")),
     r"^Serial Port 1$"),
    ("Parallel", "Parallel Port", (("page", "Parallel Port Type"), ("next",),
                                   ("page", re.compile(r"^Select a Physical Parallel Port")), ("type", "/dev/parport0")),
     r"^Parallel Port 1$"),
    ("GenericScsi", "Generic SCSI Device", (("page", "Choose SCSI device"), ("type", "/dev/sg0")),
     r"^Generic SCSI \(SCSI 0:0\)$"),
)
DIALOG_BUTTONS = ("Add...", "Remove", "Help", "Cancel", "OK")


def settings_window(s):
    return s.window(r"^Virtual Machine Settings")


def check_in_reach(s, dlg, main, what):
    """The dialog within the main window, and each of its own buttons with it."""
    win = settings_window(s)
    area = (main.x, main.y, main.w, main.h)
    out = ["%s %s" % (n, s.extents(b)) for n, b in zip(DIALOG_BUTTONS, s.buttons(dlg, *DIALOG_BUTTONS))
           if not inside(s.extents(b), area)]
    s.check(inside((win.x, win.y, win.w, win.h), area) and not out,
            "%s %dx%d+%d+%d within the main window %dx%d+%d+%d, its buttons too (not: %s)"
            % ((what, win.w, win.h, win.x, win.y, main.w, main.h, main.x, main.y, out)))


def check_page_whole(s, dlg, where):
    """
    The page shown has its texts whole, none cut off by the page area (a
    scrolled page may go on below, never to its side).  An entry scrolls a
    text longer than itself (a path), and a summary longer than its fixed
    column ends in an ellipsis: neither counts.
    """
    cut = [c for c in cut_off(s, dlg, cells_whole=False) if not c.startswith("text ")]
    s.check(not cut, "%s shows every text whole: %s" % (where, cut))


def add_by_wizard(s, dlg, d, row, steps):
    """Settings > Add...: a device of the wizard's row, through the steps, then Finish."""
    wwin, wiz = cases.add_hardware(s, dlg)
    if steps is None:
        cases.create_disk(s, wwin, wiz)
        return
    s.click(s.find("table cell", row, root=wiz))
    s.click(s.button(wiz, "Next"))
    for step in steps:
        if step[0] == "page":
            s.find("label", step[1], root=wiz)
        elif step[0] == "radio":
            radio = s.find("radio button", step[1], root=wiz)
            s.click(radio)
            until(lambda: s.dead_check() or radio.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
                  "%s chosen" % step[1])
        elif step[0] == "type":
            cases.retype(s, wwin, s.find("text", root=wiz), os.path.join(d, step[1]))
        else:
            s.click(s.button(wiz, "Next"))
    s.shot("wizard-%s" % re.sub(r"\W+", "-", row).strip("-").lower())
    s.click(s.button(wiz, "Finish"))
    s.wait_gone(wwin, "the wizard closed by Finish", timeout=20)


def in_reach_after_adding(kind, row, steps, new_row):
    def run(s):
        # The VM the dialog opens smallest for: it grows most with the add.
        cfg = s.write_vm("small", "Small VM")
        d = os.path.dirname(cfg)
        with open(os.path.join(d, "new.iso"), "wb") as f:
            f.truncate(2048 * 16)
        main = start_at(s, None, [cfg])
        s.wait_window(cases.vm_title("Small VM"), "main window titled with the VM")
        before = [w.id for w in s.windows()]
        cases.choose(s, "VM", "Settings")
        win, dlg = s.new_window(before, "Virtual Machine Settings window")
        s.find("table cell", "Memory", root=dlg)
        opened = settings_window(s)
        check_in_reach(s, dlg, main, "the settings dialog as it opened")
        add_by_wizard(s, dlg, d, row, steps)
        pattern = re.compile(new_row)

        def listed():
            s.dead_check()
            rows = cases.list_rows(s, dlg)
            return rows if any(pattern.search(c.name) for c in rows) else None
        rows = until(listed, STEP_S, "the new device's row %s" % new_row)
        # Each row's page in turn, the new device's last: the dialog keeps to the size it took for them all.
        rows.sort(key=lambda c: bool(pattern.search(c.name)))
        for r in rows:
            name = r.name
            s.click(r)
            until(lambda: s.dead_check() or r.getState().contains(s.atspi.STATE_SELECTED), STEP_S,
                  "the row %r selected" % name)
            check_in_reach(s, dlg, main, "the settings dialog on %r after the add" % name)
        s.shot("added")
        s.note("the settings dialog %s as it opened, %s with the %s" % (opened, settings_window(s), name))
        check_page_whole(s, dlg, "the new device's page %r" % name)
        s.click(s.button(dlg, "OK"))
        s.wait_gone(win, "the settings dialog closed by OK once saved")
        bad = cases.log_failures(s)
        s.check(not bad, "no failures logged: %s" % bad)
    run.__name__ = "SettingsInReachAfterAdding%s" % kind
    return run


for _kind in KINDS:
    cases.case(in_reach_after_adding(*_kind))
