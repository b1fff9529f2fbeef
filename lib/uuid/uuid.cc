/*
 * UUIDs: text forms, styles, the host's own UUID and new UUIDs.
 *
 * The host UUID comes from the SMBIOS type-1 structure when the firmware
 * tables can be read without extra rights (the kernel's DMI table file, else
 * physical memory), and from the host id otherwise.  A table is believed
 * only when its walk ends exactly at its declared end.
 */
#include "uuid/uuid.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dict/preference.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/hostinfo.h"
#include "user/log.h"
#include "user/random.h"
#include "user/sha1.h"

// Host identity flows from the firmware readers through a one-entry cache into both UUID
// generators. Raw table bytes come through a replaceable read function, are checked by a structure
// walk, and end up as text; that text is then hashed with a path for a repeatable UUID, or with
// time and random bytes for a fresh one. Style marks overwrite leading digest bytes afterwards, so
// they must be applied before formatting. Strings returned by the public functions are heap copies
// the caller frees, except UUID_PackText's, which is the caller's own buffer.
#define DMI_TABLE_FILE "/sys/firmware/dmi/tables/DMI"
#define DMI_ENTRY_FILE "/sys/firmware/dmi/tables/smbios_entry_point"
#define DEV_MEM "/dev/mem"

static char hostIdCache[UUID_MAXLEN];
// While TRUE, hostIdCache holds nothing usable; UUIDGetHostId clears it after filling the cache,
// and installing a reader sets it again.
static Bool hostIdNotComputed = TRUE;

static long
SystemRead(void *, const char *path, uint64_t offset, void *buf, size_t len)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return -1;
   }
   size_t done = 0;
   // pread may deliver less than asked, so it is repeated from where it stopped. End of file or an
   // error ends the loop, and the caller sees a count below len, possibly 0; -1 means only that
   // the open failed.
   while (done < len) {
      ssize_t n = pread(fd, (char *)buf + done, len - done, (off_t)(offset + done));
      if (n <= 0) {
         break;
      }
      done += (size_t)n;
   }
   close(fd);
   return (long)done;
}

static UUIDSmbiosReadFn smbiosRead = SystemRead;
static void *smbiosCtx;

void
UUID_SetSmbiosReader(UUIDSmbiosReadFn fn, void *ctx)
{
   smbiosRead = fn != NULL ? fn : SystemRead;
   smbiosCtx = ctx;
   hostIdNotComputed = TRUE;
}

long
UUID_SmbiosRead(const char *path, uint64_t offset, void *buf, size_t len)
{
   return smbiosRead(smbiosCtx, path, offset, buf, len);
}

uint8_t *
UUID_SmbiosReadFile(const char *path, size_t maxLen, size_t *len)
{
   std::vector<uint8_t> data;
   uint8_t chunk[4096];
   long n;
   // The bytes gathered so far serve as the next offset, so the reader needs no position of its
   // own. A return of 0 or -1 ends the file.
   while ((n = smbiosRead(smbiosCtx, path, data.size(), chunk, sizeof chunk)) > 0) {
      data.insert(data.end(), chunk, chunk + n);
      // Tested after appending: a file of exactly maxLen bytes passes, and an endless one is given
      // up at most one chunk later.
      if (data.size() > maxLen) {
         return NULL;
      }
   }
   if (data.empty()) {
      return NULL;
   }
   uint8_t *copy = (uint8_t *)malloc(data.size());
   ASSERT_MEM_ALLOC(copy);
   memcpy(copy, data.data(), data.size());
   *len = data.size();
   return copy;
}

static char *
FormatText(const uint8_t *id)
{
   // Sixteen two-digit bytes and fifteen separators make 47 characters, which with the NUL fill
   // UUID_MAXLEN exactly.
   char buf[UUID_MAXLEN];
   Str_Snprintf(buf, sizeof buf,
                "%02x %02x %02x %02x %02x %02x %02x %02x-%02x %02x %02x %02x %02x %02x %02x %02x",
                id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10],
                id[11], id[12], id[13], id[14], id[15]);
   return strdup(buf);
}

