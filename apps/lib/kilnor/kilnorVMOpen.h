/*
 * Opening VMs: a VM handle (type 4) over a VM's configuration file (.ryx)
 * and its object file (.ryxf beside it), bound to the VM's subtree in the
 * host's Tarn database.  Results arrive on the caller's job: error code
 * (63000) and the VM handle (63009).
 */
#ifndef QARSEN_KILNOR_KILNORVMOPEN_H
#define QARSEN_KILNOR_KILNORVMOPEN_H

#include <stdint.h>

#include "kilnor/kilnor.h"

/* Properties of a VM handle. */
enum {
   KILNOR_VM_PROPERTY_URL = 60000,                 /* object-file path */
   KILNOR_VM_PROPERTY_NUM_VCPUS = 60001,
   KILNOR_VM_PROPERTY_VM_TYPE = 60002,
   KILNOR_VM_PROPERTY_RYX_PATH_NAME = 60003,
   KILNOR_VM_PROPERTY_BASE_RYX_PATH_NAME = 60004,
   KILNOR_VM_PROPERTY_PARENT_TEAM_PATH_NAME = 60005,
   KILNOR_VM_PROPERTY_MEMORY_SIZE = 60006,
   KILNOR_VM_PROPERTY_READ_ONLY = 60007,
   KILNOR_VM_PROPERTY_NAME = 60008,
   KILNOR_VM_PROPERTY_GUEST_OS = 60009,
   KILNOR_VM_PROPERTY_ANNOTATION = 60010,
   KILNOR_VM_PROPERTY_CFG_VERSION = 60011,
   KILNOR_VM_PROPERTY_HW_VERSION = 60012,
   KILNOR_VM_PROPERTY_LOG_FILE_NAME = 60013,
   KILNOR_VM_PROPERTY_NVRAM_FILE_NAME = 60014,
   KILNOR_VM_PROPERTY_MIGRATE_HOSTLOG = 60015,
   KILNOR_VM_PROPERTY_UUID_LOCATION = 60016,
   KILNOR_VM_PROPERTY_UUID_BIOS = 60017,
   KILNOR_VM_PROPERTY_REDO_LOG_DIR = 60018,
   KILNOR_VM_PROPERTY_SUSPEND_DIRECTORY = 60019,
   KILNOR_VM_PROPERTY_CHECKPOINT_CONFIG_NAME = 60020,
   KILNOR_VM_PROPERTY_USE_TOE = 60021,
   KILNOR_VM_PROPERTY_RUN_WITH_DEBUG_INFO = 60022,
   KILNOR_VM_PROPERTY_ENABLE_LOGGING = 60023,
   KILNOR_VM_PROPERTY_DISABLE_ACCELERATION = 60024,
   KILNOR_VM_PROPERTY_VM_ID = 60025,
   KILNOR_VM_PROPERTY_TEAM_ID = 60026,
   KILNOR_VM_PROPERTY_EXTENDED_CONFIG_FILE = 60027,
   KILNOR_VM_PROPERTY_IN_VMTEAM = 60028,
   KILNOR_VM_PROPERTY_STATE = 60029,
   KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_ID = 60030,
   KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_TEXT = 60031,
   KILNOR_VM_PROPERTY_SCRIPT_AFTER_POWER_ON = 60032,
   KILNOR_VM_PROPERTY_SCRIPT_AFTER_RESUME = 60033,
   KILNOR_VM_PROPERTY_SCRIPT_BEFORE_SUSPEND = 60034,
   KILNOR_VM_PROPERTY_SCRIPT_BEFORE_POWER_OFF = 60035,
   KILNOR_VM_PROPERTY_SCHED_CPU_MIN = 60036,
   KILNOR_VM_PROPERTY_SCHED_CPU_MAX = 60037,
   KILNOR_VM_PROPERTY_SCHED_CPU_UNITS = 60038,
   KILNOR_VM_PROPERTY_SCHED_CPU_SHARES = 60039,
   KILNOR_VM_PROPERTY_SCHED_MEM_MIN = 60040,
   KILNOR_VM_PROPERTY_SCHED_MEM_SHARES = 60041,
   KILNOR_VM_PROPERTY_SCHED_GROUP = 60042,
   KILNOR_VM_PROPERTY_ID = 60043,
   KILNOR_VM_PROPERTY_POWER_TYPE_POWER_OFF = 60044,
   KILNOR_VM_PROPERTY_POWER_TYPE_SUSPEND = 60045,
   KILNOR_VM_PROPERTY_POWER_TYPE_RESET = 60046,
   KILNOR_VM_PROPERTY_FILE_SEARCH_PATH = 60047,
};

/* A handle for the same object file is open and the open asked to be alone. */
#define KILNOR_VM_ALREADY_OPEN 4005

/* Open options (KilnorVM_Open). */
#define KILNOR_VMOPEN_NO_HOST               0x1
#define KILNOR_VMOPEN_MANAGE_FLAG           0x2
#define KILNOR_VMOPEN_ANY_VERSION           0x4
#define KILNOR_VMOPEN_AUTO_ANSWER_UPGRADE   0x8
#define KILNOR_VMOPEN_CONNECT_VM_DATABASE   0x10
#define KILNOR_VMOPEN_NO_WAIT_CONNECT       0x20
#define KILNOR_VMOPEN_NEW_OBJECT_FILE       0x40   /* set by the open itself */
#define KILNOR_VMOPEN_EXCLUSIVE             0x80
#define KILNOR_VMOPEN_CREATED               0x100

/* KilnorVM_Open(host, objectFilePath, configPath, 0, NULL, job). */
KilnorError Kilnor_OpenVM(KilnorHandle host, const char *objectFilePath,
                          const char *configPath, KilnorHandle job);
/*
 * Opens or finds the VM handle of a configuration (or of an object file).
 * Without a configuration path the object file names it.  The answer is
 * the start's error; the open's own result arrives on job.
 */
KilnorError KilnorVM_Open(KilnorHandle host, const char *objectFilePath,
                          const char *configPath, uint32_t options,
                          const char *tarnPathHint, KilnorHandle job);
/* Binds an open VM handle to a Tarn path synchronously. */
KilnorError Kilnor_AttachVM(KilnorHandle vm, const char *tarnPath);

#endif
