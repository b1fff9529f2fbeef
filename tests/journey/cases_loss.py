"""
Journey cases of a server connection lost while the user's work waits on
it: the message of the loss names what the server did not confirm (a
power command held in its commit, the settings typed in an open Settings
window, the notes' whole text), through a relay that can hold the
server's bytes.
"""
import os
import re
import sys
import time

import cases
import cases_server
import cases_servervm
import harness
from harness import STEP_S, until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import relay as relay_mod  # noqa: E402


def via_relay(s):
    """A port mapper for connect_to_server that puts a relay in between; the relay once made."""
    made = []

    def via(port):
        r = relay_mod.Relay(port)
        made.append(r)   # its thread ends with the case's process
        return r.port
    return via, made


NOTES = "Rack 4, slot 2: do not reboot"
# What the message of the loss says of vm1's name typed over in its Settings window.
NOT_SAVED = "The settings changed for vm1 in its Settings window were not saved:"
RENAMED = "Options > General: Virtual Machine Name: vm1 renamed"


def change_name(s):
    """VM > Settings, the VM's name typed over on Options > General and left unsaved: the window."""
    # Aside, as a user drags it, so the notes beneath can be reached.
    win, dlg = open_settings(s, "Options", (500, 480))
    rename_in(s, win, dlg, "vm1")
    s.shot("name-typed")
    return win


@cases.case
def ServerLossNamesWhatWasNotSaved(s):
    # The power-off question would take the focus from the notes, which saves them.
    s.set_prefs({"hints.hideAll": "TRUE"})
    record = os.path.join(s.tmp, "server-cmds")
    via, relays = via_relay(s)
    frame, _ = cases.connect_to_server(s, ["--vm-commands", "--cmd-record", record], via=via)
    frame = cases_server.open_server_vm(s, frame)
    cases.press_tool(s, frame, cases.POWER_ON)
    cases.wait_state(s, frame, "Powered On")
    cases_server.summary_state(s, frame, "Powered On")
    settings = change_name(s)
    shut_down = cases.tool(s, frame, cases.POWER_OFF)
    notes = s.find("text", root=frame)
    s.click(notes)
    s.type_text(NOTES, win=s.main_window())
    until(lambda: s.dead_check() or notes.queryText().getText(0, -1) == NOTES, STEP_S, "the typed notes")
    # The notes are saved a pause after the typing: Shut Down goes first, and its commit waits.
    relays[0].set_mode("hold")
    before = [w.id for w in s.windows() if not w.popup]
    s.click(shut_down)
    until(lambda: s.dead_check() or "/vm/#1/ powerOff soft" in cases_server.recorded(record), STEP_S,
          "the shut-down at the server, its answer held")
    relays[0].close()
    win, dlg, text = cases_server.lost_message(s, before)
    s.shot("connection-lost")
    s.check("Shutting down vm1 was sent and not confirmed: whether the server carried it out is not known."
            in text, "the message names the shut-down sent and not confirmed: %r" % text)
    s.check(NOT_SAVED + "\n" + RENAMED in text, "the message names the page, the field and the value typed: %r" % text)
    s.check(re.search(r"The notes typed for vm1 (were not|may not have been) saved:\n%s" % re.escape(NOTES), text),
            "the message gives the notes' whole text: %r" % text)
    s.check("Unable to change" not in text, "no failure of the power command besides: %r" % text)
    cases_server.close_message(s, win, dlg, "the message of the lost connection")
    cases_server.tab_gone(s, "vm1")
    s.wait_gone(settings, "the Settings window closed with the tab")
    s.require(s.top(cases.TITLE), "the main window answers after the message")


@cases.case
def ServerLossAfterARefusedOKNamesWhatWasTyped(s):
    via, relays = via_relay(s)
    frame, _ = cases.connect_to_server(s, ["--cfg-commands"], via=via)
    frame = cases_server.open_server_vm(s, frame)
    win, dlg = open_settings(s, "Options", (500, 480))
    rename_in(s, win, dlg, "vm1")
    # The notes saved meanwhile are a change of the configuration: OK is refused and the pages built again.
    cases_servervm.type_notes(s, frame, NOTES)
    until(lambda: s.dead_check() or cases_servervm.applied_notes(s) == [NOTES], STEP_S, "the notes applied")
    before = [w.id for w in s.windows() if not w.popup]
    s.click(s.button(dlg, "OK"))
    bwin, box = s.new_window(before, "the refusal of the save")
    said = cases_server.message_text(s, box)
    s.shot("refused")
    s.check("The state of the virtual machine has changed" in said and "press OK to save them again" in said,
            "the refusal says the window keeps what was typed: %r" % said)
    cases_server.close_message(s, bwin, box, "the refusal")
    s.click(s.find("table cell", "General", root=dlg))
    typed = [t.queryText().getText(0, -1) for t in s.find_all(dlg, "text")]
    s.check("vm1 renamed" in typed, "the pages built again show the name typed: %r" % typed)
    s.shot("built-again")

    before = [w.id for w in s.windows() if not w.popup]
    relays[0].close()
    mwin, mdlg, text = cases_server.lost_message(s, before)
    s.shot("connection-lost")
    s.check(NOT_SAVED + "\n" + RENAMED in text, "the message names the name typed before the refusal: %r" % text)
    s.check("Options > General: Version" not in text, "nothing left alone is named: %r" % text)
    cases_server.close_message(s, mwin, mdlg, "the message of the lost connection")
    s.wait_gone(win, "the Settings window closed with the tab")
    s.require(s.top(cases.TITLE), "the main window answers after the message")


