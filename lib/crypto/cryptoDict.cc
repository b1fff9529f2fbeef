/*
 * Crypto dictionaries: an ordered list of unique name/value strings and its
 * percent-escaped text form.  Dictionaries are small (a handful of pairs),
 * so lookups are linear.  Every string is zeroed before release because
 * values often hold key material.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/cryptoDict.h"
#include "crypto/cryptoInt.h"
#include "misc/base64.h"
#include "misc/panic.h"
#include "user/log.h"

struct Pair {
   Pair *next;
   char *name;
   char *value;
};

struct CryptoDict {
   Bool error;     /* an allocation failed in a setter; never cleared */
   Pair *pairs;
   Pair *last;
};

struct CryptoDictIterator {
   Pair *next;
};

const char CryptoDict_NotFound[] = "";

static void FreePair(Pair *p)
{
   CryptoZeroFreeString(p->name);
   CryptoZeroFreeString(p->value);
   Crypto_Zero(p, sizeof *p);
   free(p);
}

static Pair *FindPair(CryptoDict *dict, const char *name)
{
   for (Pair *p = dict->pairs; p != NULL; p = p->next) {
      if (strcmp(p->name, name) == 0) {
         return p;
      }
   }
   return NULL;
}

CryptoError CryptoDict_Create(CryptoDict **dict)
{
   ASSERT(dict != NULL);
   *dict = (CryptoDict *)calloc(1, sizeof **dict);
   return *dict != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
}

CryptoError CryptoDict_CreateAndImport(const void *buffer, size_t size, CryptoDict **dict)
{
   ASSERT(dict != NULL);
   CryptoError err = CryptoDict_Create(dict);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   err = CryptoDict_Import(*dict, buffer, size);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoDict_Free(*dict);
      *dict = NULL;
   }
   return err;
}

void CryptoDict_Free(CryptoDict *dict)
{
   if (dict == NULL) {
      return;
   }
   Pair *p = dict->pairs;
   while (p != NULL) {
      Pair *next = p->next;
      FreePair(p);
      p = next;
   }
   Crypto_Zero(dict, sizeof *dict);
   free(dict);
}

const char *CryptoDict_Get(CryptoDict *dict, const char *name)
{
   ASSERT(dict != NULL && name != NULL);
   Pair *p = FindPair(dict, name);
   return p != NULL ? p->value : CryptoDict_NotFound;
}

