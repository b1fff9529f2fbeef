#!/usr/bin/env python3
"""
The journey cases: one user step each, run by harness.run_case, or those
marked shared one after another on one console by harness.run_group.

  cases.py --list                 every case
  cases.py --groups               the groups of shared cases: GROUP:CASE,CASE,...
  cases.py --console PATH --stub PATH --libdir DIR --out DIR CASE
  cases.py ... --results DIR --group GROUP
"""
import argparse
import os
import pwd
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import xserver  # noqa: E402
from harness import STEP_S, Failure, until  # noqa: E402

CASES = {}
# The cases that run on a shared console, in the order they were declared.
SHARED = []
# Shared cases one console runs at most.
GROUP_SIZE = 8


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def shared(fn):
    """
    A case that needs no console of its own: it starts the console as it is
    (no arguments, preferences or environment of its own) and leaves it as
    it found it (its main window alone, the preferences unchanged), so it
    runs after others of its kind on their console.
    """
    SHARED.append(fn.__name__)
    return case(fn)


def groups():
    """{group: [case]}: the shared cases in even groups of at most GROUP_SIZE."""
    n = -(-len(SHARED) // GROUP_SIZE)
    per = -(-len(SHARED) // n) if n else 0
    return {"shared%d" % (i + 1): SHARED[i * per:(i + 1) * per] for i in range(n)}


TITLE = r" - Qarsen Host Console"
HOME_TITLE = r"^Home - Qarsen Host Console"


def menu_window(s, title_acc, before):
    """The popup window the click on a menu title mapped, below the title."""
    x, y, w, h = s.extents(title_acc)

    def look():
        s.dead_check()
        for win in s.windows():
            if win.id not in before and win.y >= y + h - 2 and win.x <= x + w and win.x >= x - 10:
                return win
        return None
    return until(look, STEP_S, "menu window below %r" % title_acc.name)


def open_menu(s, *path):
    """Opens the menu bar's path (["File"], ["File", "New"]) by clicks; the last menu's window."""
    before = [w.id for w in s.windows()]
    acc = s.find("menu", path[0], root=s.top(TITLE))
    mark = s.focus_mark()
    s.click(acc)
    win = menu_window(s, acc, before)
    s.wait_focus(mark, path[0])
    for name in path[1:]:
        before = [w.id for w in s.windows()]
        sub = s.find("menu", name, root=acc)
        # Pointing at a submenu opens it.
        x, y, w, h = s.extents(sub)

        def beside():
            s.dead_check()
            for win in s.windows():
                if win.id not in before and win.x >= x + w - 10:
                    return win
            return None
        # A loaded machine may take a click before the menu is ready for it: the
        # item lights up and no submenu comes.  A user clicks again.
        mark = s.focus_mark()
        for attempt in range(3):
            s.pointer_to(x + w // 2, y + h // 2)
            s.click_at(x + w // 2, y + h // 2)
            try:
                win = until(beside, STEP_S / 2 if attempt < 2 else STEP_S,
                            "submenu window of %r" % name)
                break
            except Failure:
                if attempt == 2:
                    raise
        s.wait_focus(mark, name)
        acc = sub
    return acc, win


ITEM_ROLES = ("menu item", "check menu item", "radio menu item", "menu")


def children(s, acc, roles=None):
    """acc's children on the screen, of the given role names."""
    out = []
    for c in s.children(acc):
        if c is not None and s.on_screen(c) and (roles is None or c.getRoleName() in roles):
            out.append(c)
    return out


def menu_items(s, menu_acc):
    """The names of a menu's items on the screen (separators and tear-offs left out)."""
    return [a.name for a in children(s, menu_acc, ITEM_ROLES)]


def choose(s, *path):
    """Chooses a menu item by clicks through the menu bar: choose(s, "Help", "About")."""
    menu, win = open_menu(s, *path[:-1])
    item = s.find(None, path[-1], root=menu)
    s.require(item.getState().contains(s.atspi.STATE_SENSITIVE),
              "%s can be chosen" % " > ".join(path))
    s.click(item)
    return win


# --- Cases -------------------------------------------------------------------

@case
def Start(s):
    # Logs left by consoles that are gone are swept at the start; one whose
    # lock a live process holds stays.
    logs = os.path.join(s.tmp, "tmp", "qarsen-" + pwd.getpwuid(os.getuid()).pw_name)
    os.makedirs(logs, mode=0o700, exist_ok=True)
    gone = subprocess.Popen(["true"])
    gone.wait()
    stale = os.path.join(logs, "ui-%d.log" % gone.pid)
    held = os.path.join(logs, "ui-%d.log" % os.getpid())
    for path in (stale, held):
        with open(path, "w") as f:
            f.write("an earlier console's log\n")
    with open(held + ".WRITELOCK", "w") as f:
        f.write("%10d\n" % os.getpid())
    s.start_console()
    win = s.main_window()
    until(lambda: not os.path.exists(stale), STEP_S, "the log of a console gone swept")
    s.check(os.path.exists(held), "a log whose lock a running process holds stays")
    s.check(re.search(HOME_TITLE, win.name), "main window titled Home - ...: %r" % win.name)
    s.check(640 <= win.w <= 1280 and 480 <= win.h <= 1024,
            "main window of a usable size within the screen: %dx%d" % (win.w, win.h))
    frame = s.top(HOME_TITLE)
    bar = s.find("menu bar", root=frame)
    titles = [m.name for m in children(s, bar, ("menu",))]
    s.check(titles[:3] == ["File", "Edit", "View"] and "Help" in titles,
            "the menu bar's menus: %s" % titles)
    s.shot("main-window")
    with open(s.console_out) as f:
        bad = [l.rstrip() for l in f if re.search(r"fail|cannot|error", l, re.I)]
    s.check(not bad, "no failures reported while starting: %s" % bad)


def menu_case(title, expected):
    def run(s):
        s.start_console()
        menu, win = open_menu(s, title)
        items = until(lambda: [n for n in menu_items(s, menu)] or None, STEP_S,
                      "items of the %s menu" % title)
        s.shot("menu-" + title)
        missing = [e for e in expected if e not in items]
        s.check(not missing, "the %s menu shows %s (it shows %s)" % (title, missing, items))
        inside = [s.describe(a) for a in children(s, menu)
                  if not (win.x <= s.extents(a)[0] < win.x + win.w and
                          win.y <= s.extents(a)[1] < win.y + win.h)]
        s.check(not inside, "the %s menu's items lie in its window: %s" % (title, inside))
        s.key("Escape")
        s.wait_gone(win, "the %s menu closed by Escape" % title)
    run.__name__ = "Menu" + title
    return shared(run)


menu_case("File", ["New", "Open...", "Close", "Quit"])
menu_case("Edit", ["Cut", "Copy", "Paste", "Preferences"])
menu_case("View", ["Full Screen", "Quick Switch", "Go to Home Tab", "Favorites", "Toolbars",
                   "Status Bar"])
menu_case("VM", ["Power", "Snapshot", "Settings"])
menu_case("Tabs", ["Previous Tab", "Next Tab"])
menu_case("Help", ["Contents", "Hints", "Tip of the Day", "About"])


@shared
def AboutClose(s):
    s.start_console()
    choose(s, "Help", "About")
    win = s.wait_window(r"^About ", "About window")
    about = s.top(r"^About ")
    s.shot("about")
    texts = s.texts(about)
    s.check(any("Qarsen Host Console" in t for t in texts), "the About window names the product")
    s.click(s.button(about, "Close"))
    s.wait_gone(win, "About window closed by its Close button")
    s.require(s.top(HOME_TITLE), "the main window answers after the About window closed")
    s.shot("after-about")


@case
def MessageBoxOK(s):
    # A browser that cannot start: the console says so in a message box.
    s.set_prefs({"pref.webBrowser": os.path.join(s.tmp, "no-such-browser")})
    s.start_console()
    before = [w.id for w in s.windows()]
    choose(s, "Help", "Qarsen on the Web", "Online Support")
    box, dlg = s.new_window(before, "message box")
    s.shot("message-box")
    texts = s.texts(dlg)
    s.check(any("web browser" in t for t in texts), "the message box says what failed: %s" % texts)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(box, "message box closed by its OK button")
    s.require(s.top(HOME_TITLE), "the main window answers after the message box closed")


def toplevels(s):
    """The console's top-level accessibles on the screen."""
    app = s.app()
    return [] if app is None else children(s, app)


@shared
def NewVMCancel(s):
    s.start_console()
    before = [w.id for w in s.windows()]
    choose(s, "File", "New", "Virtual Machine...")
    win, dlg = s.new_window(before, "New Virtual Machine window")
    s.shot("new-vm")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "New Virtual Machine window closed by Cancel")
    frame = s.top(HOME_TITLE)
    s.shot("after-cancel")
    rows = s.find_all(frame, "table cell")
    s.check(not [r.name for r in rows if r.name], "Favorites has no row left by the cancelled "
            "new VM: %s" % [r.name for r in rows if r.name])


def vm_title(name):
    return r"^%s - Qarsen Host Console" % re.escape(name)


@case
def OpenFromCommandLine(s):
    cfg = s.write_vm("cmdline", "Command Line VM")
    s.start_console([cfg])
    s.wait_window(vm_title("Command Line VM"), "main window titled with the VM")
    frame = s.top(vm_title("Command Line VM"))
    s.require(s.find("page tab", "Command Line VM", root=frame), "the VM's tab")
    s.shot("vm-tab")
    version = until(lambda: summary_value(s, frame, "Version:"), STEP_S, "the summary's version")
    s.check(version == "Current virtual machine", "a current VM is called current: %r" % version)
    s.check(not upgrade_asked(s, frame), "the status bar asks no upgrade of a current VM")
    bad = log_failures(s)
    s.check(not bad, "no failures logged by a start that opens a VM: %s" % bad)


def upgrade_asked(s, frame):
    """Whether the main window's status bar asks for an upgrade of the VM."""
    bars = s.find_all(frame, "status bar")
    return any("upgrade" in t for b in bars for t in s.texts(b) + [b.name or ""])


def log_failures(s):
    """The console's log lines that report a failure (since the case began, on a shared console)."""
    return [l.rstrip() for l in s.since(s.log_file) if re.search(r"fail|cannot|error", l, re.I)]


@case
def OpenFromFileMenu(s):
    cfg = s.write_vm("filemenu", "File Menu VM")
    s.start_console()
    before = [w.id for w in s.windows()]
    choose(s, "File", "Open...")
    win, dlg = s.new_window(before, "Open window")
    s.shot("open-dialog")
    # The file chooser takes a typed path.
    type_path(s, win, dlg, cfg)
    s.key("Return")
    s.wait_gone(win, "Open window closed")
    s.wait_window(vm_title("File Menu VM"), "main window titled with the VM")
    s.shot("vm-tab")


def type_path(s, win, dlg, path):
    """Types a path into the file chooser and waits until it shows it whole.

    The chooser lists each folder of the path for its completion as the keys
    arrive; on a loaded machine a crowded folder (/tmp) can keep it busy for
    seconds, with the rest of the keys waiting in the X server's queue.
    """
    s.type_text(path, win=win)
    until(lambda: s.dead_check() or
          any(a.queryText().getText(0, -1) == path for a in s.find_all(dlg, "text")),
          harness.START_S, "the path typed in the Open window")


def summary_value(s, frame, key):
    """The text beside a summary label ("State:") on the VM's page."""
    k = s.find("label", key, root=frame)
    kx, ky, kw, kh = s.extents(k)
    for a in s.find_all(frame, "label"):
        x, y, w, h = s.extents(a)
        if abs(y - ky) <= 2 and x > kx + kw - 2 and a.name:
            return a.name
    return None


POWER_ON = r"^(Power On|Start Up|Resume)$"
POWER_OFF = r"^(Power Off|Shut Down)$"
SUSPEND = r"^Suspend$"
STATES = {"Powered On": POWER_ON, "Powered Off": POWER_OFF, "Suspended": SUSPEND}


def power_state(s, frame):
    """The state the toolbar's power toggles show (the pressed one), or None."""
    bar = s.find("tool bar", root=frame)
    for state, pattern in STATES.items():
        for b in s.find_all(bar, "toggle button", re.compile(pattern)):
            if b.getState().contains(s.atspi.STATE_CHECKED):
                return state
    return None


def wait_state(s, frame, state, timeout=20):
    return until(lambda: s.dead_check() or power_state(s, frame) == state, timeout,
                 "%s on the power toolbar" % state)


def tool(s, frame, pattern):
    """A toolbar button by its label (a pattern: the power labels follow the guest's tools)."""
    bar = s.find("tool bar", root=frame)
    return s.find(None, re.compile(pattern), root=bar)


def sensitive(s, acc):
    return acc.getState().contains(s.atspi.STATE_SENSITIVE)


def press_tool(s, frame, pattern):
    b = tool(s, frame, pattern)
    until(lambda: s.dead_check() or sensitive(s, b), STEP_S, "%s can be pressed" % pattern)
    s.click(b)


def stub_pids(s):
    if not os.path.exists(s.record):
        return []
    with open(s.record) as f:
        return [int(l.split()[1]) for l in f if l.startswith("pid ")]


def pid_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1].startswith("Z")
    except OSError:
        return True
    return False


def open_vm(s, name, display_name, args=(), env=None):
    cfg = s.write_vm(name, display_name)
    s.start_console(list(args) + [cfg], env=env)
    s.wait_window(vm_title(display_name), "main window titled with the VM")
    return cfg, s.top(vm_title(display_name))


def power_on(s, frame):
    press_tool(s, frame, POWER_ON)
    wait_state(s, frame, "Powered On")
    until(lambda: stub_pids(s), STEP_S, "the VM program started (its record)")


def answer_power_off(s, before, answer="OK"):
    """Answers the power-off question by a click on its affirmative button."""
    win, dlg = s.new_window(before, "power-off question")
    s.shot("power-off-question")
    s.click(s.button(dlg, answer))
    s.wait_gone(win, "power-off question closed by its %s button" % answer)


@case
def PowerCycle(s):
    cfg, frame = open_vm(s, "power", "Power VM")
    size = (s.main_window().w, s.main_window().h)
    power_on(s, frame)
    s.shot("powered-on")
    s.check(not upgrade_asked(s, frame), "the status bar of the running current VM asks no upgrade")
    win = s.main_window()
    s.check((win.w, win.h) == size, "the main window keeps its size at power-on: %s, then %s"
            % (size, (win.w, win.h)))
    with open(s.record) as f:
        rec = f.read()
    s.check(cfg in rec, "the VM program was given the configuration: %s" % rec)

    pid = stub_pids(s)[-1]
    before = [w.id for w in s.windows()]
    press_tool(s, frame, POWER_OFF)
    answer_power_off(s, before)
    wait_state(s, frame, "Powered Off")
    s.shot("powered-off")
    until(lambda: pid_gone(pid), 20, "end of the VM program (pid %d)" % pid)
    reaped(s, pid)


@case
def SuspendResume(s):
    cfg, frame = open_vm(s, "suspend", "Suspend VM")
    power_on(s, frame)
    press_tool(s, frame, SUSPEND)
    # Suspended once it can be resumed (the toggles pass through the request).
    until(lambda: s.dead_check() or (power_state(s, frame) != "Powered On" and
                                     sensitive(s, tool(s, frame, POWER_ON))),
          20, "power on offered again after Suspend")
    state = power_state(s, frame)
    s.shot("suspended")
    s.check(state == "Suspended", "the power toolbar shows Suspended after Suspend: %r" % state)
    shown = summary_value(s, frame, "State:")
    s.check(shown == "Suspended", "the summary says Suspended after Suspend: %r" % shown)

    press_tool(s, frame, POWER_ON)
    wait_state(s, frame, "Powered On")
    s.shot("resumed")


# What the display stand-in paints its window with.
GUEST_COLOUR = "#2A7F62"


def colour_share(s, x, y, w, h, colour):
    """The share of the screen's pixels in that rectangle that have colour ("#RRGGBB")."""
    _, _, rows = s.xs.capture(x, y, w, h)
    n = xserver.colour_count(rows, bytes.fromhex(colour.lstrip("#")))
    return n / float(max(1, w * h))


@case
def ConsoleScreen(s):
    # A local VM no other console shows: this console owns its screen, and the
    # VM's own process draws into the window the console publishes.
    cfg, frame = open_vm(s, "screen", "Screen VM", env={"QARSEN_RYXSTUB_SCREEN": "640x480"})
    power_on(s, frame)
    notebook = s.find("page tab list", root=frame)
    x, y, w, h = s.extents(notebook)

    def shown():
        s.dead_check()
        share = colour_share(s, x, y, w, h, GUEST_COLOUR)
        return share if share > 0.2 else None
    share = until(shown, STEP_S, "the guest's colour on the console page")
    s.shot("console-screen")
    s.note("the guest covers %.0f%% of the console page" % (100 * share))
    def drawn_record():
        try:
            with open(s.ryx + ".screen-x") as f:
                return f.read()
        except FileNotFoundError:
            return None
    drawn = until(drawn_record, STEP_S, "the VM's record of the window it drew in")
    s.note("the VM's display side: %s" % drawn.strip())
    s.check(drawn.startswith("connected %s MIT-MAGIC-COOKIE-1" % s.display),
            "the VM's display side drew on this display with the cookie the console published: %r"
            % drawn)
    s.check(not os.path.exists(os.path.join(s.display_dir, "starts")),
            "no display program for a screen the console reaches through its own host")


def reaped(s, pid):
    """A soft check that the ended VM program was collected, not left a zombie."""
    try:
        until(lambda: not os.path.exists("/proc/%d" % pid), STEP_S, "VM program collected")
    except Failure:
        s.check(False, "the ended VM program (pid %d) is not left a zombie" % pid)


def take_snapshot(s, vmdir, suffixes=(".rysn",)):
    """
    VM > Snapshot > Take Snapshot...; the files with those suffixes it made
    in vmdir, once they are there.  Taking one may ask first (a name, or to
    replace the last one): the question's OK takes it then.
    """
    before_files = set(os.listdir(vmdir))
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Snapshot", "Take Snapshot...")

    def appeared():
        s.dead_check()
        return sorted(n for n in set(os.listdir(vmdir)) - before_files if n.endswith(suffixes))

    def taken_or_asked():
        return appeared() or [w for w in s.windows() if w.id not in before and not w.popup]
    # The file names, or the windows of a question.
    if not isinstance(until(taken_or_asked, 20, "the snapshot taken, or a question first")[0], str):
        win, dlg = s.new_window(before, "snapshot dialog")
        s.shot("snapshot-dialog")
        s.click(s.button(dlg, "OK"))
    return until(appeared, 20, "snapshot files (%s) beside the configuration" % ", ".join(suffixes))


@case
def Snapshot(s):
    cfg, frame = open_vm(s, "snap", "Snapshot VM")
    vmdir = os.path.dirname(cfg)
    files = take_snapshot(s, vmdir, (".rysd", ".rysn"))
    s.note("snapshot files: %s" % sorted(files))
    s.check(any(f.endswith(".rysd") for f in os.listdir(vmdir)),
            "the snapshot is recorded in the VM's .rysd: %s" % sorted(os.listdir(vmdir)))
    try:
        until(lambda: s.dead_check() or sensitive(s, tool(s, frame, r"^Revert$")), STEP_S,
              "Revert offered")
    except Failure as e:
        s.check(False, "the toolbar offers Revert to the snapshot taken: %s" % e)
    s.shot("snapshot-taken")


NOTES = "Journey notes: kept across reopening."


@case
def Notes(s):
    cfg, frame = open_vm(s, "notes", "Notes VM")
    notes = s.find("text", root=frame)
    s.click(notes)
    s.type_text(NOTES, win=s.main_window())
    s.shot("notes-typed")

    def saved():
        s.dead_check()
        with open(cfg) as f:
            return NOTES in f.read()
    # The notes are saved a moment after typing stops, or when they lose the focus.
    try:
        until(saved, 5, "notes in the configuration")
    except Failure:
        s.click(s.find("label", "State:", root=frame))
        until(saved, STEP_S, "notes in the configuration after leaving them")
    with open(cfg) as f:
        text = f.read()
    s.check(re.search(r'^annotation = "%s"$' % re.escape(NOTES), text, re.M),
            "the notes under annotation in the .ryx: %s" % text)


def type_memory(s, win, spin, mb):
    """Types mb over the memory page's field and leaves it."""
    s.click(spin)
    s.key("ctrl+a", win=win)
    s.type_text(mb, win=win)
    s.key("Tab", win=win)
    until(lambda: s.dead_check() or spin.queryText().getText(0, -1) == mb, STEP_S,
          "%s in the memory field" % mb)


@case
def SettingsMemory(s):
    cfg, frame = open_vm(s, "settings", "Settings VM")
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.check(dlg.name == "Virtual Machine Settings", "the dialog's title: %r" % dlg.name)
    # The memory page is the first row and shown at once.
    row = s.find("table cell", "Memory", root=dlg)
    s.click(row)
    spin = s.find("spin button", root=dlg)
    until(lambda: s.dead_check() or spin.queryText().getText(0, -1) == "64", STEP_S,
          "the memory page showing the stored 64 MB")
    s.shot("vm-settings")
    type_memory(s, win, spin, "128")
    s.shot("memory-typed")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")

    def saved():
        s.dead_check()
        with open(cfg) as f:
            return re.search(r'^memsize = "128"$', f.read(), re.M)
    until(saved, STEP_S, "memsize 128 in the .ryx")
    bad = log_failures(s)
    s.check(not bad, "no failures logged while saving the settings: %s" % bad)


def add_hardware(s, dlg):
    """The settings dialog's Add... button: (wizard window, wizard)."""
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "Add..."))
    return s.new_window(before, "Add Hardware Wizard window")


