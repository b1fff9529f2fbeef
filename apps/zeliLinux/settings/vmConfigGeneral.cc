/*
 * Builds one options page for a VM and moves values between its widgets and the tarn paths that
 * start with the page's req prefix. VMConfigGeneral_New looks up the VM, creates the widget with
 * its properties, then builds the children, which depend on those properties. Load fills the
 * widgets and save writes them back through the page's ctx, while directory lookups run on
 * short-lived clones of it. The switch's pointer doubles as a flag: when it is null, load and save
 * leave that value alone. Success is announced by the loaded and saved signals, besides the return
 * codes.
 */
#include "zeliLinux/settings/vmConfigGeneral.h"

#include <string>

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "lui/dlgMgr.h"
#include "tarnxx/tarn.h"
#include "user/log.h"
#include "zeliLinux/settings/gosSelector.h"
#include "zeliLinux/shell/stdButton.h"
#include "zeliLinux/settings/vmFrame.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace {

// Set in GeneralClassInit, so that GeneralDestroy can chain to the parent's destroy.
GtkObjectClass *generalParent = nullptr;

const int kGeneralTextSize = 2048;

// Returns null for a missing node, path or manager as well as for a VM that is not open. Callers
// look the VM up again instead of keeping the pointer, because it can go away while the dialog is
// up.
cui::VM *GeneralFindVM(ZELIVm *node)
{
   return node != nullptr && node->path != nullptr && cui::GetVMMgr() != nullptr
             ? cui::GetVMMgr()->FindVM(node->path)
             : nullptr;
}

/* Over the settings dialog that holds the page, else as a plain box. */
void GeneralShowError(VMConfigGeneral *page, const std::string &text)
{
   GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(page));
   lui::DlgMgr *mgr = nullptr;
   // For a page not yet placed in a window, GTK returns the topmost widget, which need not be a
   // window, so the type is tested before wrapping.
   if (GTK_IS_WINDOW(top)) {
      // The cast gives null for a window that is not a DlgMgr, which selects the plain box below.
      mgr = dynamic_cast<lui::DlgMgr *>(Glib::wrap(GTK_WINDOW(top)));
   }
   if (mgr != nullptr) {
      mgr->NewError(text, page->base.node != nullptr && page->base.node->name ? page->base.node->name : "");
   } else {
      // The text goes in as an argument, not as the format, since it can hold a stored guest key
      // with percent signs in it.
      ZELIMsg_Error(GTK_WIDGET(page), "%s", text.c_str());
   }
}

