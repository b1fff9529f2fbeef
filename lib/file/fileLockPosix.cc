/*
 * Lock files beside shared files.  Exclusion between processes and hosts
 * comes from exclusive creation (a hard link where the file system makes
 * that atomic, else O_CREAT|O_EXCL) of .WRITELOCK and .MULTILOCK, and from
 * the atomic rename of a rewritten .READLOCK.  Every open of a lock file
 * refuses to follow a symbolic link, so a planted link cannot redirect a
 * write or a read.
 */
#include "file/fileLock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "dict/preference.h"
#include "err/err.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "sync/sync.h"
#include "user/hostinfo.h"
#include "user/id.h"
#include "user/log.h"

#define LOCK_LINE_SIZE 1000
#define READER_LIST_SIZE 2000

static FileLockOptions lockOptions;

/*
 * Why the last lock file of this thread could not be made: what FileLock_Lock
 * leaves in errno on -1, since the logging and clean-up after the failure
 * change errno.
 */
static thread_local int createErr;

static int
CreateFailed(int err)
{
   createErr = err;
   return -1;
}

/* Runs the lock-file operations of one call as root when asked to. */
class SuidGuard {
public:
   explicit SuidGuard(Bool suidRoot) : active_(suidRoot), saved_(0)
   {
      if (active_) {
         saved_ = Id_BeginSuperUser();
      }
   }
   ~SuidGuard()
   {
      if (active_) {
         int err = errno;
         Id_EndSuperUser(saved_);
         errno = err;
      }
   }
private:
   Bool active_;
   uid_t saved_;
};

void
FileLock_Init(Bool hostUseFlock, int lockerPid, Bool)
{
   lockOptions.useFlock = hostUseFlock;
   lockOptions.lockerPid = lockerPid;
}

static int
LockerPid(void)
{
   return lockOptions.lockerPid > 0 ? lockOptions.lockerPid : (int)getpid();
}

/*
 * 0 while the process runs (also one of another user's); -1 with errno
 * ESRCH once it has ended.  A process that has ended holds no lock even
 * before its parent reaps it: a console killed a moment ago is a zombie
 * for as long as whoever started it takes to wait for it.
 */
static int
FilePokeProcess(int pid)
{
   if (SyncMutex_ProcessIdentity(pid) != 0) {
      return 0;
   }
   errno = ESRCH;
   return -1;
}

static std::string
DirectoryOf(const char *name)
{
   const char *slash = strrchr(name, '/');
   if (slash == NULL) {
      return ".";
   }
   if (slash == name) {
      return "/";
   }
   return std::string(name, (size_t)(slash - name));
}

Bool
FileHostPosixLinkingIsSupported(const char *name)
{
   std::string dir = DirectoryOf(name);
   struct statfs sfs;

   if (statfs(dir.c_str(), &sfs) != 0) {
      Log("FILEIO: Bad statfs for directory %s (%s).\n", dir.c_str(), Err_ErrString());
      return FALSE;
   }
   switch ((uint32_t)sfs.f_type) {
   case 0xEF53: case 0xEF51:          /* ext2/3/4, old ext2 */
   case FILE_FS_EXT:
   case FILE_FS_NFS:                  /* link is the atomic primitive there */
   case 0xADFF:                       /* AFFS */
   case 0x11954:                      /* UFS */
   case 0x1021994:                    /* tmpfs */
   case 0x12FF7B4: case 0x12FF7B5: case 0x12FF7B6: case 0x12FF7B7:
   case 0x52654973:                   /* ReiserFS */
   case 0x58465342:                   /* XFS */
   case 0x3153464A:                   /* JFS */
   case 0x794C7630:                   /* overlayfs */
   case 0x9123683E:                   /* btrfs */
      return TRUE;
   case FILE_FS_MSDOS:
   case FILE_FS_SMB:
   case FILE_FS_CIFS:
   case FILE_FS_SMB2:
   case FILE_FS_MAGIC_2FABF15E:
      return FALSE;
   default:
      Warning("FILEIO: Unknown filesystem 0x%x for directory %s. Using non-linking locking.\n",
              (unsigned)sfs.f_type, dir.c_str());
      return FALSE;
   }
}

static void
MakeIdLine(Bool isLocal, char *buf, size_t size)
{
   const char *host = Hostinfo_NameGet();
   if (isLocal || host == NULL || *host == '\0') {
      snprintf(buf, size, "%10d\n", LockerPid());
   } else {
      snprintf(buf, size, "%10d %s\n", LockerPid(), host);
   }
}

