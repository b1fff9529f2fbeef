/*
 * Shared Tarn sub-schemas: the small subtrees that larger trees include
 * wherever they need a command status, an event list, a message with its
 * answer, a state with change requests, a request status, the parameters
 * for creating disks, VMs and clones, or statistics.
 *
 * Every routine declares its subtree at the block's current path with the
 * flags of the block's current level, and follows the declaration-chain
 * rules of tarn/tarnDb.h: a block whose ret is negative makes it declare
 * nothing, and the first failing step stops every enclosing routine too.
 *
 * A top-level declaration looks like
 *
 *    _TarnDeclBlock b;
 *    TarnSchema_InitDeclBlock(&b, db, "/", 1);
 *    VmSchema_DeclVMHS(&b);
 *    if (b.ret < 0) ... (b.level then tells how deep the failure was)
 */
#ifndef QARSEN_TARNSCHEMA_TARNSCHEMA_H
#define QARSEN_TARNSCHEMA_TARNSCHEMA_H

#include <stdint.h>

#include "tarn/tarn.h"

/*
 * Prepares a block for a chain starting at rootPath (absolute; a missing
 * final "/" is added) with the given flags at level 0.  Returns 0, or
 * TARN_E_INVALID_PATH (also left in ret) for a path that cannot be one.
 */
TarnRet TarnSchema_InitDeclBlock(_TarnDeclBlock *b, TarnDb *db, const char *rootPath,
                                 uint32_t flags);

/* Leaves flags[level] = 1: cancel and user get the caller's flags, the rest 1. */
void TarnSchema_DeclCmdStatus(_TarnDeclBlock *b);
/* event/# with one message per element; leaves the block's flags alone. */
void TarnSchema_DeclEvent(_TarnDeclBlock *b);
/* Leaves flags[level] = 7: only input is writable by peers. */
void TarnSchema_DeclMsg(_TarnDeclBlock *b);
/*
 * req/# with a copy of the state's val (declared beside it beforehand),
 * the request status, and new.  Sets flags[level] = 7 first, even when
 * entered with a negative ret, and leaves it so.
 */
void TarnSchema_DeclStateReq(_TarnDeclBlock *b);
void TarnSchema_DeclReqStatus(_TarnDeclBlock *b);

/* Creation parameters and statistics; the block's flags are left alone. */
void TarnSchema_DeclCreateDisk(_TarnDeclBlock *b);
void TarnSchema_DeclCreateVM(_TarnDeclBlock *b);
void TarnSchema_DeclClones(_TarnDeclBlock *b);
void TarnSchema_DeclHostStats(_TarnDeclBlock *b);
void TarnSchema_DeclGuestStats(_TarnDeclBlock *b);

#endif
