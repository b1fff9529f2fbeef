/*
 * Copies of strings that stay where they were put until the arena goes:
 * blocks of 64 KB, a longer string in a block of its own.  For readers
 * that keep many short strings for as long as one read lasts, where a
 * block from the heap per string cost more than the rest of the read.
 * One thread at a time; nothing is locked.
 */
#ifndef QARSEN_MISC_TEXTARENA_H
#define QARSEN_MISC_TEXTARENA_H

#include <stddef.h>
#include <string.h>

#include <memory>
#include <vector>

class TextArena {
public:
   /* A copy of the n bytes at s with a NUL after them. */
   char *Put(const char *s, size_t n)
   {
      if (n + 1 > kBlock) {
         // A block of its own, the current one kept for the next short strings.
         blocks.emplace_back(new char[n + 1]);
         char *copy = blocks.back().get();
         memcpy(copy, s, n);
         copy[n] = '\0';
         return copy;
      }
      if (n + 1 > left) {
         blocks.emplace_back(new char[kBlock]);
         at = blocks.back().get();
         left = kBlock;
      }
      char *copy = at;
      memcpy(copy, s, n);
      copy[n] = '\0';
      at += n + 1;
      left -= n + 1;
      return copy;
   }
   char *Put(const char *s) { return Put(s, strlen(s)); }

private:
   static const size_t kBlock = 65536;
   std::vector<std::unique_ptr<char[]>> blocks;
   char *at = nullptr;
   size_t left = 0;
};

#endif
