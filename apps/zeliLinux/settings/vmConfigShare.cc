/*
 * Lists a VM's shared folders and edits each through a dialog of its own, a VMShareCtl. A list row
 * keeps its dialog in a pointer column, and the dialog carries the path of its configuration
 * element as object data; a dialog for a new folder has neither. OK and Cancel reach the page
 * through the dialog's two signals, bound to different handlers for rows and for new folders.
 * Edits are written at once, so the save hook only emits saved. A successful write or removal runs
 * ShareLoad, which destroys every row's dialog, so no control or element path from before may be
 * used after it.
 */
#include "zeliLinux/settings/vmConfigShare.h"

#include <string.h>

#include <string>

#include "lui/dlgMgr.h"
#include "lui/vmCheckBox.h"
#include "user/log.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

// Object data key of a dialog's element path. A new folder's dialog has no such data, and
// ShareElementOf then returns null.
const char SharekPathKey[] = "VMConfigShare::path";
const int SharekTextSize = 2048;

// The parent classes, kept at class initialisation so that the destroy handlers can pass the call
// on.
VMConfigOptClass *shareParent = nullptr;
VmDlgClass *shareCtlParent = nullptr;

// Keys are appended straight to an element path, as in "%spresent/", so it must end in a slash.
// "a/b" becomes "a/b/", "a/b/" stays as it is and an empty path becomes "/".
std::string ShareWithSlash(const char *path)
{
   std::string p = path;
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

// The string belongs to the control and is freed with it; copy it before anything that may rebuild
// the list.
const char *ShareElementOf(VMShareCtl *ctl)
{
   return static_cast<const char *>(g_object_get_data(G_OBJECT(ctl), SharekPathKey));
}

// For a widget not yet in a window GTK returns the topmost container, which cannot be a dialog's
// parent; null is returned instead.
GtkWidget *ShareTopLevel(GtkWidget *w)
{
   GtkWidget *top = gtk_widget_get_toplevel(w);
   return GTK_WIDGET_TOPLEVEL(top) ? top : nullptr;
}

/* The element's values into its control; a failed read is logged and stops. */
void ShareFill(VMConfigShare *page, VMShareCtl *ctl, const char *el)
{
   TarnCtx *ctx = page->base.ctx;
   char host[SharekTextSize] = "", name[SharekTextSize] = "", expiration[SharekTextSize] = "";
   Bool enabled = FALSE, read = FALSE, write = FALSE;
   // All six values are read before the control is touched, so a failure leaves it as it was.
   TarnRet ret = ZELITarn_GetF(ctx, host, sizeof host, "%shostPath/", el);
   if (ret >= 0) {
      ret = ZELITarn_GetF(ctx, name, sizeof name, "%sguestName/", el);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(ctx, &enabled, "%senabled/", el);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(ctx, &read, "%sreadAccess/", el);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(ctx, &write, "%swriteAccess/", el);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetF(ctx, expiration, sizeof expiration, "%sexpiration/", el);
   }
   if (ret < 0) {
      Log("VMConfigShareLoadShareCtl: tarn error: %s\n", Tarn_GetErrorText(ret));
      return;
   }
   VMShareCtl_SetHostPath(ctl, host);
   VMShareCtl_SetName(ctl, name);
   VMShareCtl_SetEnabled(ctl, enabled);
   // A share without read access has no setting of its own here. It is shown as read-only whatever
   // its write flag says, and the case is logged.
   if (read) {
      VMShareCtl_SetReadOnly(ctl, !write);
   } else {
      VMShareCtl_SetReadOnly(ctl, TRUE);
      Log("VMConfigShareLoadShareCtl: share %s has no read access\n", el);
   }
   // "date" has no setting here: the box keeps what it shows.
   if (strcmp(expiration, "never") == 0) {
      VMShareCtl_SetExpiration(ctl, 0);
   } else if (strcmp(expiration, "session") == 0) {
      VMShareCtl_SetExpiration(ctl, 1);
   }
}

// Declared early because the calls form a ring: ShareWrite rebuilds through ShareLoad, which
// connects the row handlers that call ShareWrite.
int ShareLoad(VMListOpt *opt);

/* Writes the control into the element; on success the list is rebuilt and the control goes. */
TarnRet ShareWrite(VMConfigShare *page, VMShareCtl *ctl, const char *element)
{
   TarnCtx *ctx = page->base.ctx;
   std::string el = element;   // the control, and its copy of the path, go with the rebuild
   // Marks the element as in use, which is also what brings back a removed one that ShareOnAddOk
   // takes up again.
   TarnRet ret = ZELITarn_SetBoolF(ctx, TRUE, "%spresent/", el.c_str());
   if (ret >= 0) {
      ret = ZELITarn_SetF(ctx, VMShareCtl_GetHostPath(ctl), "%shostPath/", el.c_str());
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(ctx, VMShareCtl_GetName(ctl), "%sguestName/", el.c_str());
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(ctx, VMShareCtl_GetEnabled(ctl), "%senabled/", el.c_str());
   }
   if (ret >= 0) {
      // Every share saved from here can be read; the dialog's choice only decides about writing,
      // in the key after this one.
      ret = ZELITarn_SetBoolF(ctx, TRUE, "%sreadAccess/", el.c_str());
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(ctx, !VMShareCtl_GetReadOnly(ctl), "%swriteAccess/", el.c_str());
   }
   if (ret >= 0) {
      // Expiration 1 is "session" and anything else "never", the reverse of what ShareFill does
      // for these two words.
      ret = ZELITarn_SetF(ctx, VMShareCtl_GetExpiration(ctl) == 1 ? "session" : "never", "%sexpiration/",
                          el.c_str());
   }
   if (ret < 0) {
      // On a failure the control is neither hidden nor destroyed, so the user's entries remain and
      // OK can be tried again.
      if (ret == TARN_E_PERMISSION) {
         ZELIMsg_NoPermission(ShareTopLevel(GTK_WIDGET(page)));
      } else {
         ZELIMsg_Error(GTK_WIDGET(ctl), "Unable to save the shared folder: %s.", Tarn_GetErrorText(ret));
      }
      return ret;
   }
   // The rebuild destroys a row's control; this one goes in any case, once.
   g_object_ref(ctl);
   // For a row's control this already destroys it, and the reference taken above keeps the memory
   // valid for the second destroy. A new folder's dialog is in no row, so the call after this one
   // is what closes it. ShareCtlDestroy clears its signal pointers, so running twice frees nothing
   // twice.
   ShareLoad(VM_LIST_OPT(page));
   gtk_widget_destroy(GTK_WIDGET(ctl));
   g_object_unref(ctl);
   return ret;
}

intptr_t ShareOnRowOk(VMConfigShare *page, VMShareCtl *ctl)
{
   const char *el = ShareElementOf(ctl);
   if (el != nullptr) {
      ShareWrite(page, ctl, el);
   }
   return 0;
}

// Cancel puts the stored values back, so that abandoned edits do not linger in the control. It
// only hides the window, because the row still points to it.
intptr_t ShareOnRowCancel(VMConfigShare *page, VMShareCtl *ctl)
{
   const char *el = ShareElementOf(ctl);
   if (el != nullptr) {
      ShareFill(page, ctl, el);
   }
   gtk_widget_hide(GTK_WIDGET(ctl));
   return 0;
}

/* OK in a new folder's dialog: the folder must exist and its name be free. */
intptr_t ShareOnAddOk(VMConfigShare *page, VMShareCtl *ctl)
{
   TarnCtx *ctx = page->base.ctx;
   // Copies, as the texts are still needed after a call during which the dialog may be destroyed.
   std::string path = VMShareCtl_GetHostPath(ctl), name = VMShareCtl_GetName(ctl);
   // Listing the folder runs the main loop: the dialog may go meanwhile.
   GtkWidget *alive = GTK_WIDGET(ctl);
   // GObject sets alive to null if the control goes during the check below.
   g_object_add_weak_pointer(G_OBJECT(alive), reinterpret_cast<gpointer *>(&alive));
   gboolean exists = FALSE;
   // Looking for "." asks about the folder itself and not about a particular file in it.
   TarnRet listed = ZELIGtkTarn_CheckDirContains(ctx, path.c_str(), ".", &exists);
   // The dialog was closed meanwhile, so the answer is of no use and ctl must not be touched. The
   // weak pointer has already fired and needs no removal.
   if (alive == nullptr) {
      return 0;
   }
   // alive is a local variable: left registered, GObject would write to this stack frame when the
   // control is destroyed later.
   g_object_remove_weak_pointer(G_OBJECT(alive), reinterpret_cast<gpointer *>(&alive));
   char msg[SharekTextSize];
   if (listed < 0) {
      // Not known to be invalid: the host did not say (a host that does not answer among them).
      char *why = ZELIGtkTarn_ErrorText(ctx, listed);
      g_snprintf(msg, sizeof msg, "Unable to check \"%s\": %s.", path.c_str(), why);
      g_free(why);
      // The finished text is passed through "%s", so that a percent sign in a path is not taken as
      // a format.
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "%s", msg);
      return 0;
   }
   if (!exists) {
      g_snprintf(msg, sizeof msg, "The host path \"%s\" is invalid.", path.c_str());
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "%s", msg);
      return 0;
   }
   // A name taken by another share is refused before the search by path and name, which gives the
   // user the more exact message.
   if (ZELITarn_SharedFolderNameInUse(ctx, page->base.req, name.c_str())) {
      g_snprintf(msg, sizeof msg, "The name \"%s\" is already being used by another share.", name.c_str());
      ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "%s", msg);
      return 0;
   }
   Bool absent = FALSE;
   char found[TARN_PATH_SIZE] = "";
   // A match that is present is a conflict. One that is absent, such as a share taken out with
   // Remove, is filled in again, so its element is used instead of a new one.
   if (ZELITarn_FindSharedFolder(ctx, page->base.req, path.c_str(), name.c_str(), &absent, found, sizeof found)) {
      if (!absent) {
         ZELIMsg_Post(GTK_WIDGET(page), ZELIMSG_ERROR, "%s",
                      "Unable to add share with same name or path as other share.");
         return 0;
      }
      Log("VMConfigShareOnAddOk: folder with path %s already exists, but it isn't present so we'll use it\n",
          path.c_str());
      // The temporary string lasts until ShareWrite returns, and ShareWrite works on its own copy.
      ShareWrite(page, ctl, ShareWithSlash(found).c_str());
      return 0;
   }
   char index[TARN_PATH_SIZE] = "", abs[TARN_PATH_SIZE] = "";
   // No match, so a new array element is asked for. Its path is then made absolute and given a
   // slash, the form ShareWrite expects.
   TarnRet ret = ZELITarn_NewArrayIndexF(ctx, index, "%sval/sharedFolder/#", page->base.req);
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, index, abs);
   }
   if (ret < 0) {
      // As in ShareWrite, a refusal for lack of permission gets its own box over the page's
      // window, and other errors name the cause over the dialog, which stays open.
      if (ret == TARN_E_PERMISSION) {
         ZELIMsg_NoPermission(ShareTopLevel(GTK_WIDGET(page)));
      } else {
         ZELIMsg_Error(GTK_WIDGET(ctl), "Unable to add the shared folder: %s.", Tarn_GetErrorText(ret));
      }
      return 0;
   }
   ShareWrite(page, ctl, ShareWithSlash(abs).c_str());
   return 0;
}

