"""
Journey cases on a 640x480 screen, smaller than the main window's default
size: the Settings and Preferences windows fit it, their OK and Close in
reach of the pointer and every control in reach of the keyboard.
"""
import cases
from harness import STEP_S, until

VGA = (640, 480)


def vga_screen(fn):
    fn.screen = VGA
    return cases.case(fn)


def check_on_screen(s, place, what):
    x, y, w, h = place
    s.check(x >= 0 and y >= 0 and x + w <= VGA[0] and y + h <= VGA[1],
            "%s within the %dx%d screen: %s" % ((what,) + VGA + (place,)))


def open_on_screen(s, menu, item, title, button):
    """menu > item: its window, accessible and button, checked to be on the screen."""
    before = [w.id for w in s.windows()]
    cases.choose(s, menu, item)
    win, dlg = s.new_window(before, "%s window" % title)
    check_on_screen(s, (win.x, win.y, win.w, win.h), "the %s window" % title)
    b = s.button(dlg, button)
    check_on_screen(s, s.extents(b), "the %s window's %s" % (title, button))
    return win, dlg, b


def drawn(s, win, act, done=lambda: True):
    """act, then a wait for the window to be drawn anew, done, and to stay as drawn."""
    shape = (win.x, win.y, win.w, win.h)
    last = [s.xs.capture(*shape)[2]]
    act()
    until(lambda: s.dead_check() or s.xs.capture(*shape)[2] != last[0], STEP_S, "the window drawn anew")

    def settled():
        now = s.xs.capture(*shape)[2]
        same, last[0] = now == last[0], now
        return same and done()
    until(lambda: s.dead_check() or settled(), STEP_S, "the window drawn")


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


@vga_screen
def SettingsOnASmallScreen(s):
    cfg, frame = cases.open_vm(s, "vga", "Small Screen VM")
    win, dlg, ok = open_on_screen(s, "VM", "Settings", "Virtual Machine Settings", "OK")
    s.click(s.find("table cell", "Memory", root=dlg))
    s.shot("settings-memory")
    s.click(s.find("page tab", "Options", root=dlg))
    s.click(s.find("table cell", "General", root=dlg))
    s.shot("settings-general")
    # A page wider than the room left beside the list scrolls within the window, not past its edge.
    for pane in s.find_all(dlg, "scroll pane"):
        check_on_screen(s, s.extents(pane), "the Settings window's %s" % s.describe(pane))
    # Reached by the pointer, OK saves (nothing changed) and closes the window.
    s.click(ok)
    s.wait_gone(win, "the Settings window closed by OK")


@vga_screen
def PreferencesOnASmallScreen(s):
    s.start_console()
    win, dlg, close = open_on_screen(s, "Edit", "Preferences", "Preferences", "Close")
    for tab in s.find_all(dlg, "page tab"):
        if not tab.getState().contains(s.atspi.STATE_SELECTED):
            drawn(s, win, lambda: s.click(tab))
        s.shot("preferences-" + tab.name.lower().replace(" ", "-"))
    # The Display page is the tallest: it scrolls, and the keyboard brings its last choice into view.
    display = s.find("page tab", "Display", root=dlg)
    s.click(display)
    pane = s.find("scroll pane", root=display)
    last = s.find_all(display, "radio button", "Don't resize", shown=False)
    s.require(last, "the Display page's last choice")
    s.check(not inside(s.extents(last[0]), s.extents(pane)), "the page's last choice out of view at first")
    drawn(s, win, lambda: s.click(s.find("radio button", "Resize host", root=display)))
    drawn(s, win, lambda: s.key("Down", "Down", win=win),
          lambda: last[0].getState().contains(s.atspi.STATE_CHECKED))
    s.shot("preferences-display-scrolled")
    s.check(inside(s.extents(last[0]), s.extents(pane)), "the choice made scrolled into view: %s in %s"
            % (s.extents(last[0]), s.extents(pane)))
    s.click(close)
    s.wait_gone(win, "the Preferences window closed by Close")
