"""
Journey cases of a running VM: what its own process answers while it runs.

A VM with a flat disk is powered on; its snapshot is taken by the VM
process (the stand-in) through the snapshot library, and its settings come
from the configuration the process publishes and go back through it.  The files are read back:
the snapshot descriptor, the state files, and each delta's descriptor
(embedded in its sparse file) with the parent it names.
"""
import os
import re
import struct

import cases
from harness import STEP_S, Failure, until

# A disk and a CD-ROM for the settings to list; the disk is cases.FLAT_DISK.
RUNNING_DEVICES = """scsi0.present = "TRUE"
scsi0:0.present = "TRUE"
scsi0:0.fileName = "disk.rydk"
ide1:0.present = "TRUE"
ide1:0.deviceType = "cdrom-image"
ide1:0.fileName = "cd.iso"
"""

SPARSE_MAGIC = 0x5259444B
RENAMED = "Renamed Running VM"


def open_running_vm(s, name, display_name):
    """A VM with the flat disk and a CD-ROM image, opened and powered on: (cfg, frame)."""
    cfg = s.write_vm(name, display_name, extra=RUNNING_DEVICES)
    d = os.path.dirname(cfg)
    with open(os.path.join(d, "disk.rydk"), "w") as f:
        f.write(cases.FLAT_DISK)
    for file, size in (("disk-flat.rydk", 2048 * 512), ("cd.iso", 2048 * 16)):
        with open(os.path.join(d, file), "wb") as f:
            f.truncate(size)
    s.start_console([cfg])
    s.wait_window(cases.vm_title(display_name), "main window titled with the VM")
    frame = s.top(cases.vm_title(display_name))
    cases.power_on(s, frame)
    return cfg, frame


def dict_values(text):
    """The name = "value" lines of a configuration or descriptor text."""
    out = {}
    for line in text.splitlines():
        m = re.match(r'\s*([^#=\s][^=]*?)\s*=\s*"?(.*?)"?\s*$', line)
        if m:
            out[m.group(1)] = m.group(2)
    return out


def read_values(path):
    with open(path, errors="replace") as f:
        return dict_values(f.read())


