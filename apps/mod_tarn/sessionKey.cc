/*
 * Session keys from the kernel's random source: the user name and the
 * process id, 37 random numbers, a random UUID and the creation time.
 */
#include "mod_tarn/sessionKey.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <ctype.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kRandomNumbers = 37;

bool
FillRandom(void *buf, size_t len)
{
   uint8_t *p = (uint8_t *)buf;
   while (len > 0) {
      ssize_t n = getrandom(p, len, 0);
      if (n <= 0) {
         return false;
      }
      p += n;
      len -= (size_t)n;
   }
   return true;
}

/* Appends to key at *used; false when it would not fit. */
bool
Append(char *key, size_t *used, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

bool
Append(char *key, size_t *used, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   int n = vsnprintf(key + *used, MODTARN_SESSION_KEY_SIZE - *used, fmt, ap);
   va_end(ap);
   if (n < 0 || (size_t)n >= MODTARN_SESSION_KEY_SIZE - *used) {
      return false;
   }
   *used += (size_t)n;
   return true;
}

}  // namespace

Bool
ModTarnSession_BuildKey(const char *username, int64_t now, char *key)
{
   uint32_t numbers[kRandomNumbers];
   uint8_t uuid[16];
   key[0] = '\0';
   if (username == NULL || !FillRandom(numbers, sizeof numbers) || !FillRandom(uuid, sizeof uuid)) {
      return FALSE;
   }
   uuid[6] = (uint8_t)((uuid[6] & 0x0f) | 0x40);   /* version 4 */
   uuid[8] = (uint8_t)((uuid[8] & 0x3f) | 0x80);   /* variant */
   size_t used = 0;
   bool ok = Append(key, &used, "%s%u", username, (unsigned)getpid());
   for (int i = 0; ok && i < kRandomNumbers; i++) {
      ok = Append(key, &used, "%0u", numbers[i]);
   }
   for (int i = 0; ok && i < 16; i++) {
      ok = Append(key, &used, (i == 4 || i == 6 || i == 8 || i == 10) ? "-%02x" : "%02x", uuid[i]);
   }
   ok = ok && Append(key, &used, ":%d", (int)now);
   explicit_bzero(numbers, sizeof numbers);
   explicit_bzero(uuid, sizeof uuid);
   if (!ok) {
      explicit_bzero(key, MODTARN_SESSION_KEY_SIZE);
      return FALSE;
   }
   return TRUE;
}

int32_t
ModTarnSession_Expiry(int64_t now, int32_t length)
{
   if (length == MODTARN_SESSION_NEVER) {
      return MODTARN_SESSION_NEVER;
   }
   int64_t e = now + (length > 0 ? length : 0);
   return e > INT32_MAX ? INT32_MAX : (int32_t)e;
}

Bool
ModTarnSession_IsLive(int64_t now, int32_t expiry)
{
   return (uint32_t)now < (uint32_t)expiry;
}

Bool
ModTarnSession_FormatId(const char *key, int32_t expiry, char *id, size_t size)
{
   int n = snprintf(id, size, "%s:%u", key, (uint32_t)expiry);
   return n >= 0 && (size_t)n < size;
}

int
ModTarnSession_ParseId(const char *id, char *key)
{
   const char *last = strrchr(id, ':');
   if (last == NULL) {
      return 1;
   }
   size_t len = (size_t)(last - id);
   if (len >= MODTARN_SESSION_KEY_SIZE || memchr(id, ':', len) == NULL) {
      return 2;
   }
   memcpy(key, id, len);
   key[len] = '\0';
   return 0;
}

Bool
ModTarnSession_SameKey(const char *a, const char *b)
{
   size_t n = strlen(a);
   if (n != strlen(b)) {
      return FALSE;
   }
   volatile unsigned char diff = 0;
   for (size_t i = 0; i < n; i++) {
      diff = diff | (unsigned char)(a[i] ^ b[i]);
   }
   return diff == 0 ? TRUE : FALSE;
}

std::string
ModTarnSession_LogText(const char *text)
{
   std::string out;
   for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
      switch (*p) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
         if (*p < 0x20 || *p >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
         } else {
            out += (char)*p;
         }
      }
   }
   return out;
}

std::string
ModTarnSession_LogId(const char *id)
{
   const char *last = strrchr(id, ':');
   size_t keyLen = last != NULL ? (size_t)(last - id) : strlen(id);
   std::string out = "[" + std::to_string(keyLen) + " characters]";
   return last != NULL ? out + ModTarnSession_LogText(last) : out;
}

Bool
ModTarnSession_ReadScrambleKey(const char *path, char *key)
{
   key[0] = '\0';
   int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   struct stat st;
   char buf[64];
   ssize_t n = -1;
   if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXO | S_IWGRP)) == 0 &&
       (st.st_uid == 0 || st.st_uid == geteuid())) {
      n = read(fd, buf, sizeof buf);
   }
   close(fd);
   /* A full buffer may not be the whole file: what follows would go unread. */
   bool whole = n >= 0 && (size_t)n < sizeof buf;
   while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) {
      n--;
   }
   bool ok = whole && n == MODTARN_SCRAMBLE_KEY_LEN;
   for (ssize_t i = 0; ok && i < n; i++) {
      ok = isalpha((unsigned char)buf[i]) != 0;
   }
   if (ok) {
      memcpy(key, buf, MODTARN_SCRAMBLE_KEY_LEN);
      key[MODTARN_SCRAMBLE_KEY_LEN] = '\0';
   }
   explicit_bzero(buf, sizeof buf);
   return ok ? TRUE : FALSE;
}
