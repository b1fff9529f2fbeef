/*
 * What the add-hardware wizard's disk pages share: their GTK type
 * registration and creation, the proposed disk file name they hand on as
 * user data, the page each keeps behind Next or Advanced (created through
 * the page registry by type name, released with the page), and the guest
 * operating system defaults that choose a bus.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMDISKPAGE_H
#define QARSEN_ZELILINUX_VMDISKPAGE_H

#include <gtk/gtk.h>

#include "zeliLinux/settings/vmwizardpage.h"

namespace diskpage {

/* Registers a page type on VMConfigPage once; destroy releases the page's next and advanced pages. */
GtkType RegisterType(const char *name, guint objectSize, guint classSize, GtkClassInitFunc classInit,
                     GtkObjectInitFunc init);
/* The chained destroy of every disk page: releases next and advanced (the page's own), then the parent's. */
void Destroy(GtkObject *object);
void SetDestroy(gpointer klass);

/* A sunk page of the type with its fixed texts and the four values. */
GtkWidget *NewPage(GtkType type, const char *title, const char *subtitle, VSlot *alloc, VSlot *free, ZELIVm *node,
                   const char *dev);

/* The proposed disk file name (the page's user data), "" without one. */
const char *ProposedName(VMWizardPage *page);
void SetProposedName(VMWizardPage *page, const char *name);

/* Whether page is of the registered type typeName. */
bool IsOfType(VMWizardPage *page, const char *typeName);
/*
 * *slot (next or advanced of owner) as a page of typeName: kept when it
 * is one, else the old one released and a new one made with owner's
 * values, its back the owner.  NULL when typeName is not registered.
 */
VMWizardPage *Keep(VMConfigPage *owner, VMWizardPage **slot, const char *typeName);
/* The same, but a page of another type is left alive (its creator keeps it). */
VMWizardPage *KeepNoRelease(VMConfigPage *owner, VMWizardPage **slot, const char *typeName);

/* The configuration prefix above the page's dev/# entry (TARN_PATH_SIZE bytes). */
TarnRet Prefix(VMConfigPage *page, char *val);

/*
 * The guest operating system's defaults: the configuration copy's
 * "%sguestOS/" read through readCtx, its row of the host's table, else
 * the row "other".  0 with the row's values, 1 when neither row exists,
 * negative for a failed read.  *guest (may be NULL) gets the guest key.
 */
struct GuestDefaults {
   gboolean scsiDisk = FALSE;
   int64_t diskSize = 0;
};
TarnRet GuestDefaultsOf(VMConfigPage *page, TarnCtx *tableCtx, TarnCtx *readCtx, char **guest, GuestDefaults *out);

/* "ideDev" / "scsiDev" and "ide" / "scsi" of a bus. */
const char *BusClass(int bus);
const char *BusName(int bus);

/* The first character of the forbidden set in name, 0 when none occurs. */
char ForbiddenChar(const char *name);

/* The SCSI adapter of the VM's SCSI controller, else "buslogic"; the caller's to g_free. */
char *ScsiAdapter(TarnCtx *ctx, const char *val);

/*
 * A getDiskInfo request with two slots on page: done (page, ZELIDiskInfo *,
 * InfoRequest *) and failure (page, const char *text, InfoRequest *).
 * The host's command does not hold the slots, so the request keeps them
 * until one has run (End, called by that slot, frees them once it has
 * returned); when the page goes first they are inert and stay.
 */
struct InfoRequest {
   VSlot *done = nullptr;
   VSlot *fail = nullptr;
   char *path = nullptr;   /* the disk asked about */
};
TarnRet AskDiskInfo(VMConfigPage *page, TarnCtx *ctx, const char *path, VSlotFn done, VSlotFn fail);
void End(InfoRequest *request);

/* The start of a browse: the parent directory of text, else of the VM's configuration file, else the root. */
TarnRet BrowseStart(VMConfigPage *page, TarnCtx *ctx, const char *text, char **start);
/* Adds the disk file filters to a local chooser (the remote browser has none). */
void AddDiskFilters(GtkWidget *window, const char *currentName);
/*
 * The disk mode control packed at the end of page, for a VM of a
 * configuration version above 6 (or none known); NULL otherwise.
 */
GtkWidget *AddModeCtl(VMConfigPage *page);
/*
 * Browse for the file of entry (a page's): from BrowseStart, with the disk
 * filters (the entry's base name proposed when naming a new file); answer
 * gets the chosen path.  Failures are told on the page.
 */
void Browse(VMConfigPage *page, GtkWidget *entry, const char *title, GtkFileChooserAction action, VSlot *answer);

} // namespace diskpage

#endif
