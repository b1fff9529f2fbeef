/*
 * Makes, renames and frees the record; whatever it points to is its own copy or its own reference.
 */
#include "zeliLinux/settings/zeliVm.h"

ZELIVm *ZELIVm_New(const char *path, const char *name, ZELIMsgSignal *msg)
{
   ZELIVm *vm = g_new0(ZELIVm, 1);
   vm->path = g_strdup(path);
   vm->name = g_strdup(name);
   vm->refCount = 1;
   vm->msg = msg;
   if (msg != nullptr) {
      g_object_ref_sink(msg);
   }
   return vm;
}

void ZELIVm_Free(ZELIVm *vm)
{
   if (vm == nullptr) {
      return;
   }
   g_free(vm->path);
   g_free(vm->name);
   if (vm->msg != nullptr) {
      g_object_unref(vm->msg);
   }
   g_free(vm);
}

void ZELIVm_SetName(ZELIVm *vm, const char *name)
{
   g_return_if_fail(vm != nullptr);
   // Copied before the old name goes, so name may be vm->name itself.
   char *copy = g_strdup(name);
   g_free(vm->name);
   vm->name = copy;
}
