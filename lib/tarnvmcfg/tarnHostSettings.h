/*
 * Host settings file binding: the host settings file mapped to and from a
 * host's settingsState/val (or a settings command's input val).
 *
 * Both run on the context's current path, the settings node, which must
 * lie below a host element (/host2/#.../).  Every load starts a new
 * generation (generationNo + 1); an update whose generationNo is not the
 * host's current one is refused with TARN_E_STALE and writes nothing.
 *
 * The lockout password never reaches the tree in the clear: the tree holds
 * a salted digest token of the file's value (empty stays empty).  A token
 * written back leaves the file's password alone; any other value is a new
 * password and is written as given.  The password is never logged.
 */
#ifndef QARSEN_TARNVMCFG_TARNHOSTSETTINGS_H
#define QARSEN_TARNVMCFG_TARNHOSTSETTINGS_H

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "tarnvmcfg/rwutil.h"

TarnRet TarnVmCfg_SettingsRead(TarnCtx *ctx, CfgInterface *cfgIf);
/* *change is always set: a settings update rewrites the file. */
TarnRet TarnVmCfg_SettingsWrite(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);

TarnRet TarnVmCfgDictReadMiscSettings(TarnCtx *ctx, CfgInterface *cfgIf);
TarnRet TarnVmCfgDictWriteMiscSettings(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);

/*
 * Whether candidate is the password behind the tree's lockoutPassword
 * value (a token made by the load).  FALSE for anything that is not one.
 */
Bool TarnVmCfg_LockoutPasswordMatches(const char *treeValue, const char *candidate);
/* Whether a value has the form of the tree's password token. */
Bool TarnVmCfg_IsLockoutPasswordToken(const char *value);

#endif
