"""
Journey cases of the settings dialog's devices: Settings > Add... of a
CD-ROM on an image and of a new hard disk on the configurations users have,
then OK; the .ryx read back.
"""
import os
import re

import cases
from harness import STEP_S, Failure, until

# A line of a .ryx: key = "value".
LINE = re.compile(r'^\s*([^=\s]+)\s*=\s*"(.*)"\s*$')
NODE = re.compile(r"^((?:ide|scsi)\d:\d+)\.(.+)$")


def read_ryx(path):
    """The .ryx's keys (lower-cased, as the reader matches them) and the keys met more than once."""
    keys, twice = {}, []
    with open(path) as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            k = m.group(1).lower()
            if k in keys:
                twice.append(m.group(1))
            keys[k] = m.group(2)
    return keys, twice


def devices(keys):
    """{node: {key: value}} of every IDE and SCSI node the file names, present or not."""
    out = {}
    for k, v in keys.items():
        m = NODE.match(k)
        if m:
            out.setdefault(m.group(1), {})[m.group(2)] = v
    return out


def present(dev):
    return dev.get("present", "").lower() in ("true", "1", "yes")


def cdrom_image_pages(s, wwin, wiz, iso):
    """The wizard's pages of a CD-ROM drive on the image iso, up to Finish (not pressed)."""
    s.click(s.find("table cell", "DVD/CD-ROM Drive", root=wiz))
    s.click(s.button(wiz, "Next"))
    s.click(s.find("radio button", "Use ISO image", root=wiz))
    s.click(s.button(wiz, "Next"))
    cases.retype(s, wwin, s.find("text", root=wiz), iso)
    s.shot("cdrom-image")


def cdrom_image_page(s, dlg, iso):
    """Settings > Add...: a CD-ROM drive's image page with iso typed; (wizard window, wizard)."""
    wwin, wiz = cases.add_hardware(s, dlg)
    cdrom_image_pages(s, wwin, wiz, iso)
    return wwin, wiz


def add_cdrom(s, dlg, iso):
    """Settings > Add...: a CD-ROM drive on the image iso."""
    wwin, wiz = cdrom_image_page(s, dlg, iso)
    s.click(s.button(wiz, "Finish"))
    s.wait_gone(wwin, "Add Hardware Wizard closed by Finish on the image")


def add_disk(s, dlg, bus):
    """Settings > Add...: a new virtual disk on the bus; its file's base name."""
    wwin, wiz = cases.add_hardware(s, dlg)
    return os.path.basename(cases.create_disk(s, wwin, wiz, bus))


def row_nodes(s, dlg):
    """The Hardware list's row names, and the nodes the device rows name ("IDE 0:1")."""
    names = [c.name for c in cases.list_rows(s, dlg)]
    return names, [m.group(1) for m in (re.search(r"\(((?:IDE|SCSI) \d+:\d+)\)", n) for n in names) if m]


def existing_files(d):
    """The files the configurations below name, made beside them."""
    with open(os.path.join(d, "disk.rydk"), "w") as f:
        f.write(cases.FLAT_DISK)
    for name, size in (("disk-flat.rydk", 2048 * 512), ("cd.iso", 2048 * 16), ("new.iso", 2048 * 16)):
        with open(os.path.join(d, name), "wb") as f:
            f.truncate(size)


# Each configuration users have: its device lines, the bus the new disk
# goes on, and the nodes the CD-ROM (added first) and the disk must take.
# A node whose present line is missing is not a device, but the file it
# names is kept: no new device goes there.
CONFIGS = {
    "Scsi00": ('scsi0.present = "TRUE"\nscsi0:0.present = "TRUE"\nscsi0:0.fileName = "disk.rydk"\n',
               "SCSI", "ide0:0", "scsi0:1"),
    "IdeDiskAndCdrom": ('ide0:0.present = "TRUE"\nide0:0.fileName = "disk.rydk"\n'
                        'ide1:0.present = "TRUE"\nide1:0.deviceType = "cdrom-image"\nide1:0.fileName = "cd.iso"\n',
                        "IDE", "ide0:1", "ide1:1"),
    "Ide01": ('ide0:1.present = "TRUE"\nide0:1.fileName = "disk.rydk"\n', "IDE", "ide0:0", "ide1:0"),
    "NoPresentLineScsi": ('scsi0.present = "TRUE"\nscsi0:0.fileName = "disk.rydk"\n', "SCSI", "ide0:0", "scsi0:1"),
    "NoPresentLineIde": ('ide0:0.fileName = "disk.rydk"\n', "IDE", "ide0:1", "ide1:0"),
}