/*
 * Parses "%d %999s"; the host is "" when the line has only the number.  Lines
 * come from other hosts: a number outside the 32-bit range reads as the bad
 * pid -1 instead of whatever an overflowing conversion would give.
 */
static Bool
ParseIdLine(const char *line, int *pid, char host[LOCK_LINE_SIZE])
{
   host[0] = '\0';
   char *end;
   errno = 0;
   long long v = strtoll(line, &end, 10);
   if (end == line) {
      return FALSE;
   }
   *pid = errno == ERANGE || v < INT32_MIN || v > INT32_MAX ? -1 : (int)v;
   if (sscanf(end, "%999s", host) != 1) {
      host[0] = '\0';
   }
   return TRUE;
}

static Bool
WriteAll(int fd, const char *data, size_t len)
{
   while (len > 0) {
      ssize_t n = write(fd, data, len);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return FALSE;
      }
      data += n;
      len -= (size_t)n;
   }
   return TRUE;
}

/*
 * Creates name exclusively with mode 0444; an old file of that name (a
 * leftover of a crashed attempt) is deleted and the creation tried once more.
 * Trying first spares the deletion on every lock.
 */
static int
CreateFresh(const char *name)
{
   int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
   if (fd < 0 && errno == EEXIST && (unlink(name) == 0 || errno == ENOENT)) {
      fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
   }
   return fd;
}

/*
 * 1 linked, 0 name exists, -1 could not link (the caller makes the file
 * another way).  A lock file holding exactly the ID line the new one needs
 * gives it that line without a new inode: the link appears with its content
 * as a fresh temporary's would.
 */
static int
LinkLockFile(const std::string &from, const std::string &to)
{
   if (link(from.c_str(), to.c_str()) == 0) {
      return 1;
   }
   return errno == EEXIST ? 0 : -1;
}

/*
 * linking: FileHostPosixLinkingIsSupported of the lock file's directory.
 * linkFrom, when not NULL, names a lock file of ours already holding exactly
 * uniqueId, linked to lockFileName instead of a fresh temporary.
 */
static int
FileLockCreateLockFile(const std::string &lockFileName, const char *tempPrefix,
                       const char *uniqueId, Bool suidRoot, Bool linking,
                       const std::string *linkFrom = NULL)
{
   SuidGuard guard(suidRoot);

   if (linking && linkFrom != NULL) {
      int r = LinkLockFile(*linkFrom, lockFileName);
      if (r >= 0) {
         return r;
      }
   }
   if (linking) {
      char temp[4096];
      snprintf(temp, sizeof temp, "%s.t%05d", tempPrefix, (int)getpid());
      /* A leftover of ours (same pid) from a crashed attempt would block us forever. */
      int fd = CreateFresh(temp);
      if (fd < 0) {
         int err = errno;
         Log("FILEIO: Failed to create new lock file %s (%s).\n", temp, Err_Errno2String(err));
         return err == EEXIST ? 0 : CreateFailed(err);
      }
      if (!WriteAll(fd, uniqueId, strlen(uniqueId))) {
         int err = errno;
         Warning("FILEIO: Failed to write to new lock file %s (%s).\n", temp, Err_ErrString());
         close(fd);
         unlink(temp);
         return CreateFailed(err);
      }
      close(fd);
      int r = link(temp, lockFileName.c_str());
      int err = errno;
      if (unlink(temp) != 0) {
         Warning("FILEIO: Failed to remove temporary lock file %s (%s).\n", temp,
                 Err_ErrString());
      }
      if (r != 0) {
         return err == EEXIST ? 0 : CreateFailed(err);
      }
      return 1;
   }

   int fd = open(lockFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0644);
   if (fd < 0) {
      int err = errno;
      Log("FILEIO: Failed to create new lock file %s (%s).\n", lockFileName.c_str(),
          Err_Errno2String(err));
      return err == EEXIST ? 0 : CreateFailed(err);
   }
   if (!WriteAll(fd, uniqueId, strlen(uniqueId))) {
      int err = errno;
      Warning("FILEIO: Failed to write to new lock file %s (%s).\n", lockFileName.c_str(),
              Err_ErrString());
      close(fd);
      unlink(lockFileName.c_str());
      return CreateFailed(err);
   }
   close(fd);
   return 1;
}

