/*
 * Builds and runs the modal-style settings dialog of the current host, a GTK object type derived
 * from VmDlg with a notebook of pages. Opening it obtains a Tarn context through the caller's
 * slot, builds the pages, then loads the host's values into them. OK starts a save that first
 * lists the default folder on the host and, once that answers, writes just the changed values as
 * one request, with the SSL switch as a separate command. Calls to the host may run the main loop
 * while they wait, so answers can arrive in the middle of a save; pendingCount keeps track of what
 * is outstanding and the dialog closes when it reaches zero.
 */
#include "zeliLinux/inventory/hostSettingsDlg.h"

#include <string.h>

#include <functional>
#include <string>

#include "misc/panic.h"
#include "user/log.h"
#include "view/wrapLabel.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/inventory/memLimitCtl.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmFileCtl.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/vmSpinCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

// Key under which a page carries its help topic; AddPage stores it and the Help button reads it
// from the page shown.
const char kVMGlobalAppHelpKey[] = "helpId";
/* The longest allVMMemoryLimit/ text read. */
const int kVMGlobalAppModeSize = 255;

// Set by the class initialiser; VMGlobalAppDestroy chains up through it.
GtkObjectClass *vmGlobalAppParent = nullptr;

/* A page (or the Memory page's part) holding one titled frame around inner, all shown. */
GtkWidget *vmGlobalApp_Framed(const char *title, GtkWidget *inner, int spacing)
{
   GtkWidget *frame = VmFrame_New(title);
   VmFrame_SetChild(VM_FRAME(frame), inner);
   GtkWidget *page = gtk_vbox_new(FALSE, spacing);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
   gtk_widget_show_all(page);
   return page;
}

/* A page of the notebook with its help topic. */
void vmGlobalApp_AddPage(VMGlobalApp *self, GtkWidget *page, const char *title, const char *help)
{
   gtk_container_set_border_width(GTK_CONTAINER(page), 10);
   // The pointer itself is stored, with no copy and no free function, so help must outlive the
   // page; the callers pass literals.
   g_object_set_data(G_OBJECT(page), kVMGlobalAppHelpKey, const_cast<char *>(help));
   gtk_widget_show(page);
   // Two labels are needed, one for the tab and one for the popup menu, since a GTK widget can
   // have just one parent.
   gtk_notebook_append_page_menu(GTK_NOTEBOOK(self->notebook), page, gtk_label_new(title), gtk_label_new(title));
}

GtkWidget *vmGlobalApp_Combo(std::initializer_list<const char *> texts)
{
   // A text combo keeps its strings in column 0 of its model, where vmGlobalApp_SelectRow looks
   // for them.
   GtkWidget *combo = gtk_combo_box_new_text();
   for (const char *t : texts) {
      gtk_combo_box_append_text(GTK_COMBO_BOX(combo), t);
   }
   return combo;
}

GtkWidget *vmGlobalApp_RightLabel(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_misc_set_alignment(GTK_MISC(label), 1.0, 0.5);
   return label;
}

GtkWidget *vmGlobalApp_PriorityPage(VMGlobalApp *self)
{
   GtkWidget *table = gtk_table_new(2, 2, FALSE);
   gtk_table_set_row_spacings(GTK_TABLE(table), 10);
   gtk_table_set_col_spacings(GTK_TABLE(table), 10);
   // These texts are also the values exchanged with the host: the load matches them and the save
   // writes them as they stand. Changing or translating one changes what is stored.
   self->grabbedCombo = vmGlobalApp_Combo({"normal", "high"});
   self->ungrabbedCombo = vmGlobalApp_Combo({"low", "normal"});
   gtk_table_attach(GTK_TABLE(table), vmGlobalApp_RightLabel("Input grabbed:"), 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0,
                    0);
   gtk_table_attach(GTK_TABLE(table), self->grabbedCombo, 1, 2, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
   gtk_table_attach(GTK_TABLE(table), vmGlobalApp_RightLabel("Input ungrabbed:"), 0, 1, 1, 2, GTK_FILL, GTK_FILL,
                    0, 0);
   gtk_table_attach(GTK_TABLE(table), self->ungrabbedCombo, 1, 2, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
   // Gtk::manage leaves the C++ wrapper to the container, so it goes with the page although the
   // rest of the page is plain GTK.
   view::WrapLabel *note = Gtk::manage(
      new view::WrapLabel("A virtual machine's local settings will override the global preferences above."));
   note->set_alignment(0.0, 0.0);
   GtkWidget *inner = gtk_vbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(inner), table, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(inner), GTK_WIDGET(note->gobj()), FALSE, FALSE, 0);
   return vmGlobalApp_Framed("Process Priority", inner, 20);
}

GtkWidget *vmGlobalApp_ConnectionsPage(VMGlobalApp *self)
{
   GtkWidget *inner = gtk_vbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(inner),
                      VmLabel_NewLeft("To ensure secure communications between the Console and\n"
                                      "the host, the SSL (Secure Sockets Layer) protocol can be\n"
                                      "used to encrypt the communications."),
                      FALSE, FALSE, 0);
   self->sslCheck = gtk_check_button_new_with_label("Use SSL for Console communications");
   gtk_box_pack_start(GTK_BOX(inner), self->sslCheck, FALSE, FALSE, 0);
   return vmGlobalApp_Framed("SSL Settings", inner, 10);
}

