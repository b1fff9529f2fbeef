/*
 * Kilnor client library: the public face.  Every call answers a KilnorError
 * (0 success) and hands results back through out-arguments.  Objects are
 * reached through KilnorHandle values; every handle handed out carries one
 * reference that the receiver drops with Kilnor_ReleaseHandle.  Variadic
 * property calls take (id, value) pairs ended by an id of 0 or less; int64
 * values are passed as int64_t, bools as int.
 */
#ifndef QARSEN_KILNOR_KILNOR_H
#define QARSEN_KILNOR_KILNOR_H

#include <stdint.h>

#include "kilnorMsg/kilnorError.h"
#include "misc/basicTypes.h"

typedef int32_t KilnorHandle;

/* Handle types; ids not listed are unused. */
enum {
   KILNOR_HANDLETYPE_NONE = 0,
   KILNOR_HANDLETYPE_ANY = 1,
   KILNOR_HANDLETYPE_HOST = 2,
   KILNOR_HANDLETYPE_CLIENT_METADATA = 3,
   KILNOR_HANDLETYPE_VM = 4,
   KILNOR_HANDLETYPE_VMTEAM = 5,
   KILNOR_HANDLETYPE_LAN_SEGMENT = 6,
   KILNOR_HANDLETYPE_SCRIPT = 7,
   KILNOR_HANDLETYPE_CALLBACK = 8,
   KILNOR_HANDLETYPE_BATCH = 9,
   KILNOR_HANDLETYPE_PROPERTY_LIST = 10,
   KILNOR_HANDLETYPE_SNAPSHOT = 11,
   KILNOR_HANDLETYPE_HOST_DISK = 12,
   KILNOR_HANDLETYPE_VD_BACKING = 30,
   KILNOR_HANDLETYPE_VD_DEVICE_BACKING = 32,
   KILNOR_HANDLETYPE_VD_REMOTE_DEVICE_BACKING = 33,
   KILNOR_HANDLETYPE_VD_FILE_BACKING = 34,
   KILNOR_HANDLETYPE_VD_PIPE_BACKING = 35,
   KILNOR_HANDLETYPE_VD_SWITCH_BACKING = 36,
   KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING = 37,
   KILNOR_HANDLETYPE_VM_DEVICE = 70,
   KILNOR_HANDLETYPE_SCSI_CONTROLLER = 80,
   KILNOR_HANDLETYPE_USB_CONTROLLER = 82,
   KILNOR_HANDLETYPE_DISK = 100,
   KILNOR_HANDLETYPE_CDROM = 101,
   KILNOR_HANDLETYPE_FLOPPY = 102,
   KILNOR_HANDLETYPE_SCSI_GENERIC = 103,
   KILNOR_HANDLETYPE_NIC = 104,
   KILNOR_HANDLETYPE_SERIAL_PORT = 105,
   KILNOR_HANDLETYPE_PARALLEL_PORT = 106,
   KILNOR_HANDLETYPE_SOUND = 107,
   KILNOR_HANDLETYPE_SOUND_ES1371 = 108,
   KILNOR_HANDLETYPE_SOUND_SB16 = 109,
};

typedef enum KilnorPropertyType {
   KILNOR_PROPERTYTYPE_ANY = 0,
   KILNOR_PROPERTYTYPE_INTEGER = 1,
   KILNOR_PROPERTYTYPE_STRING = 2,
   KILNOR_PROPERTYTYPE_BOOL = 3,
   KILNOR_PROPERTYTYPE_HANDLE = 4,
   KILNOR_PROPERTYTYPE_INT64 = 5,
   KILNOR_PROPERTYTYPE_BLOB = 6,
} KilnorPropertyType;

/* Error texts and translations of the lower libraries' results. */
const char *KilnorErrorMsgId(KilnorError code);      /* message string, still marked */
char *Kilnor_GetErrorText(KilnorError code);         /* localised or English; caller frees */
KilnorError Kilnor_ErrorFromTarn(int32_t tarnRet);
KilnorError Kilnor_ErrorFromDiskLib(uint32_t diskLibError);
KilnorError Kilnor_ErrorFromSnapshot(int32_t snapshotErrorType);
Bool Kilnor_ErrorFromVMMessage(const char *text, KilnorError *outCode);

/* References. */
void Kilnor_AddRefHandle(KilnorHandle handle, const char *file, int line);
void Kilnor_ReleaseHandle(KilnorHandle handle);
KilnorError Kilnor_GetClientMetadataHandle(KilnorHandle handle, KilnorHandle *outHandle);

/*
 * Properties.  Get outs by type: int32_t *, char ** (caller frees), Bool *,
 * KilnorHandle * (referenced), int64_t *, blob: int32_t *size, void **bytes.
 * Set values: int32_t, const char *, Bool as int, KilnorHandle, int64_t,
 * blob: const void *bytes, int32_t size.
 */
KilnorError Kilnor_GetProperties(KilnorHandle handle, int firstPropertyId, ...);
KilnorError Kilnor_SetProperties(KilnorHandle handle, int firstPropertyId, ...);
KilnorError Kilnor_GetPathProperty(KilnorHandle handle, int propertyId, char **outPath);

/* Property lists (handle type 10). */
KilnorError KilnorPropertyList_CreateWithValues(KilnorHandle *outHandle, int firstPropertyId, ...);
KilnorError KilnorPropertyList_AddValues(KilnorHandle list, int firstPropertyId, ...);
KilnorError KilnorPropertyList_GetValues(KilnorHandle list, int firstPropertyId, ...);
/* (id, index, out) triples; reserved is ignored. */
KilnorError KilnorPropertyList_GetIndexedValues(KilnorHandle list, int reserved,
                                                int firstPropertyId, ...);
KilnorError KilnorPropertyList_Remove(KilnorHandle list, int propertyId);
int KilnorPropertyList_Count(KilnorHandle list, int propertyId);
KilnorError KilnorPropertyList_Clear(KilnorHandle list);
/* Byte form: per entry u32 id, u32 type, u32 length, value; little-endian. */
KilnorError KilnorPropertyList_Serialize(KilnorHandle list, Bool onlyModified,
                                         uint32_t *outSize, uint8_t **outBuffer);
KilnorError KilnorPropertyList_Deserialize(KilnorHandle list, const uint8_t *buffer,
                                           uint32_t length);

#endif
