/*
 * Fuzz inputs made of text fields cut at NUL bytes (no system string
 * holds one), as several bodies read them.
 */
#ifndef QARSEN_TESTS_PEERS_FUZZFIELDS_H
#define QARSEN_TESTS_PEERS_FUZZFIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace peers {

/* The input's fields, at least n (the missing ones empty). */
inline std::vector<std::string>
NulFields(const uint8_t *data, size_t size, size_t n)
{
   std::vector<std::string> f(1);
   for (size_t i = 0; i < size; i++) {
      if (data[i] == 0) {
         f.emplace_back();
      } else {
         f.back().push_back((char)data[i]);
      }
   }
   if (f.size() < n) {
      f.resize(n);
   }
   return f;
}

/* The fields joined as an input. */
inline std::string
NulJoin(const std::vector<std::string> &fields)
{
   std::string in;
   for (size_t i = 0; i < fields.size(); i++) {
      in += (i > 0 ? std::string(1, '\0') : std::string()) + fields[i];
   }
   return in;
}

}  // namespace peers

#endif