def open_add_hardware(s):
    """VM > Settings, then its Add... button: (settings window, dialog, wizard window, wizard)."""
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    wwin, wiz = add_hardware(s, dlg)
    return win, dlg, wwin, wiz


def retype(s, win, entry, text):
    """Replaces an entry's text by typing, as a user does; waits until it shows it."""
    s.click(entry)
    s.key("ctrl+a", win=win)
    s.type_text(text, win=win)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == text, STEP_S, "%s typed" % text)


def create_disk(s, wwin, wiz, bus=None, name=None):
    """
    The wizard's pages of a new virtual disk of 0.5 GB, from the hardware
    type on: on the bus ("IDE", "SCSI"; None: the one proposed), in the file
    proposed or the one typed (name), then Finish.  The file's path.
    """
    s.click(s.find("table cell", "Hard Disk", root=wiz))
    s.click(s.button(wiz, "Next"))
    s.find("label", "Select a Disk", root=wiz)
    s.find("radio button", "Create a new virtual disk", root=wiz)
    s.click(s.button(wiz, "Next"))
    s.find("label", "Select a Disk Type", root=wiz)
    if bus is not None:
        radio = s.find("radio button", re.compile("^%s" % bus), root=wiz)
        s.click(radio)
        until(lambda: s.dead_check() or radio.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
              "the %s disk type chosen" % bus)
        s.shot("add-disk-%s" % bus.lower())
    s.click(s.button(wiz, "Next"))
    s.find("label", "Specify Disk Capacity", root=wiz)
    spin = s.find("spin button", root=wiz)
    s.click(spin)
    s.key("ctrl+a", win=wwin)
    s.type_text("0.5", win=wwin)
    s.key("Tab", win=wwin)
    until(lambda: s.dead_check() or spin.queryText().getText(0, -1) == "0.5", STEP_S, "0.5 GB typed")
    s.shot("add-disk-capacity")
    s.click(s.button(wiz, "Next"))
    s.find("label", "Specify Disk File", root=wiz)
    entry = s.find("text", root=wiz)
    if name is not None:
        retype(s, wwin, entry, name)
    path = entry.queryText().getText(0, -1)
    s.shot("add-disk-file")
    s.click(s.button(wiz, "Finish"))
    s.wait_gone(wwin, "Add Hardware Wizard closed once the disk is created", timeout=20)
    return path


