"""
Snapshots of a powered-off VM with a disk, as a user meets them: take,
take, revert, remove through the VM menu, Settings afterwards, and a rename
in the snapshot manager; each step read back from the files it writes (the
configuration, the snapshot list file, the disks' descriptors).
"""
import os
import re

import cases
import harness
from harness import STEP_S, Failure, until

# Not the VM's memory size, so that the summary's two rows read apart.
DISK_MB = 48
SECTOR = 512


def write_vm_with_disk(s, name, display_name):
    """A configuration with one flat SCSI disk of DISK_MB (a file of that size, no data)."""
    d = os.path.join(s.vms, name)
    os.makedirs(d, exist_ok=True)
    sectors = DISK_MB * 1024 * 1024 // SECTOR
    with open(os.path.join(d, name + "-flat.rydk"), "wb") as f:
        f.truncate(sectors * SECTOR)
    with open(os.path.join(d, name + ".rydk"), "w") as f:
        f.write('# Disk DescriptorFile\nversion=1\nCID=1a2b3c4d\nparentCID=ffffffff\n'
                'createType="monolithicFlat"\n\n# Extent description\n'
                'RW %d FLAT "%s-flat.rydk" 0\n\n# The Disk Data Base\n'
                'ddb.adapterType = "lsilogic"\nddb.virtualHWVersion = "4"\n' % (sectors, name))
    return s.write_vm(name, display_name,
                      'scsi0.present = "TRUE"\nscsi0.virtualDev = "lsilogic"\n'
                      'scsi0:0.present = "TRUE"\nscsi0:0.fileName = "%s.rydk"\n' % name)


def dict_file(path):
    """The key = "value" lines of a configuration or snapshot list file."""
    out = {}
    with open(path) as f:
        for line in f:
            m = re.match(r'^\s*([^=#\s][^=]*?)\s*=\s*"(.*)"\s*$', line)
            if m:
                out[m.group(1)] = m.group(2)
    return out


def descriptor(path):
    """
    A disk's descriptor entries: the file itself when it is a text descriptor,
    else the text a sparse extent embeds (it starts with the same first line
    and ends at the first NUL).
    """
    with open(path, "rb") as f:
        data = f.read(4 << 20)
    at = data.find(b"# Disk DescriptorFile")
    if at < 0:
        raise Failure("no descriptor in %s" % path)
    text = data[at:].split(b"\0", 1)[0].decode("utf-8", "replace")
    out = {}
    for line in text.splitlines():
        m = re.match(r'^\s*([A-Za-z.]+)\s*=\s*"?([^"]*)"?\s*$', line)
        if m:
            out[m.group(1)] = m.group(2)
    return out


def chain(s, vmdir, top):
    """
    The disk chain from top down to its base as [(file, descriptor)], with a
    check that each link exists and names its parent's content id.
    """
    links = []
    name = top
    while name:
        path = os.path.join(vmdir, name)
        if not s.check(os.path.exists(path), "the chain's link %s exists (%s)"
                       % (name, " <- ".join(n for n, _ in links) or "top")):
            break
        d = descriptor(path)
        if links:
            child = links[-1][1]
            s.check(child.get("parentCID", "").lower() == d.get("CID", "").lower(),
                    "%s names the content id of its parent %s: %s, %s"
                    % (links[-1][0], name, child.get("parentCID"), d.get("CID")))
        links.append((name, d))
        if d.get("parentCID", "").lower() == "ffffffff" or len(links) > 20:
            break
        name = d.get("parentFileNameHint", "")
        s.check(name, "%s names its parent" % links[-1][0])
    return links


def current_disk(cfg):
    return dict_file(cfg).get("scsi0:0.fileName", "")


def snapshot_records(vmdir, name):
    """The snapshot list file's records: count, and {uid: {field: value}} of every block in it."""
    rysd = dict_file(os.path.join(vmdir, name + ".rysd"))
    blocks = {}
    for k, v in rysd.items():
        m = re.match(r"^snapshot(\d+)\.(.+)$", k)
        if m:
            blocks.setdefault(int(m.group(1)), {})[m.group(2)] = v
    return int(rysd.get("snapshot.numSnapshots", "0")), blocks, rysd


