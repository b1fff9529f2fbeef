"""
Power states as a user meets them: every place that tells a VM's state
tells the same one after each power step, and a running VM's console page
shows the guest.
"""
import os
import re
import shutil

import cases
from cases import case, until, Failure, STEP_S

# What each state shows: the summary's "State:", the pressed toolbar toggle,
# the power entries a user can choose (toolbar and VM > Power alike) and
# whether the console can be used (its page, its view and Full Screen).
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
CURRENT = {"Powered On": "on", "Powered Off": "off", "Suspended": "suspend"}


def kind_of(name):
    plain = (name or "").replace("_", "")
    for kind, pattern in ENTRIES.items():
        if re.search(pattern, plain):
            return kind
    return None


def checked(s, acc):
    return acc.getState().contains(s.atspi.STATE_CHECKED)


class Window:
    """
    The parts of the main window that tell the state, found once (a walk of
    the whole window is a round trip per widget) and read afresh each time.
    """

    def __init__(self, s, frame):
        self.s, self.frame = s, frame
        self.bar = s.find("tool bar", root=frame)
        self.notebook = s.find("page tab list", root=frame)
        key = s.find("label", "State:", root=frame)
        kx, ky, kw, kh = s.extents(key)
        self.state = next(a for a in s.find_all(frame, "label")
                          if a.name and abs(s.extents(a)[1] - ky) <= 2 and s.extents(a)[0] > kx + kw - 2)
        self.summary = key
        while self.summary is not None and self.summary.getRoleName() != "scroll pane":
            self.summary = self.summary.parent
        _, ny, _, nh = s.extents(self.notebook)
        self.status = [a for a in s.find_all(frame, "label") if s.extents(a)[1] >= ny + nh]

    def tool(self, pattern):
        return self.s.find(None, re.compile(pattern), root=self.bar)

    def power_state(self):
        return cases.power_state(self.s, self.frame)

    def summary_state(self):
        """The summary's "State:" text, whether or not the summary page is current."""
        self.state.clear_cache()
        return self.state.name

    def summary_shown(self):
        self.summary.clear_cache()
        return self.s.placed(self.summary)

    def status_text(self):
        for a in self.status:
            a.clear_cache()
        return " ".join(a.name for a in self.status if a.name)

    def guest_shown(self):
        x, y, w, h = self.s.extents(self.notebook)
        return cases.colour_share(self.s, x, y, w, h, cases.GUEST_COLOUR) > 0.2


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


def settled(w, state):
    """The toolbar and the summary show state and, for a running VM, the console page the guest."""
    w.s.dead_check()
    if w.power_state() != state or w.summary_state() != state:
        return False
    return not EXPECTED[state]["console"] or w.guest_shown()


def calm(s):
    """The pointer off the window, its tooltip gone: a screenshot shows the window alone."""
    s.pointer_to(1270, 1010)
    try:
        until(lambda: not any(w.popup for w in s.windows()), 3, "tooltips gone")
    except Failure:
        pass


def check_labels(w, state, step):
    """Every place that tells the VM's state, after step."""
    s = w.s
    try:
        until(lambda: settled(w, state), 20, "%s shown after %s" % (state, step))
    except Failure as e:
        s.check(False, str(e))
    calm(s)
    s.shot(re.sub(r"\W+", "-", step.lower()).strip("-"))
    want = EXPECTED[state]
    shown = w.summary_state()
    s.check(shown == state, "after %s the summary says %r, not %r" % (step, shown, state))
    bar = w.power_state()
    s.check(bar == state, "after %s the power toolbar shows %r, not %r" % (step, bar, state))
    tabs = s.find_all(w.notebook, "page tab", "States VM")
    s.check(len(tabs) == 1, "after %s the tab is still titled with the VM's name" % step)

    tools = {k: w.tool(p) for k, p in TOOLS.items()}
    choosable = {k for k, b in tools.items() if cases.sensitive(s, b)}
    s.check(choosable == want["choosable"],
            "after %s the toolbar offers %s, not %s" % (step, sorted(choosable),
                                                         sorted(want["choosable"])))
    if state == "Suspended":
        label = tools["on"].name
        s.check(label == "Resume", "a suspended VM's power-on toggle reads Resume: %r" % label)

    console = want["console"]
    s.check(w.summary_shown() != console,
            "after %s the %s page is current" % (step, "console" if console else "summary"))
    if console:
        s.check(w.guest_shown(), "after %s the console page shows the guest" % step)
    # The console view can be chosen only while the VM runs (its toggle may sit in the overflow).
    views = s.find_all(w.bar, "toggle button", "Console", shown=False)
    s.check(len(views) == 1 and cases.sensitive(s, views[0]) == console,
            "after %s the Console view can%s be chosen" % (step, "" if console else " not"))
    s.check(cases.sensitive(s, w.tool(r"^Full Screen$")) == console,
            "after %s Full Screen can%s be chosen" % (step, "" if console else " not"))

    status = w.status_text()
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
    ticked = [r for r in rows if r[3]]
    s.check(sorted({r[0] for r in ticked}) == [CURRENT[state]] and all(r[1] == state for r in ticked),
            "after %s VM > Power ticks %s, not the %s entries reading %r"
            % (step, ticked, CURRENT[state], state))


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


