/*
 * Tarn helpers over the console's application state.
 */
#include "zeliLinux/zeliTarn.h"

namespace {

const char kCurrentHost[] = "/appdata/Qarsen/zeli/currentHost/";
const char kPlacement[] = "/user/prefState/val/zeli/placement/";

} // namespace

TarnRet ZELITarn_AppSetCurrentHost(TarnCtx *ctx, const char *host)
{
   return Tarn_Set(ctx, kCurrentHost, host != nullptr ? host : "");
}

gboolean ZELITarn_GetWindowPlacement(TarnCtx *ctx, int *x, int *y, int *width, int *height)
{
   const char *const keys[] = {"left/", "right/", "top/", "bottom/"};
   int32_t v[4];
   for (int i = 0; i < 4; i++) {
      std::string path = std::string(kPlacement) + keys[i];
      if (Tarn_GetInt(ctx, path.c_str(), &v[i]) < 0) {
         return FALSE;
      }
   }
   int32_t left = v[0], right = v[1], top = v[2], bottom = v[3];
   if (left >= right || top >= bottom) {
      return FALSE;
   }
   *x = left;
   *y = top;
   *width = right - left;
   *height = bottom - top;
   return TRUE;
}
