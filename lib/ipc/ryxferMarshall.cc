/*
 * RYXfer payload encoding: values follow each other in format order,
 * little-endian, without padding.  d and a are 4 bytes, l and f 8, a string
 * is a 32-bit count including its NUL then the bytes (count 0: NULL), a
 * blob a count then the bytes, an array a count then its elements (an input
 * string array first has 4 reserved bytes per element; a Bool array is
 * bytes packed into whole 32-bit words).
 *
 * Nothing in a payload is aligned: every read is a memcpy, and an array
 * handed to a handler whose elements are misaligned is copied first.
 * Every size sum is computed in 64 bits and checked against what remains.
 */
#include <string.h>

#include "ipc/ipcInt.h"
#include "misc/panic.h"
#include "misc/util.h"

namespace {

/* Where marshalled values come from: a sender's va_list or handler slots. */
struct Source {
   virtual ~Source() {}
   virtual int32_t I32() = 0;
   virtual Bool B() = 0;
   virtual int64_t I64() = 0;
   virtual double F() = 0;
   virtual const void *P() = 0;
   virtual va_list *Nested(const char **fmt) = 0;
};

struct VaSource : Source {
   va_list *ap;
   explicit VaSource(va_list *a) : ap(a) {}
   int32_t I32() override { return (int32_t)va_arg(*ap, int); }
   Bool B() override { return va_arg(*ap, int) != 0; }
   int64_t I64() override { return va_arg(*ap, int64_t); }
   double F() override { return va_arg(*ap, double); }
   const void *P() override { return va_arg(*ap, const void *); }
   va_list *Nested(const char **fmt) override
   {
      *fmt = va_arg(*ap, const char *);
      return va_arg(*ap, va_list *);
   }
};

struct SlotSource : Source {
   const RYXferSlot *s;
   explicit SlotSource(const RYXferSlot *slots) : s(slots) {}
   int32_t I32() override { return (s++)->i32; }
   Bool B() override { return (s++)->b != 0; }
   int64_t I64() override { return (s++)->i64; }
   double F() override { return (s++)->f; }
   const void *P() override { return (s++)->p; }
   va_list *Nested(const char **) override { NOT_REACHED(); }
};

}  // namespace

static IPCMessage *Reserve(IPCMessage *msg, uint64_t more)
{
   uint64_t need = (uint64_t)msg->hdr.length + more;
   /* A message that cannot be carried is the local caller's error. */
   ASSERT_BUG(8122, need <= IPC_MAX_MSG_LENGTH);
   if (need > msg->maxLength) {
      msg = IPCReallocMessage(msg, (uint32_t)need, msg->hdr.length);
   }
   return msg;
}

static IPCMessage *Append(IPCMessage *msg, const void *data, uint64_t n)
{
   msg = Reserve(msg, n);
   if (n != 0) {
      if (data != NULL) {
         memcpy(msg->payload + msg->hdr.length, data, (size_t)n);
      } else {
         memset(msg->payload + msg->hdr.length, 0, (size_t)n);
      }
   }
   msg->hdr.length += (uint32_t)n;
   return msg;
}

static IPCMessage *Append32(IPCMessage *msg, int32_t v)
{
   return Append(msg, &v, 4);
}

static IPCMessage *AppendString(IPCMessage *msg, const char *s)
{
   if (s == NULL) {
      return Append32(msg, 0);
   }
   uint64_t n = (uint64_t)strlen(s) + 1;
   ASSERT_BUG(8122, n <= IPC_MAX_MSG_LENGTH);
   msg = Append32(msg, (int32_t)n);
   return Append(msg, s, n);
}

static size_t ElementSize(char letter)
{
   switch (letter) {
   case 'd':
      return 4;
   case 'l':
   case 'f':
      return 8;
   case 'a':
      return 1;
   case 's':
      return sizeof(char *);
   default:
      return 0;
   }
}

/* Payload bytes of an array of d, l, f or a elements; Bools fill whole words. */
static uint64_t ArrayBytes(char letter, int32_t count)
{
   uint64_t bytes = (uint64_t)count * ElementSize(letter);
   return letter == 'a' ? (bytes + 3) / 4 * 4 : bytes;
}

