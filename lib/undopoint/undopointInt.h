/*
 * Inside the undo-point module: configuration accessors (formatted key
 * names of at most 1023 characters), the disk walk and the file names the
 * undo points use.  Every returned string is new and freed by the caller.
 */
#ifndef QARSEN_UNDOPOINT_UNDOPOINTINT_H
#define QARSEN_UNDOPOINT_UNDOPOINTINT_H

#include <string>

#include "undopoint/undopoint.h"

/* Numbered undo points of one VM; a sequence number beyond it is refused. */
#define UNDOPOINT_MAX_LIST 100000

/* Without the configuration dictionary reads give def, writes do nothing. */
int UndopointGetInt(UndopointInfo *info, int def, const char *fmt, ...) PRINTF_DECL(3, 4);
Bool UndopointGetBool(UndopointInfo *info, Bool def, const char *fmt, ...) PRINTF_DECL(3, 4);
char *UndopointGetString(UndopointInfo *info, const char *def, const char *fmt, ...)
   PRINTF_DECL(3, 4);
void UndopointSetInt(UndopointInfo *info, int value, const char *fmt, ...) PRINTF_DECL(3, 4);
void UndopointSetBool(UndopointInfo *info, Bool value, const char *fmt, ...) PRINTF_DECL(3, 4);
void UndopointSetString(UndopointInfo *info, const char *value, const char *fmt, ...)
   PRINTF_DECL(3, 4);
/* A new ring of the device's data key, or NULL (no key, or no dictionary). */
struct KeySafeUserRing *UndopointGetKeyRing(UndopointInfo *info, const char *device);
/* Writes the dictionary to numbered configuration file n; TRUE without one. */
Bool WriteConfigForUndopoint(UndopointInfo *info, int n);

/* fn(device, configured file name, data) for every hard disk; FALSE stops. */
typedef Bool (*UndopointDiskFunc)(UndopointInfo *info, const char *device,
                                  const char *fileName, void *data);
Bool UndopointForEachDisk(UndopointInfo *info, UndopointDiskFunc fn, void *data);

Bool UndopointFindRedoLog(UndopointInfo *info, const char *diskFile, char *path, size_t size,
                          struct KeySafeUserRing *keyRing, Bool *found);

/* "config.version" below 7. */
Bool UndopointIsLegacy(UndopointInfo *info);
UndopointDiskMode UndopointModeFromString(const char *text);
Bool UndopointIsIndependent(const char *modeText);

/* path relative to cfgDir made absolute; absolute paths are copied. */
std::string UndopointMakeAbsolute(UndopointInfo *info, const std::string &path);
/* N = 0: the path itself; else <dir>/NN_<base>. */
std::string UndopointNumberedName(const std::string &path, int n);
std::string UndopointBackupName(UndopointInfo *info);         /* <cfgPath>.sav */
std::string UndopointNvramName(UndopointInfo *info);
std::string UndopointScreenshotName(UndopointInfo *info);
std::string UndopointCheckpointName(UndopointInfo *info);     /* V: <base>.rysn */
std::string UndopointOutdatedCheckpointName(UndopointInfo *info);
std::string UndopointSuspendName(UndopointInfo *info);        /* S: <base>.ryss */

Bool UndopointFileExists(const std::string &path);

#endif