// This dialog belongs to no row, so Cancel destroys it, where a row's dialog is merely hidden.
intptr_t ShareOnAddCancel(VMConfigShare *, VMShareCtl *ctl)
{
   gtk_widget_destroy(GTK_WIDGET(ctl));
   return 0;
}

// The page is the slot's object and the control its bound argument 1, which gives the handlers
// their (page, ctl) parameters. The handler pair passed in is what makes a dialog edit a row or
// add a folder.
void ShareConnect(VMConfigShare *page, VMShareCtl *ctl, VSlotFn ok, VSlotFn cancel)
{
   VSlot *okSlot = VSlot_New(page, ok);
   VSlot_Bind(okSlot, 1, (intptr_t)ctl);
   VSignal_Connect(ctl->okSignal, okSlot);
   VSlot *cancelSlot = VSlot_New(page, cancel);
   VSlot_Bind(cancelSlot, 1, (intptr_t)ctl);
   VSignal_Connect(ctl->cancelSignal, cancelSlot);
}

/* The row controls of the store, destroyed with the rows. */
void ShareClearRows(VMConfigShare *page)
{
   GtkTreeModel *m = GTK_TREE_MODEL(page->store);
   GtkTreeIter it;
   for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
      gpointer ctl = nullptr;
      gtk_tree_model_get(m, &it, VMSHARE_COL_CTL, &ctl, -1);
      if (ctl != nullptr) {
         // The column holds bare pointers without a reference, and the dialogs are separate
         // windows, so clearing the store alone would leave them alive.
         gtk_widget_destroy(GTK_WIDGET(ctl));
      }
   }
   gtk_list_store_clear(page->store);
}