/* The end of a save operation or of the whole save: the user may act again. */
void vmGlobalApp_Failed(VMGlobalApp *self)
{
   // With the flag cleared, another operation that still succeeds later cannot close the dialog
   // under a user who has just been told of a failure.
   self->closeWhenDone = FALSE;
   gtk_widget_set_sensitive(GTK_WIDGET(self), TRUE);
}

/* A Tarn call of the save failed. */
void vmGlobalApp_SaveFailed(VMGlobalApp *self, TarnRet ret)
{
   ZELIMsg_TarnError(GTK_WIDGET(self), ret, "Unable to save application settings: %s.", Tarn_GetErrorText(ret));
   vmGlobalApp_Failed(self);
}

/* The host reported the failure of an operation. */
void vmGlobalApp_HostFailed(VMGlobalApp *self, const char *text)
{
   // An empty or null reason is replaced, so the sentence is never left without an ending.
   ZELIMsg_Error(GTK_WIDGET(self), "Unable to save host settings: %s.",
                 text != nullptr && text[0] != '\0' ? text : "no error specified");
   vmGlobalApp_Failed(self);
}

intptr_t VMGlobalAppOnSaveDone(VMGlobalApp *self)
{
   // Called once per finished operation and once by the save itself. If SSL and settings both
   // change, the count goes 1, 2, 3 while sending; the save's own call makes it 2 and the two
   // answers bring it to 0, unless an answer came in earlier.
   if (--self->pendingCount > 0) {
      return 0;
   }
   gtk_widget_set_sensitive(GTK_WIDGET(self), TRUE);
   // The last use of self: destroying the dialog may free it, unless a caller holds a reference,
   // as VMGlobalAppSave does.
   if (self->closeWhenDone) {
      gtk_widget_destroy(GTK_WIDGET(self));
   }
   return 0;
}

intptr_t VMGlobalAppOnSaveError(VMGlobalApp *self, const char *text)
{
   vmGlobalApp_HostFailed(self, text);
   return 0;
}

void VMGlobalAppSave(VMGlobalApp *self);

intptr_t VMGlobalAppOnFolderListed(VMGlobalApp *self, GList *files)
{
   // The names are not used, but the list and its strings belong to this handler and are freed
   // here. Setting folderListed is what turns the next VMGlobalAppSave into the second run.
   g_list_free_full(files, g_free);
   self->folderListed = TRUE;
   VMGlobalAppSave(self);
   return 0;
}

intptr_t VMGlobalAppOnFolderError(VMGlobalApp *self, const char *text)
{
   // The save ends here with nothing written: a default folder that the host cannot list is not
   // stored.
   vmGlobalApp_HostFailed(self, text);
   return 0;
}

/*
 * Watches node for the save and commits ctx's open transaction, after
 * last (may be empty) has written into it; the transaction ends either
 * way.  The operation is counted before the commit, which runs the main
 * loop and so may already see its answer.
 */
TarnRet vmGlobalApp_Submit(VMGlobalApp *self, TarnCtx *ctx, const std::string &node,
                           const std::function<TarnRet()> &last)
{
   // The watch is set up before the commit, so that an answer arriving while the commit waits
   // finds its listener. Without a watch the transaction is rolled back, as nothing would ever
   // lower the count again.
   VSignal *signal = ZELIMsgSignal_WatchCmd(self->msgSignal, node.c_str());
   TarnRet ret = signal != nullptr ? TARN_S_OK : TARN_E_FAIL;
   int id = 0;
   if (ret >= 0) {
      id = VSignal_Connect(signal, self->watchSlot);
      // Run after the slot is connected and still inside the transaction, so that a failing last
      // write drops the whole request.
      ret = last ? last() : TARN_S_OK;
   }
   if (ret >= 0) {
      self->pendingCount++;
      ret = Tarn_EndTransaction(ctx, TRUE);
      if (ret < 0) {
         // No answer will come for a commit that failed, so its count is taken back; the slot is
         // disconnected further down.
         self->pendingCount--;
      }
   } else {
      Tarn_EndTransaction(ctx, FALSE);
   }
   // id stays 0 when no slot was connected, which leaves nothing to undo.
   if (ret < 0 && id != 0) {
      VSignal_Disconnect(signal, id);
   }
   return ret;
}