// Each read runs only if the ones before it succeeded, so ret keeps the first failure. The name
// and guest are shown before the directory is read, so a late failure leaves those two filled in;
// loaded is emitted only when everything worked.
int GeneralLoad(VMListOpt *opt)
{
   VMConfigGeneral *page = VM_CONFIG_GENERAL(opt);
   VMConfigOpt *o = &page->base;
   char name[kGeneralTextSize] = "", guest[kGeneralTextSize] = "", workDir[kGeneralTextSize] = "";
   Bool resume = FALSE;
   char *cfgDir = nullptr, *abs = nullptr;
   TarnRet ret = ZELITarn_GetF(o->ctx, name, sizeof name, "%sval/name/", o->req);
   if (ret >= 0) {
      ret = ZELITarn_GetF(o->ctx, guest, sizeof guest, "%sval/guestOS/", o->req);
   }
   cui::VM *vm = GeneralFindVM(o->node);
   if (ret >= 0 && vm == nullptr) {
      ret = TARN_E_FAIL;   // the VM went away under its dialog
   }
   if (ret >= 0) {
      gtk_entry_set_text(GTK_ENTRY(page->nameEntry), name);
      try {
         int hw = vm->ReadHWVersion();
         page->gosSelector->SetHwVersion(hw);
         cui::Host::GuestOSInfo row;
         try {
            // The lookup needs both the stored key and the hardware version; it reports an unknown
            // key by throwing.
            row = vm->GetHost()->GetGuestOSInfoByKey(guest, hw);
         } catch (const tarn::Error &) {
            // Passed on so that a tarn failure is not mistaken for an unknown guest and shown as
            // "other".
            throw;
         } catch (const cui::Error &) {
            GeneralShowError(page, cui::Format("The virtual machine has an unknown guest OS type '%s'. The type has "
                                               "been reset to 'Other'.",
                                               guest));
            row = vm->GetHost()->GetGuestOSInfoByKey("other", hw);
         }
         page->gosSelector->SetGuest(row);
      } catch (const cui::Error &e) {
         Warning("VMConfigGeneralLoad: %s\n", e.what());
         // Nothing has been allocated at this point, so returning directly leaks neither cfgDir
         // nor abs.
         return TARN_E_FAIL;
      }
      ret = ZELITarn_GetF(o->ctx, workDir, sizeof workDir, "%sval/opt/redoLogDir/", o->req);
   }
   if (ret >= 0 && page->repeatableResume != nullptr) {
      ret = ZELITarn_GetBoolF(o->ctx, &resume, "%sval/opt/legacyRepeatableResume/", o->req);
   }
   if (ret >= 0) {
      // Off the dialog's transaction: what it reads would join the command's commit.
      zelitarn::Clone clone(o->ctx);
      ret = clone.ret >= 0 ? ZELITarn_VMGetCfgDir(clone.ctx, o->node->path, &cfgDir) : clone.ret;
      // An empty stored directory stays out of the conversion: abs remains null and the entry
      // shows cfgDir instead.
      if (ret >= 0 && workDir[0] != '\0') {
         ret = ZELITarn_AppMakePathAbs(clone.ctx, cfgDir, workDir, &abs);
      }
   }
   if (ret < 0) {
      Warning("VMConfigGeneralLoad: tarn error: %s\n", Tarn_GetErrorText(ret));
      g_free(cfgDir);
      return ret;
   }
   if (page->repeatableResume != nullptr) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->repeatableResume), resume);
   }
   gtk_entry_set_text(GTK_ENTRY(page->workDirEntry), abs != nullptr ? abs : cfgDir != nullptr ? cfgDir : "");
   g_free(abs);
   g_free(cfgDir);
   VSignal_Emit0(opt->loaded);
   return TARN_S_OK;
}

// Writes relWorkDir, which GeneralSave must have filled just before. This is the last write of a
// save, so it is the one that emits saved; a failure here goes out as saveError rather than as a
// message box.
TarnRet GeneralSaveWorkingDir(VMConfigGeneral *page)
{
   TarnRet ret = ZELITarn_SetF(page->base.ctx, page->relWorkDir, "%sval/opt/redoLogDir/", page->base.req);
   if (ret >= 0) {
      VSignal_Emit0(page->base.base.saved);
   } else {
      char *msg = g_strdup_printf("unable to save working directory: %s.", Tarn_GetErrorText(ret));
      VSignal_Emit1(page->base.base.saveError, (intptr_t)msg);
      // The text lives only for the duration of the emission, so a handler that needs it later
      // must copy it.
      g_free(msg);
   }
   return ret;
}

