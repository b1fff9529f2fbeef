/*
 * Keys of encrypted and obfuscated VMs inside the host services: how a new
 * disk of a VM is protected, the data key of an existing disk from the VM's
 * configuration tree, the VM's key-locator cache kept in its tree, and the
 * enumeration of the files a VM consists of on the host.
 *
 * The VM tree is the one below a VM path ("/vm/#<hash>/"): "cfgPath",
 * "keyLocatorCache" and the loaded configuration below "ryx/cfgState/val/".
 * Every routine that moves the context's current path puts it back.
 */
#ifndef QARSEN_VMHOSTSVCS_VMHSCRYPTOINT_H
#define QARSEN_VMHOSTSVCS_VMHSCRYPTOINT_H

#include "crypto/crypto.h"
#include "tarn/tarn.h"
#include "vmhostsvcs/vmhsInt.h"

struct DiskLibCryptoCreateParam;
struct KeySafeUserRing;

/*
 * Optional callback data of VMHSKeyLocatorCallback: neededKind is set to
 * NULL on entry and, when no secret could be supplied, to the kind that was
 * needed: "passphrase", "ldap", "script" or "role".
 */
typedef struct VMHSKeyLocatorCbData {
   const char *neededKind;
} VMHSKeyLocatorCbData;

/*
 * A key in its exported text form as a key and/or a new user ring holding
 * it (both handed to the caller).  FALSE with the asked outputs NULL when
 * neither is asked for or the text is not a key.
 */
Bool VMHSCryptoKeyToUserRing(const char *keyText, CryptoKey **key,
                             struct KeySafeUserRing **ring);

/*
 * How a new disk of the VM at vmPath is protected, from its "cryptoState":
 * encrypt for an encrypted VM, isProtected for an encrypted or obfuscated
 * one; for either, disk-crypto parameters with a fresh AES-128 data key in
 * a ring attached (key and ring also handed out).  Unset or "none": 0 and
 * nothing.  -7 when the parameters cannot be made, -1 when the key cannot.
 */
TarnRet VMHSCryptoGetNewDiskParams(TarnCtx *ctx, const char *vmPath, Bool *encrypt,
                                   Bool *isProtected,
                                   struct DiskLibCryptoCreateParam **params, CryptoKey **key,
                                   struct KeySafeUserRing **ring);

/*
 * The data key of the VM's disk diskPath (relative to the working
 * directory or absolute), looked up over the IDE and SCSI positions of the
 * loaded configuration.  A position whose file names the disk exactly wins;
 * only when none does, a name that differs in letter case matches.  0 with
 * key and ring, or with both NULL for a disk without a key; -55 when the
 * path cannot be made absolute; -1 when no disk matches, "cfgPath" is unset
 * or the key is unusable.
 */
TarnRet VMHSCryptoGetDiskKey(TarnCtx *ctx, const char *diskPath, const char *vmPath,
                             CryptoKey **key, struct KeySafeUserRing **ring);

/*
 * One position (ctx at the VM's "ryx/cfgState/val/"): the present disk of
 * class ideDev (ide) or scsiDev at controller:unit whose file, taken
 * relative to cfgPath, is fullDiskPath (letter case ignored unless
 * exactCase).  *pathMatched (may be NULL) tells whether the names matched,
 * so a bad key can be told from another disk.  0 with its key and ring (or
 * none); -1 otherwise.
 */
TarnRet VMHSCryptoMatchDisk(TarnCtx *ctx, const char *cfgPath, const char *fullDiskPath,
                            Bool ide, int ctlr, int unit, Bool exactCase, Bool *pathMatched,
                            CryptoKey **key, struct KeySafeUserRing **ring);

/*
 * A new key-locator state on VMHSKeyLocatorCallback with its cache enabled
 * and filled from the VM's "keyLocatorCache" when set.  -7 when no state can
 * be made, -1 for a cache text that does not import; *state NULL then.
 */
TarnRet VMHSCryptoLoadKeyCache(TarnCtx *ctx, const char *vmPath,
                               struct KeyLocatorState **state);

/* Stores the export of state's cache as the VM's "keyLocatorCache"; -1 when it does not export. */
TarnRet VMHSCryptoSaveKeyCache(TarnCtx *ctx, const char *vmPath, struct KeyLocatorState *state);


/*
 * Files of a VM on the host.  The callback gets each file once, in order:
 * the configuration, then per disk device its chain from the oldest parent
 * on (each disk followed by its extent files; parent TRUE for the files of
 * parents), legacy redo logs, and the other VM files that exist.
 * Non-extent files come with count 1 and index 0.
 */
typedef void (*VMHSHostFileCb)(void *data, const char *path, Bool parent, int numExtents,
                               int extentIndex);

/*
 * Reports the files of the VM whose configuration is cfgPath (opened with
 * keyLocator and userRing when encrypted; both may be NULL).  FALSE when
 * the disks could not all be walked; the other files are reported anyway.
 */
Bool VMHSEnumHostFilesForVm(const char *cfgPath, struct KeyLocatorState *keyLocator,
                            struct KeySafeUserRing *userRing, VMHSHostFileCb cb, void *data);

/*
 * Reports the disk diskPath after its parents (parent links followed at
 * most VMHS_DISK_CHAIN_MAX deep, each disk once) and followed by its
 * extents.  FALSE when a disk could not be opened, queried or enumerated,
 * or its parent links loop or go too deep.
 */
#define VMHS_DISK_CHAIN_MAX 256
Bool VMHSEnumHostFilesForRydkFile(const char *diskPath, Bool parent, VMHSHostFileCb cb,
                                  void *data);

#endif
