/*
 * Facts about the host and the running process on Linux: wall and
 * never-decreasing clocks, host name, processors, memory, kernel version,
 * the program's own path and user, and preparing a forked child.
 *
 * String results are newly allocated (free them) unless noted otherwise.
 * Several answers are computed once and kept for the life of the process.
 */
#ifndef QARSEN_USER_HOSTINFO_H
#define QARSEN_USER_HOSTINFO_H

#include <stdint.h>
#include <sys/types.h>

#include "misc/basicTypes.h"

typedef enum CpuidVendor {
   CPUID_VENDOR_INTEL = 0,
   CPUID_VENDOR_AMD = 1,
   CPUID_VENDOR_UNKNOWN = 2,
} CpuidVendor;

typedef struct HostinfoCpuIdInfo {
   CpuidVendor vendor;
   uint8_t family;        /* leaf 1 EAX bits 8-11 */
   uint8_t model;         /* bits 4-7 */
   uint8_t stepping;      /* bits 0-3 */
   uint8_t type;          /* bits 12-13 */
   uint32_t features;     /* leaf 1 EDX */
   uint32_t extfeatures;  /* leaf 1 ECX */
   uint32_t numPhysCPUs;  /* processor packages */
   uint32_t numCores;
   uint32_t numLogCPUs;
} HostinfoCpuIdInfo;

/* Wall-clock microseconds since the epoch. */
void Hostinfo_GetTimeOfDay(int64_t *time);

/*
 * Microseconds that follow the wall clock but never decrease: after the
 * clock is set back the count continues from the last value plus one.
 */
int64_t Hostinfo_ReadRealTime(void);

/* Microseconds of a clock that is never set: for time-outs and intervals. */
int64_t Hostinfo_MonotonicUs(void);

/* Canonical host name, owned by the library; NULL (retried next call) on failure. */
const char *Hostinfo_NameGet(void);

/* Logical processors ("processor" lines of /proc/cpuinfo); (unsigned)-1 on failure. */
unsigned int Hostinfo_NumCPUs(void);

Bool Hostinfo_GetCpuid(HostinfoCpuIdInfo *info);

/* The number after name (e.g. "Cached:") in /proc/meminfo. */
Bool Hostinfo_GetMemInfo(const char *name, uint64_t *value);

/* Total and free memory in bytes; either output may be NULL. */
Bool HostinfoSysinfo(uint64_t *totalRam, uint64_t *freeRam);

/* Memory in 4096-byte pages: min 128, max rounded-up total, current free+cached. */
Bool Hostinfo_GetMemoryInfoInPages(unsigned int *minSize, unsigned int *maxSize,
                                   unsigned int *currentSize);

/* The first name ever passed is kept (the pointer itself) and returned. */
const char *Hostinfo_ProgramName(const char *name);

/* Kernel release text (at most 64 characters). */
char *Hostinfo_OSVersionString(void);
/* Component i of the release: 0 major, 1 minor, 2 micro; 0 for other i. */
int Hostinfo_OSVersion(int i);
Bool Hostinfo_OSIsSMP(void);

/* Path of the running program; "" when it cannot be read. */
char *Hostinfo_GetModulePath(void);

/* Login name of the real user, else $USER, else NULL. */
char *Hostinfo_GetUser(void);

/* Logs the process's memory figures from /proc/self/statm. */
void Hostinfo_LogMemUsage(void);

/*
 * Prepares a forked child for exec: default signal actions, descriptors
 * above 2 closed, address-space limit raised, I/O privilege dropped.
 */
void Hostinfo_ResetProcessState(void);

/*
 * Runs command with args (argv form, NULL-terminated) through the path.
 * A NULL command gives 1, a failed fork -1.  Without wait: 0 once started.
 * With wait: the raw wait status (exit code 127 when the program could not
 * be run), 0 on ECHILD, -1 on other wait errors.
 */
int Hostinfo_Execute(const char *command, char *const *args, Bool wait);

/*
 * Hostinfo_Execute without wait for a caller that reaps the child itself:
 * *pid gets the child's pid once started, 0 otherwise.  Same results.
 */
int Hostinfo_Spawn(const char *command, char *const *args, pid_t *pid);

/* TRUE inside a virtual machine of our hypervisor (probed only where safe). */
Bool Hostinfo_TouchBackDoor(void);

#endif