// Writes the switch, guest, name and directory in that order and stops at the first failure.
// Values already written stay in the page's ctx; nothing is rolled back here.
int GeneralSave(VMListOpt *opt)
{
   VMConfigGeneral *page = VM_CONFIG_GENERAL(opt);
   VMConfigOpt *o = &page->base;
   TarnRet ret = TARN_S_OK;
   if (page->repeatableResume != nullptr) {
      ret = ZELITarn_SetBoolF(o->ctx, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->repeatableResume)),
                              "%sval/opt/legacyRepeatableResume/", o->req);
   }
   if (ret >= 0) {
      cui::Host::GuestOSInfo row = page->gosSelector->GetGuest();
      std::string key = row.key;
      // A row with a name but no key is stored under its name, so a guest called "Foo" with an
      // empty key is written as "Foo". Only when both are empty does the key become "other".
      if (key.empty() && !row.name.empty()) {
         Log("VMConfigGeneralSave: unknown guest OS: %s, saving\n", row.name.c_str());
         key = row.name;
      } else if (key.empty()) {
         key = "other";
      }
      ret = ZELITarn_SetF(o->ctx, key.c_str(), "%sval/guestOS/", o->req);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(o->ctx, gtk_entry_get_text(GTK_ENTRY(page->nameEntry)), "%sval/name/", o->req);
   }
   TarnRet relRet = ret;
   if (ret >= 0) {
      zelitarn::Clone clone(o->ctx);
      char *cfgDir = nullptr, *rel = nullptr;
      const char *typed = gtk_entry_get_text(GTK_ENTRY(page->workDirEntry));
      ret = clone.ret >= 0 ? ZELITarn_VMGetCfgDir(clone.ctx, o->node->path, &cfgDir) : clone.ret;
      if (ret >= 0) {
         // The result is kept apart from ret because a path that cannot be made relative does not
         // fail the save: the typed text is stored as it stands.
         relRet = ZELITarn_AppMakePathRel(clone.ctx, cfgDir, typed, &rel);
         g_free(page->relWorkDir);
         page->relWorkDir = g_strdup(relRet >= 0 && rel != nullptr ? rel : typed);
         // A failed conversion has been dealt with by the fallback and becomes TARN_S_OK. A code
         // of zero or more is kept and becomes the result of the whole save.
         relRet = relRet >= 0 ? relRet : TARN_S_OK;
      }
      g_free(rel);
      g_free(cfgDir);
   }
   if (ret < 0) {
      ZELIMsg_Error(GTK_WIDGET(page), "Unable to save general options: %s.", Tarn_GetErrorText(ret));
      return ret;
   }
   ret = GeneralSaveWorkingDir(page);
   return ret < 0 ? ret : relRet;
}

// The summary comes from the entry, not from the stored value, so it follows unsaved edits and is
// empty before the first load. Both buffers must hold size bytes.
int GeneralListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigGeneral *page = VM_CONFIG_GENERAL(opt);
   g_snprintf(name, size, "General");
   g_snprintf(summary, size, "%s", gtk_entry_get_text(GTK_ENTRY(page->nameEntry)));
   *stockId = "zeli_vm_off";
   return 0;
}

// Called through the chooser's slot with the picked directory. It changes only the entry; the
// value is stored at the next save.
intptr_t GeneralSetWorkingDir(VMConfigGeneral *page, const char *dir)
{
   gtk_entry_set_text(GTK_ENTRY(page->workDirEntry), dir != nullptr ? dir : "");
   return 0;
}

void GeneralOnBrowse(GtkWidget *, VMConfigGeneral *page)
{
   VMConfigOpt *o = &page->base;
   std::string start = gtk_entry_get_text(GTK_ENTRY(page->workDirEntry));
   // With nothing typed, the chooser starts in the directory above the configuration file's path.
   // If that lookup fails, start stays empty and the chooser is still opened.
   if (start.empty()) {
      char *cfgPath = nullptr, *parent = nullptr;
      char delimiter = '/';
      zelitarn::Clone clone(o->ctx);
      if (clone.ret >= 0 && ZELITarn_VMGetCfgPathAlloc(clone.ctx, o->node->path, &cfgPath) >= 0 &&
          ZELITarn_AppGetDelimiter(clone.ctx, &delimiter) >= 0) {
         ZELITarn_GetParentDir(cfgPath, delimiter, &parent);
         start = parent != nullptr ? parent : "";
      }
      g_free(parent);
      g_free(cfgPath);
   }
   VSlot *answer = VSlot_New(page, VSLOT_FN(GeneralSetWorkingDir));
   // Keeps the slot alive through the call whatever its outcome, and is balanced by the unref
   // below.
   VSlot_Ref(answer);
   zelitarn::Clone clone(o->ctx);
   TarnRet ret = clone.ret;
   if (ret >= 0) {
      ret = ZELIGtkTarn_Browse(clone.ctx, "Browse for Working Directory", start.c_str(), TRUE,
                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, answer, GTK_WIDGET(page), nullptr);
   }
   // The chooser holds its own reference while it is open.
   VSlot_Unref(answer);
   if (ret < 0) {
      ZELIGtkTarn_BrowseFailed(clone.ctx, GTK_WIDGET(page), ret);
   }
}