@case
def AddHardwareCancel(s):
    cfg, frame = open_vm(s, "addhw", "Add Hardware VM")
    with open(cfg) as f:
        stored = f.read()
    win, dlg, wwin, wiz = open_add_hardware(s)
    s.check(wiz.name == "Add Hardware Wizard", "the wizard's title: %r" % wiz.name)
    s.find("label", "Hardware Type", root=wiz)
    s.shot("add-hardware")
    s.click(s.button(wiz, "Cancel"))
    s.wait_gone(wwin, "Add Hardware Wizard closed by Cancel")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "Virtual Machine Settings window closed by Cancel")
    with open(cfg) as f:
        s.check(f.read() == stored, "the configuration unchanged after both cancels")
    bad = log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)


@case
def AddNewDisk(s):
    cfg, frame = open_vm(s, "adddisk", "Add Disk VM")
    win, dlg, wwin, wiz = open_add_hardware(s)
    create_disk(s, wwin, wiz)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")

    def saved():
        s.dead_check()
        with open(cfg) as f:
            return re.search(r'^(?:ide|scsi)\d:\d\.fileName = "([^"]+)"$', f.read(), re.M)
    try:
        until(saved, STEP_S, "the new disk's file name in the .ryx")
    except Failure:
        with open(cfg) as f:
            s.require(False, "the new disk's file name in the .ryx: %s" % f.read())
    disk = saved().group(1)
    path = disk if os.path.isabs(disk) else os.path.join(os.path.dirname(cfg), disk)
    s.check(os.path.exists(path), "the disk file %s made by the host" % path)
    bad = log_failures(s)
    s.check(not bad, "no failures logged while adding the disk: %s" % bad)


