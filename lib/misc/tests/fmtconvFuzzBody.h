/*
 * One fuzz input as a message's format string (cut at its first NUL, as
 * the catalogue hands it over) through the four conversions.  What must
 * hold for any text: a result is 0 with a string or a code with none; the
 * positional glibc form converts to itself; a Win32 form made from a glibc
 * one comes back as the positional glibc form; an IPC type list is ">" and
 * a letter per position.  The Win32 reading of the input goes on through
 * the glibc conversions.  Shared by the fuzz target and its unit test
 * (web flavour only).
 */
#ifndef QARSEN_MISC_TESTS_FMTCONVFUZZBODY_H
#define QARSEN_MISC_TESTS_FMTCONVFUZZBODY_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "misc/fmtconv.h"

namespace fmtconvfuzz {

#define FMTCONV_FUZZ_CHECK(cond) do { if (!(cond)) abort(); } while (0)

/* The result, or "" with *code set for a failure. */
inline std::string
Run(int (*fn)(const char *, char **), const std::string &in, int *code)
{
   char *out = (char *)&out;   /* must be replaced either way */
   *code = fn(in.c_str(), &out);
   FMTCONV_FUZZ_CHECK(*code == 0 || *code == FMTCONV_ERR_MEMORY || *code == FMTCONV_ERR_MALFORMED ||
                      *code == FMTCONV_ERR_UNSUPPORTED);
   FMTCONV_FUZZ_CHECK((*code == 0) == (out != NULL));
   std::string s = out != NULL ? out : "";
   free(out);
   return s;
}

inline void
CheckGlibc(const std::string &in)
{
   int code, again;
   std::string pos = Run(FmtConv_GlibcToGlibc, in, &code);
   if (code == 0) {
      FMTCONV_FUZZ_CHECK(Run(FmtConv_GlibcToGlibc, pos, &again) == pos && again == 0);
   }
   std::string win = Run(FmtConv_GlibcToWin32, in, &again);
   if (again == 0) {
      FMTCONV_FUZZ_CHECK(code == 0);
      int back;
      FMTCONV_FUZZ_CHECK(Run(FmtConv_Win32ToGlibc, win, &back) == pos && back == 0);
   }
   std::string ipc = Run(FmtConv_GlibcToIpc, in, &again);
   if (again == 0) {
      FMTCONV_FUZZ_CHECK(code == 0 && ipc.size() % 2 == 0);
      for (size_t i = 0; i < ipc.size(); i += 2) {
         FMTCONV_FUZZ_CHECK(ipc[i] == '>' && strchr("dfs", ipc[i + 1]) != NULL && ipc[i + 1] != '\0');
      }
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   std::string in((const char *)data, size);
   in.resize(strlen(in.c_str()));
   CheckGlibc(in);
   int code;
   std::string glibc = Run(FmtConv_Win32ToGlibc, in, &code);
   if (code == 0) {
      CheckGlibc(glibc);
   }
}

/* Message formats of both notations, as the catalogues hold them. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      { "plain", "%s has %d items" },
      { "positional", "%2$s %1$d" },
      { "one-twice", "%1$f %1$e %2$x" },
      { "flags", "%-08.3ld and %Lx%%" },
      { "percent", "100%% of %3$s, %1$d, %2$u" },
      { "win32", "%1!s! has %2!d! items" },
      { "win32-i64", "%1 of %2!08I64x!%%" },
      { "win32-bare", "%1%2 a%.b" },
      { "win32-ends", "line%n%0" },
   };
}

}  // namespace fmtconvfuzz

#endif
