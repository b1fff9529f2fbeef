/*
 * One fuzz input for the payload decoder: bytes 0 and 1 (low 15 bits)
 * pick a row of the message table, the top bit of byte 1 whether its input
 * or its output part decodes the rest.  Shared by fuzz/ipcpayload.cc and the seeded-mutation test.
 */
#ifndef QARSEN_IPC_TESTS_IPCPAYLOADFUZZBODY_H
#define QARSEN_IPC_TESTS_IPCPAYLOADFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ipc/ryxfer.h"
#include "misc/commonState.h"

namespace ipcfuzz {

/* The table alone, without IPC; a test may release it with RYXfer_Exit. */
inline void EnsureTable()
{
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
   if (RYXfer_GetState() == NULL) {
      RYXfer_CreateState();
      RYXfer_IDLInit();
   }
}

inline const std::vector<int> &Rows()
{
   static std::vector<int> rows;
   EnsureTable();
   if (rows.empty()) {
      for (int t = 0; t < RYXFER_NUM_MSGS; t++) {
         if (RYXfer_GetState()->msgTable[t].origFmt != NULL) {
            rows.push_back(t);
         }
      }
   }
   return rows;
}

inline Bool DecodeOutVa(const char *fmt, const uint8_t *p, uint32_t n, ...)
{
   va_list ap;
   va_start(ap, n);
   Bool ok = RYXferUnmarshallOut(fmt, p, n, &ap);
   va_end(ap);
   return ok;
}

/* Releases what a successful output decode allocated into slots. */
inline void FreeOut(const char *fmt, RYXferSlot *slots)
{
   int k = 0;
   for (const char *p = fmt; p[0] != '\0' && p[1] != '\0'; p += 2) {
      if (p[0] == '&') {
         if (p[1] == 's') {
            char **sa = (char **)slots[k].p;
            for (int32_t i = 0; sa != NULL && i < slots[k + 1].i32; i++) {
               free(sa[i]);
            }
         }
         free(slots[k].p);
         k += 2;
         p += 2;
      } else if (p[1] == 'b') {
         free(slots[k].p);
         k += 2;
      } else if (p[1] == 's') {
         free(slots[k].p);
         k++;
      } else if (p[1] != 'v') {
         k++;
      }
   }
}

/* Decodes; answers whether the payload was accepted. */
inline bool PayloadFuzzOne(const uint8_t *data, size_t size)
{
   const std::vector<int> &rows = Rows();
   if (size < 2) {
      return false;
   }
   size_t pick = (size_t)data[0] | ((size_t)(data[1] & 0x7f) << 8);
   const RYXferInfo *info = &RYXfer_GetState()->msgTable[rows[pick % rows.size()]];
   std::vector<uint8_t> payload(data + 2, data + size);
   uint32_t n = (uint32_t)payload.size();
   if ((data[1] & 0x80) == 0 || info->outFmt == NULL) {
      RYXferArg args[RYXFER_MAX_ARG_WORDS];
      RYXferScratch scratch;
      scratch.n = 0;
      int nArgs = 0, nWords = 0;
      Bool ok = RYXferUnmarshallIn(info->inFmt, payload.data(), n, args, RYXFER_MAX_ARG_WORDS,
                                   &nArgs, &nWords, &scratch);
      if (ok) {
         /* Touch every decoded pointer the way a handler would. */
         for (int i = 0; i < nArgs; i++) {
            if (args[i].kind == RYXFER_ARG_PTR && args[i].u.p != NULL && i + 1 < nArgs &&
                args[i + 1].kind == RYXFER_ARG_INT32) {
               volatile uint8_t sink = *(const uint8_t *)args[i].u.p;
               (void)sink;
            }
         }
      }
      RYXferScratchFree(&scratch);
      return ok;
   }
   RYXferSlot slots[RYXFER_MAX_ARG_WORDS];
   memset(slots, 0, sizeof slots);
   Bool ok = DecodeOutVa(info->outFmt, payload.data(), n, &slots[0], &slots[1], &slots[2],
                         &slots[3], &slots[4], &slots[5], &slots[6], &slots[7], &slots[8],
                         &slots[9], &slots[10], &slots[11], &slots[12], &slots[13],
                         &slots[14], &slots[15]);
   if (ok) {
      FreeOut(info->outFmt, slots);
   }
   return ok;
}

}  // namespace ipcfuzz

#endif
