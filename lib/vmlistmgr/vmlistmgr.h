/*
 * The favourites list manager: keeps the user's favourites (folders, VMs
 * and teams) in the console's database below "/user/vmlistState/" and the
 * favourites file in step with it.  At creation it loads the file into the
 * tree; afterwards each state request posted on "/user/vmlistState/new/"
 * is applied to the tree and to the file in one go, and answered with
 * "done" or "error" in the request's status.  Runs on the main loop.
 */
#ifndef QARSEN_VMLISTMGR_VMLISTMGR_H
#define QARSEN_VMLISTMGR_VMLISTMGR_H

#include <stddef.h>

#include "tarn/tarn.h"

#define VMLISTMGR_ROOT "/user/vmlistState/"

typedef struct VmListMgr VmListMgr;

/*
 * Declares the favourites tree on db's root, makes the manager's own
 * context on poll, opens the favourites file (creating it when missing)
 * and loads it.  0, or a negative TarnRet with nothing kept.
 */
TarnRet VmListMgr_Init(TarnDb *db, ITarnPoll *poll, VmListMgr **mgr);

/*
 * VmListMgr_Init in two steps: the tree declared and the file loaded, on
 * any thread (the manager then goes to one other thread at most, after
 * the load), and later the requests answered on poll's loop.  Until it is
 * attached the manager answers nothing.  Attach fails only with poll's
 * registration, the manager then still to be freed.
 */
TarnRet VmListMgr_Load(TarnDb *db, VmListMgr **mgr);
TarnRet VmListMgr_Attach(VmListMgr *mgr, ITarnPoll *poll);
/* NULL does nothing. */
void VmListMgr_Free(VmListMgr *mgr);

/*
 * The favourite of the VM at vmPath (its "cfgPath" equal to the item's):
 * 0 with the item's path relative to VMLISTMGR_ROOT in buf, TARN_S_NOT_FOUND
 * when there is none.  buf is emptied first; ctx's current path is kept.
 */
TarnRet VmListMgr_FindVM(TarnCtx *ctx, const char *vmPath, char *buf, size_t bufSize);

#endif
