"""
Journey cases of dialogs: the new-VM wizard's memory recommendations
within what can be chosen, as the settings' memory page has them
(LayoutMemory), and the main window's title after a rename.
"""
import re

import cases
from cases import choose
from cases_layout import check_recommendations, sized_case, start_at
from harness import STEP_S, until


@sized_case("WizardMemoryRecommendation")
def wizard_memory_recommendation(s, size):
    cfg = s.write_vm("memory", "Memory VM")
    start_at(s, size, [cfg])
    s.wait_window(cases.vm_title("Memory VM"), "main window titled with the VM")
    before = [w.id for w in s.windows()]
    choose(s, "File", "New", "Virtual Machine...")
    win, dlg = s.new_window(before, "New Virtual Machine window")
    cases.wizard_page(s, dlg, "Welcome to the New Virtual Machine Wizard")
    s.click(s.button(dlg, "Next"))
    cases.wizard_page(s, dlg, "Select the Appropriate Configuration")
    s.click(s.find("radio button", "Custom", root=dlg))
    # Custom leads through the format, guest, name and processor pages to the memory page.
    for _ in range(8):
        s.click(s.button(dlg, "Next"))
        try:
            s.find("label", "Memory for the Virtual Machine", root=dlg, timeout=2)
            break
        except cases.Failure:
            continue
    cases.wizard_page(s, dlg, "Memory for the Virtual Machine")
    until(lambda: s.dead_check() or "XXX" not in s.texts(dlg), STEP_S, "the host's figures on the memory page")
    s.shot("wizard-memory")
    check_recommendations(s, dlg, "the new-VM wizard's memory page")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the wizard closed by Cancel")


@cases.case
def TitleFollowsARename(s):
    cfg, frame = cases.open_vm(s, "title", "Title VM")
    before = [w.id for w in s.windows()]
    choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.click(s.find("page tab", "Options", root=dlg))
    s.click(s.find("table cell", "General", root=dlg))
    entry = until(lambda: s.dead_check() or next((t for t in s.find_all(dlg, "text")
                                                  if t.queryText().getText(0, -1) == "Title VM"), None),
                  STEP_S, "the name entry")
    # A display name names no file: a "/" in it is the user's to choose.
    name = "Renamed A/B VM"
    s.click(entry)
    s.key("ctrl+a", win=win)
    s.type_text(name, win=win)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == name, STEP_S, "the new name typed")
    s.shot("renamed")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the settings dialog closed by OK once saved")
    main = s.wait_window(re.escape(name) + cases.TITLE, "the main window titled with the new name")
    s.check(main.name.startswith(name + " - "), "the title starts with the new name: %r" % main.name)
    s.find("page tab", name, what="the tab with the new name")
    s.shot("title-after-rename")
    with open(cfg) as f:
        s.check(re.search(r'^displayName = "%s"$' % re.escape(name), f.read(), re.M), "the new name in the .ryx")
