/*
 * SMBIOS type-1 (System Information) strings.
 *
 * Layout read here (SMBIOS 2.x, little-endian): the entry point has "_SM_"
 * at 0, its length at 5, "_DMI_" at 16, the table length (u16) at 0x16 and
 * the table address (u32) at 0x18; each structure has its type at 0, its
 * formatted length at 1, then its strings, the set ended by an empty one.
 * Type 1 numbers the manufacturer string at 4 and the product name at 5.
 */
#include "smbios/smbios.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "user/log.h"
#include "uuid/uuid.h"

#define DMI_TABLE_FILE "/sys/firmware/dmi/tables/DMI"
#define DMI_ID_VENDOR "/sys/class/dmi/id/sys_vendor"
#define DMI_ID_MODEL "/sys/class/dmi/id/product_name"
#define DEV_MEM "/dev/mem"

#define BIOS_AREA_ADDR 0xF0000
#define BIOS_AREA_SIZE 0x10000
#define EP_DMI_OFFSET 16
#define EP_DMI_LEN 15
#define EP_TABLE_LEN_OFFSET 0x16
#define EP_TABLE_ADDR_OFFSET 0x18
/* An entry point and its "_DMI_" part span 31 bytes. */
#define EP_MIN_SPAN 31
/* Type, length and handle. */
#define STRUCT_HEADER_LEN 4
#define TYPE1_MANUFACTURER 4
#define TYPE1_PRODUCT 5

static uint8_t
Sum(const uint8_t *p, size_t n)
{
   uint8_t s = 0;
   for (size_t i = 0; i < n; i++) {
      s = (uint8_t)(s + p[i]);
   }
   return s;
}

const uint8_t *
SMBIOS_FindEntryPoint(const uint8_t *image, size_t size)
{
   if (image == NULL || size < EP_MIN_SPAN) {
      return NULL;
   }
   for (size_t p = 0; p + EP_MIN_SPAN <= size; p++) {
      const uint8_t *ep = image + p;
      if (memcmp(ep, "_SM_", 4) != 0) {
         continue;
      }
      uint8_t len = ep[5];
      if (p + len > size || Sum(ep, len) != 0) {
         continue;
      }
      if (memcmp(ep + EP_DMI_OFFSET, "_DMI_", 5) != 0 ||
          Sum(ep + EP_DMI_OFFSET, EP_DMI_LEN) != 0) {
         continue;
      }
      return ep;
   }
   return NULL;
}

const uint8_t *
SMBIOS_FindStructure(const uint8_t *table, uint8_t type, const uint8_t *end)
{
   const uint8_t *p = table;
   while (p != NULL && end - p >= 2) {
      uint8_t len = p[1];
      if (len < STRUCT_HEADER_LEN || len > end - p) {
         return NULL;
      }
      if (p[0] == type) {
         return p;
      }
      const uint8_t *q = p + len;
      while (end - q >= 2 && !(q[0] == 0 && q[1] == 0)) {
         q++;
      }
      if (end - q < 2) {
         return NULL;
      }
      p = q + 2;
   }
   return NULL;
}

const char *
SMBIOS_GetString(const uint8_t *structure, uint8_t number, const uint8_t *end)
{
   if (number == 0 || structure == NULL || end - structure < 2 ||
       structure[1] > end - structure) {
      return NULL;
   }
   const uint8_t *p = structure + structure[1];
   for (unsigned i = 1; p < end; i++) {
      const uint8_t *nul = (const uint8_t *)memchr(p, 0, (size_t)(end - p));
      if (nul == NULL || nul == p) {
         return NULL;
      }
      if (i == number) {
         return (const char *)p;
      }
      p = nul + 1;
   }
   return NULL;
}

static SMBIOSSystemInfo *
NewInfo(const char *vendor, const char *model)
{
   SMBIOSSystemInfo *info = (SMBIOSSystemInfo *)malloc(sizeof *info);
   ASSERT_MEM_ALLOC(info);
   info->vendor = strdup(vendor != NULL && *vendor != '\0' ? vendor : "Unknown");
   info->model = strdup(model != NULL && *model != '\0' ? model : "Unknown");
   ASSERT_MEM_ALLOC(info->vendor);
   ASSERT_MEM_ALLOC(info->model);
   return info;
}