def press(w, pattern, before_state):
    """Presses a power toggle once the state before it is shown."""
    cases.wait_state(w.s, w.frame, before_state)
    cases.press_tool(w.s, w.frame, pattern)


@case
def PowerStatesAgree(s):
    """On, suspend, resume, restart, off, on, suspend, then resume and off through the menu."""
    cfg, frame = cases.open_vm(s, "states", "States VM", env={"QARSEN_RYXSTUB_SCREEN": "640x480"})
    w = Window(s, frame)
    check_labels(w, "Powered Off", "opening")

    press(w, cases.POWER_ON, "Powered Off")
    check_labels(w, "Powered On", "Power On")
    first = cases.stub_pids(s)

    press(w, cases.SUSPEND, "Powered On")
    check_labels(w, "Suspended", "Suspend")
    until(lambda: all(cases.pid_gone(p) for p in first), 20, "end of the suspended VM's program")

    press(w, cases.POWER_ON, "Suspended")
    check_labels(w, "Powered On", "Resume")
    s.check(len(cases.stub_pids(s)) == len(first) + 1, "Resume started the VM program again")

    # A restart of the guest: asked first, then the same VM runs on.
    running = cases.stub_pids(s)
    before = [x.id for x in s.windows()]
    press(w, TOOLS["reset"], "Powered On")
    win, dlg = s.new_window(before, "restart question")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "restart question closed by its OK button")
    # The host services log the request; the toolbar then passes through it and back.
    until(lambda: s.dead_check() or logged(s, "to reset with option"), STEP_S, "the restart asked for")
    check_labels(w, "Powered On", "Restart")
    s.check(cases.stub_pids(s) == running and not cases.pid_gone(running[-1]),
            "the restarted VM is the same VM program, still running")

    before = [x.id for x in s.windows()]
    press(w, cases.POWER_OFF, "Powered On")
    cases.answer_power_off(s, before)
    check_labels(w, "Powered Off", "Power Off")

    press(w, cases.POWER_ON, "Powered Off")
    check_labels(w, "Powered On", "Power On again")

    press(w, cases.SUSPEND, "Powered On")
    check_labels(w, "Suspended", "Suspend again")

    # The menu's entries do what the toolbar's do: the other kind of resume, then power off.
    choose_power(s, r"^Resume$")
    check_labels(w, "Powered On", "VM > Power > Resume")
    before = [x.id for x in s.windows()]
    choose_power(s, r"^Power Off$")
    cases.answer_power_off(s, before)
    check_labels(w, "Powered Off", "VM > Power > Power Off")
    until(lambda: all(cases.pid_gone(p) for p in cases.stub_pids(s)), 20,
          "end of every VM program the case started")


@case
def PowerStatesOfASuspendedVM(s):
    """A VM suspended in an earlier run opens suspended and resumes to its console."""
    # Its saved state beside it, named by its configuration.
    cfg = s.write_vm("kept", "States VM", extra='checkpoint.vmState = "kept.ryss"\n')
    open(os.path.join(os.path.dirname(cfg), "kept.ryss"), "w").close()
    s.start_console([cfg], env={"QARSEN_RYXSTUB_SCREEN": "640x480"})
    s.wait_window(cases.vm_title("States VM"), "main window titled with the VM")
    w = Window(s, s.top(cases.vm_title("States VM")))
    check_labels(w, "Suspended", "opening a suspended VM")

    press(w, cases.POWER_ON, "Suspended")
    check_labels(w, "Powered On", "Resume")


@case
def PowerOnWithoutItsConfiguration(s):
    """The VM's folder removed while it is open: Power On is refused with the file's name, nothing started."""
    cfg, frame = cases.open_vm(s, "gone", "Gone VM")
    cases.wait_state(s, frame, "Powered Off")
    shutil.rmtree(os.path.dirname(cfg))
    before = [x.id for x in s.windows()]
    cases.press_tool(s, frame, cases.POWER_ON)
    box, dlg = s.new_window(before, "the refusal's message box")
    texts = s.texts(dlg)
    s.shot("power-on-without-configuration")
    s.check(any(cfg in t and "does not exist" in t for t in texts),
            "the refusal names the configuration file %s: %s" % (cfg, texts))
    s.click(s.button(dlg, "OK"))
    s.wait_gone(box, "the refusal closed by its OK button")
    s.check(not cases.stub_pids(s), "no VM program started: %s" % cases.stub_pids(s))
    w = Window(s, frame)
    s.check(w.power_state() == "Powered Off" and w.summary_state() == "Powered Off",
            "the VM still reads Powered Off: %r, %r" % (w.power_state(), w.summary_state()))
    s.check(cases.sensitive(s, w.tool(cases.POWER_ON)), "Power On can be pressed again")
