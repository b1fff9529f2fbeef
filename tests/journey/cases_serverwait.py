"""
Journey cases of a connected server that falls silent or slows down: a
relay between the console and the server stand-in holds or delays the
server's bytes while the user opens a VM, saves its settings, powers it
off or browses the server's files.  The console keeps answering; after a
moment a "Waiting for" window names the server; at the bound
(ui.hostCommandTimeout) a question names the server and the command and
offers to wait longer or to disconnect, which ends as a lost connection.
"""
import os
import re
import sys
import time

import cases
import cases_loss
import cases_server
import harness
from harness import STEP_S, until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import relay as relaypeer  # noqa: E402

BOUND_S = 3
SERVER = r"host1 \(127\.0\.0\.1:\d+\)"
WAITING = r"^Waiting$"
QUESTION = r"^No Answer$"
# How long after the last window came no other may come.
QUIET_S = 2
# For alone: the command opens no window of its own, so nothing but the loss's message may come.
NO_WINDOW_OF_ITS_OWN = r"(?!)"


def connect_through_relay(s, extra=(), prefs=None):
    """The console connected to the stand-in through a relay; (main window, relay)."""
    s.set_prefs(dict({"ui.hostCommandTimeout": str(BOUND_S)}, **(prefs or {})))
    holder = {}

    def via(port):
        holder["relay"] = relaypeer.Relay(port)
        return holder["relay"].port

    try:
        frame, _ = cases.connect_to_server(s, extra=extra, via=via)
    except BaseException:
        if "relay" in holder:
            holder["relay"].close()
        raise
    s.cleanups.append(holder["relay"].close)
    return frame, holder["relay"]


def answers_meanwhile(s):
    """The console answers a click at once: the Help menu opens and closes."""
    t0 = time.monotonic()
    menu, win = cases.open_menu(s, "Help")
    opened = time.monotonic() - t0
    s.key("Escape")
    s.wait_gone(win, "the Help menu closed by Escape")
    s.check(opened < 2, "the Help menu opened while the command waits: %.1f s" % opened)


def held_meanwhile(s):
    """While a command waits the console takes no other click: the Help menu does not open."""
    before = [w.id for w in s.windows()]
    with s.in_wait():
        s.click(s.find("menu", "Help", root=s.top(cases.TITLE)))
    t = time.monotonic() + 1.0
    while time.monotonic() < t:
        s.dead_check()
        opened = [w for w in s.windows() if w.id not in before and w.popup]
        s.require(not opened, "no menu opens while the command waits: %r" % opened)
        time.sleep(0.05)


def waiting_window(s, before, what):
    """The "Waiting for" window of a command that waits; its texts checked."""
    win, dlg = s.new_window(before, "the Waiting window of %s" % what, waits=True)
    s.require(re.search(WAITING, win.name), "the window that came is the Waiting window: %r" % win.name)
    text = "\n".join(s.texts(dlg))
    s.check(re.search(r"Waiting for %s\.\.\." % SERVER, text), "it names the server: %r" % text)
    s.check(cases.sensitive(s, s.button(dlg, "Cancel")), "its Cancel can be pressed")
    selected = [a.name for a in s.find_all(dlg, "label") if a.name and a.queryText().getNSelections() > 0]
    s.check(not selected, "the Waiting window's text shows unselected: %r" % selected)
    return win, dlg, text


def question(s, before, t0, what, activity):
    """The question at the bound: the server and the command named; (window, accessible)."""
    win, dlg = s.new_window(before, "the question of %s at the bound" % what,
                            timeout=BOUND_S + harness.START_S, besides=WAITING, waits=True)
    waited = time.monotonic() - t0
    text = "\n".join(s.texts(dlg))
    s.check(re.search(r"The server %s did not answer within %d seconds while %s\." % (SERVER, BOUND_S, activity),
                      text), "the question names the server, the bound and the command: %r" % text)
    s.check(waited < BOUND_S + 5, "asked at the bound: %.1f s" % waited)
    for b in ("Wait Longer", "Disconnect"):
        s.button(dlg, b)
    return win, dlg