int ShareLoad(VMListOpt *opt)
{
   VMConfigShare *page = VM_CONFIG_SHARE(opt);
   TarnCtx *ctx = page->base.ctx;
   // The old rows go before the first read. A failure further on therefore leaves the list with
   // only the rows read so far, and loaded is not emitted.
   ShareClearRows(page);
   char el[TARN_PATH_SIZE] = "", next[TARN_PATH_SIZE] = "";
   TarnRet ret = ZELITarn_GetNextSiblingF(ctx, el, "%sval/sharedFolder/#/", page->base.req);
   // Only TARN_S_OK means another element was found. A different result that is not negative ends
   // the loop without being an error, which is why the check after it tests for ret >= 0.
   while (ret == TARN_S_OK) {
      std::string e = ShareWithSlash(el);
      Bool present = FALSE, enabled = FALSE;
      char host[SharekTextSize] = "", name[SharekTextSize] = "";
      ret = ZELITarn_GetBoolF(ctx, &present, "%spresent/", e.c_str());
      // Elements that are not present get no row but stay in the configuration, where ShareOnAddOk
      // can find them.
      if (ret >= 0 && present) {
         ret = ZELITarn_GetF(ctx, host, sizeof host, "%shostPath/", e.c_str());
         if (ret >= 0) {
            ret = ZELITarn_GetF(ctx, name, sizeof name, "%sguestName/", e.c_str());
         }
         if (ret >= 0) {
            ret = ZELITarn_GetBoolF(ctx, &enabled, "%senabled/", e.c_str());
         }
         if (ret < 0) {
            break;
         }
         VMShareCtl *ctl = VM_SHARE_CTL(VMShareCtl_New());
         // The control gets its own copy of the path, freed together with it, since e lasts for
         // one turn of the loop only.
         g_object_set_data_full(G_OBJECT(ctl), SharekPathKey, g_strdup(e.c_str()), g_free);
         // Fills the dialog from the same element; the values read above serve the list's columns.
         ShareFill(page, ctl, e.c_str());
         ShareConnect(page, ctl, VSLOT_FN(ShareOnRowOk), VSLOT_FN(ShareOnRowCancel));
         GtkTreeIter it;
         gtk_list_store_append(page->store, &it);
         // The icon and the status text are both derived from enabled, so a disabled share is
         // listed as "Disabled" but keeps its row.
         gtk_list_store_set(page->store, &it, VMSHARE_COL_STOCK, enabled ? "zeli_small_folder_open" : "zeli_folder_disabled",
                            VMSHARE_COL_NAME, name, VMSHARE_COL_PATH, host, VMSHARE_COL_STATUS,
                            enabled ? "Enabled" : "Disabled", VMSHARE_COL_CTL, ctl, -1);
      }
      if (ret < 0) {
         break;
      }
      // el is the starting point of the search, so the answer goes into a second buffer and is
      // copied back. Both have TARN_PATH_SIZE bytes, which the copy relies on.
      ret = Tarn_GetNextSibling(ctx, el, next);
      memcpy(el, next, sizeof el);
   }
   Bool disabled = FALSE;
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(ctx, &disabled, "%sval/guestIsolation/shfsDisable/", page->base.req);
   }
   if (ret < 0) {
      Log("VMConfigShareLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   // If this changes the box, GTK emits toggled and ShareOnDisableToggled greys out the list and
   // the buttons; it also writes the same value back. An unchanged box emits nothing and leaves
   // them as they were.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->disable), disabled);
   VSignal_Emit0(opt->loaded);
   return TARN_S_OK;
}

int ShareSave(VMListOpt *opt)
{
   VSignal_Emit0(opt->saved);
   return 0;
}

int ShareListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigShare *page = VM_CONFIG_SHARE(opt);
   g_snprintf(name, size, "Shared folders");
   // The summary tells whether sharing as a whole is on, not how many folders are listed or
   // enabled.
   g_snprintf(summary, size, "%s",
              gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->disable)) ? "Disabled" : "Enabled");
   *stockId = "zeli_small_folder_open";
   return 0;
}

