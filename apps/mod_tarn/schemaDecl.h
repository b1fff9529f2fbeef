/*
 * A walk of schema declarations from the root: each step stops the rest
 * once one has failed, and the failure is reported with its line.
 */
#ifndef QARSEN_MOD_TARN_SCHEMADECL_H
#define QARSEN_MOD_TARN_SCHEMADECL_H

#include "tarn/tarn.h"

struct ModTarnDecl {
   static const uint32_t kFlags = 1;
   TarnDb *db;
   char path[TARN_PATH_SIZE] = "/";
   int depth = 0;
   TarnRet ret = TARN_S_OK;

   explicit ModTarnDecl(TarnDb *d) : db(d) {}

   void Step(TarnRet r, int line)
   {
      if (r < 0) {
         ret = _TarndeclError(__FILE__, line, r);
      }
   }
   void Key(const char *key, TarnDataType type, const char *def, int line)
   {
      if (ret >= 0) {
         Step(_TarndeclTuple(db, path, key, kFlags, (TarnDeclType)type, def), line);
      }
   }
   void Push(const char *key, int line)
   {
      Key(key, TARN_TYPE_NONE, NULL, line);
      if (ret >= 0) {
         Step(_TarndeclPushKey(path, key), line);
         depth++;
      }
   }
   void Pop(int line)
   {
      if (ret >= 0) {
         Step(_TarndeclPopKey(path), line);
         depth--;
      }
   }
   /* The walk came back to the root. */
   bool AtRoot() const { return depth == 0 && path[0] == '/' && path[1] == '\0'; }
};

#endif