static IPCMessage *MarshallValue(char letter, IPCMessage *msg, Source &src, int *nArgs)
{
   switch (letter) {
   case 'd': {
      int32_t v = src.I32();
      (*nArgs)++;
      return Append32(msg, v);
   }
   case 'a': {
      int32_t v = src.B() ? 1 : 0;
      (*nArgs)++;
      return Append32(msg, v);
   }
   case 'l': {
      int64_t v = src.I64();
      *nArgs += 2;
      return Append(msg, &v, 8);
   }
   case 'f': {
      double v = src.F();
      *nArgs += 2;
      return Append(msg, &v, 8);
   }
   case 's': {
      const char *s = (const char *)src.P();
      (*nArgs)++;
      return AppendString(msg, s);
   }
   case 'b': {
      const void *p = src.P();
      int32_t n = src.I32();
      ASSERT(n >= 0);
      ASSERT(n == 0 || p != NULL);
      *nArgs += 2;
      msg = Append32(msg, n);
      return Append(msg, p, (uint64_t)n);
   }
   case 'v':
      return msg;
   default:
      NOT_REACHED();
   }
}

static IPCMessage *MarshallArray(char letter, Bool input, IPCMessage *msg, Source &src)
{
   const uint8_t *elems = (const uint8_t *)src.P();
   int32_t count = src.I32();
   ASSERT(count >= 0);
   ASSERT(count == 0 || elems != NULL);
   msg = Append32(msg, count);
   switch (letter) {
   case 'd':
   case 'l':
   case 'f':
      return Append(msg, elems, ArrayBytes(letter, count));
   case 'a': {
      uint64_t bytes = ArrayBytes(letter, count);
      msg = Reserve(msg, bytes);
      memset(msg->payload + msg->hdr.length, 0, (size_t)bytes);
      if (count != 0) {
         memcpy(msg->payload + msg->hdr.length, elems, (size_t)count);
      }
      msg->hdr.length += (uint32_t)bytes;
      return msg;
   }
   case 's': {
      const char *const *strings = (const char *const *)elems;
      if (input) {
         /* The receiver's pointer table; zeroed so no old memory is sent. */
         msg = Append(msg, NULL, (uint64_t)count * 4);
      }
      for (int32_t i = 0; i < count; i++) {
         msg = AppendString(msg, strings[i]);
      }
      return msg;
   }
   default:
      NOT_REACHED();
   }
}

/* The count pair after an array: letter d, direction <, > or |. */
static void CheckCountPair(const char *p)
{
   ASSERT(p[0] == '<' || p[0] == '>' || p[0] == '|');
   ASSERT(p[1] == 'd');
}

static IPCMessage *MarshallFmt(const char *fmt, IPCMessage *msg, Source &src, int *nArgs)
{
   for (const char *p = fmt; p[0] != '\0'; p += 2) {
      ASSERT(p[1] != '\0');
      char dir = p[0];
      char letter = p[1];
      if (dir == '*' || dir == '&') {
         CheckCountPair(p + 2);
         msg = MarshallArray(letter, dir == '*', msg, src);
         *nArgs += 2;
         p += 2;
         continue;
      }
      if (letter == '.') {
         const char *nested = NULL;
         va_list *nap = src.Nested(&nested);
         ASSERT(nested != NULL && nap != NULL);
         msg = AppendString(msg, nested);
         uint32_t countAt = msg->hdr.length;
         msg = Append32(msg, 0);
         VaSource nsrc(nap);
         int unused = 0;
         msg = MarshallFmt(nested, msg, nsrc, &unused);
         uint32_t bytes = msg->hdr.length - countAt - 4;
         memcpy(msg->payload + countAt, &bytes, 4);
         *nArgs += 2;
         continue;
      }
      msg = MarshallValue(letter, msg, src, nArgs);
   }
   return msg;
}

IPCMessage *RYXferMarshall(const char *fmt, IPCMessage *msg, va_list *args, int *nArgs)
{
   VaSource src(args);
   *nArgs = 0;
   return MarshallFmt(fmt, msg, src, nArgs);
}

