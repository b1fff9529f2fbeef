/*
 * Shows and stores the advanced switches of one virtual machine. Construction asks the host what
 * it offers and builds only those check boxes; the other widget pointers stay null, and load and
 * save skip them. Load copies the values from the page's context into the boxes, and save writes
 * them back under the same keys. The loaded trim rate and template state are remembered in
 * between, because a check box alone cannot give back the old rate or tell that a template is
 * being unmarked.
 */
#include "zeliLinux/settings/vmConfigAdvanced.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "lui/frame.h"
#include "user/log.h"
#include "view/deadEntry.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const uint32_t kAdvancedCopies = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;
/* The rate a VM trims memory pages at once trimming is switched back on. */
const int32_t kDefaultTrimRate = 30;
const char kTemplateWarning[] = "This virtual machine has previously been marked as a template for cloning. "
                                "Removing this option may make linked clones created from this virtual machine "
                                "unusable.";

gboolean AdvancedActive(GtkWidget *check)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
}

// Compares with FALSE so that any nonzero Bool reaches GTK as a plain TRUE.
void AdvancedSetActive(GtkWidget *check, Bool on)
{
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), on != FALSE);
}

// Fills the two path entries as far as possible. An unknown VM leaves them as they are, and a
// cui::Error is only logged, so missing paths do not make the load fail. If the log name throws,
// the configuration path has already been set.
void AdvancedShowFiles(VMConfigAdvanced *page)
{
   cui::VMMgr *mgr = cui::GetVMMgr();
   cui::VM *vm = mgr != nullptr && page->base.node != nullptr ? mgr->FindVM(page->base.node->path) : nullptr;
   if (vm == nullptr) {
      return;
   }
   try {
      gtk_entry_set_text(GTK_ENTRY(page->cfgEntry), vm->GetCfgPath().c_str());
      gtk_entry_set_text(GTK_ENTRY(page->logEntry), vm->GetLogFileName().c_str());
   } catch (const cui::Error &e) {
      Log("VMConfigAdvancedLoad: no file locations: %s\n", e.what());
   }
}