/* The node path of a new element of the array path formats, absolute and ending in "/". */
TarnRet vmGlobalApp_NewElement(TarnCtx *ctx, std::string *node, const char *format, const char *host)
{
   char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   TarnRet ret = ZELITarn_NewArrayIndexF(ctx, idx, format, host);
   if (ret >= 0) {
      // The path has to be absolute because it is used outside this context's current path: the
      // watcher gets it, and for a settings request it is also written as a value.
      ret = Tarn_GetAbsPath(ctx, idx, abs);
   }
   if (ret >= 0) {
      *node = abs;
      // The callers append names directly, as in "%sop/", so the slash must be there exactly once.
      if (node->empty() || node->back() != '/') {
         *node += '/';
      }
   }
   return ret;
}

/* setSSLEnabled on a clone of the dialog's context, in a transaction of its own. */
TarnRet vmGlobalApp_SendSSL(VMGlobalApp *self, const char *host, gboolean enabled)
{
   TarnCtx *clone = nullptr;
   // The dialog's context already has the settings transaction open at this point. The clone lets
   // the SSL command be committed by itself, even when no other setting changed and that
   // transaction is rolled back.
   TarnRet ret = Tarn_CloneCtx(self->ctx, TARN_CLONE_USER, &clone);
   if (ret < 0) {
      return ret;
   }
   // Set on the clone as well, so that the main loop also runs while its calls wait.
   ret = Tarn_SetCtxParam(clone, TARN_P_WAIT_CB_FN, (uintptr_t)&ui::MainLoopWait);
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(clone);
      if (ret >= 0) {
         std::string node;
         ret = vmGlobalApp_NewElement(clone, &node, "%ssetup/sslSettings/cmd/##", host);
         if (ret >= 0) {
            ret = ZELITarn_SetF(clone, "setSSLEnabled", "%sop/", node.c_str());
         }
         if (ret >= 0) {
            ret = ZELITarn_SetF(clone, "authd", "%sop/setSSLEnabled/in/component/", node.c_str());
         }
         if (ret >= 0) {
            ret = ZELITarn_SetBoolF(clone, enabled, "%sop/setSSLEnabled/in/enabled/", node.c_str());
         }
         // Submit ends the transaction whatever happens, so the rollback belongs to the branch
         // that never reaches Submit.
         if (ret >= 0) {
            ret = vmGlobalApp_Submit(self, clone, node, nullptr);
         } else {
            Tarn_EndTransaction(clone, FALSE);
         }
      }
   }
   // The answer does not depend on the clone: the watch hangs on msgSignal, which was made from
   // the dialog's own context.
   Tarn_FreeCtx(clone);
   return ret;
}

/* The current settings a save compares with; read inside the save's transaction. */
struct VMGlobalAppCurrent {
   int32_t defaultMb = 0;
   char mode[kVMGlobalAppModeSize] = "";
   int32_t minVmMemPct = 0;
   Bool ssl = FALSE;
   char *path = nullptr;   /* NULL when unset */
   // Frees the path on the early failures of a save too, so that no return path has to.
   ~VMGlobalAppCurrent() { g_free(path); }
};

TarnRet vmGlobalApp_ReadCurrent(VMGlobalApp *self, const char *host, VMGlobalAppCurrent *cur)
{
   TarnRet ret = ZELITarn_GetIntF(self->ctx, &cur->defaultMb, "%scfgLimits/allVMMemoryLimit/defaultMb/", host);
   if (ret >= 0) {
      ret = ZELITarn_GetF(self->ctx, cur->mode, sizeof cur->mode, "%ssettingsState/val/allVMMemoryLimit/", host);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetIntF(self->ctx, &cur->minVmMemPct, "%ssettingsState/val/minVmMemPct/", host);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(self->ctx, &cur->ssl, "%ssetup/sslSettings/authd/enabled/", host);
   }
   if (ret >= 0) {
      // TARN_S_OK means that the value is set. A positive code means unset: path stays null and
      // the code is passed on, which callers must take as success by testing for ret >= 0, not for
      // equality with TARN_S_OK.
      ret = ZELITarn_IsSetF(self->ctx, "%ssettingsState/val/defaultVMPath/", host);
      if (ret == TARN_S_OK) {
         ret = ZELITarn_AllocGetF(self->ctx, nullptr, &cur->path, "%ssettingsState/val/defaultVMPath/", host);
      }
   }
   return ret;
}

