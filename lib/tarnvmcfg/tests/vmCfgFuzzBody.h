/*
 * One fuzz input through the VM configuration mapping: the text is read as
 * a .ryx dictionary into a VM configuration tree and the raw list, then
 * both are written back.  Whatever the text, nothing may crash and the
 * context's current path must come back unchanged.
 */
#ifndef QARSEN_TARNVMCFG_TESTS_VMCFGFUZZBODY_H
#define QARSEN_TARNVMCFG_TESTS_VMCFGFUZZBODY_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dict/dictionary.h"
#include "misc/panic.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnvmcfg/rwCfg.h"
#include "user/msg.h"

/* Drives one text through four mapping calls: configuration read and write, then raw read and
   write. VmCfgFuzzOne gets its context here; the first call builds the database and later calls
   reuse it, so what one input leaves in /f/cfg/ is still there for the next. The results of the
   mapping calls are ignored, since a text may well be refused; a changed current path ends the
   process. */
static inline TarnCtx *
VmCfgFuzzCtx(void)
{
   static TarnCtx *ctx = NULL;
   if (ctx == NULL) {
      TarnDb *db = NULL;
      if (Tarn_AllocDb(&db) != 0 ||
          _TarndeclTuple(db, "/", "f", 1, TARN_TYPE_NONE, NULL) < 0 ||
          _TarndeclTuple(db, "/f/", "cfg", 1, TARN_TYPE_NONE, NULL) < 0 ||
          _TarndeclTuple(db, "/f/", "raw", 1, TARN_TYPE_NONE, NULL) < 0) {
         PANIC();
      }
      _TarnDeclBlock b;
      TarnSchema_InitDeclBlock(&b, db, "/f/cfg/", 1);
      VmSchema_DeclCfg(&b);
      TarnSchema_InitDeclBlock(&b, db, "/f/raw/", 1);
      VmSchema_DeclRawCfg(&b);
      if (b.ret < 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         PANIC();
      }
   }
   return ctx;
}

/* Compares the exact text, so "/f/cfg" without its final slash would count as moved. */
static inline void
VmCfgFuzzCheckPath(TarnCtx *ctx, const char *expect)
{
   char cur[TARN_PATH_SIZE];
   if (Tarn_GetCurrentPath(ctx, cur) != 0 || strcmp(cur, expect) != 0) {
      PANIC();
   }
}

static inline void
VmCfgFuzzOne(const uint8_t *data, size_t size)
{
   TarnCtx *ctx = VmCfgFuzzCtx();
   std::string text((const char *)data, size);
   Dictionary *dict = Dictionary_Create();
   if (dict == NULL) {
      return;
   }
   if (Dictionary_LoadFromString(dict, text.c_str(), 0, FALSE)) {
      CfgInterface cfgIf;
      InitCfgInterface(&cfgIf, dict);
      Bool change = FALSE;
      /* The version follows from the input's length, so a given input repeats exactly: 137 bytes
         give version 7, and one inserted byte makes it 8. */
      uint32_t ver = (uint32_t)(size % 10);
      if (Tarn_SetCurrentPath(ctx, "/f/cfg/") == 0) {
         TarnVmCfg_CfgRead(ctx, "/x.ryx", &cfgIf, ver, ver);
         VmCfgFuzzCheckPath(ctx, "/f/cfg/");
         TarnVmCfg_CfgWrite(ctx, NULL, &cfgIf, ver, ver, &change);
         VmCfgFuzzCheckPath(ctx, "/f/cfg/");
      }
      if (Tarn_SetCurrentPath(ctx, "/f/raw/") == 0) {
         TarnVmCfg_CfgReadRaw(ctx, &cfgIf);
         VmCfgFuzzCheckPath(ctx, "/f/raw/");
         TarnVmCfg_CfgWriteRaw(ctx, &cfgIf, &change);
         VmCfgFuzzCheckPath(ctx, "/f/raw/");
      }
      /* Drops the raw elements, so that the next input does not start with this one's names. */
      Tarn_Unset(ctx, "/f/raw/all");
   }
   Dictionary_Free(dict);
   Msg_Reset(FALSE);
}

#endif