Bool
UUID_ConvertToBin(uint8_t dest[UUID_SIZE], const char *text)
{
   if (text == NULL) {
      return FALSE;
   }
   unsigned v[UUID_SIZE];
   int n = sscanf(text, "%x %x %x %x %x %x %x %x-%x %x %x %x %x %x %x %x", &v[0], &v[1], &v[2],
                  &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12],
                  &v[13], &v[14], &v[15]);
   // The packed form fails here: its first group is read as one number, so the text runs out
   // before sixteen values are found.
   if (n != UUID_SIZE) {
      return FALSE;
   }
   // Range is checked for the whole array before anything is copied, so dest keeps its old
   // contents on failure. A group such as "1ff" (511) is refused.
   for (int i = 0; i < UUID_SIZE; i++) {
      if (v[i] > 255) {
         return FALSE;
      }
   }
   for (int i = 0; i < UUID_SIZE; i++) {
      dest[i] = (uint8_t)v[i];
   }
   return TRUE;
}

char *
UUID_ConvertToText(const uint8_t id[UUID_SIZE])
{
   return FormatText(id);
}

char *
UUID_PackText(const char *uuidText, char *pack, int packLen)
{
   uint8_t b[UUID_SIZE];
   if (!UUID_ConvertToBin(b, uuidText) || pack == NULL || packLen <= 0) {
      return NULL;
   }
   // The complete packed form is 36 characters, so pack needs 37 bytes to hold it with its NUL.
   Str_Snprintf(pack, (size_t)packLen,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
   return pack;
}

void
UUID_MakeConformToStyle(uint8_t id[UUID_SIZE], UUIDStyle style, uint8_t krodInstanceId)
{
   switch (style) {
   case UUID_STYLE_LOCATION:
      id[0] = 0x51;
      id[1] = 0x41;
      break;
   case UUID_STYLE_RANDOM:
      id[0] = 0x52;
      break;
   case UUID_STYLE_KRO:
      id[0] = 0x4B;
      id[1] = krodInstanceId;
      break;
   default:
      NOT_REACHED();
   }
}

Bool
UUID_DoesConformToStyle(const uint8_t id[UUID_SIZE], UUIDStyle style)
{
   switch (style) {
   case UUID_STYLE_LOCATION:
      return id[0] == 0x51 && id[1] == 0x41;
   case UUID_STYLE_RANDOM:
      return id[0] == 0x52;
   case UUID_STYLE_KRO:
      return id[0] == 0x4B;
   default:
      NOT_REACHED();
   }
}

Bool
UUID_IsUUIDGeneratedByThatKrod(const uint8_t id[UUID_SIZE], uint8_t krodInstanceId)
{
   // The style test looks only at the first byte; the instance id, stored in the second, has to be
   // compared separately.
   return UUID_DoesConformToStyle(id, UUID_STYLE_KRO) && id[1] == krodInstanceId;
}

Bool
UUID_SmbiosFindAnchor(const uint8_t *area, size_t areaLen, uint32_t *tableAddr,
                      uint16_t *tableLen, uint16_t *numStructs)
{
   // The anchor lies on a 16-byte boundary, and its 15 bytes must fit in the area. In a 64 KiB
   // copy the last offset tried is 0xFFF0.
   for (size_t off = 0; off + 15 <= areaLen; off += 16) {
      if (memcmp(area + off, "_DMI_", 5) != 0) {
         continue;
      }
      uint8_t sum = 0;
      for (int i = 0; i < 15; i++) {
         sum = (uint8_t)(sum + area[off + i]);
      }
      // The 15 bytes must add up to 0 modulo 256. A chance "_DMI_" with another sum is passed over
      // and the search goes on.
      if (sum != 0) {
         continue;
      }
      const uint8_t *a = area + off;
      *tableLen = (uint16_t)(a[6] | a[7] << 8);
      *tableAddr = (uint32_t)a[8] | (uint32_t)a[9] << 8 | (uint32_t)a[10] << 16 |
                   (uint32_t)a[11] << 24;
      *numStructs = (uint16_t)(a[12] | a[13] << 8);
      return TRUE;
   }
   return FALSE;
}

/* Where the structure at pos ends: past its formatted area and the strings' double NUL. */
static size_t
NextStructure(const uint8_t *table, size_t tableLen, size_t pos)
{
   uint8_t len = table[pos + 1];
   // A length below 2 is raised to the two bytes already read, so the walk always advances.
   // Example: at pos 0 with length 24 and strings "AB" NUL NUL, p stops at 26 and the next
   // structure starts at 28. Without a terminator the result lies beyond tableLen, which the
   // caller's end check rejects.
   size_t p = pos + (len < 2 ? 2 : len);
   while (p + 1 < tableLen && !(table[p] == 0 && table[p + 1] == 0)) {
      p++;
   }
   return p + 2;
}

char *
UUID_SmbiosTableUUID(const uint8_t *table, size_t tableLen, uint16_t numStructs)
{
   std::string result;
   size_t pos = 0;
   unsigned count = 0;

   while (count < numStructs && pos + 2 <= tableLen) {
      uint8_t type = table[pos];
      uint8_t len = table[pos + 1];
      // The UUID occupies bytes 8 to 23 of the type-1 structure, so shorter structures from old
      // firmware carry none.
      if (type == 1 && len >= 24 && pos + 24 <= tableLen) {
         const uint8_t *u = table + pos + 8;
         Bool allSame = TRUE;
         for (int i = 1; i < UUID_SIZE; i++) {
            allSame = allSame && u[i] == u[0];
         }
         // SMBIOS uses all 0x00 and all 0xFF for an unset or absent UUID; any value of one
         // repeated byte is treated the same way.
         if (!allSame) {
            char *t = FormatText(u);
            // Kept aside rather than returned, because the rest of the table must still be walked
            // before it is believed. If several type-1 structures qualify, the last one wins.
            result = t != NULL ? t : "";
            free(t);
         }
      }
      pos = NextStructure(table, tableLen, pos);
      count++;
   }
   if (pos != tableLen || count != numStructs || result.empty()) {
      return NULL;
   }
   return strdup(result.c_str());
}

/* The kernel's copy of the table; the count comes from its entry point. */
static char *
UUIDFromDmiFile(void)
{
   size_t tableLen;
   uint8_t *bytes = UUID_SmbiosReadFile(DMI_TABLE_FILE, 1u << 20, &tableLen);
   if (bytes == NULL) {
      return NULL;
   }
   std::vector<uint8_t> table(bytes, bytes + tableLen);
   free(bytes);
   uint8_t ep[32];
   long epLen = smbiosRead(smbiosCtx, DMI_ENTRY_FILE, 0, ep, sizeof ep);
   uint16_t numStructs;
   // The count is little-endian: bytes 0x52 0x00 give 82 structures. The walk must then meet
   // exactly that many.
   if (epLen >= 0x1E && memcmp(ep, "_SM_", 4) == 0) {
      numStructs = (uint16_t)(ep[0x1C] | ep[0x1D] << 8);
   } else if (epLen >= 0x15 && memcmp(ep, "_DMI_", 5) == 0) {
      numStructs = (uint16_t)(ep[12] | ep[13] << 8);
   } else {
      /* A 64-bit entry point declares no count: take what the table holds. */
      numStructs = 0;
      size_t pos = 0;
      // An unreadable entry point also ends up here. The count then matches by construction,
      // leaving the walk's end position as the real test.
      while (pos + 2 <= table.size()) {
         pos = NextStructure(table.data(), table.size(), pos);
         numStructs++;
      }
   }
   return UUID_SmbiosTableUUID(table.data(), table.size(), numStructs);
}

static char *
UUIDFromPhysicalMemory(void)
{
   std::vector<uint8_t> area(0x10000);
   if (smbiosRead(smbiosCtx, DEV_MEM, 0xF0000, area.data(), area.size()) != (long)area.size()) {
      return NULL;
   }
   uint32_t addr;
   uint16_t len, num;
   // The anchor supplies the table's physical address, length and count; the table itself may lie
   // outside the area scanned.
   if (!UUID_SmbiosFindAnchor(area.data(), area.size(), &addr, &len, &num) || len == 0) {
      return NULL;
   }
   std::vector<uint8_t> table(len);
   if (smbiosRead(smbiosCtx, DEV_MEM, addr, table.data(), len) != (long)len) {
      return NULL;
   }
   return UUID_SmbiosTableUUID(table.data(), len, num);
}

static char *
UUIDGetHostUUID(void)
{
   char *u = UUIDFromDmiFile();
   // Physical memory is tried whenever the kernel's file yields no UUID, including when its table
   // was read but rejected.
   return u != NULL ? u : UUIDFromPhysicalMemory();
}

/* Eight hex digits, as on the 32-bit platform: a sign-extended long is cut back. */
static char *
UUIDGetHostId2(void)
{
   char buf[16];
   Str_Snprintf(buf, sizeof buf, "%08lx", (unsigned long)(uint32_t)gethostid());
   return strdup(buf);
}

static const char *
UUIDGetHostId(void)
{
   // The preference and the firmware are consulted once per fill, so a later preference change
   // shows only after UUID_SetSmbiosReader drops the cache. The returned pointer is to the static
   // buffer and must not be freed.
   if (hostIdNotComputed) {
      char *id = NULL;
      if (Preference_GetBool(TRUE, "uuid.getHostUuid")) {
         id = UUIDGetHostUUID();
      }
      if (id == NULL) {
         id = UUIDGetHostId2();
      }
      Str_Strcpy(hostIdCache, id != NULL ? id : "", sizeof hostIdCache);
      free(id);
      hostIdNotComputed = FALSE;
   }
   return hostIdCache;
}

char *
UUID_GetHostUUID(void)
{
   return strdup(UUIDGetHostId());
}

Bool
UUID_CreateRandomUnstylizedString(uint8_t *id, size_t len)
{
   // Despite the name, id receives the raw 20-byte SHA-1 digest, not text, hence the minimum
   // length.
   ASSERT(id != NULL && len >= SHA1_HASH_LEN);
   const char *host = UUIDGetHostId();
   int64_t now;
   Hostinfo_GetTimeOfDay(&now);
   uint8_t le[8];
   for (int i = 0; i < 8; i++) {
      // Lowest byte first whatever the machine's byte order: a time of 0x0102 is hashed as 02 01
      // followed by six zeros.
      le[i] = (uint8_t)((uint64_t)now >> (8 * i));
   }
   uint8_t rnd[16];
   // Without random bytes nothing is generated, and id is left untouched.
   if (!Random_Crypto(sizeof rnd, rnd)) {
      return FALSE;
   }
   SHA1_CTX ctx;
   SHA1Init(&ctx);
   SHA1Update(&ctx, (const unsigned char *)host, strlen(host));
   SHA1Update(&ctx, le, sizeof le);
   SHA1Update(&ctx, rnd, sizeof rnd);
   SHA1Final(id, &ctx);
   return TRUE;
}

static char *
CreateStyled(UUIDStyle style, uint8_t instance)
{
   uint8_t digest[SHA1_HASH_LEN];
   if (!UUID_CreateRandomUnstylizedString(digest, sizeof digest)) {
      return NULL;
   }
   UUID_MakeConformToStyle(digest, style, instance);
   // Only the first 16 of the digest's 20 bytes reach the text.
   return FormatText(digest);
}

char *
UUID_CreateRandom(void)
{
   return CreateStyled(UUID_STYLE_RANDOM, 0);
}

char *
UUID_CreateRandomKroStyle(uint8_t krodInstanceId)
{
   return CreateStyled(UUID_STYLE_KRO, krodInstanceId);
}

char *
UUID_Create(const char *configFileFullPath, Bool canonicalize)
{
   ASSERT(configFileFullPath != NULL);
   char *canon = NULL;
   const char *path = configFileFullPath;
   if (canonicalize) {
      canon = Util_GetCanonicalPath(configFileFullPath);
      if (canon == NULL) {
         // Not fatal: the path is then hashed as given, so the UUID depends on that spelling of
         // it.
         Log("UUID: couldn't get canonical path\n");
      } else {
         path = canon;
         Log("UUID: canonical path is %s\n", canon);
      }
   }
   const char *host = UUIDGetHostId();
   uint8_t digest[SHA1_HASH_LEN];
   SHA1_CTX ctx;
   SHA1Init(&ctx);
   // No time or random input here: the same host text and path always give the same UUID, and a
   // change in either, or in their order, gives another.
   SHA1Update(&ctx, (const unsigned char *)host, strlen(host));
   SHA1Update(&ctx, (const unsigned char *)path, strlen(path));
   SHA1Final(digest, &ctx);
   // path may point into canon, so it can be freed only once the hash has consumed it.
   free(canon);

   UUID_MakeConformToStyle(digest, UUID_STYLE_LOCATION, 0);
   char *text = FormatText(digest);
   if (text != NULL) {
      Log("UUID: location-UUID is %s\n", text);
   }
   return text;
}