/* Priority writes of one combo: the chosen text when it differs from the host's. */
TarnRet vmGlobalApp_WritePriority(VMGlobalApp *self, const char *host, const std::string &req, GtkWidget *combo,
                                  const char *which, gboolean *wrote)
{
   gchar *chosen = gtk_combo_box_get_active_text(GTK_COMBO_BOX(combo));
   // No row is active when the host's value matched none of the combo's texts. Nothing is written
   // then, and the host keeps its value.
   if (chosen == nullptr) {
      return TARN_S_OK;
   }
   char current[kVMGlobalAppModeSize] = "";
   TarnRet ret = ZELITarn_GetF(self->ctx, current, sizeof current, "%ssettingsState/val/ryx/priority/%s/", host,
                               which);
   // wrote is touched only on a write, so an unchanged second combo does not wipe out the mark
   // left by the first.
   if (ret >= 0 && strcmp(current, chosen) != 0) {
      ret = ZELITarn_SetF(self->ctx, chosen, "%sval/ryx/priority/%s/", req.c_str(), which);
      *wrote = ret >= 0;
   }
   g_free(chosen);
   return ret;
}

/* The second run of a save: the request and the command; the code of the first failing Tarn call. */
TarnRet vmGlobalApp_Write(VMGlobalApp *self, const char *host, int sizeMb, int swap, gboolean ssl,
                          const std::string &folder)
{
   // One transaction: a failure, or nothing to change, leaves no request behind.
   TarnRet ret = Tarn_BeginTransaction(self->ctx);
   if (ret < 0) {
      return ret;
   }
   std::string req;
   ret = vmGlobalApp_NewElement(self->ctx, &req, "%ssettingsState/req/#", host);
   // Read again now rather than remembered from the load, so the comparison is made with what the
   // host holds at the time of the save.
   VMGlobalAppCurrent cur;
   if (ret >= 0) {
      ret = vmGlobalApp_ReadCurrent(self, host, &cur);
   }
   gboolean wrote = FALSE;
   if (ret >= 0) {
      // A size equal to the default is stored as a mode, not as a number. With a default of 512,
      // choosing 512 writes "useDefault", or nothing if that is the mode already.
      if (sizeMb == cur.defaultMb) {
         if (strcmp(cur.mode, "useDefault") != 0) {
            ret = ZELITarn_SetF(self->ctx, "useDefault", "%sval/allVMMemoryLimit/", req.c_str());
            wrote = TRUE;
         }
      } else if (strcmp(cur.mode, "sizeMb") != 0 || sizeMb != self->loadedSizeMb) {
         ret = ZELITarn_SetF(self->ctx, "sizeMb", "%sval/allVMMemoryLimit/", req.c_str());
         if (ret >= 0) {
            ret = ZELITarn_SetIntF(self->ctx, sizeMb, "%sval/allVMMemoryLimit/sizeMb/", req.c_str());
         }
         wrote = TRUE;
      }
   }
   // The control holds the share that may be swapped, the host the share that must stay in memory:
   // 25 in the dialog is compared with, and stored as, 75.
   if (ret >= 0 && 100 - swap != cur.minVmMemPct) {
      ret = ZELITarn_SetIntF(self->ctx, 100 - swap, "%sval/minVmMemPct/", req.c_str());
      wrote = TRUE;
   }
   // The negations reduce both values to 0 or 1 before they are compared. wrote is left alone on
   // purpose: this change travels as its own command and needs no settings request.
   if (ret >= 0 && !ssl != !cur.ssl) {
      ret = vmGlobalApp_SendSSL(self, host, ssl);
   }
   // The combos exist just when the Priority page was built, that is for a win32 host; elsewhere
   // both are null.
   if (ret >= 0 && self->grabbedCombo != nullptr) {
      ret = vmGlobalApp_WritePriority(self, host, req, self->grabbedCombo, "grabbed", &wrote);
      if (ret >= 0) {
         ret = vmGlobalApp_WritePriority(self, host, req, self->ungrabbedCombo, "ungrabbed", &wrote);
      }
   }
   // An unset folder is an empty one: an untouched empty field is no change.
   if (ret >= 0 && folder != (cur.path != nullptr ? cur.path : "")) {
      ret = ZELITarn_SetF(self->ctx, folder.c_str(), "%sval/defaultVMPath/", req.c_str());
      wrote = TRUE;
   }
   // Nothing to write is a success: ret is not negative, and the caller goes on to
   // VMGlobalAppOnSaveDone, which closes the dialog if no SSL command is outstanding.
   if (ret < 0 || !wrote) {
      Tarn_EndTransaction(self->ctx, FALSE);
      return ret;
   }
   // The last write puts the request's path into settingsState/new/, after the values are
   // complete. The captures by reference hold because Submit runs the function before it returns.
   return vmGlobalApp_Submit(self, self->ctx, req, [&] {
      return ZELITarn_SetF(self->ctx, req.c_str(), "%ssettingsState/new/", host);
   });
}

