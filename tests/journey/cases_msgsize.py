"""
Journey cases of the message boxes' size on a small screen (800x600): a
long message is as tall as its text, with no empty band between its last
line and the buttons, and a message too long for the screen scrolls
within it.
"""
import os

import cases
import cases_shell
from cases_layout import check_whole, text_box
from harness import STEP_S, until

SMALL = (800, 600)
# Between a message's last line and its buttons, in the journey's theme: the
# scroller's spacing (3), the margin around the body (10), the separator (2)
# and the margin above the buttons (10).
BELOW_TEXT = 3 + 10 + 2 + 10


def small_screen(fn):
    fn.screen = SMALL
    return cases.case(fn)


def check_on_screen(s, win, what):
    x, y, w, h = win.x, win.y, win.w, win.h
    s.check(x >= 0 and y >= 0 and x + w <= SMALL[0] and y + h <= SMALL[1],
            "%s within the %dx%d screen: %s" % ((what,) + SMALL + (win,)))


def message_label(s, box, start):
    """The message's label: the one whose text starts with start."""
    return until(lambda: s.dead_check() or next((a for a in s.find_all(box, "label")
                                                 if (a.name or "").startswith(start)), None),
                 STEP_S, "the message %r..." % start)


def scroll_bars(s, box):
    return s.find_all(box, "scroll bar")


@small_screen
def LongMessageIsAsTallAsItsText(s):
    # A message of some ten lines that names two paths.
    frame, win, box = cases_shell.power_on_without_the_debug_program(s)
    label = message_label(s, box, "Unable to change virtual machine power state")
    ok = s.button(box, "OK")
    s.shot("long-message")
    check_on_screen(s, win, "the message box")
    check_whole(s, box, "the message box", None)
    s.check(not scroll_bars(s, box), "the whole message shows without a scroll bar")
    tx, ty, tw, th = text_box(s, label)
    below = s.extents(ok)[1] - (ty + th)
    s.check(th > 0 and 0 < below <= BELOW_TEXT + 1,
            "no more than %d pixels between the last line and the buttons: %d (text %s, box %s)"
            % (BELOW_TEXT, below, (tx, ty, tw, th), win))
    s.click(ok)
    s.wait_gone(win, "the message closed by OK")
    cases.wait_state(s, frame, "Powered Off")


@small_screen
def VeryLongMessageScrollsWithinTheScreen(s):
    # A configuration deep below folders of long names, which is not there:
    # the message names all of its path.
    parts = ["folder-%02d-%s" % (i, "x" * 180) for i in range(14)]
    cfg = os.path.join(s.vms, *parts, "gone.ryx")
    s.require(len(cfg) > 2500, "a path of some thousands of characters: %d" % len(cfg))
    os.makedirs(os.path.dirname(cfg))
    s.start_console([cfg])
    win, box = s.new_window([], "the message that the configuration cannot be opened",
                            besides=cases.TITLE)
    label = message_label(s, box, "Unable to open")
    ok = s.button(box, "OK")
    s.shot("very-long-message")
    check_on_screen(s, win, "the message box")
    s.check(win.w <= 2 * SMALL[0] // 3, "the message box at most two thirds of the screen wide: %s" % win)
    bars = scroll_bars(s, box)
    s.check(bars, "the message scrolls")
    # It goes on below what the box shows; its lines, the scroll bar and the
    # button lie within the box.
    tx, ty, tw, th = text_box(s, label)
    s.check(win.x <= tx and tx + tw <= win.x + win.w and ty >= win.y,
            "the message's lines within the box: %s, box %s" % ((tx, ty, tw, th), win))
    for what, acc in [("the scroll bar", b) for b in bars] + [("OK", ok)]:
        x, y, w, h = s.extents(acc)
        s.check(win.x <= x and x + w <= win.x + win.w and win.y <= y and y + h <= win.y + win.h,
                "%s within the box: %s, box %s" % (what, (x, y, w, h), win))
    s.click(ok)
    s.wait_gone(win, "the message closed by OK")
    s.require(s.main_window(), "the main window answers after the message closed")