int AdvancedLoad(VMListOpt *opt)
{
   VMConfigAdvanced *page = VM_CONFIG_ADVANCED(opt);
   VMConfigOpt *o = &page->base;
   if (page->cfgEntry != nullptr) {
      AdvancedShowFiles(page);
   }
   AdvancedSetActive(page->debugCheck, TRUE);
   gtk_widget_set_sensitive(page->debugCheck, FALSE);
   // Setting a check box from code emits "toggled" just as a click does. The flag keeps
   // AdvancedOnTemplateToggled quiet until the values are in, for instance when a reload clears a
   // box that an earlier load had ticked.
   page->loading = TRUE;
   Bool on = FALSE;
   // The request prefix is joined directly to "val/", so it must end with its own slash. From here
   // on the reads are chained: after the first failure the remaining boxes keep their state.
   TarnRet ret = ZELITarn_GetBoolF(o->ctx, &on, "%sval/opt/disableAcceleration/", o->req);
   if (ret >= 0) {
      AdvancedSetActive(page->accelCheck, on);
   }
   if (ret >= 0 && page->trimCheck != nullptr) {
      int32_t rate = 0;
      ret = ZELITarn_GetIntF(o->ctx, &rate, "%sval/opt/memTrimRate/", o->req);
      if (ret >= 0) {
         page->memTrimRate = rate;
         // The box says "disable", so it is ticked for rate 0 and clear for any other rate.
         AdvancedSetActive(page->trimCheck, rate == 0);
      }
   }
   if (ret >= 0 && page->logCheck != nullptr) {
      on = FALSE;
      ret = ZELITarn_GetBoolF(o->ctx, &on, "%sval/opt/logVmSample/", o->req);
      if (ret >= 0) {
         AdvancedSetActive(page->logCheck, on);
      }
   }
   if (ret >= 0 && page->templateCheck != nullptr) {
      on = FALSE;
      ret = ZELITarn_GetBoolF(o->ctx, &on, "%sval/opt/templateVM/", o->req);
      if (ret >= 0) {
         AdvancedSetActive(page->templateCheck, on);
         page->templateLoaded = on != FALSE;
      }
   }
   if (ret >= 0 && page->hideReadOnlyCheck != nullptr) {
      on = FALSE;
      ret = ZELITarn_GetBoolF(o->ctx, &on, "%sval/opt/hideTypeOfReadOnlyPartitions/", o->req);
      if (ret >= 0) {
         AdvancedSetActive(page->hideReadOnlyCheck, on);
      }
   }
   // Cleared before the error return, as otherwise a failed load would leave the template warning
   // switched off for good.
   page->loading = FALSE;
   if (ret < 0) {
      Warning("VMConfigAdvancedLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->loaded);
   return ret;
}

// Writes the boxes in the order in which load reads them and stops at the first failure. The saved
// signal goes out only after all writes succeeded; on failure the caller gets the error code
// instead.
int AdvancedSave(VMListOpt *opt)
{
   VMConfigAdvanced *page = VM_CONFIG_ADVANCED(opt);
   VMConfigOpt *o = &page->base;
   TarnRet ret = ZELITarn_SetBoolF(o->ctx, AdvancedActive(page->accelCheck), "%sval/opt/disableAcceleration/", o->req);
   if (ret >= 0 && page->trimCheck != nullptr) {
      // A ticked box writes 0. A clear box writes the loaded rate, so a VM loaded with 55 keeps
      // 55, while one loaded with 0 has no earlier rate to return to and gets 30.
      int32_t rate = AdvancedActive(page->trimCheck) ? 0 : page->memTrimRate != 0 ? page->memTrimRate : kDefaultTrimRate;
      ret = ZELITarn_SetIntF(o->ctx, rate, "%sval/opt/memTrimRate/", o->req);
   }
   if (ret >= 0 && page->logCheck != nullptr) {
      ret = ZELITarn_SetBoolF(o->ctx, AdvancedActive(page->logCheck), "%sval/opt/logVmSample/", o->req);
   }
   if (ret >= 0 && page->templateCheck != nullptr) {
      ret = ZELITarn_SetBoolF(o->ctx, AdvancedActive(page->templateCheck), "%sval/opt/templateVM/", o->req);
   }
   if (ret >= 0 && page->hideReadOnlyCheck != nullptr) {
      ret = ZELITarn_SetBoolF(o->ctx, AdvancedActive(page->hideReadOnlyCheck), "%sval/opt/hideTypeOfReadOnlyPartitions/",
                              o->req);
   }
   if (ret < 0) {
      Warning("VMConfigAdvancedSave: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

// The summary follows the check box and not the stored value, so it shows a template choice that
// is not yet saved. Where the host offers no template box, the summary is a single space.
int AdvancedListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigAdvanced *page = VM_CONFIG_ADVANCED(opt);
   g_snprintf(name, size, "Advanced");
   g_snprintf(summary, size, "%s",
              page->templateCheck != nullptr && AdvancedActive(page->templateCheck) ? "Template" : " ");
   *stockId = "gtk-execute";
   return 0;
}

// Warns only when the user clears the box of a VM that was loaded as a template; ticking and
// clearing it on an ordinary VM stays silent. The message does not undo the change.
void AdvancedOnTemplateToggled(GtkToggleButton *check, VMConfigAdvanced *page)
{
   if (!page->loading && !gtk_toggle_button_get_active(check) && page->templateLoaded) {
      ZELIMsg_Warning(GTK_WIDGET(page), "%s", kTemplateWarning);
   }
}

void AdvancedClassInit(gpointer klass)
{
   VMListOptClass *l = static_cast<VMListOptClass *>(klass);
   l->save = AdvancedSave;
   l->load = AdvancedLoad;
   l->get_list_data = AdvancedListData;
}

// Load and save take a null pointer to mean that the host does not offer the option, so the
// pointers must be null before AdvancedConstruct fills in some of them.
void AdvancedInit(GTypeInstance *object, gpointer)
{
   VMConfigAdvanced *page = VM_CONFIG_ADVANCED(object);
   page->debugCheck = page->accelCheck = page->trimCheck = page->logCheck = nullptr;
   page->hideReadOnlyCheck = page->templateCheck = page->cfgEntry = page->logEntry = nullptr;
   page->templateLoaded = FALSE;
   page->memTrimRate = 0;
   page->loading = FALSE;
}

GtkWidget *AdvancedAddCheck(GtkWidget *box, const char *label)
{
   GtkWidget *check = gtk_check_button_new_with_label(label);
   gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);
   return check;
}

/* The "File Locations" frame of the desktop product. */
void AdvancedAddFiles(VMConfigAdvanced *page)
{
   lui::Frame *frame = Gtk::manage(new lui::Frame("File Locations"));
   GtkWidget *table = gtk_table_new(2, 2, FALSE);
   gtk_table_set_row_spacings(GTK_TABLE(table), 10);
   gtk_table_set_col_spacings(GTK_TABLE(table), 10);
   const char *captions[] = {"Configuration:", "Log:"};
   // Holds the addresses of the page's fields, so the loop below stores each new entry straight
   // into the page. A non-null cfgEntry later tells AdvancedLoad that there are paths to show.
   GtkWidget **entries[] = {&page->cfgEntry, &page->logEntry};
   for (guint row = 0; row < 2; row++) {
      GtkWidget *label = gtk_label_new(captions[row]);
      gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_RIGHT);
      gtk_misc_set_alignment(GTK_MISC(label), 1.0, 0.5);
      *entries[row] = GTK_WIDGET(Gtk::manage(new view::DeadEntry())->gobj());
      gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
      gtk_table_attach(GTK_TABLE(table), *entries[row], 1, 2, row, row + 1,
                       GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
   }
   frame->SetContent(*Glib::wrap(table));
   frame->show_all();
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(frame->gobj()), FALSE, FALSE, 0);
}

// Questions about the host and the VM go to a clone of the page's context, freed at the end. If
// the clone or the product query fails, the page still gets its debugging and acceleration boxes
// but none that depend on the product.
void AdvancedConstruct(VMConfigAdvanced *page)
{
   VMConfigOpt *o = &page->base;
   const char *vmPath = o->node != nullptr ? o->node->path : "";
   GtkWidget *frame = VmFrame_New("Settings");
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   VmFrame_SetChild(VM_FRAME(frame), box);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);

   TarnCtx *clone = nullptr;
   TarnRet ret = Tarn_CloneCtx(o->ctx, kAdvancedCopies, &clone);
   if (ret < 0) {
      clone = nullptr;
   }
   Bool legacy = FALSE;
   // A failure here is kept out of ret on purpose: it costs only the box for read-only partitions,
   // and the product query below still runs.
   if (ret >= 0 && ZELITarn_AppIsLegacyUI(clone, &legacy) < 0) {
      Warning("VMConfigAdvancedConstruct: unable to tell if legacy\n");
      legacy = FALSE;
   }
   if (legacy) {
      page->hideReadOnlyCheck = AdvancedAddCheck(box, "Hide read-only partitions for raw disks");
   }
   page->debugCheck = AdvancedAddCheck(box, "Run with debugging information");
   page->accelCheck = AdvancedAddCheck(box, "Disable acceleration");
   int product = ZELITARN_PRODUCT_UNKNOWN;
   if (ret >= 0) {
      ret = ZELITarn_AppGetProduct(clone, &product);
   }
   if (ret >= 0 && product == ZELITARN_PRODUCT_DRAVEL) {
      page->trimCheck = AdvancedAddCheck(box, "Disable memory page trimming");
      page->logCheck = AdvancedAddCheck(box, "Log virtual machine progress periodically");
      page->templateCheck = AdvancedAddCheck(box, "Enable Template Mode (to be used for cloning)");
      g_signal_connect(page->templateCheck, "toggled", G_CALLBACK(AdvancedOnTemplateToggled), page);
      Bool inTeam = FALSE;
      if (ZELITarn_GetBoolF(clone, &inTeam, "%sryx/cfgState/val/inVMTeam", vmPath) < 0) {
         Warning("VMConfigAdvancedConstruct: unable to tell if in team\n");
         // Not knowing counts as being in a team, which leaves the template box greyed out rather
         // than open to a change that may not be allowed.
         inTeam = TRUE;
      }
      // Configuration version 8 is the first that enables the box. A negative result from a failed
      // version query also falls below the limit and disables it.
      gtk_widget_set_sensitive(page->templateCheck, !inTeam && ZELITarn_VMGetCfgVersion(clone, vmPath) > 7);
   }
   gtk_widget_show_all(frame);
   if (ret >= 0 && product == ZELITARN_PRODUCT_DRAVEL) {
      // Added after the first frame has been shown, since AdvancedAddFiles shows its own widgets.
      AdvancedAddFiles(page);
   }
   if (ret < 0) {
      Warning("VMConfigAdvancedConstruct: tarn error: %s\n", Tarn_GetErrorText(ret));
   } else {
      gtk_widget_set_sensitive(page->debugCheck, ZELITarn_VMGetPowerState(clone, vmPath) != VM_POWERED_ON);
   }
   ZELITarn_FreeCtx(clone);
}

} // namespace

GtkType VMConfigAdvanced_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigAdvanced"), sizeof(VMConfigAdvanced),
                          sizeof(VMConfigAdvancedClass), AdvancedClassInit, AdvancedInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigOpt_GetType(), &info);
   }
   return type;
}

// The properties must be set before AdvancedConstruct runs, because it reads the context and the
// node from the page to decide which widgets to build.
GtkWidget *VMConfigAdvanced_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   GtkWidget *w = gtk_widget_new(VMConfigAdvanced_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                                 "VMConfigOpt::req", req, nullptr);
   AdvancedConstruct(VM_CONFIG_ADVANCED(w));
   return w;
}
