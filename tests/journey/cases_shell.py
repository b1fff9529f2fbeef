"""
The shell's own journeys: what the next start brings back of a run, and the
texts the shell's windows give a user to act on.
"""
import os
import re

import cases
from harness import STEP_S, Failure, until


def tab_names(s, frame):
    """The names of the main window's tabs on the screen, left to right."""
    tabs = s.find_all(frame, "page tab")
    return [a.name for a in sorted(tabs, key=lambda a: s.extents(a)[0])]


def open_file(s, path):
    """File > Open... of a configuration file."""
    before = [w.id for w in s.windows()]
    cases.choose(s, "File", "Open...")
    win, dlg = s.new_window(before, "Open window")
    cases.type_path(s, win, dlg, path)
    s.key("Return")
    s.wait_gone(win, "Open window closed")


def quit_console(s):
    """File > Quit, and the console gone with status 0."""
    cases.choose(s, "File", "Quit")
    status = s.wait_exit(20)
    s.check(status == 0, "the console quit with status 0: %s" % s.status_text(status))


def opened_records(s):
    """The preferences file's opened-object records, {number: {key: value}}, and its maxNum."""
    records = {}
    with open(s.prefs_file) as f:
        for line in f:
            m = re.match(r'^pref\.console\.openedObj(\d*)\.?(\w+) = "(.*)"$', line.strip())
            if m:
                records.setdefault(m.group(1), {})[m.group(2)] = m.group(3)
    top = records.pop("", {})
    return records, int(top.get("maxNum", "0"))


def listed_files(s):
    """The configuration files the preferences file lists as open, in its order."""
    records, count = opened_records(s)
    return [records.get(str(n), {}).get("file") for n in range(count)
            if records.get(str(n), {}).get("present") == "TRUE"]


def opened_then_quit(s, remember):
    """Two VMs opened one after the other, then Quit, then a start again; its main window."""
    s.set_prefs({"pref.saveOpenedObjs": "TRUE" if remember else "FALSE"})
    second = s.write_vm("second", "Second VM")
    first = s.write_vm("first", "First VM")
    s.start_console([second])
    s.wait_window(cases.vm_title("Second VM"), "main window titled with the VM")
    open_file(s, first)
    s.wait_window(cases.vm_title("First VM"), "main window titled with the VM opened next")
    frame = s.top(cases.TITLE)
    until(lambda: s.dead_check() or tab_names(s, frame) == ["Home", "Second VM", "First VM"],
          STEP_S, "the tabs Home, Second VM, First VM")
    s.shot("two-opened")
    quit_console(s)
    listed = listed_files(s)
    s.check(listed == ([second, first] if remember else []),
            "the preferences list the tabs open at Quit, in their order: %s" % listed)
    s.start_console()
    return s.top(cases.TITLE)


def restored_tabs(s, frame, expected):
    try:
        until(lambda: s.dead_check() or tab_names(s, frame) == expected, STEP_S,
              "the tabs %s" % expected)
    except Failure:
        s.check(False, "the next start's tabs are %s: %s" % (expected, tab_names(s, frame)))


@cases.case
def OpenedVMsComeBack(s):
    frame = opened_then_quit(s, True)
    restored_tabs(s, frame, ["Home", "Second VM", "First VM"])
    s.shot("restored")


@cases.case
def OpenedVMsForgottenWhenNotRemembered(s):
    frame = opened_then_quit(s, False)
    s.check(re.search(cases.HOME_TITLE, s.main_window().name), "the start shows Home")
    # An open after the start is answered after any the start asked for.
    open_file(s, s.write_vm("third", "Third VM"))
    s.wait_window(cases.vm_title("Third VM"), "main window titled with the VM opened")
    restored_tabs(s, frame, ["Home", "Third VM"])
    s.shot("only-the-new-one")


def power_on_without_the_debug_program(s):
    """
    The power-on of a VM as the new-VM wizard makes them, with debugging
    information, where the library directory has the release program only:
    (main window, the message's window, its accessible).
    """
    cfg = s.write_vm("debugvm", "Debug VM")
    with open(cfg) as f:
        text = f.read().replace('debug = "FALSE"', 'debug = "TRUE"')
    with open(cfg, "w") as f:
        f.write(text)
    s.start_console([cfg])
    s.wait_window(cases.vm_title("Debug VM"), "main window titled with the VM")
    frame = s.top(cases.vm_title("Debug VM"))
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_ON)
    win, dlg = s.new_window(before, "the message of the failed power-on")
    return frame, win, dlg


@cases.case
def PowerOnWithoutTheDebugProgram(s):
    frame, win, dlg = power_on_without_the_debug_program(s)
    s.shot("power-on-failed")
    said = " ".join(s.texts(dlg))
    program = s.lib + "/bin-debug/qarsen-ryx"
    for part in (program, "Run with debugging information", '"libdir"', s.config):
        s.check(part in said, "the message names %r: %s" % (part, said))
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the message closed by OK")
    cases.wait_state(s, frame, "Powered Off")