def answer(s, before, what, button):
    """The question the last input opened, answered by button."""
    win, dlg = s.new_window(before, what)
    s.shot(re.sub(r"\W+", "-", what).strip("-").lower())
    s.click(s.button(dlg, button))
    s.wait_gone(win, "%s closed by %s" % (what, button))
    return dlg


def take(s, frame, vmdir):
    """VM > Snapshot > Take Snapshot...; the new state file's name."""
    return cases.take_snapshot(s, vmdir)[0]


def no_error_boxes(s, before, what):
    """Fails with the text of any window that opened since before (an error box)."""
    boxes = [w for w in s.windows() if w.id not in before and not w.popup]
    for w in boxes:
        a = s.top("^%s$" % re.escape(w.name))
        s.check(False, "no window opened by %s: %r says %s" % (what, w.name, s.texts(a)))
    return not boxes


def taken_twice(s, name):
    """A VM with a disk and two snapshots taken through the menu: (cfg, frame, vmdir, disks)."""
    cfg = write_vm_with_disk(s, name, "Snapshot Disk VM")
    s.start_console([cfg])
    s.wait_window(cases.vm_title("Snapshot Disk VM"), "main window titled with the VM")
    frame = s.top(cases.vm_title("Snapshot Disk VM"))
    vmdir = os.path.dirname(cfg)
    disks = [current_disk(cfg)]
    for n in (1, 2):
        state = take(s, frame, vmdir)
        until(lambda: s.dead_check() or current_disk(cfg) != disks[-1], STEP_S,
              "the configuration on a new delta after take %d" % n)
        disks.append(current_disk(cfg))
        s.note("take %d: state %s, disk %s" % (n, state, disks[-1]))
    links = [l for l, _ in chain(s, vmdir, disks[-1])]
    s.check(links == list(reversed(disks)),
            "after two takes the chain is delta 2 <- delta 1 <- base: %s" % links)
    return cfg, frame, vmdir, disks


@cases.case
def SnapshotTakeRevertRemove(s):
    cfg, frame, vmdir, disks = taken_twice(s, "snapdisk")
    base, delta1, delta2 = disks
    s.shot("taken-twice")

    # Revert: back to the second snapshot, whose disk is the first delta.
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Snapshot", "Revert to Snapshot")
    answer(s, before, "revert question", "Yes")
    until(lambda: s.dead_check() or current_disk(cfg) != delta2, STEP_S,
          "the configuration on a new delta after the revert")
    reverted = current_disk(cfg)
    links = [l for l, _ in chain(s, vmdir, reverted)]
    s.note("chain after the revert: %s" % " <- ".join(links))
    s.check(links[1:] == [delta1, base],
            "after the revert the disk builds on the first delta again: %s" % links)
    s.check(not os.path.exists(os.path.join(vmdir, delta2)) or delta2 == reverted,
            "the abandoned delta %s is gone" % delta2)
    count, blocks, _ = snapshot_records(vmdir, "snapdisk")
    s.check(count == 2, "two snapshots in the list file after the revert: %d" % count)
    no_error_boxes(s, before, "the revert")
    s.shot("reverted")

    # Remove the current snapshot (the second).
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Snapshot", "Remove Snapshot...")
    answer(s, before, "remove question", "Delete")

    def removed():
        s.dead_check()
        return snapshot_records(vmdir, "snapdisk")[0] == 1
    until(removed, STEP_S, "one snapshot left in the list file")
    count, blocks, rysd = snapshot_records(vmdir, "snapdisk")
    s.check(sorted(blocks) == [0], "the list file holds only the live snapshot's block: %s"
            % sorted(blocks))
    s.check(blocks.get(0, {}).get("uid") == "1", "the snapshot left is the first: %s" % blocks)
    links = [l for l, _ in chain(s, vmdir, current_disk(cfg))]
    s.note("chain after the remove: %s" % " <- ".join(links))
    s.check(links and links[-1] == base, "the chain is whole down to the base: %s" % links)
    s.check(not os.path.exists(os.path.join(vmdir, "snapdisk-Snapshot2.rysn")),
            "the removed snapshot's state file is gone: %s" % sorted(os.listdir(vmdir)))
    no_error_boxes(s, before, "the remove")
    s.shot("removed")

    # Settings: the disk of a VM with a snapshot describes itself.
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    win, dlg = s.new_window(before, "Virtual Machine Settings window")
    s.click(s.find("table cell", re.compile(r"^Hard Disk"), root=dlg))
    capacity = "%dMB" % DISK_MB
    try:
        s.find("label", capacity, root=dlg)
    except Failure:
        s.check(False, "the disk page shows the capacity %s: %s" % (capacity, s.texts(dlg)))
    s.shot("settings-disk")
    no_error_boxes(s, before + [win.id], "the settings of the disk")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "Virtual Machine Settings window closed by Cancel")
    # The summary's Hard Disk row tells the same capacity.
    row = re.compile(r"^%dMB\b" % DISK_MB)
    try:
        s.find(None, row, root=frame)
    except Failure:
        s.check(False, "the summary's Hard Disk row shows %dMB: %s"
                % (DISK_MB, [a.name for a in s.find_all(frame, "table cell") if a.name]))
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)