@case
def AddNetworkAdapter(s):
    cfg, frame = open_vm(s, "addnic", "Add Network VM")
    win, dlg, wwin, wiz = open_add_hardware(s)
    s.click(s.find("table cell", "Ethernet Adapter", root=wiz))
    s.click(s.button(wiz, "Next"))
    s.find("label", "Network Type", root=wiz)
    # The chooser starts at bridged; from host-only the arrow key moves up to NAT.
    s.click(s.find("radio button", "Host-only: A private network shared with the host", root=wiz))
    s.key("Up", win=wwin)
    nat = s.find("radio button", "NAT: Used to share the host's IP address", root=wiz)
    until(lambda: s.dead_check() or nat.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
          "NAT chosen by the arrow key")
    s.shot("add-network")
    s.key("alt+f", win=wwin)
    s.wait_gone(wwin, "Add Hardware Wizard closed by Finish")
    s.find("table cell", "Network Adapter", root=dlg)
    s.find("table cell", "NAT", root=dlg)
    s.shot("network-added")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")

    def saved():
        s.dead_check()
        with open(cfg) as f:
            text = f.read()
        # An otherlinux guest's vlance is the file's default, left unwritten.
        return (all(re.search(r'^ethernet0\.%s = "%s"$' % kv, text, re.M | re.I)
                    for kv in (("present", "TRUE"), ("connectionType", "nat")))
                and not re.search(r'^ethernet0\.virtualDev = "e1000"$', text, re.M))
    try:
        until(saved, STEP_S, "ethernet0 present, on NAT, not as e1000 in the .ryx")
    except Failure:
        with open(cfg) as f:
            raise Failure("no NAT adapter ethernet0 in the .ryx: %s" % f.read())
    bad = log_failures(s)
    s.check(not bad, "no failures logged while adding the adapter: %s" % bad)


@case
def AddFloppy(s):
    cfg = s.write_vm("addfloppy", "Add Floppy VM", extra='floppy0.present = "FALSE"\n')
    s.start_console([cfg])
    s.wait_window(vm_title("Add Floppy VM"), "main window titled with the VM")
    image = os.path.join(os.path.dirname(cfg), "blank.flp")
    win, dlg, wwin, wiz = open_add_hardware(s)
    s.click(s.find("table cell", "Floppy Drive", root=wiz))
    s.click(s.button(wiz, "Next"))
    s.find("label", "Floppy Media Type", root=wiz)
    s.click(s.find("radio button", "Create a blank floppy image", root=wiz))
    s.shot("floppy-media")
    s.click(s.button(wiz, "Next"))
    s.find("label", "Choose Floppy Image", root=wiz)
    entry = s.find("text", root=wiz)
    s.click(entry)
    s.type_text(image, win=wwin)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == image, STEP_S, "the image path typed")
    s.shot("floppy-image")
    s.click(s.button(wiz, "Finish"))
    s.wait_gone(wwin, "Add Hardware Wizard closed once the host made the image")
    s.check(os.path.getsize(image) == 1474560, "a blank 1.44 MB image made by the host")
    s.find("table cell", "Floppy Drive", root=dlg)
    s.shot("floppy-added")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")

    def saved():
        s.dead_check()
        with open(cfg) as f:
            text = f.read()
        return (re.search(r'^floppy0\.fileName = "%s"$' % re.escape(image), text, re.M)
                and re.search(r'^floppy0\.fileType = "file"$', text, re.M)
                and not re.search(r'^floppy0\.present = "FALSE"$', text, re.M))
    until(saved, STEP_S, "the new floppy drive on the image in the .ryx")
    bad = log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)


# One device of each class the settings dialog has a page for; the files they
# name are made beside the configuration.  The configuration's reader makes
# no display device, so the Display page has no row here.
EVERY_DEVICE = """numvcpus = "1"
floppy0.present = "TRUE"
floppy0.fileType = "file"
floppy0.fileName = "floppy.flp"
ide0:0.present = "TRUE"
ide0:0.fileName = "disk.rydk"
ide1:0.present = "TRUE"
ide1:0.deviceType = "cdrom-image"
ide1:0.fileName = "cd.iso"
scsi0.present = "TRUE"
scsi0:0.present = "TRUE"
scsi0:0.deviceType = "scsi-passthru"
scsi0:0.fileName = "/dev/sg0"
ethernet0.present = "TRUE"
ethernet0.connectionType = "nat"
sound.present = "TRUE"
sound.autodetect = "TRUE"
usb.present = "TRUE"
serial0.present = "TRUE"
serial0.fileType = "file"
serial0.fileName = "serial.out"
parallel0.present = "TRUE"
parallel0.fileType = "file"
parallel0.fileName = "parallel.out"
"""

FLAT_DISK = """# Disk DescriptorFile
version=1
CID=0a1b2c3d
parentCID=ffffffff
createType="monolithicFlat"

# Extent description
RW 2048 FLAT "disk-flat.rydk" 0

# The Disk Data Base
#DDB

ddb.virtualHWVersion = "4"
ddb.geometry.cylinders = "2"
ddb.geometry.heads = "16"
ddb.geometry.sectors = "63"
ddb.adapterType = "ide"
"""


def list_rows(s, dlg):
    """The first cells of the rows of the list shown in dlg, top to bottom."""
    rows = {}
    for c in s.find_all(dlg, "table cell"):
        if not c.name:
            continue
        x, y, w, h = s.extents(c)
        if y not in rows or x < rows[y][0]:
            rows[y] = (x, c)
    return [rows[y][1] for y in sorted(rows)]


def visit_rows(s, win, dlg, tab):
    """Clicks every row of the tab's list, a screenshot of each page; the row names."""
    names = []
    blank = {s.extents(c)[1] for c in s.find_all(dlg, "table cell")} - \
        {s.extents(c)[1] for c in s.find_all(dlg, "table cell") if c.name}
    s.check(not blank, "every row of the %s list has a name (%d blank)" % (tab, len(blank)))
    for i, row in enumerate(list_rows(s, dlg)):
        name = row.name
        names.append(name)
        before = [w.id for w in s.windows()]
        s.click(row)
        until(lambda: s.dead_check() or row.getState().contains(s.atspi.STATE_SELECTED),
              STEP_S, "the %s row %r selected" % (tab, name))
        s.shot("%s-%d-%s" % (tab, i, re.sub(r"\W+", "-", name).strip("-").lower()))
        boxes = [w for w in s.windows() if w.id not in before and not w.popup]
        if s.check(not boxes, "no window opened by the %s page %r: %s"
                   % (tab, name, [w.name for w in boxes])):
            continue
        # A message box: its text in the failure, then it goes.
        for w in boxes:
            a = s.top("^%s$" % re.escape(w.name))
            s.note("%s page %r: %s" % (tab, name, s.texts(a)))
            ok = [b for b in s.find_all(a, "push button") if b.name]
            if ok:
                s.click(ok[0])
                s.wait_gone(w, "the box of the %s page %r closed" % (tab, name))
    return names


def open_and_cancel(s, dlg, button, title):
    """A page's button opens the dialog titled title: its screenshot, then its Cancel."""
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, button))
    w, d = s.new_window(before, "%s window" % title)
    s.check(d.name.startswith(title), "the dialog's title: %r" % d.name)
    s.shot(re.sub(r"\W+", "-", title).strip("-").lower())
    s.click(s.button(d, "Cancel"))
    s.wait_gone(w, "%s closed by Cancel" % title)


@case
def SettingsEveryPage(s):
    cfg = s.write_vm("every", "Every Page VM", extra=EVERY_DEVICE)
    d = os.path.dirname(cfg)
    with open(os.path.join(d, "disk.rydk"), "w") as f:
        f.write(FLAT_DISK)
    for name, size in (("disk-flat.rydk", 2048 * 512), ("floppy.flp", 1474560), ("cd.iso", 2048 * 16)):
        with open(os.path.join(d, name), "wb") as f:
            f.truncate(size)
    with open(cfg) as f:
        stored = f.read()
    s.start_console([cfg])
    s.wait_window(vm_title("Every Page VM"), "main window titled with the VM")
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.find("table cell", "Memory", root=dlg)
    hardware = visit_rows(s, win, dlg, "hardware")
    for want in ("Memory", "Processors", "Floppy", "CD-ROM", "Hard Disk", "Ethernet",
                 "Sound Adapter", "USB Controller", "Serial Port", "Parallel Port",
                 "Generic SCSI", "Mouse"):
        s.check(any(n.startswith(want) for n in hardware),
                "a %r row in the Hardware list: %s" % (want, hardware))
    s.click(next(c for c in s.find_all(dlg, "table cell") if c.name.startswith("Hard Disk")))
    open_and_cancel(s, dlg, "Advanced...", "Advanced Hard Disk Options")
    s.click(s.find("page tab", "Options", root=dlg))
    options = visit_rows(s, win, dlg, "options")
    s.check(len(options) >= 3, "the Options list has its pages: %s" % options)
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "Virtual Machine Settings window closed by Cancel")
    with open(cfg) as f:
        s.check(f.read() == stored, "the configuration unchanged after Cancel")
    bad = log_failures(s)
    s.check(not bad, "no failures logged on any page: %s" % bad)
    with open(s.log_file, errors="replace") as f:
        warned = [l.rstrip() for l in f if re.search(r"warn|VMConfig\w*:", l, re.I)]
    s.check(not warned, "no page warned: %s" % warned)


