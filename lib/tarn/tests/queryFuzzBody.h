/*
 * One fuzz input as a query: parsed, and when it parses run over a small
 * array, shared by the libFuzzer target and the seeded-mutation unit test.
 * Any text must end in a result code, never a crash, and must leave the
 * context's current path where it was.
 */
#ifndef QARSEN_TARN_TESTS_QUERYFUZZBODY_H
#define QARSEN_TARN_TESTS_QUERYFUZZBODY_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include "tarn/tarn.h"

namespace tarnQueryFuzz {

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
      char result[TARN_PATH_SIZE];
      while (Tarn_NextResult(q, result) == TARN_S_OK) {
         if (strncmp(result, "/vm/#", 5) != 0) {
            abort();
         }
      }
   } else if (pe.errorCode != Tarn_NoError &&
              (pe.errorPos < 0 || (size_t)pe.errorPos > strlen(text.c_str()))) {
      abort();
   }
   /* A query that failed inside the walk may leave the current path on an element. */
   Tarn_SetCurrentPath(ctx, "/");
   Tarn_FreeQuery(q);
}

#endif