def upper_keys(lines):
    return "".join(re.sub(r"^[^=]+", lambda m: m.group(0).upper(), l) for l in lines.splitlines(True))


for _name in ("Scsi00", "IdeDiskAndCdrom", "Ide01"):
    _lines, _bus, _cd, _disk = CONFIGS[_name]
    CONFIGS[_name + "UpperCase"] = (upper_keys(_lines), _bus, _cd, _disk)


def open_settings(s, name, lines):
    """A VM of the device lines, the files they name beside it, and its Settings: (cfg, window, dialog)."""
    cfg = s.write_vm(re.sub(r"\W", "", name.lower()), name, extra=lines)
    existing_files(os.path.dirname(cfg))
    s.start_console([cfg])
    s.wait_window(cases.vm_title(name), "main window titled with the VM")
    wins = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    win, dlg = s.new_window(wins, "Virtual Machine Settings window")
    s.find("table cell", "Memory", root=dlg)
    return cfg, win, dlg


def add_to(name):
    lines, bus, cd_node, disk_node = CONFIGS[name]

    def run(s):
        cfg, win, dlg = open_settings(s, "Add To %s" % name, lines)
        d = os.path.dirname(cfg)
        before = devices(read_ryx(cfg)[0])
        iso = os.path.join(d, "new.iso")
        add_cdrom(s, dlg, iso)
        disk = add_disk(s, dlg, bus)
        names, nodes = row_nodes(s, dlg)
        s.shot("devices-added")
        s.check(len(nodes) == len(set(nodes)), "every row of the Hardware list at a node of its own: %s" % names)
        s.click(s.button(dlg, "OK"))
        try:
            s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")
        except Failure:
            s.shot("ok-refused")
            raise

        def saved():
            s.dead_check()
            keys, _ = read_ryx(cfg)
            return any(v.get("filename") == iso for v in devices(keys).values()) and \
                any(os.path.basename(v.get("filename", "")) == disk for v in devices(keys).values())
        until(saved, STEP_S, "the new CD-ROM and disk in the .ryx")
        keys, twice = read_ryx(cfg)
        after = devices(keys)
        s.check(not twice, "no key written a second time in other letters' case: %s" % twice)
        for node, dev in before.items():
            s.check(after.get(node, {}).get("filename") == dev.get("filename")
                    and present(after.get(node, {})) == present(dev),
                    "%s keeps its file %s and its presence: %s" % (node, dev.get("filename"), after.get(node)))
        s.check(cd_node not in before and present(after.get(cd_node, {}))
                and after[cd_node].get("filename") == iso
                and after[cd_node].get("devicetype") == "cdrom-image",
                "the CD-ROM at the free node %s on %s: %s" % (cd_node, iso, after.get(cd_node)))
        s.check(disk_node not in before and present(after.get(disk_node, {}))
                and os.path.basename(after[disk_node].get("filename", "")) == disk,
                "the new disk at the free node %s on %s: %s" % (disk_node, disk, after.get(disk_node)))
        path = after.get(disk_node, {}).get("filename", "")
        path = path if os.path.isabs(path) else os.path.join(d, path)
        s.check(os.path.exists(path), "the new disk's file %s made" % path)
        bad = cases.log_failures(s)
        s.check(not bad, "no failures logged: %s" % bad)
    run.__name__ = "AddTo" + name
    return run


for _name in CONFIGS:
    cases.case(add_to(_name))


def disk_files(d):
    """The virtual disk files in the directory d."""
    return sorted(n for n in os.listdir(d) if n.endswith(".rydk"))


