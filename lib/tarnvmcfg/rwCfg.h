/*
 * VM configuration binding: converts a VM's configuration between the
 * dictionary of its .ryx file and the VM configuration tree (declared by
 * VmSchema_DeclCfg) or the raw key/value list (VmSchema_DeclRawCfg).
 *
 * All four run on the context's current path (the root of the tree, or of
 * the raw tree), leave it as they found it and return a TarnRet.  Writers
 * set *change when they modified the dictionary and never clear it.
 */
#ifndef QARSEN_TARNVMCFG_RWCFG_H
#define QARSEN_TARNVMCFG_RWCFG_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarnvmcfg/rwutil.h"

/*
 * Typed read: every understood key into its typed node; device elements the
 * file no longer has are removed.  defaultName is the name used when the
 * file has no displayName (NULL leaves name alone).
 */
TarnRet TarnVmCfg_CfgRead(TarnCtx *ctx, const char *defaultName, CfgInterface *cfgIf,
                          uint32_t cfgVersion, uint32_t hwVersion);
/* Mirrors every set entry into all/#_<escaped name>/{key,value}. */
TarnRet TarnVmCfg_CfgReadRaw(TarnCtx *ctx, CfgInterface *cfgIf);
/* Typed write; defaultName is not used. */
TarnRet TarnVmCfg_CfgWrite(TarnCtx *ctx, const char *defaultName, CfgInterface *cfgIf,
                           uint32_t cfgVersion, uint32_t hwVersion, Bool *change);
/* Every element of all/ into the dictionary; always sets *change. */
TarnRet TarnVmCfg_CfgWriteRaw(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change);

/*
 * Element key of a raw entry: "#_" and the entry name with "%" and "/"
 * written as %25 and %2F, so that a name can never leave the array.
 * buf is TARN_PATH_SIZE bytes; FALSE when the key does not fit.
 */
Bool TarnVmCfg_RawElementKey(const char *name, char *buf);

#endif
