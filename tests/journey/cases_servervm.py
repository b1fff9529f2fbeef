"""
Journey cases of a VM on a server: its notes while the server has not
confirmed their save, the server's file browser given a folder where a VM
is wanted, and what the VM menu offers once a powered-on VM is off again.
"""
import os

import cases
import cases_server
from harness import STEP_S, until

# What the VM menu offers only for a VM whose screen is shown.
SCREEN_ITEMS = ("Send Ctrl+Alt+Del", "Grab Input", "Capture Screen...")


def vm_menu(s):
    """The VM menu's items on the screen, each with whether it can be chosen."""
    menu, win = cases.open_menu(s, "VM")
    items = until(lambda: s.dead_check() or cases.children(s, menu, cases.ITEM_ROLES) or None, STEP_S,
                  "the items of the VM menu")
    offered = {a.name: cases.sensitive(s, a) for a in items}
    return offered, win


def close_menu(s, win):
    s.key("Escape")
    s.wait_gone(win, "the VM menu closed by Escape")


def screen_sessions(s):
    """The VM screen sessions the server stand-in opened and closed, in order."""
    with open(os.path.join(s.out, "server.log")) as f:
        return [l.strip() for l in f if l.startswith("mks ")]


def display_programs(s):
    """The console's remote display programs still running."""
    out = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(") ", 1)[1].split()
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                prog = f.read().split(b"\0")[0].decode(errors="replace")
        except (OSError, IndexError):
            continue
        if int(fields[1]) == s.console.pid and fields[0] != "Z" and prog.endswith("/qarsen-remotemks"):
            out.append(int(pid))
    return out


def full_screen(s, frame):
    return cases.sensitive(s, cases.tool(s, frame, r"^Full Screen$"))


def screen_offered(s, frame, running, what):
    """Full Screen on the toolbar and the VM menu's screen commands offered as running says; a screenshot."""
    until(lambda: s.dead_check() or full_screen(s, frame) == running, STEP_S,
          "Full Screen %s on the toolbar" % ("offered" if running else "not offered"))
    items, win = vm_menu(s)
    s.shot(what + "-vm-menu")
    close_menu(s, win)
    wrong = [n for n in SCREEN_ITEMS if items.get(n) != running]
    s.check(not wrong, "the %s VM's menu %s %s (menu %s)"
            % (what, "offers" if running else "does not offer", wrong, items))


@cases.case
def ServerVMOffMenuAfterPowerCycle(s):
    frame, _ = cases.connect_to_server(s, ["--vm-commands"])
    frame = cases_server.open_server_vm(s, frame)
    screen_offered(s, frame, False, "off")
    for round in ("first", "second"):
        cases.press_tool(s, frame, cases.POWER_ON)
        cases.wait_state(s, frame, "Powered On")
        cases_server.summary_state(s, frame, "Powered On")
        screen_offered(s, frame, True, round + "-running")
        before = [w.id for w in s.windows()]
        cases.press_tool(s, frame, cases.POWER_OFF)
        cases.answer_power_off(s, before)
        cases.wait_state(s, frame, "Powered Off")
        cases_server.summary_state(s, frame, "Powered Off")
        screen_offered(s, frame, False, round + "-off")
        until(lambda: s.dead_check() or not display_programs(s), STEP_S,
              "the display program ended with the VM's screen")
    s.check(screen_sessions(s) == ["mks open /vm/#1/", "mks close /vm/#1/"] * 2,
            "one screen session per power-on, each ended by the power-off: %s" % screen_sessions(s))
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)
