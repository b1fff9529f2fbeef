"""
Journey cases of a VM on a server: its notes while the server has not
confirmed their save (typed during a save, unanswered, at a quit) and once
it does, the server's file browser given a folder where a VM is wanted,
and what the VM menu offers once a powered-on VM is off again.
"""
import os

import cases
import cases_server
from harness import STEP_S, Failure, until

# What the VM menu offers only for a VM whose screen is shown.
SCREEN_ITEMS = ("Send Ctrl+Alt+Del", "Grab Input", "Capture Screen...")


def vm_menu(s):
    """The VM menu's items on the screen, each with whether it can be chosen."""
    menu, win = cases.open_menu(s, "VM")
    items = until(lambda: s.dead_check() or cases.children(s, menu, cases.ITEM_ROLES) or None, STEP_S,
                  "the items of the VM menu")
    offered = {a.name: cases.sensitive(s, a) for a in items}
    return offered, win


def close_menu(s, win):
    s.key("Escape")
    s.wait_gone(win, "the VM menu closed by Escape")


def screen_sessions(s):
    """The VM screen sessions the server stand-in opened and closed, in order."""
    with open(os.path.join(s.out, "server.log")) as f:
        return [l.strip() for l in f if l.startswith("mks ")]


def display_programs(s):
    """The console's remote display programs still running."""
    out = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(") ", 1)[1].split()
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                prog = f.read().split(b"\0")[0].decode(errors="replace")
        except (OSError, IndexError):
            continue
        if int(fields[1]) == s.console.pid and fields[0] != "Z" and prog.endswith("/qarsen-remotemks"):
            out.append(int(pid))
    return out


def full_screen(s, frame):
    return cases.sensitive(s, cases.tool(s, frame, r"^Full Screen$"))


def screen_offered(s, frame, running, what):
    """Full Screen on the toolbar and the VM menu's screen commands offered as running says; a screenshot."""
    until(lambda: s.dead_check() or full_screen(s, frame) == running, STEP_S,
          "Full Screen %s on the toolbar" % ("offered" if running else "not offered"))
    items, win = vm_menu(s)
    s.shot(what + "-vm-menu")
    close_menu(s, win)
    wrong = [n for n in SCREEN_ITEMS if items.get(n) != running]
    s.check(not wrong, "the %s VM's menu %s %s (menu %s)"
            % (what, "offers" if running else "does not offer", wrong, items))


@cases.case
def ServerVMOffMenuAfterPowerCycle(s):
    frame, _ = cases.connect_to_server(s, ["--vm-commands"])
    frame = cases_server.open_server_vm(s, frame)
    screen_offered(s, frame, False, "off")
    for round in ("first", "second"):
        cases.press_tool(s, frame, cases.POWER_ON)
        cases.wait_state(s, frame, "Powered On")
        cases_server.summary_state(s, frame, "Powered On")
        screen_offered(s, frame, True, round + "-running")
        before = [w.id for w in s.windows()]
        cases.press_tool(s, frame, cases.POWER_OFF)
        cases.answer_power_off(s, before)
        cases.wait_state(s, frame, "Powered Off")
        cases_server.summary_state(s, frame, "Powered Off")
        screen_offered(s, frame, False, round + "-off")
        until(lambda: s.dead_check() or not display_programs(s), STEP_S,
              "the display program ended with the VM's screen")
    s.check(screen_sessions(s) == ["mks open /vm/#1/", "mks close /vm/#1/"] * 2,
            "one screen session per power-on, each ended by the power-off: %s" % screen_sessions(s))
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)