def disk_descriptor(path):
    """A disk's descriptor: the file itself, or the text a sparse file embeds."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) >= 512 and struct.unpack_from("<I", data, 0)[0] == SPARSE_MAGIC:
        offset, size = struct.unpack_from("<QQ", data, 28)
        text = data[offset * 512:(offset + size) * 512].split(b"\0")[0]
    else:
        text = data
    return dict_values(text.decode(errors="replace"))


def check_chain(s, vmdir, disk, base):
    """Each delta from disk down names an existing parent whose CID it holds, ending at base."""
    chain = [disk]
    while True:
        desc = disk_descriptor(os.path.join(vmdir, chain[-1]))
        hint = desc.get("parentFileNameHint")
        if not hint:
            break
        parent = os.path.join(vmdir, hint)
        if not s.check(os.path.exists(parent), "%s names a parent that exists: %s"
                       % (chain[-1], hint)):
            return chain
        pdesc = disk_descriptor(parent)
        s.check(desc.get("parentCID") == pdesc.get("CID"),
                "%s holds its parent's content id: parentCID %s, CID of %s %s"
                % (chain[-1], desc.get("parentCID"), hint, pdesc.get("CID")))
        chain.append(os.path.basename(hint))
    s.check(chain[-1] == base, "the chain %s ends at the disk %s" % (chain, base))
    return chain


def busy_boxes(s):
    """Texts of windows saying an operation is already in progress."""
    out = []
    for top in cases.toplevels(s):
        texts = s.texts(top)
        if any("already in progress" in t for t in texts):
            out.append(texts)
    return out


@cases.case
def RunningSnapshot(s):
    cfg, frame = open_running_vm(s, "live", "Live VM")
    vmdir = os.path.dirname(cfg)
    pid = cases.stub_pids(s)[-1]
    for n in (1, 2):
        state = cases.take_snapshot(s, vmdir)[0]
        s.note("snapshot %d: %s" % (n, state))
        want = "disk-%06d.rydk" % n
        until(lambda: s.dead_check() or read_values(cfg).get("scsi0:0.fileName") == want, STEP_S,
              "the .ryx naming the new delta %s" % want)
        s.check(not busy_boxes(s), "no \"already in progress\" after snapshot %d: %s"
                % (n, busy_boxes(s)))
    s.shot("two-snapshots-taken")
    s.check(not cases.pid_gone(pid), "the VM program still runs after the snapshots")
    s.check(cases.power_state(s, frame) == "Powered On",
            "the VM is still powered on: %r" % cases.power_state(s, frame))

    rysd = read_values(os.path.join(vmdir, "live.rysd"))
    s.check(rysd.get("snapshot.numSnapshots") == "2" and rysd.get("snapshot.current") == "2",
            "the descriptor holds both snapshots, the second current: %s" % rysd)
    for i, (state, disk) in enumerate((("live-Snapshot1.rysn", "disk.rydk"),
                                       ("live-Snapshot2.rysn", "disk-000001.rydk"))):
        k = "snapshot%d." % i
        s.check(rysd.get(k + "type") == "1", "snapshot %d taken running (type 1): %r"
                % (i + 1, rysd.get(k + "type")))
        s.check(rysd.get(k + "filename") == state and os.path.exists(os.path.join(vmdir, state)),
                "snapshot %d's state file %s is there: %r" % (i + 1, state, rysd.get(k + "filename")))
        s.check(rysd.get(k + "disk0.fileName") == disk and rysd.get(k + "disk0.node") == "scsi0:0",
                "snapshot %d keeps the disk %s at scsi0:0: %r" % (i + 1, disk,
                                                                  rysd.get(k + "disk0.fileName")))
    check_chain(s, vmdir, "disk-000002.rydk", "disk.rydk")
    with open(os.path.join(vmdir, "live-Snapshot2.rysn"), "rb") as f:
        s.check(b"\x89PNG" in f.read(), "the running snapshot's state file holds the screen")
    try:
        until(lambda: s.dead_check() or cases.sensitive(s, cases.tool(s, frame, r"^Revert$")),
              STEP_S, "Revert offered")
    except Failure as e:
        s.check(False, "the toolbar offers Revert to the snapshot taken: %s" % e)
    # The summary's disk requests for the new deltas are another matter.
    bad = [l for l in cases.log_failures(s) if re.search(r"snapshot", l, re.I)]
    s.check(not bad, "no snapshot failures logged while taking the snapshots: %s" % bad)


def shown_texts(s, root):
    """The names of what root shows, and what its text fields hold."""
    out = []
    for a in s.walk(root):
        if a.name:
            out.append(a.name)
        if a.getRoleName() == "text":
            out.append(a.queryText().getText(0, -1))
    return out


@cases.case
def RunningSettings(s):
    cfg, frame = open_running_vm(s, "runset", "Running Settings VM")
    with open(cfg) as f:
        stored = f.read()
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.find("table cell", "Memory", root=dlg)
    s.shot("running-settings")
    boxes = [w for w in s.windows() if w.id not in before and w.id != win.id and not w.popup]
    s.check(not boxes, "no message box beside the settings: %s"
            % [s.texts(s.top("^%s$" % re.escape(w.name))) for w in boxes])
    rows = [r.name for r in cases.list_rows(s, dlg)]
    for want in ("Memory", "Hard Disk", "CD-ROM"):
        s.check(any(n.startswith(want) for n in rows), "a %r row in the Hardware list: %s"
                % (want, rows))
    disk = next((r for r in cases.list_rows(s, dlg) if r.name.startswith("Hard Disk")), None)
    if disk is not None:
        s.click(disk)
        until(lambda: s.dead_check() or "disk.rydk" in shown_texts(s, dlg), STEP_S,
              "the disk page naming disk.rydk")
        s.shot("running-settings-disk")
        s.check("1MB" in shown_texts(s, dlg), "the disk page shows the 1 MB capacity: %s"
                % shown_texts(s, dlg))
    s.click(s.find("page tab", "Options", root=dlg))
    general = until(lambda: s.dead_check() or next(
        (r for r in cases.list_rows(s, dlg) if r.name.startswith("General")), None),
        STEP_S, "the Options list's General row")
    s.click(general)
    until(lambda: s.dead_check() or "Other Linux" in shown_texts(s, dlg), STEP_S,
          "the General page showing the guest OS Other Linux")
    s.shot("running-settings-general")

    # The name can change while the VM runs: its process saves it.
    name = s.find("text", root=dlg)
    s.click(name)
    s.key("ctrl+a", win=win)
    s.type_text(RENAMED, win=win)
    until(lambda: s.dead_check() or name.queryText().getText(0, -1) == RENAMED, STEP_S,
          "the new name typed")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")
    until(lambda: s.dead_check() or read_values(cfg).get("displayName") == RENAMED, STEP_S,
          "the new name in the .ryx")
    s.find("page tab", RENAMED, root=frame, what="the VM's tab named anew")
    now = read_values(cfg)
    changed = {k: (v, now.get(k)) for k, v in dict_values(stored).items()
               if k != "displayName" and now.get(k, "").lower() != v.lower()}
    s.check(not changed, "the other settings kept in the .ryx (was, now): %s" % changed)
    s.check(cases.power_state(s, frame) == "Powered On",
            "the VM still runs: %r" % cases.power_state(s, frame))
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged by the settings of the running VM: %s" % bad)


@cases.case
def RunningSnapshotRevertTake(s):
    import cases_snapshots as snaps
    cfg, frame = open_running_vm(s, "liverev", "Live Revert VM")
    vmdir = os.path.dirname(cfg)
    for n in (1, 2):
        cases.take_snapshot(s, vmdir)
        want = "disk-%06d.rydk" % n
        until(lambda: s.dead_check() or read_values(cfg).get("scsi0:0.fileName") == want, STEP_S,
              "the .ryx naming the new delta %s" % want)
    s.shot("running-taken-twice")

    # Revert to the current snapshot: the host checks it before it touches the VM's power.
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Snapshot", "Revert to Snapshot")
    snaps.answer(s, before, "revert question", "Yes")
    until(lambda: s.dead_check() or read_values(cfg).get("scsi0:0.fileName") not in
          ("disk-000002.rydk", None), 20, "the configuration on a new delta after the revert")
    reverted = read_values(cfg).get("scsi0:0.fileName")
    chain = check_chain(s, vmdir, reverted, "disk.rydk")
    s.check(chain[1:] == ["disk-000001.rydk", "disk.rydk"],
            "after the revert the disk builds on the first delta again: %s" % chain)
    snaps.no_error_boxes(s, before, "the revert")
    s.shot("running-reverted")
    # A running snapshot's revert starts the VM again from the snapshot's state.
    cases.wait_state(s, frame, "Powered On")

    # The menu offers no removal while the VM runs; the powered-off case removes.
    menu, win = cases.open_menu(s, "VM", "Snapshot")
    remove = s.find(None, "Remove Snapshot...", root=menu)
    s.check(not cases.sensitive(s, remove), "Remove Snapshot is not offered while the VM runs")
    s.key("Escape", "Escape")
    s.wait_gone(win, "the Snapshot menu closed by Escape")
    s.check(not busy_boxes(s), "no \"already in progress\": %s" % busy_boxes(s))

    # And a take still answers afterwards.
    cases.take_snapshot(s, vmdir)
    until(lambda: s.dead_check() or snaps.snapshot_records(vmdir, "liverev")[0] == 3, STEP_S,
          "three snapshots in the list file after a third take")
    s.check(cases.power_state(s, frame) == "Powered On",
            "the VM still runs: %r" % cases.power_state(s, frame))
