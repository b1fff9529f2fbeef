/*
 * One fuzz input for the section reader: the first byte picks the side
 * (bit 0 clear: subscriber, set: publisher), the rest is split at NUL bytes
 * into the tokens of one pipe message.  Sections are read until the message
 * is used up or a read fails; whatever was accepted must satisfy the
 * reader's guarantees about paths, actions and sides.
 *
 * As a subscriber the same message is also read the way a subscriber
 * connection reads it, TUPLES entries going to a sink as they arrive: both
 * reads must agree section by section.  Bits 1-7 of the first byte name
 * the entry (1st to 127th) whose sink call fails; that failure must end
 * the read with the sink's own code.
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
#include "tarn/tarnCnxInt.h"

#define TARN_SECTIONS_FUZZ_FAIL() \
   (fprintf(stderr, "section invariant broken at line %d\n", __LINE__), abort())

static inline Bool
TarnSectionsFuzzUnder(const std::string &base, const std::string &path)
{
   std::string b = base.back() == '/' ? base : base + "/";
   return path.compare(0, b.size(), b) == 0 || path + "/" == b;
}

/* A subscriber's sink: collects the entries, fails at the chosen one. */
struct TarnSectionsFuzzSink {
   std::vector<TarnWireTuple> got;
   unsigned failAt;
   unsigned calls = 0;
   Bool failed = FALSE;

   static TarnRet Add(void *data, int32_t action, const char *absPath, size_t, uint64_t seq, const char *value)
   {
      TarnSectionsFuzzSink *k = (TarnSectionsFuzzSink *)data;
      if (++k->calls == k->failAt) {
         k->failed = TRUE;
         return TARN_E_NO_MEMORY;
      }
      k->got.push_back({ action, absPath, seq, value });
      return TARN_S_OK;
   }
};

/* The sink's read of one section against the plain read's (r, s). */
static inline void
TarnSectionsFuzzCompare(ITarnPipe2 *pipe, TarnSectionsFuzzSink *sink, TarnRet r,
                        const TarnWireSection &s, Bool *diverged)
{
   if (*diverged) {
      return;
   }
   TarnWireSection s2;
   TarnWireTupleSink k = { TarnSectionsFuzzSink::Add, sink };
   sink->got.clear();
   TarnRet r2 = TarnWire_RecvSectionSink(pipe, 0xBD, &s2, &k);
   if (sink->failed) {
      /* The reads part here: the sink's stops inside the section. */
      if (r2 != TARN_E_NO_MEMORY) {
         TARN_SECTIONS_FUZZ_FAIL();
      }
      *diverged = TRUE;
      return;
   }
   if (r2 != r || !s2.tuples.empty()) {
      TARN_SECTIONS_FUZZ_FAIL();
   }
   if (r < 0) {
      return;
   }
   if (s2.which != s.which || s2.arg != s.arg || s2.paths != s.paths ||
       s2.schema.size() != s.schema.size() || sink->got.size() != s.tuples.size()) {
      TARN_SECTIONS_FUZZ_FAIL();
   }
   for (size_t i = 0; i < s.tuples.size(); i++) {
      const TarnWireTuple &x = s.tuples[i], &y = sink->got[i];
      if (x.action != y.action || x.path != y.path || x.seq != y.seq || x.value != y.value) {
         TARN_SECTIONS_FUZZ_FAIL();
      }
   }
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

   ITarnPipe2 *a, *b, *c, *d;
   TarnWire_AllocMemPipePair(&a, &b);
   TarnWire_MemPipeFeed(b, tokens);
   TarnWire_AllocMemPipePair(&c, &d);
   TarnWire_MemPipeFeed(d, tokens);
   TarnSectionsFuzzSink sink;
   sink.failAt = data[0] >> 1;
   Bool diverged = FALSE;
   std::vector<std::string> served = { "/vm/", "/host/#1/" };
   TarnWireRecvOpts opts = { pub, "3_", &served };
   for (int n = 0; n < 64 && (b->GetState(b) & TARN_PIPE_READ_READY) != 0; n++) {
      TarnWireSection s;
      TarnRet r = TarnWire_RecvSectionEx(b, pub ? TARN_SECT_MASK_PUB : 0xBD, &opts, &s);
      if (!pub) {
         TarnSectionsFuzzCompare(d, &sink, r, s, &diverged);
      }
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
   c->Release(c);
   d->Release(d);
}

#endif