def open_settings_with_new_disk(s, name):
    """
    A VM with a disk at ide0:0 and a CD-ROM at ide1:0, its Settings, a new
    IDE disk added: (cfg, its text before, window, dialog, the new disk's files).
    """
    cfg, win, dlg = open_settings(s, name, CONFIGS["IdeDiskAndCdrom"][0])
    d = os.path.dirname(cfg)
    with open(cfg) as f:
        stored = f.read()
    kept = disk_files(d)
    add_disk(s, dlg, "IDE")
    made = sorted(set(disk_files(d)) - set(kept))
    s.require(made, "the new disk's files made by the host: %s" % disk_files(d))
    return cfg, stored, win, dlg, made


@cases.case
def NewDiskGoesWithACancelAfterAFailedOK(s):
    cfg, stored, win, dlg, made = open_settings_with_new_disk(s, "Refused Save")
    d = os.path.dirname(cfg)
    # An empty name is refused at OK: the dialog stays, and so does the disk it names.
    s.click(s.find("page tab", "Options", root=dlg))
    s.click(s.find("table cell", "General", root=dlg))
    entry = until(lambda: s.dead_check() or next((t for t in s.find_all(dlg, "text")
                                                  if t.queryText().getText(0, -1) == "Refused Save"), None),
                  STEP_S, "the name entry")
    s.click(entry)
    s.key("ctrl+a", "BackSpace", win=win)
    until(lambda: s.dead_check() or entry.queryText().getText(0, -1) == "", STEP_S, "the name cleared")
    before = [w.id for w in s.windows()]
    s.click(s.button(dlg, "OK"))
    bwin, box = s.new_window(before, "the box saying why OK failed")
    s.check(any("non-empty name" in t for t in s.texts(box)), "the box says why: %s" % s.texts(box))
    s.shot("ok-failed")
    s.click(s.button(box, "OK"))
    s.wait_gone(bwin, "the box closed")
    s.check(win.id in [w.id for w in s.windows()], "the settings stay open after the failed OK")
    s.check(set(made) <= set(disk_files(d)), "the new disk's files stay while the dialog names them")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "Virtual Machine Settings window closed by Cancel")
    until(lambda: s.dead_check() or not set(made) & set(disk_files(d)), STEP_S,
          "the new disk's files %s deleted with the device not saved" % made)
    with open(cfg) as f:
        s.check(f.read() == stored, "the configuration unchanged")
    s.check(set(disk_files(d)) == {"disk.rydk", "disk-flat.rydk"}, "the existing disk kept: %s" % disk_files(d))
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)


@cases.case
def NewDiskRemovedAgainGoesWithTheSave(s):
    cfg, stored, win, dlg, made = open_settings_with_new_disk(s, "Removed Again")
    d = os.path.dirname(cfg)
    row = next(c for c in cases.list_rows(s, dlg) if c.name == "Hard Disk (IDE 0:1)")
    s.click(row)
    s.click(s.button(dlg, "Remove"))
    until(lambda: s.dead_check() or "Hard Disk (IDE 0:1)" not in [c.name for c in cases.list_rows(s, dlg)],
          STEP_S, "the new disk's row gone")
    s.shot("new-disk-removed")
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "Virtual Machine Settings window closed by OK once saved")
    until(lambda: s.dead_check() or not set(made) & set(disk_files(d)), STEP_S,
          "the new disk's files %s deleted with the device removed" % made)
    keys, _ = read_ryx(cfg)
    after = devices(keys)
    s.check(present(after.get("ide0:0", {})) and after["ide0:0"].get("filename") == "disk.rydk",
            "the existing disk kept: %s" % after)
    s.check(not any(os.path.basename(v.get("filename", "")) in made for v in after.values()),
            "no node names the deleted disk: %s" % after)
    s.check(set(disk_files(d)) == {"disk.rydk", "disk-flat.rydk"}, "the existing disk's files kept: %s" % disk_files(d))
    bad = cases.log_failures(s)
    s.check(not bad, "no failures logged: %s" % bad)