/*
 * Runs twice per OK: the first run lists the default folder on the host,
 * whose answer runs the second, which writes the request and the command.
 * The second run counts itself as an operation until it has sent them
 * all, so that no early answer ends the save half-way.
 */
void VMGlobalAppSave(VMGlobalApp *self)
{
   char *error = nullptr;
   // Both runs read the widgets afresh. The dialog is insensitive from the first run until the
   // save ends, so the user cannot edit the values between them.
   int sizeMb = VMMemLimitCtl_GetReservedMb(VM_MEM_LIMIT_CTL(self->memCtl), &error);
   int swap = VMMemLimitCtl_GetSwapPercent(VM_MEM_LIMIT_CTL(self->memCtl));
   gboolean ssl = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->sslCheck));
   std::string folder = VMFileCtl_GetText(VM_FILE_CTL(self->pathCtl));
   gtk_widget_set_sensitive(GTK_WIDGET(self), FALSE);
   // The control's complaint about the entered size is owned here; the save stops before the host
   // is asked anything.
   if (error != nullptr) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to save application settings: %s.", error);
      g_free(error);
      vmGlobalApp_Failed(self);
      return;
   }
   // Starts from zero in both runs, dropping any count left by an earlier save that failed.
   self->pendingCount = 0;
   char host[TARN_PATH_SIZE];
   TarnRet ret = ZELITarn_AppGetCurrentHost(self->ctx, host);
   // The host shown went away with its connection: nothing can reach it.
   if (self->hostPath != nullptr && (ret < 0 || strcmp(host, self->hostPath) != 0)) {
      ZELIMsg_Error(GTK_WIDGET(self), "Unable to save host settings: the connection to the server %s was lost.",
                    self->hostName != nullptr ? self->hostName : self->hostPath);
      vmGlobalApp_Failed(self);
      return;
   }
   if (ret < 0) {
      vmGlobalApp_SaveFailed(self, ret);
      return;
   }
   // First run: ends after starting the listing, and one of the two slots continues. An empty
   // folder field is listed as well.
   if (!self->folderListed) {
      // Only the end of the listing matters; the directories' list goes with the routine.
      VSlot *files = VSlot_New(self, VSLOT_FN(VMGlobalAppOnFolderListed));
      VSlot *fail = VSlot_New(self, VSLOT_FN(VMGlobalAppOnFolderError));
      ret = ZELIGtkTarn_FileList(self->ctx, host, folder.c_str(), nullptr, nullptr, files, fail);
      if (ret < 0) {
         vmGlobalApp_SaveFailed(self, ret);
      }
      return;
   }
   // The commits can run the main loop, where the dialog may be destroyed. The reference keeps
   // self valid for the calls that follow the write.
   g_object_ref(self);
   // The save's own share of the count, given back by VMGlobalAppOnSaveDone below once all
   // operations are sent.
   self->pendingCount = 1;
   ret = vmGlobalApp_Write(self, host, sizeMb, swap, ssl, folder);
   if (ret < 0) {
      vmGlobalApp_SaveFailed(self, ret);
   } else {
      VMGlobalAppOnSaveDone(self);
   }
   g_object_unref(self);
}

void VMGlobalAppOnOk(GtkWidget *, VMGlobalApp *self)
{
   self->closeWhenDone = TRUE;
   // The folder may have been edited since the last OK, so its listing is asked for again.
   self->folderListed = FALSE;
   VMGlobalAppSave(self);
}

void VMGlobalAppOnCancel(GtkWidget *, VMGlobalApp *self)
{
   gtk_widget_destroy(GTK_WIDGET(self));
}

void VMGlobalAppOnHelp(GtkWidget *, VMGlobalApp *self)
{
   GtkNotebook *notebook = GTK_NOTEBOOK(self->notebook);
   GtkWidget *page = gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook));
   const char *topic =
      page != nullptr ? static_cast<const char *>(g_object_get_data(G_OBJECT(page), kVMGlobalAppHelpKey)) : nullptr;
   if (topic == nullptr) {
      ZELIMsg_Error(GTK_WIDGET(self), "%s", "No help for this page.");
      return;
   }
   ZeliApp_ShowHelp(GTK_WIDGET(self), topic);
}

void VMGlobalAppSetupCtx(VMGlobalApp *self)
{
   // The context comes from the caller's slot and goes back through ctxFreeSlot in
   // VMGlobalAppDestroy, not through Tarn_FreeCtx.
   self->ctx = reinterpret_cast<TarnCtx *>(VSlot_Call(self->ctxAllocSlot, 0));
   ASSERT(self->ctx != nullptr);
   self->msgSignal = ZELIMsgSignal_New(self->ctx);
   // Sinks the floating reference, so that the dialog owns the watcher until it is destroyed.
   g_object_ref_sink(self->msgSignal);
   TarnRet ret = Tarn_SetCurrentPath(self->ctx, "/");
   ASSERT(ret >= 0);
   // Lets the main loop run while a Tarn call waits, which keeps the window drawn but also means
   // that handlers can run inside such a call.
   ret = Tarn_SetCtxParam(self->ctx, TARN_P_WAIT_CB_FN, (uintptr_t)&ui::MainLoopWait);
   ASSERT(ret >= 0);
}

