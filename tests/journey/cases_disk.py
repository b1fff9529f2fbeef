"""
Journey cases of a local VM's files changed under the console: another
program's edit of the open VM's configuration met by a Settings save, and a
snapshot taken on a disk that is full.
"""
import errno
import os
import re

import cases
from harness import STEP_S, until

# What the console says of a save refused as stale (the file changed since it was read).
STATE_CHANGED = ("Error saving configuration: the state of the virtual machine has changed. In order to "
                 "ensure consistency, the new settings will not be saved.")
# What follows a refusal's reason: the window keeps what was typed, and OK tries again.
KEPT = ("The window keeps the changes you made, over the virtual machine's settings as they are now: "
        "press OK to save them again.")
NO_SPACE = "There is no space left on the device"


def memsize(cfg):
    with open(cfg) as f:
        m = re.search(r'^memsize = "(\d+)"$', f.read(), re.M)
    return m and m.group(1)


def summary_memory(s, frame):
    """The memory the VM's summary shows ("256 MB"), or None."""
    for a in s.find_all(frame, "table cell") + s.find_all(frame, "label"):
        m = re.match(r"^(\d+) ?MB$", a.name or "")
        if m:
            return m.group(1)
    return None


def open_settings(s):
    """VM > Settings: (window, dialog), its memory page shown."""
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.click(s.find("table cell", "Memory", root=dlg))
    return win, dlg


def settings_memory(s, dlg, want):
    """Waits for the memory page's field to show want (MB); what it shows then."""
    spin = s.find("spin button", root=dlg)
    try:
        until(lambda: s.dead_check() or spin.queryText().getText(0, -1) == want, STEP_S,
              "the memory field showing %s" % want)
    except cases.Failure:
        pass
    return spin.queryText().getText(0, -1)


def message_box(s, before, what, besides=None, timeout=STEP_S):
    """The message box the last input opened: (window, accessible, its text)."""
    win, box = s.new_window(before, what, timeout, besides)
    return win, box, "\n".join(s.texts(box))


def refusal(s, before, win, cfg):
    """The message box the Settings window's OK opened, or None yet; Failure once the window closed as saved."""
    try:
        return message_box(s, before, "", r"^Virtual Machine Settings$", timeout=0)
    except cases.Failure:
        s.require(win.id in [w.id for w in s.windows()],
                  "the save refused, not written over the edit: the Settings window closed as saved, "
                  "the file holds memsize %r" % memsize(cfg))
        return None