/* Takes ownership of both strings on success. */
static CryptoError SetOwned(CryptoDict *dict, char *name, char *value)
{
   Pair *p = FindPair(dict, name);
   if (p != NULL) {
      CryptoZeroFreeString(name);
      CryptoZeroFreeString(p->value);
      p->value = value;
      return CRYPTO_ERROR_SUCCESS;
   }
   p = (Pair *)calloc(1, sizeof *p);
   if (p == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   p->name = name;
   p->value = value;
   if (dict->last != NULL) {
      dict->last->next = p;
   } else {
      dict->pairs = p;
   }
   dict->last = p;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_Set(CryptoDict *dict, const char *name, const char *value)
{
   ASSERT(dict != NULL && name != NULL && value != NULL);
   char *n = strdup(name);
   char *v = strdup(value);
   CryptoError err = CRYPTO_ERROR_NOMEM;
   if (n != NULL && v != NULL) {
      err = SetOwned(dict, n, v);
   }
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoZeroFreeString(n);
      CryptoZeroFreeString(v);
      dict->error = TRUE;
   }
   return err;
}

CryptoError CryptoDict_SetBase64(CryptoDict *dict, const char *name, const void *data,
                                 size_t size)
{
   ASSERT(dict != NULL && name != NULL && (data != NULL || size == 0));
   size_t room = Base64_EncodedLength(data, size);
   char *text = (char *)malloc(room);
   if (text == NULL) {
      dict->error = TRUE;
      return CRYPTO_ERROR_NOMEM;
   }
   size_t len = 0;
   CryptoError err;
   if (!Base64_Encode(data, size, text, room, &len)) {
      Log("base-64 encoding failed\n");
      err = CRYPTO_ERROR_OPERATION_FAILED;
   } else {
      err = CryptoDict_Set(dict, name, text);
   }
   CryptoZeroFree(text, room);
   return err;
}

CryptoError CryptoDict_SetUint32(CryptoDict *dict, const char *name, uint32_t value)
{
   char text[16];
   snprintf(text, sizeof text, "%u", (unsigned)value);
   return CryptoDict_Set(dict, name, text);
}

Bool CryptoDict_HadSetError(const CryptoDict *dict)
{
   ASSERT(dict != NULL);
   return dict->error;
}

CryptoError CryptoDict_GetBase64(CryptoDict *dict, const char *name, uint8_t **data,
                                 size_t *dataSize)
{
   ASSERT(dict != NULL && name != NULL && data != NULL && dataSize != NULL);
   *data = NULL;
   *dataSize = 0;
   const char *value = CryptoDict_Get(dict, name);
   if (value == CryptoDict_NotFound) {
      return CRYPTO_ERROR_NAME_NOT_FOUND;
   }
   // Room for any decoding of the text, white space included.
   size_t room = strlen(value) / 4 * 3 + 3;
   uint8_t *buf = (uint8_t *)malloc(room);
   if (buf == NULL) {
      dict->error = TRUE;
      return CRYPTO_ERROR_NOMEM;
   }
   size_t len = 0;
   if (!Base64_Decode(value, buf, room, &len)) {
      Log("base-64 decoding failed\n");
      CryptoZeroFree(buf, room);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *data = buf;
   *dataSize = len;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoDict_GetUint32(CryptoDict *dict, const char *name, uint32_t *value)
{
   ASSERT(dict != NULL && name != NULL && value != NULL);
   *value = 0;
   const char *text = CryptoDict_Get(dict, name);
   if (text == CryptoDict_NotFound) {
      return CRYPTO_ERROR_NAME_NOT_FOUND;
   }
   char *end = NULL;
   errno = 0;
   unsigned long long v = strtoull(text, &end, 0);
   // strtoull wraps negative and oversized numbers: refuse them, not truncate.
   if (*end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *value = (uint32_t)v;
   return CRYPTO_ERROR_SUCCESS;
}

static int HexValue(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

/*
 * New NUL-terminated copy of [p, end) with %XX sequences decoded, in one
 * allocation: values hold key material, and a growing buffer (as in
 * Escape_Undo) would leave unwiped copies behind.
 */
static char *Unescape(const char *p, const char *end)
{
   char *out = (char *)malloc((size_t)(end - p) + 1);
   if (out == NULL) {
      return NULL;
   }
   char *o = out;
   while (p < end) {
      int hi, lo;
      if (*p == '%' && end - p >= 3 && (hi = HexValue(p[1])) >= 0 &&
          (lo = HexValue(p[2])) >= 0) {
         *o++ = (char)(hi * 16 + lo);
         p += 3;
      } else {
         *o++ = *p++;
      }
   }
   *o = '\0';
   return out;
}

CryptoError CryptoDict_Import(CryptoDict *dict, const void *buffer, size_t size)
{
   ASSERT(dict != NULL && (buffer != NULL || size == 0));
   const char *p = (const char *)buffer;
   const char *end = p + size;
   while (p < end) {
      const char *q = p;
      while (q < end && *q != '\n' && *q != '\r' && *q != ':') {
         q++;
      }
      if (q > p) {
         const char *eq = (const char *)memchr(p, '=', (size_t)(q - p));
         const char *nameEnd = eq != NULL ? eq : q;
         const char *valueStart = eq != NULL ? eq + 1 : q;
         char *name = Unescape(p, nameEnd);
         char *value = Unescape(valueStart, q);
         CryptoError err = CRYPTO_ERROR_NOMEM;
         if (name != NULL && value != NULL) {
            err = SetOwned(dict, name, value);
         }
         if (err != CRYPTO_ERROR_SUCCESS) {
            CryptoZeroFreeString(name);
            CryptoZeroFreeString(value);
            dict->error = TRUE;
            return err;
         }
      }
      if (q == end) {
         break;
      }
      p = q + 1;
   }
   return CRYPTO_ERROR_SUCCESS;
}

static Bool NeedsEscape(unsigned char c)
{
   if (c == '%' || c == ':' || c == '=') {
      return TRUE;
   }
#ifdef QARSEN_WEB
   // The reader splits at line ends: they must be escaped in values too.
   return c == '\n' || c == '\r';
#else
   return c < 0x20 || c >= 0x7f;
#endif
}

static size_t EscapedLength(const char *s)
{
   size_t n = 0;
   for (; *s != '\0'; s++) {
      n += NeedsEscape((unsigned char)*s) ? 3 : 1;
   }
   return n;
}

static char *AppendEscaped(char *o, const char *s)
{
   static const char hex[] = "0123456789abcdef";
   for (; *s != '\0'; s++) {
      unsigned char c = (unsigned char)*s;
      if (NeedsEscape(c)) {
         *o++ = '%';
         *o++ = hex[c >> 4];
         *o++ = hex[c & 15];
      } else {
         *o++ = (char)c;
      }
   }
   return o;
}

CryptoError CryptoDict_Export(CryptoDict *dict, Bool multiline, char **buffer,
                              size_t *size)
{
   ASSERT(dict != NULL && buffer != NULL && size != NULL);
   *buffer = NULL;
   *size = 0;
   size_t total = 0;
   for (Pair *p = dict->pairs; p != NULL; p = p->next) {
      total += EscapedLength(p->name) + 1 + EscapedLength(p->value);
      if (multiline || p->next != NULL) {
         total++;
      }
   }
   char *out = (char *)malloc(total + 1);
   if (out == NULL) {
      return CRYPTO_ERROR_NOMEM;
   }
   char *o = out;
   for (Pair *p = dict->pairs; p != NULL; p = p->next) {
      o = AppendEscaped(o, p->name);
      *o++ = '=';
      o = AppendEscaped(o, p->value);
      if (multiline) {
         *o++ = '\n';
      } else if (p->next != NULL) {
         *o++ = ':';
      }
   }
   *o = '\0';
   ASSERT((size_t)(o - out) == total);
   *buffer = out;
   *size = total;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoDictIterator *CryptoDictIterator_Create(CryptoDict *dict)
{
   ASSERT(dict != NULL);
   CryptoDictIterator *iter = (CryptoDictIterator *)malloc(sizeof *iter);
   if (iter != NULL) {
      iter->next = dict->pairs;
   }
   return iter;
}

Bool CryptoDictIterator_HasNext(const CryptoDictIterator *iter)
{
   ASSERT(iter != NULL);
   return iter->next != NULL;
}

Bool CryptoDictIterator_Next(CryptoDictIterator *iter, const char **name,
                             const char **value)
{
   ASSERT(iter != NULL && name != NULL && value != NULL);
   if (iter->next == NULL) {
      *name = NULL;
      *value = NULL;
      return FALSE;
   }
   *name = iter->next->name;
   *value = iter->next->value;
   iter->next = iter->next->next;
   return TRUE;
}

void CryptoDictIterator_Destroy(CryptoDictIterator *iter)
{
   free(iter);
}
