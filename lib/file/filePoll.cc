/*
 * File change notification (web flavour only).
 *
 * Invariant: outside a check, a timeout is pending exactly when the list is
 * not empty, for gClosestNotifyItem, the entry with the least time left,
 * whose timeleft is its client data.  During a check nothing is pending
 * (the one that fired is spent); the check's end schedules the next, and
 * additions and removals made by callbacks wait for it.
 */
#include "file/filePoll.h"

#ifdef QARSEN_WEB

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

namespace {

struct PathStat {
   char *path;           /* a directory of the watched path, ending in "/" */
   struct stat lastStat;
   int32_t errorNum;
};

struct ChangeNotifyFileList {
   char *filename;
   uint32_t timeleft;
   uint32_t pollPeriod;
   FilePollCallback callback;
   struct stat lastStat;
   int32_t errorNum;
   Bool fPeriodic;
   Bool fDeleted;        /* removed during a check; freed at its end */
   void *data;
   Bool fPathLookup;
   PathStat *lastPathStat;
   int32_t countPathStat;
   ChangeNotifyFileList *next;
};

ChangeNotifyFileList *gNotifyList;
ChangeNotifyFileList *gClosestNotifyItem;
Bool gTimeoutPending;
Bool gfProcessingCallbacks;
FilePollTimeoutFn gTimeoutFunc;
FilePollRemoveTimeoutFn gRemoveTimeoutFunc;
Bool gfImpersonate;

void FilePollPeriodicCBCheckFiles(void *clientData);

/* The status of path and the query's error (0 on success); EACCES is asked twice. */
int32_t
FilePollStat(const char *path, struct stat *st)
{
   for (int attempt = 0; attempt < 2; attempt++) {
      if (stat(path, st) == 0) {
         return 0;
      }
      if (errno != EACCES) {
         break;
      }
   }
   int32_t err = errno;
   memset(st, 0, sizeof *st);
   return err;
}

Bool
FilePollChanged(const struct stat *old, int32_t oldErr, const struct stat *cur, int32_t curErr,
                Bool compareMtime)
{
   if (oldErr != curErr) {
      return TRUE;
   }
   if (curErr != 0) {
      return FALSE;
   }
   if (compareMtime && (old->st_mtim.tv_sec != cur->st_mtim.tv_sec ||
                        old->st_mtim.tv_nsec != cur->st_mtim.tv_nsec)) {
      return TRUE;
   }
   return old->st_mode != cur->st_mode || old->st_uid != cur->st_uid ||
          old->st_gid != cur->st_gid;
}

void
FilePollFreeEntry(ChangeNotifyFileList *e)
{
   for (int32_t i = 0; i < e->countPathStat; i++) {
      free(e->lastPathStat[i].path);
   }
   free(e->lastPathStat);
   free(e->filename);
   free(e);
}

/* Moves the one pending timeout to closest (none when NULL or due now). */
void
FilePollReplaceTimeout(ChangeNotifyFileList *closest)
{
   if (gTimeoutPending) {
      gRemoveTimeoutFunc(FilePollPeriodicCBCheckFiles,
                         (void *)(uintptr_t)gClosestNotifyItem->timeleft);
      gTimeoutPending = FALSE;
   }
   if (closest != NULL && closest->timeleft != 0) {
      gTimeoutFunc(FilePollPeriodicCBCheckFiles, closest->timeleft,
                   (void *)(uintptr_t)closest->timeleft);
      gTimeoutPending = TRUE;
   }
   gClosestNotifyItem = closest;
}

/* The live entry with the least time left; on ties the first in the list. */
ChangeNotifyFileList *
FilePollFindClosest(void)
{
   ChangeNotifyFileList *best = NULL;
   for (ChangeNotifyFileList *e = gNotifyList; e != NULL; e = e->next) {
      if (!e->fDeleted && (best == NULL || e->timeleft < best->timeleft)) {
         best = e;
      }
   }
   return best;
}

void
FilePollAdd(const char *filename, uint32_t pollPeriod, FilePollCallback callback, void *data,
            Bool fPeriodic, Bool fPathLookup)
{
   ASSERT(gTimeoutFunc != NULL);
   ASSERT(filename != NULL && pollPeriod != 0 && callback != NULL);
   ChangeNotifyFileList *e = (ChangeNotifyFileList *)Util_SafeCalloc(1, sizeof *e);
   e->filename = Util_SafeStrdup(filename);
   e->timeleft = pollPeriod;
   e->pollPeriod = pollPeriod;
   e->callback = callback;
   e->errorNum = FilePollStat(filename, &e->lastStat);
   e->fPeriodic = fPeriodic;
   e->data = data;
   e->fPathLookup = fPathLookup;
   if (fPathLookup) {
      std::string rest(filename);
      size_t slash;
      while ((slash = rest.rfind('/')) != std::string::npos) {
         rest.resize(slash + 1);
         e->lastPathStat = (PathStat *)Util_SafeRealloc(
            e->lastPathStat, (e->countPathStat + 1) * sizeof *e->lastPathStat);
         PathStat *p = &e->lastPathStat[e->countPathStat++];
         p->path = Util_SafeStrdup(rest.c_str());
         p->errorNum = FilePollStat(p->path, &p->lastStat);
         rest.resize(slash);
      }
   }
   e->next = gNotifyList;
   gNotifyList = e;
   if (!gfProcessingCallbacks &&
       (gClosestNotifyItem == NULL || e->timeleft < gClosestNotifyItem->timeleft)) {
      FilePollReplaceTimeout(e);
   }
}

void
FilePollExamine(ChangeNotifyFileList *e)
{
   struct stat st;
   Bool called = FALSE;
   int32_t err = FilePollStat(e->filename, &st);
   if (FilePollChanged(&e->lastStat, e->errorNum, &st, err, TRUE)) {
      if (e->fPeriodic) {
         e->lastStat = st;
         e->errorNum = err;
      } else {
         e->fDeleted = TRUE;
      }
      e->callback(e->filename, err, e->data);
      called = TRUE;
   }
   if (!e->fPathLookup) {
      return;
   }
   for (int32_t i = 0; i < e->countPathStat; i++) {
      PathStat *p = &e->lastPathStat[i];
      err = FilePollStat(p->path, &st);
      if (!FilePollChanged(&p->lastStat, p->errorNum, &st, err, FALSE)) {
         continue;
      }
      if (e->fPeriodic || called) {
         p->lastStat = st;
         p->errorNum = err;
      } else {
         e->fDeleted = TRUE;
      }
      if (!called) {
         e->callback(e->filename, err, e->data);
         called = TRUE;
      }
   }
}

/* The scheduled check; clientData is the time left of the entry it was set for. */
void
FilePollPeriodicCBCheckFiles(void *clientData)
{
   uint32_t t = (uint32_t)(uintptr_t)clientData;
   ASSERT(gNotifyList != NULL && gClosestNotifyItem != NULL && gTimeoutPending);
   ASSERT(t == gClosestNotifyItem->timeleft);
   gTimeoutPending = FALSE;
   gfProcessingCallbacks = TRUE;
   /* Entries added by callbacks go to the head, before the walk's position. */
   for (ChangeNotifyFileList *e = gNotifyList; e != NULL; e = e->next) {
      if (e->fDeleted) {
         continue;
      }
      if (e->timeleft <= t) {
         e->timeleft = e->pollPeriod;
         FilePollExamine(e);
      } else {
         e->timeleft -= t;
      }
   }
   ChangeNotifyFileList **link = &gNotifyList;
   while (*link != NULL) {
      ChangeNotifyFileList *e = *link;
      if (e->fDeleted) {
         *link = e->next;
         FilePollFreeEntry(e);
      } else {
         link = &e->next;
      }
   }
   gClosestNotifyItem = NULL;
   FilePollReplaceTimeout(FilePollFindClosest());
   gfProcessingCallbacks = FALSE;
}

}  // namespace


