/*
 * Kilnor error codes: the message table (one message ID and English text per
 * code) and the translations of Tarn, disk-library and snapshot results.
 */
#include <string.h>

#include "kilnor/kilnor.h"
#include "misc/panic.h"
#include "user/msg.h"

#define KILNOR_MSG(name, text) MSG_MAGIC "(msg.kilnorErrMsgId." #name ")" text

typedef struct KilnorErrorMsg {
   KilnorError code;
   Msg_String message;
} KilnorErrorMsg;

/* The KILNOR_FAIL entry is last and ends every search. */
static const KilnorErrorMsg errorMessages[] = {
   {0, {KILNOR_MSG(KILNOR_OK, "The operation was successful")}},
   {2, {KILNOR_MSG(KILNOR_OUT_OF_MEMORY, "Memory allocation failed: out of memory")}},
   {3, {KILNOR_MSG(KILNOR_INVALID_ARG, "One of the parameters was invalid")}},
   {4, {KILNOR_MSG(KILNOR_TARN_ERROR, "The system returned an error. Communication with the "
                                      "virtual machine may have been interrupted")}},
   {5, {KILNOR_MSG(KILNOR_RPC_ERROR, "The procedure returned an error. A guest may have "
                                     "unexpectedly stopped")}},
   {6, {KILNOR_MSG(KILNOR_FILE_NOT_FOUND, "A file was not found")}},
   {7, {KILNOR_MSG(KILNOR_ERROR_OBJECT_IS_BUSY, "This function cannot be performed because the "
                                                "handle is executing another function")}},
   {8, {KILNOR_MSG(KILNOR_ERROR_NOT_SUPPORTED, "The operation is not supported for the specified "
                                               "parameters")}},
   {9, {KILNOR_MSG(KILNOR_FILE_ERROR, "A file access error occurred on the host or guest "
                                      "operating system")}},
   {12, {KILNOR_MSG(KILNOR_ERROR_DISK_FULL, "An error occurred while writing a file; the disk is "
                                            "full. Data has not been saved. Free some space and "
                                            "try again")}},
   {13, {KILNOR_MSG(KILNOR_ERROR_INCORRECT_FILE_TYPE, "An error occurred while accessing a file: "
                                                      "wrong file type")}},
   {14, {KILNOR_MSG(KILNOR_ERROR_CANCELLED, "The operation was cancelled")}},
   {15, {KILNOR_MSG(KILNOR_FILE_READ_ONLY, "The file is write-protected")}},
   {16, {KILNOR_MSG(KILNOR_FILE_ALREADY_EXISTS, "The file already exists")}},
   {17, {KILNOR_MSG(KILNOR_FILE_ACCESS_ERROR, "You do not have access rights to this file")}},
   {20, {KILNOR_MSG(KILNOR_FILE_ALREADY_LOCKED, "The file is already in use")}},
   {1000, {KILNOR_MSG(KILNOR_INVALID_HANDLE, "The handle is not a valid Kilnor object")}},
   {1001, {KILNOR_MSG(KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE, "The operation is not supported on "
                                                          "this type of handle")}},
   {1002, {KILNOR_MSG(KILNOR_TOO_MANY_HANDLES, "Too many handles are open")}},
   {2000, {KILNOR_MSG(KILNOR_NOT_FOUND, "Invalid file - a required section of the file is "
                                        "missing")}},
   {2001, {KILNOR_MSG(KILNOR_TYPE_MISMATCH, "Invalid file - an object has the wrong type")}},
   {2002, {KILNOR_MSG(KILNOR_INVALID_XML, "Invalid file - contents may be corrupt")}},
   {3000, {KILNOR_MSG(KILNOR_TIMEOUT_WAITING_FOR_TOOLS, "Timeout error while waiting for the "
                                                       "guest tools to start")}},
   {3001, {KILNOR_MSG(KILNOR_UNRECOGNIZED_COMMAND, "An action contains an unrecognized "
                                                   "command")}},
   {3003, {KILNOR_MSG(KILNOR_OP_NOT_SUPPORTED_ON_GUEST, "The requested operation is not "
                                                       "supported on this guest operating "
                                                       "system")}},
   {3004, {KILNOR_MSG(KILNOR_PROGRAM_NOT_STARTED, "A program could not run on the guest "
                                                  "operating system")}},
   {3005, {KILNOR_MSG(KILNOR_CANNOT_START_READ_ONLY_VM, "Cannot power on a read-only virtual "
                                                       "machine")}},
   {3006, {KILNOR_MSG(KILNOR_VM_NOT_RUNNING, "The virtual machine needs to be powered on")}},
   {3007, {KILNOR_MSG(KILNOR_VM_IS_RUNNING, "The virtual machine should not be powered on. It "
                                            "appears to be running already")}},
   {3008, {KILNOR_MSG(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, "Cannot connect to the virtual "
                                                        "machine")}},
   {3009, {KILNOR_MSG(KILNOR_ERROR_POWEROP_SCRIPTS_NOT_AVAILABLE, "Cannot execute scripts")}},
   {3010, {KILNOR_MSG(KILNOR_ERROR_NO_GUEST_OS_INSTALLED, "No operating system installed in the "
                                                         "VM")}},
   {3011, {KILNOR_MSG(KILNOR_VM_INSUFFICIENT_HOST_MEMORY, "Not enough physical memory is "
                                                         "available to power on this virtual "
                                                         "machine")}},
   {3013, {KILNOR_MSG(KILNOR_VM_NOT_ENOUGH_CPUS,
                      "This virtual machine is configured to run with 2 CPUs, but the host only "
                      "has 1 CPU."
                      "                                                     "
                      "The virtual machine cannot be powered on.")}},
   {4000, {KILNOR_MSG(KILNOR_VM_NOT_FOUND, "The virtual machine cannot be found")}},
   {4001, {KILNOR_MSG(KILNOR_NOT_SUPPORTED_FOR_VM_VERSION, "The operation is not supported for "
                                                          "this virtual machine version")}},
   {4002, {KILNOR_MSG(KILNOR_CANNOT_READ_VM_CONFIG, "Cannot read the virtual machine "
                                                    "configuration file")}},
   {4003, {KILNOR_MSG(KILNOR_TEMPLATE_VM, "Cannot perform this operation on a template virtual "
                                          "machine")}},
   {4004, {KILNOR_MSG(KILNOR_VM_MESSAGE_ANSWERED, "The question has already been answered")}},
   {5000, {KILNOR_MSG(KILNOR_VM_IS_IN_VMTEAM, "The virtual machine belongs to a Team")}},
   {5001, {KILNOR_MSG(KILNOR_VM_IS_NOT_IN_VMTEAM, "The virtual machine does not belong to a "
                                                  "Team")}},
   {5002, {KILNOR_MSG(KILNOR_VMTEAM_IS_RUNNING, "The team is powered on")}},
   {5003, {KILNOR_MSG(KILNOR_DIFFERENT_VM, "The virtual machine does not match the missing "
                                           "virtual machine")}},
   {5004, {KILNOR_MSG(KILNOR_REMOVE_NETWORK_IN_USE, "The LAN Segment cannot be removed until all "
                                                    "virtual machines connected to it have been "
                                                    "powered off")}},
   {5005, {KILNOR_MSG(KILNOR_VMTEAM_IS_IN_POWER_OP, "The team is in the middle of a power "
                                                    "operation")}},
   {6000, {KILNOR_MSG(KILNOR_UNRECOGNIZED_PROPERTY, "Unrecognized handle property identifier")}},
   {6001, {KILNOR_MSG(KILNOR_INVALID_PROPERTY_VALUE, "Invalid property value")}},
   {6002, {KILNOR_MSG(KILNOR_READ_ONLY_PROPERTY_ERROR, "Cannot change a read-only property")}},
   {6003, {KILNOR_MSG(KILNOR_MISSING_REQUIRED_PROPERTY, "This handle is missing a required "
                                                        "property")}},
   {7003, {KILNOR_MSG(KILNOR_HANDLE_WORKING_COPY_EXISTS, "Another client is already editing "
                                                        "this handle")}},
   {8000, {KILNOR_MSG(KILNOR_ERROR_BAD_VM_INDEX, "The index parameter does not correspond to a "
                                                 "result set")}},
   {9000, {KILNOR_MSG(KILNOR_UNSUPPORTED_FILE_SYSTEM, "This file system type is not "
                                                      "supported")}},
   {10000, {KILNOR_MSG(KILNOR_INVALID_MESSAGE_HEADER, "A message header was corrupted or has "
                                                      "the incorrect version")}},
   {10001, {KILNOR_MSG(KILNOR_INVALID_MESSAGE_BODY, "A message body was corrupted or is "
                                                    "missing")}},
   {11000, {KILNOR_MSG(KILNOR_NOTHING_TO_REPAIR, "There is nothing to repair on this handle")}},
   {11001, {KILNOR_MSG(KILNOR_NEED_DIFFERENT_REPAIR, "This handle requires a different "
                                                     "repair")}},
   {13000, {KILNOR_MSG(KILNOR_SNAPSHOT_INVAL, "The operation completed successfully.")}},
   {13001, {KILNOR_MSG(KILNOR_SNAPSHOT_DUMPER, "Unable to open snapshot file.")}},
   {13002, {KILNOR_MSG(KILNOR_SNAPSHOT_DISKLIB, "Disk problem.")}},
   {13003, {KILNOR_MSG(KILNOR_SNAPSHOT_NOTFOUND, "A file by that name does not exist.")}},
   {13004, {KILNOR_MSG(KILNOR_SNAPSHOT_EXISTS, "A file by that name already exists.")}},
   {13005, {KILNOR_MSG(KILNOR_SNAPSHOT_VERSION, "Snapshots are not allowed on this virtual "
                                                "machine.")}},
   {13006, {KILNOR_MSG(KILNOR_SNAPSHOT_NOPERM, "Insufficient permissions.")}},
   {13007, {KILNOR_MSG(KILNOR_SNAPSHOT_CONFIG, "Something is wrong with the configuration "
                                               "file.")}},
   {13008, {KILNOR_MSG(KILNOR_SNAPSHOT_NOCHANGE, "The state of the virtual machine has not "
                                                 "changed since the last snapshot operation.")}},
   {13009, {KILNOR_MSG(KILNOR_SNAPSHOT_CHECKPOINT, "Unable to save snapshot file.")}},
   {13010, {KILNOR_MSG(KILNOR_SNAPSHOT_LOCKED, "A snapshot operation is already in progress.")}},
   {13011, {KILNOR_MSG(KILNOR_SNAPSHOT_INCONSISTENT, "The snapshot files are in an inconsistent "
                                                     "state.")}},
   {13012, {KILNOR_MSG(KILNOR_SNAPSHOT_NAMETOOLONG, "The filename is too long.")}},
   {13013, {KILNOR_MSG(KILNOR_SNAPSHOT_KILNORFILE, "Cannot snapshot all metadata files.")}},
   {13014, {KILNOR_MSG(KILNOR_SNAPSHOT_DISKLOCKED, "One or more of the disks are busy.")}},
   {13015, {KILNOR_MSG(KILNOR_SNAPSHOT_DUPLICATEDDISK, "The virtual disk is used multiple "
                                                       "times.")}},
   {13016, {KILNOR_MSG(KILNOR_SNAPSHOT_INDEPENDENTDISK, "Powered on snapshot are not allowed on "
                                                        "virtual machines with indpendent "
                                                        "disks.")}},
   {13017, {KILNOR_MSG(KILNOR_SNAPSHOT_NONUNIQUE_NAME, "The name does not uniquely identify one "
                                                       "snapshot.")}},
   {18000, {KILNOR_MSG(KILNOR_ERROR_CANNOT_CONNECT_TO_HOST, "Cannot connect to host.")}},
   {18001, {KILNOR_MSG(KILNOR_ERROR_NOT_FOR_REMOTE_HOST, "This feature can only be supported on "
                                                         "local host.")}},
   {1, {KILNOR_MSG(KILNOR_FAIL, "Internal error")}},
};

