/*
 * The host's system manufacturer and product name from the firmware's
 * SMBIOS 2.x tables.
 *
 * The bytes come through lib/uuid's SMBIOS reader: the kernel's copy of
 * the structure table first, then the legacy entry point in the BIOS area
 * of physical memory, both read as the current user (privileges are never
 * raised, so an ordinary user usually gets the first or neither).  With no
 * table at all, the kernel's decoded /sys/class/dmi/id strings are used.
 *
 * The scanners take untrusted images: every read is checked against the
 * end the caller gives.
 */
#ifndef QARSEN_SMBIOS_SMBIOS_H
#define QARSEN_SMBIOS_SMBIOS_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

/* Both strings are owned by the record and never NULL ("Unknown" when absent). */
typedef struct SMBIOSSystemInfo {
   char *vendor;
   char *model;
} SMBIOSSystemInfo;

/* A new record (free with SMBIOS_FreeSystemInfo), or NULL when nothing could be read. */
SMBIOSSystemInfo *SMBIOS_GetSystemInfo(void);
void SMBIOS_FreeSystemInfo(SMBIOSSystemInfo *info);

/* Copies len bytes of physical memory at addr; FALSE unless all were read. */
Bool SMBIOS_ReadPhysMem(void *dest, uint64_t addr, size_t len);

/*
 * The first "_SM_" entry point in image whose own checksum (over its
 * length byte's count) and whose "_DMI_" part (15 bytes at +16) both sum
 * to 0; NULL when none.
 */
const uint8_t *SMBIOS_FindEntryPoint(const uint8_t *image, size_t size);

/* The first structure of type in the table [table, end), or NULL. */
const uint8_t *SMBIOS_FindStructure(const uint8_t *table, uint8_t type, const uint8_t *end);

/*
 * String number (1-based) of structure, pointing into the table; NULL for
 * number 0, past the end of the string set, or when not NUL-terminated
 * before end.
 */
const char *SMBIOS_GetString(const uint8_t *structure, uint8_t number, const uint8_t *end);

#endif
