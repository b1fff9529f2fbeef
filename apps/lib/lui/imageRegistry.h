/*
 * The console's image registry: the process-wide image sources every view
 * takes its pictures from, built before main (the files first, then the
 * theme icons on them, then the composites on both) and destroyed after it
 * in the reverse order.  Nothing is read until first asked for.
 */
#ifndef QARSEN_LUI_IMAGEREGISTRY_H
#define QARSEN_LUI_IMAGEREGISTRY_H

#include <string>
#include <vector>

#include "lui/pixbuf.h"

namespace lui {
namespace pixbuf {
namespace registry {

/* The entry of a file of the pixmap directory; an unknown name is an internal error. */
Base &File(const std::string &fileName);
/* The registry's file names, in the order the entries were built. */
const std::vector<std::string> &FileNames();

/* Theme icons at menu size, each with its fallback. */
extern IconThemeIcon directory;        // "gnome-fs-directory", on "shared-on.png"
extern IconThemeIcon directoryAccept;  // "gnome-fs-directory-accept", on directory
extern IconThemeIcon lock;             // "stock_lock", on "ssl-on.xpm"
extern IconThemeIcon lockOpen;         // "stock_lock-open", on "ssl-off.xpm"
extern IconThemeIcon client;           // "gnome-fs-client", on "option-general.png"

/* Composites: a device (or folder) marked disabled, a snapshot marked as template. */
extern Emblemer directoryDisabled;
extern Emblemer cdDisabled;
extern Emblemer floppyDisabled;
extern Emblemer hdDisabled;
extern Emblemer nicDisabled;
extern Emblemer parallelDisabled;
extern Emblemer scsiDisabled;
extern Emblemer serialDisabled;
extern Emblemer soundDisabled;
extern Emblemer usbDisabled;
extern Emblemer snapshotTemplateOn;
extern Emblemer snapshotTemplatePause;

} // namespace registry
} // namespace pixbuf
} // namespace lui

#endif