/* The selected row's control, NULL without a selection. */
VMShareCtl *ShareSelected(VMConfigShare *page)
{
   GtkTreeIter it;
   GtkTreeModel *m = nullptr;
   gpointer ctl = nullptr;
   if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(page->tree)), &m, &it)) {
      gtk_tree_model_get(m, &it, VMSHARE_COL_CTL, &ctl, -1);
   }
   // The checked cast is kept away from null, so callers can test the result directly.
   return ctl != nullptr ? VM_SHARE_CTL(ctl) : nullptr;
}

void ShareOnSelectionChanged(GtkTreeSelection *, gpointer data)
{
   VMConfigShare *page = VM_CONFIG_SHARE(data);
   // Remove and Properties act on a row, so they can be pressed only while one is selected. Add
   // does not depend on this.
   gboolean any = ShareSelected(page) != nullptr;
   gtk_widget_set_sensitive(page->removeButton, any);
   gtk_widget_set_sensitive(page->propertiesButton, any);
}

void ShareOnRowActivated(GtkTreeView *, GtkTreePath *, GtkTreeViewColumn *, gpointer data)
{
   VMConfigShare *page = VM_CONFIG_SHARE(data);
   // A double click or Enter on a row takes the same road as the Properties button, and does
   // nothing while that is insensitive.
   if (GTK_WIDGET_IS_SENSITIVE(page->propertiesButton)) {
      gtk_widget_activate(page->propertiesButton);
   }
}

void ShareOnDisableToggled(GtkToggleButton *box, gpointer data)
{
   VMConfigShare *page = VM_CONFIG_SHARE(data);
   gboolean on = gtk_toggle_button_get_active(box);
   // Written as soon as the box is toggled, not at save. The list and the buttons follow only once
   // the write has succeeded.
   TarnRet ret = ZELITarn_SetBoolF(page->base.ctx, on, "%sval/guestIsolation/shfsDisable/", page->base.req);
   if (ret < 0) {
      Log("VMConfigShareSave: tarn error: %s\n", Tarn_GetErrorText(ret));
      return;
   }
   gtk_widget_set_sensitive(page->tree, !on);
   gtk_widget_set_sensitive(page->buttons, !on);
}

