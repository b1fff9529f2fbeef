"""
The console's own life and deaths: what a start brings back of the last
run (the opened VMs, the favourites, the locks it left), and what a stop
by a signal saves.
"""
import os
import signal

import cases
import cases_shell
from harness import STEP_S, until


def all_tab_names(s, frame):
    """The names of the main window's tabs in the notebook's order, scrolled out of sight or not."""
    notebook = s.find("page tab list", root=frame)
    return [a.name for a in s.children(notebook) if a is not None and a.getRoleName() == "page tab"]


@cases.case
def TenVMsOnTheCommandLine(s):
    s.set_prefs({"pref.saveOpenedObjs": "TRUE"})
    cfgs = [s.write_vm("cl%d" % i, "Command Line %d" % i) for i in range(10)]
    s.start_console(cfgs)
    names = ["Command Line %d" % i for i in range(10)]
    frame = s.top(cases.TITLE)
    until(lambda: s.dead_check() or len(all_tab_names(s, frame)) == 11, 30,
          "a tab for each of the ten VMs")
    tabs = all_tab_names(s, frame)
    s.shot("ten-tabs")
    s.check(tabs == ["Home"] + names, "the tabs in the command line's order: %s" % tabs)
    cases_shell.quit_console(s)
    records, count = cases_shell.opened_records(s)
    s.check(len(records) == 10 and count == 10,
            "one record a VM, ten in all: maxNum %d, records %s" % (count, sorted(records)))
    listed = cases_shell.listed_files(s)
    s.check(listed == cfgs, "the records list the VMs in their tabs' order: %s" % listed)


def kill_console(s):
    """kill -9 of the console, left a zombie: the harness reaps it only at the case's end."""
    pid = s.console.pid
    os.kill(pid, signal.SIGKILL)

    def ended():
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] in "ZX"
        except OSError:
            return True
    until(ended, STEP_S, "end of the killed console (pid %d)" % pid)
    # The next start's console is s.console; this one waits unreaped with the others.
    s.console = None
    return pid


def remembered_vm(s, name, display):
    """A VM opened and Quit: the preferences remember it.  Its configuration path."""
    s.set_prefs({"pref.saveOpenedObjs": "TRUE"})
    cfg = s.write_vm(name, display)
    s.start_console([cfg])
    s.wait_window(cases.vm_title(display), "main window titled with the VM")
    cases_shell.quit_console(s)
    s.require(cases_shell.listed_files(s) == [cfg], "the VM remembered: %s" % cases_shell.listed_files(s))
    return cfg


@cases.case
def RestartAfterKillKeepsRememberedVMs(s):
    cfg = remembered_vm(s, "killed", "Killed VM")
    s.start_console()
    s.wait_window(cases.vm_title("Killed VM"), "the remembered VM opened at the start")
    killed = kill_console(s)
    s.start_console()
    # The killed console's window may still be on the screen a moment: the new console's own.
    frame = s.top(cases.TITLE)
    until(lambda: s.dead_check() or all_tab_names(s, frame) == ["Home", "Killed VM"], STEP_S,
          "the remembered VM opened again after the kill")
    s.shot("reopened-after-kill")
    holder = open(cfg + ".WRITELOCK").read().split()
    s.check(holder == [str(s.console.pid)], "the new console holds the lock, not %d: %s" % (killed, holder))


@cases.case
def ReopenWithOwnLockOnReadOnlyFolder(s):
    cfg = s.write_vm("rofolder", "Read-only VM")
    folder = os.path.dirname(cfg)
    s.start_console([cfg], drop_dac=True)
    s.wait_window(cases.vm_title("Read-only VM"), "the VM opened")
    os.chmod(folder, 0o555)
    s.cleanups.append(lambda: os.chmod(folder, 0o755))
    frame = s.top(cases.TITLE)
    cases.choose(s, "File", "Close")
    until(lambda: s.dead_check() or all_tab_names(s, frame) == ["Home"], STEP_S, "the VM's tab closed")
    s.require(os.path.exists(cfg + ".WRITELOCK"), "the lock left in the read-only folder")
    before = [w.id for w in s.windows()]
    cases.choose(s, "File", "Open...")
    open_win, open_dlg = s.new_window(before, "Open window")
    cases.type_path(s, open_win, open_dlg, cfg)
    before = [w.id for w in s.windows()]
    s.key("Return")
    win, dlg = s.new_window(before, "the refusal of the open")
    s.shot("refused")
    said = " ".join(s.texts(dlg))
    for part in (cfg + ".WRITELOCK", "left by this console", "cannot be removed",
                 "the folder %s cannot be written to (Permission denied)" % folder):
        s.check(part in said, "the message says %r: %s" % (part, said))
    s.check("may already be in use" not in said, "the message does not call it in use: %s" % said)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the message closed by OK")
    s.click(s.button(open_dlg, "Cancel"))
    s.wait_gone(open_win, "the Open window closed by Cancel")


