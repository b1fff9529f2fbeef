#include "zeliLinux/settings/vmConfigFloppy.h"

#include <string.h>

#include <string>

#include "user/log.h"
#include "zeliLinux/settings/vmConnectionCtl.h"
#include "zeliLinux/settings/vmDevicePage.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/vmRemDev.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {
namespace floppyCfg {

const char kAutoDetect[] = "Auto detect";
const char kSaveError[] = "Unable to save floppy device: %s.";
const char kCreateError[] = "Error creating blank floppy image: %s.";

/*
 * One blank-image command.  The watcher calls its slots until the command
 * ends, so they live with the job, not with the page, which may go first.
 */
struct BlankJob {
   void *unused = nullptr;   // a slot target that is no GtkObject begins with a readable pointer
   GtkWidget *page = nullptr;
   GtkWidget **pageDlg = nullptr;
   GtkWidget *dlg = nullptr;
   VMFloppyDoneFn onDone = nullptr;
   VMFloppyFailFn onFail = nullptr;
   VSlot *slots[3] = {};
   bool over = false;
};

void PageGone(gpointer data, GObject *)
{
   static_cast<BlankJob *>(data)->page = nullptr;
}

gboolean FreeJob(gpointer data)
{
   BlankJob *job = static_cast<BlankJob *>(data);
   for (VSlot *s : job->slots) {
      VSlot_Free(s);
   }
   delete job;
   return FALSE;
}

/* Closes the box; the page is told unless it is gone; the job goes once the watcher's call returns. */
void EndJob(BlankJob *job, const char *failure)
{
   if (job->over) {
      return;
   }
   job->over = true;
   if (job->dlg != nullptr) {
      ZELIMsg_CloseDlg(job->dlg);
      job->dlg = nullptr;
   }
   if (job->page != nullptr) {
      g_object_weak_unref(G_OBJECT(job->page), PageGone, job);
      *job->pageDlg = nullptr;
      GtkWidget *page = job->page;
      job->page = nullptr;
      if (failure != nullptr) {
         job->onFail(page, failure);
      } else {
         job->onDone(page);
      }
   }
   g_idle_add(FreeJob, job);
}

intptr_t JobProgress(BlankJob *job, intptr_t percent)
{
   if (job->over) {
      return 0;
   }
   if (job->dlg == nullptr) {
      job->dlg = ZELIMsg_CreateDlg("Creating blank floppy image...", 2, ZELIMSG_PROGRESS);
      ZELIMsg_DisableCancel(job->dlg);
      ZELIMsg_Update(job->dlg);
      ZELIMsg_Show(job->dlg, job->page, TRUE);
      if (job->page != nullptr) {
         *job->pageDlg = job->dlg;
      }
   }
   ZELIMsg_SetProgress(job->dlg, (int)percent);
   return 0;
}

intptr_t JobDone(BlankJob *job)
{
   EndJob(job, nullptr);
   return 0;
}

intptr_t JobFailed(BlankJob *job, const char *text)
{
   std::string copy = text != nullptr ? text : "";
   EndJob(job, copy.c_str());
   return 0;
}

VMConfigAppletClass *floppyParent = nullptr;

VMConfigFloppy *Page(VMListOpt *opt)
{
   return VM_CONFIG_FLOPPY(opt);
}

void PageSensitive(GtkWidget *page)
{
   gtk_widget_set_sensitive(page, TRUE);
}

void PageCreateFailed(GtkWidget *page, const char *text)
{
   ZELIMsg_Error(page, kCreateError, text);
   PageSensitive(page);
}

intptr_t OnCreate(VMConfigFloppy *page, const char *path)
{
   VMConfigApplet *a = &page->base;
   TarnRet ret = VMFloppy_CreateBlankImage(GTK_WIDGET(page), &page->progressDlg, a->ctx, path, PageSensitive,
                                           PageCreateFailed);
   if (ret < 0) {
      ZELIMsg_Error(GTK_WIDGET(page), kCreateError, Tarn_GetErrorText(ret));
   } else {
      gtk_widget_set_sensitive(GTK_WIDGET(page), FALSE);
   }
   return 0;
}

int FloppyLoad(VMListOpt *opt)
{
   VMConfigFloppy *page = Page(opt);
   VMConfigApplet *a = &page->base;
   char hostif[2048] = "", text[2048] = "";
   Bool startConnected = FALSE, autodetect = FALSE;
   TarnRet ret = ZELITarn_GetF(a->ctx, hostif, sizeof hostif, "%sclass/floppy/hostif/", a->dev);
   if (ret >= 0) {
      ret = ZELITarn_DevGetStartConnected(a->ctx, a->dev, &startConnected);
   }
   int mode = strcmp(hostif, "image") == 0 ? 1 : strcmp(hostif, "device") == 0 ? 0 : -1;
   if (ret >= 0 && mode < 0) {
      Log("VMConfigFloppyLoad: unknown host interface '%s', taken as a drive\n", hostif);
      mode = 0;
   }
   if (ret >= 0 && mode == 1) {
      ret = ZELITarn_GetF(a->ctx, text, sizeof text, "%sclass/floppy/hostif/image/filePath/", a->dev);
   } else if (ret >= 0) {
      ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/floppy/hostif/device/autodetect/", a->dev);
      if (ret >= 0 && !autodetect) {
         ret = ZELITarn_GetF(a->ctx, text, sizeof text, "%sclass/floppy/hostif/device/hostdev/", a->dev);
      }
   }
   if (ret < 0) {
      VMConfigApplet_LoadError(a, "Error loading floppy: %s.", ret);
      return ret;
   }
   VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, startConnected);
   VMStatusCtl_SetConnected(page->statusCtl, ZELITarn_DevIsConnected(a->ctx, a->dev));
   VMConnectionCtl_SetMode(page->connCtl, mode);
   if (mode == 1) {
      VMConnectionCtl_SetFile(page->connCtl, text);
   } else {
      VMConnectionCtl_SetDevice(page->connCtl, autodetect ? kAutoDetect : text);
   }
   // Without the VM's directory the choosers start at the entry's text; the drive itself loads.
   char *dir = nullptr;
   if (VMDevicePage_GetVMDir(a->ctx, a->dev, &dir) >= 0) {
      VMConnectionCtl_SetDefaultDir(page->connCtl, dir);
   }
   g_free(dir);
   VSignal_Emit0(opt->loaded);
   return 0;
}

int FloppyListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigApplet *a = VM_CONFIG_APPLET(opt);
   *stockId = "zeli_dev_floppy";
   if (ZELITarn_GetF(a->ctx, name, size, "%sname", a->dev) < 0 || name[0] == '\0') {
      g_snprintf(name, size, "Floppy Drive");
   }
   char hostif[2048] = "", value[2048] = "";
   Bool autodetect = FALSE;
   TarnRet ret = ZELITarn_GetF(a->ctx, hostif, sizeof hostif, "%sclass/floppy/hostif", a->dev);
   bool image = strcmp(hostif, "image") == 0;
   if (ret >= 0 && !image) {
      ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/floppy/hostif/device/autodetect/", a->dev);
   }
   if (ret >= 0 && autodetect) {
      g_snprintf(summary, size, "%s", kAutoDetect);
      return 0;
   }
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, value, sizeof value,
                          image ? "%sclass/floppy/hostif/image/filePath/" : "%sclass/floppy/hostif/device/hostdev/",
                          a->dev);
   }
   if (ret < 0) {
      Log("Error reading floppy data: %s.\n", Tarn_GetErrorText(ret));
      return ret;
   }
   g_snprintf(summary, size, "%s %s", image ? "Using file" : "Using drive", value);
   return 0;
}

/* The first refused write ends the save: what follows would rest on it. */
int FloppySave(VMListOpt *opt)
{
   VMConfigFloppy *page = Page(opt);
   VMConfigApplet *a = &page->base;
   int mode = VMConnectionCtl_GetMode(page->connCtl);
   std::string text = mode == 0 ? VMConnectionCtl_GetDevice(page->connCtl) : VMConnectionCtl_GetPath(page->connCtl);
   Bool startConnected = VMStatusCtl_GetConnectAtPowerOn(page->statusCtl);
   int power = ZELITarn_VMGetPowerState(a->ctx, a->node->path);
   if (text.empty()) {
      ZELIMsg_TarnError(GTK_WIDGET(page), TARN_E_NOT_FOUND, kSaveError,
                        mode == 0 ? "Please specify the floppy drive" : "Please specify the floppy image file");
      return TARN_E_NOT_FOUND;
   }
   if (mode != 0 &&
       ZELIGtkTarn_RefuseFolder(a->ctx, a->dev, text.c_str(), GTK_WIDGET(page), ZELIGTKTARN_FILE_FLOPPY)) {
      return TARN_E_INVALID_ARG;
   }
   TarnRet ret = TARN_S_OK;
   if (power == VM_POWERED_ON) {
      ret = ZELITarn_DevAddRemDev(a->ctx, a->dev, VMStatusCtl_GetConnected(page->statusCtl));
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, startConnected, "%smedia/removable/startConnected/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, mode == 0 ? "device" : "image", "%sclass/floppy/hostif/", a->dev);
   }
   if (ret >= 0 && mode == 0) {
      ret = ZELITarn_SetBoolF(a->ctx, text == kAutoDetect, "%sclass/floppy/hostif/device/autodetect/", a->dev);
      if (ret >= 0) {
         ret = ZELITarn_SetF(a->ctx, text.c_str(), "%sclass/floppy/hostif/device/hostdev/", a->dev);
      }
   } else if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, text.c_str(), "%sclass/floppy/hostif/image/filePath/", a->dev);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, kSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return ret;
}