/* A left-aligned, left-justified label. */
GtkWidget *GeneralLabel(const char *text)
{
   GtkWidget *label = gtk_label_new(text);
   gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
   gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
   gtk_widget_show(label);
   return label;
}

// Packs the titled frame into the page in call order. The frame is returned so that a caller can
// make the whole group insensitive later.
GtkWidget *GeneralFrame(VMConfigGeneral *page, const char *title, GtkWidget *child)
{
   GtkWidget *frame = VmFrame_New(title);
   VmFrame_SetChild(reinterpret_cast<VmFrame *>(frame), child);
   gtk_widget_show(child);
   gtk_widget_show(frame);
   gtk_box_pack_start(GTK_BOX(page), frame, FALSE, FALSE, 0);
   return frame;
}

// Runs after gtk_widget_new, since it needs ctx and node. The calls on the VM may throw
// cui::Error, which VMConfigGeneral_New catches.
void VMConfigGeneralConstruct(VMConfigGeneral *page, cui::VM *vm)
{
   VMConfigOpt *o = &page->base;
   Bool snapshot = FALSE;
   bool poweredOn = false;
   {
      // The block ends the clone before the widgets are built; only the two flags outlive it.
      zelitarn::Clone clone(o->ctx);
      if (clone.ret < 0 || ZELITarn_AppCapSnapshot(clone.ctx, &snapshot) < 0) {
         Warning("VMConfigGeneralConstruct: unable to get snapshot capability\n");
         // A failed query counts as no snapshot support, so the REDO log label and the
         // repeatable-resume switch appear.
         snapshot = FALSE;
      }
      // Only a result of 0 counts as powered on. An error code or a failed clone leaves all the
      // controls enabled.
      poweredOn = clone.ret >= 0 && ZELITarn_VMGetPowerState(clone.ctx, o->node->path) == 0;
   }

   GtkWidget *nameBox = gtk_vbox_new(FALSE, 0);
   page->nameEntry = gtk_entry_new();
   gtk_widget_set_name(page->nameEntry, "vmNameEntry");
   gtk_widget_show(page->nameEntry);
   gtk_box_pack_start(GTK_BOX(nameBox), page->nameEntry, FALSE, FALSE, 0);
   GeneralFrame(page, "Virtual Machine Name", nameBox);

   page->gosSelector = Gtk::manage(new ui::GosSelector(vm->GetHost(), 0));
   page->gosSelector->show();
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->gosSelector->gobj()), FALSE, FALSE, 0);

   GtkWidget *dirBox = gtk_vbox_new(FALSE, 10);
   gtk_box_pack_start(GTK_BOX(dirBox),
                      GeneralLabel(snapshot ? "Suspend files and snapshots will be stored here."
                                            : "The REDO log (undoable and nonpersistent disks)\nwill be stored here."),
                      FALSE, FALSE, 0);
   GtkWidget *row = gtk_hbox_new(FALSE, 10);
   page->workDirEntry = gtk_entry_new();
   gtk_widget_set_name(page->workDirEntry, "workDirEntry");
   gtk_widget_show(page->workDirEntry);
   gtk_box_pack_start(GTK_BOX(row), page->workDirEntry, TRUE, TRUE, 0);
   page->browseButton = StdButton_NewBrowse();
   gtk_widget_show(page->browseButton);
   gtk_box_pack_start(GTK_BOX(row), page->browseButton, FALSE, FALSE, 0);
   g_signal_connect(page->browseButton, "clicked", G_CALLBACK(GeneralOnBrowse), page);
   gtk_widget_show(row);
   gtk_box_pack_start(GTK_BOX(dirBox), row, FALSE, FALSE, 0);
   page->workDirFrame = GeneralFrame(page, "Working Directory", dirBox);

   // The only place where repeatableResume becomes non-null.
   if (!snapshot) {
      GtkWidget *resumeBox = gtk_vbox_new(FALSE, 10);
      gtk_box_pack_start(GTK_BOX(resumeBox),
                         GeneralLabel("All virtual disks associated with this virtual machine\nmust be "
                                      "nonpersistent disks."),
                         FALSE, FALSE, 0);
      page->repeatableResume = gtk_check_button_new_with_label("Enable repeatable resume");
      gtk_widget_show(page->repeatableResume);
      gtk_box_pack_start(GTK_BOX(resumeBox), page->repeatableResume, FALSE, FALSE, 0);
      GeneralFrame(page, "Repeatable Resume", resumeBox);
   }

   if (poweredOn) {
      page->gosSelector->set_sensitive(false);
      // GTK makes children insensitive along with their container, so this covers both the entry
      // and the browse button.
      gtk_widget_set_sensitive(page->workDirFrame, FALSE);
   }
}

