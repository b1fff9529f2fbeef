/*
 * One fuzz input for the section reader: the first byte picks the side
 * (even: subscriber, odd: publisher), the rest is split at NUL bytes into
 * the tokens of one pipe message.  Sections are read until the message is
 * used up or a read fails; whatever was accepted must satisfy the reader's
 * guarantees about paths, actions and sides.
 */
#ifndef TARN_SECTIONS_FUZZ_BODY_H
#define TARN_SECTIONS_FUZZ_BODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"

#define TARN_SECTIONS_FUZZ_FAIL() \
   (fprintf(stderr, "section invariant broken at line %d\n", __LINE__), abort())

static inline Bool
TarnSectionsFuzzUnder(const std::string &base, const std::string &path)
{
   std::string b = base.back() == '/' ? base : base + "/";
   return path.compare(0, b.size(), b) == 0 || path + "/" == b;
}

static inline void
TarnSectionsFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   Bool pub = (data[0] & 1) != 0;
   std::vector<std::string> tokens;
   std::string cur;
   for (size_t i = 1; i < size; i++) {
      if (data[i] == 0) {
         tokens.push_back(cur);
         cur.clear();
      } else {
         cur += (char)data[i];
      }
   }
   tokens.push_back(cur);

   ITarnPipe2 *a, *b;
   TarnWire_AllocMemPipePair(&a, &b);
   TarnWire_MemPipeFeed(b, tokens);
   std::vector<std::string> served = { "/vm/", "/host/#1/" };
   TarnWireRecvOpts opts = { pub, "3_", &served };
   for (int n = 0; n < 64 && (b->GetState(b) & TARN_PIPE_READ_READY) != 0; n++) {
      TarnWireSection s;
      TarnRet r = TarnWire_RecvSectionEx(b, pub ? TARN_SECT_MASK_PUB : 0xBD, &opts, &s);
      if (r < 0) {
         break;
      }
      if (pub && (s.which & (TARN_SECT_SCHEMA | TARN_SECT_STATUS | TARN_SECT_PUBLISH)) != 0) {
         TARN_SECTIONS_FUZZ_FAIL();
      }
      for (const TarnWireTuple &t : s.tuples) {
         if ((t.action != 1 && t.action != 2) || t.path.size() > TARN_PATH_MAX_LEN ||
             t.path.find("/../") != std::string::npos || t.path.find("/./") != std::string::npos) {
            TARN_SECTIONS_FUZZ_FAIL();
         }
         if (!pub && !TarnSectionsFuzzUnder(s.arg, t.path)) {
            TARN_SECTIONS_FUZZ_FAIL();
         }
         if (pub) {
            Bool ok = FALSE;
            for (const std::string &sv : served) {
               ok = ok || TarnSectionsFuzzUnder(sv, t.path);
            }
            if (!ok) {
               TARN_SECTIONS_FUZZ_FAIL();
            }
         }
      }
      for (const TarnWireSchema &e : s.schema) {
         if (e.path.size() > TARN_PATH_MAX_LEN || e.path.find("/../") != std::string::npos) {
            TARN_SECTIONS_FUZZ_FAIL();
         }
      }
      for (const std::string &p : s.paths) {
         if (p.empty() || p[0] != '/') {
            TARN_SECTIONS_FUZZ_FAIL();
         }
      }
   }
   a->Release(a);
   b->Release(b);
}

#endif
