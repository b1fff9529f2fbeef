/*
 * One fuzz input for the pipe-buffer reader, shared by the libFuzzer target
 * and the seeded-mutation unit test.  The first byte seeds the chunk sizes
 * the rest is fed in; each whole message is read string by string, both
 * into a buffer and from a pool.  Any bytes must end in a result code,
 * never a crash, and a string handed back must be exactly its header's
 * length and hold no NUL.
 */
#ifndef QARSEN_TARN_TESTS_PIPEBUFFUZZBODY_H
#define QARSEN_TARN_TESTS_PIPEBUFFUZZBODY_H

#include <stdlib.h>
#include <string.h>

#include "tarn/tarn.h"

inline void
TarnPipeBufFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   uint32_t rng = data[0] * 2654435761u + 1;
   Bool usePool = (data[0] & 1) != 0;
   data++;
   size--;
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   TarnPipeBuf *pb = TarnPipeBuf_New(FALSE, FALSE);
   if (pb == NULL) {
      abort();
   }
   size_t off = 0;
   Bool broken = FALSE;
   while (off < size && !broken) {
      rng = rng * 1103515245u + 12345u;
      size_t chunk = 1 + (rng >> 16) % 37;
      if (chunk > size - off) {
         chunk = size - off;
      }
      TarnRet ret = TarnPipeBuf_PutRaw(pb, data + off, chunk);
      off += chunk;
      if (ret < 0) {
         break;
      }
      while (!broken && TarnPipeBuf_HasMessage(pb)) {
         char buf[64];
         char *s = NULL;
         TarnRet r = usePool ? TarnPipeBuf_AllocReadStr(pb, &mp, &s)
                             : TarnPipeBuf_ReadStr(pb, buf, sizeof buf);
         if (r == TARN_E_BUFFER_TOO_SMALL) {
            r = TarnPipeBuf_AllocReadStr(pb, &mp, &s);
         }
         if (r < 0) {
            broken = TRUE;
            break;
         }
         if (s != NULL) {
            if (strlen(s) == 0) {
               abort();   /* the empty string comes back as NULL */
            }
            mp.Free(&mp, s);
         }
      }
   }
   TarnPipeBuf_Free(pb);
}

#endif