void ShareOnAdd(GtkButton *, gpointer data)
{
   VMConfigShare *page = VM_CONFIG_SHARE(data);
   VMShareCtl *ctl = VM_SHARE_CTL(VMShareCtl_New());
   // No element path is attached to this control; ShareOnAddOk finds or creates the element when
   // the user confirms.
   ShareConnect(page, ctl, VSLOT_FN(ShareOnAddOk), VSLOT_FN(ShareOnAddCancel));
   VMShareCtl_Show(ctl, ShareTopLevel(GTK_WIDGET(page)));
}

void ShareOnRemove(GtkButton *, gpointer data)
{
   VMConfigShare *page = VM_CONFIG_SHARE(data);
   VMShareCtl *ctl = ShareSelected(page);
   const char *el = ctl != nullptr ? ShareElementOf(ctl) : nullptr;
   // Reached with no selection or with a control that has no path. Rebuilding the list brings it
   // back in line with the configuration.
   if (el == nullptr) {
      Log("VMConfigShareOnRemove: sharedSelected != -1, but no valid data\n");
      ShareLoad(VM_LIST_OPT(page));
      return;
   }
   // Removing only clears the present flag; the element's other values stay behind.
   TarnRet ret = ZELITarn_SetBoolF(page->base.ctx, FALSE, "%spresent/", el);
   if (ret < 0) {
      if (ret == TARN_E_PERMISSION) {
         ZELIMsg_NoPermission(ShareTopLevel(GTK_WIDGET(page)));
      } else {
         ZELIMsg_Error(ShareTopLevel(GTK_WIDGET(page)), "Unable to remove the shared folder: %s.", Tarn_GetErrorText(ret));
      }
      return;
   }
   // Destroys ctl, and with it the string el points to, so neither is used after this call.
   ShareLoad(VM_LIST_OPT(page));
}

void ShareOnProperties(GtkButton *, gpointer data)
{
   VMConfigShare *page = VM_CONFIG_SHARE(data);
   VMShareCtl *ctl = ShareSelected(page);
   if (ctl == nullptr) {
      return;
   }
   // The dialog outlives its closing, so it is filled afresh each time. If it is still open, this
   // also replaces edits not yet confirmed.
   if (ShareElementOf(ctl) != nullptr) {
      ShareFill(page, ctl, ShareElementOf(ctl));
   }
   VMShareCtl_Show(ctl, ShareTopLevel(GTK_WIDGET(page)));
}

GtkTreeViewColumn *ShareTextColumn(const char *title, int col, int width)
{
   GtkTreeViewColumn *c = gtk_tree_view_column_new();
   gtk_tree_view_column_set_title(c, title);
   gtk_tree_view_column_set_resizable(c, TRUE);
   // A width above 0 fixes the column at that many pixels; 0 leaves the sizing to GTK, as for
   // "Status".
   if (width > 0) {
      gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(c, width);
   }
   GtkCellRenderer *text = gtk_cell_renderer_text_new();
   gtk_tree_view_column_pack_start(c, text, TRUE);
   gtk_tree_view_column_add_attribute(c, text, "text", col);
   return c;
}

