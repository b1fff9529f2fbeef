/*
 * Builds and runs a settings page for a virtual machine's snapshot options. Construction asks for
 * the product and lays out either a current-snapshot frame (KTV server) or a set of power-off
 * choices (other products), next to a shared "Disable snapshots" box. Load copies stored values
 * into the widgets, save writes the widgets back through the page's own context, and the list
 * summary is read straight from the widgets. The widgets are thus the page's only state between
 * load and save. If construction fails they stay NULL, and load and save then return an error.
 */
#include "zeliLinux/settings/vmConfigSnapshot.h"

#include <string.h>

#include "lui/vmCheckBox.h"
#include "user/log.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const uint32_t kSnapshotCopies = TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL;
const char kLegacyHint[] = "Snapshots are always disabled for legacy virtual\nmachines. If you would like to use "
                           "snapshots with\nthis virtual machine, please upgrade it by going to\nVM > Upgrade "
                           "Virtual Machine.";
const char kDisableHint[] = "To disable the snapshot feature, this virtual machine\nmust not currently have any "
                            "snapshots.";

/* The power-off choices: the value written and the list summary. */
struct SnapshotChoice {
   // A pointer to member, so one constant table serves each page instance; the widget is reached
   // as page->*c.radio.
   GtkWidget *VMConfigSnapshot::*radio;
   const char *label;
   const char *value;
   const char *summary;
};
// Order matters: the radios are packed in this order, and GTK makes the first button of a new
// group active, so "Just power off" is selected until a load picks another.
const SnapshotChoice kSnapshotChoices[] = {
   {&VMConfigSnapshot::keepRadio, "Just power off", "keep", " "},
   {&VMConfigSnapshot::revertRadio, "Revert to snapshot", "autoRevert", "Revert to snapshot"},
   {&VMConfigSnapshot::commitRadio, "Take a new snapshot", "autoCommit", "Take a new snapshot"},
   {&VMConfigSnapshot::promptRadio, "Ask me", "prompt", "Ask me"},
};

gboolean SnapshotOn(GtkWidget *w)
{
   return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}

/* The choice shown, or NULL while an unknown stored action is kept. */
const SnapshotChoice *SnapshotSelected(VMConfigSnapshot *page)
{
   // The hidden unknownRadio is not in the table, so when it is the active one no entry matches
   // and the result is NULL.
   for (const SnapshotChoice &c : kSnapshotChoices) {
      if (SnapshotOn(page->*c.radio)) {
         return &c;
      }
   }
   return nullptr;
}

/* What "default" means for this VM: "Ask me" for an old configuration on the desktop product. */
GtkWidget *VMConfigSnapshot::*SnapshotDefaultRadio(int version, int product)
{
   // For example, on ZELITARN_PRODUCT_DRAVEL version 6 gives promptRadio and version 7 gives
   // keepRadio. Load uses this to show "default" and save uses it to decide whether "default" may
   // stay, so both must get their answer here.
   return version <= 6 && product == ZELITARN_PRODUCT_DRAVEL ? &VMConfigSnapshot::promptRadio
                                                             : &VMConfigSnapshot::keepRadio;
}

// Greys the other frames while snapshots are disabled. The box itself sits in the "General" frame,
// which is left alone so the user can untick it again. The toggle argument is unused, which lets
// load call this with NULL.
void SnapshotOnDisableToggled(GtkToggleButton *, VMConfigSnapshot *page)
{
   gboolean on = SnapshotOn(page->disableCheck);
   for (GtkWidget *frame : {page->currentFrame, page->powerOffFrame}) {
      // Construction creates at most one of these two frames, depending on the product, so the
      // other is NULL.
      if (frame != nullptr) {
         gtk_widget_set_sensitive(frame, !on);
      }
   }
}

// Owns a temporary cloned context for one scope, so early returns in load, save and construction
// still free it. Check ret before using ctx, which is NULL after a failed clone.
struct SnapshotClone {
   TarnCtx *ctx = nullptr;
   TarnRet ret;
   explicit SnapshotClone(TarnCtx *from) : ret(Tarn_CloneCtx(from, kSnapshotCopies, &ctx))
   {
      if (ret < 0) {
         ctx = nullptr;
      }
   }
   ~SnapshotClone() { ZELITarn_FreeCtx(ctx); }
};

