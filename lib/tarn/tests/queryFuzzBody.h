/*
 * One fuzz input as a query: parsed, and when it parses run over a small
 * array, shared by the libFuzzer target and the seeded-mutation unit test.
 * Any text must end in a result code, never a crash or a walk that runs on,
 * and every result must be an element of the array the FROM path names.
 */
#ifndef QARSEN_TARN_TESTS_QUERYFUZZBODY_H
#define QARSEN_TARN_TESTS_QUERYFUZZBODY_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include "tarn/tarn.h"

namespace tarnQueryFuzz {

/* TRUE when result is an element of the array basePath names, resolved as the walk does. */
inline bool
InFromArray(TarnCtx *ctx, const char *basePath, const char *result)
{
   char parent[TARN_PATH_SIZE];
   char array[TARN_PATH_SIZE];
   if (TarnUtil_GetParentPath(basePath, parent) < 0 || Tarn_GetAbsPath(ctx, parent, array) < 0) {
      return false;
   }
   size_t n = strlen(array);
   if (strncmp(result, array, n) != 0 || result[n] != '#') {
      return false;
   }
   const char *end = strchr(result + n, '/');
   return end != NULL && end[1] == '\0';
}

inline TarnCtx *
Context()
{
   static TarnCtx *ctx = [] {
      TarnDb *db = NULL;
      TarnCtx *c = NULL;
      if (Tarn_AllocDb(&db) != TARN_S_OK || Tarn_AllocCtx(db, &c) != TARN_S_OK) {
         abort();
      }
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      si.flags = TARN_PROT_READ | TARN_PROT_SET;
      for (const char *p : { "/vm/", "/vm/#/", "/vm/#/d/", "/vm/#/d/#/" }) {
         Tarn_AddSchema(db, p, &si);
      }
      si.dataType = TARN_TYPE_STR;
      for (const char *p : { "/vm/#/s/", "/vm/#/n/", "/vm/#/d/#/k/" }) {
         Tarn_AddSchema(db, p, &si);
      }
      Tarn_Set(c, "/vm/#1/s/", "on");
      Tarn_Set(c, "/vm/#2/n/", "12");
      Tarn_Set(c, "/vm/#2/d/#3/k/", "cd");
      return c;
   }();
   return ctx;
}

}  // namespace tarnQueryFuzz

inline void
TarnQueryFuzzOne(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   TarnCtx *ctx = tarnQueryFuzz::Context();
   Tarn_Query *q = Tarn_AllocQuery();
   if (q == NULL) {
      abort();
   }
   Tarn_ParseError pe = { Tarn_NoError, 0 };
   if (Tarn_ParseQuery(q, text.c_str(), &pe) == 0) {
      Tarn_ExecuteError ee = { Tarn_InvalidPath, NULL };
      Tarn_ExecuteQuery(q, ctx, &ee);
      /* A query that failed inside the walk may leave the current path on an element. */
      Tarn_SetCurrentPath(ctx, "/");
      char result[TARN_PATH_SIZE];
      while (Tarn_NextResult(q, result) == TARN_S_OK) {
         if (!tarnQueryFuzz::InFromArray(ctx, q->it->basePath, result)) {
            abort();
         }
      }
   } else if (pe.errorCode != Tarn_NoError &&
              (pe.errorPos < 0 || (size_t)pe.errorPos > strlen(text.c_str()))) {
      abort();
   }
   Tarn_FreeQuery(q);
}

#endif