static Bool
FileLockPosixRemoveStaleLockFile(const std::string &lockFileName, Bool suidRoot)
{
   SuidGuard guard(suidRoot);
   Log("FILEIO: Found a previous instance of lock file '%s'. It will be removed "
       "automatically.\n", lockFileName.c_str());
   if (unlink(lockFileName.c_str()) != 0 && errno != ENOENT) {
      Warning("FILEIO: Failed to remove stale lock file %s (%s).\n", lockFileName.c_str(),
              Err_ErrString());
      return FALSE;
   }
   return TRUE;
}

static FILE *
OpenLockForRead(const std::string &name)
{
   int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return NULL;
   }
   FILE *f = fdopen(fd, "r");
   if (f == NULL) {
      close(fd);
   }
   return f;
}

static int ReadHolder(FILE *f, const std::string &name, Bool suidRoot, int *pid,
                      char host[LOCK_LINE_SIZE]);

/* 1 read, 0 gone (or removed as stale), -1 error. */
static int
FileHostPosixGetLockerHostPid(const char *lockPrefix, const char *lockSuffix, Bool suidRoot,
                              int *pid, char host[LOCK_LINE_SIZE])
{
   std::string name = std::string(lockPrefix) + lockSuffix;
   FILE *f;
   {
      SuidGuard guard(suidRoot);
      f = OpenLockForRead(name);
   }
   if (f == NULL) {
      if (errno == ENOENT) {
         Warning("FILEIO: Failed to open existing lock file %s (%s).\n", name.c_str(),
                 Err_ErrString());
         return 0;
      }
      return -1;
   }
   return ReadHolder(f, name, suidRoot, pid, host);
}

/* The holder's line of the open lock file f (closed here), as above. */
static int
ReadHolder(FILE *f, const std::string &name, Bool suidRoot, int *pid, char host[LOCK_LINE_SIZE])
{
   char line[LOCK_LINE_SIZE];
   Bool ok;
   if (fgets(line, sizeof line, f) == NULL) {
      Warning("FILEIO: Failed to read line from lock file %s (%s).\n", name.c_str(),
              Err_ErrString());
      ok = FALSE;
   } else if (!ParseIdLine(line, pid, host)) {
      Warning("FILEIO: Badly formatted lock file %s.\n", name.c_str());
      ok = FALSE;
   } else {
      ok = TRUE;
   }
   fclose(f);
   if (ok) {
      return 1;
   }
   return FileLockPosixRemoveStaleLockFile(name, suidRoot) ? 0 : -1;
}

/*
 * The holder of lock file name as read (pid, host): 0 when it holds it (on
 * another host, or its process lives), 1 when the file was removed as stale
 * (a bad or a dead process), -1 on an error.
 */
static int
BreakStaleHolder(const std::string &name, int pid, const char *host, const char *myHost,
                 Bool suidRoot)
{
   if (pid < 0) {
      Warning("FILEIO: Bad process ID in lock file %s.\n", name.c_str());
   } else if (strcmp(host, myHost) != 0 || FilePokeProcess(pid) == 0) {
      return 0;
   } else if (errno != ESRCH) {
      Warning("FILEIO: Failed to kill(0) process %d (%s).n", pid, Err_ErrString());
      return -1;
   }
   return FileLockPosixRemoveStaleLockFile(name, suidRoot) ? 1 : -1;
}

static int
LockGeneric(const char *lockPrefix, const char *lockSuffix, const char *tempPrefix,
            Bool isLocal, Bool suidRoot, Bool linking, const std::string *linkFrom = NULL)
{
   ASSERT(lockPrefix != NULL && lockSuffix != NULL && tempPrefix != NULL);
   std::string lockFileName = std::string(lockPrefix) + lockSuffix;
   char idLine[LOCK_LINE_SIZE];
   int myPid = -1;
   char myHost[LOCK_LINE_SIZE];

   MakeIdLine(isLocal, idLine, sizeof idLine);
   ParseIdLine(idLine, &myPid, myHost);
   if (!isLocal && myHost[0] == '\0') {
      Warning("FILEIO: This computer does not have a valid host name so it cannot create "
              "remote lock file %s\n", lockFileName.c_str());
      return -1;
   }

   for (;;) {
      int r = FileLockCreateLockFile(lockFileName, tempPrefix, idLine, suidRoot, linking,
                                     linkFrom);
      if (r != 0) {
         return r;
      }
      int pid;
      char host[LOCK_LINE_SIZE];
      r = FileHostPosixGetLockerHostPid(lockPrefix, lockSuffix, suidRoot, &pid, host);
      if (r == 0) {
         continue;
      }
      if (r < 0 || (r = BreakStaleHolder(lockFileName, pid, host, myHost, suidRoot)) <= 0) {
         return r;
      }
   }
}

