/*
 * Whole-file replacement.  Invariant: the target name always holds either
 * the old file or the complete new one, and no temporary outlives its
 * writer for longer than the next write of the same target.
 *
 * The new contents are written to a file without a name (O_TMPFILE) where
 * the file system allows it, so a writer killed midway leaves nothing.  It
 * is linked to "<target>.tmp<pid>-<n>" just before the rename, and where the
 * file system has no unnamed files it carries that name from the start.
 * Such names outlive a writer killed at the wrong moment; the pid in them
 * lets the next writer tell a dead writer's leftovers from a live one's.
 *
 * Every name is used relative to one descriptor of the target's directory,
 * so a directory renamed or replaced meanwhile cannot redirect a step.
 */
#include "file/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "misc/panic.h"

#define SAFEWRITE_MAX_NAMES 1000

static Bool useUnnamed = TRUE;

void
FileSafeWriteUseUnnamed(Bool use)
{
   useUnnamed = use;
}

static void
ProcFdPath(int fd, char *buf, size_t size)
{
   snprintf(buf, size, "/proc/self/fd/%d", fd);
}

/*
 * Tries `create` on "<base>.tmp<pid>-<n>" for n = 0, 1, ... while the name is
 * taken; the name used is left in w->tmpName.  Returns 0 or the errno of the
 * first failure that is not EEXIST.
 */
template <typename Create>
static int
TakeTempName(FileSafeWrite *w, Create create)
{
   for (unsigned n = 0; n < SAFEWRITE_MAX_NAMES; n++) {
      int len = snprintf(w->tmpName, sizeof w->tmpName, "%s.tmp%u-%u", w->base,
                         (unsigned)getpid(), n);
      if (len < 0 || (size_t)len >= sizeof w->tmpName) {
         w->tmpName[0] = '\0';
         return ENAMETOOLONG;
      }
      if (create(w->tmpName)) {
         return 0;
      }
      if (errno != EEXIST) {
         int err = errno;
         w->tmpName[0] = '\0';
         return err;
      }
   }
   w->tmpName[0] = '\0';
   return EEXIST;
}

/*
 * Pid of the writer a temporary of `base` belongs to, 0 when `name` is not
 * one: exactly "<base>.tmp<pid>-<n>", both decimal, as TakeTempName makes.
 */
static pid_t
TempOwner(const char *name, const char *base)
{
   size_t bl = strlen(base);
   if (strncmp(name, base, bl) != 0 || strncmp(name + bl, ".tmp", 4) != 0) {
      return 0;
   }
   const char *p = name + bl + 4;
   if (*p < '1' || *p > '9') {
      return 0;
   }
   unsigned long pid = 0;
   for (; *p >= '0' && *p <= '9'; p++) {
      pid = pid * 10 + (unsigned long)(*p - '0');
      if (pid > INT_MAX) {
         return 0;
      }
   }
   if (*p++ != '-' || *p == '\0') {
      return 0;
   }
   for (; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
         return 0;
      }
   }
   return (pid_t)pid;
}

/*
 * Removes the temporaries of w->base whose writer process no longer exists.
 * Only regular files go, as names (a link is neither followed nor removed).
 * Our own pid counts as live: another thread may be writing.  On a remote
 * file system a pid says nothing about writers on other hosts, so nothing
 * is removed there.
 */
