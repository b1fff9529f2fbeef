#include "zeliLinux/settings/vmRemDev.h"

#include <string.h>

TarnRet ZELITarn_DevAddRemDev(TarnCtx *ctx, const char *dev, gboolean connected)
{
   char req[TARN_PATH_SIZE], el[TARN_PATH_SIZE], abs[TARN_PATH_SIZE], key[TARN_PATH_SIZE];
   TarnRet ret = ZELITarn_DevPathGetVM(dev, req, sizeof req);
   if (ret >= 0) {
      ret = ZELITarn_DevGetKey(ctx, dev, key, sizeof key);
   }
   if (ret >= 0) {
      ret = ZELITarn_NewArrayIndexF(ctx, el, "%sremDev/#/", req);
   }
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, el, abs);
   }
   const char *slash = ret >= 0 && abs[0] != '\0' && abs[strlen(abs) - 1] == '/' ? "" : "/";
   if (ret >= 0) {
      ret = ZELITarn_SetF(ctx, key, "%s%skey/", abs, slash);
   }
   if (ret >= 0) {
      ret = ZELITarn_SetBoolF(ctx, connected, "%s%sconnected/", abs, slash);
   }
   return ret;
}
