/*
 * The BRASK cluster file system's AIO manager (web flavour only): this
 * product does not support BRASK, so its Init refuses and AIOMgr_AddMgr
 * never lists it; opening with the manager name "Brask" finds none.
 */
#ifndef QARSEN_AIOMGR_AIOMGRBRASK_H
#define QARSEN_AIOMGR_AIOMGRBRASK_H

#include "aiomgr/aioMgr.h"

extern const AIOMgrInterface gBraskAIOMgr;

/* Both sizes 1; both out-parameters required. */
void BraskAIOMgrStubGetParameters(int32_t *mgrSize, int32_t *handleSize);
/* FALSE for every manager record. */
Bool BraskAIOMgrStubInit(AIOMgr *mgr);

#endif