@cases.case
def SettingsAfterAnEditOnDisk(s):
    cfg = s.write_vm("edited", "Edited VM")
    with open(cfg) as f:
        text = f.read()
    with open(cfg, "w") as f:
        f.write(text.replace('memsize = "64"', 'memsize = "256"'))
    s.start_console([cfg])
    s.wait_window(cases.vm_title("Edited VM"), "main window titled with the VM")
    frame = s.top(cases.vm_title("Edited VM"))
    shown = until(lambda: s.dead_check() or summary_memory(s, frame), STEP_S, "the summary's memory")
    s.require(shown == "256", "the summary shows the stored 256 MB: %r" % shown)

    # An editor changes the memory and keeps the rest, the console not told.
    with open(cfg) as f:
        text = f.read()
    edited = text.replace('memsize = "256"', 'memsize = "512"')
    s.require(edited != text, "the configuration holds memsize 256: %s" % text)
    with open(cfg, "w") as f:
        f.write(edited)

    win, dlg = open_settings(s)
    s.check(settings_memory(s, dlg, "256") == "256", "Settings shows the memory the console read, 256")
    s.click(s.find("page tab", "Options", root=dlg))
    s.click(s.find("table cell", "General", root=dlg))
    entry = until(lambda: s.dead_check() or next((t for t in s.find_all(dlg, "text")
                                                  if t.queryText().getText(0, -1) == "Edited VM"), None),
                  STEP_S, "the name entry")
    cases.retype(s, win, entry, "Renamed VM")
    s.shot("renamed")
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "OK"))
    mwin, box, said = until(lambda: refusal(s, before, win, cfg), STEP_S, "the refusal's message box")
    s.shot("refused")
    s.check(said == STATE_CHANGED + "\n\n" + KEPT, "the refusal says the VM's state changed: %r" % said)
    s.click(s.button(box, "OK"))
    s.wait_gone(mwin, "the message box closed by OK")
    with open(cfg) as f:
        s.check(re.search(r'^displayName = "Edited VM"$', f.read(), re.M), "the refused name is not written")

    # The window shows the file's values, with the name typed; OK saves both.
    try:
        until(lambda: s.dead_check() or summary_memory(s, frame) == "512", STEP_S,
              "the summary showing the file's 512 MB")
    except cases.Failure as e:
        s.check(False, "%s: it shows %r" % (e, summary_memory(s, frame)))
    s.click(s.find("table cell", "General", root=dlg))
    typed = [t.queryText().getText(0, -1) for t in s.find_all(dlg, "text")]
    s.check("Renamed VM" in typed, "the typed name stays in the window: %r" % typed)
    s.click(s.find("page tab", "Hardware", root=dlg))
    s.click(s.find("table cell", "Memory", root=dlg))
    shown = settings_memory(s, dlg, "512")
    s.shot("settings-after-the-refusal")
    s.check(shown == "512", "the window shows the file's 512: %r" % shown)
    ok = s.button(dlg, "OK")
    s.require(ok.getState().contains(s.atspi.STATE_SENSITIVE), "OK can be pressed again")
    s.click(ok)
    s.wait_gone(win, "the Settings window closed by OK, saved")
    s.check(memsize(cfg) == "512", "the file keeps the editor's memsize 512: %r" % memsize(cfg))
    with open(cfg) as f:
        s.check(re.search(r'^displayName = "Renamed VM"$', f.read(), re.M), "the typed name is written")


def content(path):
    with open(path, "rb") as f:
        return f.read()


def fill(folder):
    """Takes every block of folder's file system, then every inode."""
    with open(os.path.join(folder, "fill"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
    for i in range(1000):
        try:
            open(os.path.join(folder, "i%d" % i), "w").close()
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
            return


@cases.case
def SnapshotOnAFullDisk(s):
    cfg = s.write_vm("full", "Full Disk VM")
    vmdir = os.path.dirname(cfg)
    s.start_console([cfg], tmpfs=(vmdir, "size=64k,nr_inodes=64"))
    s.wait_window(cases.vm_title("Full Disk VM"), "main window titled with the VM")
    seen = s.in_console(vmdir)
    s.require(os.statvfs(seen).f_blocks * os.statvfs(seen).f_frsize <= 64 * 1024,
              "the VM's folder is the console's small tmpfs")
    held = {n: content(os.path.join(seen, n)) for n in os.listdir(seen)}
    s.note("the VM's folder before the filling: %s" % sorted(held))
    fill(seen)
    s.check(sorted(os.listdir(vmdir)) == ["full.ryx"], "the filling stays in the console's tmpfs: %s"
            % sorted(os.listdir(vmdir)))
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Snapshot", "Take Snapshot...")
    # The first snapshot of a VM is taken without a question: what opens is the failure's.
    win, box, said = message_box(s, before, "the failure's message box")
    s.shot("no-space")
    s.check(NO_SPACE in said, "the failure names the lack of space: %r" % said)
    s.check("lock" not in said.lower(), "the failure is not said as a lock: %r" % said)
    s.click(s.button(box, "OK"))
    s.wait_gone(win, "the message box closed by OK")
    made = [n for n in os.listdir(seen) if n.endswith((".rysd", ".rysn")) and n not in held]
    s.check(not made, "no snapshot files left on the full disk: %s" % made)
    changed = [n for n, data in held.items() if content(os.path.join(seen, n)) != data]
    s.check(not changed, "the VM's files are as they were before the snapshot: %s changed" % changed)
    s.require(s.top(cases.vm_title("Full Disk VM")), "the main window answers after the message")