@cases.case
def ServerBrowseRefusesAFolder(s):
    # The server's default VM folder holds a folder of guests.
    srv = os.path.join(s.tmp, "srv")
    guests = os.path.join(srv, "guests")
    os.makedirs(guests)
    cfg = os.path.join(guests, "web.ryx")
    with open(cfg, "w") as f:
        f.write('config.version = "8"\ndisplayName = "web"\n')
    frame, _ = cases.connect_to_server(s, ["--files", srv, "--register"])
    before = [w.id for w in s.windows()]
    cases.choose(s, "File", "Open...")
    win, dlg = s.new_window(before, "Open a Virtual Machine on host1 window")
    s.click(s.button(dlg, "Browse..."))
    bwin, browser = s.new_window(before + [win.id], "Browse for Virtual Machine window")
    s.find("table cell", "guests", root=browser, what="the server's default VM folder listed")
    entry = s.find("text", root=browser, what="the Selection: field")
    s.click(entry)
    s.type_text("guests", win=bwin)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == "guests", STEP_S, "guests typed")
    s.shot("folder-typed")
    s.click(s.button(browser, "OK"))
    ewin, err = s.new_window(before + [win.id, bwin.id], "the refusal of the folder")
    text = "\n".join(s.texts(err))
    s.shot("folder-refused")
    s.check('"%s" is a folder. Please choose a virtual machine configuration file.' % guests in text,
            "the refusal names the folder and what to choose: %r" % text)
    s.click(s.button(err, "OK"))
    s.wait_gone(ewin, "the refusal closed by OK")
    # The browser is where it was, for another choice.
    s.require(bwin.id in [w.id for w in s.windows()], "the browser stays after the refusal")
    s.check(s.find("combo box", root=browser).name == srv, "the browser still at the default folder")
    s.shot("browser-after-refusal")
    cases.double_click(s, s.find("table cell", "guests", root=browser))
    s.find("table cell", "web.ryx", root=browser, what="the guests folder listed")
    # A click on the row puts its name in the Selection: field ("guests"
    # before it, which OK would take); one that came while the new listing
    # was still being laid out is given again, a second later (no double
    # click).
    for attempt in range(3):
        s.click(s.find("table cell", "web.ryx", root=browser))
        try:
            until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == "web.ryx",
                  1 if attempt < 2 else STEP_S, "web.ryx in the Selection: field once its row is clicked")
            break
        except Failure:
            if attempt == 2:
                raise
    ok = s.button(browser, "OK")
    until(lambda: s.dead_check() or cases.sensitive(s, ok), STEP_S, "OK pressable once web.ryx is chosen")
    s.click(ok)
    s.wait_gone(bwin, "the browser closed by OK")
    cases.vm_opened(s, "web")
    with open(os.path.join(s.out, "server.log")) as f:
        registered = [l.strip() for l in f if l.startswith("register ")]
    s.check(registered == ["register %s" % cfg], "only the configuration file registered: %s" % registered)
    tabs = [t.name for t in s.find_all(s.top(cases.TITLE), "page tab")]
    s.check("guests" not in tabs, "no tab opened for the folder: %s" % tabs)


def notes_field(s, frame):
    return s.find("text", root=frame, what="the Notes field")


def notes_text(acc):
    return acc.queryText().getText(0, -1)


def type_notes(s, frame, text):
    """Types text at the end of the Notes field, as a user does; the field."""
    notes = notes_field(s, frame)
    before = notes_text(notes)
    s.click(notes)
    s.key("ctrl+End", win=s.main_window())
    s.type_text(text, win=s.main_window())
    until(lambda: s.dead_check() or notes_text(notes) == before + text, STEP_S, "%r typed in the notes" % text)
    return notes


def cfg_saves(record):
    """The notes of the configuration commands the stand-in saw, in order."""
    key = " setCfgState annotation/="
    return [l.split(key, 1)[1] for l in cases_server.recorded(record) if key in l]


def applied_notes(s):
    """The notes the stand-in applied to vm1, in order."""
    key = "cfg /vm/#1/ryx/cfgState/val/annotation/ = "
    with open(os.path.join(s.out, "server.log")) as f:
        return [l.rstrip("\n")[len(key):] for l in f if l.startswith(key)]


def connect_slow_server(s):
    """A stand-in that applies configuration commands once the wait file goes; vm1 open; (frame, record, wait file)."""
    record, wait = os.path.join(s.tmp, "server-cmds"), os.path.join(s.tmp, "cfg-wait")
    open(wait, "w").close()
    frame, _ = cases.connect_to_server(s, ["--cfg-commands", "--cfg-wait", wait, "--cmd-record", record])
    return cases_server.open_server_vm(s, frame), record, wait