int
FileLock_LockGeneric(const char *lockPrefix, const char *lockSuffix, const char *tempPrefix,
                     Bool isLocal, Bool suidRoot)
{
   ASSERT(lockPrefix != NULL && lockSuffix != NULL);
   Bool linking = FileHostPosixLinkingIsSupported((std::string(lockPrefix) + lockSuffix).c_str());
   return LockGeneric(lockPrefix, lockSuffix, tempPrefix, isLocal, suidRoot, linking);
}

Bool
FileLock_UnlockGeneric(const char *lockPrefix, const char *lockSuffix, Bool suidRoot)
{
   char name[4096];
   int len = snprintf(name, sizeof name, "%s%s", lockPrefix, lockSuffix);
   if (len < 0 || len >= (int)sizeof name - 1) {
      Warning("FILEIO: Lock filename too long: %s%s.\n", lockPrefix, lockSuffix);
      return FALSE;
   }
   SuidGuard guard(suidRoot);
   if (unlink(name) != 0) {
      Log("FILEIO: Cannot remove lock file %s (%s).\n", name, Err_ErrString());
      return FALSE;
   }
   return TRUE;
}

static int
FileLockPosixLoopLock(const char *lockPrefix, const char *lockSuffix, const char *tempPrefix,
                      Bool isLocal, Bool linking)
{
   for (int i = 0; i < 20; i++) {
      int r = LockGeneric(lockPrefix, lockSuffix, tempPrefix, isLocal, FALSE, linking);
      if (r != 0) {
         return r > 0 ? 1 : -1;
      }
      usleep(100 * 1000);
   }
   Warning("FILEIO: Cannot obtain temporary lock on %s%s\n", lockPrefix, lockSuffix);
   return -1;
}

Bool
FileLock_LockFilePrefix(const char *filename, char *prefix, size_t l)
{
   char *full = File_FullPath(filename);
   if (full == NULL) {
      Warning("FILEIO: Cannot resolve full path for %s.\n", filename);
      return FALSE;
   }
   Bool ok = strlen(full) < l;
   if (ok) {
      memcpy(prefix, full, strlen(full) + 1);
   } else {
      Warning("FILEIO: Cannot resolve full path for %s.\n", filename);
   }
   free(full);
   return ok;
}

static Bool
IsLocalFile(const char *fileName)
{
   char *full = File_FullPath(fileName);
   if (full == NULL) {
      return FALSE;
   }
   std::string dir = DirectoryOf(full);
   free(full);
   return !File_IsRemote(dir.c_str());
}

/* With the ids and rights the lock files are made with (access's real ids may pass where they fail). */
static Bool
DirectoryWritable(const char *prefix)
{
   return faccessat(AT_FDCWD, DirectoryOf(prefix).c_str(), W_OK, AT_EACCESS) == 0;
}

/* Writes text to prefix.TMP (fresh, mode 0444) and renames it over prefix.READLOCK. */
static int
ReplaceReaderList(const std::string &prefix, const std::string &text, const char *what)
{
   std::string tmp = prefix + ".TMP";
   std::string readLock = prefix + ".READLOCK";
   int fd = CreateFresh(tmp.c_str());
   if (fd < 0) {
      int err = errno;
      Warning("FILEIO: Cannot create new lock file %s (%s).\n", tmp.c_str(), Err_ErrString());
      return CreateFailed(err);
   }
   if (!WriteAll(fd, text.data(), text.size())) {
      int err = errno;
      Warning(what, tmp.c_str(), Err_ErrString());
      close(fd);
      unlink(tmp.c_str());
      return CreateFailed(err);
   }
   close(fd);
   if (rename(tmp.c_str(), readLock.c_str()) != 0) {
      Log("FILEIO: Cannot rename lock file %s to %s (%s).\n", tmp.c_str(), readLock.c_str(),
          Err_ErrString());
      unlink(tmp.c_str());
      return -1;
   }
   return 1;
}