void VMGlobalAppConstruct(VMGlobalApp *self)
{
   gtk_window_set_title(GTK_WINDOW(self), "Host Settings");
   gtk_window_set_default_size(GTK_WINDOW(self), 300, 350);
   self->notebook = gtk_notebook_new();
   gtk_notebook_popup_enable(GTK_NOTEBOOK(self->notebook));
   gtk_widget_show(self->notebook);
   VmDlg_SetContents(VM_DLG(self), self->notebook, 10);

   GtkWidget *general = gtk_vbox_new(FALSE, 10);
   self->pathCtl = VMFileCtl_New("Default Path for Virtual Machines", "Browse for Virtual Machines Base Path",
                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
   gtk_widget_show(self->pathCtl);
   gtk_box_pack_start(GTK_BOX(general), self->pathCtl, FALSE, FALSE, 0);
   vmGlobalApp_AddPage(self, general, "General", "configqarsen_general.htm");

   self->memCtl = VMMemLimitCtl_New();
   vmGlobalApp_AddPage(self, self->memCtl, "Memory", "memory.htm");

   // A type that cannot be read is no win32 host: the load reports the failure.
   int os = ZELITARN_OS_UNKNOWN;
   if (ZELITarn_AppGetOSType(self->ctx, &os) >= 0 && os == ZELITARN_OS_WIN32) {
      vmGlobalApp_AddPage(self, vmGlobalApp_PriorityPage(self), "Priority", "configqarsen_priority.htm");
   }
   vmGlobalApp_AddPage(self, vmGlobalApp_ConnectionsPage(self), "Connections", "configqarsen_connections.htm");

   GtkWidget *box = VmButtonBox_New();
   self->helpButton = StdButton_NewHelp();
   self->cancelButton = StdButton_NewCancel();
   self->okButton = StdButton_NewOk();
   for (GtkWidget *b : {self->helpButton, self->cancelButton, self->okButton}) {
      gtk_widget_show(b);
      VmButtonBox_AddButton(VM_BUTTON_BOX(box), b);
   }
   g_signal_connect(self->helpButton, "clicked", G_CALLBACK(VMGlobalAppOnHelp), self);
   g_signal_connect(self->cancelButton, "clicked", G_CALLBACK(VMGlobalAppOnCancel), self);
   g_signal_connect(self->okButton, "clicked", G_CALLBACK(VMGlobalAppOnOk), self);
   gtk_widget_show(box);
   VmDlg_SetButtonBox(VM_DLG(self), box);
   VmDlg_SetCancelWidget(VM_DLG(self), self->cancelButton);
}

/* Selects the combo's row showing text; none when no row does. */
void vmGlobalApp_SelectRow(GtkWidget *combo, const char *text)
{
   GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
   GtkTreeIter iter;
   int row = 0;
   for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar *t = nullptr;
      gtk_tree_model_get(model, &iter, 0, &t, -1);
      bool same = t != nullptr && strcmp(t, text) == 0;
      g_free(t);
      if (same) {
         gtk_combo_box_set_active(GTK_COMBO_BOX(combo), row);
         return;
      }
      row++;
   }
   // Shows no choice rather than a wrong one; vmGlobalApp_WritePriority then leaves the value
   // alone.
   gtk_combo_box_set_active(GTK_COMBO_BOX(combo), -1);
}

