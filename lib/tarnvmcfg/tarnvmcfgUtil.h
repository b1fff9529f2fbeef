/*
 * Schema-driven binding of a whole dictionary file to a Tarn subtree, with
 * no key table: a key a.b.c names the path a/b/c/ below the root, array
 * levels taking "#" in front of the key part, a one-of level taking the
 * part as its value.  Writing turns each value node's relative path back
 * into a key (array marks dropped, "/" to ".").
 *
 * Key parts holding "/" are refused (logged and skipped), so a file can
 * never name a node outside the root.
 */
#ifndef QARSEN_TARNVMCFG_TARNVMCFGUTIL_H
#define QARSEN_TARNVMCFG_TARNVMCFGUTIL_H

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"

struct KeyLocatorState;
struct KeySafeUserRing;

/*
 * Loads every key of filePath into rootPath.  -6 bad arguments, -7 no
 * memory, -55 file not loadable, -54 encrypted and not openable (the
 * readable keys are still loaded), else the result of the last key; keys
 * the schema does not know are skipped with a warning.
 */
TarnRet TarnVmCfgUtil_ReadFile(TarnCtx *ctx, const char *rootPath, const char *filePath,
                               struct KeyLocatorState *klState,
                               struct KeySafeUserRing *userRing, Bool unsetFirst);

/*
 * Rewrites filePath from the subtree at rootPath (the file keeps its
 * encryption).  excludes: NULL or a NULL-terminated list of schema-path
 * prefixes, relative to rootPath, left out.  -6, -7, -55 (mustLoad and not
 * loadable), -54, or the traversal's error; -1 when the file could not be
 * locked (a pending message says so) or written (a log line).
 */
TarnRet TarnVmCfgUtil_WriteFile(TarnCtx *ctx, const char *rootPath, const char *filePath,
                                Bool mustLoad, struct KeyLocatorState *klState,
                                struct KeySafeUserRing *userRing, Bool lock,
                                const char **excludes);

/* Key form of a relative path: a/#5/b/ -> a.5.b (key is TARN_PATH_SIZE bytes). */
void TarnVmCfgUtilPathToKey(const char *relPath, char *key);

#endif
