"""
Journey cases of dialogs: the network editor within the window it opens
over with each of its buttons in reach, the new-VM wizard's memory recommendations
within what can be chosen, as the settings' memory page has them
(LayoutMemory), the main window's title after a rename, a new disk
removed again before OK, and a CD-ROM on an image that is not there.
"""
import os
import re

import cases
import cases_devices
from cases import choose, sensitive
from cases_layout import check_recommendations, check_whole, check_within, sized_case, start_at
from harness import STEP_S, until


def open_network_editor(s, main):
    """The editor by its accelerator (its menu item is hidden): (window, accessible)."""
    before = [w.id for w in s.windows()]
    s.click_at(main.x + main.w // 2, main.y + 5)
    s.key("ctrl+t", win=main)
    return s.new_window(before, "Network Configuration Editor window")


@sized_case("NetworkEditorFits")
def network_editor_fits(s, size):
    main = start_at(s, size)
    # Each button answers the editor; a user reaches each with the pointer.
    for button in ("Help", "Cancel", "OK"):
        win, dlg = open_network_editor(s, main)
        check_within(s, win, main, "the network editor")
        texts = s.find_all(dlg, "text")
        drawn = [t.queryText().getText(0, -1) for t in texts]
        s.require("Crazy One Network" in drawn, "the canvas shows its networks: %s" % drawn)
        s.click(texts[drawn.index("Crazy One Network")])
        name = [t for t in texts if t.getState().contains(s.atspi.STATE_EDITABLE)][0]
        until(lambda: s.dead_check() or name.queryText().getText(0, -1) == "Crazy One Network", STEP_S,
              "the clicked network's name in the Name entry")
        if button == "Help":
            # A device's frame in the page area beside the canvas.
            s.click(texts[drawn.index("NAT")])
            s.find("label", "NAT Service Properites", root=dlg, what="the NAT frame")
        s.shot("network-editor-%s" % button.lower())
        check_whole(s, dlg, "the network editor", size, skip=("layered pane",))
        s.click(s.button(dlg, button))
        s.wait_gone(win, "the editor closed by %s" % button)
    s.require(s.top(cases.HOME_TITLE), "the main window answers after the editor closed")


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
    cases.retype(s, win, entry, name)
    s.shot("renamed")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the settings dialog closed by OK once saved")
    main = s.wait_window(re.escape(name) + cases.TITLE, "the main window titled with the new name")
    s.check(main.name.startswith(name + " - "), "the title starts with the new name: %r" % main.name)
    s.find("page tab", name, what="the tab with the new name")
    s.shot("title-after-rename")
    with open(cfg) as f:
        s.check(re.search(r'^displayName = "%s"$' % re.escape(name), f.read(), re.M), "the new name in the .ryx")


@cases.case
def NewDiskRemovedFreesItsNodeAndFolder(s):
    # A CD-ROM at IDE 1:0 and no disk: a new disk takes IDE 0:0.
    cfg, win, dlg = cases_devices.open_settings(
        s, "Node Freed", 'ide1:0.present = "TRUE"\nide1:0.deviceType = "cdrom-image"\nide1:0.fileName = "cd.iso"\n')
    d = os.path.dirname(cfg)
    wwin, wiz = cases.add_hardware(s, dlg)
    first = cases.create_disk(s, wwin, wiz, "IDE", name="New Folder/first.rydk")
    s.require(os.path.isdir(os.path.join(d, "New Folder")), "the host made the disk's folder")
    row = until(lambda: s.dead_check() or next((c for c in cases.list_rows(s, dlg)
                                                if c.name == "Hard Disk (IDE 0:0)"), None),
                STEP_S, "the new disk's row at IDE 0:0: %s" % first)
    s.click(row)
    s.click(s.button(dlg, "Remove"))
    until(lambda: s.dead_check() or "Hard Disk (IDE 0:0)" not in [c.name for c in cases.list_rows(s, dlg)],
          STEP_S, "the new disk's row gone")
    second = cases_devices.add_disk(s, dlg, "IDE")
    names = [c.name for c in cases.list_rows(s, dlg)]
    s.shot("second-disk-added")
    s.check("Hard Disk (IDE 0:0)" in names, "the next disk takes IDE 0:0 again: %s" % names)
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the settings dialog closed by OK once saved")
    until(lambda: s.dead_check() or not os.path.exists(first), STEP_S, "the removed disk's file %s deleted" % first)
    until(lambda: s.dead_check() or not os.path.exists(os.path.join(d, "New Folder")), STEP_S,
          "the folder made for the removed disk gone: %s" % os.listdir(d))
    keys, twice = cases_devices.read_ryx(cfg)
    after = cases_devices.devices(keys)
    s.check(not twice, "no key written twice: %s" % twice)
    s.check(cases_devices.present(after.get("ide0:0", {})) and
            os.path.basename(after["ide0:0"].get("filename", "")) == second,
            "the second disk saved at ide0:0: %s" % after)
    s.check(not any("first.rydk" in v.get("filename", "") for v in after.values()),
            "no node names the removed disk: %s" % after)
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)