/* Current reader list, "" when there is none; FALSE when it cannot be read. */
static Bool
ReadReaderList(const std::string &readLock, std::string *text)
{
   text->clear();
   FILE *f = OpenLockForRead(readLock);
   if (f == NULL) {
      return errno == ENOENT;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      text->append(buf, n);
   }
   Bool ok = !ferror(f);
   fclose(f);
   return ok;
}

/*
 * Whether a live writer holds prefix.WRITELOCK (guard held): 1 free (a
 * stale one removed), 0 held, -1 error; the holder in pid and host.  Under
 * the guard this answers what creating the file and deleting it again at
 * once would, the stale-holder rules included, without the four changes of
 * the directory.
 */
static int
WriterGone(const std::string &prefix, const char *myHost, int *pid, char host[LOCK_LINE_SIZE])
{
   const std::string name = prefix + ".WRITELOCK";
   for (;;) {
      FILE *f = OpenLockForRead(name);
      if (f == NULL) {
         return errno == ENOENT ? 1 : -1;
      }
      int r = ReadHolder(f, name, FALSE, pid, host);
      if (r < 0 || (r != 0 && (r = BreakStaleHolder(name, *pid, host, myHost, FALSE)) <= 0)) {
         return r;
      }
   }
}

/* linking: the guard was made by a link, so it holds exactly idLine. */
static int
LockRead(const std::string &prefix, const char *idLine, int myPid, const char *myHost,
         Bool linking)
{
   int pid;
   char host[LOCK_LINE_SIZE];
   int r = WriterGone(prefix, myHost, &pid, host);
   if (r < 0) {
      return -1;
   }
   if (r == 0) {
      return strcmp(host, myHost) == 0 && pid == myPid ? 1 : 0;
   }
   std::string list;
   if (!ReadReaderList(prefix + ".READLOCK", &list)) {
      Warning("FILEIO: Cannot open existing lock file %s (%s).\n",
              (prefix + ".READLOCK").c_str(), Err_ErrString());
      return -1;
   }
   /* The first reader's list is the guard's own line: the guard's inode serves. */
   if (list.empty() && linking &&
       LinkLockFile(prefix + ".MULTILOCK", prefix + ".READLOCK") == 1) {
      return 1;
   }
   list += idLine;
   return ReplaceReaderList(prefix, list, "FILEIO: Error writing to new lock file %s (%s).\n");
}

static int
LockWrite(const std::string &prefix, Bool isLocal, const char *myHost, Bool linking)
{
   std::string readLock = prefix + ".READLOCK";
   FILE *f = OpenLockForRead(readLock);
   if (f != NULL) {
      char line[LOCK_LINE_SIZE];
      Bool busy = FALSE;
      while (!busy && fgets(line, sizeof line, f) != NULL) {
         int pid;
         char host[LOCK_LINE_SIZE];
         if (!ParseIdLine(line, &pid, host)) {
            continue;
         }
         if (strcmp(host, myHost) != 0 || FilePokeProcess(pid) == 0) {
            busy = TRUE;
         }
      }
      fclose(f);
      if (busy) {
         return 0;
      }
      if (!FileLockPosixRemoveStaleLockFile(readLock, FALSE)) {
         return -1;
      }
   } else if (errno != ENOENT) {
      Warning("FILEIO: Cannot open lock file %s (%s).\n", readLock.c_str(), Err_ErrString());
      return -1;
   }
   /* The guard holds the writer's line already (made by a link when linking). */
   const std::string guard = prefix + ".MULTILOCK";
   return LockGeneric(prefix.c_str(), ".WRITELOCK", prefix.c_str(), isLocal, FALSE, linking,
                      &guard);
}

int
FileLock_GetWriter(const char *fileName, int *pid, Bool *ended)
{
   ASSERT(fileName != NULL && pid != NULL && ended != NULL);
   char prefix[FILELOCK_PREFIX_SIZE];
   if (!FileLock_LockFilePrefix(fileName, prefix, sizeof prefix)) {
      return -1;
   }
   FILE *f = OpenLockForRead(std::string(prefix) + ".WRITELOCK");
   if (f == NULL) {
      return errno == ENOENT ? 0 : -1;
   }
   char line[LOCK_LINE_SIZE];
   char host[LOCK_LINE_SIZE];
   Bool read = fgets(line, sizeof line, f) != NULL && ParseIdLine(line, pid, host) && *pid >= 0;
   fclose(f);
   if (!read) {
      return 0;
   }
   const char *myHost = Hostinfo_NameGet();
   Bool ours = host[0] == '\0' || (myHost != NULL && strcmp(host, myHost) == 0);
   *ended = ours && FilePokeProcess(*pid) != 0;
   return 1;
}

