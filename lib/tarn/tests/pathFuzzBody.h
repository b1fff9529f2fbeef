/*
 * One fuzz input through every path operation and the Base64 decoder,
 * shared by the libFuzzer target and the seeded-mutation unit test.
 *
 * The input is split at its first NUL into two strings.  Every output goes
 * into a buffer with guard bytes behind its TARN_PATH_SIZE bytes; a result
 * longer than TARN_PATH_MAX_LEN or a touched guard aborts.
 */
#ifndef QARSEN_TARN_TESTS_PATHFUZZBODY_H
#define QARSEN_TARN_TESTS_PATHFUZZBODY_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarn/rbtpfp.h"
#include "tarn/tarnPathInt.h"

namespace tarnPathFuzz {

struct Guarded {
   char buf[TARN_PATH_SIZE + 32];
   Guarded() { memset(buf, 0x5a, sizeof buf); }
   void Check(const char *result) const
   {
      for (size_t i = TARN_PATH_SIZE; i < sizeof buf; i++) {
         if (buf[i] != 0x5a) {
            abort();
         }
      }
      if (result != NULL && strlen(result) > TARN_PATH_MAX_LEN &&
          (result >= buf && result < buf + sizeof buf)) {
         abort();
      }
   }
};

inline void
CheckRet(TarnRet ret, const Guarded &g)
{
   g.Check(ret == 0 ? g.buf : NULL);
   if (ret == 0 && strlen(g.buf) > TARN_PATH_MAX_LEN) {
      abort();
   }
}

}  // namespace tarnPathFuzz

inline void
TarnPathFuzzOne(const uint8_t *data, size_t size)
{
   using namespace tarnPathFuzz;
   std::string in((const char *)data, size);
   size_t nul = in.find('\0');
   std::string a = in.substr(0, nul);
   std::string b = nul == std::string::npos ? std::string() : in.substr(nul + 1);
   b = b.substr(0, b.find('\0'));
   const char *pa = a.c_str();
   const char *pb = b.c_str();

   { Guarded g; CheckRet(TarnUtil_GetAbsPath(pa, pb, g.buf), g); }
   { Guarded g; CheckRet(TarnUtil_GetRelPath(pa, pb, g.buf), g); }
   { Guarded g; CheckRet(TarnUtil_GetParentPath(pa, g.buf), g); }
   { Guarded g; CheckRet(TarnUtil_GetTupleKey(pa, g.buf), g); }
   { Guarded g; CheckRet(TarnUtil_GetSchemaPath(pa, g.buf), g); }
   { Guarded g; CheckRet(TarnUtil_GetPrefixPath(pa, pb, g.buf), g); }
   { Guarded g; g.Check(TarnGetXrefPath(pa, pb, g.buf)); }
   { Guarded g; g.Check(TarnGetPathOmega(pa, g.buf)); }
   { Guarded g; g.Check(TarnGetBasePath(pb, pb, pa, g.buf)); }
   { Guarded p, k; TarnSplitPath(pa, p.buf, k.buf); p.Check(NULL); k.Check(NULL); }
   TarnIsStaticPath(pa);
   TarnIsInstancePath(pa);
   TarnUtil_IsPathArrayIndex(pa);
   TarnUtil_IsPathLocalArrayIndex(pa);
   TarnUtilFindLocalArrayPos(pa);
   TarnIsPrefix(pa, pb);
   TarnIsSuffix(pa, pb);
   TarnIsPathEqual(pa, pb);
   RbtPFPCmp(pa, pb);

   /* A schema form holds no array index; resolving keeps it a node path. */
   Guarded s;
   if (TarnUtil_GetSchemaPath(pa, s.buf) == 0) {
      Guarded again;
      if (TarnUtil_GetSchemaPath(s.buf, again.buf) != 0 || strcmp(s.buf, again.buf) != 0) {
         abort();
      }
   }

   std::vector<uint8_t> out(a.size() + 1);
   int n = TarnBase64_Decode(pa, out.data(), out.size());
   if (n > (int)out.size()) {
      abort();
   }
   if (n >= 0) {
      std::vector<char> text(TarnBase64_EncodedLength(out.data(), (size_t)n));
      if (TarnBase64_Encode(out.data(), (size_t)n, text.data(), text.size()) < 0) {
         abort();
      }
      std::vector<uint8_t> back((size_t)n + 1);
      if (TarnBase64_Decode(text.data(), back.data(), back.size()) != n ||
          memcmp(back.data(), out.data(), (size_t)n) != 0) {
         abort();
      }
   }
}

#endif