void ShareBuild(VMConfigShare *page)
{
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   page->disable = gtk_check_button_new_with_label("Disable shared folders");
   // Sharing can be switched off or on here unless the VM is running. The state is read once, when
   // the page is built.
   gtk_widget_set_sensitive(page->disable,
                            ZELITarn_VMGetPowerState(page->base.ctx, page->base.node->path) != VM_POWERED_ON);
   gtk_box_pack_start(GTK_BOX(box), page->disable, FALSE, FALSE, 0);

   // Four texts and, last, the row's dialog as a plain pointer, which the store neither references
   // nor frees.
   page->store = gtk_list_store_new(5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_POINTER);
   page->tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(page->store));
   g_object_unref(page->store);   // the view holds it
   gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(page->tree), TRUE);
   GtkTreeViewColumn *name = ShareTextColumn("Name", VMSHARE_COL_NAME, 80);
   GtkCellRenderer *icon = gtk_cell_renderer_pixbuf_new();
   // ShareTextColumn has already packed the text, so the icon is added behind it and has to be
   // moved.
   gtk_tree_view_column_pack_start(name, icon, FALSE);
   gtk_tree_view_column_add_attribute(name, icon, "stock-id", VMSHARE_COL_STOCK);
   gtk_tree_view_column_set_expand(name, FALSE);
   // The icon before the name.
   gtk_cell_layout_reorder(GTK_CELL_LAYOUT(name), icon, 0);
   gtk_tree_view_append_column(GTK_TREE_VIEW(page->tree), name);
   gtk_tree_view_append_column(GTK_TREE_VIEW(page->tree), ShareTextColumn("Host Path", VMSHARE_COL_PATH, 150));
   gtk_tree_view_append_column(GTK_TREE_VIEW(page->tree), ShareTextColumn("Status", VMSHARE_COL_STATUS, 0));
   GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
   // The list scrolls only vertically; its width is that of its columns.
   gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
   gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
   gtk_container_add(GTK_CONTAINER(scrolled), page->tree);
   gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);

   page->buttons = VmButtonBox_New();
   page->addButton = StdButton_NewAdd();
   page->removeButton = StdButton_NewRemove();
   page->propertiesButton = StdButton_NewProperties();
   // Pairs each button with its handler, so the loop connects and packs them in the order Add,
   // Remove, Properties.
   const struct {
      GtkWidget *button;
      GCallback fn;
   } buttons[] = {{page->addButton, G_CALLBACK(ShareOnAdd)},
                  {page->removeButton, G_CALLBACK(ShareOnRemove)},
                  {page->propertiesButton, G_CALLBACK(ShareOnProperties)}};
   for (const auto &b : buttons) {
      g_signal_connect(b.button, "clicked", b.fn, page);
      VmButtonBox_AddButton(VM_BUTTON_BOX(page->buttons), b.button);
   }
   gtk_box_pack_start(GTK_BOX(box), page->buttons, FALSE, FALSE, 0);

   GtkTreeSelection *sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(page->tree));
   g_signal_connect(sel, "changed", G_CALLBACK(ShareOnSelectionChanged), page);
   g_signal_connect(page->tree, "row-activated", G_CALLBACK(ShareOnRowActivated), page);
   // Connected here, before a load can run, so that ShareLoad setting the box also reaches the
   // handler.
   g_signal_connect(page->disable, "toggled", G_CALLBACK(ShareOnDisableToggled), page);
   // Nothing is selected yet and no signal has come, so the handler is called by hand to turn
   // Remove and Properties off.
   ShareOnSelectionChanged(sel, page);

   GtkWidget *frame = VmFrame_New("Shared Folders");
   VmFrame_SetChild(VM_FRAME(frame), box);
   gtk_widget_show_all(frame);
   gtk_box_pack_start(GTK_BOX(page), frame, TRUE, TRUE, 0);
}

void ShareDestroy(GtkObject *object)
{
   VMConfigShare *page = VM_CONFIG_SHARE(object);
   // GTK can run destroy more than once, so the store is dropped after the first time. The page
   // holds no reference of its own to it, so the rows must be cleared before the parent's destroy
   // takes down the view that does.
   if (page->store != nullptr) {
      ShareClearRows(page);
      page->store = nullptr;
   }
   GTK_OBJECT_CLASS(shareParent)->destroy(object);
}

void ShareClassInit(gpointer k)
{
   shareParent = static_cast<VMConfigOptClass *>(gtk_type_class(VMConfigOpt_GetType()));
   // Replaces the inherited destroy with one that clears the rows first and then calls the saved
   // parent class.
   GTK_OBJECT_CLASS(k)->destroy = ShareDestroy;
   VMListOptClass *l = static_cast<VMListOptClass *>(k);
   l->save = ShareSave;
   l->load = ShareLoad;
   l->get_list_data = ShareListData;
}

void ShareInit(GTypeInstance *object, gpointer)
{
   VMConfigShare *page = VM_CONFIG_SHARE(object);
   // Lets ShareDestroy recognise a page that goes before ShareBuild has made a store.
   page->store = nullptr;
}

/* OK and the title follow the name and the host folder. */
void ShareCtlUpdate(GtkEditable *, gpointer data)
{
   VMShareCtl *ctl = VM_SHARE_CTL(data);
   std::string name = VMShareCtl_GetName(ctl), path = VMShareCtl_GetHostPath(ctl);
   char title[1024];
   // Name "docs" and folder "/srv/docs" give "Share docs => /srv/docs" and turn OK on; "docs"
   // alone gives "Share docs" with OK off.
   if (!name.empty() && !path.empty()) {
      gtk_widget_set_sensitive(ctl->ok, TRUE);
      g_snprintf(title, sizeof title, "Share %s => %s", name.c_str(), path.c_str());
   } else if (!name.empty() || !path.empty()) {
      gtk_widget_set_sensitive(ctl->ok, FALSE);
      g_snprintf(title, sizeof title, "Share %s", name.empty() ? path.c_str() : name.c_str());
   } else {
      // With both empty nothing changes. OK is already off: it starts that way, and emptying the
      // first of two filled fields turned it off.
      return;
   }
   gtk_window_set_title(GTK_WINDOW(ctl), title);
}

void ShareCtlOnOk(GtkButton *, gpointer data)
{
   VSignal_Emit0(VM_SHARE_CTL(data)->okSignal);
}