// Reads in a chain where each step runs only if the earlier ones succeeded, and the first error is
// logged and returned without emitting loaded. Page settings come through o->ctx under the req
// prefix; facts about the machine and product come through the clone under its path.
int SnapshotLoad(VMListOpt *opt)
{
   VMConfigSnapshot *page = VM_CONFIG_SNAPSHOT(opt);
   VMConfigOpt *o = &page->base;
   if (page->disableCheck == nullptr) {
      return TARN_E_FAIL;   // built without widgets
   }
   const char *vm = o->node != nullptr ? o->node->path : "";
   SnapshotClone clone(o->ctx);
   TarnRet ret = clone.ret;
   int version = -1, product = ZELITARN_PRODUCT_UNKNOWN;
   if (ret >= 0) {
      version = ZELITarn_VMGetCfgVersion(clone.ctx, vm);
      ret = ZELITarn_AppGetProduct(clone.ctx, &product);
   }
   Bool locked = FALSE, disabled = FALSE, forceRevert = FALSE;
   // lockCheck and timeLabel exist only when construction saw this product, so the branches on it
   // here and in save rely on the same answer.
   if (ret >= 0 && product == ZELITARN_PRODUCT_KTV_SERVER) {
      ret = ZELITarn_GetBoolF(o->ctx, &locked, "%sval/undopoint/protected/", o->req);
      if (ret >= 0) {
         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->lockCheck), locked);
      }
   }
   char action[256] = "";
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(o->ctx, &disabled, "%sval/undopoint/disabled/", o->req);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetF(o->ctx, action, sizeof action, "%sval/undopoint/action/", o->req);
   }
   if (ret >= 0) {
      ret = ZELITarn_GetBoolF(clone.ctx, &forceRevert, "%sryx/caps/forceAutoRevert/", vm);
   }
   if (ret < 0) {
      Warning("VMConfigSnapshotLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   if (page->hasPowerOff) {
      // Starts at the hidden button, so an action that matches nothing below leaves no visible
      // choice selected and save keeps the stored text.
      GtkWidget *VMConfigSnapshot::*radio = &VMConfigSnapshot::unknownRadio;
      if (strcmp(action, "keep") == 0) {
         radio = &VMConfigSnapshot::keepRadio;
      } else if (strcmp(action, "prompt") == 0) {
         // The order of tests decides what forceRevert overrides: a stored "keep" or "prompt" wins
         // over it, while "autoCommit", "default" or unknown text shows as "Revert to snapshot". A
         // stored "default" shown that way is then saved as "autoRevert", since it differs from
         // the default radio.
         radio = &VMConfigSnapshot::promptRadio;
      } else if (strcmp(action, "autoRevert") == 0 || forceRevert) {
         radio = &VMConfigSnapshot::revertRadio;
      } else if (strcmp(action, "autoCommit") == 0) {
         radio = &VMConfigSnapshot::commitRadio;
      } else if (strcmp(action, "default") == 0) {
         radio = SnapshotDefaultRadio(version, product);
      } else {
         Log("VMConfigSnapshotLoad: unknown power-off action '%s' kept\n", action);
      }
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->*radio), TRUE);
   }
   bool legacy = version < 8;
   bool desktop = product == ZELITARN_PRODUCT_DRAVEL;
   if (product == ZELITARN_PRODUCT_KTV_SERVER) {
      bool current = ZELITarn_VMHasSnapshot(clone.ctx, vm);
      if (current) {
         // The time is only informative: its read result is dropped, so a failure here does not
         // fail the load.
         char when[254] = "";
         (void)ZELITarn_GetF(clone.ctx, when, sizeof when, "%sryx/chkptState/val/lastSnapshotTime", vm);
         if (when[0] != '\0') {
            char *text = g_strdup_printf("Created: %s", when);
            gtk_label_set_text(GTK_LABEL(page->timeLabel), text);
            g_free(text);
         }
      } else {
         gtk_label_set_text(GTK_LABEL(page->timeLabel), "No current snapshot.");
      }
      // The lock needs a current snapshot to act on, while disabling needs there to be none, so
      // the two boxes are never enabled together by these calls.
      gtk_widget_set_sensitive(page->lockCheck, current);
      gtk_widget_set_sensitive(page->disableCheck, !current);
      gtk_widget_set_sensitive(page->hintLabel, !current);
   } else {
      char first[TARN_PATH_SIZE];
      bool any = ZELITarn_GetNextSiblingF(clone.ctx, first, "%ssnapshot/tree/#/", vm) == TARN_S_OK;
      // The box can be changed only when no snapshot exists and the configuration is version 8 or
      // later.
      gtk_widget_set_sensitive(page->disableCheck, !any && !legacy);
   }
   gtk_label_set_text(GTK_LABEL(page->hintLabel), legacy && desktop ? kLegacyHint : kDisableHint);
   // A desktop machine at version 7 is shown as disabled whatever is stored, with the box greyed
   // by the check above; saving the page then writes TRUE.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->disableCheck), disabled || (legacy && desktop));
   // Called directly because GTK emits "toggled" only when the state changes; if the box already
   // had this value, the frames would otherwise keep their old sensitivity.
   SnapshotOnDisableToggled(nullptr, page);
   if (page->hasPowerOff) {
      for (const SnapshotChoice &c : kSnapshotChoices) {
         // This combines with the frame's own state: at version 7 the radios are enabled here, yet
         // stay unusable while the frame is greyed.
         gtk_widget_set_sensitive(page->*c.radio, version > 6);
      }
   }
   VSignal_Emit0(opt->loaded);
   return TARN_S_OK;
}