@cases.case
def SessionEndSavesAndReleases(s):
    s.set_prefs({"pref.saveOpenedObjs": "TRUE"})
    cfgs = [s.write_vm("term%d" % i, "Session VM %d" % i) for i in range(2)]
    s.start_console(cfgs)
    frame = s.top(cases.TITLE)
    until(lambda: s.dead_check() or all_tab_names(s, frame) == ["Home", "Session VM 0", "Session VM 1"],
          STEP_S, "the two VMs' tabs")
    s.require(all(os.path.exists(c + ".WRITELOCK") for c in cfgs), "both VMs locked")
    s.shot("before-log-out")
    os.kill(s.console.pid, signal.SIGTERM)
    status = s.wait_exit(20)
    s.check(status == 0, "the console ended by itself with status 0: %s" % s.status_text(status))
    left = [c for c in cfgs if os.path.exists(c + ".WRITELOCK")]
    s.check(not left, "no lock left behind: %s" % left)
    listed = cases_shell.listed_files(s)
    s.check(listed == cfgs, "the VMs open at the log-out are remembered, in order: %s" % listed)
    right = cases.pref_in_file(s, "pref.placement.right")
    s.check(right not in (None, "0"), "the window's placement saved: pref.placement.right %r" % right)


@cases.case
def SessionEndWaitsForTheCommandWait(s):
    import cases_server
    import cases_serverwait as sw
    frame, relay = sw.connect_through_relay(s, ["--vm-commands"])
    frame = cases_server.open_server_vm(s, frame)
    relay.set_mode("hold")
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_ON)
    sw.waiting_window(s, before, "power")
    os.kill(s.console.pid, signal.SIGTERM)
    # The end waits for the command, whose wait still holds the console's input.
    sw.held_meanwhile(s)
    s.shot("log-out-during-wait")
    s.check(s.alive(), "the console runs on while the command waits")
    relay.set_mode("pass")
    status = s.wait_exit(20)
    s.check(status == 0, "the console ended by itself once the command was answered: %s" % s.status_text(status))


def favourite_rows(s, frame):
    return [r.name for r in s.find_all(frame, "table cell") if r.name]


@cases.case
def FavouritesOfAReadOnlyHome(s):
    first = s.write_vm("favone", "Favourite One")
    second = s.write_vm("favtwo", "Favourite Two")
    favourites = os.path.join(s.home, ".qarsen", "favorites.ryls")
    s.start_console([first])
    s.wait_window(cases.vm_title("Favourite One"), "main window titled with the VM")
    cases.choose(s, "File", "Add to Favorites")
    until(lambda: s.dead_check() or os.path.exists(favourites) and first in open(favourites).read(),
          STEP_S, "the favourite in %s" % favourites)
    cases_shell.quit_console(s)
    saved = open(favourites).read()
    # The home as a read-only mount or another user's leaves it.
    os.chmod(favourites, 0o444)
    for d in (os.path.dirname(favourites), s.home):
        os.chmod(d, 0o555)
        s.cleanups.append(lambda d=d: os.chmod(d, 0o755))
    s.start_console([second], drop_dac=True)
    s.wait_window(cases.vm_title("Favourite Two"), "main window titled with the VM")
    frame = s.top(cases.TITLE)
    until(lambda: s.dead_check() or "Favourite One" in favourite_rows(s, frame), STEP_S,
          "the saved favourite in the pane")
    s.shot("read-only-favourites")
    before = [w.id for w in s.windows()]
    cases.choose(s, "File", "Add to Favorites")
    win, dlg = s.new_window(before, "the message that the change is not saved")
    s.shot("not-saved")
    said = " ".join(s.texts(dlg))
    for part in ("could not be saved", favourites, "cannot be written (Permission denied)"):
        s.check(part in said, "the message says %r: %s" % (part, said))
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the message closed by OK")
    s.check(open(favourites).read() == saved, "the favourites file as it was")


@cases.case
def PreferencesMemoryZeroIsRefused(s):
    s.start_console()
    before = [w.id for w in s.windows()]
    cases.choose(s, "Edit", "Preferences")
    win, dlg = s.new_window(before, "Preferences window")
    s.click(s.find("page tab", "Memory", root=dlg))
    spin = s.find("spin button", root=dlg)
    shown = spin.queryText().getText(0, -1)
    cases.type_memory(s, win, spin, "0")
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "Close"))
    mwin, mdlg = s.new_window(before, "the refusal of 0 MB")
    s.shot("zero-refused")
    said = " ".join(s.texts(mdlg))
    s.check("The reserved memory size must be at least" in said, "the message says why: %s" % said)
    s.click(s.button(mdlg, "OK"))
    s.wait_gone(mwin, "the message closed by OK")
    s.check(win.id in [w.id for w in s.windows()], "the Preferences window stays open")
    cases.type_memory(s, win, spin, shown)
    s.click(s.button(dlg, "Close"))
    s.wait_gone(win, "the Preferences window closed once the size is one it takes")


@cases.case
def RememberedVMInUseIsTold(s):
    cfg = remembered_vm(s, "inuse", "In-use VM")
    # Held by a live process of this host: the harness itself.
    with open(cfg + ".WRITELOCK", "w") as f:
        f.write("%10d\n" % os.getpid())
    before = [w.id for w in s.windows()]
    s.start_console(wait=False)
    win, dlg = s.new_window(before, "the message of the remembered VM that does not open", timeout=30)
    s.shot("remembered-in-use")
    said = " ".join(s.texts(dlg))
    for part in (cfg, "may already be in use"):
        s.check(part in said, "the message says %r: %s" % (part, said))
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the message closed by OK")
    os.unlink(cfg + ".WRITELOCK")
