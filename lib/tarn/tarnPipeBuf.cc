/*
 * Tarn pipe buffer: one direction of a pipe's byte stream.
 *
 * Invariant: pos <= usedSize <= size.  Bytes from pos to usedSize are what
 * is left to send (write side) or the decoded data not yet read (read
 * side).  The peer controls every byte of a read buffer, so length headers
 * are parsed strictly and checked against the bytes that are really there.
 */

#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "misc/panic.h"
#include "tarn/tarn.h"
#include "tarn/tarnInt.h"
#include "user/log.h"

struct TarnPipeBuf {
   uint8_t *buf;
   uint32_t size;
   uint32_t usedSize;
   uint32_t rawSize;
   uint32_t pos;
   z_stream zipStream;
   Bool isWrite;
   Bool isZipped;
   Bool hasMsg;       /* read side: a NUL lies between pos and usedSize */
};

/* Strings can never be longer than a message. */
#define MAX_HEADER_DIGITS 8

uint32_t
TarnPipeBuf_SizeFor(uint32_t want)
{
   if (want <= 1024) {
      return 1024;
   }
   if (want <= 65535) {
      uint32_t s = 1024;
      while (s < want) {
         s <<= 1;
      }
      return s;
   }
   return (uint32_t)(((uint64_t)want + 65535) & ~(uint64_t)65535);
}

/*
 * A block that must grow past 64 KiB grows by at least half its size, so a
 * large message fed in socket-sized pieces is copied a bounded number of
 * times rather than once per piece.  Shrinking takes the exact size, but a
 * block of up to PIPEBUF_KEPT_BLOCK stays: messages of a few kilobytes
 * would otherwise shrink it after each one and grow it again for the next.
 */
#define PIPEBUF_KEPT_BLOCK (128u * 1024)

static Bool
PipeBufGrow(TarnPipeBuf *pb, uint64_t want)
{
   if (want > 0xFFFF0000u) {
      return FALSE;
   }
   if (want <= pb->size && pb->size <= PIPEBUF_KEPT_BLOCK) {
      return TRUE;
   }
   if (want > pb->size && pb->size >= 65536) {
      uint64_t ahead = (uint64_t)pb->size + pb->size / 2;
      if (ahead > want) {
         want = ahead < 0xFFFF0000u ? ahead : 0xFFFF0000u;
      }
   }
   uint32_t newSize = TarnPipeBuf_SizeFor((uint32_t)want);
   if (newSize == pb->size) {
      return TRUE;
   }
   uint8_t *nb = (uint8_t *)realloc(pb->buf, newSize);
   if (nb == NULL) {
      return FALSE;
   }
   pb->buf = nb;
   pb->size = newSize;
   return TRUE;
}

Bool
TarnPipeBuf_Reset(TarnPipeBuf *pb, uint32_t pos, uint32_t usedSize)
{
   ASSERT(pos <= usedSize);
   if (!PipeBufGrow(pb, (uint64_t)usedSize + 1)) {
      return FALSE;
   }
   pb->usedSize = usedSize;
   pb->pos = pos;
   if (pos == usedSize) {
      pb->rawSize = 0;
   }
   return TRUE;
}

TarnPipeBuf *
TarnPipeBuf_New(Bool isWrite, Bool isZipped)
{
   TarnPipeBuf *pb = (TarnPipeBuf *)calloc(1, sizeof *pb);
   if (pb == NULL) {
      return NULL;
   }
   pb->isWrite = isWrite;
   pb->isZipped = isZipped;
   if (!TarnPipeBuf_Reset(pb, 0, 0)) {
      free(pb);
      return NULL;
   }
   if (isZipped) {
      int zr = isWrite ? deflateInit2(&pb->zipStream, 1, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY)
                       : inflateInit2(&pb->zipStream, 11);
      if (zr != Z_OK) {
         free(pb->buf);
         free(pb);
         return NULL;
      }
   }
   return pb;
}

void
TarnPipeBuf_Free(TarnPipeBuf *pb)
{
   if (pb == NULL) {
      return;
   }
   if (pb->isZipped) {
      if (pb->isWrite) {
         deflateEnd(&pb->zipStream);
      } else {
         inflateEnd(&pb->zipStream);
      }
   }
   free(pb->buf);
   free(pb);
}

