/*
 * 128-bit UUIDs: the text form "xx xx xx xx xx xx xx xx-xx xx ..." of
 * configuration files, the packed 8-4-4-4-12 form, the host's own UUID
 * (from the firmware's SMBIOS tables, else the host id) and generated
 * UUIDs marked with the style that made them.
 */
#ifndef QARSEN_UUID_UUID_H
#define QARSEN_UUID_UUID_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

#define UUID_SIZE 16
#define UUID_MAXLEN 48

typedef enum {
   UUID_STYLE_LOCATION = 1,   /* 'Q' 'A' */
   UUID_STYLE_RANDOM = 2,     /* 'R' */
   UUID_STYLE_KRO = 3,        /* 'K', management-server instance id */
} UUIDStyle;

Bool UUID_ConvertToBin(uint8_t dest[UUID_SIZE], const char *text);
char *UUID_ConvertToText(const uint8_t id[UUID_SIZE]);
char *UUID_PackText(const char *uuidText, char *pack, int packLen);
void UUID_MakeConformToStyle(uint8_t id[UUID_SIZE], UUIDStyle style, uint8_t krodInstanceId);
Bool UUID_DoesConformToStyle(const uint8_t id[UUID_SIZE], UUIDStyle style);
Bool UUID_IsUUIDGeneratedByThatKrod(const uint8_t id[UUID_SIZE], uint8_t krodInstanceId);
Bool UUID_CreateRandomUnstylizedString(uint8_t *id, size_t len);
char *UUID_CreateRandom(void);
char *UUID_CreateRandomKroStyle(uint8_t krodInstanceId);
char *UUID_Create(const char *configFileFullPath, Bool canonicalize);
char *UUID_GetHostUUID(void);

/*
 * Where SMBIOS bytes come from: reads len bytes at offset of the named file
 * ("/sys/firmware/dmi/tables/DMI", its "smbios_entry_point" beside it, or
 * "/dev/mem"); returns the bytes read or -1.  The default reads the files
 * as the current user and never raises privileges; tests feed fixtures.
 */
typedef long (*UUIDSmbiosReadFn)(void *ctx, const char *path, uint64_t offset, void *buf,
                                 size_t len);
/* NULL restores the system files; either way the cached host id is dropped. */
void UUID_SetSmbiosReader(UUIDSmbiosReadFn fn, void *ctx);
/* Reads through the installed reader (also used for /sys/class/dmi/id files). */
long UUID_SmbiosRead(const char *path, uint64_t offset, void *buf, size_t len);
/*
 * A whole file through the installed reader: a new buffer of *len bytes
 * (free it), or NULL when the file is unreadable, empty or over maxLen.
 */
uint8_t *UUID_SmbiosReadFile(const char *path, size_t maxLen, size_t *len);

/* Walks an SMBIOS structure table; the text form of the type-1 UUID, or NULL. */
char *UUID_SmbiosTableUUID(const uint8_t *table, size_t tableLen, uint16_t numStructs);
/* Finds the legacy "_DMI_" anchor in a copy of 0xF0000..0xFFFFF; TRUE with its table fields. */
Bool UUID_SmbiosFindAnchor(const uint8_t *area, size_t areaLen, uint32_t *tableAddr,
                           uint16_t *tableLen, uint16_t *numStructs);

#endif