@case
def NotesReopened(s):
    # The configuration as the console leaves it once the notes are typed
    # (the case above): the console waits for typing to stop before saving.
    cfg = s.write_vm("notes", "Notes VM", 'annotation = "%s"\n' % NOTES)
    s.start_console([cfg])
    s.wait_window(vm_title("Notes VM"), "main window titled with the VM")
    frame = s.top(vm_title("Notes VM"))
    notes = s.find("text", root=frame)
    text = notes.queryText().getText(0, -1)
    s.check(text == NOTES, "the opened VM shows its notes: %r" % text)

    choose(s, "File", "Close")
    s.wait_window(HOME_TITLE, "the VM's tab closed")
    s.shot("tab-closed")

    before = [w.id for w in s.windows()]
    choose(s, "File", "Open...")
    win, dlg = s.new_window(before, "Open window")
    type_path(s, win, dlg, cfg)
    s.key("Return")
    s.wait_gone(win, "Open window closed")
    s.wait_window(vm_title("Notes VM"), "the VM reopened")
    frame = s.top(vm_title("Notes VM"))
    s.shot("reopened")
    notes = s.find("text", root=frame)
    text = notes.queryText().getText(0, -1)
    s.check(text == NOTES, "the reopened VM shows its notes: %r" % text)


@case
def NotesUndoWhileRunning(s):
    cfg, frame = open_vm(s, "undo", "Undo VM")
    power_on(s, frame)
    # A running VM shows its console; the notes are on its summary.
    choose(s, "View", "Current View", "Summary")
    notes = s.find("text", root=frame)
    s.click(notes)
    s.type_text("undo me", win=s.main_window())
    until(lambda: notes.queryText().getText(0, -1) == "undo me", STEP_S, "the typed notes")
    s.key("ctrl+z", win=s.main_window())
    until(lambda: notes.queryText().getText(0, -1) != "undo me", STEP_S,
          "Ctrl+Z undoing in the notes")
    s.shot("notes-undone")
    s.check(power_state(s, frame) == "Powered On",
            "Ctrl+Z in the notes leaves the VM running: %r" % power_state(s, frame))
    s.check("state-request val=suspended" not in open(s.record).read(),
            "the VM program was never asked to suspend")


@shared
def TipOfTheDay(s):
    s.start_console()
    before = [w.id for w in s.windows()]
    choose(s, "Help", "Tip of the Day")
    win, dlg = s.new_window(before, "Tip of the Day window")
    s.shot("tip")
    texts = [t for t in s.texts(dlg) if t != "Show tips at startup"]
    s.check(texts and all(t.strip() for t in texts), "the window shows a tip: %s" % texts)
    s.check(not any("Cannot load" in t for t in texts), "the tips were found: %s" % texts)
    first = texts[:1]
    s.click(s.button(dlg, "Next Tip"))
    until(lambda: [t for t in s.texts(dlg) if t != "Show tips at startup"][:1] != first, STEP_S,
          "the next tip")
    s.click(s.button(dlg, "Close"))
    s.wait_gone(win, "Tip of the Day closed by Close")


def plain_text(texts):
    """Texts with words in them and no line that is only a full stop."""
    return bool(texts) and not any(re.search(r"(^|\n)[ \t]*\.+[ \t]*($|\n)", t) for t in texts)


def bad_file_case(name, make, drop_dac=False):
    def run(s):
        path = make(s)
        s.start_console([path], drop_dac=drop_dac, wait=False)
        # The error can come before the main window or over it.
        s.wait_main_window()
        win, dlg = s.new_window([], "error dialog for the %s" % name.lower(), besides=TITLE)
        s.shot("error")
        texts = s.texts(dlg)
        s.check(plain_text(texts), "the error says what is wrong, without lone dots: %s" % texts)
        s.check(any(os.path.basename(path) in t for t in texts),
                "the error names the file: %s" % texts)
        s.click(s.button(dlg, "OK"))
        s.wait_gone(win, "error dialog closed by OK")
        s.require(s.top(TITLE), "the main window answers after the error")
        s.shot("after-error")
    run.__name__ = "BadFile" + name
    return case(run)


def _empty(s):
    path = os.path.join(s.vms, "empty.ryx")
    open(path, "w").close()
    return path


def _picture(s):
    path = os.path.join(s.vms, "picture.ryx")
    shutil.copy(os.path.join(s.opts.libdir, "share", "pixmaps",
                             sorted(p for p in os.listdir(os.path.join(s.opts.libdir, "share",
                                                                       "pixmaps"))
                                    if p.endswith(".png"))[0]), path)
    return path


def _directory(s):
    path = os.path.join(s.vms, "directory.ryx")
    os.mkdir(path)
    return path


def _unreadable(s):
    path = s.write_vm("unreadable", "Unreadable VM")
    os.chmod(path, 0)
    return path


bad_file_case("Empty", _empty)
bad_file_case("Picture", _picture)
bad_file_case("Directory", _directory)
bad_file_case("Unreadable", _unreadable, drop_dac=True)


@case
def QuitWithRunningVM(s):
    cfg, frame = open_vm(s, "quit", "Quit VM")
    power_on(s, frame)
    pid = stub_pids(s)[-1]
    before = [w.id for w in s.windows()]
    choose(s, "File", "Quit")
    win, dlg = s.new_window(before, "question before quitting")
    s.shot("quit-question")
    texts = s.texts(dlg)
    s.check(texts, "the question says why it asks: %s" % texts)
    s.click(s.button(dlg, "Yes"))
    status = s.wait_exit(20)
    s.check(status == 0, "the console quit with status 0: %s" % s.status_text(status))
    until(lambda: pid_gone(pid), 20, "end of the VM program (pid %d)" % pid)


@case
def ServerModeNothingListening(s):
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
    # The port is free again: nothing listens there.  Naming a host selects
    # the server mode, as scripts/run does it.
    s.set_prefs({"gui.dravelMode": "FALSE"})
    s.start_console(["-h", "127.0.0.1", "-P", str(port)], wait=False)
    # Without a user named it asks for one, the host filled in.
    ask, dlg = s.new_window([], "Connect to Host window", timeout=harness.START_S, besides=TITLE)
    s.shot("connect-dialog")
    entries = [a.queryText().getText(0, -1) for a in s.find_all(dlg, "text")]
    s.check(any("127.0.0.1" in e for e in entries), "the host is filled in: %s" % entries)
    s.click(s.button(dlg, "Connect"))
    win, dlg = s.new_window([ask.id], "error about the unreachable host",
                            besides=TITLE + "|^Connect to Host")
    s.shot("connect-error")
    texts = s.texts(dlg)
    s.check(plain_text(texts), "the error says what is wrong, without lone dots: %s" % texts)
    s.check(any("127.0.0.1" in t for t in texts), "the error names the host: %s" % texts)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "error closed by OK")
    s.shot("after-error")


@case
def CommandLineHelp(s):
    # The answer comes before the window, while the start-up's thread still runs.
    s.start_console(["--help"], wait=False)
    status = s.wait_exit(20)
    s.check(status == 0, "the usage answer ends with status 0: %s" % s.status_text(status))
    with open(s.console_out) as f:
        out = f.read()
    s.check("Usage:" in out, "the usage is printed: %r" % out[:300])


# Who the server stand-in lets in.
SERVER_USER, SERVER_PASSWORD = "alice", "pw-7d2e"


def start_server(s, vms=2, extra=(), daemon=()):
    """
    The server stand-in on loopback: the authentication daemon's stand-in
    (TLS with a fresh certificate for 127.0.0.1, which the console is told
    to trust) handing the server's Tarn service to authdStubServer, with
    extra as more of its options (daemon: more of the daemon stand-in's).
    Its port, the user and the password it accepts.
    """
    if not (s.opts.authd_stub and s.opts.server_stub):
        raise harness.Skip("no server stand-in given (--authd-stub, --server-stub)")
    crt, key = os.path.join(s.tmp, "server.crt"), os.path.join(s.tmp, "server.key")
    harness.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                 "-keyout", key, "-out", crt], timeout=20)
    user, password = SERVER_USER, SERVER_PASSWORD
    log = open(os.path.join(s.out, "server.log"), "w")
    # A VM's screen session is the server's: it ends when the VM stops.
    screens = os.path.join(s.tmp, "screens.sock")
    server = s._group("server stand-in",
                      [s.opts.authd_stub, "--ssl", "--cert", crt, "--key", key, "--user", user,
                       "--pass", password, "--serve", "server-tarn=" + s.opts.server_stub,
                       "--hold", "mks=" + screens, "--serve-arg", "--mks-socket", "--serve-arg", screens,
                       "--serve-arg", "--vms", "--serve-arg", str(vms),
                       "--serve-arg", "--host-details", "--serve-arg", "--vm-details"] +
                      [a for e in extra for a in ("--serve-arg", e)] + list(daemon),
                      stdout=subprocess.PIPE, stderr=log)
    line = harness.read_line(server.stdout.fileno(), 10, "the server stand-in's port")
    s.require(line.startswith("PORT "), "the stand-in tells its port: %r" % line)
    s.set_prefs({"ssl.trustFile": crt})
    return int(line.split()[1]), user, password


