"""
Power states as a user meets them: every place that tells a VM's state
tells the same one after each power step, and a running VM's console page
shows the guest.
"""
import re

import cases
from cases import case, until, Failure, STEP_S

# What each state shows: the summary's "State:", the pressed toolbar toggle,
# the power entries a user can choose (toolbar and VM > Power alike) and
# whether the console can be used (its page and Full Screen).
EXPECTED = {
    "Powered On": {"choosable": {"off", "suspend", "reset"}, "console": True},
    "Powered Off": {"choosable": {"on"}, "console": False},
    "Suspended": {"choosable": {"on"}, "console": False},
}
# The entries of VM > Power by what they do (mnemonics dropped): the
# configured kind above the separator, the other kind below it; an entry
# of the current state reads that state.
ENTRIES = {
    "on": r"^(Start Up Guest|Power On|Resume Guest( \(P\))?|Resume( \(P\))?|Powered On)$",
    "off": r"^(Shut Down Guest|Power Off|Powered Off)$",
    "suspend": r"^(Suspend Guest|Suspend|Suspended)$",
    "reset": r"^(Restart Guest|Reset)$",
}
TOOLS = {"on": cases.POWER_ON, "off": cases.POWER_OFF, "suspend": cases.SUSPEND,
         "reset": r"^(Restart|Reset)$"}


def kind_of(name):
    plain = (name or "").replace("_", "")
    for kind, pattern in ENTRIES.items():
        if re.search(pattern, plain):
            return kind
    return None


def checked(s, acc):
    return acc.getState().contains(s.atspi.STATE_CHECKED)


def summary_state(s, frame):
    """The summary's "State:" text, read whether or not the summary page is current."""
    keys = s.find_all(frame, "label", "State:", shown=False)
    if not keys:
        return None
    kx, ky, kw, kh = s.extents(keys[0])
    for a in s.find_all(frame, "label", shown=False):
        x, y, w, h = s.extents(a)
        if a.name and a.name != "State:" and abs(y - ky) <= 2 and x > kx + kw - 2:
            return a.name
    return None


def summary_shown(s, frame):
    return bool(s.find_all(frame, "label", "State:"))


def status_text(s, frame):
    """The status bar's text: the labels below the tab area."""
    notebook = s.find("page tab list", root=frame)
    _, ny, _, nh = s.extents(notebook)
    return " ".join(a.name for a in s.find_all(frame, "label")
                    if a.name and s.extents(a)[1] >= ny + nh)


def power_menu(s):
    """VM > Power's entries as (kind, label, sensitive, checked), the menu closed again."""
    menu, win = cases.open_menu(s, "VM", "Power")
    items = until(lambda: cases.children(s, menu, cases.ITEM_ROLES) or None, STEP_S,
                  "entries of VM > Power")
    rows = [(kind_of(a.name), a.name, cases.sensitive(s, a), checked(s, a)) for a in items]
    s.key("Escape")
    s.key("Escape")
    s.wait_gone(win, "VM > Power closed by Escape")
    return rows


def guest_shown(s, frame):
    notebook = s.find("page tab list", root=frame)
    x, y, w, h = s.extents(notebook)
    return cases.colour_share(s, x, y, w, h, cases.GUEST_COLOUR) > 0.2


def settled(s, frame, state):
    """The toolbar shows state and, for a running VM, the console page shows the guest."""
    s.dead_check()
    if cases.power_state(s, frame) != state:
        return False
    # The toggles are set from the model at once; the rest follows its signals.
    if summary_state(s, frame) != state:
        return False
    return not EXPECTED[state]["console"] or guest_shown(s, frame)


def calm(s):
    """The pointer off the window, its tooltip gone: a screenshot shows the window alone."""
    s.pointer_to(1270, 1010)
    try:
        until(lambda: not any(w.popup for w in s.windows()), 3, "tooltips gone")
    except Failure:
        pass