IPCMessage *RYXferMarshallArg(const char *fmt, IPCMessage *msg, va_list *args, int *nArgs)
{
   VaSource src(args);
   return MarshallValue(fmt[0], msg, src, nArgs);
}

IPCMessage *RYXferMarshallSlots(const char *outFmt, IPCMessage *msg, const RYXferSlot *slots)
{
   SlotSource src(slots);
   int nArgs = 0;
   return MarshallFmt(outFmt, msg, src, &nArgs);
}

void RYXferScratchFree(RYXferScratch *scratch)
{
   for (int i = 0; i < scratch->n; i++) {
      free(scratch->blocks[i]);
   }
   scratch->n = 0;
}

static void *ScratchAlloc(RYXferScratch *scratch, size_t size)
{
   ASSERT(scratch->n < RYXFER_MAX_SCRATCH);
   void *p = Util_SafeMalloc(size == 0 ? 1 : size);
   scratch->blocks[scratch->n++] = p;
   return p;
}

namespace {

/* A bounded reader over a payload. */
struct Reader {
   const uint8_t *p;
   uint64_t left;

   bool Take(void *out, uint64_t n)
   {
      if (n > left) {
         return false;
      }
      if (out != NULL && n != 0) {
         memcpy(out, p, (size_t)n);
      }
      p += n;
      left -= n;
      return true;
   }
   bool Skip(uint64_t n) { return Take(NULL, n); }
   bool Count(int32_t *v)
   {
      return Take(v, 4) && *v >= 0;
   }
   /* A string: count 0 is NULL, else count bytes ending in the NUL. */
   bool String(const char **s)
   {
      int32_t n;
      if (!Count(&n)) {
         return false;
      }
      if (n == 0) {
         *s = NULL;
         return true;
      }
      if ((uint64_t)n > left || p[n - 1] != '\0') {
         return false;
      }
      *s = (const char *)p;
      return Skip((uint64_t)n);
   }
};

}  // namespace

static bool AddArg(RYXferArg *args, int maxArgs, int *nArgs, RYXferArgKind kind)
{
   if (*nArgs >= maxArgs) {
      return false;
   }
   args[*nArgs].kind = kind;
   args[*nArgs].u.i64 = 0;
   (*nArgs)++;
   return true;
}

static bool DecodeInArray(char letter, Reader &r, RYXferArg *args, int maxArgs, int *nArgs,
                          RYXferScratch *scratch)
{
   int32_t count;
   if (!r.Count(&count)) {
      return false;
   }
   const void *first = NULL;
   switch (letter) {
   case 'd':
   case 'l':
   case 'f':
   case 'a': {
      size_t es = ElementSize(letter);
      uint64_t bytes = ArrayBytes(letter, count);
      const uint8_t *start = r.p;
      if (!r.Skip(bytes)) {
         return false;
      }
      if (count != 0) {
         if (((uintptr_t)start % es) == 0) {
            first = start;
         } else {
            void *copy = ScratchAlloc(scratch, (size_t)bytes);
            memcpy(copy, start, (size_t)bytes);
            first = copy;
         }
      }
      break;
   }
   case 's': {
      if (!r.Skip((uint64_t)count * 4)) {
         return false;
      }
      /* Pointers are wider than the reserved words: the table lives apart. */
      if (count != 0) {
         /* Each element takes at least its 4-byte count: bound before allocating. */
         if ((uint64_t)count * 4 > r.left) {
            return false;
         }
         const char **table = (const char **)ScratchAlloc(scratch, (size_t)count * sizeof(char *));
         for (int32_t i = 0; i < count; i++) {
            if (!r.String(&table[i])) {
               return false;
            }
         }
         first = table;
      }
      break;
   }
   default:
      return false;
   }
   if (!AddArg(args, maxArgs, nArgs, RYXFER_ARG_PTR)) {
      return false;
   }
   args[*nArgs - 1].u.p = first;
   if (!AddArg(args, maxArgs, nArgs, RYXFER_ARG_INT32)) {
      return false;
   }
   args[*nArgs - 1].u.i32 = count;
   return true;
}