static TarnRet
PipeBufAppend(TarnPipeBuf *pb, const uint8_t *bytes, size_t n, Bool flush)
{
   if (n == 0) {
      return 0;
   }
   if ((uint64_t)pb->rawSize + n > 0xFFFF0000u) {
      return pb->isWrite ? TARN_E_PIPE_WRITE_FAILED : TARN_E_PIPE_READ_FAILED;
   }
   if (!pb->isZipped) {
      if (pb->size - pb->usedSize < n && !PipeBufGrow(pb, (uint64_t)pb->usedSize + n)) {
         return TARN_E_NO_MEMORY;
      }
      memcpy(pb->buf + pb->usedSize, bytes, n);
      pb->rawSize += (uint32_t)n;
      pb->usedSize += (uint32_t)n;
      return 0;
   }

   z_stream *zs = &pb->zipStream;
   ASSERT(zs->avail_in == 0);
   zs->next_in = (Bytef *)bytes;
   zs->avail_in = (uInt)n;
   pb->rawSize += (uint32_t)n;
   for (;;) {
      if (pb->size == pb->usedSize &&
          !PipeBufGrow(pb, (uint64_t)pb->usedSize + (n < 1024 ? 1024 : n))) {
         zs->avail_in = 0;
         return TARN_E_NO_MEMORY;
      }
      zs->next_out = pb->buf + pb->usedSize;
      zs->avail_out = pb->size - pb->usedSize;
      uInt before = zs->avail_out;
      int zr;
      if (pb->isWrite) {
         zr = deflate(zs, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
         if (zr != Z_OK && !(zr == Z_BUF_ERROR && zs->avail_in == 0)) {
            zs->avail_in = 0;
            return TARN_E_PIPE_WRITE_FAILED;
         }
      } else {
         zr = inflate(zs, Z_NO_FLUSH);
         if (zr != Z_OK && zr != Z_STREAM_END &&
             !(zr == Z_BUF_ERROR && zs->avail_in == 0)) {
            zs->avail_in = 0;
            return TARN_E_PIPE_WRITE_FAILED;   /* every zlib failure is -31 */
         }
      }
      pb->usedSize += before - zs->avail_out;
      if (zr == Z_STREAM_END) {
         /* A finished stream takes no more input: the rest is garbage. */
         Bool rest = zs->avail_in != 0;
         zs->avail_in = 0;
         return rest ? TARN_E_PIPE_WRITE_FAILED : 0;
      }
      if (zs->avail_in == 0 && zs->avail_out != 0) {
         return 0;
      }
   }
}

TarnRet
TarnPipeBuf_WriteStr(TarnPipeBuf *pb, const char *str)
{
   ASSERT(pb->isWrite);
   size_t len = str == NULL ? 0 : strlen(str);
   if (len > TARN_PIPEBUF_MAX_MSG) {
      return TARN_E_PIPE_WRITE_FAILED;  /* the peer would refuse it */
   }
   /* "%x " by hand: one header per string. */
   char header[10];
   int hl = 0;
   for (int shift = 28; shift >= 0; shift -= 4) {
      unsigned d = ((unsigned)len >> shift) & 0xF;
      if (d != 0 || hl != 0 || shift == 0) {
         header[hl++] = "0123456789abcdef"[d];
      }
   }
   header[hl++] = ' ';
   header[hl] = '\0';
   TarnRet ret = PipeBufAppend(pb, (const uint8_t *)header, (size_t)hl, FALSE);
   if (ret >= 0) {
      ret = PipeBufAppend(pb, (const uint8_t *)str, len, FALSE);
   }
   return ret;
}

TarnRet
TarnPipeBuf_EndMessage(TarnPipeBuf *pb)
{
   ASSERT(pb->isWrite);
   static const uint8_t nul = 0;
   return PipeBufAppend(pb, &nul, 1, TRUE);
}

/*
 * Length header at pos: 1 to 8 lower- or upper-case hex digits and a space,
 * all inside the data.  FALSE on anything else.
 */
static Bool
PipeBufParseLen(const TarnPipeBuf *pb, uint32_t *len, uint32_t *hdrLen)
{
   const uint8_t *p = pb->buf + pb->pos;
   uint32_t avail = pb->usedSize - pb->pos;
   uint32_t v = 0;
   uint32_t i = 0;
   for (; i < avail && i <= MAX_HEADER_DIGITS; i++) {
      uint8_t c = p[i];
      int d = TarnHexDigit(c);
      if (d < 0) {
         break;
      }
      if (i == MAX_HEADER_DIGITS) {
         return FALSE;
      }
      v = v * 16 + (uint32_t)d;
   }
   if (i == 0 || i >= avail || p[i] != ' ' || v > TARN_PIPEBUF_MAX_MSG) {
      return FALSE;
   }
   *len = v;
   *hdrLen = i + 1;
   return TRUE;
}

/* Bytes of a string go from pos; its message must go on after them. */
static TarnRet
PipeBufCopy(TarnPipeBuf *pb, char *dst, uint32_t n)
{
   if ((uint64_t)pb->pos + n >= pb->usedSize) {
      return TARN_E_PIPE_READ_FAILED;
   }
   if (n != 0 && memchr(pb->buf + pb->pos, 0, n) != NULL) {
      return TARN_E_PIPE_READ_FAILED;  /* a string cannot hold the end mark */
   }
   if (dst != NULL) {
      memcpy(dst, pb->buf + pb->pos, n);
      dst[n] = '\0';
   }
   pb->pos += n;
   if (pb->buf[pb->pos] != 0) {
      return 0;
   }
   uint32_t remaining = pb->usedSize - pb->pos - 1;
   memmove(pb->buf, pb->buf + pb->pos + 1, remaining);
   pb->usedSize = remaining;
   pb->pos = 0;
   /*
    * Only what is left counts as fed: a busy peer's stream may never drain
    * to empty, and its count must not run into the size limit.
    */
   pb->rawSize = remaining;
   (void)TarnPipeBuf_Reset(pb, 0, remaining);  /* shrinking; a failure keeps the block */
   pb->hasMsg = remaining != 0 && memchr(pb->buf, 0, remaining) != NULL;
   return pb->hasMsg ? 0 : 1;
}

static TarnRet
PipeBufReadNext(TarnPipeBuf *pb, const char *who, uint32_t *len)
{
   uint32_t hdrLen;
   ASSERT(!pb->isWrite);
   if (!pb->hasMsg || !PipeBufParseLen(pb, len, &hdrLen)) {
      Warning("%s: Couldn't parse the string\n", who);
      return TARN_E_PIPE_READ_FAILED;
   }
   if ((uint64_t)pb->pos + hdrLen + *len >= pb->usedSize) {
      return TARN_E_PIPE_READ_FAILED;  /* announced more than is there */
   }
   return (TarnRet)hdrLen;
}

TarnRet
TarnPipeBuf_ReadStr(TarnPipeBuf *pb, char *dst, size_t dstSize)
{
   uint32_t n;
   TarnRet hdr = PipeBufReadNext(pb, "TarnPipeBuf_ReadStr", &n);
   if (hdr < 0) {
      return hdr;
   }
   if (n >= dstSize) {
      return TARN_E_BUFFER_TOO_SMALL;
   }
   pb->pos += (uint32_t)hdr;
   return PipeBufCopy(pb, dst, n);
}

TarnRet
TarnPipeBuf_AllocReadStr(TarnPipeBuf *pb, MemPool *mp, char **str)
{
   uint32_t n;
   *str = NULL;
   TarnRet hdr = PipeBufReadNext(pb, "TarnPipeBuf_AllocReadStr", &n);
   if (hdr < 0) {
      return hdr;
   }
   char *s = NULL;
   if (n >= 1) {
      s = (char *)mp->Malloc(mp, (size_t)n + 1);
      if (s == NULL) {
         return TARN_E_NO_MEMORY;
      }
   }
   pb->pos += (uint32_t)hdr;
   TarnRet ret = PipeBufCopy(pb, s, n);
   if (ret < 0) {
      if (s != NULL) {
         mp->Free(mp, s);
      }
      return ret;
   }
   *str = s;
   return ret;
}

TarnRet
TarnPipeBuf_PutRaw(TarnPipeBuf *pb, const void *bytes, size_t n)
{
   ASSERT(!pb->isWrite);
   uint32_t before = pb->usedSize;
   TarnRet ret = PipeBufAppend(pb, (const uint8_t *)bytes, n, FALSE);
   if (ret < 0) {
      return ret;
   }
   if (!pb->hasMsg && pb->usedSize > before &&
       memchr(pb->buf + before, 0, pb->usedSize - before) != NULL) {
      pb->hasMsg = TRUE;
   }
   if (pb->hasMsg) {
      return 0;
   }
   if (pb->usedSize - pb->pos > TARN_PIPEBUF_MAX_MSG + MAX_HEADER_DIGITS + 2) {
      return TARN_E_PIPE_READ_FAILED;  /* no end mark within the largest message */
   }
   if (pb->usedSize == pb->size && !PipeBufGrow(pb, (uint64_t)pb->size + 1)) {
      return TARN_E_NO_MEMORY;
   }
   return 1;
}

const uint8_t *
TarnPipeBuf_GetData(const TarnPipeBuf *pb)
{
   return pb->buf + pb->pos;
}

uint32_t
TarnPipeBuf_GetSize(const TarnPipeBuf *pb)
{
   return pb->usedSize - pb->pos;
}

void
TarnPipeBuf_Consume(TarnPipeBuf *pb, uint32_t n)
{
   ASSERT(n <= pb->usedSize - pb->pos);
   pb->pos += n;
}

Bool
TarnPipeBuf_IsEmpty(const TarnPipeBuf *pb)
{
   return pb->rawSize == 0;
}

Bool
TarnPipeBuf_HasMessage(const TarnPipeBuf *pb)
{
   return pb->hasMsg;
}

uint32_t
TarnPipeBuf_GetAllocSize(const TarnPipeBuf *pb)
{
   return pb->size;
}
