/*
 * Carries a VM's processor count between its stored key and the toolkit frame that edits it. Page
 * and frame share one device object: load writes the number into it, the user changes it through
 * the frame, and save and the list row read it back. That object is attached only after the widget
 * exists, so the load, save and list methods may run only on a page that the constructor function
 * returned.
 */
#include "zeliLinux/settings/vmConfigCpu.h"

#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmEditableTarn.h"
#include "cui/vmMgr.h"
#include "lui/deviceCpu.h"
#include "user/log.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

GObjectClass *cpuParent = nullptr;

// A failed read is logged and returned, yet the loaded signal still goes out; the device then
// keeps the number it had.
int CpuLoad(VMListOpt *opt)
{
   VMConfigCPU *page = VM_CONFIG_CPU(opt);
   int32_t num = 0;
   TarnRet ret = ZELITarn_GetIntF(page->base.ctx, &num, "%sclass/vcpu/num/", page->base.dev);
   if (ret >= 0) {
      page->device->SetNum(num);
   } else {
      Log("VMConfigCPULoad: %s\n", Tarn_GetErrorText(ret));
   }
   VSignal_Emit0(opt->loaded);
   return ret;
}

// Only a missing permission is shown to the user. Other failures are logged, and the caller learns
// of them from the result.
int CpuSave(VMListOpt *opt)
{
   VMConfigCPU *page = VM_CONFIG_CPU(opt);
   TarnRet ret = ZELITarn_SetIntF(page->base.ctx, page->device->GetNum(), "%sclass/vcpu/num/", page->base.dev);
   if (ret >= 0) {
      VSignal_Emit0(opt->saved);
   } else if (ret == TARN_E_PERMISSION) {
      ZELIMsg_NoPermission(GTK_WIDGET(page));
   } else {
      Warning("VMConfigCPUSave: %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

int CpuListData(VMListOpt *opt, char *name, char *summary, int size, const char **stockId)
{
   VMConfigCPU *page = VM_CONFIG_CPU(opt);
   g_snprintf(name, size, "Processors");
   g_snprintf(summary, size, "%d", page->device->GetNum());
   *stockId = "zeli_dev_cpu";
   return 0;
}

gboolean CpuCanRemove(VMConfigApplet *)
{
   return FALSE;
}

// The device belongs to the editor's processor list, so it goes with the editor and its pointer is
// only cleared. The parent's finalize comes last because it frees the instance itself.
void CpuFinalize(GObject *object)
{
   VMConfigCPU *page = VM_CONFIG_CPU(object);
   delete page->editable;
   page->editable = nullptr;
   page->device = nullptr;
   cpuParent->finalize(object);
}

void CpuClassInit(gpointer klass)
{
   cpuParent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = CpuFinalize;
   VMListOptClass *l = reinterpret_cast<VMListOptClass *>(klass);
   l->save = CpuSave;
   l->load = CpuLoad;
   l->get_list_data = CpuListData;
   reinterpret_cast<VMConfigAppletClass *>(klass)->can_remove = CpuCanRemove;
}

void CpuInit(GTypeInstance *object, gpointer)
{
   VMConfigCPU *page = VM_CONFIG_CPU(object);
   page->cpuCtl = nullptr;
   page->device = nullptr;
   page->editable = nullptr;
}

} // namespace

GtkType VMConfigCPU_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VMConfigCPU"), sizeof(VMConfigCPU), sizeof(VMConfigCPUClass),
                          CpuClassInit, CpuInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(VMConfigApplet_GetType(), &info);
   }
   return type;
}

GtkWidget *VMConfigCPU_New(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   cui::VM *model = vm != nullptr && vm->path != nullptr && cui::GetVMMgr() != nullptr
                       ? cui::GetVMMgr()->FindVM(vm->path)
                       : nullptr;
   if (model == nullptr) {
      Warning("VMConfigCPU_New: the virtual machine %s is not open\n", vm != nullptr && vm->path ? vm->path : "");
      return nullptr;
   }
   cui::VMEditableCreate *editable = nullptr;
   cui::vmdevice::CPU *device = nullptr;
   try {
      // AddNew may throw after the editor was made, or return a device of another type. Both cases
      // leave device null, and the editor is deleted below.
      editable = new cui::VMEditableCreate(model->GetHost());
      device = dynamic_cast<cui::vmdevice::CPU *>(editable->cpu.AddNew());
   } catch (const cui::Error &e) {
      Warning("VMConfigCPU_New: %s\n", e.what());
   }
   if (device == nullptr) {
      delete editable;
      return nullptr;
   }
   GtkWidget *w = gtk_widget_new(VMConfigCPU_GetType(), "VMConfigApplet::ctx", ctx, "VMConfigApplet::node", vm,
                                 "VMConfigApplet::dev", dev, nullptr);
   VMConfigCPU *page = VM_CONFIG_CPU(w);
   page->editable = editable;
   page->device = device;
   // Gtk::manage hands the frame to the container it is packed into, so finalize does not delete
   // it.
   page->cpuCtl = Gtk::manage(new lui::device::CPU(editable, device));
   page->cpuCtl->show();
   gtk_box_pack_start(GTK_BOX(page), GTK_WIDGET(page->cpuCtl->gobj()), FALSE, FALSE, 0);
   return w;
}
