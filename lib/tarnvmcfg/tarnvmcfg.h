/*
 * Configuration file binding: loading a VM configuration file (.ryx) into
 * its Tarn subtrees and writing them back.
 *
 * Loading fills the converted tree and, when asked, the raw list.  Updating
 * starts from the file as it is on disk, merges the tree into it and writes
 * only when an entry changed, through a new file that replaces the old one
 * (never an in-place rewrite); an encrypted file stays encrypted.  A
 * configuration path that is a symbolic link is not written through.  A
 * missing file is created; one that exists but does not load is left as
 * it is and the update fails with -58 (or -55 when mustLoad).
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
 * TarnVmCfg_UpdateConfigFile for a file other programs may change, never
 * losing their change.  Under the file's write lock (taken here unless
 * lockHeld) the file is read once: -20, nothing written, when the digest of
 * those bytes is not expect (NULL: any).  The new contents replace the file
 * only while it still holds the bytes read; else -20 too, the file as the
 * other program left it.  A lock not had within a second gives -44 with
 * errMsg.
 */
TarnRet TarnVmCfg_UpdateConfigFileChecked(TarnCtx *ctx, const char *vmPath,
                                          const char *fileName, Bool mustLoad, Bool lockHeld,
                                          struct KeyLocatorState *klState,
                                          struct KeySafeUserRing *userRing, const char *reqPath,
                                          const unsigned char *expect, char **errMsg);
#define TARNVMCFG_DIGEST_LEN 20
/* The SHA-1 of the file's bytes; FALSE when it cannot be read whole. */
Bool TarnVmCfg_FileDigest(const char *path, unsigned char digest[TARNVMCFG_DIGEST_LEN]);
/* Test-only seam: called once a checked update has read the file, before it writes. */
extern void (*tarnVmCfgCheckedReadHook)(const char *path);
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


/*
 * Hashed Tarn keys: 16 lower-case hex digits, the first 8 bytes of the
 * SHA-1 of path followed by hostId (either may be NULL), little-endian.
 * Newly allocated; HashConfigFile uses the canonical form of the path and
 * gives NULL for a NULL path.
 */
char *TarnVmCfg_HashPath(const char *path, const char *hostId);
char *TarnVmCfg_HashConfigFile(const char *configPath, const char *hostId);
/*
 * "/vm/#<key>/", "/proj/#<key>/", "/hotfix/#<key>/" into a buffer of
 * TARN_PATH_SIZE; -6 for a NULL file, -7 when hashing fails.
 */
TarnRet TarnVmCfg_GetVmPath(const char *configFile, const char *hostId, char *vmPath);
TarnRet TarnVmCfg_GetProjPath(const char *projFile, const char *hostId, char *projPath);
TarnRet TarnVmCfg_GetHotfixPath(const char *hotfixFile, const char *hostId, char *hotfixPath);
/* "/host2/#<key of hostId>/"; always 0. */
TarnRet TarnVmCfg_GetHostPath(const char *hostId, char *hostPath);
/* The kind's standard file, "~" expanded; NULL when it has none. */
char *TarnVmCfg_GetFilePath(TarnVmCfgFileType fileType);

/*
 * Preferences, defaults, hints and settings files.  userPath is the val
 * subtree to load into, or whose ../new/val is written (only when ../new
 * is set; else 1).  A missing file loads the defaults.  filePath NULL
 * names the kind's standard file.
 */
TarnRet TarnVmCfg_LoadUserFile(TarnCtx *ctx, const char *userPath,
                               struct KeyLocatorState *klState,
                               struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                               char **errMsg);
TarnRet TarnVmCfg_LoadUserFileEx(TarnCtx *ctx, const char *userPath,
                                 struct KeyLocatorState *klState,
                                 struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                                 const char *filePath, char **errMsg);
TarnRet TarnVmCfg_UpdateUserFile(TarnCtx *ctx, const char *userPath,
                                 struct KeyLocatorState *klState,
                                 struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                                 char **errMsg);
TarnRet TarnVmCfg_UpdateUserFileEx(TarnCtx *ctx, const char *userPath,
                                   struct KeyLocatorState *klState,
                                   struct KeySafeUserRing *userRing,
                                   TarnVmCfgFileType fileType, const char *filePath,
                                   char **errMsg);
/* Settings kind only: writes "val" below the current path (a command's input). */
TarnRet TarnVmCfg_UpdateUserFileCmd(TarnCtx *ctx, const char *userPath,
                                    struct KeyLocatorState *klState,
                                    struct KeySafeUserRing *userRing,
                                    TarnVmCfgFileType fileType, char **errMsg);
/* settingsState/val below hostPath from, and settingsState/new/val into, the settings file. */
TarnRet TarnVmCfg_LoadSettingsFile(TarnCtx *ctx, const char *hostPath,
                                   struct KeyLocatorState *klState,
                                   struct KeySafeUserRing *userRing, char **errMsg);
TarnRet TarnVmCfg_UpdateSettingsFile(TarnCtx *ctx, const char *hostPath,
                                     struct KeyLocatorState *klState,
                                     struct KeySafeUserRing *userRing, char **errMsg);

/*
 * Deletes a VM configuration file: the name only (a symbolic link is
 * removed, never its target); anything but a regular file or a link is
 * refused with -6.  The Ex form then unsets valPath.  -1 when the lock
 * cannot be taken.
 */
TarnRet TarnVmCfg_DeleteConfigFile(TarnCtx *ctx, const char *fileName);
TarnRet TarnVmCfg_DeleteConfigFileEx(TarnCtx *ctx, const char *fileName, const char *valPath);
/* Deleting by kind is not supported: -6 for the configuration kind, 1 without a file. */
TarnRet TarnVmCfg_DeleteFile(TarnCtx *ctx, TarnVmCfgFileType fileType);

/*
 * The element below the current path's "dev/#" of class devClass ("ideDev",
 * "scsiDev", ...) at controller ctlrIx and unit ix: a present one first,
 * else the last matching one.  0 with its path relative to the current path
 * (TARN_PATH_SIZE), TARN_S_FALSE when there is none.
 */
TarnRet TarnVmCfg_FindDevice(TarnCtx *ctx, const char *devClass, int ctlrIx, int ix,
                             char *path);

/*
 * The installation, site and user configuration files and the user's
 * preferences merged into one new Dictionary (later files win); -44 with
 * errMsg when a file exists but cannot be loaded or unlocked.
 */
struct Dictionary;
TarnRet TarnVmCfg_GetDictionary(struct KeyLocatorState *klState, struct Dictionary **dict,
                                char **errMsg);
/* The file whose value of key the merged configuration holds (malloc'ed), or NULL. */
char *TarnVmCfg_GetSettingFile(struct KeyLocatorState *klState, const char *key);

#endif