void
File_PollInit(FilePollTimeoutFn timeoutFunc, FilePollRemoveTimeoutFn removeTimeoutFunc)
{
   ASSERT(timeoutFunc != NULL && removeTimeoutFunc != NULL);
   ASSERT(gNotifyList == NULL);
   gTimeoutFunc = timeoutFunc;
   gRemoveTimeoutFunc = removeTimeoutFunc;
   Log("File poll module initialized\n");
}


void
File_PollExit(void)
{
   if (gTimeoutFunc != NULL) {
      FilePollReplaceTimeout(NULL);
   }
   while (gNotifyList != NULL) {
      ChangeNotifyFileList *e = gNotifyList;
      gNotifyList = e->next;
      FilePollFreeEntry(e);
   }
   gClosestNotifyItem = NULL;
   gTimeoutFunc = NULL;
   gRemoveTimeoutFunc = NULL;
}


void
File_PollImpersonateOnCheck(Bool check)
{
   gfImpersonate = check;
}


Bool
File_PollAddFile(const char *filename, uint32_t pollPeriod, FilePollCallback callback,
                 void *data, Bool fPeriodic)
{
   FilePollAdd(filename, pollPeriod, callback, data, fPeriodic, FALSE);
   return TRUE;
}


Bool
File_PollAddDirFile(const char *filename, uint32_t pollPeriod, FilePollCallback callback,
                    void *data, Bool fPeriodic)
{
   FilePollAdd(filename, pollPeriod, callback, data, fPeriodic, TRUE);
   return TRUE;
}


Bool
File_PollRemoveFile(const char *filename, uint32_t pollPeriod, FilePollCallback callback)
{
   ChangeNotifyFileList **link = &gNotifyList;
   for (; *link != NULL; link = &(*link)->next) {
      ChangeNotifyFileList *e = *link;
      if (!e->fDeleted && e->pollPeriod == pollPeriod && e->callback == callback &&
          strcmp(e->filename, filename) == 0) {
         break;
      }
   }
   ChangeNotifyFileList *e = *link;
   if (e == NULL) {
      return FALSE;
   }
   e->fDeleted = TRUE;
   if (gfProcessingCallbacks) {
      return TRUE;
   }
   *link = e->next;
   if (e == gClosestNotifyItem) {
      FilePollReplaceTimeout(FilePollFindClosest());
   }
   FilePollFreeEntry(e);
   return TRUE;
}

#endif
