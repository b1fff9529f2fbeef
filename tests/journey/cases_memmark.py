"""
The add-hardware wizard's physical parallel port on a host without one: the
port's entry is empty, and Finish says what the settings dialog's OK would
say of a port without a name, instead of adding a port that OK then
refuses.  "Auto detect" is taken and saved.
"""
import re

import cases
from harness import STEP_S, until

NO_PORT = "Unable to save parallel port device: Please specify the physical parallel port."


def empty_entry(s, win, entry):
    s.click(entry)
    s.key("ctrl+a", "BackSpace", win=win)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == "", STEP_S, "the port's entry empty")


@cases.case
def ParallelPortNeedsANameAtFinish(s):
    cfg, frame = cases.open_vm(s, "parallel", "Parallel VM")
    win, dlg, wwin, wiz = cases.open_add_hardware(s)
    s.click(s.find("table cell", "Parallel Port", root=wiz))
    s.click(s.button(wiz, "Next"))
    cases.wizard_page(s, wiz, "Parallel Port Type")
    s.click(s.button(wiz, "Next"))
    s.find("label", re.compile(r"^Select a Physical Parallel Port"), root=wiz)
    entry = s.find("text", root=wiz, what="the physical port's entry")
    s.note("the host's first parallel port as proposed: %r" % entry.queryText().getText(0, -1))
    # A host without parallel ports proposes none; one with them, emptied, is the same.
    empty_entry(s, wwin, entry)
    s.shot("parallel-device-page-empty")
    finish = s.button(wiz, "Finish")
    s.check(cases.sensitive(s, finish), "Finish pressable on the physical port's page")

    before = [w.id for w in s.windows()]
    s.click(finish)
    box, msg = s.new_window(before, "the refusal's message box",
                            besides=r"Add Hardware Wizard|Virtual Machine Settings")
    s.shot("parallel-no-port-refused")
    texts = s.texts(msg)
    s.check(any(NO_PORT in t for t in texts), "the refusal asks for the port: %s" % texts)
    s.click(s.button(msg, "OK"))
    s.wait_gone(box, "the refusal closed by OK")
    s.require(wwin.id in [w.id for w in s.windows()], "the wizard stays after the refusal")
    s.check(not any(re.search(r"^Parallel Port", c.name) for c in cases.list_rows(s, dlg)),
            "no parallel port added by the refused Finish")

    cases.retype(s, wwin, entry, "Auto detect")
    s.shot("parallel-auto-detect")
    s.click(s.button(wiz, "Finish"))
    s.wait_gone(wwin, "the wizard closed by Finish")
    s.find("table cell", re.compile(r"^Parallel Port 1$"), root=dlg)
    s.shot("parallel-added")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")

    def saved():
        s.dead_check()
        with open(cfg) as f:
            text = f.read()
        return re.search(r'^parallel0\.present = "TRUE"$', text, re.M) and \
            re.search(r'^parallel0\.autodetect = "TRUE"$', text, re.M)
    until(saved, STEP_S, "the auto-detected parallel port in the .ryx")
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)