# What the toolkit prints when the console hands it an object already freed.
FREED_OBJECT = re.compile(r"g_object_ref: assertion|g_object_unref: assertion|G_IS_OBJECT|Gtk-CRITICAL|"
                          r"GLib-GObject-CRITICAL|Atk-CRITICAL")


def open_by_file_menu(s, name):
    """File > Open... on the server, name chosen, OK: the main window's accessible with the VM's tab."""
    before = [w.id for w in s.windows()]
    cases.choose(s, "File", "Open...")
    win, dlg = s.new_window(before, "Open a Virtual Machine on host1 window")
    s.click(s.find("table cell", name, root=dlg))
    ok = s.button(dlg, "OK")
    until(lambda: s.dead_check() or cases.sensitive(s, ok), STEP_S, "OK pressable once %s is selected" % name)
    s.click(ok)
    s.wait_gone(win, "the open window closed by OK")
    return cases.vm_opened(s, name)


def aside(s, win, dlg, x, y):
    """Moves a window to x, y as a user drags it, off the main window's tabs, all of it on the screen."""
    x = min(x, harness.SCREEN[0] - win.w - 10)
    harness.run(["xdotool", "windowmove", str(win.id), str(x), str(y)], timeout=10)
    until(lambda: s.dead_check() or s.extents(dlg)[:2] == (x, y), STEP_S, "the window moved aside")


def open_settings(s, page, at):
    """VM > Settings of the current tab, moved to at, on page: its window and accessible."""
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)
    aside(s, win, dlg, *at)
    s.click(s.find("page tab", page, root=dlg))
    return win, dlg


def rename_in(s, win, dlg, name):
    """The VM's name typed over on Options > General of its Settings window, left unsaved."""
    s.click(s.find("table cell", "General", root=dlg))
    field = until(lambda: s.dead_check() or next((t for t in s.find_all(dlg, "text")
                                                  if t.queryText().getText(0, -1) == name), None),
                  STEP_S, "the name field holding %s" % name)
    s.click(field)
    s.key("ctrl+a", "BackSpace", win=win)
    s.type_text(name + " renamed", win=win)
    until(lambda: s.dead_check() or field.queryText().getText(0, -1) == name + " renamed", STEP_S,
          "the new name typed")


def tabs_with_windows(s, round_no, front, running):
    """
    Both server VMs' tabs open with a Settings window each (vm1's on a page
    of its own each round, vm2's with its name typed over) and vm2's notes
    typed and left unsaved, vm1 powered on where running says (its tab
    shows its screen then), front's tab in front (a tab behind keeps its
    windows out of sight), in the first round vm1's Add Hardware Wizard
    open too: what the loss is to close.  The windows: vm1's Settings,
    vm2's, the wizard.
    """
    frame = open_by_file_menu(s, "vm1")
    if running:
        cases.press_tool(s, frame, cases.POWER_ON)
        cases.wait_state(s, frame, "Powered On")
    shown = [open_settings(s, ("Hardware", "Options")[round_no % 2], (500, 300))]
    if round_no == 0:
        # Its Add Hardware Wizard open on its second page: it writes into the Settings window's copy.
        win, wiz = cases.add_hardware(s, shown[0][1])
        aside(s, win, wiz, 0, 580)
        s.click(s.button(wiz, "Next"))
        s.find("label", "Which disk do you want this drive to use?", root=wiz)
        shown.append((win, wiz))
    frame = open_by_file_menu(s, "vm2")
    mapped = lambda w: w.id in [m.id for m in s.windows()]  # noqa: E731
    for w, _ in shown:
        until(lambda: s.dead_check() or not mapped(w), STEP_S, "vm1's %r out of sight behind vm2's tab" % w.name)
    notes = s.find("text", root=frame)
    s.click(notes)
    typed = "round %d" % round_no
    s.type_text(typed, win=s.main_window())
    until(lambda: s.dead_check() or notes.queryText().getText(0, -1) == typed, STEP_S, "the typed notes")
    win, dlg = open_settings(s, "Options", (500, 520))
    rename_in(s, win, dlg, "vm2")
    shown.insert(1, (win, dlg))
    if front == "vm1":
        # Tabs switched: windows hidden and shown, focus and states change as the loss comes.
        s.click(s.find("page tab", "vm1", root=s.top(cases.TITLE)))
        s.wait_window(cases.vm_title("vm1"), "vm1's tab in front")
        s.button(shown[0][1], "Cancel")
        for w, _ in shown[2:]:
            until(lambda: s.dead_check() or mapped(w), STEP_S, "vm1's %r back with its tab" % w.name)
    return shown


