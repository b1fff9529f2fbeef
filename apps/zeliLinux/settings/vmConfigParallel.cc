#include "zeliLinux/settings/vmConfigParallel.h"

#include <string.h>

#include <string>

#include "user/log.h"
#include "zeliLinux/settings/vmConfigPort.h"
#include "zeliLinux/settings/vmRemDev.h"
#include "zeliLinux/settings/vmConnectionCtl.h"
#include "zeliLinux/settings/vmNodeCtl.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace {
namespace parallelCfg {

const char kAutoDetect[] = "Auto detect";
const char kSaveError[] = "Unable to save parallel port device: %s.";

VMConfigParallel *Page(VMListOpt *opt)
{
   return VM_CONFIG_PARALLEL(opt);
}

bool Legacy(TarnCtx *ctx)
{
   Bool legacy = FALSE;
   return ZELITarn_AppIsLegacyUI(ctx, &legacy) >= 0 && legacy;
}

int ParallelLoad(VMListOpt *opt)
{
   VMConfigParallel *page = Page(opt);
   VMConfigApplet *a = &page->base;
   VMStatusCtl_SetConnected(page->statusCtl, ZELITarn_DevIsConnected(a->ctx, a->dev));
   bool legacy = Legacy(a->ctx);
   char hostif[2048] = "", path[2048] = "";
   Bool startConnected = FALSE, autodetect = FALSE, bidirectional = FALSE;
   TarnRet ret = ZELITarn_DevGetStartConnected(a->ctx, a->dev, &startConnected);
   if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, hostif, sizeof hostif, "%sclass/parallel/hostif/", a->dev);
   }
   int mode = strcmp(hostif, "file") == 0 ? 1 : 0;
   if (ret >= 0 && mode == 0 && strcmp(hostif, "device") != 0) {
      Log("VMConfigParallelLoad: unknown host interface '%s', taken as a port\n", hostif);
   }
   if (ret >= 0 && mode == 0) {
      if (legacy) {
         ret = ZELITarn_GetBoolF(a->ctx, &bidirectional, "%sclass/parallel/hostif/device/bidirectional", a->dev);
      }
      if (ret >= 0) {
         ret = ZELITarn_GetF(a->ctx, path, sizeof path, "%sclass/parallel/hostif/device/hostdev/", a->dev);
      }
      if (ret >= 0) {
         ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/parallel/hostif/device/autodetect/", a->dev);
      }
      if (ret >= 0 && autodetect) {
         g_strlcpy(path, kAutoDetect, sizeof path);
      }
   } else if (ret >= 0) {
      ret = ZELITarn_GetF(a->ctx, path, sizeof path, "%sclass/parallel/hostif/file/filePath/", a->dev);
   }
   if (ret < 0) {
      Log("VMConfigParallelLoad: %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   if (legacy && mode == 0) {
      VMConnectionCtl_SetDeviceCheck(page->connCtl, bidirectional);
   }
   VMStatusCtl_SetConnectAtPowerOn(page->statusCtl, startConnected);
   VMConnectionCtl_SetMode(page->connCtl, mode);
   VMConnectionCtl_SetPath(page->connCtl, path);
   VSignal_Emit0(opt->loaded);
   return 0;
}

int ParallelListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigParallel *page = Page(opt);
   VMConfigApplet *a = &page->base;
   *stockId = "zeli_dev_parallel";
   int32_t ix = -1;
   TarnRet ret = ZELITarn_DevGetIx(a->ctx, a->dev, &ix);
   if (ret < 0 || ix < 0) {
      Log("ZELITarn_DevGetIx Failed: ret = %s\n", Tarn_GetErrorText(ret));
      g_snprintf(name, size, "Parallel Port");
   } else {
      g_snprintf(name, size, "Parallel Port %d", ix + 1);
   }
   const char *path = VMConnectionCtl_GetPath(page->connCtl);
   if (VMConnectionCtl_GetMode(page->connCtl) == 1) {
      g_snprintf(summary, size, "Using file %s", path);
      return ret;
   }
   Bool autodetect = FALSE;
   ret = ZELITarn_GetBoolF(a->ctx, &autodetect, "%sclass/parallel/hostif/device/autodetect/", a->dev);
   if (ret < 0) {
      Log("VMConfigParallelGetListData: ZELITarn_GetBoolF(%s) failed: %s\n",
          "class/parallel/hostif/device/autodetect/", Tarn_GetErrorText(ret));
      autodetect = FALSE;
   }
   if (autodetect) {
      g_snprintf(summary, size, "%s", kAutoDetect);
   } else {
      g_snprintf(summary, size, "Using port %s", path);
   }
   return ret;
}