/* Stops at the first failing read; the code. */
TarnRet vmGlobalApp_LoadSteps(VMGlobalApp *self)
{
   int32_t minMb = 0, maxMb = 0, defaultMb = 0, hostLimitMb = 0, vmLimitMb = 0, hostMb = 0;
   TarnRet ret = ZELITarn_GetHostMemoryLimits(self->ctx, &minMb, &maxMb, &defaultMb, &hostLimitMb, &vmLimitMb);
   if (ret >= 0) {
      ret = ZELITarn_GetHostMemory(self->ctx, &hostMb);
   }
   if (ret < 0) {
      return ret;
   }
   VMMemLimitCtl_SetLimits(VM_MEM_LIMIT_CTL(self->memCtl), minMb, maxMb, defaultMb, hostMb, hostLimitMb);

   char host[TARN_PATH_SIZE];
   int os = ZELITARN_OS_UNKNOWN;
   ret = ZELITarn_AppGetCurrentHost(self->ctx, host);
   if (ret >= 0) {
      // Kept for the save, which refuses to write if the current host is another one by then.
      self->hostPath = g_strdup(host);
      char name[TARN_PATH_SIZE] = "";
      // The name serves just for the lost-connection message, so a failed read does not stop the
      // load; the path is shown instead.
      if (ZELITarn_GetF(self->ctx, name, sizeof name, "%sinfo/hostname/", host) >= 0 && name[0] != '\0') {
         self->hostName = g_strdup(name);
      }
      ret = ZELITarn_AppGetOSType(self->ctx, &os);
   }
   char mode[kVMGlobalAppModeSize] = "";
   int32_t minVmMemPct = 100;
   if (ret >= 0) {
      ret = ZELITarn_GetF(self->ctx, mode, sizeof mode, "%ssettingsState/val/allVMMemoryLimit/", host);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetIntF(self->ctx, &minVmMemPct, "%ssettingsState/val/minVmMemPct/", host);
   }
   if (ret < 0) {
      return ret;
   }
   // Complement of the stored share, and the reverse of the step in vmGlobalApp_Write: a stored 75
   // is shown as 25.
   VMMemLimitCtl_SetSwapPercent(VM_MEM_LIMIT_CTL(self->memCtl), 100 - minVmMemPct);

   VMFileCtl *pathCtl = VM_FILE_CTL(self->pathCtl);
   ret = ZELITarn_IsSetF(self->ctx, "%ssettingsState/val/defaultVMPath/", host);
   // Three outcomes: a set value fills the field and the browse path; a positive code means unset,
   // so the field stays empty and only browsing gets a starting point; a negative code ends the
   // load below.
   if (ret == TARN_S_OK) {
      char *path = nullptr;
      ret = ZELITarn_AllocGetF(self->ctx, nullptr, &path, "%ssettingsState/val/defaultVMPath/", host);
      if (ret >= 0) {
         VMFileCtl_SetBrowsePath(pathCtl, path != nullptr ? path : "");
         VMFileCtl_SetText(pathCtl, path);
      }
      g_free(path);
   } else if (ret > 0) {
      VMFileCtl_SetBrowsePath(pathCtl, os == ZELITARN_OS_WIN32 ? "" : "/");
      // Turns the code for "unset" back into plain success before the shared test.
      ret = TARN_S_OK;
   }
   if (ret < 0) {
      return ret;
   }
   VMFileCtl_SetTarn(pathCtl, self->ctx, host);

   Bool ssl = FALSE;
   ret = ZELITarn_GetBoolF(self->ctx, &ssl, "%ssetup/sslSettings/authd/enabled/", host);
   if (ret < 0) {
      return ret;
   }
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->sslCheck), ssl);

   if (strcmp(mode, "sizeMb") == 0) {
      int32_t sizeMb = 0;
      ret = ZELITarn_GetIntF(self->ctx, &sizeMb, "%ssettingsState/val/allVMMemoryLimit/sizeMb/", host);
      if (ret < 0) {
         return ret;
      }
      VMMemLimitCtl_SetReservedMb(VM_MEM_LIMIT_CTL(self->memCtl), sizeMb);
      // Remembered so that the save can tell an untouched size from a new one; in the default mode
      // it stays -1.
      self->loadedSizeMb = sizeMb;
   } else {
      VMMemLimitCtl_SetReservedToDefault(VM_MEM_LIMIT_CTL(self->memCtl));
   }

   if (self->grabbedCombo != nullptr) {
      const struct {
         GtkWidget *combo;
         const char *which;
      } combos[] = {{self->grabbedCombo, "grabbed"}, {self->ungrabbedCombo, "ungrabbed"}};
      for (const auto &c : combos) {
         char value[kVMGlobalAppModeSize] = "";
         ret = ZELITarn_GetF(self->ctx, value, sizeof value, "%ssettingsState/val/ryx/priority/%s/", host, c.which);
         if (ret < 0) {
            return ret;
         }
         vmGlobalApp_SelectRow(c.combo, value);
      }
   }
   return TARN_S_OK;
}

void VMGlobalAppLoad(VMGlobalApp *self)
{
   TarnRet ret = vmGlobalApp_LoadSteps(self);
   if (ret < 0) {
      // Widgets behind the failing read still show their initial values, and a save would send
      // those to the host as changes. With OK insensitive, Help and Cancel remain.
      self->loadFailed = TRUE;
      gtk_widget_set_sensitive(self->okButton, FALSE);
      ZELIMsg_TarnError(GTK_WIDGET(self), ret, "Error loading application settings: %s.", Tarn_GetErrorText(ret));
   }
}