def connect_to_server(s, extra=(), daemon=(), via=None):
    """
    Starts the server stand-in (extra, daemon: more of its options) and the
    console in server mode, and connects to the stand-in through the
    Connect to Host window as a user does; the main window's accessible
    once the server's VMs show, and the password typed.  via: the port
    to connect to instead, given the stand-in's (a relay's).
    """
    port, user, password = start_server(s, extra=extra, daemon=daemon)
    if via is not None:
        port = via(port)
    start_server_mode(s)
    return connect_by_dialog(s, port, user, password), password


def start_server_mode(s, env=None):
    """The console in server mode, its first Connect to Host window closed by Cancel."""
    # Server mode: without a host named the console asks for one at once.
    s.set_prefs({"gui.dravelMode": "FALSE"})
    s.start_console(wait=False, env=env)
    ask, dlg = s.new_window([], "Connect to Host window", timeout=harness.START_S, besides=TITLE)
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(ask, "the first Connect to Host window closed by Cancel")
    s.wait_main_window()


def connect_by_dialog(s, port, user, password):
    """
    Host > Connect to Host..., the server on port with user and password
    typed, Connect; the main window's accessible once the server's VMs show.
    """
    before = [w.id for w in s.windows()]
    choose(s, "Host", "Connect to Host...")
    win, dlg = s.new_window(before, "Connect to Host window from the Host menu")
    # Where no local connection can be made, the dialog offers the remote host alone.
    for radio in s.find_all(dlg, "radio button", "Remote host"):
        s.click(radio)
    # Top to bottom, as the user sees them.
    entries = sorted(s.find_all(dlg, "text") + s.find_all(dlg, "password text"),
                     key=lambda a: s.extents(a)[1])
    s.require(len(entries) == 3, "host, user and password fields: %d" % len(entries))
    for entry, text in zip(entries, ("127.0.0.1:%d" % port, user, password)):
        s.click(entry)
        # Keys to the window itself: with no window manager the focus stays
        # where the harness last put it, which may be a window gone since.
        s.key("ctrl+a", "BackSpace", win=win)
        s.type_text(text, win=win)
    until(lambda: s.dead_check() or
          entries[0].queryText().getText(0, -1) == "127.0.0.1:%d" % port, STEP_S, "the host typed")
    s.shot("connect-typed")
    s.click(s.button(dlg, "Connect"))
    s.wait_gone(win, "Connect to Host window closed by Connect", timeout=harness.START_S)
    frame = s.top(TITLE)
    for name in ("vm1", "vm2"):
        s.find(None, name, root=frame, timeout=harness.START_S, what="the server's VM %r" % name)
    return frame


@case
def ConnectToServer(s):
    frame, password = connect_to_server(s)
    s.shot("server-inventory")
    leaked = []
    for path in (s.console_out, s.log_file, s.prefs_file):
        with open(path) as f:
            leaked += ["%s: %s" % (path, l.rstrip()) for l in f if password in l]
    s.check(not leaked, "the password is nowhere in the console's output, log or preferences: %s" % leaked)


SERVER_OPEN_TITLE = r"^Open a Virtual Machine on host1$"


def open_on_server(s, frame):
    """
    The server's open window, opened by the host page's command "Open a
    virtual machine" (its button on the home page); its window and accessible.
    """
    before = [w.id for w in s.windows()]
    s.click(s.find("push button", "Open a virtual machine", root=frame,
                   what="the host page's command \"Open a virtual machine\""))
    win, dlg = s.new_window(before, "Open a Virtual Machine on host1 window")
    s.check(re.search(SERVER_OPEN_TITLE, win.name), "the window names the server: %r" % win.name)
    return win, dlg


def vm_opened(s, name):
    """Waits for the VM's tab and title in the main window after an open."""
    s.wait_window(vm_title(name), "main window titled with the VM %r" % name,
                  timeout=harness.START_S)
    frame = s.top(vm_title(name))
    s.require(s.find("page tab", name, root=frame), "the tab of the VM %r" % name)
    return frame


@case
def OpenOnServer(s):
    frame, _ = connect_to_server(s)
    win, dlg = open_on_server(s, frame)
    s.shot("open-on-server")
    cells = [a.name for a in s.find_all(dlg, "table cell") if a.name]
    s.check("/vms/vm1/vm1.ryx" in cells, "the list shows where each VM is: %s" % cells)
    ok = s.button(dlg, "OK")
    s.check(not sensitive(s, ok), "OK cannot be pressed before a row is selected")
    s.click(s.find("table cell", "vm1", root=dlg))
    until(lambda: s.dead_check() or sensitive(s, ok), STEP_S, "OK pressable once vm1 is selected")
    s.click(ok)
    s.wait_gone(win, "the open window closed by OK")
    vm_opened(s, "vm1")
    s.shot("vm-opened")


@case
def SettingsOptionsOnServer(s):
    # The pages the local host does not offer: a desktop host's (shared
    # folders, guest isolation) and those of a host that lets its VMs'
    # access and start-up be edited.
    frame, _ = connect_to_server(s, extra=("--cap", "editVMPrivateAccess",
                                           "--cap", "editVMStartupShutdown"))
    win, dlg = open_on_server(s, frame)
    s.click(s.find("table cell", "vm1", root=dlg))
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the open window closed by OK")
    vm_opened(s, "vm1")
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Settings")
    # The stand-in's VM has no devices: its Hardware list stays empty.
    win, dlg = s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)
    s.click(s.find("page tab", "Options", root=dlg))
    options = visit_rows(s, win, dlg, "options")
    for want in ("General", "Power", "Shared folders", "Snapshot", "Guest Isolation",
                 "Permissions", "Startup/Shutdown", "Advanced"):
        s.check(want in options, "a %r row in the Options list: %s" % (want, options))
    s.click(s.find("table cell", "Shared folders", root=dlg))
    open_and_cancel(s, dlg, "Add...", "Shared Folder Properties")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "Virtual Machine Settings window closed by Cancel")
    bad = log_failures(s)
    s.check(not bad, "no failures logged on any option page: %s" % bad)


def italic(s, acc):
    """Whether the text of a cell is shown in italics (its text attributes)."""
    try:
        attrs = acc.queryText().getAttributeRun(0, False)[0]
    except Exception:
        return False
    return "style:italic" in attrs


