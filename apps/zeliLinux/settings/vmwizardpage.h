/*
 * The two bases of the add-hardware wizard's pages.
 *
 * VMWizardPage is a generic page: its title and subtitle, the pages
 * behind Back, Next and Advanced, a header icon, thirteen class hooks by
 * which the wizard asks it what to do, and twelve VSignals by which it
 * drives the wizard (the ninth is never emitted).  VMConfigPage is a page
 * that fills one device entry of a VM: it gets, as object arguments, the
 * slot that hands it its Tarn context, the slot that takes the context
 * back, the VM's record and the absolute path of the entry.  Every page
 * type of the wizard derives from VMConfigPage and adds no hook.
 *
 * A page constructor takes (alloc, free, node, dev) and sets them in this
 * order, so the context exists and points at the VM before the page
 * builds its widgets.  It returns the page sunk, with one reference of its
 * creator's: the page survives being taken out of the wizard's body.  The
 * creator releases it (VMWizardPage_Release); a page that creates pages
 * releases them when it is destroyed, and the wizard releases its first
 * page.
 *
 * The pages that the hardware type page offers come from a registry of
 * constructors by type name, which the page types fill as they are built;
 * a row whose page type is not registered is left out.  GTK main thread
 * only.
 */
#ifndef QARSEN_ZELILINUX_VMWIZARDPAGE_H
#define QARSEN_ZELILINUX_VMWIZARDPAGE_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"
#include "zeliLinux/settings/vslot.h"
#include "zeliLinux/settings/zeliVm.h"

G_BEGIN_DECLS

#define VM_WIZARD_PAGE(obj) GTK_CHECK_CAST((obj), VMWizardPage_GetType(), VMWizardPage)
#define VM_IS_WIZARD_PAGE(obj) GTK_CHECK_TYPE((obj), VMWizardPage_GetType())
#define VM_WIZARD_PAGE_CLASS(klass) GTK_CHECK_CLASS_CAST((klass), VMWizardPage_GetType(), VMWizardPageClass)
#define VM_CONFIG_PAGE(obj) GTK_CHECK_CAST((obj), VMConfigPage_GetType(), VMConfigPage)
#define VM_IS_CONFIG_PAGE(obj) GTK_CHECK_TYPE((obj), VMConfigPage_GetType())

typedef struct VMWizardPage {
   GtkVBox box;
   struct VMWizardPage *next;       /* not owned; the default getnext */
   struct VMWizardPage *back;       /* not owned; the default getback */
   struct VMWizardPage *advanced;   /* not owned; the default getadvanced */
   char *title;
   char *subtitle;
   const char *icon;                /* a picture of the console's image registry, NULL for none */
   VSignal *busyEnd;
   VSignal *busyBegin;
   VSignal *nextOn;
   VSignal *nextOff;
   VSignal *advancedOn;
   VSignal *advancedOff;
   VSignal *noPermission;
   VSignal *showPage;               /* (page) */
   VSignal *unused;
   VSignal *goNext;
   VSignal *goBack;                 /* (ignored) */
   VSignal *finishFailed;           /* (ignored) */
   gboolean visited;                /* onEnter has been called */
   gboolean finishPending;          /* an asynchronous finish runs */
} VMWizardPage;

typedef struct VMWizardPageClass {
   GtkVBoxClass parentClass;
   const char *(*gettitle)(VMWizardPage *page);
   const char *(*getsubTitle)(VMWizardPage *page);
   VMWizardPage *(*getnext)(VMWizardPage *page);
   VMWizardPage *(*getback)(VMWizardPage *page);
   VMWizardPage *(*getadvanced)(VMWizardPage *page);
   gboolean (*hasNext)(VMWizardPage *page);
   gboolean (*hasBack)(VMWizardPage *page);
   gboolean (*hasAdvanced)(VMWizardPage *page);
   gboolean (*hasFinish)(VMWizardPage *page);
   gboolean (*isFinish)(VMWizardPage *page);
   gboolean (*onFinish)(VMWizardPage *page);
   gboolean (*onEnter)(VMWizardPage *page);     /* none by default */
   GtkWidget *(*getimage)(VMWizardPage *page);  /* a new side image, or NULL */
} VMWizardPageClass;