def manager_delete(s, dlg):
    """The snapshot manager's Delete on its toolbar."""
    bar = s.find("tool bar", root=dlg)
    return s.find(None, "Delete", root=bar, what="the manager's Delete")


@cases.case
def SnapshotManagerDeletesOnlyWhileTheVMIsOff(s):
    import cases_snapshots as snaps
    cfg = snaps.write_vm_with_disk(s, "snaprun", "Snapshot Run VM")
    s.start_console([cfg])
    s.wait_window(cases.vm_title("Snapshot Run VM"), "main window titled with the VM")
    frame = s.top(cases.vm_title("Snapshot Run VM"))
    snaps.take(s, frame, os.path.dirname(cfg))
    cases.power_on(s, frame)
    before = [w.id for w in s.windows()]
    s.key("ctrl+m", win=s.main_window())
    win, dlg = s.new_window(before, "Snapshot Manager window")
    # The snapshot: row 0, node column 1 (root, snapshot).
    pane = s.find("scroll pane", root=dlg)
    x, y, w, h = s.extents(pane)
    s.click_at(*snaps.node_centre((x + 2, y + 2, w, h), 0, 1))
    until(lambda: s.dead_check() or "1 snapshot selected" in s.texts(dlg), STEP_S,
          "the snapshot selected")
    delete = manager_delete(s, dlg)
    s.shot("running-vm-snapshot-selected")
    s.check(not cases.sensitive(s, delete), "no Delete while the VM runs")
    s.check(cases.sensitive(s, s.find(None, "Take Snapshot", root=s.find("tool bar", root=dlg))),
            "Take Snapshot stays while the VM runs")

    # Off again, the same window offers it.
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_OFF)
    cases.answer_power_off(s, before)
    cases.wait_state(s, frame, "Powered Off")
    until(lambda: s.dead_check() or cases.sensitive(s, manager_delete(s, dlg)), STEP_S,
          "Delete offered once the VM is off")
    s.shot("powered-off-snapshot-selected")
    s.click(s.button(dlg, "Close"))
    s.wait_gone(win, "Snapshot Manager closed")


@cases.case
def CloneWizardNamesWhatExists(s):
    import cases_snapshots as snaps
    cfg = snaps.write_vm_with_disk(s, "clonesrc", "Clone Source VM")
    s.start_console([cfg])
    s.wait_window(cases.vm_title("Clone Source VM"), "main window titled with the VM")
    frame = s.top(cases.vm_title("Clone Source VM"))
    snaps.take(s, frame, os.path.dirname(cfg))
    before = [w.id for w in s.windows()]
    s.key("ctrl+m", win=s.main_window())
    mgr_win, mgr = s.new_window(before, "Snapshot Manager window")
    pane = s.find("scroll pane", root=mgr)
    x, y, w, h = s.extents(pane)
    s.click_at(*snaps.node_centre((x + 2, y + 2, w, h), 0, 1))
    until(lambda: s.dead_check() or "1 snapshot selected" in s.texts(mgr), STEP_S,
          "the snapshot selected")
    clone = s.find(None, "Clone", root=s.find("tool bar", root=mgr))
    until(lambda: s.dead_check() or cases.sensitive(s, clone), STEP_S, "Clone offered")
    before = [w.id for w in s.windows()]
    s.click(clone)
    win, dlg = s.new_window(before, "Clone Virtual Machine Wizard window")
    text = until(lambda: s.dead_check() or
                 next((t for t in s.texts(dlg) if t.startswith("This wizard will help you")), None),
                 STEP_S, "the first page's text")
    s.shot("clone-first-page")
    s.check("template mode" not in text, "the first page names no template mode: %r" % text)
    s.check("VM > Snapshot > Take Snapshot" in text, "the first page names Take Snapshot: %r" % text)
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the wizard closed by Cancel")
    s.click(s.button(mgr, "Close"))
    s.wait_gone(mgr_win, "Snapshot Manager closed")
    # What the page names is there.
    menu, menu_win = cases.open_menu(s, "VM", "Snapshot")
    s.check("Take Snapshot..." in cases.menu_items(s, menu),
            "VM > Snapshot holds Take Snapshot: %s" % cases.menu_items(s, menu))
    s.key("Escape")
    s.key("Escape")


@cases.case
def StartSaysNothingOfTheButtonTable(s):
    s.start_console()
    # A dialog's buttons come from the table: its first use builds it, if the start did not.
    cases.choose(s, "Help", "About")
    win = s.wait_window(r"^About ", "About window")
    s.click(s.button(s.top(r"^About "), "Close"))
    s.wait_gone(win, "About window closed")
    for path, what in ((s.console_out, "the console's output"), (s.log_file, "the log")):
        with open(path, errors="replace") as f:
            said = [l.rstrip() for l in f if "Duplicate GTK icon/label pair" in l]
        s.check(not said, "nothing of GTK's own duplicate stock labels in %s: %s" % (what, said))