Bool RYXferUnmarshallIn(const char *fmt, const uint8_t *bufarea, uint32_t len, RYXferArg *args,
                        int maxArgs, int *nArgs, int *nWords, RYXferScratch *scratch)
{
   Reader r{bufarea, len};
   int words = 0;
   *nArgs = 0;
   for (const char *p = fmt; p[0] != '\0'; p += 2) {
      if (p[1] == '\0') {
         return FALSE;
      }
      char dir = p[0];
      char letter = p[1];
      if (dir == '*') {
         if (p[2] == '\0' || p[3] != 'd') {
            return FALSE;
         }
         if (!DecodeInArray(letter, r, args, maxArgs, nArgs, scratch)) {
            return FALSE;
         }
         words += 2;
         p += 2;
         continue;
      }
      if (dir != '>') {
         return FALSE;
      }
      switch (letter) {
      case 'd': {
         int32_t v;
         if (!r.Take(&v, 4) || !AddArg(args, maxArgs, nArgs, RYXFER_ARG_INT32)) {
            return FALSE;
         }
         args[*nArgs - 1].u.i32 = v;
         words++;
         break;
      }
      case 'a': {
         int32_t v;
         if (!r.Take(&v, 4) || !AddArg(args, maxArgs, nArgs, RYXFER_ARG_INT32)) {
            return FALSE;
         }
         args[*nArgs - 1].u.i32 = (int32_t)(int8_t)(v & 0xff);
         words++;
         break;
      }
      case 'l': {
         int64_t v;
         if (!r.Take(&v, 8) || !AddArg(args, maxArgs, nArgs, RYXFER_ARG_INT64)) {
            return FALSE;
         }
         args[*nArgs - 1].u.i64 = v;
         words += 2;
         break;
      }
      case 'f': {
         double v;
         if (!r.Take(&v, 8) || !AddArg(args, maxArgs, nArgs, RYXFER_ARG_DOUBLE)) {
            return FALSE;
         }
         args[*nArgs - 1].u.f = v;
         words += 2;
         break;
      }
      case 's': {
         const char *s;
         if (!r.String(&s) || !AddArg(args, maxArgs, nArgs, RYXFER_ARG_PTR)) {
            return FALSE;
         }
         args[*nArgs - 1].u.p = s;
         words++;
         break;
      }
      case 'b': {
         int32_t n;
         const uint8_t *start;
         if (!r.Count(&n)) {
            return FALSE;
         }
         start = r.p;
         if (!r.Skip((uint64_t)n) || !AddArg(args, maxArgs, nArgs, RYXFER_ARG_PTR)) {
            return FALSE;
         }
         args[*nArgs - 1].u.p = n != 0 ? start : NULL;
         if (!AddArg(args, maxArgs, nArgs, RYXFER_ARG_INT32)) {
            return FALSE;
         }
         args[*nArgs - 1].u.i32 = n;
         words += 2;
         break;
      }
      default:
         /* Includes '.': a nested format from a peer is never decoded. */
         return FALSE;
      }
      if (words > RYXFER_MAX_ARG_WORDS) {
         return FALSE;
      }
   }
   if (r.left != 0 || words > RYXFER_MAX_ARG_WORDS) {
      return FALSE;
   }
   *nWords = words;
   return TRUE;
}

/*
 * Walks an output format over a reply; with commit FALSE it only checks
 * that the payload decodes exactly, with commit TRUE it stores the values
 * through the pointers of outs (only after a successful check).
 */
