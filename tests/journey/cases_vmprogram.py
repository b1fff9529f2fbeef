"""
Journey cases of a local VM program that fails: one that takes its socket
and never answers, one that ends while it powers on, one that ends while
it runs.  The window keeps answering throughout, the user is told what
happened in words that name the VM, and the VM can be powered on again.
"""
import os
import re
import time

import cases
from cases_server import close_message, message_text
from harness import STEP_S, until

BOUND_S = 2


def power_failure(s, frame, before, what):
    """The one message after a failed power-on: its window, accessible and text."""
    win, dlg = s.new_window(before, what, timeout=STEP_S + BOUND_S)
    text = message_text(s, dlg)
    others = [w.name for w in s.windows() if w.id not in before and w.id != win.id and not w.popup]
    s.check(not others, "one message, no other window: %s" % others)
    return win, dlg, text


def can_power_on_again(s, frame, name):
    cases.wait_state(s, frame, "Powered Off")
    s.check(cases.sensitive(s, cases.tool(s, frame, cases.POWER_ON)), "Power On offered again")
    tabs = [a.name for a in s.find_all(s.find("page tab list", root=frame), "page tab")]
    s.check(name in tabs, "the VM's tab keeps its name: %s" % tabs)


@cases.case
def PowerOnSilentVMProgram(s):
    """A VM program that takes its socket and never answers: told at the bound, the program ended."""
    s.set_prefs({"vmhs.launchTimeout": str(BOUND_S)})
    cfg, frame = cases.open_vm(s, "silent", "Silent VM", env={"QARSEN_RYXSTUB_SILENT": "1"})
    cases.wait_state(s, frame, "Powered Off")
    before = [w.id for w in s.windows()]
    t0 = time.monotonic()
    cases.press_tool(s, frame, cases.POWER_ON)
    until(lambda: cases.stub_pids(s), STEP_S, "the VM program started (its record)")
    pid = cases.stub_pids(s)[-1]
    # While the program is silent the window answers: its menus open and close.
    if s.check(not cases.pid_gone(pid), "the silent program runs while the console waits"):
        menu, mwin = cases.open_menu(s, "VM", "Power")
        s.key("Escape", "Escape")
        s.wait_gone(mwin, "VM > Power closed by Escape")
        s.check(time.monotonic() - t0 < BOUND_S, "the menu answered before the bound (%.1f s)"
                % (time.monotonic() - t0))
    win, dlg, text = power_failure(s, frame, before, "the failure of the power-on")
    s.shot("silent-program")
    s.check('Unable to change virtual machine power state: The virtual machine "Silent VM" did not '
            'answer within %d seconds. Its program was ended.' % BOUND_S in text,
            "the failure names the VM and the time waited: %r" % text)
    close_message(s, win, dlg, "the failure")
    s.check(cases.pid_gone(pid), "the silent program (pid %d) is ended and reaped" % pid)
    can_power_on_again(s, frame, "Silent VM")


@cases.case
def VMProgramEndsWhilePoweringOn(s):
    cfg, frame = cases.open_vm(s, "doomed", "Doomed VM", env={"QARSEN_RYXSTUB_DIE": "powering-on"})
    cases.wait_state(s, frame, "Powered Off")
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_ON)
    win, dlg, text = power_failure(s, frame, before, "the failure of the power-on")
    s.shot("program-ended-powering-on")
    s.check('Unable to change virtual machine power state: The program of the virtual machine '
            '"Doomed VM" ended while it was powering on.' in text,
            "the failure says the VM's program ended while powering on: %r" % text)
    s.check(not re.search(r"Pipe|Tarn", text), "no pipe error shown: %r" % text)
    close_message(s, win, dlg, "the failure")
    can_power_on_again(s, frame, "Doomed VM")


@cases.case
def VMProgramEndsWhileRunning(s):
    cfg, frame = cases.open_vm(s, "lost", "Lost VM", env={"QARSEN_RYXSTUB_DIE": "running",
                                                          "QARSEN_RYXSTUB_FAULT_AFTER_MS": "1500"})
    cases.power_on(s, frame)
    before = [w.id for w in s.windows()]
    win, dlg, text = power_failure(s, frame, before, "the message of the stopped VM")
    s.shot("program-ended-running")
    s.check('The virtual machine "Lost VM" stopped unexpectedly' in text,
            "the message names the VM and says it stopped unexpectedly: %r" % text)
    close_message(s, win, dlg, "the message")
    can_power_on_again(s, frame, "Lost VM")


@cases.case
def VMProgramStopsAnswering(s):
    """Asked about at the bound, ended by End Program: the VM powers off and can be powered on again."""
    s.set_prefs({"ui.hostCommandTimeout": str(BOUND_S)})
    rec = os.path.join(s.tmp, "ctl-record")
    cfg, frame = cases.open_vm(s, "hung", "Hung VM", env={"QARSEN_RYXSTUB_HANG": "running",
                                                          "QARSEN_RYXSTUB_CTLRECORD": rec})
    cases.power_on(s, frame)
    pid = cases.stub_pids(s)[-1]
    until(lambda: os.path.exists(rec) and "hung" in open(rec).read(), STEP_S,
          "the VM program stopped answering")
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_OFF)
    # The window answers while it waits, and says for whom.
    wait_win = s.top("^Waiting$", timeout=STEP_S)
    s.check('Waiting for the program of the virtual machine "Hung VM"...' in "\n".join(s.texts(wait_win)),
            "the Waiting window names the VM's program: %s" % s.texts(wait_win))
    q = s.top("^No Answer$", timeout=STEP_S + BOUND_S)
    text = message_text(s, q)
    s.shot("program-not-answering")
    s.check('The program of the virtual machine "Hung VM" did not answer within %d seconds.' % BOUND_S
            in text, "the question names the VM's program and the bound: %r" % text)
    s.click(s.button(q, "End Program"))
    win, dlg, text = power_failure(s, frame, before, "the message of the ended VM")
    s.check('The virtual machine "Hung VM" stopped unexpectedly' in text,
            "the message says the VM stopped: %r" % text)
    close_message(s, win, dlg, "the message")
    until(lambda: cases.pid_gone(pid), STEP_S, "the end of the VM program (pid %d)" % pid)
    can_power_on_again(s, frame, "Hung VM")