void VMGlobalAppDestroy(GtkObject *object)
{
   VMGlobalApp *self = VM_GLOBAL_APP(object);
   // GTK may run destroy more than once on an object, so what is released here is also set to null
   // and tested before use.
   for (VSlot **s : {&self->watchSlot, &self->doneSlot, &self->errorSlot}) {
      if (*s != nullptr) {
         VSlot_Unref(*s);
         *s = nullptr;
      }
   }
   // The watcher ends with its last reference: during its own emission, after it.
   if (self->msgSignal != nullptr) {
      g_object_unref(self->msgSignal);
      self->msgSignal = nullptr;
   }
   if (self->ctx != nullptr) {
      // The context goes back after the watcher made from it was released, and before ctxFreeSlot
      // itself is let go.
      VSlot_Call(self->ctxFreeSlot, 1, (intptr_t)self->ctx);
      self->ctx = nullptr;
   }
   for (VSlot **s : {&self->ctxAllocSlot, &self->ctxFreeSlot}) {
      if (*s != nullptr) {
         VSlot_Unref(*s);
         *s = nullptr;
      }
   }
   for (char **p : {&self->hostPath, &self->hostName}) {
      g_free(*p);
      *p = nullptr;
   }
   vmGlobalAppParent->destroy(object);
}

void VMGlobalAppClassInit(gpointer klass)
{
   vmGlobalAppParent = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   // Cleanup hangs on destroy rather than on finalize, so slots and context are released when the
   // window is destroyed, even if somebody still holds a reference.
   GTK_OBJECT_CLASS(klass)->destroy = VMGlobalAppDestroy;
}

void VMGlobalAppInit(GTypeInstance *instance, gpointer)
{
   // Runs before VMGlobalApp_New has stored the caller's slots. Fields not set here, such as the
   // two combos, start as null because GObject clears a new instance.
   VMGlobalApp *self = reinterpret_cast<VMGlobalApp *>(instance);
   self->closeWhenDone = FALSE;
   self->folderListed = FALSE;
   self->loadFailed = FALSE;
   self->loadedSizeMb = -1;
   self->pendingCount = 0;
   self->hostPath = nullptr;
   self->hostName = nullptr;
   self->doneSlot = VSlot_New(self, VSLOT_FN(VMGlobalAppOnSaveDone));
   self->errorSlot = VSlot_New(self, VSLOT_FN(VMGlobalAppOnSaveError));
   self->watchSlot = VSlot_NewCallback(VSLOT_FN(ZELIGtkTarnOnCmdMsg));
   // The watcher's callback carries the done and error slots as bound arguments; this is how an
   // answer from the host gets to VMGlobalAppOnSaveDone or VMGlobalAppOnSaveError.
   VSlot_Bind(self->watchSlot, 3, (intptr_t)self->doneSlot, (intptr_t) nullptr, (intptr_t)self->errorSlot);
   // References held by the dialog, given back in VMGlobalAppDestroy.
   for (VSlot *s : {self->doneSlot, self->errorSlot, self->watchSlot}) {
      VSlot_Ref(s);
   }
}

} // namespace

GtkType VMGlobalApp_GetType(void)
{
   static GtkType type = 0;
   // The type is registered by the first call and the static keeps its number for later ones.
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMGlobalApp"), sizeof(VMGlobalApp), sizeof(VMGlobalAppClass),
                          VMGlobalAppClassInit, VMGlobalAppInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VmDlg_GetType(), &info);
   }
   return type;
}

GtkWidget *VMGlobalApp_New(VSlot *ctxAllocSlot, VSlot *ctxFreeSlot)
{
   GtkWidget *w = GTK_WIDGET(gtk_type_new(VMGlobalApp_GetType()));
   VMGlobalApp *self = VM_GLOBAL_APP(w);
   self->ctxAllocSlot = ctxAllocSlot;
   self->ctxFreeSlot = ctxFreeSlot;
   VSlot_Ref(ctxAllocSlot);
   VSlot_Ref(ctxFreeSlot);
   // The order matters: building the pages asks for the host's system type and so needs the
   // context, and loading fills the widgets that building made.
   VMGlobalAppSetupCtx(self);
   VMGlobalAppConstruct(self);
   VMGlobalAppLoad(self);
   return w;
}

void VMGlobalApp_SetParent(VMGlobalApp *app, GtkWidget *parent)
{
   app->parent = parent;
   // As the message boxes are shown over a parent, without their record.
   GtkWindow *window = GTK_WINDOW(app);
   GtkWidget *top = parent != nullptr ? gtk_widget_get_toplevel(parent) : nullptr;
   // For a widget that is not yet inside a window, gtk_widget_get_toplevel returns its topmost
   // ancestor, so the result is tested before it is cast to a window. Without a window the dialog
   // is presented with no transient parent.
   if (top != nullptr && GTK_WIDGET_TOPLEVEL(top) && GTK_IS_WINDOW(top)) {
      gtk_window_set_transient_for(window, GTK_WINDOW(top));
      gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
   }
   gtk_window_present(window);
}