static void
RemoveDeadTemps(const FileSafeWrite *w, const std::string &dir)
{
   if (File_IsRemote(dir.c_str())) {
      return;
   }
   int scanFd = openat(w->dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (scanFd < 0) {
      return;   /* an unreadable directory is written, not cleaned */
   }
   DIR *d = fdopendir(scanFd);
   if (d == NULL) {
      close(scanFd);
      return;
   }
   pid_t self = getpid();
   struct dirent *e;
   while ((e = readdir(d)) != NULL) {
      pid_t owner = TempOwner(e->d_name, w->base);
      if (owner == 0 || owner == self || kill(owner, 0) == 0 || errno != ESRCH) {
         continue;
      }
      struct stat st;
      if (fstatat(w->dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
         unlinkat(w->dirFd, e->d_name, 0);
      }
   }
   closedir(d);
}

static void
Release(FileSafeWrite *w, Bool removeTemp)
{
   int err = errno;
   if (w->fd >= 0) {
      close(w->fd);
      w->fd = -1;
   }
   if (removeTemp && w->tmpName[0] != '\0') {
      unlinkat(w->dirFd, w->tmpName, 0);
   }
   w->tmpName[0] = '\0';
   if (w->dirFd >= 0) {
      close(w->dirFd);
      w->dirFd = -1;
   }
   errno = err;
}

static int SafeWriteOpen(const char *target, mode_t mode, Bool followLink, FileSafeWrite *w);

int
File_SafeWriteOpen(const char *target, mode_t mode, FileSafeWrite *w)
{
   return SafeWriteOpen(target, mode, TRUE, w);
}

int
File_SafeWriteOpenNoFollow(const char *target, mode_t mode, FileSafeWrite *w)
{
   return SafeWriteOpen(target, mode, FALSE, w);
}

static int
SafeWriteOpen(const char *target, mode_t mode, Bool followLink, FileSafeWrite *w)
{
   ASSERT(target != NULL && w != NULL);
   w->fd = -1;
   w->dirFd = -1;
   w->unnamed = FALSE;
   w->base[0] = '\0';
   w->tmpName[0] = '\0';

   std::string path(target);
   char resolved[PATH_MAX];
   struct stat st;
   if (followLink && lstat(target, &st) == 0 && S_ISLNK(st.st_mode) &&
       realpath(target, resolved) != NULL) {
      path = resolved;
   }
   size_t slash = path.find_last_of('/');
   std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
   std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
   if (base.empty() || base.size() >= sizeof w->base) {
      errno = base.empty() ? EISDIR : ENAMETOOLONG;
      return -1;
   }
   memcpy(w->base, base.c_str(), base.size() + 1);

   w->dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
   if (w->dirFd < 0) {
      return -1;
   }
   RemoveDeadTemps(w, dir);

   /* Without following, a link there is no old file: its target's bits are not ours to copy. */
   Bool hadOld = fstatat(w->dirFd, w->base, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                 (followLink || S_ISREG(st.st_mode));
   mode_t createMode = hadOld ? 0600 : mode;
   if (useUnnamed) {
      w->fd = openat(w->dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
      char proc[64];
      struct stat pst;
      if (w->fd >= 0) {
         ProcFdPath(w->fd, proc, sizeof proc);
         /* Linking it later goes through /proc; without /proc it could not get a name. */
         if (stat(proc, &pst) == 0) {
            w->unnamed = TRUE;
         } else {
            close(w->fd);
            w->fd = -1;
         }
      }
   }
   if (w->fd < 0) {
      int err = TakeTempName(w, [&](const char *name) {
         w->fd = openat(w->dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        createMode);
         return w->fd >= 0;
      });
      if (err != 0) {
         errno = err;
         Release(w, FALSE);
         return -1;
      }
   }
   if (hadOld) {
      fchmod(w->fd, st.st_mode & 07777);
   }
   return w->fd;
}

FileSafeWriteResult
File_SafeWriteCommit(FileSafeWrite *w)
{
   return File_SafeWriteCommitIf(w, NULL, NULL);
}

FileSafeWriteResult
File_SafeWriteCommitIf(FileSafeWrite *w, Bool (*ready)(void *data), void *data)
{
   ASSERT(w != NULL && w->fd >= 0);
   if (fsync(w->fd) != 0) {
      Release(w, TRUE);
      return FILE_SAFEWRITE_SYNC_FAILED;
   }
   if (w->unnamed) {
      char proc[64];
      ProcFdPath(w->fd, proc, sizeof proc);
      int err = TakeTempName(w, [&](const char *name) {
         return linkat(AT_FDCWD, proc, w->dirFd, name, AT_SYMLINK_FOLLOW) == 0;
      });
      if (err != 0) {
         errno = err;
         Release(w, FALSE);
         return FILE_SAFEWRITE_RENAME_FAILED;
      }
   }
   int fd = w->fd;
   w->fd = -1;
   if (close(fd) != 0) {
      Release(w, TRUE);
      return FILE_SAFEWRITE_SYNC_FAILED;
   }
   if (ready != NULL && !ready(data)) {
      Release(w, TRUE);
      return FILE_SAFEWRITE_REFUSED;
   }
   if (renameat(w->dirFd, w->tmpName, w->dirFd, w->base) != 0) {
      Release(w, TRUE);
      return FILE_SAFEWRITE_RENAME_FAILED;
   }
   w->tmpName[0] = '\0';
   Release(w, FALSE);
   return FILE_SAFEWRITE_OK;
}

void
File_SafeWriteAbort(FileSafeWrite *w)
{
   ASSERT(w != NULL);
   Release(w, TRUE);
}