void ShareCtlOnCancel(GtkButton *, gpointer data)
{
   VSignal_Emit0(VM_SHARE_CTL(data)->cancelSignal);
}

void ShareCtlOnHelp(GtkButton *, gpointer data)
{
   ZeliApp_ShowHelp(GTK_WIDGET(data), "configvm_sf_prop.htm");
}

GtkWidget *ShareSection(const char *title, GtkWidget *child)
{
   GtkWidget *frame = VmFrame_New(title);
   VmFrame_SetChild(VM_FRAME(frame), child);
   return frame;
}

void ShareCtlInit(GTypeInstance *object, gpointer)
{
   VMShareCtl *ctl = VM_SHARE_CTL(object);
   // Made here so that ShareConnect can use them as soon as VMShareCtl_New returns.
   ctl->okSignal = VSignal_New();
   ctl->cancelSignal = VSignal_New();
   gtk_window_set_default_size(GTK_WINDOW(ctl), 338, 336);

   GtkWidget *rows = VMBox_New(0, 10);
   ctl->name = gtk_entry_new();
   gtk_entry_set_max_length(GTK_ENTRY(ctl->name), 200);
   GtkWidget *nameBox = VMBox_New(0, 10);
   VMBox_AddRow(VM_BOX(nameBox), ctl->name);
   VMBox_AddRow(VM_BOX(rows), ShareSection("Name", nameBox));
   ctl->hostFolder = VMFileCtl_New("Host Folder", "Browse for Directory", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
   VMBox_AddRow(VM_BOX(rows), ctl->hostFolder);

   GtkWidget *attributes = gtk_vbox_new(FALSE, 10);
   ctl->enabled = gtk_check_button_new_with_label("Enable this share");
   // A new folder starts enabled, writable and without expiry; for a row's dialog ShareFill
   // replaces these values.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->enabled), TRUE);
   ctl->readOnly = gtk_check_button_new_with_label("Read-only");
   ctl->expires = gtk_check_button_new_with_label("Disable after this session");
   GtkWidget *expiry = VmCheckBox_New();
   VmCheckBox_SetButton(expiry, ctl->expires, nullptr);
   GtkWidget *note = gtk_label_new("Disable the share the next time the virtual machine\nis powered off or suspended.");
   gtk_misc_set_alignment(GTK_MISC(note), 0.0, 0.5);
   gtk_label_set_justify(GTK_LABEL(note), GTK_JUSTIFY_LEFT);
   VmCheckBox_AddWidget(expiry, note, nullptr);
   for (GtkWidget *w : {ctl->enabled, ctl->readOnly, expiry}) {
      gtk_box_pack_start(GTK_BOX(attributes), w, FALSE, FALSE, 0);
   }
   VMBox_AddRow(VM_BOX(rows), ShareSection("Additional Attributes", attributes));
   gtk_widget_show_all(rows);
   VmDlg_SetContents(&ctl->dlg, rows, 10);

   GtkWidget *buttons = VmButtonBox_New();
   ctl->help = StdButton_NewHelp();
   ctl->cancel = StdButton_NewCancel();
   ctl->ok = StdButton_NewOk();
   g_signal_connect(ctl->help, "clicked", G_CALLBACK(ShareCtlOnHelp), ctl);
   g_signal_connect(ctl->cancel, "clicked", G_CALLBACK(ShareCtlOnCancel), ctl);
   g_signal_connect(ctl->ok, "clicked", G_CALLBACK(ShareCtlOnOk), ctl);
   for (GtkWidget *b : {ctl->help, ctl->cancel, ctl->ok}) {
      gtk_widget_show(b);
      VmButtonBox_AddButton(VM_BUTTON_BOX(buttons), b);
   }
   gtk_widget_show(buttons);
   VmDlg_SetButtonBox(&ctl->dlg, buttons);
   VmDlg_SetCancelWidget(&ctl->dlg, ctl->cancel);
   gtk_widget_set_sensitive(ctl->ok, FALSE);
   g_signal_connect(ctl->name, "changed", G_CALLBACK(ShareCtlUpdate), ctl);
   // The folder control's inner entry is watched, so that a folder set by any means that changes
   // its text counts as well as typing.
   g_signal_connect(VMFileCtl_GetEntry(VM_FILE_CTL(ctl->hostFolder)), "changed", G_CALLBACK(ShareCtlUpdate), ctl);
   ShareCtlUpdate(nullptr, ctl);
}

// Each pointer is cleared once its signal is freed, because destroy can run again on the same
// control, as it does at the end of ShareWrite.
void ShareCtlDestroy(GtkObject *object)
{
   VMShareCtl *ctl = VM_SHARE_CTL(object);
   for (VSignal **s : {&ctl->okSignal, &ctl->cancelSignal}) {
      if (*s != nullptr) {
         VSignal_Free(*s);
         *s = nullptr;
      }
   }
   GTK_OBJECT_CLASS(shareCtlParent)->destroy(object);
}

void ShareCtlClassInit(gpointer k)
{
   // A parent class is always set up before a class derived from it, so looking it up without
   // taking a reference is enough.
   shareCtlParent = static_cast<VmDlgClass *>(g_type_class_peek(VmDlg_GetType()));
   GTK_OBJECT_CLASS(k)->destroy = ShareCtlDestroy;
}

} // namespace