def browse_working_dir(s, win, dlg):
    """Options > General > Browse... of a Settings window: the browser's window and accessible (modal)."""
    s.click(s.find("page tab", "Options", root=dlg))
    s.click(s.find("table cell", "General", root=dlg))
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "Browse..."))
    return s.new_window(before, "the working directory's browser")


def lose_at_settings_ok(s, relay, dlg):
    """
    The server falls silent at vm2's Settings > OK, and the user disconnects
    at the bound's question: the loss comes while the window's OK waits.
    """
    import cases_serverwait as wait
    relay.set_mode("hold")
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "OK"))
    qwin, qdlg = wait.question(s, before, time.monotonic(), "settings", r"saving the settings of vm2")
    before = [w.id for w in s.windows() if not w.popup]
    s.click(s.button(qdlg, "Disconnect"))
    return before


@cases.case
def SeveralLossesWithTabsAndDialogsOpen(s):
    """
    With the toolkit's accessibility modules loaded and the harness hearing
    and asking as a screen reader does, the connection to the server is lost
    three times while both server VMs' tabs and their Settings windows are
    open, once with an Add Hardware Wizard and a browser over one of them,
    once with vm1 running and the VM menu open (twice by the connection's end, once by
    Disconnect while a Settings > OK waits on a silent server), made again
    between; then Host > Connect to Host... and the other menus.  Every
    window of the tabs goes with them (a wizard left over its freed
    Settings window wrote into freed memory at its next click; a browser
    left stayed modal over the console), the console
    lives on and the toolkit says nothing of objects freed under it.
    """
    import cases_serverwait as wait
    # Files for the wizard's disk page, which proposes a new disk's name beside the VM's.
    files = os.path.join(s.tmp, "srv")
    os.makedirs(files)
    port, user, password = cases.start_server(s, extra=["--vm-commands", "--files", files])
    # No hint takes the focus from what the case types.
    s.set_prefs({"ui.hostCommandTimeout": str(wait.BOUND_S), "hints.hideAll": "TRUE"})
    # GLib's own allocator would hide a freed object from the sanitizer.
    cases.start_server_mode(s, env={"G_SLICE": "always-malloc"})
    heard = s.read_as_screen_reader()
    for round_no in range(3):
        relay = relay_mod.Relay(port)
        s.cleanups.append(relay.close)
        cases.connect_by_dialog(s, relay.port, user, password)
        shown = tabs_with_windows(s, round_no, "vm2" if round_no == 2 else "vm1", running=round_no == 1)
        s.shot("round%d-open" % round_no)
        if round_no == 2:
            before = lose_at_settings_ok(s, relay, shown[1][1])
        else:
            if round_no == 0:
                # Last, as it is modal: the browser of vm1's Settings window.
                shown.append(browse_working_dir(s, *shown[0]))
                s.shot("round0-browsing")
            before = [w.id for w in s.windows() if not w.popup]
            if round_no == 1:
                # The VM menu open at the loss: its items go while it shows.
                cases.open_menu(s, "VM", "Power")
            relay.close()
        win, dlg, text = cases_server.lost_message(s, before)
        s.check("The tabs of its virtual machines were closed." in text,
                "the message says both tabs closed: %r" % text)
        s.shot("round%d-lost" % round_no)
        if round_no == 1:
            s.key("Escape")
            s.key("Escape")
        for w, _ in shown:
            s.wait_gone(w, "the %r window closed with its tab" % w.name)
        cases_server.close_message(s, win, dlg, "the message of the lost connection")
        for name in ("vm1", "vm2"):
            cases_server.tab_gone(s, name)
        relay.close()
    before = [w.id for w in s.windows()]
    cases.choose(s, "Host", "Connect to Host...")
    win, dlg = s.new_window(before, "Connect to Host window after the losses")
    s.shot("connect-after-losses")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the Connect to Host window closed by Cancel")
    for title in ("File", "Edit", "View", "VM", "Host", "Help"):
        menu, mwin = cases.open_menu(s, title)
        s.key("Escape")
        s.wait_gone(mwin, "the %s menu closed by Escape" % title)
    cases.choose(s, "Help", "About")
    about = s.wait_window(r"^About", "the About window")
    s.key("Escape", win=about)
    s.wait_gone(about, "the About window closed by Escape")
    s.require(s.top(cases.TITLE), "the main window answers after the losses")
    s.shot("after-losses")
    s.note("events heard as a screen reader: %d" % len(heard))
    s.check(len(heard) > 100, "the harness heard the toolkit's events as a screen reader: %d" % len(heard))
    freed = [l.rstrip() for l in s.since(s.console_out) if FREED_OBJECT.search(l)]
    s.check(not freed, "nothing on the console's output of objects freed under the toolkit: %s" % freed[:10])
