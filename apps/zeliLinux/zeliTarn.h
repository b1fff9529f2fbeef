/*
 * The procedural pages' Tarn helpers.
 *
 * Formatted-path access: each call formats its path from a printf format
 * into a buffer of TARN_PATH_SIZE bytes and makes one Tarn call on it,
 * returning Tarn's code unchanged (0 success or "yes", 1 "no", negative
 * errors).  A path of TARN_PATH_SIZE characters or more never reaches
 * Tarn: the call returns TARN_E_INVALID_PATH, since a cut path could name
 * a parent of the key meant (an unset of it would remove the whole
 * subtree).  The calls never log.  Text from outside (host data, user
 * input) goes in through "%s", never as the format.
 *
 * The routines built on them work on a clone of the caller's context
 * where they need the current host or another current path, and free it
 * on every path; they warn failures as "<routine>: <text>" and return the
 * Tarn code.  Strings they hand out are the caller's to g_free.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_ZELITARN_H
#define QARSEN_ZELILINUX_ZELITARN_H

#include <glib.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tarn/tarn.h"

/*
 * The path formatter of every routine here: 0, or TARN_E_INVALID_PATH
 * when the text does not fit in TARN_PATH_SIZE bytes (buf then holds "").
 */
TarnRet ZELITarn_FormatPath(char *buf, const char *format, ...) G_GNUC_PRINTF(2, 3);
TarnRet ZELITarn_VFormatPath(char *buf, const char *format, va_list ap) G_GNUC_PRINTF(2, 0);

TarnRet ZELITarn_GetF(TarnCtx *ctx, char *buf, int32_t size, const char *format, ...) G_GNUC_PRINTF(4, 5);
/* pool NULL: the heap.  *value NULL for a key without text. */
TarnRet ZELITarn_AllocGetF(TarnCtx *ctx, struct MemPool *pool, char **value, const char *format, ...)
   G_GNUC_PRINTF(4, 5);
TarnRet ZELITarn_GetIntF(TarnCtx *ctx, int32_t *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_GetInt64F(TarnCtx *ctx, int64_t *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_GetBoolF(TarnCtx *ctx, Bool *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetF(TarnCtx *ctx, const char *value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetIntF(TarnCtx *ctx, int32_t value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetInt64F(TarnCtx *ctx, int64_t value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_SetBoolF(TarnCtx *ctx, Bool value, const char *format, ...) G_GNUC_PRINTF(3, 4);
TarnRet ZELITarn_UnsetF(TarnCtx *ctx, const char *format, ...) G_GNUC_PRINTF(2, 3);
/* 0 when set, 1 when not. */
TarnRet ZELITarn_IsSetF(TarnCtx *ctx, const char *format, ...) G_GNUC_PRINTF(2, 3);
/* The formatted path ends in "#" or "##"; the new element's path goes to path (TARN_PATH_SIZE). */
TarnRet ZELITarn_NewArrayIndexF(TarnCtx *ctx, char *path, const char *format, ...) G_GNUC_PRINTF(3, 4);
/* From an array's "#/" path its first element, from an element the next; 1 when there is none. */
TarnRet ZELITarn_GetNextSiblingF(TarnCtx *ctx, char *path, const char *format, ...) G_GNUC_PRINTF(3, 4);
/* Needs the context's wait callback; timeout in milliseconds, -1 for none. */
TarnRet ZELITarn_WaitForChangeF(TarnCtx *ctx, const char *testValue, Bool waitEqual, int32_t timeout,
                                const char *format, ...) G_GNUC_PRINTF(5, 6);
TarnRet ZELITarn_RegisterCallbackF(TarnCtx *ctx, uint32_t cbFlags, void *cbData, const char *format, ...)
   G_GNUC_PRINTF(4, 5);

/* Tarn_FreeCtx unless NULL. */
void ZELITarn_FreeCtx(TarnCtx *ctx);
/* n addresses of string variables (char **): each string freed unless NULL, each variable NULL. */
void ZELITarn_FreeStrs(int n, ...);

/* Sets "/appdata/Qarsen/zeli/currentHost/" to the host path ("" for NULL). */
TarnRet ZELITarn_AppSetCurrentHost(TarnCtx *ctx, const char *host);

/*
 * The saved main-window placement ("/user/prefState/val/zeli/placement/"
 * left/, right/, top/, bottom/): TRUE with x = left, y = top,
 * width = right - left, height = bottom - top only when all four read
 * and left < right, top < bottom; else FALSE with the outputs untouched.
 */
gboolean ZELITarn_GetWindowPlacement(TarnCtx *ctx, int *x, int *y, int *width, int *height);

#endif
