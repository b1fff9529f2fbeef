"""
Journey cases of saves that fail because the VM's folder went away: the
notes typed as the VM's tab closes, and the settings of an open Settings
window.
"""
import os
import re
import shutil

import cases
from harness import STEP_S, until

NOTES = "Rack 4, slot 2: do not reboot"


@cases.case
def NotesLostAsTheTabCloses(s):
    """
    Notes typed just before the VM powers off, its tab closing with it
    (the VM's "close after powering off" option): their save, still to
    come as the tab goes, fails for the folder taken away and is said in
    the main window with the text.  Every other close waits while notes
    are unsaved.
    """
    # The power-off question would take the focus from the notes, which saves them.
    s.set_prefs({"hints.hideAll": "TRUE"})
    cfg = s.write_vm("notesgone", "Notes Gone VM", 'gui.exitAtPowerOff = "TRUE"\n')
    s.start_console([cfg], env={"QARSEN_RYXSTUB_POWEROFF_ACTION": "1"})
    s.wait_window(cases.vm_title("Notes Gone VM"), "main window titled with the VM")
    frame = s.top(cases.vm_title("Notes Gone VM"))
    cases.power_on(s, frame)
    cases.choose(s, "View", "Current View", "Summary")
    notes = s.find("text", root=frame)
    power_off = cases.tool(s, frame, cases.POWER_OFF)
    shutil.rmtree(os.path.dirname(cfg))
    s.click(notes)
    s.type_text(NOTES, win=s.main_window())
    until(lambda: s.dead_check() or notes.queryText().getText(0, -1) == NOTES, STEP_S, "the typed notes")
    before = [w.id for w in s.windows() if not w.popup]
    s.click(power_off)
    s.wait_window(cases.HOME_TITLE, "the VM's tab closed once powered off")
    win, dlg = s.new_window(before, "the message of the notes not saved")
    s.shot("notes-not-saved")
    text = "\n".join(s.texts(dlg))
    s.check(text.startswith("Error saving virtual machine notes: The configuration file %s was not found.\n" % cfg),
            "the message says why, once, naming the configuration file: %r" % text)
    s.check("The notes typed for Notes Gone VM were not saved:\n%s" % NOTES in text,
            "the message gives the notes' whole text: %r" % text)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the message closed by its OK button")
    s.require(s.top(cases.HOME_TITLE), "the main window answers after the message")


@cases.case
def SettingsOfARemovedVM(s):
    cfg, frame = cases.open_vm(s, "settingsgone", "Settings Gone VM")
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.click(s.find("table cell", "Memory", root=dlg))
    spin = s.find("spin button", root=dlg)
    until(lambda: s.dead_check() or spin.queryText().getText(0, -1) == "64", STEP_S,
          "the memory page showing the stored 64 MB")
    # Another program takes the VM's folder away while the window is open.
    with open(cfg) as f:
        kept = f.read()
    shutil.rmtree(os.path.dirname(cfg))
    cases.type_memory(s, win, spin, "128")
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "OK"))
    box, err = s.new_window(before, "the message of the settings not saved",
                            besides=r"^Virtual Machine Settings$")
    s.shot("settings-not-saved")
    text = "\n".join(s.texts(err))
    s.check("The configuration file %s was not found." % cfg in text,
            "the message names the configuration file not found: %r" % text)
    s.click(s.button(err, "OK"))
    s.wait_gone(box, "the message closed by its OK button")
    s.check(text.endswith("press OK to save them again."), "the message says OK tries again: %r" % text)
    # Nothing claims the save: the window stays with what was typed, and no file comes back.
    s.require(win.id in [w.id for w in s.windows()], "the Settings window stays after the failed save")
    s.click(s.find("table cell", "Memory", root=dlg))
    spin = s.find("spin button", root=dlg)
    s.check(spin.queryText().getText(0, -1) == "128", "the typed memory stays in the window")
    s.check(not os.path.exists(os.path.dirname(cfg)), "no folder or file made where the VM was")
    # The folder back as it was, OK saves what was typed.
    os.makedirs(os.path.dirname(cfg))
    with open(cfg, "w") as f:
        f.write(kept)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK, saved")
    with open(cfg) as f:
        saved = f.read()
    s.check('memsize = "128"' in saved, "the typed memory is written: %s" % saved)
    s.require(s.top(cases.TITLE), "the main window answers after the save")