/* The type-1 strings of a structure table; NULL without a type-1 structure. */
static SMBIOSSystemInfo *
FromTable(const uint8_t *table, size_t len)
{
   const uint8_t *end = table + len;
   const uint8_t *s = SMBIOS_FindStructure(table, 1, end);
   if (s == NULL) {
      return NULL;
   }
   uint8_t flen = s[1];
   const char *vendor =
      flen > TYPE1_MANUFACTURER ? SMBIOS_GetString(s, s[TYPE1_MANUFACTURER], end) : NULL;
   const char *model = flen > TYPE1_PRODUCT ? SMBIOS_GetString(s, s[TYPE1_PRODUCT], end) : NULL;
   return NewInfo(vendor, model);
}

Bool
SMBIOS_ReadPhysMem(void *dest, uint64_t addr, size_t len)
{
   long n = UUID_SmbiosRead(DEV_MEM, addr, dest, len);
   if (n < 0) {
      Log("SMBIOS: can't open /dev/mem\n");
      return FALSE;
   }
   if ((size_t)n != len) {
      Log("SMBIOS: can't read /dev/mem\n");
      return FALSE;
   }
   return TRUE;
}

static uint32_t
Le32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/*
 * The legacy path: the entry point in the BIOS area, then the table it
 * names.  *found tells whether a table could be read.
 */
static SMBIOSSystemInfo *
FromPhysMem(Bool *found)
{
   *found = FALSE;
   std::vector<uint8_t> area(BIOS_AREA_SIZE);
   if (!SMBIOS_ReadPhysMem(area.data(), BIOS_AREA_ADDR, area.size())) {
      return NULL;
   }
   const uint8_t *ep = SMBIOS_FindEntryPoint(area.data(), area.size());
   if (ep == NULL) {
      Warning("SMBIOS: can't find host SMBIOS entry point.\n");
      return NULL;
   }
   uint16_t tableLen = (uint16_t)(ep[EP_TABLE_LEN_OFFSET] | ep[EP_TABLE_LEN_OFFSET + 1] << 8);
   uint32_t tableAddr = Le32(ep + EP_TABLE_ADDR_OFFSET);
   std::vector<uint8_t> table(tableLen);
   if (tableLen == 0 || !SMBIOS_ReadPhysMem(table.data(), tableAddr, tableLen)) {
      return NULL;
   }
   *found = TRUE;
   return FromTable(table.data(), table.size());
}

/* One line of a /sys/class/dmi/id file, without its newline; "" when absent. */
static std::string
DmiIdString(const char *path)
{
   size_t len = 0;
   uint8_t *bytes = UUID_SmbiosReadFile(path, 4096, &len);
   if (bytes == NULL) {
      return "";
   }
   std::string s((const char *)bytes, strnlen((const char *)bytes, len));
   free(bytes);
   size_t stop = s.find_first_of("\r\n");
   if (stop != std::string::npos) {
      s.erase(stop);
   }
   return s;
}

SMBIOSSystemInfo *
SMBIOS_GetSystemInfo(void)
{
   size_t len = 0;
   uint8_t *table = UUID_SmbiosReadFile(DMI_TABLE_FILE, 1u << 20, &len);
   if (table != NULL) {
      SMBIOSSystemInfo *info = FromTable(table, len);
      free(table);
      return info;
   }
   Bool found;
   SMBIOSSystemInfo *info = FromPhysMem(&found);
   if (found) {
      return info;
   }
   std::string vendor = DmiIdString(DMI_ID_VENDOR);
   std::string model = DmiIdString(DMI_ID_MODEL);
   if (vendor.empty() && model.empty()) {
      return NULL;
   }
   return NewInfo(vendor.c_str(), model.c_str());
}

void
SMBIOS_FreeSystemInfo(SMBIOSSystemInfo *info)
{
   ASSERT(info != NULL);
   free(info->vendor);
   free(info->model);
   free(info);
}