typedef struct VMConfigPage {
   VMWizardPage page;
   VSlot *alloc;   /* one reference of the page's; () gives the context */
   VSlot *free;    /* one reference of the page's; (context) at finalize */
   TarnCtx *ctx;   /* from alloc, not owned */
   ZELIVm *node;   /* not owned */
   char *dev;      /* absolute path of the device entry */
} VMConfigPage;

typedef struct VMConfigPageClass {
   VMWizardPageClass parentClass;
} VMConfigPageClass;

/* Arguments "VMWizardPage::title", "VMWizardPage::subtitle" (strings), "VMWizardPage::back" (pointer). */
GtkType VMWizardPage_GetType(void);
/*
 * Arguments "VMConfigPage::alloc", "VMConfigPage::free" (VSlot pointers,
 * each referenced), "VMConfigPage::node" (ZELIVm pointer) and
 * "VMConfigPage::dev" (string, copied).
 */
GtkType VMConfigPage_GetType(void);

/* The hook wrappers: a missing hook is warned and answered neutrally (NULL, FALSE). */
const char *VMWizardPage_Title(VMWizardPage *page);
const char *VMWizardPage_SubTitle(VMWizardPage *page);
VMWizardPage *VMWizardPage_Next(VMWizardPage *page);
VMWizardPage *VMWizardPage_Back(VMWizardPage *page);
VMWizardPage *VMWizardPage_Advanced(VMWizardPage *page);
gboolean VMWizardPage_HasNext(VMWizardPage *page);
gboolean VMWizardPage_HasBack(VMWizardPage *page);
gboolean VMWizardPage_HasAdvanced(VMWizardPage *page);
gboolean VMWizardPage_HasFinish(VMWizardPage *page);
gboolean VMWizardPage_IsFinish(VMWizardPage *page);
gboolean VMWizardPage_OnFinish(VMWizardPage *page);
/* TRUE without a hook (visited unchanged); else the hook's answer, and visited becomes TRUE. */
gboolean VMWizardPage_Enter(VMWizardPage *page);
/* A new side image: the hook's, the default one when an overriding hook has none, NULL without a hook. */
GtkWidget *VMWizardPage_Image(VMWizardPage *page);

enum { VMWIZARD_PAGE_SIGNALS = 12 };
/* The addresses of the page's signal fields, in their order (busyEnd first). */
void VMWizardPage_Signals(VMWizardPage *page, VSignal **signals[VMWIZARD_PAGE_SIGNALS]);

/* Once per page: image names a picture of the console's image registry. */
void VMWizardPage_SetIcon(VMWizardPage *page, const char *image);
/* A reference the caller drops, or NULL without an icon. */
GdkPixbuf *VMWizardPage_IconPixbuf(VMWizardPage *page);
/* The built-in wizard picture with a 10-pixel bottom border taking the extra height. */
GtkWidget *VMWizardPage_DefaultImage(void);

/* Destroys the page and drops its creator's reference; NULL does nothing. */
void VMWizardPage_Release(VMWizardPage *page);

/* A page constructor: the page sunk, with one reference of the caller's. */
typedef VMWizardPage *(*VMConfigPageNewFn)(VSlot *alloc, VSlot *free, ZELIVm *node, const char *dev);

/* Registers the constructor of a page type by its type name; NULL unregisters. */
void VMConfigPage_Register(const char *typeName, VMConfigPageNewFn fn);
/* The registered constructor, or NULL. */
VMConfigPageNewFn VMConfigPage_Lookup(const char *typeName);

G_END_DECLS

#endif
