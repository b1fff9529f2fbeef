"""
Journey cases of what the console offers and refuses: the menu entries of a
VM that is off, the wizards' last pages, files where folders are given, the
settings list following an edit, a file that is no VM configuration, and
what the memory preferences write.
"""
import os
import re

import cases
from harness import STEP_S, until

# The VM menu's entries that need the VM's screen, which an off VM has not.
SCREEN_ENTRIES = ("Send Ctrl+Alt+Del", "Grab Input", "Capture Screen...")


def vm_menu_offers(s):
    """The VM menu's screen entries that can be chosen now; the menu is closed again."""
    menu, win = cases.open_menu(s, "VM")
    items = {name: s.find(None, name, root=menu) for name in SCREEN_ENTRIES}
    offered = [n for n, a in items.items() if cases.sensitive(s, a)]
    s.key("Escape")
    s.wait_gone(win, "the VM menu closed by Escape")
    return offered


@cases.case
def OffVMMenuScreenEntries(s):
    cfg, frame = cases.open_vm(s, "offmenu", "Off Menu VM")
    menu, win = cases.open_menu(s, "VM")
    s.shot("vm-menu-off")
    s.key("Escape")
    s.wait_gone(win, "the VM menu closed by Escape")
    offered = vm_menu_offers(s)
    s.check(not offered, "an off VM's menu offers none of its screen entries: %s" % offered)
    # Once it has run, the entries go with its screen.
    cases.power_on(s, frame)
    until(lambda: s.dead_check() or vm_menu_offers(s), STEP_S, "the running VM's screen entries offered")
    before = [w.id for w in s.windows()]
    cases.press_tool(s, frame, cases.POWER_OFF)
    cases.answer_power_off(s, before)
    cases.wait_state(s, frame, "Powered Off")
    offered = vm_menu_offers(s)
    s.shot("powered-off-again")
    s.check(not offered, "once powered off, the VM's menu offers none of its screen entries: %s" % offered)


def wizard_buttons(s, wiz):
    """The names of the wizard's push buttons on the screen (mnemonics dropped)."""
    return [(b.name or "").replace("_", "") for b in s.find_all(wiz, "push button")]


def serial_file_page(s, wiz):
    """From the hardware list to the serial port's output file page; its entry."""
    s.click(s.find("table cell", "Serial Port", root=wiz))
    s.click(s.button(wiz, "Next"))
    cases.wizard_page(s, wiz, "Serial Port Type")
    s.click(s.find("radio button", "Output to file", root=wiz))
    s.click(s.button(wiz, "Next"))
    cases.wizard_page(s, wiz, "Choose Serial Port Output File")
    return s.find("text", root=wiz, what="the output file's entry")


def type_into(s, win, entry, text):
    s.click(entry)
    s.key("ctrl+a", "BackSpace", win=win)
    s.type_text(text, win=win)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == text, STEP_S,
          "%r typed" % text)


@cases.case
def SerialWizardFinish(s):
    cfg, frame = cases.open_vm(s, "serialfinish", "Serial Finish VM")
    out = os.path.join(os.path.dirname(cfg), "serial.out")
    win, dlg, wwin, wiz = cases.open_add_hardware(s)
    entry = serial_file_page(s, wiz)
    shown = wizard_buttons(s, wiz)
    s.shot("serial-file-page-empty")
    s.check("Finish" in shown and "Next" not in shown,
            "the last page offers Finish, not Next: %s" % shown)
    finish = s.button(wiz, "Finish")
    s.check(not cases.sensitive(s, finish), "Finish waits for a file name")
    type_into(s, wwin, entry, out)
    until(lambda: s.dead_check() or cases.sensitive(s, finish), STEP_S, "Finish pressable with a name")
    s.check("Next" not in wizard_buttons(s, wiz), "still no Next once the name is typed")
    s.shot("serial-file-page-named")
    s.click(finish)
    s.wait_gone(wwin, "the wizard closed by Finish")
    s.find("table cell", re.compile(r"^Serial Port"), root=dlg)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")

    def saved():
        s.dead_check()
        with open(cfg) as f:
            return re.search(r'^serial0\.fileName = "%s"$' % re.escape(out), f.read(), re.M)
    until(saved, STEP_S, "the serial port's output file in the .ryx")