// Writes through o->ctx and emits saved only when each step succeeded. A failure part way returns
// the error and leaves earlier writes in that context.
int SnapshotSave(VMListOpt *opt)
{
   VMConfigSnapshot *page = VM_CONFIG_SNAPSHOT(opt);
   VMConfigOpt *o = &page->base;
   if (page->disableCheck == nullptr) {
      return TARN_E_FAIL;
   }
   const char *vm = o->node != nullptr ? o->node->path : "";
   SnapshotClone clone(o->ctx);
   TarnRet ret = clone.ret;
   int version = -1, product = ZELITARN_PRODUCT_UNKNOWN;
   char stored[256] = "";
   if (ret >= 0) {
      version = ZELITarn_VMGetCfgVersion(clone.ctx, vm);
      ret = ZELITarn_AppGetProduct(clone.ctx, &product);
   }
   if (ret >= 0) {
      // Read before the first write, so a failure here changes nothing; the value is needed below
      // to decide whether the action is rewritten.
      ret = ZELITarn_GetF(o->ctx, stored, sizeof stored, "%sval/undopoint/action/", o->req);
   }
   if (ret >= 0 && product == ZELITARN_PRODUCT_KTV_SERVER) {
      ret = ZELITarn_SetBoolF(o->ctx, SnapshotOn(page->lockCheck), "%sval/undopoint/protected/", o->req);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(o->ctx, SnapshotOn(page->disableCheck), "%sval/undopoint/disabled/", o->req);
   }
   const SnapshotChoice *chosen = page->hasPowerOff ? SnapshotSelected(page) : nullptr;
   // "default" stays while it means the choice shown; an unknown action stays unless one was picked.
   bool keep = chosen == nullptr ||
               (strcmp(stored, "default") == 0 && chosen->radio == SnapshotDefaultRadio(version, product));
   // With "default" stored at version 8, leaving "Just power off" selected writes nothing, while
   // picking "Ask me" writes "prompt".
   if (ret >= 0 && !keep) {
      ret = ZELITarn_SetF(o->ctx, chosen->value, "%sval/undopoint/action/", o->req);
   }
   if (ret < 0) {
      Warning("VMConfigSnapshotSave: tarn error: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

// Uses the live widgets, so the summary follows unsaved edits. "Disabled" takes precedence over
// the power-off choice, and a page without power-off choices gives an empty summary. The same size
// bounds both buffers, and stockId receives a string literal that must not be freed.
int SnapshotListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigSnapshot *page = VM_CONFIG_SNAPSHOT(opt);
   g_snprintf(name, size, "Snapshot");
   const char *text = "";
   if (page->disableCheck != nullptr && SnapshotOn(page->disableCheck)) {
      text = "Disabled";
   } else if (page->hasPowerOff) {
      const SnapshotChoice *c = SnapshotSelected(page);
      text = c != nullptr ? c->summary : " ";
   }
   g_snprintf(summary, size, "%s", text);
   *stockId = "zeli_toolbar_checkpoint_enabled";
   return 0;
}

void SnapshotClassInit(gpointer klass)
{
   VMListOptClass *l = static_cast<VMListOptClass *>(klass);
   l->save = SnapshotSave;
   l->load = SnapshotLoad;
   l->get_list_data = SnapshotListData;
}

// Runs inside gtk_widget_new, before construction. The NULLs matter because construction can
// return early, and disableCheck being NULL is the mark the other methods test.
void SnapshotInit(GTypeInstance *object, gpointer)
{
   VMConfigSnapshot *page = VM_CONFIG_SNAPSHOT(object);
   page->timeLabel = page->lockCheck = page->disableCheck = page->hintLabel = nullptr;
   page->keepRadio = page->revertRadio = page->commitRadio = page->promptRadio = page->unknownRadio = nullptr;
   page->currentFrame = page->powerOffFrame = nullptr;
   page->hasPowerOff = FALSE;
}

/* A frame of the page holding a new column; the column. */
GtkWidget *SnapshotAddFrame(VMConfigSnapshot *page, const char *title, GtkWidget **frame)
{
   *frame = VmFrame_New(title);
   GtkWidget *box = gtk_vbox_new(FALSE, 10);
   VmFrame_SetChild(VM_FRAME(*frame), box);
   // The page is itself a box, so frames stack in the order they are added. Nothing is shown here;
   // the caller shows the frame once it is filled.
   gtk_box_pack_start(GTK_BOX(page), *frame, FALSE, FALSE, 0);
   return box;
}

void SnapshotConstruct(VMConfigSnapshot *page)
{
   int product = ZELITARN_PRODUCT_UNKNOWN;
   TarnRet ret;
   {
      // The inner scope frees the clone before any widget is built.
      SnapshotClone clone(page->base.ctx);
      ret = clone.ret < 0 ? clone.ret : ZELITarn_AppGetProduct(clone.ctx, &product);
   }
   if (ret < 0) {
      Warning("VMConfigSnapshotConstruct: tarn error: %s\n", Tarn_GetErrorText(ret));
      return;
   }
   GtkWidget *general = nullptr;
   GtkWidget *box = SnapshotAddFrame(page, "General", &general);
   page->disableCheck = gtk_check_button_new_with_label("Disable snapshots");
   g_signal_connect(page->disableCheck, "toggled", G_CALLBACK(SnapshotOnDisableToggled), page);
   page->hintLabel = VmLabel_NewLeft(kDisableHint);
   gtk_box_pack_start(GTK_BOX(box), page->disableCheck, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(box), page->hintLabel, FALSE, FALSE, 0);
   gtk_widget_show_all(general);
   if (product == ZELITARN_PRODUCT_KTV_SERVER) {
      box = SnapshotAddFrame(page, "Current snapshot", &page->currentFrame);
      page->timeLabel = VmLabel_NewLeft("");
      gtk_box_pack_start(GTK_BOX(box), page->timeLabel, FALSE, FALSE, 0);
      GtkWidget *lockBox = VmCheckBox_New();
      page->lockCheck = gtk_check_button_new_with_label("Lock this snapshot");
      VmCheckBox_SetButton(lockBox, page->lockCheck, nullptr);
      VmCheckBox_AddWidget(lockBox, VmLabel_NewLeft("Prevent the current snapshot from being updated."), nullptr);
      gtk_box_pack_start(GTK_BOX(box), lockBox, FALSE, FALSE, 0);
      gtk_widget_show_all(page->currentFrame);
      return;
   }
   box = SnapshotAddFrame(page, "When Powering Off", &page->powerOffFrame);
   GSList *group = nullptr;
   for (const SnapshotChoice &c : kSnapshotChoices) {
      page->*c.radio = gtk_radio_button_new_with_label(group, c.label);
      // Fetched again after each button because joining changes the group's list; the last value
      // is what links unknownRadio to the others.
      group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(page->*c.radio));
      gtk_box_pack_start(GTK_BOX(box), page->*c.radio, FALSE, FALSE, 0);
   }
   page->unknownRadio = gtk_radio_button_new(group);
   // Keeps the button hidden when the frame is shown below. It can still be active in its group,
   // and clicking a visible radio turns it off with no way for the user to return to it.
   gtk_widget_set_no_show_all(page->unknownRadio, TRUE);
   gtk_box_pack_start(GTK_BOX(box), page->unknownRadio, FALSE, FALSE, 0);
   page->hasPowerOff = TRUE;
   gtk_widget_show_all(page->powerOffFrame);
}

} // namespace

GtkType VMConfigSnapshot_GetType(void)
{
   static GtkType type = 0;
   // Registers the type on first use and caches the id; the check has no lock, so calls belong on
   // the GTK main thread.
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigSnapshot"), sizeof(VMConfigSnapshot),
                          sizeof(VMConfigSnapshotClass), SnapshotClassInit, SnapshotInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigOpt_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigSnapshot_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   // The properties must be set first, since construction clones page->base.ctx. The widget is
   // returned even if construction failed, and is then an empty page whose load and save report
   // TARN_E_FAIL.
   GtkWidget *w = gtk_widget_new(VMConfigSnapshot_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                                 "VMConfigOpt::req", req, nullptr);
   SnapshotConstruct(VM_CONFIG_SNAPSHOT(w));
   return w;
}
