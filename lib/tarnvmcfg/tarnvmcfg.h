/*
 * Configuration file binding: loading a VM configuration file (.ryx) into
 * its Tarn subtrees and writing them back.
 *
 * Loading fills the converted tree and, when asked, the raw list.  Updating
 * starts from the file as it is on disk, merges the tree into it and writes
 * only when an entry changed, through a new file that replaces the old one
 * (never an in-place rewrite); an encrypted file stays encrypted.  A
 * configuration path that is a symbolic link is not written through.
 *
 * errMsg, when given, receives a newly allocated copy of the message text
 * on the failures that carry one (-44, -58); the caller frees it.  Every
 * operation leaves the context's current path as it found it.
 */
#ifndef QARSEN_TARNVMCFG_TARNVMCFG_H
#define QARSEN_TARNVMCFG_TARNVMCFG_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"

struct KeyLocatorState;
struct KeySafeUserRing;

typedef enum TarnVmCfgFileType {
   TARNVMCFG_FILE_CFG = 0,
   TARNVMCFG_FILE_PREF = 1,
   TARNVMCFG_FILE_SETTINGS = 2,
   TARNVMCFG_FILE_DEFAULTS = 3,
   TARNVMCFG_FILE_HINTS = 4,
   TARNVMCFG_FILE_INSTALL_SETTINGS = 5,
   TARNVMCFG_FILE_INSTALL_CONFIG = 6,
} TarnVmCfgFileType;

/*
 * Loads fileName below vmPath: ryx/cfgState/val (converted), ryx/rawCfgState/val
 * (raw), ryx/cfgVersion and ryx/hwVersion.
 */
TarnRet TarnVmCfg_LoadConfigFile(TarnCtx *ctx, const char *vmPath, const char *fileName,
                                 struct KeyLocatorState *klState,
                                 struct KeySafeUserRing *userRing, char **errMsg);
/*
 * Loads fileName into valPath and, when not NULL, rawValPath; the versions
 * come back through cfgVersion and hwVersion (0 first).  -58 for a file that
 * cannot be loaded or is not a VM configuration, -54 for an encrypted file
 * the key locator state and user ring do not open.
 */
TarnRet TarnVmCfg_LoadConfigFileEx(TarnCtx *ctx, const char *fileName,
                                   struct KeyLocatorState *klState,
                                   struct KeySafeUserRing *userRing, const char *valPath,
                                   const char *rawValPath, int32_t *cfgVersion,
                                   int32_t *hwVersion, char **errMsg);
/*
 * Writes the VM's requested configuration into fileName: from
 * ryx/cfgState/new/val when reqPath (the changed path, below vmPath) lies
 * below ryx/cfgState/new, else from ryx/rawCfgState/new/val.
 */
TarnRet TarnVmCfg_UpdateConfigFile(TarnCtx *ctx, const char *vmPath, const char *fileName,
                                   Bool mustLoad, struct KeyLocatorState *klState,
                                   struct KeySafeUserRing *userRing, const char *reqPath,
                                   char **errMsg);
/*
 * Writes the converted subtree valPath or the raw subtree rawValPath
 * (exactly one) into fileName; non-zero versions go to "config.version" and
 * "virtualHW.version".  -55 when mustLoad and the file cannot be loaded
 * (nothing is created), -54 locked encryption (file untouched), -44 with
 * errMsg when the write fails with a message.
 */
TarnRet TarnVmCfg_UpdateConfigFileEx(TarnCtx *ctx, const char *fileName, Bool mustLoad,
                                     struct KeyLocatorState *klState,
                                     struct KeySafeUserRing *userRing, const char *valPath,
                                     const char *rawValPath, int32_t cfgVersion,
                                     int32_t hwVersion, char **errMsg);

#endif
