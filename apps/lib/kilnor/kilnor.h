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

#include "misc/basicTypes.h"

typedef int32_t KilnorError;
typedef int32_t KilnorHandle;

enum {
   KILNOR_OK = 0,
   KILNOR_FAIL = 1,
   KILNOR_OUT_OF_MEMORY = 2,
   KILNOR_INVALID_ARG = 3,
   KILNOR_TARN_ERROR = 4,
   KILNOR_RPC_ERROR = 5,
   KILNOR_FILE_NOT_FOUND = 6,
   KILNOR_ERROR_OBJECT_IS_BUSY = 7,
   KILNOR_ERROR_NOT_SUPPORTED = 8,
   KILNOR_FILE_ERROR = 9,
   KILNOR_ERROR_DISK_FULL = 12,
   KILNOR_ERROR_INCORRECT_FILE_TYPE = 13,
   KILNOR_ERROR_CANCELLED = 14,
   KILNOR_FILE_READ_ONLY = 15,
   KILNOR_FILE_ALREADY_EXISTS = 16,
   KILNOR_FILE_ACCESS_ERROR = 17,
   KILNOR_FILE_ALREADY_LOCKED = 20,
   KILNOR_INVALID_HANDLE = 1000,
   KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE = 1001,
   KILNOR_TOO_MANY_HANDLES = 1002,
   KILNOR_NOT_FOUND = 2000,
   KILNOR_TYPE_MISMATCH = 2001,
   KILNOR_INVALID_XML = 2002,
   KILNOR_TIMEOUT_WAITING_FOR_TOOLS = 3000,
   KILNOR_UNRECOGNIZED_COMMAND = 3001,
   KILNOR_OP_NOT_SUPPORTED_ON_GUEST = 3003,
   KILNOR_PROGRAM_NOT_STARTED = 3004,
   KILNOR_CANNOT_START_READ_ONLY_VM = 3005,
   KILNOR_VM_NOT_RUNNING = 3006,
   KILNOR_VM_IS_RUNNING = 3007,
   KILNOR_ERROR_CANNOT_CONNECT_TO_VM = 3008,
   KILNOR_ERROR_POWEROP_SCRIPTS_NOT_AVAILABLE = 3009,
   KILNOR_ERROR_NO_GUEST_OS_INSTALLED = 3010,
   KILNOR_VM_INSUFFICIENT_HOST_MEMORY = 3011,
   KILNOR_VM_NOT_ENOUGH_CPUS = 3013,
   KILNOR_VM_NOT_FOUND = 4000,
   KILNOR_NOT_SUPPORTED_FOR_VM_VERSION = 4001,
   KILNOR_CANNOT_READ_VM_CONFIG = 4002,
   KILNOR_TEMPLATE_VM = 4003,
   KILNOR_VM_IS_IN_VMTEAM = 5000,
   KILNOR_VM_IS_NOT_IN_VMTEAM = 5001,
   KILNOR_VMTEAM_IS_RUNNING = 5002,
   KILNOR_DIFFERENT_VM = 5003,
   KILNOR_REMOVE_NETWORK_IN_USE = 5004,
   KILNOR_VMTEAM_IS_IN_POWER_OP = 5005,
   KILNOR_UNRECOGNIZED_PROPERTY = 6000,
   KILNOR_INVALID_PROPERTY_VALUE = 6001,
   KILNOR_READ_ONLY_PROPERTY_ERROR = 6002,
   KILNOR_MISSING_REQUIRED_PROPERTY = 6003,
   KILNOR_HANDLE_WORKING_COPY_EXISTS = 7003,
   KILNOR_ERROR_BAD_VM_INDEX = 8000,
   KILNOR_UNSUPPORTED_FILE_SYSTEM = 9000,
   KILNOR_INVALID_MESSAGE_HEADER = 10000,
   KILNOR_INVALID_MESSAGE_BODY = 10001,
   KILNOR_NOTHING_TO_REPAIR = 11000,
   KILNOR_NEED_DIFFERENT_REPAIR = 11001,
   KILNOR_ERROR_NO_CONTROLLER = 12000,
   KILNOR_ERROR_DEVICE_NOT_FOUND = 12001,
   KILNOR_ERROR_NO_FREE_SLOT = 12002,
   KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE = 12004,
   KILNOR_ERROR_BACKING_NOT_CHANGEABLE = 12005,
   KILNOR_SNAPSHOT_INVAL = 13000,
   KILNOR_SNAPSHOT_DUMPER = 13001,
   KILNOR_SNAPSHOT_DISKLIB = 13002,
   KILNOR_SNAPSHOT_NOTFOUND = 13003,
   KILNOR_SNAPSHOT_EXISTS = 13004,
   KILNOR_SNAPSHOT_VERSION = 13005,
   KILNOR_SNAPSHOT_NOPERM = 13006,
   KILNOR_SNAPSHOT_CONFIG = 13007,
   KILNOR_SNAPSHOT_NOCHANGE = 13008,
   KILNOR_SNAPSHOT_CHECKPOINT = 13009,
   KILNOR_SNAPSHOT_LOCKED = 13010,
   KILNOR_SNAPSHOT_INCONSISTENT = 13011,
   KILNOR_SNAPSHOT_NAMETOOLONG = 13012,
   KILNOR_SNAPSHOT_KILNORFILE = 13013,
   KILNOR_SNAPSHOT_DISKLOCKED = 13014,
   KILNOR_SNAPSHOT_DUPLICATEDDISK = 13015,
   KILNOR_SNAPSHOT_INDEPENDENTDISK = 13016,
   KILNOR_SNAPSHOT_NONUNIQUE_NAME = 13017,
   KILNOR_ERROR_UNSUPPORTED_DISK_TYPE = 14000,
   KILNOR_ERROR_INVALID_DISK = 14003,
   KILNOR_ERROR_CANNOT_CONNECT_TO_HOST = 18000,
   KILNOR_ERROR_NOT_FOR_REMOTE_HOST = 18001,
};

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
