/*
 * Preferences file binding: the user's preferences (and defaults) file
 * mapped to and from the user tree's preference state.
 *
 * Both run on the context's current path: prefState/val when loading,
 * prefState/new/val when updating.  Values move through the typed
 * accessors, so a load sets only what differs from the tree and an update
 * writes only what differs from the file; keys the mapping does not know
 * are left alone.  Tarn errors are returned unchanged.
 */
#ifndef QARSEN_TARNVMCFG_TARNPREFFILE_H
#define QARSEN_TARNVMCFG_TARNPREFFILE_H

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "tarnvmcfg/rwutil.h"

TarnRet TarnVmCfg_PrefRead(TarnCtx *ctx, CfgInterface *cfgIf);
/* *change is set when the dictionary was modified, never cleared. */
TarnRet TarnVmCfg_PrefWrite(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);

/*
 * The groups, each relative to the current path named: toolbars below
 * zeli/view (a NULL name does nothing), opened objects below zeli for a
 * mode prefix such as "console", recent destinations below zeli, VM window
 * positions below zeli/kestrun.
 */
TarnRet TarnVmCfgReadToolbarPosition(TarnCtx *ctx, CfgInterface *cfgIf, const char *name);
TarnRet TarnVmCfgWriteToolbarPosition(TarnCtx *ctx, CfgInterface *cfgIf, const char *name,
                                      Bool *change);
TarnRet TarnVmCfgReadToolbarItems(TarnCtx *ctx, CfgInterface *cfgIf, const char *name);
TarnRet TarnVmCfgWriteToolbarItems(TarnCtx *ctx, CfgInterface *cfgIf, const char *name,
                                   Bool *change);
TarnRet TarnVmCfgReadOpenedObjs(TarnCtx *ctx, CfgInterface *cfgIf, const char *prefix);
TarnRet TarnVmCfgWriteOpenedObjs(TarnCtx *ctx, CfgInterface *cfgIf, const char *prefix,
                                 Bool *change);
TarnRet TarnVmCfgReadMRUDest(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgWriteMRUDest(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);
TarnRet TarnVmCfgReadVmPositions(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgWriteVmPositions(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);

#endif
