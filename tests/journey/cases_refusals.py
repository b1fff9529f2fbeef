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


def next_through(s, wiz, *titles):
    """Next, once for each page title, waiting for that page each time."""
    for title in titles:
        s.click(s.button(wiz, "Next"))
        cases.wizard_page(s, wiz, title)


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


def finish_refused(s, wwin, wiz, shot):
    """Finish pressed: a message box over the wizard says a folder is no file; its texts, once it is gone."""
    before = [w.id for w in s.windows()]
    s.click(s.button(wiz, "Finish"))
    box, dlg = s.new_window(before, "the refusal's message box",
                            besides=r"Add Hardware Wizard|Virtual Machine Settings")
    s.shot(shot)
    texts = s.texts(dlg)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(box, "the refusal closed by OK")
    s.require(wwin.id in [w.id for w in s.windows()], "the wizard stays after the refusal")
    return texts


def says_folder(texts, folder):
    return any("is a folder" in t and folder in t for t in texts)


@cases.case
def FolderRefusedWhereAFileIsWanted(s):
    cfg, frame = cases.open_vm(s, "folders", "Folders VM")
    folder = os.path.join(os.path.dirname(cfg), "a-folder")
    os.mkdir(folder)
    with open(cfg) as f:
        stored = f.read()
    win, dlg, wwin, wiz = cases.open_add_hardware(s)

    # A CD-ROM drive on an ISO image.
    s.click(s.find("table cell", "DVD/CD-ROM Drive", root=wiz))
    s.click(s.button(wiz, "Next"))
    s.click(s.find("radio button", "Use ISO image", root=wiz))
    s.click(s.button(wiz, "Next"))
    cases.wizard_page(s, wiz, "Choose an ISO Image")
    type_into(s, wwin, s.find("text", root=wiz, what="the image's entry"), folder)
    texts = finish_refused(s, wwin, wiz, "iso-folder-refused")
    s.check(says_folder(texts, folder), "the ISO image's refusal says the path is a folder: %s" % texts)
    s.click(s.button(wiz, "Back"))
    s.click(s.button(wiz, "Back"))
    cases.wizard_page(s, wiz, "Hardware Type")

    # A serial port's output file.
    entry = serial_file_page(s, wiz)
    type_into(s, wwin, entry, folder)
    texts = finish_refused(s, wwin, wiz, "serial-folder-refused")
    s.check(says_folder(texts, folder), "the serial output's refusal says the path is a folder: %s" % texts)
    for _ in range(2):
        s.click(s.button(wiz, "Back"))
    cases.wizard_page(s, wiz, "Hardware Type")

    # A new virtual disk's file.
    s.click(s.find("table cell", "Hard Disk", root=wiz))
    next_through(s, wiz, "Select a Disk", "Select a Disk Type", "Specify Disk Capacity", "Specify Disk File")
    type_into(s, wwin, s.find("text", root=wiz, what="the disk file's entry"), folder)
    texts = finish_refused(s, wwin, wiz, "disk-folder-refused")
    s.check(says_folder(texts, folder), "the new disk's refusal says the path is a folder: %s" % texts)
    s.check(not any("already exists" in t for t in texts), "not refused as an existing file: %s" % texts)

    s.click(s.button(wiz, "Cancel"))
    s.wait_gone(wwin, "the wizard closed by Cancel")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "Virtual Machine Settings window closed by Cancel")
    s.check(os.listdir(folder) == [], "nothing made in the folder: %s" % os.listdir(folder))
    with open(cfg) as f:
        s.check(f.read() == stored, "the configuration unchanged")


@cases.case
def PrefsMemoryWrites(s):
    with open(s.config) as f:
        before = f.read()
    s.start_console()
    win0 = [w.id for w in s.windows()]
    cases.choose(s, "Edit", "Preferences")
    win, dlg = s.new_window(win0, "Preferences window from the Edit menu")
    s.click(s.find("page tab", "Memory", root=dlg))
    most = s.find("radio button", "Allow most virtual machine memory to be swapped", root=dlg)
    s.click(most)
    until(lambda: s.dead_check() or most.getState().contains(s.atspi.STATE_CHECKED), STEP_S,
          "most memory swapped chosen")

    def written():
        s.dead_check()
        with open(s.config) as f:
            text = f.read()
        return text if re.search(r'^prefryx\.minVmMemPct = "25"$', text, re.M) else None
    after = until(written, STEP_S, "the swapping choice in the host configuration")
    s.shot("prefs-memory-changed")
    s.click(s.button(dlg, "Close"))
    s.wait_gone(win, "the Preferences window closed by Close")
    s.check(after.startswith(before), "the lines that were there stay as they were: %r" % after)
    added = {l.split("=")[0].strip() for l in after[len(before):].splitlines() if l.strip()}
    # Each settings write states the memory limit's kind and the VMs'
    # priorities, whether or not they were there: the host's file binding
    # always writes them.
    always = {"prefryx.useRecommendedLockedMemSize", "priority.grabbed", "priority.ungrabbed"}
    s.check(added - always == {"prefryx.minVmMemPct"},
            "the memory page writes the swapping choice alone: %s" % sorted(added))


def name_refused(s, name, shot):
    """The new-VM wizard's name page given name: Next stays usable and its refusal comes; its texts."""
    s.start_console()
    before = [w.id for w in s.windows()]
    cases.choose(s, "File", "New", "Virtual Machine...")
    win, dlg = s.new_window(before, "New Virtual Machine window")
    cases.wizard_page(s, dlg, "Welcome to the New Virtual Machine Wizard")
    next_through(s, dlg, "Select the Appropriate Configuration", "Select a Guest Operating System",
                 "Name the Virtual Machine")
    entry = s.find("text", root=dlg, what="the name entry")
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) not in ("", "XXX"), STEP_S,
          "the proposed name in the name entry")
    type_into(s, win, entry, name)
    nxt = s.button(dlg, "Next")
    until(lambda: s.dead_check() or cases.sensitive(s, nxt), STEP_S, "Next usable with the long name")
    s.shot(shot)
    before = [w.id for w in s.windows()]
    s.click(nxt)
    box, err = s.new_window(before, "the refusal's message box", besides=r"^New Virtual Machine Wizard$")
    texts = s.texts(err)
    s.shot(shot + "-refused")
    s.check(not any("your system" in t for t in texts), "the refusal blames no system of the user's: %s" % texts)
    s.click(s.button(err, "OK"))
    s.wait_gone(box, "the refusal closed by its OK button")
    cases.wizard_page(s, dlg, "Name the Virtual Machine")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the wizard closed by Cancel")
    return texts


@cases.case
def NewVMNameTooLong(s):
    """A name whose files' paths would be too long: Next stays usable and says why, as for other bad names."""
    # Within the name's own limit; twice in the configuration's path, past the console's rule of paths.
    texts = name_refused(s, "Long" + "n" * 116, "new-vm-long-name")
    s.check(any(re.search(r"make a file path of \d+ characters once percent-encoded, more than the 241 this "
                          r"console allows", t) for t in texts),
            "the refusal names the console's limit of the path and its length: %s" % texts)
    made = [f for _, _, fs in os.walk(s.tmp) for f in fs if f.startswith("Long")]
    s.check(not made, "a refused name makes no file: %s" % made)


@cases.case
def NewVMNameOverTheNameLimit(s):
    texts = name_refused(s, "n" * 200, "new-vm-name-over-limit")
    s.check(any("this console takes virtual machine names of at most 199 bytes" in t for t in texts),
            "the refusal names the limit and whose it is: %s" % texts)
