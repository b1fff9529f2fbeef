/*
 * VM images (web flavour only): a VM configuration made independent of
 * its host, and back.
 *
 * Abstracting rewrites, below a configuration subtree, disk and image file
 * paths as datastore names and the rest of the path, host CD-ROM and floppy
 * devices as the host's device names ("cdromDev.1"), and NIC network
 * devices as network names; with TARNVMCFG_IMAGE_PLACEHOLDERS whatever has
 * no counterpart on the host becomes a placeholder (PATH0, CDROM, FLOPPY,
 * NETWORK1).  Instantiating reverses it against a host, with host defaults
 * for placeholders.  The host's side is the host configuration subtree:
 * datastore/#/ (localpath, name), cdromDev/#/ and floppyDev/#/ (path) and
 * network/#/ (name, virtualnet, virtualdev).
 *
 * A datastore covers a file only on a path-component boundary (its local
 * path or name followed by "/" or the end), and an image path whose rest
 * climbs out of its datastore with ".." is refused (-6).  Results are
 * TarnRet codes; the context's current path is restored.
 */
#ifndef QARSEN_TARNVMCFG_TARNVMIMAGE_H
#define QARSEN_TARNVMCFG_TARNVMIMAGE_H

#include <stdint.h>

#include "tarn/tarn.h"

#define TARNVMCFG_IMAGE_ABSTRACT     0x1u   /* direction; forced by the two conversions */
#define TARNVMCFG_IMAGE_PLACEHOLDERS 0x4u   /* with ABSTRACT: placeholders for what the host lacks */

/* The image's configuration file into imgValPath, with its versions. */
TarnRet TarnVmCfg_LoadVmImageFile(TarnCtx *ctx, const char *imageFileName, const char *imgValPath,
                                  int32_t *cfgVersion, int32_t *hwVersion, char **errMsg);
/* imgValPath into the image's configuration file; versions of 0 become 8 and 4. */
TarnRet TarnVmCfg_UpdateVmImageFile(TarnCtx *ctx, const char *imageFileName,
                                    const char *imgValPath, int32_t cfgVersion,
                                    int32_t hwVersion, char **errMsg);
/* hostCfgPath may be NULL (placeholder rules only); imgValPath is not used. */
TarnRet TarnVmCfg_AbstractVmImage(TarnCtx *ctx, const char *cfgValPath, const char *hostCfgPath,
                                  const char *imgValPath, uint32_t flags, char **errMsg);
TarnRet TarnVmCfg_InstantiateVmImage(TarnCtx *ctx, const char *cfgValPath,
                                     const char *hostCfgPath, const char *imgValPath,
                                     uint32_t flags, char **errMsg);

#endif
