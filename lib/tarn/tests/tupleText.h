/*
 * The tuples of a database below a path as Tarn prints them, one a line,
 * without each line's sequence number: a write of the same value moves it,
 * so two dumps of equal trees compare equal.
 */
#ifndef QARSEN_TARN_TESTS_TUPLETEXT_H
#define QARSEN_TARN_TESTS_TUPLETEXT_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnDb.h"

namespace tarntest {

/* false in *ok when no text could be made. */
inline std::string
TupleText(TarnDb *db, const char *path, bool *ok)
{
   char *text = nullptr;
   size_t n = 0;
   FILE *f = open_memstream(&text, &n);
   *ok = f != nullptr;
   if (f == nullptr) {
      return "";
   }
   Tarn_PrintDbTuples(f, path, db);
   fclose(f);
   std::string s(text, n);
   free(text);
   std::string values;
   for (size_t at = 0; at < s.size();) {
      size_t nl = s.find('\n', at);
      std::string line = s.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      size_t seq = line.rfind(" (");
      size_t close = seq == std::string::npos ? seq : line.find(')', seq);
      if (close != std::string::npos) {
         line.erase(seq, close + 1 - seq);
      }
      values += line + "\n";
      at = nl == std::string::npos ? s.size() : nl + 1;
   }
   return values;
}

}  // namespace tarntest

#endif