FIRST = "Rack 4"
MORE = ", slot 2: do not reboot"


@cases.case
def ServerNotesTypedWhileSavingGoInTheNextSave(s):
    frame, record, wait = connect_slow_server(s)
    type_notes(s, frame, FIRST)
    # The save goes a pause after the typing; the server takes its time with it.
    until(lambda: s.dead_check() or cfg_saves(record) == [FIRST], STEP_S, "the first save at the server")
    before = [w.id for w in s.windows()]
    notes = type_notes(s, frame, MORE)
    s.shot("typed-while-saving")
    os.remove(wait)
    until(lambda: s.dead_check() or applied_notes(s) == [FIRST, FIRST + MORE], STEP_S,
          "both saves applied by the server")
    s.check(cfg_saves(record) == [FIRST, FIRST + MORE],
            "what was typed during the first save went in the next: %s" % cfg_saves(record))
    s.check(notes_text(notes) == FIRST + MORE, "the field keeps all that was typed: %r" % notes_text(notes))
    shown = [w.name for w in s.windows() if w.id not in before and not w.popup]
    s.check(not shown, "no message about the notes: %s" % shown)
    s.shot("saved")


@cases.case
def ServerNotesUnconfirmedSaveIsSaid(s):
    # The smallest wait there is for the server to answer a save; it leaves them unanswered.
    s.set_prefs({"ui.notesSaveTimeout": "1"})
    frame, _ = cases.connect_to_server(s)
    frame = cases_server.open_server_vm(s, frame)
    before = [w.id for w in s.windows()]
    notes = type_notes(s, frame, FIRST + MORE)
    win, dlg = s.new_window(before, "the message of the unconfirmed save", besides=cases.TITLE)
    text = cases_server.message_text(s, dlg)
    s.shot("save-unconfirmed")
    s.check("Error saving virtual machine notes: The host host1 did not answer within 1 second." in text,
            "the message says the server did not answer: %r" % text)
    s.check("The notes typed for vm1 may not have been saved:\n" + FIRST + MORE in text,
            "the message gives the notes: %r" % text)
    cases_server.close_message(s, win, dlg, "the message of the unconfirmed save")
    s.check(notes_text(notes) == FIRST + MORE, "the notes stay in the field: %r" % notes_text(notes))


@cases.case
def ServerQuitWithUnconfirmedNotesAsks(s):
    frame, record, wait = connect_slow_server(s)
    type_notes(s, frame, FIRST + MORE)
    until(lambda: s.dead_check() or cfg_saves(record) == [FIRST + MORE], STEP_S, "the save at the server")
    for answer in ("No", "Yes"):
        before = [w.id for w in s.windows()]
        cases.choose(s, "File", "Quit")
        win, dlg = s.new_window(before, "the question before quitting")
        text = cases_server.message_text(s, dlg)
        s.shot("quit-question-" + answer.lower())
        s.check("The notes typed for vm1 may not have been saved:\n" + FIRST + MORE in text and
                "Are you sure you want to quit?" in text, "the question gives the unconfirmed notes: %r" % text)
        s.click(s.button(dlg, answer))
        s.wait_gone(win, "the question answered %s" % answer)
        if answer == "No":
            s.require(s.alive(), "No keeps the console")
            s.find("page tab", "vm1", root=s.top(cases.TITLE), what="the VM's tab still there")
            s.check(notes_text(notes_field(s, frame)) == FIRST + MORE, "the notes still in the field")
    status = s.wait_exit(20)
    s.check(status == 0, "the console quit with status 0: %s" % s.status_text(status))


@cases.case
def ServerNotesSaveGoesThrough(s):
    frame, _ = cases.connect_to_server(s, ["--cfg-commands"])
    frame = cases_server.open_server_vm(s, frame)
    type_notes(s, frame, FIRST + MORE)
    until(lambda: s.dead_check() or applied_notes(s) == [FIRST + MORE], STEP_S, "the notes applied by the server")
    s.shot("notes-saved")
    cases.choose(s, "File", "Quit")
    status = s.wait_exit(20)
    s.check(status == 0, "a quit with the notes saved asks nothing and ends with status 0: %s"
            % s.status_text(status))
