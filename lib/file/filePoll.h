/*
 * File change notification on the caller's timer (web flavour only).
 *
 * Each watch compares a file's status (and, for File_PollAddDirFile, that
 * of every directory on its path) with the one last seen, every pollPeriod
 * units of the caller's clock.  The watcher owns no timer: the caller's
 * timeoutFunc schedules one check and removeTimeoutFunc cancels it, and the
 * watcher keeps exactly one check pending while any watch exists, for the
 * watch due next.  A change is a different error of the status query, or,
 * both succeeding, a different modification time (files only), mode, owner
 * or group.  Single-threaded; callbacks run inside the check and may add or
 * remove watches.
 */
#ifndef QARSEN_FILE_FILEPOLL_H
#define QARSEN_FILE_FILEPOLL_H

#include <stdint.h>

#include "misc/basicTypes.h"

/* Called with the watched name, the error of the query that changed (0: none) and the data. */
typedef void (*FilePollCallback)(const char *filename, int errorNum, void *data);
typedef void (*FilePollCheckFn)(void *clientData);
/* Must call checkFn(clientData) once, delay units from now. */
typedef void (*FilePollTimeoutFn)(FilePollCheckFn checkFn, uint32_t delay, void *clientData);
/* Cancels the pending call of checkFn with clientData. */
typedef void (*FilePollRemoveTimeoutFn)(FilePollCheckFn checkFn, void *clientData);

/* Both functions required and no watch present (fatal otherwise). */
void File_PollInit(FilePollTimeoutFn timeoutFunc, FilePollRemoveTimeoutFn removeTimeoutFunc);
/* Cancels the pending check and ends every watch. */
void File_PollExit(void);
/* Kept for the callers that set it; the checks do not depend on it. */
void File_PollImpersonateOnCheck(Bool check);
/*
 * Watches filename every pollPeriod units (not 0); fPeriodic keeps the
 * watch after a change, otherwise the first change ends it.  TRUE.
 */
Bool File_PollAddFile(const char *filename, uint32_t pollPeriod, FilePollCallback callback,
                      void *data, Bool fPeriodic);
/* The same, also watching every directory of the path ("/a/b/f": "/a/b/", "/a/", "/"). */
Bool File_PollAddDirFile(const char *filename, uint32_t pollPeriod, FilePollCallback callback,
                         void *data, Bool fPeriodic);
/* Ends the first watch with this name, period and callback; FALSE when none. */
Bool File_PollRemoveFile(const char *filename, uint32_t pollPeriod, FilePollCallback callback);

#endif