def check_labels(s, frame, state, step):
    """Every place that tells the VM's state, after step."""
    try:
        until(lambda: settled(s, frame, state), 20, "%s shown after %s" % (state, step))
    except Failure as e:
        s.check(False, str(e))
    calm(s)
    s.shot(re.sub(r"\W+", "-", step.lower()).strip("-"))
    want = EXPECTED[state]
    shown = summary_state(s, frame)
    s.check(shown == state, "after %s the summary says %r, not %r" % (step, shown, state))
    bar = cases.power_state(s, frame)
    s.check(bar == state, "after %s the power toolbar shows %r, not %r" % (step, bar, state))
    tabs = s.find_all(frame, "page tab", "States VM")
    s.check(len(tabs) == 1, "after %s the tab is still titled with the VM's name" % step)

    tools = {k: cases.tool(s, frame, p) for k, p in TOOLS.items()}
    choosable = {k for k, b in tools.items() if cases.sensitive(s, b)}
    s.check(choosable == want["choosable"],
            "after %s the toolbar offers %s, not %s" % (step, sorted(choosable),
                                                         sorted(want["choosable"])))
    if state == "Suspended":
        label = tools["on"].name
        s.check(label == "Resume", "a suspended VM's power-on toggle reads Resume: %r" % label)

    console = want["console"]
    s.check(summary_shown(s, frame) != console,
            "after %s the %s page is current" % (step, "console" if console else "summary"))
    if console:
        s.check(guest_shown(s, frame), "after %s the console page shows the guest" % step)
    # The console view can be chosen only while the VM runs (its toggle may sit in the overflow).
    bar = s.find("tool bar", root=frame)
    views = s.find_all(bar, "toggle button", "Console", shown=False)
    s.check(len(views) == 1 and cases.sensitive(s, views[0]) == console,
            "after %s the Console view can%s be chosen" % (step, "" if console else " not"))
    full = cases.tool(s, frame, r"^Full Screen$")
    s.check(cases.sensitive(s, full) == console,
            "after %s Full Screen can%s be chosen" % (step, "" if console else " not"))

    status = status_text(s, frame)
    s.check(("Tools" in status) == (state == "Powered On"),
            "after %s the status bar reads %r" % (step, status))

    rows = power_menu(s)
    unknown = [r[1] for r in rows if r[0] is None]
    s.check(not unknown, "VM > Power has only power entries: %s" % unknown)
    for kind in ("on", "off", "suspend", "reset"):
        mine = [r for r in rows if r[0] == kind]
        s.check(len(mine) == 2, "VM > Power has two %s entries: %s" % (kind, mine))
        for _, label, sens, _ in mine:
            s.check(sens == (kind in want["choosable"]),
                    "after %s VM > Power > %s can%s be chosen" %
                    (step, label, "" if kind in want["choosable"] else " not"))
    current = {"Powered On": "on", "Powered Off": "off", "Suspended": "suspend"}[state]
    ticked = [r for r in rows if r[3]]
    s.check(sorted({r[0] for r in ticked}) == [current] and all(r[1] == state for r in ticked),
            "after %s VM > Power ticks %s, not the %s entries reading %r" % (step, ticked, current, state))


def choose_power(s, pattern):
    """Chooses the entry of VM > Power whose label matches pattern, by clicks."""
    menu, win = cases.open_menu(s, "VM", "Power")
    item = s.find(None, re.compile(pattern), root=menu)
    s.require(cases.sensitive(s, item), "VM > Power > %s can be chosen" % item.name)
    s.click(item)


def logged(s, text):
    try:
        with open(s.log_file) as f:
            return text in f.read()
    except OSError:
        return False


def press(s, frame, pattern, before_state):
    """Presses a power toggle once the state before it is shown."""
    cases.wait_state(s, frame, before_state)
    cases.press_tool(s, frame, pattern)


@case
def PowerStatesAgree(s):
    cfg, frame = cases.open_vm(s, "states", "States VM", env={"QARSEN_RYXSTUB_SCREEN": "640x480"})
    check_labels(s, frame, "Powered Off", "opening")

    press(s, frame, cases.POWER_ON, "Powered Off")
    check_labels(s, frame, "Powered On", "Power On")
    first = cases.stub_pids(s)

    press(s, frame, cases.SUSPEND, "Powered On")
    check_labels(s, frame, "Suspended", "Suspend")
    until(lambda: all(cases.pid_gone(p) for p in first), 20, "end of the suspended VM's program")

    press(s, frame, cases.POWER_ON, "Suspended")
    check_labels(s, frame, "Powered On", "Resume")
    s.check(len(cases.stub_pids(s)) == len(first) + 1, "Resume started the VM program again")

    # A restart of the guest: asked first, then the same VM runs on.
    running = cases.stub_pids(s)
    before = [w.id for w in s.windows()]
    press(s, frame, TOOLS["reset"], "Powered On")
    win, dlg = s.new_window(before, "restart question")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "restart question closed by its OK button")
    # The host services log the request; the toolbar then passes through it and back.
    until(lambda: s.dead_check() or logged(s, "to reset with option"), STEP_S, "the restart asked for")
    check_labels(s, frame, "Powered On", "Restart")
    s.check(cases.stub_pids(s) == running and not cases.pid_gone(running[-1]),
            "the restarted VM is the same VM program, still running")

    before = [w.id for w in s.windows()]
    press(s, frame, cases.POWER_OFF, "Powered On")
    cases.answer_power_off(s, before)
    check_labels(s, frame, "Powered Off", "Power Off")

    press(s, frame, cases.POWER_ON, "Powered Off")
    check_labels(s, frame, "Powered On", "Power On again")

    press(s, frame, cases.SUSPEND, "Powered On")
    check_labels(s, frame, "Suspended", "Suspend again")

    # The menu's entries do what the toolbar's do: the other kind of resume, then power off.
    choose_power(s, r"^Resume$")
    check_labels(s, frame, "Powered On", "VM > Power > Resume")
    before = [w.id for w in s.windows()]
    choose_power(s, r"^Power Off$")
    cases.answer_power_off(s, before)
    check_labels(s, frame, "Powered Off", "VM > Power > Power Off")
    until(lambda: all(cases.pid_gone(p) for p in cases.stub_pids(s)), 20,
          "end of every VM program the case started")