def node_centre(canvas_extents, row, column):
    """Screen centre of a node's picture in the snapshot manager's canvas (zoom 1, unscrolled)."""
    x, y, w, h = canvas_extents
    return x + 70 * column + 46, y + 70 * row + 46


@cases.case
def SnapshotManagerRename(s):
    cfg, frame, vmdir, disks = taken_twice(s, "snapname")
    before = [w.id for w in s.windows()]
    # The menu keeps the manager's entry hidden; its accelerator opens it.
    s.key("ctrl+m", win=s.main_window())
    win, dlg = s.new_window(before, "Snapshot Manager window")
    s.check(dlg.name == "Snapshot Manager", "the window's title: %r" % dlg.name)
    s.shot("snapshot-manager")
    status = [t for t in s.texts(dlg) if "selected" in t or "snapshot" in t]
    s.note("manager status: %s" % status)

    # The second snapshot: row 0, node column 2 (root, first, second).
    pane = s.find("scroll pane", root=dlg)
    x, y, w, h = s.extents(pane)
    s.click_at(*node_centre((x + 2, y + 2, w, h), 0, 2))
    until(lambda: s.dead_check() or "1 snapshot selected" in s.texts(dlg), STEP_S,
          "the second snapshot selected")
    name = field_beside(s, dlg, "Name:")
    until(lambda: s.dead_check() or sensitive_text(s, name), STEP_S, "the name field editable")
    s.shot("snapshot-selected")
    old = name.queryText().getText(0, -1)
    s.click(name)
    s.key("ctrl+a", win=win)
    s.type_text("Before the update", win=win)
    s.key("Tab", win=win)

    def renamed():
        s.dead_check()
        _, blocks, _ = snapshot_records(vmdir, "snapname")
        named = {b.get("uid"): b.get("displayName") for b in blocks.values()}
        return named if named.get("2") == "Before the update" else None
    try:
        named = until(renamed, STEP_S, "the new name in the list file")
        s.check(named.get("1") != "Before the update", "only the second snapshot renamed: %s"
                % named)
    except Failure as e:
        s.check(False, "%s (it was %r): %s" % (e, old, snapshot_records(vmdir, "snapname")[1]))
    s.shot("snapshot-renamed")
    no_error_boxes(s, before + [win.id], "the rename")
    s.click(s.button(dlg, "Close"))
    s.wait_gone(win, "Snapshot Manager closed")
    with open(s.log_file, errors="replace") as f:
        s.note("the manager was drawn %d times" % f.read().count("SnapshotLayout::DumpList"))
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)


def field_beside(s, root, label):
    """The text field on the row of a label, right of it (the canvas's captions are texts too)."""
    lx, ly, lw, lh = s.extents(s.find("label", label, root=root))
    for a in s.find_all(root, "text"):
        x, y, w, h = s.extents(a)
        if abs(y - ly) <= 4 and x >= lx + lw - 2:
            return a
    raise Failure("no text field beside %r" % label)


def sensitive_text(s, acc):
    return acc.getState().contains(s.atspi.STATE_SENSITIVE) and \
        acc.getState().contains(s.atspi.STATE_EDITABLE)
