"""
Journey cases on a 640x480 screen, smaller than the main window's default
size: the Settings window fits it, its OK in reach of the pointer.
"""
import cases

VGA = (640, 480)


def vga_screen(fn):
    fn.screen = VGA
    return cases.case(fn)


def check_on_screen(s, place, what):
    x, y, w, h = place
    s.check(x >= 0 and y >= 0 and x + w <= VGA[0] and y + h <= VGA[1],
            "%s within the %dx%d screen: %s" % ((what,) + VGA + (place,)))


@vga_screen
def SettingsOnASmallScreen(s):
    cfg, frame = cases.open_vm(s, "vga", "Small Screen VM")
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    check_on_screen(s, (win.x, win.y, win.w, win.h), "the Settings window")
    ok = s.button(dlg, "OK")
    check_on_screen(s, s.extents(ok), "the Settings window's OK")
    s.click(s.find("table cell", "Memory", root=dlg))
    s.shot("settings-memory")
    s.click(s.find("page tab", "Options", root=dlg))
    s.click(s.find("table cell", "General", root=dlg))
    s.shot("settings-general")
    # Reached by the pointer, OK saves (nothing changed) and closes the window.
    s.click(ok)
    s.wait_gone(win, "the Settings window closed by OK")
