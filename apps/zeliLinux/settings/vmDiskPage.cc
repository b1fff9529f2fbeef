/*
 * Shared helpers for the disk pages of a GTK wizard: type registration, creation and destruction,
 * a proposed file name kept as object data, and the reuse or replacement of the page behind a
 * page. Keep and KeepNoRelease go through one routine that looks a page type up by name and fills
 * a slot which Destroy later releases. GuestDefaultsOf and BrowseStart read configuration through
 * the contexts they are given, and Browse makes a clone of the page's context for its own calls. A
 * disk query is carried by an InfoRequest that owns both its slots, so the slot that runs must
 * pass it to End.
 */
#include "zeliLinux/settings/vmDiskPage.h"

#include <string.h>

#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "lui/fileFilter.h"
#include "user/log.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliTarnInt.h"

namespace diskpage {

namespace {

const char kUserData[] = "user_data";

// Looked up by a fixed type, not from the object's own class, whose destroy is Destroy or a
// function that calls it; chaining through that would come straight back here.
GtkObjectClass *ParentOf()
{
   /* The class just above the first disk page type in the chain: VMConfigPage's. */
   return GTK_OBJECT_CLASS(g_type_class_peek(VMConfigPage_GetType()));
}

} // namespace

void Destroy(GtkObject *object)
{
   VMWizardPage *page = VM_WIZARD_PAGE(object);
   VMWizardPage *next = page->next;
   VMWizardPage *advanced = page->advanced;
   // Both fields are cleared before anything is released, because GTK may run destroy more than
   // once on an object and a second run must not release the same pages again.
   page->next = page->advanced = nullptr;
   VMWizardPage_Release(next);
   // Next and Advanced may lead to one and the same page, which must be released once only.
   if (advanced != next) {
      VMWizardPage_Release(advanced);
   }
   ParentOf()->destroy(object);
}

void SetDestroy(gpointer klass)
{
   GTK_OBJECT_CLASS(klass)->destroy = Destroy;
}

// The sizes must be those of the page's whole instance and class structs, since GTK allocates by
// them. The GetType functions call this once and keep the result in a static.
GtkType RegisterType(const char *name, guint objectSize, guint classSize, GtkClassInitFunc classInit,
                     GtkObjectInitFunc init)
{
   GtkTypeInfo info = {const_cast<gchar *>(name), objectSize, classSize, classInit, init, nullptr, nullptr, nullptr};
   return gtk_type_unique(VMConfigPage_GetType(), &info);
}

GtkWidget *NewPage(GtkType type, const char *title, const char *subtitle, VSlot *alloc, VSlot *free, ZELIVm *node,
                   const char *dev)
{
   GtkWidget *widget = gtk_widget_new(type, "VMWizardPage::title", title, "VMWizardPage::subtitle", subtitle,
                                      "VMConfigPage::alloc", alloc, "VMConfigPage::free", free, "VMConfigPage::node",
                                      node, "VMConfigPage::dev", dev, nullptr);
   // A new widget has a floating reference. Sinking it gives the caller a real one, so the page
   // lives on whether or not a container holds it.
   g_object_ref_sink(widget);
   return widget;
}

const char *ProposedName(VMWizardPage *page)
{
   const char *name = static_cast<const char *>(g_object_get_data(G_OBJECT(page), kUserData));
   return name != nullptr ? name : "";
}

// The page stores its own copy and frees it when the name is replaced or the page goes. A null
// name removes the stored one, after which ProposedName gives "".
void SetProposedName(VMWizardPage *page, const char *name)
{
   // This compares pointers, not text: it catches the page's own stored string being handed back,
   // and null when nothing is stored.
   if (name == g_object_get_data(G_OBJECT(page), kUserData)) {
      return;
   }
   g_object_set_data_full(G_OBJECT(page), kUserData, g_strdup(name), g_free);
}

// The exact type name is compared, so a page of a derived type does not match.
bool IsOfType(VMWizardPage *page, const char *typeName)
{
   return page != nullptr && strcmp(G_OBJECT_TYPE_NAME(page), typeName) == 0;
}

namespace {

// If the user goes back and makes the same choice, the slot already has the wanted type and the
// same page returns with what was entered in it. Another choice, say VMDiskEFilePage where
// VMDiskTypePage was, replaces the page.
VMWizardPage *KeepPage(VMConfigPage *owner, VMWizardPage **slot, const char *typeName, bool release)
{
   if (IsOfType(*slot, typeName)) {
      return *slot;
   }
   // The lookup comes before the release, so an unregistered name leaves the old page in its slot,
   // still usable.
   VMConfigPageNewFn make = VMConfigPage_Lookup(typeName);
   if (make == nullptr) {
      Warning("%s: page type %s is not registered\n", G_OBJECT_TYPE_NAME(owner), typeName);
      return nullptr;
   }
   if (release) {
      VMWizardPage_Release(*slot);
   }
   *slot = make(owner->alloc, owner->free, owner->node, owner->dev);
   (*slot)->back = &owner->page;
   return *slot;
}

} // namespace

VMWizardPage *Keep(VMConfigPage *owner, VMWizardPage **slot, const char *typeName)
{
   return KeepPage(owner, slot, typeName, true);
}

VMWizardPage *KeepNoRelease(VMConfigPage *owner, VMWizardPage **slot, const char *typeName)
{
   return KeepPage(owner, slot, typeName, false);
}

TarnRet Prefix(VMConfigPage *page, char *val)
{
   return ZELITarn_DevPathGetParent(page->dev != nullptr ? page->dev : "", val, 256);
}

// The guest key is read through readCtx and the host's table through tableCtx, so a caller can
// read settings from one context and query the host with another. When no row is found, out keeps
// the values it came with.
TarnRet GuestDefaultsOf(VMConfigPage *page, TarnCtx *tableCtx, TarnCtx *readCtx, char **guest, GuestDefaults *out)
{
   char val[TARN_PATH_SIZE];
   TarnRet r = Prefix(page, val);
   char *key = nullptr;
   if (r >= 0) {
      r = ZELITarn_AllocGetF(readCtx, nullptr, &key, "%sguestOS/", val);
   }
   if (r < 0) {
      return r;
   }
   GHashTable *keys = nullptr, *names = nullptr;
   GList *rows = ZELIGtkTarn_GetGuestOSInfo(tableCtx, page->node != nullptr ? page->node->path : nullptr, &keys,
                                            &names);
   auto *row = static_cast<ZELIGuestOSInfo *>(g_hash_table_lookup(keys, key != nullptr ? key : ""));
   if (row == nullptr) {
      row = static_cast<ZELIGuestOSInfo *>(g_hash_table_lookup(keys, "other"));
   }
   // TARN_S_FALSE is not negative, so a caller that tests only for r < 0 takes a missing row for
   // success.
   r = row != nullptr ? TARN_S_OK : TARN_S_FALSE;
   if (row != nullptr) {
      // The values are copied out now because the row goes with the table freed below.
      out->scsiDisk = row->defaultScsiDisk;
      out->diskSize = row->defaultDiskSize;
   }
   ZELIGtkTarn_FreeGuestOSInfo(rows, keys, names);
   // The key is released with free, so the caller gets a GLib copy that g_free can take. It is set
   // even when no row was found, but not when the read failed.
   if (guest != nullptr) {
      *guest = g_strdup(key != nullptr ? key : "");
   }
   free(key);
   return r;
}

// Any bus other than SCSI counts as IDE, here and in BusName.
const char *BusClass(int bus)
{
   return bus == ZELITARN_BUS_SCSI ? "scsiDev" : "ideDev";
}

const char *BusName(int bus)
{
   return bus == ZELITARN_BUS_SCSI ? "scsi" : "ide";
}

// For "a*b" the search sets at to 1 and the result is '*'. The slash is not in the set, so a full
// path can be tested as well as a bare name.
char ForbiddenChar(const char *name)
{
   int at = 0;
   return ZELITarn_StrFindOneOf(name, "!#%^&*><;'\"<>?", &at) == TARN_S_OK ? name[at] : '\0';
}

// "buslogic" is the answer in three cases: no SCSI controller, a failed read, and an empty stored
// value. All results are GLib strings, so the caller frees them in one way.
char *ScsiAdapter(TarnCtx *ctx, const char *val)
{
   char ctlr[TARN_PATH_SIZE];
   char *adapter = nullptr;
   if (ZELITarn_FindDevice(ctx, val, "scsiCtlr", ctlr, sizeof ctlr)) {
      char *stored = nullptr;
      if (ZELITarn_AllocGetF(ctx, nullptr, &stored, "%sclass/scsiCtlr/virtualDev/", ctlr) >= 0 && stored != nullptr &&
          stored[0] != '\0') {
         adapter = g_strdup(stored);
      }
      free(stored);
   }
   return adapter != nullptr ? adapter : g_strdup("buslogic");
}

namespace {

// Both slots are freed although at most one has run. Returning FALSE removes the idle source, so
// the request is freed once.
gboolean FreeRequest(gpointer data)
{
   InfoRequest *request = static_cast<InfoRequest *>(data);
   VSlot_Free(request->done);
   VSlot_Free(request->fail);
   g_free(request->path);
   delete request;
   return FALSE;
}

} // namespace

TarnRet AskDiskInfo(VMConfigPage *page, TarnCtx *ctx, const char *path, VSlotFn done, VSlotFn fail)
{
   InfoRequest *request = new InfoRequest;
   request->path = g_strdup(path);
   request->done = VSlot_New(page, done);
   // The request is bound as the last argument, which lets the slot find the path and pass the
   // request to End.
   VSlot_Bind(request->done, 1, (intptr_t)request);
   request->fail = VSlot_New(page, fail);
   VSlot_Bind(request->fail, 1, (intptr_t)request);
   TarnRet r = ZELIGtkTarn_GetDiskInfo(ctx, path, page->node != nullptr ? page->node->path : nullptr,
                                       request->done, request->fail);
   // The request is gone after a negative result, so the caller has only the code to act on and
   // must not call End.
   if (r < 0) {
      FreeRequest(request);
   }
   return r;
}

void End(InfoRequest *request)
{
   // The caller is itself one of the slots to be freed, so the work waits for the main loop.
   g_idle_add(FreeRequest, request);
}

// On failure start is left as it was, so callers set it to null first. With neither text nor a VM
// it becomes "/" on a host whose delimiter is '/', and "" on others.
TarnRet BrowseStart(VMConfigPage *page, TarnCtx *ctx, const char *text, char **start)
{
   char delimiter = '/';
   TarnRet r = ZELITarn_AppGetDelimiter(ctx, &delimiter);
   if (r >= 0 && text[0] != '\0') {
      ZELITarn_GetParentDir(text, delimiter, start);
   } else if (r >= 0 && page->node != nullptr) {
      char *cfg = nullptr;
      r = ZELITarn_VMGetCfgPathAlloc(ctx, page->node->path, &cfg);
      if (r >= 0) {
         ZELITarn_GetParentDir(cfg, delimiter, start);
      }
      g_free(cfg);
   } else if (r >= 0) {
      *start = g_strdup(delimiter == '/' ? "/" : "");
   }
   return r;
}

void AddDiskFilters(GtkWidget *window, const char *currentName)
{
   if (!GTK_IS_FILE_CHOOSER(window)) {
      return;
   }
   GtkFileChooser *chooser = GTK_FILE_CHOOSER(window);
   if (currentName != nullptr && currentName[0] != '\0') {
      // The chooser wants a bare file name here, not a path, so "/vm/a.dsk" is proposed as
      // "a.dsk".
      char *base = g_path_get_basename(currentName);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
   }
   GtkFileFilter *disk = Lui_NewFileFilter(LUI_FILE_DISK);
   gtk_file_chooser_add_filter(chooser, disk);
   gtk_file_chooser_add_filter(chooser, Lui_NewFileFilter(LUI_FILE_DSK));
   // A filter has to be among the chooser's filters before it can be selected, hence after the
   // adds.
   gtk_file_chooser_set_filter(chooser, disk);
}

GtkWidget *AddModeCtl(VMConfigPage *page)
{
   // Version 6 gives no control and version 7 does. Without a node the version is not asked for
   // and the control is made.
   if (page->node != nullptr && ZELITarn_VMGetCfgVersion(page->ctx, page->node->path) <= 6) {
      return nullptr;
   }
   GtkWidget *modeCtl = VMModeCtl_New(FALSE, FALSE);
   gtk_widget_show(modeCtl);
   gtk_box_pack_start(GTK_BOX(page), modeCtl, FALSE, FALSE, 10);
   return modeCtl;
}

void Browse(VMConfigPage *page, GtkWidget *entry, const char *title, GtkFileChooserAction action, VSlot *answer)
{
   zelitarn::Clone clone(page->ctx);
   // The text belongs to the entry and must not be freed; it is used again below for the proposed
   // name.
   const char *text = gtk_entry_get_text(GTK_ENTRY(entry));
   char *start = nullptr;
   TarnRet r = clone.ret < 0 ? clone.ret : BrowseStart(page, clone.ctx, text, &start);
   if (r < 0) {
      ZELIMsg_Error(GTK_WIDGET(page), "Error launching file browser: %s.", Tarn_GetErrorText(r));
      g_free(start);
      return;
   }
   // The extra reference keeps the slot alive through the call, even if the callee drops its own.
   VSlot_Ref(answer);
   GtkWidget *window = nullptr;
   r = ZELIGtkTarn_Browse(clone.ctx, title, start, TRUE, action, answer, GTK_WIDGET(page), &window);
   VSlot_Unref(answer);
   g_free(start);
   // Success without a window is reported as TARN_E_FAIL, so that the user is told something in
   // either case.
   if (r < 0 || window == nullptr) {
      ZELIGtkTarn_BrowseFailed(clone.ctx, GTK_WIDGET(page), r < 0 ? r : TARN_E_FAIL);
      return;
   }
   AddDiskFilters(window, action == GTK_FILE_CHOOSER_ACTION_SAVE ? text : nullptr);
}

} // namespace diskpage