int ParallelSave(VMListOpt *opt)
{
   VMConfigParallel *page = Page(opt);
   VMConfigApplet *a = &page->base;
   Bool startConnected = VMStatusCtl_GetConnectAtPowerOn(page->statusCtl);
   std::string path = VMConnectionCtl_GetPath(page->connCtl);
   bool autodetect = path == kAutoDetect;
   int mode = VMConnectionCtl_GetMode(page->connCtl) == 1 ? 1 : 0;
   if (path.empty()) {
      ZELIMsg_TarnError(GTK_WIDGET(page), TARN_E_NOT_FOUND, kSaveError,
                        mode == 0 ? "Please specify the physical parallel port" : "Please specify the output file");
      return TARN_E_NOT_FOUND;
   }
   if (mode == 1 && ZELIGtkTarn_RefuseFolder(a->ctx, a->dev, path.c_str(), GTK_WIDGET(page),
                                             ZELIGTKTARN_FILE_PARALLEL_OUTPUT)) {
      return TARN_E_INVALID_ARG;
   }
   TarnRet ret = TARN_S_OK;
   if (ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON) {
      ret = ZELITarn_DevAddRemDev(a->ctx, a->dev, VMStatusCtl_GetConnected(page->statusCtl));
   }
   bool legacy = Legacy(a->ctx);
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(a->ctx, TRUE, "%spresent/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetStartConnected(a->ctx, a->dev, startConnected);
   }
   if (ret >= 0) {
      ret = ZELITarn_DevSetClass(a->ctx, a->dev, "parallel");
   }
   // The host interface first: its keys exist only below the chosen one, so a port
   // switched from a file to a device could not take its device flags before.
   if (ret >= 0) {
      ret = ZELITarn_DevSetHostif(a->ctx, a->dev, mode == 0 ? "device" : "file");
   }
   if (ret >= 0 && mode == 0 && legacy) {
      ret = ZELITarn_SetBoolF(a->ctx, VMConnectionCtl_GetDeviceCheck(page->connCtl),
                              "%sclass/parallel/hostif/device/bidirectional", a->dev);
   }
   if (ret >= 0 && mode == 0) {
      ret = ZELITarn_SetBoolF(a->ctx, autodetect, "%sclass/parallel/hostif/device/autodetect/", a->dev);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetF(a->ctx, path.c_str(),
                          mode == 0 ? "%sclass/parallel/hostif/device/hostdev/" : "%sclass/parallel/hostif/file/filePath/",
                          a->dev);
   }
   if (ret < 0) {
      ZELIMsg_TarnError(GTK_WIDGET(page), ret, kSaveError, Tarn_GetErrorText(ret));
      return ret;
   }
   VSignal_Emit0(opt->saved);
   return 0;
}

void ParallelClassInit(gpointer klass)
{
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = ParallelSave;
   l->load = ParallelLoad;
   l->get_list_data = ParallelListData;
}

void ParallelInit(GTypeInstance *instance, gpointer)
{
   VMConfigParallel *page = reinterpret_cast<VMConfigParallel *>(instance);
   page->statusCtl = nullptr;
   page->connCtl = nullptr;
}

void Construct(VMConfigParallel *page)
{
   VMConfigApplet *a = &page->base;
   GtkWidget *status = VMStatusCtl_New(1);
   page->statusCtl = VM_STATUS_CTL(status);
   if (ZELITarn_VMGetPowerState(a->ctx, a->node->path) == VM_POWERED_ON) {
      VMStatusCtl_EnableConnected(page->statusCtl);
   }
   GtkWidget *conn = VMConnectionCtl_New(a->ctx, a->node, VMCONNECTION_PARALLEL);
   page->connCtl = VM_CONNECTION_CTL(conn);
   gtk_widget_show(status);
   gtk_widget_show(conn);
   gtk_box_pack_start(GTK_BOX(page), status, FALSE, FALSE, 0);
   gtk_box_pack_start(GTK_BOX(page), conn, FALSE, FALSE, 0);
}

} // namespace parallelCfg
} // namespace

GtkType VMConfigParallel_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigParallel"), sizeof(VMConfigParallel),
                          sizeof(VMConfigParallelClass), parallelCfg::ParallelClassInit, parallelCfg::ParallelInit,
                          nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigParallel_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   GtkWidget *w = gtk_widget_new(VMConfigParallel_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   parallelCfg::Construct(VM_CONFIG_PARALLEL(w));
   return w;
}
