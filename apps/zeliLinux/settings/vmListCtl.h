/*
 * VMListCtl: the settings dialog's list of pages.  A two-column list
 * (icon and name, summary) beside a tabless notebook holding one page per
 * row, row i being notebook page i.  The control follows each page's four
 * signals: every loaded rewrites the page's row from its get_list_data,
 * and allLoaded / allSaved are emitted when a report completes the set
 * of every current page; a page's loadError and saveError are logged and
 * passed on.  GTK signals "vm_item_selected" (the selection changed) and
 * "vm_item_activated" (a row activated).  Object arguments, settable at
 * construction and later: "VMListCtl::leftTitle", "::rightTitle" ("XXX"
 * for NULL), "::showOnClick", "::hideHeaders", "::userResizable",
 * "::vertScroll", "::horzScroll".  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMLISTCTL_H
#define QARSEN_ZELILINUX_VMLISTCTL_H

#include <gtk/gtk.h>

#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/vslot.h"

G_BEGIN_DECLS

enum {
   VMLISTCTL_COL_STOCK = 0,
   VMLISTCTL_COL_NAME = 1,
   VMLISTCTL_COL_SUMMARY = 2,
   VMLISTCTL_COL_PAGE = 3,
};

typedef struct VMListCtl {
   GtkHBox box;
   GtkWidget *listBox;
   GtkWidget *scrolled;
   GtkWidget *tree;
   GtkWidget *notebook;
   GtkListStore *store;
   GtkTreeViewColumn *leftColumn;
   GtkTreeViewColumn *rightColumn;
   GHashTable *loadedSet;
   GHashTable *savedSet;
   gboolean showOnClick;
   gboolean userResizable;
   gboolean vertScroll;
   gboolean horzScroll;
   VSignal *allLoaded;
   VSignal *allSaved;
   VSignal *loadError;   /* message text */
   VSignal *saveError;   /* message text */
   GHashTable *connections;   /* page -> its four connection ids (int[4]), dropped at removal */
   GtkWidget *pageScroller;   /* holds the notebook: the pages scroll where the control is kept small */
   GtkRequisition maxSize;    /* the most the control asks for, -1 for no bound */
   GtkRequisition natural;    /* what it asks for without the bound and with its columns at full width */
   int narrowedBy;            /* pixels the autosized columns give up towards the bound */
} VMListCtl;

typedef struct VMListCtlClass {
   GtkHBoxClass parentClass;
   void (*vm_item_selected)(VMListCtl *list);
   void (*vm_item_activated)(VMListCtl *list);
} VMListCtlClass;

GtkType VMListCtl_GetType(void);
#define VM_LIST_CTL(obj) GTK_CHECK_CAST((obj), VMListCtl_GetType(), VMListCtl)
#define VM_IS_LIST_CTL(obj) GTK_CHECK_TYPE((obj), VMListCtl_GetType())

GtkWidget *VMListCtl_New(void);
void VMListCtl_AddPage(VMListCtl *list, VMListOpt *page);
/* Selects a neighbour first when page is selected; destroys the page. */
void VMListCtl_RemovePage(VMListCtl *list, VMListOpt *page);
void VMListCtl_Clear(VMListCtl *list);
int VMListCtl_GetCount(VMListCtl *list);
VMListOpt *VMListCtl_GetPage(VMListCtl *list, int index);
/* -1 without a selection. */
int VMListCtl_GetSelected(VMListCtl *list);
void VMListCtl_Select(VMListCtl *list, int index);
/* Every page asked in order; the last negative answer, or 0. */
int VMListCtl_LoadAll(VMListCtl *list);
/* Every page asked in order; the last negative answer, else 1 when one answered 1, else 0. */
int VMListCtl_SaveAll(VMListCtl *list);
gboolean VMListCtl_AllLoaded(VMListCtl *list);
gboolean VMListCtl_AllSaved(VMListCtl *list);
void VMListCtl_PackEnd(VMListCtl *list, GtkWidget *widget);
/*
 * Bounds the size the control asks for (-1: no bound in that direction).
 * Beyond it the autosized columns narrow, their texts ending in an
 * ellipsis, down to a readable width; what is still too much the page area
 * gives up, whose pages then scroll.
 */
void VMListCtl_SetMaxSize(VMListCtl *list, int width, int height);
/* What the control would ask for without a bound. */
GtkRequisition VMListCtl_GetNaturalSize(VMListCtl *list);

G_END_DECLS

#ifdef __cplusplus
#include <map>
#include <string>
#include <vector>
/* The name its row shows; "" for none. */
std::string VMListCtl_GetPageName(VMListCtl *list, int index);
/*
 * The fields of a page shown whose values differ from those of its last
 * load, as the user sees them: "name: value", the name its caption's (or
 * its group's title, a check box's own label), the value an entry's text
 * ("(empty)", "(hidden)" for a password), a choice's option ("checked" or
 * "not checked" for a check box), in the page's order.  Empty for a page
 * never shown.
 */
std::vector<std::string> VMListCtl_GetPageChanges(VMListCtl *list, int index);
/* The loaded values of a page's changed fields, by field. */
typedef std::map<std::string, std::string> VMListKept;
VMListKept VMListCtl_GetChanged(VMListCtl *list, int index);
/*
 * A page built again in place of one the user changed: its loads keep
 * kept (what VMListCtl_GetChanged gave of the one before) as the loaded
 * values of those fields, so that they count as changed while they differ,
 * shown or not.
 */
void VMListCtl_KeepChanged(VMListCtl *list, int index, const VMListKept &kept);
#endif

#endif
