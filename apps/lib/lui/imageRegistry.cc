/* The image registry; see imageRegistry.h. */
#include "lui/imageRegistry.h"

#include <map>
#include <memory>

#include "misc/panic.h"

namespace lui {
namespace pixbuf {
namespace registry {

namespace {

/* Read through GdkPixbuf. */
const char *const kRasterFileNames[] = {
   "appIcon.xpm", "client_device_bw.xpm", "client_device.xpm", "console_banner.png", "console.png",
   "dev-cd.png", "dev-cpu.png", "dev-floppy.png", "dev-hd.png", "dev-memory.png", "dev-mouse.png",
   "dev-nic.png", "dev-parallel.png", "dev-scsi.png", "dev-serial.png", "dev-sound.png",
   "dev-usb.png", "disabled.png", "hardware-video.xpm", "host_banner.xpm", "host_device_bw.xpm",
   "host_device.xpm", "host.xpm", "option-general.png", "option-power.xpm", "option-startup.png",
   "progress.png", "pvn-add.png", "pvn.png", "pvn-remove.png", "recording-no-led.png",
   "recording-pause.png", "recording.png", "shared-on.png", "side-ktv.xpm",
   "side-server-console.png", "side-dv.xpm", "snapshot-mgr-16.png", "snapshot-on.png",
   "snapshot-suspend.png", "snapshot-take-16.png", "ssl-off.xpm", "ssl-on.xpm",
   "startup-change.png", "startup-config.png", "startup-new.png", "startup-new-team.png",
   "startup-open.png", "team-broken.png", "team-new.png", "team-off.png", "team-on.png",
   "team-settings.png", "team-suspend.png", "toolbar-checkpoint-disabled.png",
   "toolbar-checkpoint-enabled.png", "toolbar-checkpoint-hot.png", "toolbar-console-disabled.png",
   "toolbar-console-enabled.png", "toolbar-console-hot.png", "toolbar-favorites-left-enabled.xpm",
   "toolbar-favorites-right-enabled.xpm", "toolbar-fullscreen-disabled.png",
   "toolbar-fullscreen-enabled.png", "toolbar-fullscreen-hot.png", "toolbar-maximize-disabled.png",
   "toolbar-maximize-enabled.png", "toolbar-maximize-hot.png", "toolbar-off-disabled.png",
   "toolbar-off-enabled.png", "toolbar-off-hot.png", "toolbar-on-disabled.png",
   "toolbar-on-enabled.png", "toolbar-on-hot.png", "toolbar-reset-disabled.png",
   "toolbar-reset-enabled.png", "toolbar-reset-hot.png", "toolbar-rollback-disabled.png",
   "toolbar-rollback-enabled.png", "toolbar-rollback-hot.png", "toolbar-snapshot-mgr-disabled.png",
   "toolbar-snapshot-mgr-hot.png", "toolbar-snapshot-mgr-on.png", "toolbar-summary-disabled.png",
   "toolbar-summary-enabled.png", "toolbar-summary-hot.png", "toolbar-suspend-disabled.png",
   "toolbar-suspend-enabled.png", "toolbar-suspend-hot.png", "upgrade-hw.png", "vm-add.png",
   "vm-clone-broken.png", "vm-clone-new-24.png", "vm-clone-new-disabled-24.png",
   "vm-clone-new-hot-24.png", "vm-clone-new.png", "vm-clone-on.png", "vm-clone.png",
   "vm-clone-settings.png", "vm-clone-suspended.png", "vm-legacy-broken.png", "vm-legacy-off.png",
   "vm-legacy-on.png", "vm-legacy-suspend.png", "vmlist-not.png", "vmlist-on.png",
   "vmlist-suspend.png", "vm-new.png", "vm-off-32.png", "vm-off.png", "vm-remove.png",
   "vm-settings.png", "vm-suspend.png", "vmtools-16.png", "vmtools-32.png",
   "vmtools-cancel-16.png", "vmtools-cancel-32.png", "watermark.xpm", "wizard-add-hardware.xpm",
   "dravel.png",
};

/* Rendered by librsvg. */
const char *const kSvgFileNames[] = {
   "snap-here-locked.svg", "snap-here-off.svg", "snap-here-on.svg", "snap-here-suspend.svg",
   "snap-lock.svg", "snap-root.svg", "snap-shot.svg", "template-lock.svg", "template-on.svg",
   "template-pause.svg", "vm-on.svg", "vm-pause.svg", "vm.svg", "wm-close.svg", "wm-iconify.svg",
   "wm-maximize.svg",
};

/* Owns the file entries; destroys them in the reverse order of building. */
struct FileEntries {
   // The sole owner. Each entry is a separate heap object, so its address stays the same while the
   // vector grows; byName and the references given out by File depend on that.
   std::vector<std::unique_ptr<Base>> entries;
   // Kept parallel to entries: the raster names in table order, then the SVG names, from
   // "appIcon.xpm" to "wm-maximize.svg".
   std::vector<std::string> names;
   // Borrowed pointers into entries, for lookup by name.
   std::map<std::string, Base *> byName;

