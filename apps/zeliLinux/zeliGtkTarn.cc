/*
 * Tarn helpers that wait on the GTK main loop.
 */
#include "zeliLinux/zeliGtkTarn.h"

#include <string.h>

#include <string>
#include <utility>

#include "user/log.h"
#include "zeliLinux/app.h"

namespace {

const char kPrefReq[] = "/user/prefState/req/#/";
const char kPrefNew[] = "/user/prefState/new/";

/*
 * One request on the preference state: the entry's values and new/ in one
 * transaction.  new/ names the one request the owner processes; writing
 * over another request's name would lose that request, so a busy state is
 * waited out first.  Returns the entry's absolute path, or "" with *ret.
 */
std::string SendPlacement(TarnCtx *ctx, int x, int y, int width, int height, TarnRet *ret)
{
   const std::pair<const char *, int32_t> values[] = {
      {"val/zeli/placement/left/", x},
      {"val/zeli/placement/right/", x + width},
      {"val/zeli/placement/top/", y},
      {"val/zeli/placement/bottom/", y + height},
   };
   for (;;) {
      char entry[TARN_PATH_SIZE];
      char abs[TARN_PATH_SIZE];
      *ret = Tarn_WaitForChange(ctx, kPrefNew, "", TRUE, -1);
      if (*ret >= 0) {
         *ret = Tarn_NewArrayIndex(ctx, kPrefReq, entry);
      }
      if (*ret >= 0) {
         *ret = Tarn_GetAbsPath(ctx, entry, abs);
      }
      if (*ret < 0) {
         return "";
      }
      std::string path = abs;
      if (path.back() != '/') {
         path += '/';
      }
      *ret = Tarn_BeginTransaction(ctx);
      for (const auto &v : values) {
         if (*ret >= 0) {
            *ret = Tarn_SetInt(ctx, (path + v.first).c_str(), v.second);
         }
      }
      bool busy = false;
      if (*ret >= 0) {
         *ret = Tarn_TestEqual(ctx, kPrefNew, "");
         busy = *ret == 1;
      }
      if (*ret >= 0 && !busy) {
         *ret = Tarn_Set(ctx, kPrefNew, path.c_str());
      }
      if (*ret < 0 || busy) {
         Tarn_EndTransaction(ctx, FALSE);
         Tarn_Unset(ctx, path.c_str());
         if (*ret < 0) {
            return "";
         }
         continue;
      }
      *ret = Tarn_EndTransaction(ctx, TRUE);
      if (*ret == TARN_E_STALE) {
         // Another request took new/ meanwhile.
         Tarn_Unset(ctx, path.c_str());
         continue;
      }
      return *ret < 0 ? "" : path;
   }
}

} // namespace

gboolean ZELIGtkTarn_SetWindowPlacement(TarnCtx *ctx, int x, int y, int width, int height)
{
   TarnRet ret = Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)&ui::MainLoopWait);
   std::string path;
   if (ret >= 0) {
      path = SendPlacement(ctx, x, y, width, height, &ret);
   }
   std::string status = path + "status/";
   if (ret >= 0) {
      ret = Tarn_WaitForChange(ctx, status.c_str(), "", FALSE, -1);
   }
   char value[TARN_PATH_SIZE] = "";
   if (ret >= 0) {
      ret = Tarn_Get(ctx, status.c_str(), value, sizeof value);
   }
   if (ret < 0) {
      Warning("ZELIGtkTarn_SetWindowPlacement: %s\n", Tarn_GetErrorText(ret));
      return FALSE;
   }
   return strcmp(value, "done") == 0;
}
