/*
 * Shows three stored "disable" flags as two "enable" checks, with copy and paste sharing one of
 * them. Load reads all three before touching the widgets, and save writes the inverted check
 * states back under the same paths. The shared check's inconsistent state links the two: load sets
 * it, save tests it and the toggled handler clears it. The loading flag tells that handler which
 * changes come from load.
 */
#include "zeliLinux/settings/vmConfigGuestIsolation.h"

#include "lui/captionBox.h"
#include "lui/frame.h"
#include "user/log.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

GtkToggleButton *IsolationToggle(GtkWidget *check)
{
   return GTK_TOGGLE_BUTTON(check);
}

// A failed read returns before any check is changed, so the page keeps what it showed.
int IsolationLoad(VMListOpt *opt)
{
   VMConfigGuestIsolation *page = VM_CONFIG_GUEST_ISOLATION(opt);
   VMConfigOpt *o = &page->base;
   Bool dnd = FALSE, copy = FALSE, paste = FALSE;
   TarnRet ret = ZELITarn_GetBoolF(o->ctx, &dnd, "%sval/guestIsolation/dndDisable/", o->req);
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(o->ctx, &copy, "%sval/guestIsolation/copyDisable/", o->req);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(o->ctx, &paste, "%sval/guestIsolation/pasteDisable/", o->req);
   }
   if (ret < 0) {
      Warning("VMConfigGuestIsolationLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   // Setting a check emits toggled when its state changes; the flag keeps the handler from
   // treating that as a click.
   page->loading = TRUE;
   gtk_toggle_button_set_active(IsolationToggle(page->dndCheck), !dnd);
   gtk_toggle_button_set_active(IsolationToggle(page->copyPasteCheck), !copy && !paste);
   // The negations reduce both values to 0 or 1 before comparing. With copy TRUE and paste FALSE,
   // the check is set inactive and 0 != 1 marks it inconsistent; with both TRUE it is inactive and
   // consistent.
   gtk_toggle_button_set_inconsistent(IsolationToggle(page->copyPasteCheck), !copy != !paste);
   page->loading = FALSE;
   VSignal_Emit0(opt->loaded);
   return ret;
}

// Writes what the checks show, so a load must have run first. It stops at the first failed write,
// keeping earlier ones in ctx, and tells the user itself.
int IsolationSave(VMListOpt *opt)
{
   VMConfigGuestIsolation *page = VM_CONFIG_GUEST_ISOLATION(opt);
   VMConfigOpt *o = &page->base;
   TarnRet ret = ZELITarn_SetBoolF(o->ctx, !gtk_toggle_button_get_active(IsolationToggle(page->dndCheck)),
                                   "%sval/guestIsolation/dndDisable/", o->req);
   GtkToggleButton *cp = IsolationToggle(page->copyPasteCheck);
   // Mixed: copy and paste keep their differing values.
   if (ret >= 0 && !gtk_toggle_button_get_inconsistent(cp)) {
      // One check drives both flags: when it is active, off is FALSE and both are stored as FALSE.
      Bool off = !gtk_toggle_button_get_active(cp);
      ret = ZELITarn_SetBoolF(o->ctx, off, "%sval/guestIsolation/copyDisable/", o->req);
      if (ret >= 0) {
         ret = ZELITarn_SetBoolF(o->ctx, off, "%sval/guestIsolation/pasteDisable/", o->req);
      }
   }
   if (ret < 0) {
      ZELIMsg_Error(GTK_WIDGET(page), "Unable to save guest isolation options: %s.", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

int IsolationListData(VMListOpt *, char *name, char *summary, int size, const char **stockId)
{
   g_snprintf(name, size, "Guest Isolation");
   g_snprintf(summary, size, "%s", "");
   *stockId = "zeli_lock";
   return 0;
}

// After a mixed load the check is inactive, so the first click makes it active and consistent, and
// the next save allows both copy and paste.
void IsolationOnCopyPasteToggled(GtkToggleButton *check, VMConfigGuestIsolation *page)
{
   if (!page->loading) {
      gtk_toggle_button_set_inconsistent(check, FALSE);
   }
}

// No destroy override is needed, since the page owns nothing beyond its child widgets.
void IsolationClassInit(gpointer klass, gpointer)
{
   VMListOptClass *l = static_cast<VMListOptClass *>(klass);
   l->save = IsolationSave;
   l->load = IsolationLoad;
   l->get_list_data = IsolationListData;
}

// Runs inside gtk_widget_new before the properties are set, so it only builds widgets and must not
// use ctx, node or req.
void IsolationInit(GTypeInstance *object, gpointer)
{
   VMConfigGuestIsolation *page = VM_CONFIG_GUEST_ISOLATION(object);
   page->loading = FALSE;
   lui::Frame *frame = Gtk::manage(new lui::Frame("Guest Isolation"));
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   page->dndCheck = gtk_check_button_new_with_mnemonic("Enable _drag and drop to and from this virtual machine");
   page->copyPasteCheck =
      gtk_check_button_new_with_mnemonic("Enable _copy and paste to and from this virtual machine");
   g_signal_connect(page->copyPasteCheck, "toggled", G_CALLBACK(IsolationOnCopyPasteToggled), page);
   lui::IconLabelBox *hint = Gtk::manage(new lui::IconLabelBox(
      Gtk::Stock::DIALOG_INFO, "These options only have effect when Qarsen Tools is running in the virtual machine."));
   gtk_box_pack_start(GTK_BOX(box), page->dndCheck, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), page->copyPasteCheck, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(hint->gobj()), FALSE, FALSE, 0);
   frame->SetContent(*Glib::wrap(box));
   frame->show_all();
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(frame->gobj()), FALSE, FALSE, 0);
}

} // namespace

GType VMConfigGuestIsolation_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      // Zeroing the structure leaves the hooks that are not set below null, which GObject accepts.
      GTypeInfo info = {};
      info.class_size = sizeof(VMConfigGuestIsolationClass);
      info.class_init = IsolationClassInit;
      info.instance_size = sizeof(VMConfigGuestIsolation);
      info.instance_init = IsolationInit;
      type = g_type_register_static(VMConfigOpt_GetType(), "VMConfigGuestIsolation", &info, GTypeFlags(0));
   }
   return type;
}

// Reads no stored values; the checks keep their GTK defaults until load runs.
GtkWidget *VMConfigGuestIsolation_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   return gtk_widget_new(VMConfigGuestIsolation_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                         "VMConfigOpt::req", req, nullptr);
}