GtkType VMConfigShare_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigShare"), sizeof(VMConfigShare), sizeof(VMConfigShareClass),
                          ShareClassInit, ShareInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigOpt_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigShare_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   GtkWidget *w = gtk_widget_new(VMConfigShare_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                                 "VMConfigOpt::req", req, nullptr);
   // ShareBuild needs the properties set above for the power state. The list stays empty until the
   // load hook runs.
   ShareBuild(VM_CONFIG_SHARE(w));
   return w;
}

GtkType VMShareCtl_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMShareCtl"), sizeof(VMShareCtl), sizeof(VMShareCtlClass),
                          ShareCtlClassInit, ShareCtlInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VmDlg_GetType(), &info);
   }
   return type;
}

GtkWidget *VMShareCtl_New(void)
{
   // Complete on return: ShareCtlInit builds all the widgets, as the control takes no properties,
   // unlike the pages.
   return GTK_WIDGET(gtk_type_new(VMShareCtl_GetType()));
}

const char *VMShareCtl_GetHostPath(VMShareCtl *ctl)
{
   return VMFileCtl_GetText(VM_FILE_CTL(ctl->hostFolder));
}

// Null is taken as an empty path. A changed text runs ShareCtlUpdate, so OK and the title follow
// values set from code too.
void VMShareCtl_SetHostPath(VMShareCtl *ctl, const char *path)
{
   VMFileCtl_SetText(VM_FILE_CTL(ctl->hostFolder), path != nullptr ? path : "");
}

const char *VMShareCtl_GetName(VMShareCtl *ctl)
{
   // The text belongs to the entry and changes with it; it is neither freed nor kept by the
   // caller.
   return gtk_entry_get_text(GTK_ENTRY(ctl->name));
}

void VMShareCtl_SetName(VMShareCtl *ctl, const char *name)
{
   gtk_entry_set_text(GTK_ENTRY(ctl->name), name != nullptr ? name : "");
}

gboolean VMShareCtl_GetEnabled(VMShareCtl *ctl)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->enabled));
}

void VMShareCtl_SetEnabled(VMShareCtl *ctl, gboolean enabled)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->enabled), enabled);
}

gboolean VMShareCtl_GetReadOnly(VMShareCtl *ctl)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->readOnly));
}

void VMShareCtl_SetReadOnly(VMShareCtl *ctl, gboolean readOnly)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->readOnly), readOnly);
}

// 1 means that the share ends with the session, 0 that it does not expire.
int VMShareCtl_GetExpiration(VMShareCtl *ctl)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctl->expires)) ? 1 : 0;
}

// Only 1 ticks the box; any other number clears it.
void VMShareCtl_SetExpiration(VMShareCtl *ctl, int expiration)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctl->expires), expiration == 1);
}

// The control owns the signal and frees it on destroy, so a caller must not hold on to it longer.
VSignal *VMShareCtl_GetOkSignal(VMShareCtl *ctl)
{
   return ctl->okSignal;
}

VSignal *VMShareCtl_GetCancelSignal(VMShareCtl *ctl)
{
   return ctl->cancelSignal;
}

void VMShareCtl_Show(VMShareCtl *ctl, GtkWidget *parent)
{
   const char *path = VMShareCtl_GetHostPath(ctl);
   char title[1024];
   if (path[0] != '\0') {
      g_snprintf(title, sizeof title, "Shared Folder Properties - %s", path);
   } else {
      g_snprintf(title, sizeof title, "Shared Folder Properties");
   }
   // Replaces the "Share ..." title left by ShareCtlUpdate when the dialog was filled; the next
   // edit of the name or folder sets that one again.
   gtk_window_set_title(GTK_WINDOW(ctl), title);
   // A dialog already on screen is only brought to the front, and keeps the parent it was shown
   // with.
   if (GTK_WIDGET_VISIBLE(ctl)) {
      gtk_window_present(GTK_WINDOW(ctl));
      return;
   }
   // Closing the parent window takes the dialog with it, so that none is left without its page.
   gtk_window_set_destroy_with_parent(GTK_WINDOW(ctl), TRUE);
   lui::PresentTransient(*Glib::wrap(GTK_WINDOW(ctl)), parent != nullptr ? Glib::wrap(parent) : nullptr, false);
}