def watch_windows(s, before, quiet_s):
    """
    Every window (no menu) not among before that is mapped at any moment
    until quiet_s after the last new one came: {id: title}.  A window that
    shows for a moment and goes is seen too.
    """
    seen = {}
    last = time.monotonic()
    deadline = last + harness.START_S
    while time.monotonic() < min(last + quiet_s, deadline):
        s.dead_check()
        for w in s.windows():
            if w.id not in before and not w.popup and w.id not in seen:
                seen[w.id] = w.name
                last = time.monotonic()
        time.sleep(0.02)
    return seen


def silent_during(s, frame, relay, start, what, activity, then="disconnect", alone=None, meanwhile=None):
    """
    The relay holds the server's bytes while start() asks for a command:
    the console answers, the Waiting window and the question come
    (meanwhile(), if given, runs once the Waiting window is there); Wait
    Longer once, then (then) "disconnect": the loss message; "answer":
    the relay passes, the windows go and the command ends.  With alone (a
    pattern of the titles of the windows the command itself opens), no
    other message than the loss's comes after Disconnect.
    """
    relay.set_mode("hold")
    before = [w.id for w in s.windows()]
    t0 = time.monotonic()
    start()
    win, dlg, text = waiting_window(s, before, what)
    s.shot(what + "-waiting")
    if meanwhile is not None:
        meanwhile()
    held_meanwhile(s)
    qwin, qdlg = question(s, before, t0, what, activity)
    s.shot(what + "-question")
    s.require(win.id not in [w.id for w in s.windows()], "the question stands in the Waiting window's place")
    t1 = time.monotonic()
    s.click(s.button(qdlg, "Wait Longer"))
    s.wait_gone(qwin, "the question closed by Wait Longer")
    qwin, qdlg = question(s, before, t1, what, activity)
    if then == "answer":
        relay.set_mode("pass")
        until(lambda: s.dead_check() or qwin.id not in [w.id for w in s.windows()], STEP_S,
              "the question gone once the server answers")
        until(lambda: s.dead_check() or not [w for w in s.windows() if re.search(WAITING, w.name)],
              STEP_S, "no Waiting window once the server answers")
        return None
    before = [w.id for w in s.windows()]
    s.click(s.button(qdlg, "Disconnect"))
    # The loss's message; a command's own error, where one still comes, speaks the user's words.
    lost = None
    seen = watch_windows(s, before, QUIET_S)
    s.new_window(before, "the message of the lost connection", timeout=harness.START_S)
    s.shot(what + "-after-disconnect")
    if alone is not None:
        # Not even for a moment: a message that came and went with its dialog was seen too.
        others = sorted(t for t in seen.values() if not re.search(alone, t))
        s.check(len(others) == 1, "the loss's message is the one message after Disconnect: %r" % others)
    for _ in range(3):
        # The newest message is the one on top, whose OK a click reaches.
        fresh = [w for w in s.windows() if w.id not in before and not w.popup]
        if not fresh:
            break
        win = max(fresh, key=lambda w: w.id)
        dlg = s.top(re.escape(win.name))
        text = cases_server.message_text(s, dlg)
        if re.search(r"The connection to the server %s was lost\." % SERVER, text):
            lost = text
        else:
            s.check(not re.search(r"constraint|Pipe connection|Operation cancelled", text),
                    "a message after Disconnect in the user's words: %r" % text)
        cases_server.close_message(s, win, dlg, "a message after Disconnect")
        before.append(win.id)
    s.require(lost is not None, "the lost connection's message came")
    s.require(s.top(cases.TITLE), "the main window answers after the loss")
    return lost


@cases.case
def ServerSilentAtVMOpen(s):
    frame, relay = connect_through_relay(s)
    win, dlg = cases.open_on_server(s, frame)
    s.click(s.find("table cell", "vm1", root=dlg))
    ok = s.button(dlg, "OK")
    until(lambda: s.dead_check() or cases.sensitive(s, ok), STEP_S, "OK pressable once vm1 is selected")
    silent_during(s, frame, relay, lambda: s.click(ok), "open", r"opening a virtual machine")


