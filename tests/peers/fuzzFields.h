/*
 * Fuzz inputs made of text fields cut at NUL bytes (no system string
 * holds one), as several bodies read them.
 */
#ifndef QARSEN_TESTS_PEERS_FUZZFIELDS_H
#define QARSEN_TESTS_PEERS_FUZZFIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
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

/* The input's lines (after a last line break, an empty one), those holding a NUL left out. */
inline std::vector<std::string>
TextLines(const std::string &input)
{
   std::vector<std::string> lines;
   size_t pos = 0;
   while (pos <= input.size()) {
      size_t nl = input.find('\n', pos);
      std::string line = input.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? input.size() + 1 : nl + 1;
      if (line.find('\0') == std::string::npos) {
         lines.push_back(std::move(line));
      }
   }
   return lines;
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