def double_click(s, acc):
    x, y, w, h = s.extents(acc)
    s.click_at(x + w // 2, y + h // 2, times=2)


@case
def BrowseOnServer(s):
    # The server's files: its default VM folder with a folder of guests.
    srv = os.path.join(s.tmp, "srv")
    guests = os.path.join(srv, "guests")
    os.makedirs(guests)
    os.makedirs(os.path.join(srv, "isos"))
    with open(os.path.join(srv, "readme.txt"), "w") as f:
        f.write("VM store\n")
    cfg = os.path.join(guests, "web.ryx")
    with open(cfg, "w") as f:
        f.write('config.version = "8"\ndisplayName = "web"\n')
    server_log = os.path.join(s.out, "server.log")
    frame, _ = connect_to_server(s, ["--files", srv, "--register"])
    before = [w.id for w in s.windows()]
    choose(s, "File", "Open...")
    win, dlg = s.new_window(before, "Open a Virtual Machine on host1 window")
    s.check(re.search(SERVER_OPEN_TITLE, win.name), "File > Open opens the server's window: %r" % win.name)
    s.click(s.button(dlg, "Browse..."))
    bwin, browser = s.new_window(before + [win.id], "Browse for Virtual Machine window")
    s.check(bwin.name == "Browse for Virtual Machine", "the browser's title: %r" % bwin.name)
    up = s.find("table cell", "Go up a level", root=browser,
                what="the server's default VM folder listed")
    dirs = [a.name for a in s.find_all(browser, "table cell") if a.name]
    s.check(dirs[:3] == ["Go up a level", "guests", "isos"] and "readme.txt" in dirs,
            "the folder's directories sorted after Go up a level, and its file: %s" % dirs)
    s.check(italic(s, up), "Go up a level in italics")
    combo = s.find("combo box", root=browser)
    s.check(combo.name == srv, "the hierarchy shows the folder: %r" % combo.name)
    s.shot("server-browser")
    double_click(s, s.find("table cell", "guests", root=browser))
    ryx = s.find("table cell", "web.ryx", root=browser, what="the guests folder listed")
    until(lambda: s.dead_check() or s.find("combo box", root=browser).name == guests, STEP_S,
          "the hierarchy at the guests folder")
    s.click(ryx)
    ok = s.button(browser, "OK")
    until(lambda: s.dead_check() or sensitive(s, ok), STEP_S, "OK pressable once web.ryx is chosen")
    s.shot("file-chosen")
    s.click(ok)
    s.wait_gone(bwin, "the browser closed by OK")
    s.wait_gone(win, "the open window closed after the choice")

    def registered():
        with open(server_log) as f:
            return "register %s\n" % cfg in f.read()
    until(lambda: s.dead_check() or registered(), STEP_S, "the register request at the server")
    vm_opened(s, "web")
    s.shot("registered-vm-opened")


@case
def HostSettings(s):
    # A server's settings: the local host offers none.  The stand-in applies
    # the settings request and reports each value it stored in its log.
    files = os.path.join(s.tmp, "srv")
    os.makedirs(files)
    server_log = os.path.join(s.out, "server.log")
    # Help opens its page with the browser, here a script that notes what it was given.
    opened = os.path.join(s.tmp, "browser.opened")
    browser = os.path.join(s.tmp, "browser")
    with open(browser, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % opened)
    os.chmod(browser, 0o755)
    s.set_prefs({"pref.webBrowser": browser})
    frame, _ = connect_to_server(s, ["--files", files, "--settings"])
    before = [w.id for w in s.windows()]
    s.click(s.find("push button", "Edit host settings", root=frame,
                   what="the host page's command \"Edit host settings\""))
    win, dlg = s.new_window(before, "Host Settings window")
    s.check(dlg.name == "Host Settings", "the dialog's title: %r" % dlg.name)
    tabs = [t.name for t in s.find_all(dlg, "page tab")]
    s.check(tabs == ["General", "Memory", "Connections"], "a Linux host's pages: %s" % tabs)
    entry = s.find("text", root=dlg, what="the default folder's field")
    s.check(entry.queryText().getText(0, -1) == files, "the host's default folder shown")
    for tab in ("Memory", "Connections", "General", "Memory"):
        s.click(s.find("page tab", tab, root=dlg))
        s.shot("host-settings-" + tab.lower())
    s.click(s.button(dlg, "Help"))

    def help_opened():
        s.dead_check()
        return os.path.exists(opened) and open(opened).read()
    until(help_opened, STEP_S, "the browser given the Memory page's help")
    s.check(help_opened().strip().endswith("/memory.htm"), "the Memory page's topic: %r" % help_opened())
    most = s.find("radio button", "Allow most virtual machine memory to be swapped", root=dlg)
    s.click(most)
    until(lambda: s.dead_check() or most.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
          "most memory swapped chosen")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Host Settings window closed by OK once saved")

    def stored():
        s.dead_check()
        with open(server_log) as f:
            return [l.strip() for l in f if l.startswith("settings ")]
    until(lambda: stored(), STEP_S, "the settings request at the server")
    s.check(stored() == ["settings /host2/#1/settingsState/val/minVmMemPct/ = 25"],
            "only the swapping choice stored, as 25 %% of VM memory in host RAM: %s" % stored())
    s.shot("after-host-settings")
    bad = log_failures(s)
    s.check(not bad, "no failures logged while saving the host settings: %s" % bad)

@shared
def NewVMWizardFrame(s):
    """The new-VM wizard's frame walked by clicks: Next, Back to the first page, then Cancel."""
    s.start_console()
    before = [w.id for w in s.windows()]
    choose(s, "File", "New", "Virtual Machine...")
    win, dlg = s.new_window(before, "New Virtual Machine window")
    s.check(win.name == "New Virtual Machine Wizard", "the wizard's title: %r" % win.name)
    wizard_page(s, dlg, "Welcome to the New Virtual Machine Wizard")
    back = s.button(dlg, "Back")
    s.check(not sensitive(s, back), "Back insensitive on the first page")
    frame = s.top(HOME_TITLE)
    rows = [r.name for r in s.find_all(frame, "table cell") if r.name]
    s.check("New Virtual Machine..." in rows, "the placeholder row while it runs: %s" % rows)
    s.shot("wizard-welcome")
    s.click(s.button(dlg, "Next"))
    wizard_page(s, dlg, "Select the Appropriate Configuration")
    s.click(s.button(dlg, "Next"))
    wizard_page(s, dlg, "Select a Guest Operating System")
    s.shot("wizard-guest")
    s.click(s.button(dlg, "Back"))
    wizard_page(s, dlg, "Select the Appropriate Configuration")
    s.click(s.button(dlg, "Back"))
    wizard_page(s, dlg, "Welcome to the New Virtual Machine Wizard")
    until(lambda: s.dead_check() or not sensitive(s, s.button(dlg, "Back")), STEP_S,
          "Back insensitive again on the first page")
    cancel = s.button(dlg, "Cancel")
    s.require(sensitive(s, cancel), "Cancel can be pressed")
    s.click(cancel)
    s.wait_gone(win, "the wizard closed by Cancel")
    until(lambda: s.dead_check() or not [r.name for r in s.find_all(frame, "table cell")
                                         if r.name == "New Virtual Machine..."],
          STEP_S, "the placeholder row gone with the wizard")
    made = [f for _, _, fs in os.walk(s.tmp) for f in fs if f.endswith(".ryx")]
    s.check(not made, "a cancelled wizard makes no configuration: %s" % made)
    s.check(s.alive(), "the console still runs")
    bad = log_failures(s)
    s.check(not bad, "no failures logged while walking the wizard: %s" % bad)

def pref_in_file(s, key):
    """The value of a key in the console's preferences file, without its quotes; None when absent."""
    if not os.path.exists(s.prefs_file):
        return None
    with open(s.prefs_file, errors="replace") as f:
        for line in f:
            k, _, v = line.partition("=")
            if k.strip() == key:
                return v.strip().strip('"')
    return None


@case
def PreferencesByClicks(s):
    s.start_console()
    before = [w.id for w in s.windows()]
    choose(s, "Edit", "Preferences")
    win, dlg = s.new_window(before, "Preferences window from the Edit menu")
    s.check(win.name == "Preferences", "the window's title: %r" % win.name)
    tabs = [a.name for a in s.find_all(dlg, "page tab")]
    s.check(tabs == ["Workspace", "Input", "Hot Keys", "Display", "Memory", "Priority"],
            "the desktop's six pages: %s" % tabs)
    s.shot("prefs-workspace")
    s.click(s.find("page tab", "Input", root=dlg))
    box = s.find("check box", "Grab keyboard and mouse input on key press", root=dlg)
    s.require(not box.getState().contains(s.atspi.STATE_CHECKED), "grab on key press off at first")
    s.click(box)
    until(lambda: s.dead_check() or box.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
          "the check box ticked by the click")
    s.shot("prefs-input-changed")
    s.click(s.find("page tab", "Memory", root=dlg))
    s.shot("prefs-memory")
    s.click(s.button(dlg, "Close"))
    s.wait_gone(win, "the Preferences window closed by Close")
    until(lambda: s.dead_check() or pref_in_file(s, "pref.grabOnKeyPress") == "TRUE", STEP_S,
          "pref.grabOnKeyPress = TRUE in the preferences file")
    bad = log_failures(s)
    s.check(not bad, "no failures logged while preferences changed: %s" % bad)


def wizard_page(s, dlg, title):
    """Waits until the wizard shows the page of that title."""
    return s.find("label", title, root=dlg, what="the wizard's %r page" % title)


@case
def NewVMWithDisk(s):
    # A new VM runs with debug information, so the host starts the debug VM
    # program: the same stand-in here.
    os.symlink(os.path.join(s.lib, "bin"), os.path.join(s.lib, "bin-debug"))
    s.start_console()
    before = [w.id for w in s.windows()]
    choose(s, "File", "New", "Virtual Machine...")
    win, dlg = s.new_window(before, "New Virtual Machine window")
    wizard_page(s, dlg, "Welcome to the New Virtual Machine Wizard")
    s.click(s.button(dlg, "Next"))
    wizard_page(s, dlg, "Select the Appropriate Configuration")
    typical = s.find("radio button", "Typical", root=dlg)
    s.check(typical.getState().contains(s.atspi.STATE_CHECKED), "Typical is the configuration offered")
    s.click(s.button(dlg, "Next"))
    wizard_page(s, dlg, "Select a Guest Operating System")
    s.click(s.button(dlg, "Next"))
    wizard_page(s, dlg, "Name the Virtual Machine")
    # The name by keys: the location follows it.
    entry = s.find("text", root=dlg, what="the name entry")
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) not in ("", "XXX"), STEP_S,
          "the proposed name in the name entry")
    s.click(entry)
    s.key("ctrl+a", win=win)
    s.type_text("Journey VM", win=win)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == "Journey VM", STEP_S,
          "the typed name")
    s.shot("new-vm-name")
    s.key("alt+n", win=win)
    wizard_page(s, dlg, "Network Type")
    s.click(s.find("radio button", "Use network address translation (NAT)", root=dlg))
    s.click(s.button(dlg, "Next"))
    wizard_page(s, dlg, "Specify Disk Capacity")
    # A sparse disk: its space is not taken now.
    allocate = s.find("check box", "Allocate all disk space now", root=dlg)
    if allocate.getState().contains(s.atspi.STATE_CHECKED):
        s.click(allocate)
    until(lambda: s.dead_check() or not allocate.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
          "allocation at once unticked")
    s.shot("new-vm-capacity")
    s.click(s.button(dlg, "Finish"))
    s.wait_gone(win, "New Virtual Machine window closed once the VM is made")
    s.wait_window(vm_title("Journey VM"), "main window titled with the new VM")
    frame = s.top(vm_title("Journey VM"))
    made = [os.path.join(d, f) for d, _, fs in os.walk(s.tmp) for f in fs if f == "Journey VM.ryx"]
    s.require(len(made) == 1, "one configuration file made: %s" % made)
    with open(made[0]) as f:
        text = f.read()
    s.check(re.search(r'^displayName = "Journey VM"$', text, re.M), "the file names the VM")
    s.check(re.search(r'^ethernet0\.connectionType = "nat"$', text, re.M),
            "the network adapter uses NAT: %s" % text)
    disks = os.listdir(os.path.dirname(made[0]))
    s.check("Journey VM.rydk" in disks, "the new disk beside it: %s" % disks)
    s.shot("new-vm-open")
    power_on(s, frame)
    s.shot("new-vm-powered-on")
    # The checks of the name page look at a folder not made yet: its file commands fail by design.
    bad = [l for l in log_failures(s) if not re.search(r"util/file/cmd|VMHSCmd Command error|"
                                                       r"VMHSCbUtilFileLs failed: File not found", l)]
    s.check(not bad, "no failures logged while making and starting the VM: %s" % bad)

