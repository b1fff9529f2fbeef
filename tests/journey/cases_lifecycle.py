"""
The console's own life and deaths: what a start brings back of the last
run (the opened VMs, the favourites, the locks it left), and what a stop
by a signal saves.
"""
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
