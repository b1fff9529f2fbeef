/*
 * Pure steps of the host-information code, separated from the system calls
 * so they can be checked with made-up inputs.
 */
#ifndef QARSEN_USER_HOSTINFOINT_H
#define QARSEN_USER_HOSTINFOINT_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "user/hostinfo.h"

/* One step of the never-decreasing clock given the wall clock now (µs). */
int64_t HostinfoRealTimeStep(int64_t now);
/* Forgets the clock's state (tests only). */
void HostinfoRealTimeReset(void);

/* Parses "%d.%d.%d..." into nums (missing parts 0); FALSE when no number. */
Bool HostinfoParseRelease(const char *release, int nums[3]);
/* TRUE when the second word of the kernel's version text is "SMP". */
Bool HostinfoVersionIsSMP(const char *version);

/* Maximum guest memory in 4096-byte pages for a host of totalBytes. */
uint32_t HostinfoMaxMemPages(uint64_t totalBytes);

/* The processor-identification registers the CPU counts come from. */
typedef struct HostinfoCpuidLeaves {
   uint32_t maxStd;              /* leaf 0 EAX */
   uint32_t eax1, ebx1, ecx1, edx1;
   uint32_t eax4;                /* leaf 4, sub-leaf 0 */
   uint32_t maxExt;              /* leaf 0x80000000 EAX */
   uint32_t ecx8;                /* leaf 0x80000008 ECX */
} HostinfoCpuidLeaves;

/*
 * Fills info's counts from the leaves and a logical count; FALSE when that
 * count is unknown ((unsigned)-1).
 */
Bool HostinfoComputeCpuCounts(CpuidVendor vendor, const HostinfoCpuidLeaves *leaves,
                              uint32_t numLogCPUs, HostinfoCpuIdInfo *info);

/* Counts "processor" lines of a cpuinfo file; (unsigned)-1 with a posted message. */
unsigned int HostinfoCountCPUs(const char *path);

#endif