def notes_failed(s, name, road):
    """
    Notes typed for a VM whose folder another program took away: their
    save fails while the tab is open and says so in the tab, whose message
    the user closes; then the tab's close by road.  The message that
    follows (the close's, or the quit's question) names the notes with
    their text; its texts.
    """
    display = "Notes %s VM" % name
    extra = 'gui.exitAtPowerOff = "TRUE"\n' if road == "power-off" else ""
    # The power-off and close questions would take the focus from the notes, which saves them.
    s.set_prefs({"hints.hideAll": "TRUE", "pref.warnOnClose": "FALSE"})
    cfg = s.write_vm("notes" + name, display, extra)
    s.start_console([cfg], env={"QARSEN_RYXSTUB_POWEROFF_ACTION": "1"} if road == "power-off" else None)
    title = cases.vm_title(display)
    s.wait_window(title, "main window titled with the VM")
    frame = s.top(title)
    if road == "power-off":
        cases.power_on(s, frame)
        cases.choose(s, "View", "Current View", "Summary")
    notes = s.find("text", root=frame)
    shutil.rmtree(os.path.dirname(cfg))
    s.click(notes)
    before = [w.id for w in s.windows() if not w.popup]
    s.type_text(NOTES, win=s.main_window())
    until(lambda: s.dead_check() or notes.queryText().getText(0, -1) == NOTES, STEP_S, "the typed notes")
    # The pause after the typing saves them.
    win, box = s.new_window(before, "the tab's message of the notes not saved")
    s.shot("failed-in-the-tab")
    s.click(s.button(box, "OK"))
    s.wait_gone(win, "the tab's message closed by its OK button")
    before = [w.id for w in s.windows() if not w.popup]
    if road == "power-off":
        s.click(cases.tool(s, frame, cases.POWER_OFF))
    elif road == "close button":
        # The page tab's place is its title's; the button follows it.
        tab = s.find("page tab", display, root=frame)
        x, y, w, h = s.extents(tab)
        s.click_at(x + w + 13, y + h // 2)
    else:
        cases.choose(s, "File", road)
    win, dlg = s.new_window(before, "the message of the notes not saved")
    s.shot("notes-not-saved-at-" + re.sub(r"\W+", "-", road.lower()))
    text = "\n".join(s.texts(dlg))
    s.check("The notes typed for %s were not saved:\n%s" % (display, NOTES) in text,
            "the message gives the notes' whole text: %r" % text)
    return win, dlg, text


def notes_failed_case(name, road):
    def run(s):
        win, dlg, text = notes_failed(s, name, road)
        cfg = os.path.join(s.vms, "notes" + name, "notes%s.ryx" % name)
        s.check("The configuration file %s was not found." % cfg in text, "the message says why: %r" % text)
        s.require(s.window(cases.HOME_TITLE), "the tab closed")
        s.click(s.button(dlg, "OK"))
        s.wait_gone(win, "the message closed by its OK button")
        s.require(s.top(cases.HOME_TITLE), "the main window answers after the message")
    run.__name__ = "NotesFailedBefore" + re.sub(r"\W", "", road.title())
    run.__doc__ = ("Notes whose save failed in the tab before its close by %s: said again in the main window "
                   "with their text as the tab goes." % road)
    return cases.case(run)


notes_failed_case("Close", "Close")
notes_failed_case("Button", "close button")
notes_failed_case("PowerOff", "power-off")


@cases.case
def NotesFailedBeforeQuit(s):
    """The quit asks first, naming the notes a failed save left with their text; No keeps the tab."""
    win, dlg, text = notes_failed(s, "Quit", "Quit")
    s.check(text.endswith("Are you sure you want to quit?"), "the quit asks: %r" % text)
    s.click(s.button(dlg, "No"))
    s.wait_gone(win, "the question closed by No")
    s.require(s.top(cases.vm_title("Notes Quit VM")), "the tab stays")