def answer_missing_image(s, before, iso, answer, what):
    """The question about the image iso that is not there, answered with answer."""
    bwin, box = s.new_window(before, "the question about the missing image %s" % what,
                             besides=r"^(Add Hardware Wizard|Virtual Machine Settings)")
    texts = s.texts(box)
    s.check(any(t == 'The ISO image "%s" does not exist. Do you want to use it anyway?' % iso for t in texts),
            "the question names the image %s: %s" % (what, texts))
    s.shot("missing-image-%s" % re.sub(r"\W+", "-", what).strip("-"))
    s.click(s.button(box, answer))
    s.wait_gone(bwin, "the question answered %s" % answer)


@cases.case
def CdromOnAMissingImageIsAsked(s):
    cfg, win, dlg = cases_devices.open_settings(s, "Missing Image", "")
    d = os.path.dirname(cfg)
    typo = os.path.join(d, "instal.iso")
    wwin, wiz = cases_devices.cdrom_image_page(s, dlg, typo)
    # Cancel stays on the page to correct a typo; OK goes on with the image all the same.
    for answer in ("Cancel", "OK"):
        before = [w.id for w in s.windows()]
        s.click(s.button(wiz, "Finish"))
        answer_missing_image(s, before, typo, answer, "in the wizard")
    s.wait_gone(wwin, "the wizard closed once the user went on")
    row = until(lambda: s.dead_check() or next((c for c in cases.list_rows(s, dlg)
                                                if c.name.startswith("DVD/CD-ROM")), None),
                STEP_S, "the new drive's row")
    s.click(row)
    field = until(lambda: s.dead_check() or next((t for t in s.find_all(dlg, "text")
                                                  if t.queryText().getText(0, -1) == typo), None),
                  STEP_S, "the image on the drive's page")
    later = os.path.join(d, "made-later.iso")
    cases.retype(s, win, field, later)
    for answer in ("Cancel", "OK"):
        before = [w.id for w in s.windows()]
        s.click(s.button(dlg, "OK"))
        answer_missing_image(s, before, later, answer, "at OK")
        if answer == "Cancel":
            until(lambda: s.dead_check() or sensitive(s, s.button(dlg, "OK")), STEP_S, "the dialog usable again")
            s.check(win.id in [w.id for w in s.windows()], "the settings stay open to correct the image")
    s.wait_gone(win, "the settings dialog closed by OK once saved")
    keys, _ = cases_devices.read_ryx(cfg)
    drives = [v for v in cases_devices.devices(keys).values() if v.get("devicetype") == "cdrom-image"]
    s.check(any(v.get("filename") == later and cases_devices.present(v) for v in drives),
            "the drive saved on the image to be made: %s" % drives)
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)