@shared
def NetworkEditor(s):
    s.start_console()
    main = s.main_window()
    # The shell keeps the editor's Edit menu item hidden; its accelerator stays live.
    menu, menu_win = open_menu(s, "Edit")
    s.key("Escape")
    s.wait_gone(menu_win, "the Edit menu closed by Escape")
    before = [w.id for w in s.windows()]
    s.click_at(main.x + main.w // 2, main.y + 5)
    s.key("ctrl+t", win=main)
    win, dlg = s.new_window(before, "Network Configuration Editor window")
    s.check(win.name == "Network Configuration Editor", "the editor's title: %r" % win.name)
    rows = [r.name for r in s.find_all(dlg, "table cell")]
    s.check(rows == ["Virtual Bridge", "NAT Service", "Host Adapter", "Virtual Switch", "DHCP Server"],
            "the Devices list: %s" % rows)
    # The canvas's texts are texts too; the Name entry is the one editable.  Over
    # the main window at its default size the canvas scrolls: the texts below its
    # view are drawn all the same.
    texts = s.find_all(dlg, "text")
    drawn = [t.queryText().getText(0, -1) for t in texts]
    every = [t.queryText().getText(0, -1) for t in s.find_all(dlg, "text", shown=False)]
    for want in ("Host Machine", "NIC", "Crazy Zero Network", "Crazy One Network", "Crazy Two Network",
                 "Crazy Three Network", "Bridge", "NAT", "Adapter", "Switch", "DHCP"):
        s.check(want in every, "the canvas draws %r: %s" % (want, every))
    name = [t for t in texts if t.getState().contains(s.atspi.STATE_EDITABLE)][0]
    s.check(not name.getState().contains(s.atspi.STATE_SENSITIVE), "nothing selected on opening")
    s.shot("network-editor")
    # A click on the network's name on the canvas selects it.
    s.click(texts[drawn.index("Crazy One Network")])
    until(lambda: s.dead_check() or name.queryText().getText(0, -1) == "Crazy One Network", STEP_S,
          "the clicked network's name in the Name entry")
    s.check(name.getState().contains(s.atspi.STATE_SENSITIVE), "the network's properties usable")
    s.shot("network-selected")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the editor closed by OK")
    s.require(s.top(HOME_TITLE), "the main window answers after the editor closed")


@shared
def NewTeamRefused(s):
    s.start_console()
    main = s.main_window()
    # The shell keeps File > New > Team... hidden; its accelerator stays live.
    before = [w.id for w in s.windows()]
    s.click_at(main.x + main.w // 2, main.y + 5)
    s.key("ctrl+shift+n", win=main)
    win, dlg = s.new_window(before, "New Team Wizard window")
    s.check(win.name == "New Team Wizard", "the wizard's title: %r" % win.name)
    wizard_page(s, dlg, "Welcome to the New Team Wizard")
    s.shot("new-team-welcome")
    s.click(s.button(dlg, "Next"))
    wizard_page(s, dlg, "Name the Team")
    entry = s.find("text", root=dlg, what="the name entry")
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == "New Team", STEP_S,
          "the proposed name New Team in the name entry")
    s.shot("new-team-name")
    # Next checks the location, then asks the team model for the team, which it refuses.
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "Next"))
    err_win, err = s.new_window(before, "the refusal's message box", besides=r"New Team Wizard")
    texts = s.texts(err)
    s.check(any("Teams cannot be opened in this console." in t for t in texts),
            "the refusal's text: %s" % texts)
    s.shot("new-team-refused")
    s.click(s.button(err, "OK"))
    s.wait_gone(err_win, "the message box closed by OK")
    wizard_page(s, dlg, "Name the Team")
    s.check(s.button(dlg, "Next").getState().contains(s.atspi.STATE_SENSITIVE),
            "the name page can be left again")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the wizard closed by Cancel")
    s.require(s.top(HOME_TITLE), "the main window answers after the wizard closed")


# The cases of each area live in cases_<area>.py beside this file and use its
# helpers through "import cases"; they register with @case (or @shared) as
# these do.
sys.modules.setdefault("cases", sys.modules[__name__])
for _name in sorted(os.listdir(os.path.dirname(os.path.abspath(__file__)))):
    if _name.startswith("cases_") and _name.endswith(".py"):
        __import__(_name[:-3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--console")
    ap.add_argument("--stub")
    ap.add_argument("--display-stub")
    ap.add_argument("--authd-stub")
    ap.add_argument("--server-stub")
    ap.add_argument("--libdir")
    ap.add_argument("--out", default=os.path.join(os.getcwd(), "journey-out"))
    ap.add_argument("--display-first", type=int, default=130)
    ap.add_argument("--display-last", type=int, default=250)
    ap.add_argument("--groups", action="store_true")
    ap.add_argument("--group")
    ap.add_argument("--results")
    ap.add_argument("case", nargs="?")
    opts = ap.parse_args()
    if opts.list:
        print(";".join(CASES))
        return 0
    if opts.groups:
        print(";".join("%s:%s" % (g, ",".join(c)) for g, c in groups().items()))
        return 0
    if opts.group is not None:
        if opts.group not in groups() or not opts.results:
            ap.error("a group (%s) with --results" % ", ".join(groups()))
    elif opts.case not in CASES:
        ap.error("a case (%s)" % ", ".join(CASES))
    if not (opts.console and opts.stub and opts.libdir):
        ap.error("--console, --stub and --libdir")
    opts.console, opts.stub, opts.libdir, opts.out = (
        os.path.abspath(p) for p in (opts.console, opts.stub, opts.libdir, opts.out))
    for name in ("display_stub", "authd_stub", "server_stub"):
        if getattr(opts, name):
            setattr(opts, name, os.path.abspath(getattr(opts, name)))
    for p in (opts.console, opts.stub) + ((opts.display_stub,) if opts.display_stub else ()):
        if not os.access(p, os.X_OK):
            ap.error("not a program: %s" % p)
    if opts.group is not None:
        return harness.run_group(opts, [(n, CASES[n]) for n in groups()[opts.group]],
                                 os.path.abspath(opts.results))
    return harness.run_case(opts, opts.case, CASES[opts.case])


if __name__ == "__main__":
    sys.exit(main())
