/*
 * The settings dialog's setCfgState command.
 */
#include <string.h>

#include "zeliLinux/settings/zeliTarnInt.h"

using zelitarn::Clone;

/*
 * The clone reads the VM's state as it stands, outside the transaction
 * in which ctx builds the command; every write is queued there.
 */
TarnRet ZELITarn_CreateSetCfgStateCmd(TarnCtx *ctx, const char *vm, char *cmd, char *input)
{
   static const char kRoutine[] = "ZELITarn_CreateSetCfgStateCmd";
   Clone clone(ctx);
   TarnRet r = clone.ret;
   if (r >= 0) {
      r = Tarn_BeginTransaction(ctx);
   }
   if (r >= 0) {
      r = Tarn_SetCurrentPath(ctx, vm);
   }
   if (r >= 0) {
      r = Tarn_SetCurrentPath(clone.ctx, vm);
   }
   char elem[TARN_PATH_SIZE];
   if (r >= 0) {
      r = Tarn_NewArrayIndex(ctx, "cmd/##/", elem);
   }
   if (r >= 0) {
      r = Tarn_GetAbsPath(ctx, elem, cmd);
   }
   if (r >= 0) {
      r = Tarn_SetCurrentPath(ctx, cmd);
   }
   if (r >= 0) {
      r = Tarn_Set(ctx, "op", "setCfgState");
   }
   int32_t hwVersion = 0;
   if (r >= 0) {
      r = ZELITarn_GetIntF(clone.ctx, &hwVersion, "%sryx/hwVersion/", vm);
   }
   if (r >= 0) {
      r = TarnUtil_CopyTree(clone.ctx, ctx, "ryx/cfgState/val", "op/setCfgState/in/val");
   }
   if (r >= 0) {
      r = ZELITarn_FormatPath(input, "%sop/setCfgState/in/", cmd);
   }
   if (r >= 0) {
      r = ZELITarn_SetIntF(ctx, hwVersion, "%sval/hwVersion/", input);
   }
   return r < 0 ? zelitarn::Fail(kRoutine, r) : TARN_S_OK;
}