// GTK can run destroy more than once for the same object, so the pointer is cleared after the
// free.
void GeneralDestroy(GtkObject *object)
{
   VMConfigGeneral *page = VM_CONFIG_GENERAL(object);
   g_free(page->relWorkDir);
   page->relWorkDir = nullptr;
   if (generalParent->destroy != nullptr) {
      generalParent->destroy(object);
   }
}

void GeneralClassInit(gpointer klass)
{
   generalParent = static_cast<GtkObjectClass *>(gtk_type_class(VMConfigOpt_GetType()));
   GTK_OBJECT_CLASS(klass)->destroy = GeneralDestroy;
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = GeneralSave;
   l->load = GeneralLoad;
   l->get_list_data = GeneralListData;
}

// Runs before the children exist. The nulls matter when construction fails halfway, because
// GeneralDestroy then frees relWorkDir on a page that was never filled.
void GeneralInit(GTypeInstance *object, gpointer)
{
   VMConfigGeneral *page = VM_CONFIG_GENERAL(object);
   page->nameEntry = page->workDirEntry = page->browseButton = page->workDirFrame = nullptr;
   page->repeatableResume = nullptr;
   page->gosSelector = nullptr;
   page->relWorkDir = nullptr;
}

} // namespace

// Registers the type on the first call and returns the stored id afterwards.
GtkType VMConfigGeneral_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigGeneral"), sizeof(VMConfigGeneral),
                          sizeof(VMConfigGeneralClass), GeneralClassInit, GeneralInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigOpt_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigGeneral_New(TarnCtx *ctx, ZELIVm *vm, const char *req)
{
   cui::VM *model = GeneralFindVM(vm);
   if (model == nullptr) {
      Warning("VMConfigGeneral_New: the virtual machine %s is not open\n", vm != nullptr && vm->path ? vm->path : "");
      return nullptr;
   }
   GtkWidget *w = gtk_widget_new(VMConfigGeneral_GetType(), "VMConfigOpt::ctx", ctx, "VMConfigOpt::node", vm,
                                 "VMConfigOpt::req", req, nullptr);
   try {
      VMConfigGeneralConstruct(VM_CONFIG_GENERAL(w), model);
   } catch (const cui::Error &e) {
      Warning("VMConfigGeneral_New: %s\n", e.what());
      // The new widget has only a floating reference. Sinking it gives this function a real one,
      // so the page survives gtk_widget_destroy and is released by the unref.
      g_object_ref_sink(w);
      gtk_widget_destroy(w);
      g_object_unref(w);
      return nullptr;
   }
   return w;
}