const char *
KilnorErrorMsgId(KilnorError code)
{
   const KilnorErrorMsg *m = errorMessages;
   while (m->code != KILNOR_FAIL && m->code != code) {
      m++;
   }
   return m->message.idFmt;
}

char *
Kilnor_GetErrorText(KilnorError code)
{
   return Msg_GetStringOrCopy(KilnorErrorMsgId(code));
}

KilnorError
Kilnor_ErrorFromTarn(int32_t tarnRet)
{
   switch (tarnRet) {
   case 0: case 1: case 2: case 3:
      return KILNOR_OK;
   case -7:
      return KILNOR_OUT_OF_MEMORY;
   case -55:
      return KILNOR_FILE_NOT_FOUND;
   case -48:
      return KILNOR_ERROR_CANCELLED;
   case -37: case -38: case -39:
      return KILNOR_FILE_ACCESS_ERROR;
   case -58:
      return KILNOR_CANNOT_READ_VM_CONFIG;
   case -1: case -44: case -57:
      return KILNOR_FAIL;
   case -14: case -31: case -32: case -33: case -41: case -45: case -51:
      return KILNOR_VM_NOT_RUNNING;
   default:
      return KILNOR_TARN_ERROR;
   }
}

KilnorError
Kilnor_ErrorFromSnapshot(int32_t type)
{
   static const KilnorError map[] = {
      0, 13000, 2, 9, 13001, 13002, 4002, 13003, 13004, 13005, 13006,
      13007, 13008, 13009, 13010, 13011, 13012, 6, 13013, 4003, 13014, 13015,
   };
   if (type < 0 || type >= (int32_t)ARRAYSIZE(map)) {
      return KILNOR_FAIL;
   }
   return map[type];
}

