/*
 * One input through the code-set converters and the line reader, checking
 * what must hold for any bytes: no crash, terminators in place, strict
 * conversions that succeed round-trip exactly, and lines that never add
 * bytes.  Shared by the fuzz target and its unit test.
 */
#ifndef QARSEN_USER_TESTS_CODESETFUZZBODY_H
#define QARSEN_USER_TESTS_CODESETFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "user/codeset.h"

#define CODESET_CHECK(cond) do { if (!(cond)) abort(); } while (0)

typedef Bool (*CodeSetFuzzConverter)(const char *, size_t, char **, size_t *);

/* Converts; on success checks the terminator and fills out. */
static inline bool CodeSetFuzzRun(CodeSetFuzzConverter f, const std::string &in, size_t nul,
                                  std::string *out)
{
   char *buf = NULL;
   size_t size = 0;
   if (!f(in.data(), in.size(), &buf, &size)) {
      return false;
   }
   CODESET_CHECK(buf != NULL);
   for (size_t i = 0; i < nul; i++) {
      CODESET_CHECK(buf[size + i] == 0);
   }
   out->assign(buf, size);
   free(buf);
   return true;
}

static inline void CodeSetFuzzOne(const uint8_t *data, size_t size)
{
   std::string in((const char *)data, size);
   std::string a, b;

   if (CodeSetFuzzRun(CodeSet_Utf8ToUtf16le, in, 4, &a)) {
      CODESET_CHECK(a.size() % 2 == 0);
      CODESET_CHECK(CodeSetFuzzRun(CodeSet_Utf16leToUtf8, a, 1, &b));
      CODESET_CHECK(b == in);
   }
   if (CodeSetFuzzRun(CodeSet_Utf16leToUtf8, in, 1, &a)) {
      CODESET_CHECK(CodeSetFuzzRun(CodeSet_Utf8ToUtf16le, a, 4, &b));
      CODESET_CHECK(b == in);
   }
   CodeSetFuzzRun(CodeSet_Utf16beToCurrent, in, 4, &a);
   /* The lenient forms always succeed. */
   CODESET_CHECK(CodeSetFuzzRun(CodeSet_Utf8ToCurrent, in, 4, &a));
   CODESET_CHECK(CodeSetFuzzRun(CodeSet_CurrentToUtf8, in, 1, &a));
   CODESET_CHECK(CodeSetFuzzRun(CodeSet_CurrentToUtf16, in, 4, &a));

   if (size == 0) {
      return;   /* fmemopen refuses an empty buffer */
   }
   FILE *f = fmemopen((void *)data, size, "r");
   CODESET_CHECK(f != NULL);
   size_t total = 0;
   for (size_t lines = 0; lines <= size; lines++) {
      char *line = NULL;
      size_t n = 0;
      StdIO_Status st = StdIO_ReadNextLine(f, &line, size % 3 == 0 ? 64 : 0, &n);
      if (st != StdIO_Success) {
         break;
      }
      CODESET_CHECK(line[n] == '\0');
      total += n;
      free(line);
   }
   CODESET_CHECK(total <= size);
   fclose(f);
}

#endif
