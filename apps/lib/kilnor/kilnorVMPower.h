/*
 * Power operations of a VM handle: power on (a "powerOn" command in the
 * VM's Tarn tree, or a local launch of the VM program), power off, reset
 * and suspend (Kilnor messages on the VM process's control socket), the
 * execution state read from the VM's tree, and the control connection.
 * Every operation reports exactly one result (error code, VM handle, and
 * the host's error text as 63002 when there is one) on its job.
 */
#ifndef QARSEN_KILNOR_KILNORVMPOWER_H
#define QARSEN_KILNOR_KILNORVMPOWER_H

#include <stdint.h>

#include "kilnor/kilnor.h"

/* Fired on a VM handle whenever its power state bits change. */
#define KILNOR_EVENT_VM_STATE_CHANGED 4

/* Power-on options. */
#define KILNOR_POWERON_SOFT           0x1
#define KILNOR_POWERON_HARD           0x2
#define KILNOR_POWERON_NO_CONFIG_TYPE 0x10
#define KILNOR_POWERON_CONFIG_TYPE    0x20
#define KILNOR_POWERON_HEADLESS       0x80
#define KILNOR_POWERON_ATTACH_ONLY    0x100

/* Power-on launch modes: through the host, local launch, host (zero argument only). */
#define KILNOR_POWERON_MODE_HOST      0
#define KILNOR_POWERON_MODE_LOCAL     1
#define KILNOR_POWERON_MODE_HOST_ARG  2

/* Options of power-off, reset and suspend, sent in the request. */
#define KILNOR_POWEROP_SOFT       0x1
#define KILNOR_POWEROP_HARD       0x2
#define KILNOR_POWEROP_TRY_SOFT   0x4
#define KILNOR_POWEROP_KEEP_STATE 0x8
#define KILNOR_POWEROP_BY_SCRIPT  0x10
#define KILNOR_POWEROP_BY_CONFIG  0x20

/* Operation types, also the request opcodes. */
#define KILNOR_VMPOWER_ON      0
#define KILNOR_VMPOWER_OFF     1
#define KILNOR_VMPOWER_RESET   2
#define KILNOR_VMPOWER_SUSPEND 3

/* A power request: the request header, then the resolved options (u32 LE). */
#define KILNOR_VMPOWER_REQUEST_SIZE 39

/* The control socket's name, formatted from "%s-fd". */
#define KILNOR_VM_CONTROL_SOCKET "testAutomation"

KilnorError Kilnor_PowerOnVM(KilnorHandle vm, uint32_t options, int32_t extra, int mode,
                             int32_t modeArgument, KilnorHandle job);
KilnorError Kilnor_PowerOffVM(KilnorHandle vm, uint32_t options, KilnorHandle job);
KilnorError Kilnor_ResetVM(KilnorHandle vm, uint32_t options, KilnorHandle job);
KilnorError Kilnor_SuspendVM(KilnorHandle vm, uint32_t options, KilnorHandle job);

/* The VM program's path (newly allocated), or NULL when no directory is known. */
char *KilnorVM_GetVMProgramPath(void);

/*
 * Starts path with argv (argv[0] the program) in a child process; quiet
 * sends its standard output and error to /dev/null.  With wait the child
 * is waited for; without, it is reaped when it ends, and SIGCHLD is left
 * as the program set it.  FALSE when no child could be made.
 */
Bool KilnorUIHelper_Exec(const char *path, char *const argv[], Bool wait, Bool quiet);

#endif