@cases.case
def ServerSilentAtSettingsOK(s):
    frame, relay = connect_through_relay(s)
    frame = cases_server.open_server_vm(s, frame)
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    swin, sdlg = s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)
    s.click(s.find("page tab", "Options", root=sdlg))
    cases_loss.rename_in(s, swin, sdlg, "vm1")
    text = silent_during(s, frame, relay, lambda: s.click(s.button(sdlg, "OK")), "settings",
                         r"saving the settings of vm1")
    s.check("tab of its virtual machine was closed" in text, "the loss says the VM's tab closed: %r" % text)
    s.check("The settings saved for vm1 by OK were sent and not confirmed:\n" + cases_loss.RENAMED in text,
            "the loss names the settings sent and not confirmed, field by field: %r" % text)


@cases.case
def ServerSilentAtPowerCommand(s):
    frame, relay = connect_through_relay(s, ["--vm-commands"])
    frame = cases_server.open_server_vm(s, frame)
    silent_during(s, frame, relay, lambda: cases.press_tool(s, frame, cases.POWER_ON), "power",
                  r"powering on vm1", then="answer")
    cases.wait_state(s, frame, "Powered On")


@cases.case
def ServerSlowPowerOnHeldDown(s):
    """
    A power-on whose commit the server answers late: the state it brings
    shows while the click is still being handled, and Power On stays held
    down once the click is over, while the server has not carried it out.
    """
    record = os.path.join(s.tmp, "server-cmds")
    frame, relay = connect_through_relay(s, ["--vm-commands", "--power-never", "--cmd-record", record])
    frame = cases_server.open_server_vm(s, frame)
    relay.set_mode("delay", 700)
    cases.press_tool(s, frame, cases.POWER_ON)
    until(lambda: s.dead_check() or "/vm/#1/ powerOn hard" in cases_server.recorded(record), STEP_S,
          "the power-on command at the server")
    relay.set_mode("pass")
    cases.wait_state(s, frame, "Powered On")
    # The click's end must not let it up.
    t = time.monotonic() + 1.5
    while time.monotonic() < t:
        s.check(cases.power_state(s, frame) == "Powered On", "Power On still held down while pending")
        time.sleep(0.1)
    s.shot("power-on-pending")


@cases.case
def ServerSilentAtBrowse(s):
    srv = os.path.join(s.tmp, "srv")
    os.makedirs(os.path.join(srv, "guests"))
    frame, relay = connect_through_relay(s, ["--files", srv])
    before = [w.id for w in s.windows()]
    cases.choose(s, "File", "Open...")
    win, dlg = s.new_window(before, "Open a Virtual Machine on host1 window")
    silent_during(s, frame, relay, lambda: s.click(s.button(dlg, "Browse...")), "browse",
                  r"listing a folder on the server",
                  alone=r"^Browse for Virtual Machine$")


@cases.case
def ServerSlowAtVMOpen(s):
    """Each of the server's answers comes late: the open is slow and says so, and ends as asked."""
    frame, relay = connect_through_relay(s)
    win, dlg = cases.open_on_server(s, frame)
    s.click(s.find("table cell", "vm1", root=dlg))
    ok = s.button(dlg, "OK")
    until(lambda: s.dead_check() or cases.sensitive(s, ok), STEP_S, "OK pressable once vm1 is selected")
    relay.set_mode("delay", 700)
    before = [w.id for w in s.windows()]
    s.click(ok)
    waiting_window(s, before, "slow open")
    s.shot("slow-open-waiting")
    cases.vm_opened(s, "vm1")
    relay.set_mode("pass")
    s.shot("slow-open-done")
    # The summary's texts are there to read: the tab's focus selects none of them.
    selected = [a.name for a in s.find_all(s.top(cases.TITLE), "label")
                if a.name and a.queryText().getNSelections() > 0]
    s.check(not selected, "no summary text shows selected: %r" % selected)


