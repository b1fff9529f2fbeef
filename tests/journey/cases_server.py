"""
Journey cases of a server that goes away or leaves a power command
unanswered, of a server VM's power cycle, and of a start-to-quit journey
on a server, against the server stand-in.
"""
import os
import re
import signal

import cases
import harness
from harness import STEP_S, Failure, until


def open_server_vm(s, frame, name="vm1"):
    """Opens the server's VM by the host page's open window; the main window's accessible."""
    win, dlg = cases.open_on_server(s, frame)
    s.click(s.find("table cell", name, root=dlg))
    ok = s.button(dlg, "OK")
    until(lambda: s.dead_check() or cases.sensitive(s, ok), STEP_S,
          "OK pressable once %s is selected" % name)
    s.click(ok)
    s.wait_gone(win, "the open window closed by OK")
    return cases.vm_opened(s, name)


def kill_server(s):
    """Ends the server stand-in at once, as a server that dies does."""
    for what, p in s.groups:
        if what == "server stand-in":
            os.killpg(p.pid, signal.SIGKILL)
            return
    raise Failure("no server stand-in to end")


def recorded(path):
    """The commands the stand-in saw (its --cmd-record), in order."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.strip() for l in f if l.strip()]


def message_text(s, dlg):
    return "\n".join(s.texts(dlg))


def close_message(s, win, dlg, what):
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "%s closed by OK" % what)


def lost_message(s, before):
    """The one message of the lost connection, once the server is gone; its window, accessible and text."""
    win, dlg = s.new_window(before, "the message of the lost connection", timeout=harness.START_S)
    text = message_text(s, dlg)
    s.check(re.search(r"The connection to the server host1 \(127\.0\.0\.1:\d+\) was lost\.", text),
            "the message names the server and says the connection was lost: %r" % text)
    others = [w.name for w in s.windows() if w.id not in before and w.id != win.id and not w.popup]
    s.check(not others, "one message, no other window: %s" % others)
    return win, dlg, text


def tab_gone(s, name):
    until(lambda: s.dead_check() or not s.find_all(s.top(cases.TITLE), "page tab", name),
          STEP_S, "the tab of %s closed" % name)


UNSAVED = "Rack 4, slot 2: do not reboot"


@cases.case
def ServerLostWhileConnected(s):
    frame, _ = cases.connect_to_server(s)
    frame = open_server_vm(s, frame)
    notes = s.find("text", root=frame)
    s.click(notes)
    s.type_text(UNSAVED, win=s.main_window())
    until(lambda: s.dead_check() or notes.queryText().getText(0, -1) == UNSAVED, STEP_S,
          "the typed notes")
    s.shot("notes-typed")
    # The notes are saved a pause after the typing: the server goes first.
    before = [w.id for w in s.windows()]
    kill_server(s)
    win, dlg, text = lost_message(s, before)
    s.shot("connection-lost")
    s.check(re.search(r"The notes typed for vm1 (were not|may not have been) saved:\n%s"
                      % re.escape(UNSAVED), text),
            "the message says the notes were not saved, and gives them: %r" % text)
    s.check("tab of its virtual machine was closed" in text, "the message says the tab closed: %r" % text)
    tab_gone(s, "vm1")
    close_message(s, win, dlg, "the message of the lost connection")
    s.require(s.top(cases.TITLE), "the main window answers after the message")
    s.shot("after-message")
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged by the loss: %s" % bad)


@cases.case
def HostSettingsAfterServerLost(s):
    files = os.path.join(s.tmp, "srv")
    os.makedirs(files)
    frame, _ = cases.connect_to_server(s, ["--files", files, "--settings"])
    before = [w.id for w in s.windows()]
    s.click(s.find("push button", "Edit host settings", root=frame,
                   what="the host page's command \"Edit host settings\""))
    win, dlg = s.new_window(before, "Host Settings window")
    s.click(s.find("page tab", "Connections", root=dlg))
    ssl = s.find("check box", "Use SSL for Console communications", root=dlg)
    s.check(ssl.getState().contains(s.atspi.STATE_CHECKED),
            "Use SSL ticked: the console reached the server through TLS")
    s.shot("host-settings-connections")
    s.click(s.find("page tab", "Memory", root=dlg))
    before = [w.id for w in s.windows()]
    kill_server(s)
    lwin, ldlg, _ = lost_message(s, before)
    close_message(s, lwin, ldlg, "the message of the lost connection")
    # The settings window is still there; its OK cannot reach the server.
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "OK"))
    ewin, edlg = s.new_window(before, "the refusal of the save", besides=r"^Host Settings$")
    text = message_text(s, edlg)
    s.shot("save-after-loss")
    s.check("Unable to save host settings: the connection to the server host1 was lost." in text,
            "the refusal says the connection is lost: %r" % text)
    close_message(s, ewin, edlg, "the refusal")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "Host Settings closed by Cancel")
    bad = [l for l in cases.log_failures(s) if "Tarn_NewArrayIndex" in l]
    s.check(not bad, "no command tried on the host that went: %s" % bad)


def summary_state(s, frame, state):
    """Waits for the summary's State: to read state; a running VM's tab shows its screen, so the summary first."""
    if not s.find_all(frame, "label", "State:"):
        cases.choose(s, "View", "Current View", "Summary")
    until(lambda: s.dead_check() or cases.summary_value(s, frame, "State:") == state, STEP_S,
          "%s on the summary" % state)


def power_cycle(s, frame):
    """Power on, suspend, resume, power off, each state shown; the stand-in changes its state each time."""
    for pattern, state in ((cases.POWER_ON, "Powered On"), (cases.SUSPEND, "Suspended"),
                           (cases.POWER_ON, "Powered On")):
        cases.press_tool(s, frame, pattern)
        cases.wait_state(s, frame, state)
        summary_state(s, frame, state)
        s.shot(re.sub(r"\W+", "-", state).lower())
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_OFF)
    cases.answer_power_off(s, before)
    cases.wait_state(s, frame, "Powered Off")
    summary_state(s, frame, "Powered Off")
    s.shot("powered-off")


@cases.case
def ServerVMPowerCycle(s):
    record = os.path.join(s.tmp, "server-cmds")
    frame, _ = cases.connect_to_server(s, ["--vm-commands", "--cmd-record", record])
    frame = open_server_vm(s, frame)
    s.check(cases.power_state(s, frame) == "Powered Off", "vm1 starts powered off")
    power_cycle(s, frame)
    cmds = [c for c in recorded(record) if c != "closed"]
    s.check(cmds == ["/vm/#1/ powerOn hard", "/vm/#1/ suspend soft", "/vm/#1/ resume hard",
                     "/vm/#1/ powerOff soft"],
            "the server was asked on, suspend, resume and off as the VM's power types say: %s" % cmds)


def press_unanswered_power_on(s, record):
    """Server mode, a stand-in that never answers power commands, vm1 open: Power On pressed and seen."""
    frame, _ = cases.connect_to_server(s, ["--vm-commands", "--power-never", "--cmd-record", record])
    frame = open_server_vm(s, frame)
    cases.press_tool(s, frame, cases.POWER_ON)
    until(lambda: s.dead_check() or "/vm/#1/ powerOn hard" in recorded(record), STEP_S,
          "the power-on command at the server")
    return frame


@cases.case
def ServerPowerUnansweredThenLost(s):
    record = os.path.join(s.tmp, "server-cmds")
    frame = press_unanswered_power_on(s, record)
    # Pending: Power On held down, nothing else offered, the menu saying what runs.
    until(lambda: s.dead_check() or cases.power_state(s, frame) == "Powered On", STEP_S,
          "Power On held down while the server is asked")
    s.check(not cases.sensitive(s, cases.tool(s, frame, cases.POWER_OFF)), "Power Off not offered meanwhile")
    menu, win = cases.open_menu(s, "VM", "Power")
    items = cases.menu_items(s, menu)
    s.shot("power-pending")
    s.check("Powering On..." in items, "the Power menu says the power-on runs: %s" % items)
    s.key("Escape")
    s.key("Escape")
    summary_state(s, frame, "Powered Off")
    before = [w.id for w in s.windows() if not w.popup]
    kill_server(s)
    win, dlg, text = lost_message(s, before)
    s.shot("connection-lost")
    s.check("Powering on vm1 was sent and not confirmed: whether the server carried it out is not known."
            in text,
            "the message names the unanswered power-on: %r" % text)
    close_message(s, win, dlg, "the message of the lost connection")
    tab_gone(s, "vm1")


@cases.case
def ServerPowerUnansweredWaitRunsOut(s):
    # The smallest wait there is for the server to take a power command up.
    s.set_prefs({"ui.powerOpTimeout": "1"})
    record = os.path.join(s.tmp, "server-cmds")
    frame = press_unanswered_power_on(s, record)
    win, dlg = s.new_window([], "the failure of the power-on", besides=cases.TITLE)
    text = message_text(s, dlg)
    s.shot("power-on-failed")
    s.check("Unable to change virtual machine power state: The host host1 did not answer within 1 second."
            in text, "the failure says the server did not answer: %r" % text)
    close_message(s, win, dlg, "the failure")
    cases.wait_state(s, frame, "Powered Off")
    s.check(cases.sensitive(s, cases.tool(s, frame, cases.POWER_ON)), "Power On offered again")
    s.shot("after-failure")


@cases.case
def ServerStartToQuit(s):
    """Start, connect, open a VM, change a preference, power cycle, quit: no GLib or GTK warning."""
    frame, _ = cases.connect_to_server(s, ["--vm-commands"])
    frame = open_server_vm(s, frame)
    before = [w.id for w in s.windows()]
    cases.choose(s, "Edit", "Preferences")
    win, dlg = s.new_window(before, "Preferences window")
    s.click(s.find("page tab", "Input", root=dlg))
    box = s.find("check box", "Grab keyboard and mouse input on key press", root=dlg)
    s.click(box)
    until(lambda: s.dead_check() or box.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
          "the check box ticked")
    s.click(s.button(dlg, "Close"))
    s.wait_gone(win, "Preferences closed")
    until(lambda: s.dead_check() or cases.pref_in_file(s, "pref.grabOnKeyPress") == "TRUE", STEP_S,
          "the preference written")
    cases.press_tool(s, frame, cases.POWER_ON)
    cases.wait_state(s, frame, "Powered On")
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_OFF)
    cases.answer_power_off(s, before)
    cases.wait_state(s, frame, "Powered Off")
    cases.choose(s, "File", "Quit")
    status = s.wait_exit(20)
    s.check(status == 0, "the console quit with status 0: %s" % s.status_text(status))
    warned = s.gtk_warnings()
    s.check(not warned, "no GLib or GTK warning from start to quit: %s" % warned)


