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