static bool DecodeOut(const char *fmt, const uint8_t *bufarea, uint32_t len, va_list *outs,
                      bool commit)
{
   Reader r{bufarea, len};
   for (const char *p = fmt; p[0] != '\0'; p += 2) {
      if (p[1] == '\0') {
         return false;
      }
      char dir = p[0];
      char letter = p[1];
      if (dir == '&') {
         if (p[2] == '\0' || p[3] != 'd') {
            return false;
         }
         p += 2;
         int32_t count;
         if (!r.Count(&count)) {
            return false;
         }
         const uint8_t *start = r.p;
         void *array = NULL;
         switch (letter) {
         case 'd':
         case 'l':
         case 'f':
         case 'a': {
            uint64_t bytes = ArrayBytes(letter, count);
            if (!r.Skip(bytes)) {
               return false;
            }
            if (commit && count != 0) {
               array = Util_SafeMalloc((size_t)bytes);
               memcpy(array, start, (size_t)bytes);
            }
            break;
         }
         case 's': {
            if ((uint64_t)count * 4 > r.left) {
               return false;
            }
            char **strings = commit && count != 0 ?
                             (char **)Util_SafeCalloc((size_t)count, sizeof(char *)) : NULL;
            for (int32_t i = 0; i < count; i++) {
               const char *s;
               if (!r.String(&s)) {
                  return false;   /* unreachable when committing: checked before */
               }
               if (strings != NULL) {
                  strings[i] = Util_SafeStrdup(s);
               }
            }
            array = strings;
            break;
         }
         default:
            return false;
         }
         if (commit) {
            *va_arg(*outs, void **) = array;
            *va_arg(*outs, int32_t *) = count;
         }
         continue;
      }
      if (dir != '<') {
         return false;
      }
      switch (letter) {
      case 'd': {
         int32_t v;
         if (!r.Take(&v, 4)) {
            return false;
         }
         if (commit) {
            *va_arg(*outs, int32_t *) = v;
         }
         break;
      }
      case 'a': {
         int32_t v;
         if (!r.Take(&v, 4)) {
            return false;
         }
         if (commit) {
            *va_arg(*outs, Bool *) = (Bool)(v & 0xff);
         }
         break;
      }
      case 'l':
      case 'f': {
         uint8_t v[8];
         if (!r.Take(v, 8)) {
            return false;
         }
         if (commit) {
            memcpy(va_arg(*outs, void *), v, 8);
         }
         break;
      }
      case 's': {
         const char *s;
         if (!r.String(&s)) {
            return false;
         }
         if (commit) {
            *va_arg(*outs, char **) = s != NULL && s[0] != '\0' ? Util_SafeStrdup(s) : NULL;
         }
         break;
      }
      case 'b': {
         int32_t n;
         if (!r.Count(&n)) {
            return false;
         }
         const uint8_t *start = r.p;
         if (!r.Skip((uint64_t)n)) {
            return false;
         }
         if (commit) {
            void *copy = NULL;
            if (n != 0) {
               copy = Util_SafeMalloc((size_t)n);
               memcpy(copy, start, (size_t)n);
            }
            *va_arg(*outs, void **) = copy;
            *va_arg(*outs, int32_t *) = n;
         }
         break;
      }
      case 'v':
         break;
      default:
         return false;
      }
   }
   return r.left == 0;
}

Bool RYXferUnmarshallOut(const char *fmt, const uint8_t *bufarea, uint32_t len, va_list *outs)
{
   if (!DecodeOut(fmt, bufarea, len, NULL, false)) {
      return FALSE;
   }
   return DecodeOut(fmt, bufarea, len, outs, true);
}

int RYXferCountOutSlots(const char *outFmt)
{
   int n = 0;
   for (const char *p = outFmt; p[0] != '\0' && p[1] != '\0'; p += 2) {
      if (p[0] == '&') {
         n += 2;
         p += 2;
      } else if (p[1] == 'b') {
         n += 2;
      } else if (p[1] != 'v') {
         n++;
      }
   }
   return n;
}

int RYXferCountWords(const char *fmt)
{
   int n = 0;
   for (const char *p = fmt; p[0] != '\0'; p += 2) {
      if (p[1] == '\0') {
         return -1;
      }
      char dir = p[0];
      char letter = p[1];
      if (dir == '*' || dir == '&') {
         if (p[2] == '\0' || p[3] != 'd') {
            return -1;
         }
         n += 2;
         p += 2;
         continue;
      }
      if (dir == '<' || dir == '&') {
         n += letter == 'b' ? 2 : (letter == 'v' ? 0 : 1);
         continue;
      }
      switch (letter) {
      case 'd':
      case 'a':
      case 's':
         n++;
         break;
      case 'l':
      case 'f':
      case 'b':
      case '.':
         n += 2;
         break;
      default:
         return -1;
      }
   }
   return n;
}