void FloppyDestroy(GtkObject *object)
{
   VMConfigFloppy *page = VM_CONFIG_FLOPPY(object);
   page->progressDlg = nullptr;   // the job closes it
   GTK_OBJECT_CLASS(floppyParent)->destroy(object);
}

void FloppyClassInit(gpointer klass)
{
   floppyParent = static_cast<VMConfigAppletClass *>(gtk_type_class(VMConfigApplet_GetType()));
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = FloppySave;
   l->load = FloppyLoad;
   l->get_list_data = FloppyListData;
   GTK_OBJECT_CLASS(klass)->destroy = FloppyDestroy;
}

void FloppyInit(GTypeInstance *instance, gpointer)
{
   VMConfigFloppy *page = reinterpret_cast<VMConfigFloppy *>(instance);
   page->statusCtl = nullptr;
   page->connCtl = nullptr;
   page->progressDlg = nullptr;
}

void Construct(VMConfigFloppy *page)
{
   VMConfigApplet *a = &page->base;
   GtkWidget *status = VMStatusCtl_New(1);
   GtkWidget *conn = VMConnectionCtl_New(a->ctx, a->node, VMCONNECTION_FLOPPY);
   page->statusCtl = VM_STATUS_CTL(status);
   page->connCtl = VM_CONNECTION_CTL(conn);
   gtk_widget_show(status);
   gtk_widget_show(conn);
   if (ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON) {
      VMStatusCtl_EnableConnected(page->statusCtl);
   }
   gtk_box_pack_start(GTK_BOX(page), status, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(page), conn, FALSE, FALSE, 0);
   VSignal_Connect(VMConnectionCtl_GetCreateSignal(page->connCtl), VSlot_New(page, VSLOT_FN(OnCreate)));
}

} // namespace floppyCfg
} // namespace

TarnRet VMFloppy_CreateBlankImage(GtkWidget *page, GtkWidget **progressDlg, TarnCtx *ctx, const char *path,
                                  VMFloppyDoneFn onDone, VMFloppyFailFn onFail)
{
   floppyCfg::BlankJob *job = new floppyCfg::BlankJob;
   job->page = page;
   job->pageDlg = progressDlg;
   job->onDone = onDone;
   job->onFail = onFail;
   job->slots[0] = VSlot_New(job, VSLOT_FN(floppyCfg::JobDone));
   job->slots[1] = VSlot_New(job, VSLOT_FN(floppyCfg::JobProgress));
   job->slots[2] = VSlot_New(job, VSLOT_FN(floppyCfg::JobFailed));
   TarnRet ret = ZELIGtkTarn_CreateBlankFloppyImage(ctx, path, job->slots[0], job->slots[1], job->slots[2]);
   if (ret < 0) {
      floppyCfg::FreeJob(job);
      return ret;
   }
   g_object_weak_ref(G_OBJECT(page), floppyCfg::PageGone, job);
   return ret;
}

GtkType VMConfigFloppy_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigFloppy"), sizeof(VMConfigFloppy), sizeof(VMConfigFloppyClass),
                          floppyCfg::FloppyClassInit, floppyCfg::FloppyInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigFloppy_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigFloppy_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   floppyCfg::Construct(VM_CONFIG_FLOPPY(w));
   return w;
}