int
FileLock_Lock(const char *fileName, Bool readLock)
{
   ASSERT(fileName != NULL);
   Bool isLocal = IsLocalFile(fileName);
   char idLine[LOCK_LINE_SIZE];
   int myPid = -1;
   char myHost[LOCK_LINE_SIZE];

   MakeIdLine(isLocal, idLine, sizeof idLine);
   ParseIdLine(idLine, &myPid, myHost);
   if (!isLocal && myHost[0] == '\0') {
      Warning("FILEIO: This computer does not have a valid host name so it cannot lock "
              "remote file %s.\n", fileName);
      return -1;
   }
   char prefixBuf[FILELOCK_PREFIX_SIZE];
   if (!FileLock_LockFilePrefix(fileName, prefixBuf, sizeof prefixBuf)) {
      return -1;
   }
   std::string prefix(prefixBuf);
   /* Every lock file of the call lies in the one directory: one statfs for all. */
   Bool linking = FileHostPosixLinkingIsSupported(prefixBuf);

   createErr = 0;
   if (FileLockPosixLoopLock(prefixBuf, ".MULTILOCK", prefixBuf, isLocal, linking) != 1) {
      int err = createErr;
      if (readLock && !DirectoryWritable(prefixBuf)) {
         Warning("FILEIO: Implicit lock succeeded for file %s on readonly file system %s.\n",
                 fileName, DirectoryOf(prefixBuf).c_str());
         return 1;
      }
      errno = err;
      return -1;
   }
   int r = readLock ? LockRead(prefix, idLine, myPid, myHost, linking)
                    : LockWrite(prefix, isLocal, myHost, linking);
   int err = createErr;
   if (!FileLock_UnlockGeneric(prefixBuf, ".MULTILOCK", FALSE)) {
      r = -1;
   }
   if (r < 0) {
      errno = err;
   }
   return r;
}

/*
 * Takes the guard by linking the reader list to it when the list's first
 * line is idLine, sparing a fresh temporary.  A list only ever changes by a
 * new file renamed over it under the guard, lines added at its end and
 * removed in place, so whichever list the link catches still starts with
 * our line: the guard names us as a fresh one would.  FALSE when the guard
 * must be taken the usual way (held by another, or no list of ours first).
 */