   FileEntries()
   {
      for (const char *n : kRasterFileNames) {
         Add(n, std::make_unique<RasterFile>(n));
      }
      for (const char *n : kSvgFileNames) {
         Add(n, std::make_unique<SvgFile>(n));
      }
   }
   // A vector does not promise an order for destroying its elements, so they are popped from the
   // back: "wm-maximize.svg" goes first and "appIcon.xpm" last. The pointers in byName dangle from
   // here on and must not be followed.
   ~FileEntries()
   {
      while (!entries.empty()) {
         entries.pop_back();
      }
   }
   void Add(const char *name, std::unique_ptr<Base> entry)
   {
      names.push_back(name);
      // The pointer has to be taken before the move below, which leaves entry null. Names must be
      // unique across both tables: a repeated one would redirect the lookup to the later entry,
      // while names and entries kept both.
      byName[name] = entry.get();
      entries.push_back(std::move(entry));
   }
};

// Must stay above the icons and composites: objects in one source file are constructed in order of
// definition, and their initialisers call File, which needs the filled map. For the same reason it
// is destroyed after them. Static initialisers in other source files have no such guarantee and
// should not call File.
FileEntries files;

} // namespace

// Repeated calls with one name return the same object, valid until the registry is destroyed at
// exit, as no entry is removed earlier.
Base &
File(const std::string &fileName)
{
   // The match is exact, with case and extension: "vm.svg" is found, "vm" is not.
   auto it = files.byName.find(fileName);
   ASSERT(it != files.byName.end());
   return *it->second;
}

// Refers to the registry's own list, which no longer changes once files is constructed.
const std::vector<std::string> &
FileNames()
{
   return files.names;
}

IconThemeIcon directory("gnome-fs-directory", GTK_ICON_SIZE_MENU, File("shared-on.png"));
// The fallbacks form a chain: this icon rests on directory, which rests on "shared-on.png", so
// directory has to be defined first.
IconThemeIcon directoryAccept("gnome-fs-directory-accept", GTK_ICON_SIZE_MENU, directory);
IconThemeIcon lock("stock_lock", GTK_ICON_SIZE_MENU, File("ssl-on.xpm"));
IconThemeIcon lockOpen("stock_lock-open", GTK_ICON_SIZE_MENU, File("ssl-off.xpm"));
IconThemeIcon client("gnome-fs-client", GTK_ICON_SIZE_MENU, File("option-general.png"));

// Built on the theme icon instead of a file, so it must follow directory. The device composites
// below need only the file entries, and all share the one "disabled.png" entry with it.
Emblemer directoryDisabled(directory, File("disabled.png"));
Emblemer cdDisabled(File("dev-cd.png"), File("disabled.png"));
Emblemer floppyDisabled(File("dev-floppy.png"), File("disabled.png"));
Emblemer hdDisabled(File("dev-hd.png"), File("disabled.png"));
Emblemer nicDisabled(File("dev-nic.png"), File("disabled.png"));
Emblemer parallelDisabled(File("dev-parallel.png"), File("disabled.png"));
Emblemer scsiDisabled(File("dev-scsi.png"), File("disabled.png"));
Emblemer serialDisabled(File("dev-serial.png"), File("disabled.png"));
Emblemer soundDisabled(File("dev-sound.png"), File("disabled.png"));
Emblemer usbDisabled(File("dev-usb.png"), File("disabled.png"));
// Both snapshot composites use the same "snap-shot.svg" entry and differ only in the second image.
Emblemer snapshotTemplateOn(File("snap-shot.svg"), File("template-on.svg"));
Emblemer snapshotTemplatePause(File("snap-shot.svg"), File("template-pause.svg"));

} // namespace registry
} // namespace pixbuf
} // namespace lui
