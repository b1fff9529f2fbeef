/*
 * What the serial and parallel port pages share: the running VM's
 * request to connect or disconnect a saved port after the command, one
 * element of the setCfgState input's remDev/# array; and, for the port
 * pages of the add-hardware wizard, the output file's chooser and the
 * Finish and Advanced buttons that follow an entry.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMCONFIGPORT_H
#define QARSEN_ZELILINUX_VMCONFIGPORT_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

struct VMStatusCtl;


/*
 * A save chooser titled title in the folder of the VM's configuration
 * file on the current host, its answer put into entry.  On the local host
 * it proposes the entry's text and filters output files.  Nothing is
 * shown when the folder cannot be found; a failure to open shows a box.
 */
void VMPortPage_BrowseOutput(VMConfigPage *page, const char *title, GtkWidget *entry);
/* Every change of entry emits nextOn or nextOff (and advancedOn or advancedOff with advanced). */
void VMPortPage_FollowEntry(VMConfigPage *page, GtkWidget *entry, gboolean advanced);
/* The destroy handler of a page that keeps its next page in its next field. */
void VMPortPage_DestroyKeepingNext(GtkObject *object);
/*
 * The common rows of the wizard's last device pages (the CD-ROM road's
 * too), packed into page: a frame titled title with a combo box with an
 * entry over the current host's devices of cls (a listing failure logged
 * with logFormat); the "Device Status" control, "Connect at power on" on;
 * an output file's frame, an entry and Browse (a chooser titled
 * browseTitle), followed as VMPortPage_FollowEntry says.
 */
GtkWidget *VMPortPage_AddDeviceCombo(VMConfigPage *page, const char *title, const char *cls, const char *logFormat);
struct VMStatusCtl *VMPortPage_AddStatus(VMConfigPage *page);
GtkWidget *VMPortPage_AddOutputFile(VMConfigPage *page, const char *browseTitle, gboolean advanced);
/* TRUE while entry holds text. */
gboolean VMPortPage_EntryHasText(GtkWidget *entry);
/* The isFinish hook of a last page: its button is Finish, pressable or not yet. */
gboolean VMPortPage_IsLast(VMWizardPage *page);

G_END_DECLS

#endif
