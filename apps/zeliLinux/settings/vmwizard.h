/*
 * VMWizard: the window of the add-hardware wizard.  A white header (the
 * page's title, subtitle and icon), a body with the page's side image and
 * the page itself, and the buttons Advanced, Cancel, Back, Next and
 * Finish (Next and Finish never both shown).  It knows nothing of
 * devices: it asks the current page through its hooks and follows the
 * page's signals (vmwizardpage.h).
 *
 * It ends in one of two ways, each announced before the window goes:
 * finished (the last page finished) or cancelled (Cancel, Escape, the
 * window's close, or a page's noPermission after the no-permission box).
 * Cancel is ignored while a page is busy; the busy count never goes below
 * 0.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMWIZARD_H
#define QARSEN_ZELILINUX_VMWIZARD_H

#include <gtk/gtk.h>

#include "lui/vmDlg.h"
#include "zeliLinux/settings/vmwizardpage.h"

G_BEGIN_DECLS

#define VM_WIZARD(obj) GTK_CHECK_CAST((obj), VMWizard_GetType(), VMWizard)
#define VM_IS_WIZARD(obj) GTK_CHECK_TYPE((obj), VMWizard_GetType())

typedef struct VMWizard {
   VmDlg dlg;
   GtkWidget *parent;         /* not owned: the window the wizard was shown over */
   VMWizardPage *firstPage;   /* the creator's reference, released with the wizard */
   VMWizardPage *page;        /* shown now, NULL before the first */
   GtkWidget *body;
   GtkWidget *sideImage;
   GtkWidget *backButton;
   GtkWidget *nextButton;
   GtkWidget *finishButton;
   GtkWidget *cancelButton;
   GtkWidget *advancedButton;
   GtkWidget *header;
   GtkWidget *headerIcon;
   GtkWidget *titleLabel;
   GtkWidget *subtitleLabel;
   char *title;
   int ids[VMWIZARD_PAGE_SIGNALS];   /* connections to the current page's signals */
   VSignal *finished;
   VSignal *cancelled;
   int busy;
   GList *madeFiles;          /* VMWizardMadeFile records of what its pages made, in the order made */
} VMWizard;

/* A file a page made on the host, and the outermost folder made for it (NULL: none). */
typedef struct VMWizardMadeFile {
   char *path;
   char *madeDir;
} VMWizardMadeFile;

typedef struct VMWizardClass {
   VmDlgClass parentClass;
} VMWizardClass;

/* Argument "VMWizard::title" (string): the window's title. */
GtkType VMWizard_GetType(void);
/* A new hidden wizard with no page. */
GtkWidget *VMWizard_New(const char *title);
/* Takes over the caller's reference of page and shows it. */
void VMWizard_SetFirstPage(VMWizard *wizard, VMWizardPage *page);
/*
 * Shows the wizard transient for parent's window (NULL: none), then sets
 * its modality.  Before any main loop runs it runs one until the wizard
 * is destroyed.
 */
void VMWizard_SetParent(VMWizard *wizard, GtkWidget *parent, gboolean modal);
/* Makes page current (its onEnter may send the wizard back). */
void VMWizard_ShowPage(VMWizard *wizard, VMWizardPage *page);
/*
 * A page's note that it made the file at path on the host for the device
 * it adds, with the folders from madeDir down to it (madeDir NULL or empty:
 * none; inside: any widget within the wizard; in no wizard, nothing is
 * noted): whoever the wizard finishes for drops them with the device.
 */
void VMWizard_NoteMadeFile(GtkWidget *inside, const char *path, const char *madeDir);
/* The files noted (VMWizardMadeFile), in the order made; the wizard's until it goes. */
const GList *VMWizard_GetMadeFiles(VMWizard *wizard);

/*
 * The settings dialog's Add: the wizard titled "Add Hardware Wizard" with
 * the hardware type page on the entry dev (absolute path of the new,
 * empty element of the configuration copy's dev/# array), its pages
 * working through alloc and free on the VM node.  finished and cancelled
 * (each may be NULL) are connected to the wizard's signals; exactly one
 * of them is called, after which the wizard goes.  Shown over parent,
 * not modal.  The wizard, or NULL when the type page cannot be made.
 */
GtkWidget *VMWizard_OpenAddHardware(GtkWidget *parent, VSlot *alloc, VSlot *free, ZELIVm *node,
                                    const char *dev, VSlot *finished, VSlot *cancelled);
/*
 * The same for the settings dialog's copy on ctx (its pages allocate
 * nothing but ctx itself): the wizard and its finished and cancelled
 * signals, which last as long as the wizard; NULL when it cannot be made.
 */
GtkWidget *VMWizard_OpenForSettings(TarnCtx *ctx, ZELIVm *node, const char *dev, GtkWidget *parent,
                                    VSignal **finished, VSignal **cancelled);

G_END_DECLS

#endif