typedef struct SubCodeMap {
   uint32_t sub;
   KilnorError code;
} SubCodeMap;

static KilnorError
MapSubCode(const SubCodeMap *map, size_t n, uint32_t sub)
{
   for (size_t i = 0; i < n; i++) {
      if (map[i].sub == sub) {
         return map[i].code;
      }
   }
   return KILNOR_FAIL;
}

#define MAP_SUB(table, sub) MapSubCode(table, ARRAYSIZE(table), (sub))

static const SubCodeMap iomgrMap[] = {{0, 0}, {1, 0}, {5, 14004}, {7, 14005}};
static const SubCodeMap fileIOMap[] = {
   {0, 0}, {1, 14}, {3, 16}, {4, 20}, {5, 14005}, {6, 6}, {7, 16025}, {8, 12}, {9, 12}, {10, 12},
};
static const SubCodeMap cryptoMap[] = {
   {0, 0}, {2, 17000}, {3, 17001}, {4, 17002}, {5, 17003}, {6, 2},
   {7, 17004}, {8, 17005}, {9, 9}, {11, 17006}, {12, 17007},
};
static const SubCodeMap keySafeMap[] = {
   {0, 0}, {1, 2}, {2, 17008}, {3, 17004}, {4, 17009}, {5, 17008},
   {6, 17010}, {7, 17011}, {8, 9}, {9, 17012}, {10, 3},
};
static const SubCodeMap nbdMap[] = {
   {0, 0}, {2, 3}, {3, 2}, {5, 3}, {6, 14006}, {7, 14007}, {8, 14008}, {9, 14009}, {10, 14010},
   {11, 14010}, {12, 14011}, {13, 14012}, {14, 9}, {15, 14013}, {16, 9}, {17, 9},
};
static const SubCodeMap blockListMap[] = {
   {0, 0}, {2, 14009}, {3, 5}, {4, 6}, {5, 20}, {6, 16032}, {7, 1000}, {8, 3}, {9, 16033},
   {10, 5}, {11, 16034}, {12, 2}, {13, 16034}, {14, 5}, {15, 16035}, {16, 16036}, {17, 16037},
   {18, 16038}, {19, 16039}, {20, 14005}, {21, 13}, {22, 16041}, {23, 16041}, {24, 3},
   {25, 16042}, {26, 16043},
};

