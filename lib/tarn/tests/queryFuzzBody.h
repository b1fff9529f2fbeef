/*
 * One fuzz input as a query: parsed, and when it parses run over a small
 * tree, shared by the libFuzzer target and the seeded-mutation unit test.
 * Any text must end in a result code, never a crash or a walk that runs on;
 * an execution error names what it concerns; every result is an element of
 * the array the FROM path names, at most once, and running a query again
 * gives the same results.
 */
#ifndef QARSEN_TARN_TESTS_QUERYFUZZBODY_H
#define QARSEN_TARN_TESTS_QUERYFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCtxInt.h"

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

/*
 * The tree the queries run over: arrays of three elements (so nested EXISTS
 * outgrow any budget), two levels of arrays below them, a named node after
 * an array's elements, a local "##" array, values of each simple type, and
 * cross references, one of them unset and one into an array.
 */
inline TarnCtx *
Context()
{
   static TarnCtx *ctx = [] {
      TarnDb *db = NULL;
      TarnCtx *c = NULL;
      if (Tarn_AllocDb(&db) != TARN_S_OK || Tarn_AllocCtx(db, &c) != TARN_S_OK) {
         abort();
      }
      struct {
         const char *path;
         TarnDataType type;
         const char *xref;
      } schema[] = {
         { "/vm/", TARN_TYPE_NONE, NULL },
         { "/vm/#/", TARN_TYPE_NONE, NULL },
         { "/vm/#/s/", TARN_TYPE_STR, NULL },
         { "/vm/#/n/", TARN_TYPE_STR, NULL },
         { "/vm/#/i/", TARN_TYPE_INT, NULL },
         { "/vm/#/b/", TARN_TYPE_BOOL, NULL },
         { "/vm/#/r/", TARN_TYPE_XREF, "/vm/#/" },
         { "/vm/#/d/", TARN_TYPE_NONE, NULL },
         { "/vm/#/d/#/", TARN_TYPE_NONE, NULL },
         { "/vm/#/d/#/k/", TARN_TYPE_STR, NULL },
         { "/vm/#/d/#/p/", TARN_TYPE_NONE, NULL },
         { "/vm/#/d/#/p/#/", TARN_TYPE_NONE, NULL },
         { "/vm/#/d/#/p/#/v/", TARN_TYPE_STR, NULL },
         { "/vm/#/d/size/", TARN_TYPE_INT, NULL },
         { "/ref/", TARN_TYPE_NONE, NULL },
         { "/ref/#/", TARN_TYPE_XREF, "/vm/#/" },
         { "/loc/", TARN_TYPE_NONE, NULL },
         { "/loc/##/", TARN_TYPE_NONE, NULL },
         { "/loc/##/cmd/", TARN_TYPE_STR, NULL },
      };
      for (const auto &e : schema) {
         TarnSchemaInfo si;
         memset(&si, 0, sizeof si);
         si.flags = TARN_PROT_READ | TARN_PROT_SET;
         si.dataType = e.type;
         si.xrefPath = (char *)e.xref;
         if (Tarn_AddSchema(db, e.path, &si) != TARN_S_OK) {
            abort();
         }
      }
      static const char *const values[][2] = {
         { "/vm/#1/s/", "on" },          { "/vm/#1/i/", "-7" },
         { "/vm/#1/b/", "1" },           { "/vm/#1/r/", "/vm/#3/" },
         { "/vm/#2/n/", "12" },          { "/vm/#2/i/", "12" },
         { "/vm/#2/b/", "0" },           { "/vm/#2/d/#3/k/", "cd" },
         { "/vm/#2/d/#3/p/#1/v/", "x" }, { "/vm/#2/d/#4/k/", "c\\d" },
         { "/vm/#2/d/size/", "2" },      { "/vm/#3/s/", "off" },
         { "/vm/#3/n/", "on" },          { "/vm/#3/i/", "9223372036854775807" },
         { "/vm/#3/r/", "/vm/#1/" },     { "/vm/#3/d/#1/k/", "hd" },
         { "/vm/#3/d/#1/p/#1/v/", "a b" }, { "/vm/#3/d/#1/p/#2/v/", "12" },
         { "/ref/#1/", "/vm/#2/" },      { "/ref/#2/", "/vm/#1/" },
         { "/loc/##1/cmd/", "run" },     { "/loc/##2/cmd/", "" },
      };
      for (const auto &v : values) {
         if (Tarn_Set(c, v[0], v[1]) != TARN_S_OK) {
            abort();
         }
      }
      return c;
   }();
   return ctx;
}

/* Reads the results left; aborts on one outside the FROM array or a repeated one. */
inline void
ReadResults(TarnCtx *ctx, Tarn_Query *q, std::vector<std::string> *out, size_t max = SIZE_MAX)
{
   char result[TARN_PATH_SIZE];
   while (out->size() < max && Tarn_NextResult(q, result) == TARN_S_OK) {
      if (!InFromArray(ctx, q->it->basePath, result)) {
         abort();
      }
      for (const std::string &seen : *out) {
         if (seen == result) {
            abort();
         }
      }
      out->push_back(result);
   }
}

/* One execution; an error must say what it concerns, and the context is put back at "/". */
inline TarnRet
Execute(TarnCtx *ctx, Tarn_Query *q, uint64_t maxVisits)
{
   Tarn_ExecuteError ee = { Tarn_InvalidPath, NULL };
   TarnRet ret = maxVisits == 0 ? Tarn_ExecuteQuery(q, ctx, &ee)
                                : TarnQueryExecuteBounded(q, ctx, &ee, maxVisits);
   if (ret < 0 && ee.errorStr == NULL) {
      abort();
   }
   /* A query that failed inside the walk may leave the current path on an element. */
   Tarn_SetCurrentPath(ctx, "/");
   return ret;
}

/* Small enough that nested EXISTS over the tree run out of it in well under a millisecond. */
const uint64_t kVisits = 150;

}  // namespace tarnQueryFuzz

/*
 * The text's length picks what is done with the results: all read, or the
 * first read and then the query run again from the start, or freed with the
 * rest unread.  A run that stays inside the small budget runs again with
 * the full one and must give the same results.
 */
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
      DebugExpression(q->it->exp);
      std::vector<std::string> first;
      TarnRet ret = tarnQueryFuzz::Execute(ctx, q, tarnQueryFuzz::kVisits);
      size_t mode = size % 3;
      tarnQueryFuzz::ReadResults(ctx, q, &first, mode == 0 ? SIZE_MAX : 1);
      if (mode == 0) {
         char result[TARN_PATH_SIZE];
         if (Tarn_NextResult(q, result) != TARN_S_FALSE || result[0] != '\0') {
            abort();
         }
      }
      /* Run again from the start; mode 2 frees the query with results unread. */
      if (ret >= 0 && mode != 2) {
         if (tarnQueryFuzz::Execute(ctx, q, 0) < 0) {
            abort();
         }
         std::vector<std::string> again;
         tarnQueryFuzz::ReadResults(ctx, q, &again);
         if (mode == 0 ? again != first : again.size() < first.size() ||
                                          !std::equal(first.begin(), first.end(), again.begin())) {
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
