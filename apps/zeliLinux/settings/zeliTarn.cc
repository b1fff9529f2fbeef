/*
 * Formatted-path Tarn access.
 */
#include "zeliLinux/settings/zeliTarn.h"

#include "string/str.h"

TarnRet ZELITarn_VFormatPath(char *buf, const char *format, va_list ap)
{
   if (Str_Vsnprintf(buf, TARN_PATH_SIZE, format, ap) < 0) {
      buf[0] = '\0';
      return TARN_E_INVALID_PATH;
   }
   return TARN_S_OK;
}

TarnRet ZELITarn_FormatPath(char *buf, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   TarnRet r = ZELITarn_VFormatPath(buf, format, ap);
   va_end(ap);
   return r;
}

/* Formats the path from the call's own format and arguments, or returns the formatter's error. */
#define ZELI_FORMAT_PATH(path, format)                      \
   char path[TARN_PATH_SIZE];                               \
   do {                                                     \
      va_list ap_;                                          \
      va_start(ap_, format);                                \
      TarnRet r_ = ZELITarn_VFormatPath(path, format, ap_); \
      va_end(ap_);                                          \
      if (r_ < 0) {                                         \
         return r_;                                         \
      }                                                     \
   } while (0)

TarnRet ZELITarn_GetF(TarnCtx *ctx, char *buf, int32_t size, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_Get(ctx, path, buf, size);
}

TarnRet ZELITarn_AllocGetF(TarnCtx *ctx, struct MemPool *pool, char **value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_AllocGet(ctx, pool, path, value);
}

TarnRet ZELITarn_GetIntF(TarnCtx *ctx, int32_t *value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_GetInt(ctx, path, value);
}

TarnRet ZELITarn_GetInt64F(TarnCtx *ctx, int64_t *value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_GetInt64(ctx, path, value);
}

TarnRet ZELITarn_GetBoolF(TarnCtx *ctx, Bool *value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_GetBool(ctx, path, value);
}

TarnRet ZELITarn_SetF(TarnCtx *ctx, const char *value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_Set(ctx, path, value);
}

TarnRet ZELITarn_SetIntF(TarnCtx *ctx, int32_t value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_SetInt(ctx, path, value);
}

TarnRet ZELITarn_SetInt64F(TarnCtx *ctx, int64_t value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_SetInt64(ctx, path, value);
}

TarnRet ZELITarn_SetBoolF(TarnCtx *ctx, Bool value, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_SetBool(ctx, path, value);
}

TarnRet ZELITarn_UnsetF(TarnCtx *ctx, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_Unset(ctx, path);
}

TarnRet ZELITarn_IsSetF(TarnCtx *ctx, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_IsSet(ctx, path);
}

TarnRet ZELITarn_NewArrayIndexF(TarnCtx *ctx, char *out, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_NewArrayIndex(ctx, path, out);
}

TarnRet ZELITarn_GetNextSiblingF(TarnCtx *ctx, char *out, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_GetNextSibling(ctx, path, out);
}

TarnRet ZELITarn_WaitForChangeF(TarnCtx *ctx, const char *testValue, Bool waitEqual, int32_t timeout,
                                const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_WaitForChange(ctx, path, testValue, waitEqual, timeout);
}

TarnRet ZELITarn_RegisterCallbackF(TarnCtx *ctx, uint32_t cbFlags, void *cbData, const char *format, ...)
{
   ZELI_FORMAT_PATH(path, format);
   return Tarn_RegisterCallback(ctx, path, cbFlags, cbData);
}

void ZELITarn_FreeCtx(TarnCtx *ctx)
{
   if (ctx != nullptr) {
      Tarn_FreeCtx(ctx);
   }
}

void ZELITarn_FreeStrs(int n, ...)
{
   va_list ap;
   va_start(ap, n);
   for (int i = 0; i < n; i++) {
      char **s = va_arg(ap, char **);
      g_free(*s);
      *s = nullptr;
   }
   va_end(ap);
}
