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

import cases
import cases_server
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


def change_name(s):
    """VM > Settings, the VM's name typed over on Options > General and left unsaved: the window."""
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    # The stand-in's VM has no devices: the options it has.
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    # Aside, as a user drags it, so the notes beneath can be reached.
    harness.run(["xdotool", "windowmove", str(win.id), "500", "480"], timeout=10)
    until(lambda: s.dead_check() or s.extents(dlg)[0] >= 500, STEP_S, "the Settings window moved aside")
    s.click(s.find("page tab", "Options", root=dlg))
    s.click(s.find("table cell", "General", root=dlg))
    name = until(lambda: s.dead_check() or next((t for t in s.find_all(dlg, "text")
                                                 if t.queryText().getText(0, -1) == "vm1"), None),
                 STEP_S, "the name field holding vm1")
    s.click(name)
    s.key("ctrl+a", "BackSpace", win=win)
    s.type_text("vm1 renamed", win=win)
    until(lambda: s.dead_check() or name.queryText().getText(0, -1) == "vm1 renamed", STEP_S,
          "the new name typed")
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
    s.check("The settings changed for vm1 in its Settings window were not saved: General." in text,
            "the message names the settings typed and not saved: %r" % text)
    s.check(re.search(r"The notes typed for vm1 (were not|may not have been) saved:\n%s" % re.escape(NOTES), text),
            "the message gives the notes' whole text: %r" % text)
    s.check("Unable to change" not in text, "no failure of the power command besides: %r" % text)
    cases_server.close_message(s, win, dlg, "the message of the lost connection")
    cases_server.tab_gone(s, "vm1")
    s.wait_gone(settings, "the Settings window closed with the tab")
    s.require(s.top(cases.TITLE), "the main window answers after the message")