static Bool
GuardFromReaderList(const std::string &readLock, const std::string &guard, const char *idLine)
{
   int fd = open(readLock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   size_t len = strlen(idLine);
   char head[LOCK_LINE_SIZE];
   size_t got = 0;
   ssize_t n;
   while (got < len && ((n = read(fd, head + got, len - got)) > 0 || (n < 0 && errno == EINTR))) {
      got += n > 0 ? (size_t)n : 0;
   }
   close(fd);
   return got == len && memcmp(head, idLine, len) == 0 && LinkLockFile(readLock, guard) == 1;
}

int
FileLock_Unlock(const char *fileName, Bool readLock)
{
   ASSERT(fileName != NULL);
   char prefixBuf[FILELOCK_PREFIX_SIZE];
   if (!FileLock_LockFilePrefix(fileName, prefixBuf, sizeof prefixBuf)) {
      return -1;
   }
   std::string prefix(prefixBuf);

   /* Releasing a write lock writes no ID line: locality does not matter there. */
   if (!readLock) {
      if (!FileLock_UnlockGeneric(prefixBuf, ".WRITELOCK", FALSE)) {
         Log("FILEIO: Failed to unlock %s.\n", fileName);
         return 0;
      }
      return 1;
   }

   Bool isLocal = IsLocalFile(fileName) && !Preference_GetBool(FALSE, "fake.diskremote");
   char idLine[LOCK_LINE_SIZE];
   int myPid = -1;
   char myHost[LOCK_LINE_SIZE];
   MakeIdLine(isLocal, idLine, sizeof idLine);
   ParseIdLine(idLine, &myPid, myHost);

   std::string readLockName = prefix + ".READLOCK";
   Bool linking = FileHostPosixLinkingIsSupported(prefixBuf);
   if (!(linking && GuardFromReaderList(readLockName, prefix + ".MULTILOCK", idLine)) &&
       FileLockPosixLoopLock(prefixBuf, ".MULTILOCK", prefixBuf, isLocal, linking) != 1) {
      if (!DirectoryWritable(prefixBuf)) {
         Warning("FILEIO: Implicit unlock succeeded for file %s on readonly file system %s.\n",
                 fileName, DirectoryOf(prefixBuf).c_str());
         return 1;
      }
      return 0;
   }

   int result = 1;
   FILE *f = OpenLockForRead(readLockName);
   if (f == NULL) {
      Log("FILEIO: Cannot open lock file %s for reading (%s).\n", readLockName.c_str(),
          Err_ErrString());
      result = 0;
   } else {
      std::string list;
      Bool found = FALSE;
      char line[LOCK_LINE_SIZE];
      while (result == 1 && fgets(line, sizeof line, f) != NULL) {
         int pid;
         char host[LOCK_LINE_SIZE];
         if (!ParseIdLine(line, &pid, host)) {
            continue;
         }
         Bool sameHost = strcmp(host, myHost) == 0;
         if (sameHost && pid == myPid && !found) {
            found = TRUE;
            continue;
         }
         if (sameHost && pid != myPid && FilePokeProcess(pid) != 0 && errno == ESRCH) {
            Log("FILEIO: Lock file %s lists process %d as a reader. Since this process no "
                "longer exists, it will be removed from the list.\n", readLockName.c_str(), pid);
            continue;
         }
         char out[LOCK_LINE_SIZE + 16];
         if (host[0] == '\0') {
            snprintf(out, sizeof out, "%10d\n", pid);
         } else {
            snprintf(out, sizeof out, "%10d %s\n", pid, host);
         }
         list += out;
         if (list.size() > READER_LIST_SIZE - 2) {
            Warning("FILEIO: Too many lockers of file %s in lock file %s.\n", fileName,
                    readLockName.c_str());
            result = 0;
         }
      }
      fclose(f);
      if (result == 1 && !found) {
         Log("FILEIO: Trying to unlock file %s, but this process (PID %d) is not a registered "
             "reader in lock file %s.\n", fileName, myPid, readLockName.c_str());
         result = 0;
      } else if (result == 1 && list.empty()) {
         if (unlink(readLockName.c_str()) != 0) {
            Warning("FILEIO: Cannot unlink lock file %s (%s).\n", readLockName.c_str(),
                    Err_ErrString());
         }
      } else if (result == 1) {
         if (ReplaceReaderList(prefix, list, "FILEIO: Error writing to lock file %s (%s).\n") <
             0) {
            result = 0;
         }
      }
   }
   if (!FileLock_UnlockGeneric(prefixBuf, ".MULTILOCK", FALSE)) {
      result = 0;
   }
   return result;
}

Bool
FileLock_CleanTempRedoDir(const char *tempRedoLogDir)
{
   ASSERT(tempRedoLogDir != NULL);
   DIR *dir = opendir(tempRedoLogDir);
   if (dir == NULL) {
      return FALSE;
   }
   const char *myHost = Hostinfo_NameGet();
   Bool isLocal = !File_IsRemote(tempRedoLogDir);
   static const char marker[] = ".TMPREDO_";
   static const char suffix[] = ".WRITELOCK";
   const size_t markerLen = sizeof marker - 1;
   const size_t suffixLen = sizeof suffix - 1;

   struct dirent *e;
   while ((e = readdir(dir)) != NULL) {
      size_t len = strlen(e->d_name);
      if (len < markerLen + 6 + suffixLen ||
          strcmp(e->d_name + len - suffixLen, suffix) != 0 ||
          strncmp(e->d_name + len - suffixLen - 6 - markerLen, marker, markerLen) != 0) {
         continue;
      }
      std::string logPath = std::string(tempRedoLogDir) + "/" +
                            std::string(e->d_name, len - suffixLen);
      int pid;
      char host[LOCK_LINE_SIZE];
      if (FileHostPosixGetLockerHostPid(logPath.c_str(), suffix, FALSE, &pid, host) != 1) {
         continue;
      }
      Bool ours = (myHost != NULL && strcmp(host, myHost) == 0) ||
                  (isLocal && host[0] == '\0');
      if (ours && pid >= 0 && FilePokeProcess(pid) != 0 && errno == ESRCH) {
         File_Unlink(logPath.c_str());
         File_Unlink((logPath + suffix).c_str());
      }
   }
   return closedir(dir) == 0;
}