@cases.case
def ServerPowerPressedWhileSettingsWaitIsNotTaken(s):
    """
    While Settings > OK waits on a silent server, Power On is pressed for
    the same VM: the console takes no click while a command waits, so the
    power-on is never asked for.  Disconnect at the question: the loss's
    message names the settings sent and not confirmed and no power
    command, and the server never saw one.  Connected again, the VM
    powers on as asked, once.
    """
    record = os.path.join(s.tmp, "server-cmds")
    frame, relay = connect_through_relay(s, ["--vm-commands", "--cmd-record", record])
    frame = cases_server.open_server_vm(s, frame)
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    swin, sdlg = s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)
    # Aside, as a user drags it, so the power buttons beneath can be reached, and whole on the screen.
    width = s.extents(sdlg)[2]
    x = max(0, harness.SCREEN[0] - width - 20)
    harness.run(["xdotool", "windowmove", str(swin.id), str(x), "480"], timeout=10)
    until(lambda: s.dead_check() or s.extents(sdlg)[1] >= 480, STEP_S, "the Settings window moved aside")

    def power_on():
        with s.in_wait():
            s.click(cases.tool(s, frame, cases.POWER_ON))
        t = time.monotonic() + 1.0
        while time.monotonic() < t:
            s.check(cases.power_state(s, frame) != "Powered On", "Power On not taken while the settings wait")
            time.sleep(0.05)
        s.shot("power-on-not-taken")

    text = silent_during(s, frame, relay, lambda: s.click(s.button(sdlg, "OK")), "settings",
                         r"saving the settings of vm1", alone=NO_WINDOW_OF_ITS_OWN, meanwhile=power_on)
    s.check("The settings saved for vm1 by OK were sent and not confirmed" in text,
            "the loss's message names the settings sent and not confirmed: %r" % text)
    s.check("Powering on" not in text and "Unable to change" not in text,
            "no power command named or failed: %r" % text)
    s.check(not [c for c in cases_server.recorded(record) if "powerOn" in c],
            "the server never saw a power-on: %s" % cases_server.recorded(record))
    cases_server.tab_gone(s, "vm1")
    s.wait_gone(swin, "the Settings window closed with the tab")
    answers_meanwhile(s)
    s.shot("after-loss")
    relay.set_mode("pass")
    frame = cases.connect_by_dialog(s, relay.port, cases.SERVER_USER, cases.SERVER_PASSWORD)
    frame = cases_server.open_server_vm(s, frame)
    cases.press_tool(s, frame, cases.POWER_ON)
    cases.wait_state(s, frame, "Powered On")
    cases_server.summary_state(s, frame, "Powered On")
    s.check([c for c in cases_server.recorded(record) if "powerOn" in c] == ["/vm/#1/ powerOn hard"],
            "the server saw the one power-on asked once connected again: %s" % cases_server.recorded(record))
    s.shot("powered-on-again")


@cases.case
def ServerDrippingAtSettingsOKIsAskedAtTheBound(s):
    """
    The server drips its answer to Settings > OK, a byte within every
    bound: the question comes at the bound from the command's start, and
    the Waiting window stays until then instead of coming and going.
    """
    frame, relay = connect_through_relay(s, ["--cfg-commands"])
    frame = cases_server.open_server_vm(s, frame)
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    swin, sdlg = s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)
    relay.set_mode("drip", 400)
    before = [w.id for w in s.windows()]
    t0 = time.monotonic()
    s.click(s.button(sdlg, "OK"))
    win, dlg, text = waiting_window(s, before, "settings")
    while time.monotonic() < t0 + BOUND_S - 0.5:
        s.require(win.id in [w.id for w in s.windows()], "the Waiting window stays while the bytes drip")
        time.sleep(0.1)
    qwin, qdlg = question(s, before, t0, "settings", r"saving the settings of vm1")
    s.shot("drip-question")
    s.click(s.button(qdlg, "Wait Longer"))
    s.wait_gone(qwin, "the question closed by Wait Longer")
    relay.set_mode("pass")
    s.wait_gone(swin, "the Settings window closed once its OK is answered")
    answers_meanwhile(s)