/*
 * Categories without a sub-code, by category; -1 marks those translated by
 * their sub-code.
 */
static const KilnorError diskLibDirect[45] = {
   /*  0 */ 0, 16000, 16001, 0, 16002, 16003, 15, -1, -1, -1,
   /* 10 */ -1, -1, 12, 12, 16006, 14003, 17, 16007, 16008, 16009,
   /* 20 */ 14003, 16010, 16011, 16012, 16013, 6, 16014, 16015, 16016, 16017,
   /* 30 */ 16018, 16019, 16020, 14, -1, 16022, -1, 16024, 17, 16,
   /* 40 */ 16027, 16028, 16029, 16030, 1,
};

KilnorError
Kilnor_ErrorFromDiskLib(uint32_t err)
{
   uint32_t category = err & 0xFF;

   /* A category beyond the known ones is a failure, not a reason to stop. */
   if (category >= ARRAYSIZE(diskLibDirect)) {
      return KILNOR_FAIL;
   }
   if (diskLibDirect[category] >= 0) {
      return diskLibDirect[category];
   }
   switch (category) {
   case 7:
      return MAP_SUB(iomgrMap, err >> 8);
   case 8:
      return MAP_SUB(fileIOMap, (err >> 12) & 0xF);
   case 10:
      return MAP_SUB(cryptoMap, err >> 8);
   case 11:
      return MAP_SUB(keySafeMap, err >> 8);
   case 34:
      return MAP_SUB(nbdMap, err >> 8);
   case 36:
      return MAP_SUB(blockListMap, err >> 8);
   default:   /* 9 SYSTEM */
      return KILNOR_FAIL;
   }
}

Bool
Kilnor_ErrorFromVMMessage(const char *text, KilnorError *outCode)
{
   static const struct {
      const char *text;
      KilnorError code;
   } messages[] = {
      {"The configuration file does not specify a guest operating system.", 3010},
      {"Not enough physical memory is available to power on this virtual machine.", 3011},
      {"This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU",
       3013},
   };
   if (text == NULL || outCode == NULL) {
      return FALSE;
   }
   for (size_t i = 0; i < ARRAYSIZE(messages); i++) {
      if (strstr(text, messages[i].text) != NULL) {
         *outCode = messages[i].code;
         return TRUE;
      }
   }
   return FALSE;
}
