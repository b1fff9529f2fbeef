/*
 * The process's log file: naming, opening without following links, line
 * prefixes, throttling, rotation with numbered generations, removal at exit
 * and small diagnostic aids.
 *
 * The new file goes onto the kept descriptor number with dup3(O_CLOEXEC),
 * not dup2, so the log never leaks into programs this process executes.
 *
 * Every state change and write runs between LogLock() and LogUnlock().  The
 * lock nests per thread, because writing the header line, rotating and the
 * failure paths log through Log() while already holding it.
 */
#include "user/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dict/preference.h"
#include "misc/panic.h"
#include "misc/product.h"
#include "misc/url.h"
#include "misc/util.h"
#include "string/str.h"
#include "thread/vthread.h"
#include "user/hostinfo.h"
#include "user/logInt.h"
#include "user/loglevel.h"
#include "user/msg.h"

namespace {

struct LogState {
   int32_t fd;
   Bool quietWarnings;
   char *fileName;
   char *appName;
   char *appVersion;
   Bool initialized;
   Bool enable;
   Bool append;
   Bool timeStamp;
   int32_t keep;            /* 1 keep, 0 remove, -1 remove only a temporary file */
   Bool alwaysKeep;
   Bool isTemp;
   Bool notBOL;
   Bool threadName;
   uint32_t keepOld;
   char *configDir;
   LogLockFunc lockFunc;
   Bool throttled;
   uint32_t throttleThreshold;
   uint32_t throttleBPS;
   uint64_t bytesLogged;
   int64_t lastSampleTime;
   uint64_t lastBytesSample;
   uint64_t logSize;
   uint64_t rotateSize;
   Bool rotating;
};

}  // namespace

static LogState logState = {-1, FALSE, NULL, NULL, NULL, FALSE, FALSE, FALSE, FALSE, 0,
                            FALSE, FALSE, FALSE, FALSE, 0, NULL, NULL, FALSE, 0, 0,
                            0, 0, 0, 0, 0, FALSE};

static thread_local int logLockDepth;
static LogClockFunc logClock;

/* Throttling samples the rate over these intervals (microseconds). */
static const int64_t LOG_SAMPLE_THROTTLED = 60000000;
static const int64_t LOG_SAMPLE_NORMAL = 5000000;
static const size_t LOG_COPY_BLOCK = 16384;
static const size_t LOG_MAX_PREFIX = 64;
static const size_t LOG_MAX_TIMESTAMP = 59;

static void LogLock(void)
{
   if (logLockDepth++ == 0 && logState.lockFunc != NULL) {
      logState.lockFunc(TRUE);
   }
}

static void LogUnlock(void)
{
   ASSERT(logLockDepth > 0);
   if (--logLockDepth == 0 && logState.lockFunc != NULL) {
      logState.lockFunc(FALSE);
   }
}

namespace {
struct LogLockGuard {
   LogLockGuard() { LogLock(); }
   ~LogLockGuard() { LogUnlock(); }
   LogLockGuard(const LogLockGuard &) = delete;
   LogLockGuard &operator=(const LogLockGuard &) = delete;
};
}  // namespace

static char *LogStrdup(const char *s)
{
   return s == NULL ? NULL : Util_SafeStrdup(s);
}

static int64_t LogNow(void)
{
   if (logClock != NULL) {
      return logClock();
   }
   int64_t now = 0;
   Hostinfo_GetTimeOfDay(&now);
   return now;
}

void LogSetClock(LogClockFunc clock)
{
   logClock = clock;
}

uint64_t LogGetLogSize(void)
{
   return logState.logSize;
}

/* Writes all of buf, retrying after interruptions and short writes. */
static ssize_t LogWriteAll(int fd, const char *buf, size_t len)
{
   size_t done = 0;
   while (done < len) {
      ssize_t n = write(fd, buf + done, len - done);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return done > 0 ? (ssize_t)done : -1;
      }
      if (n == 0) {
         break;
      }
      done += (size_t)n;
   }
   return (ssize_t)done;
}

/* Prefix and line in one gathered write, so lines of threads do not mix. */
static ssize_t LogWritePrefixed(int fd, const char *prefix, size_t prefixLen,
                                const char *line, size_t lineLen)
{
   struct iovec iov[2];
   iov[0].iov_base = const_cast<char *>(prefix);
   iov[0].iov_len = prefixLen;
   iov[1].iov_base = const_cast<char *>(line);
   iov[1].iov_len = lineLen;
   ssize_t n;
   do {
      n = writev(fd, iov, 2);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      return -1;
   }
   size_t total = prefixLen + lineLen;
   if ((size_t)n < total) {
      size_t done = (size_t)n;
      if (done < prefixLen) {
         if (LogWriteAll(fd, prefix + done, prefixLen - done) < 0) {
            return n;
         }
         done = prefixLen;
      }
      ssize_t rest = LogWriteAll(fd, line + (done - prefixLen), total - done);
      if (rest > 0) {
         n = (ssize_t)(done + (size_t)rest);
      }
   }
   return n;
}

static void LogMakeTimeString(char *buf, size_t bufSize)
{
   time_t now = time(NULL);
   struct tm tm;
   buf[0] = '\0';
   if (localtime_r(&now, &tm) == NULL ||
       strftime(buf, bufSize, "%b %d %H:%M:%S: ", &tm) == 0) {
      buf[0] = '\0';
   }
}

static void LogWriteTagString(void)
{
   Log("Log for %s pid=%d version=%s build=%s option=%s\n",
       logState.appName != NULL ? logState.appName : "", (int)getpid(),
       logState.appVersion != NULL ? logState.appVersion : "", LOG_BUILD_TAG, "BETA");
}

/*
 * Opens the log for appending.  O_NOFOLLOW refuses a link planted at the
 * path without a window between a check and the open; the fstat/lstat
 * comparison then catches the path being swapped after the open.
 */
static int LogOpenNoSymlinkAttack(const char *fileName)
{
   int fd = open(fileName, O_RDWR | O_CREAT | O_APPEND | O_LARGEFILE | O_NOFOLLOW | O_CLOEXEC,
                 0644);
   if (fd < 0) {
      int err = errno;
      struct stat lst;
      if (err == ELOOP && lstat(fileName, &lst) == 0 && S_ISLNK(lst.st_mode)) {
         Msg_Append("@&!*@*@(msg.log.openIsLink)Log file '%s' is a symbolic link.\n", fileName);
      } else {
         Msg_Append("@&!*@*@(msg.log.openFailed)Cannot open/create log file '%s': %s\n",
                    fileName, strerror(err));
      }
      return -1;
   }

   struct stat fst;
   struct stat lst;
   Bool ok = FALSE;
   if (fstat(fd, &fst) != 0) {
      Msg_Append("@&!*@*@(msg.log.openFstatFailed)Cannot fstat file %s: '%s'\n",
                 fileName, strerror(errno));
   } else if (lstat(fileName, &lst) != 0) {
      Msg_Append("@&!*@*@(msg.log.openLstatFailed)Cannot stat file %s: '%s'\n",
                 fileName, strerror(errno));
   } else if (S_ISLNK(lst.st_mode)) {
      Msg_Append("@&!*@*@(msg.log.openIsLink)Log file '%s' is a symbolic link.\n", fileName);
   } else if (fst.st_dev != lst.st_dev || fst.st_ino != lst.st_ino) {
      Msg_Append("@&!*@*@(msg.log.openChanged)Log file '%s' has changed.\n", fileName);
   } else if (!S_ISREG(fst.st_mode)) {
      Msg_Append("@&!*@*@(msg.log.openNotRegular)Log file '%s' is not a regular file.\n",
                 fileName);
   } else {
      ok = TRUE;
   }
   if (!ok) {
      close(fd);
      return -1;
   }
   return fd;
}

/*
 * Shifts old generations: base-0.ext is the newest, base-(n-1).ext the
 * oldest kept.  Only a "." in the file's own name starts the extension, so
 * generations never land in a sibling directory named after a dotted one.
 */
static void LogBackupOldLogs(const char *fileName, uint32_t n)
{
   ASSERT(n > 0);
   std::string path(fileName);
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');
   if (dot != std::string::npos && slash != std::string::npos && dot < slash) {
      dot = std::string::npos;
   }
   std::string base = dot == std::string::npos ? path : path.substr(0, dot);
   std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
   auto gen = [&](uint32_t k) { return base + "-" + std::to_string(k) + ext; };

   std::string oldest = gen(n - 1);
   if (unlink(oldest.c_str()) != 0) {
      Log("LOG failed to remove %s failed: %s\n", oldest.c_str(), strerror(errno));
   }
   for (uint32_t k = n - 1; k >= 1; k--) {
      std::string from = gen(k - 1);
      std::string to = gen(k);
      if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
         Log("LOG failed to rename %s -> %s failed: %s\n", from.c_str(), to.c_str(),
             strerror(errno));
      }
   }
   std::string first = gen(0);
   if (rename(fileName, first.c_str()) != 0 && errno != ENOENT) {
      Log("LOG failed to rename %s -> %s failed: %s\n", fileName, first.c_str(),
          strerror(errno));
   }
}

static Bool LogCopyFile(int destFd, int srcFd, const char *fileName)
{
   if (!logState.append && ftruncate(destFd, 0) != 0) {
      Msg_Append("@&!*@*@(msg.log.copyFtruncateFailed)Cannot truncate log file '%s': %s\n",
                 fileName, strerror(errno));
      return FALSE;
   }
   if (lseek(srcFd, 0, SEEK_SET) == (off_t)-1) {
      Msg_Append("@&!*@*@(msg.log.copyLseekFailed)Cannot seek to start of file '%s': %s\n",
                 logState.fileName != NULL ? logState.fileName : "", strerror(errno));
      return FALSE;
   }
   std::string buf(LOG_COPY_BLOCK, '\0');
   for (;;) {
      ssize_t n = read(srcFd, &buf[0], buf.size());
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n == 0) {
         return TRUE;
      }
      if (n < 0 || LogWriteAll(destFd, buf.data(), (size_t)n) != n) {
         Msg_Append("@&!*@*@(msg.log.copyWriteFailed)Write error copying data to '%s': %s\n",
                    fileName, strerror(errno));
         return FALSE;
      }
   }
}

/* Same-file test for two descriptors: a byte written to one shows in both. */
static Bool LogSameFile(int oldFd, int newFd)
{
   struct stat a;
   struct stat b;
   if (fstat(oldFd, &a) != 0 || fstat(newFd, &b) != 0 || a.st_size != b.st_size) {
      return FALSE;
   }
   if (LogWriteAll(oldFd, "\n", 1) != 1) {
      return FALSE;
   }
   Bool same = fstat(oldFd, &a) == 0 && fstat(newFd, &b) == 0 && a.st_size == b.st_size;
   if (ftruncate(oldFd, a.st_size - 1) != 0) {
      Log("LOG ftruncate failed: %s\n", strerror(errno));
   }
   return same;
}

static void LogAppendOpenFailed(const char *fileName)
{
   Msg_Append("@&!*@*@(msg.log.switchFailed)Unable to open log file \"%s\". Check your "
              "configuration to make sure that the path specified for the log file is "
              "valid, and that you have write privileges in this directory.\n", fileName);
}

/*
 * Makes fileName (owned) the log.  copy: the new file continues this
 * program's log (old generations kept, content moved or copied).
 */
static Bool LogSwitchFile(char *fileName, Bool isTemp, Bool copy, Bool *needToRemove)
{
   LogLockGuard guard;
   Bool haveCurrent = logState.fd >= 0;

   if (!logState.enable) {
      free(fileName);
      return TRUE;
   }
   ASSERT(!*needToRemove || (!copy && haveCurrent));

   Bool record = FALSE;
   if (logState.fileName != NULL && strcmp(logState.fileName, fileName) == 0) {
      record = TRUE;
   }
   if (!record && logState.keepOld > 0 && !isTemp && copy && !logState.append) {
      LogBackupOldLogs(fileName, logState.keepOld);
   }
   if (!record && copy && !logState.append && haveCurrent && logState.fileName != NULL &&
       rename(logState.fileName, fileName) == 0) {
      record = TRUE;
   }

   if (!record) {
      int newFd = LogOpenNoSymlinkAttack(fileName);
      if (newFd < 0) {
         goto fail;
      }
      if (!haveCurrent) {
         logState.fd = newFd;
         logState.notBOL = FALSE;
         logState.logSize = 0;
         if (copy && !logState.append && ftruncate(newFd, 0) != 0) {
            Log("LOG ftruncate failed: %s\n", strerror(errno));
         }
         LogWriteTagString();
      } else {
         if (copy) {
            if (LogSameFile(logState.fd, newFd)) {
               close(newFd);
               goto done;
            }
            if (LogCopyFile(newFd, logState.fd, fileName)) {
               *needToRemove = TRUE;
            } else {
               close(newFd);
               if (unlink(fileName) != 0) {
                  Msg_Append("@&!*@*@(msg.log.switchUnlinkFailed)Failed to remove log "
                             "file '%s': %s\n", fileName, strerror(errno));
               }
               goto fail;
            }
         }
         if (dup3(newFd, logState.fd, O_CLOEXEC) < 0) {
            Log("LOG dup3 failed: %s\n", strerror(errno));
         }
         close(newFd);
         /* After Log_Exit the old name is forgotten: nothing to remove by name. */
         if (*needToRemove && logState.fileName != NULL) {
            if (unlink(logState.fileName) != 0) {
               Warning("Failed to unlink log file '%s': %s\n", logState.fileName,
                       strerror(errno));
            } else {
               *needToRemove = FALSE;
            }
         }
      }
   }

done:
   {
      free(logState.fileName);
      logState.fileName = fileName;
      URL_SetAppend(URL_APPEND_LOG_FILE, fileName);
      logState.isTemp = isTemp;
      struct stat st;
      if (fstat(logState.fd, &st) != 0) {
         Log("LOG fstat failed: %s\n", strerror(errno));
         logState.logSize = 0;
      } else {
         logState.logSize = (uint64_t)st.st_size;
      }
      return TRUE;
   }

fail:
   LogAppendOpenFailed(fileName);
   if (haveCurrent && logState.fileName != NULL) {
      Msg_Append("@&!*@*@(msg.log.switchFailedHasOldFile)The current log file is still "
                 "'%s'.\n", logState.fileName);
   }
   free(fileName);
   return FALSE;
}

static char *LogComputeFileName(const char *config, const char *suffix, Bool *isTemp)
{
   if (suffix == NULL) {
      suffix = "";
   }
   /*
    * Only the VM process (IPC module 1) takes the name from the VM
    * configuration; neither program of this system is one, so the local
    * configuration answers.
    */
   if (config != NULL) {
      char *name = LocalConfig_GetPathName(NULL, config);
      if (name != NULL && *name == '\0') {
         free(name);   /* an empty setting names no file */
         name = NULL;
      }
      if (name != NULL) {
         *isTemp = FALSE;
         return name;
      }
   }

   char text[LOG_MAX_MSG + 1];
   const char *dash = *suffix != '\0' ? "-" : "";
   int len;
   if (logState.configDir != NULL) {
      len = Str_Snprintf(text, sizeof text, "%s%s%s%s.log", logState.configDir, "/qarsen",
                         dash, suffix);
      *isTemp = FALSE;
   } else {
      char *tmpDir = Util_GetSafeTmpDir(TRUE);
      if (tmpDir == NULL) {
         Panic("Cannot get temporary directory for log file.\n");
      }
      len = Str_Snprintf(text, sizeof text, "%s/%s%s$PID.log", tmpDir, suffix, dash);
      free(tmpDir);
      *isTemp = TRUE;
   }
   char *expanded = len < 0 ? NULL : Util_ExpandString(text);
   if (expanded == NULL) {
      Msg_Reset(TRUE);
      Panic("Cannot get log file name.\n");
   }
   return expanded;
}

Bool Log_Init(const char *fileName, const char *config, const char *suffix)
{
   return Log_InitWithApp(fileName, config, suffix, PRODUCT_NAME, "e.x.p");
}

static uint32_t LogNonNegative(int32_t v)
{
   return v < 0 ? 0 : (uint32_t)v;
}

Bool Log_InitWithApp(const char *fileName, const char *config, const char *suffix,
                     const char *appName, const char *appVersion)
{
   Bool logging = Preference_GetBool(TRUE, "logging");
   Bool append = Preference_GetBool(FALSE, "log.append");
   uint32_t keepOld = LogNonNegative(Preference_GetLong(3, "log.keepold"));
   uint32_t threshold = LogNonNegative(Preference_GetLong(1000000, "log.throttleThreshold"));
   uint32_t bps = LogNonNegative(Preference_GetLong(0, "log.throttleBytesPerSec"));
   return Log_InitEx(fileName, config, suffix, appName, appVersion, logging, append, keepOld,
                     threshold, bps, fileName == NULL, 0);
}

Bool Log_InitEx(const char *fileName, const char *config, const char *suffix,
                const char *appName, const char *appVersion,
                Bool logging, Bool append, unsigned int keepOld,
                unsigned int throttleThreshold, unsigned int throttleBytesPerSec,
                Bool switchFile, uint64_t rotateSize)
{
   ASSERT(!logState.initialized);
   LogLevel_UserExtensionCreate();
   {
      LogLockGuard guard;
      free(logState.appName);
      free(logState.appVersion);
      logState.appName = LogStrdup(appName);
      logState.appVersion = LogStrdup(appVersion);
   }
   int32_t keep = Preference_GetTriState(-1, "log.keep");
   LogUpdateState(logging, append);
   {
      LogLockGuard guard;
      logState.keep = keep;
      logState.rotating = FALSE;
      logState.keepOld = keepOld;
      logState.throttleThreshold = throttleThreshold;
      logState.throttleBPS = throttleBytesPerSec;
      logState.rotateSize = rotateSize;
      logState.throttled = FALSE;
      logState.bytesLogged = 0;
      logState.lastSampleTime = 0;
      logState.lastBytesSample = 0;
   }

   if (fileName != NULL || config != NULL) {
      Bool isTemp = FALSE;
      char *name = fileName != NULL ? Util_SafeStrdup(fileName)
                                    : LogComputeFileName(config, suffix, &isTemp);
      Bool needToRemove = FALSE;
      if (!LogSwitchFile(name, isTemp, switchFile, &needToRemove)) {
         Msg_Post(MSG_ERROR, "@&!*@*@(msg.log.initFailed)Unable to proceed without a log "
                             "file.\n");
         Util_ExitProcessAbruptly(1);
      }
   }
   logState.initialized = TRUE;
   return TRUE;
}

void Log_Exit(void)
{
   {
      LogLockGuard guard;
      logState.initialized = FALSE;
      free(logState.fileName);
      logState.fileName = NULL;
      free(logState.configDir);
      logState.configDir = NULL;
      free(logState.appName);
      logState.appName = NULL;
      free(logState.appVersion);
      logState.appVersion = NULL;
   }
   /* Outside the guard: the unlock must not call a hook that is gone. */
   logState.lockFunc = NULL;
   LogLevel_UserExtensionDestroy();
}

void Log_SetConfigDir(const char *configDir)
{
   LogLockGuard guard;
   free(logState.configDir);
   logState.configDir = LogStrdup(configDir);
}

void LogUpdateState(Bool enable, Bool append)
{
   Bool timeStamp = Preference_GetBool(TRUE, "log.timeStamp");
   Bool threadName = Preference_GetBool(TRUE, "log.threadName");
   LogLockGuard guard;
   logState.enable = enable;
   logState.append = append;
   logState.timeStamp = timeStamp;
   logState.threadName = threadName;
}

const char *Log_GetFileName(void)
{
   return logState.fileName;
}

void Log_DisableThrottling(void)
{
   logState.throttleBPS = 0;
}

void Log_SetAlwaysKeep(Bool alwaysKeep)
{
   logState.alwaysKeep = alwaysKeep;
}

void Log_SetQuietWarnings(Bool quiet)
{
   logState.quietWarnings = quiet;
}

Bool Log_GetQuietWarnings(void)
{
   return logState.quietWarnings;
}

void Log_SetLockFunc(LogLockFunc func)
{
   ASSERT(logLockDepth == 0);
   logState.lockFunc = func;
}

void Log(const char *format, ...)
{
   if (!logState.enable) {
      return;
   }
   char buf[LOG_MAX_MSG];
   va_list args;
   va_start(args, format);
   Str_Vsnprintf(buf, sizeof buf, format, args);
   va_end(args);
   Log_WriteLogFile(buf);
}

void Warning(const char *format, ...)
{
   char buf[LOG_MAX_MSG];
   va_list args;
   va_start(args, format);
   Str_Vsnprintf(buf, sizeof buf, format, args);
   va_end(args);
   Log_WriteLogFile(buf);
   if (!logState.quietWarnings) {
      fputs(buf, stderr);
   }
}

void Log_Flush(void)
{
}

/*
 * Counts msg and decides whether it is dropped.  When the rate first goes
 * above the limit, msg is replaced by the marker and let through once.
 */
static Bool LogIsThrottled(const char **msg)
{
   if (logState.throttleBPS == 0) {
      return FALSE;
   }
   logState.bytesLogged += strlen(*msg);
   if (logState.bytesLogged < logState.throttleThreshold) {
      return FALSE;
   }
   int64_t interval = logState.throttled ? LOG_SAMPLE_THROTTLED : LOG_SAMPLE_NORMAL;
   int64_t now = LogNow();
   if (now < logState.lastSampleTime) {
      logState.lastSampleTime = now;
      logState.lastBytesSample = logState.bytesLogged;
      return logState.throttled;
   }
   if (now - logState.lastSampleTime <= interval) {
      return logState.throttled;
   }
   uint64_t secs = (uint64_t)(now - logState.lastSampleTime) / 1000000;
   uint64_t rate = (logState.bytesLogged - logState.lastBytesSample) / secs;
   Bool was = logState.throttled;
   logState.lastSampleTime = now;
   logState.lastBytesSample = logState.bytesLogged;
   if (rate > logState.throttleBPS) {
      logState.throttled = TRUE;
      *msg = LOG_THROTTLED_MARKER;
      return was;
   }
   logState.throttled = FALSE;
   return FALSE;
}

static Bool LogRotateFile(void)
{
   if (logState.rotating) {
      return TRUE;
   }
   logState.rotating = TRUE;
   ASSERT(logState.fileName != NULL && logState.fd >= 0);
   if (logState.keepOld > 0) {
      LogBackupOldLogs(logState.fileName, logState.keepOld);
   }
   int newFd = LogOpenNoSymlinkAttack(logState.fileName);
   if (newFd < 0) {
      LogAppendOpenFailed(logState.fileName);
      close(logState.fd);
      logState.fd = -1;
      logState.rotating = FALSE;
      return FALSE;
   }
   logState.logSize = 0;
   logState.notBOL = FALSE;
   if (newFd != logState.fd) {
      if (dup3(newFd, logState.fd, O_CLOEXEC) < 0) {
         Log("LOG dup3 failed: %s\n", strerror(errno));
      }
      close(newFd);
   }
   LogWriteTagString();
   logState.rotating = FALSE;
   return TRUE;
}

void Log_WriteLogFile(const char *msg)
{
   LogLockGuard guard;
   if (!logState.enable || logState.fd < 0 || LogIsThrottled(&msg)) {
      return;
   }

   char prefix[LOG_MAX_PREFIX + 1];
   size_t prefixLen = 0;
   prefix[0] = '\0';
   if (logState.timeStamp) {
      LogMakeTimeString(prefix, LOG_MAX_TIMESTAMP + 1);
      prefixLen = strlen(prefix);
   }
   if (logState.threadName) {
      const char *name = VThread_CurNameOrNull();
      if (name != NULL) {
         size_t room = LOG_MAX_PREFIX - 2 - prefixLen;
         size_t n = strnlen(name, room);
         memcpy(prefix + prefixLen, name, n);
         prefixLen += n;
         memcpy(prefix + prefixLen, "| ", 2);
         prefixLen += 2;
         prefix[prefixLen] = '\0';
      }
   }

   const char *p = msg;
   while (*p != '\0') {
      const char *nl = strchr(p, '\n');
      size_t len = nl != NULL ? (size_t)(nl - p) + 1 : strlen(p);
      ssize_t n;
      if (prefixLen == 0 || logState.notBOL) {
         n = LogWriteAll(logState.fd, p, len);
      } else {
         n = LogWritePrefixed(logState.fd, prefix, prefixLen, p, len);
      }
      if (n > 0) {
         logState.logSize += (uint64_t)n;
      }
      logState.notBOL = p[len - 1] != '\n';
      p += len;
   }

   /* Not before a new file's name is recorded (its header line is written first). */
   if (logState.rotateSize != 0 && logState.logSize > logState.rotateSize &&
       logState.fileName != NULL) {
      LogRotateFile();
   }
}

Bool Log_RemoveFile(Bool alwaysRemove)
{
   LogLockGuard guard;
   if (!logState.initialized) {
      Log("LOG trying to remove log file when not initialized.\n");
      return TRUE;
   }
   Bool remove = alwaysRemove ||
                 (!logState.alwaysKeep &&
                  (logState.keep == 0 || (logState.keep < 0 && logState.isTemp)));
   if (!remove) {
      return TRUE;
   }
   if (logState.fileName == NULL) {
      if (logState.fd >= 0) {
         close(logState.fd);
         logState.fd = -1;
      }
      return TRUE;
   }
   Log("LOG removing %s.\n", logState.fileName);
   if (logState.fd >= 0) {
      close(logState.fd);
      logState.fd = -1;
   }
   Bool ok = unlink(logState.fileName) == 0;
   free(logState.fileName);
   logState.fileName = NULL;
   URL_SetAppend(URL_APPEND_LOG_FILE, NULL);
   return ok;
}

void Log_HexDump(const char *prefix, const void *data, size_t size)
{
   const unsigned char *bytes = static_cast<const unsigned char *>(data);
   for (size_t off = 0; off < size; off += 16) {
      char hex[16 * 3 + 1];
      char text[16 + 1];
      size_t i;
      for (i = 0; i < 16 && off + i < size; i++) {
         unsigned char c = bytes[off + i];
         Str_Sprintf(hex + i * 3, sizeof hex - i * 3, "%02x ", c);
         text[i] = c >= 32 && c <= 126 ? (char)c : '.';
      }
      for (; i < 16; i++) {
         memcpy(hex + i * 3, "   ", 4);
         text[i] = ' ';
      }
      text[16] = '\0';
      Log("%s%s%s\n", prefix != NULL ? prefix : "", hex, text);
   }
}

void Log_Time(uint32_t *time, int count, const char *message)
{
   uint32_t now = (uint32_t)Hostinfo_ReadRealTime();
   uint32_t elapsed = now - *time;
   *time = now;
   const char *m = message != NULL ? message : "";
   if (count == 0) {
      if (message != NULL) {
         Log("%s: start timing\n", message);
      }
   } else if (count == 1) {
      Log("%s: elapsed time %uus\n", m, elapsed);
   } else {
      Log("%s: elapsed time %uus / %d = %.2fus\n", m, elapsed, count,
          (double)elapsed / count);
   }
}

void Log_Histogram(uint32_t n, uint32_t histo[], int nbuckets,
                   const char *message, int *count, int limit)
{
   ASSERT(nbuckets > 0);
   if (*count == 0) {
      memset(histo, 0, sizeof histo[0] * (size_t)nbuckets);
   }
   int bucket = 0;
   for (uint32_t v = n; v > 1; v >>= 1) {
      bucket++;
   }
   if (bucket > nbuckets - 1) {
      bucket = nbuckets - 1;
   }
   histo[bucket]++;
   (*count)++;
   if (*count < limit) {
      return;
   }
   const char *m = message != NULL ? message : "";
   for (int i = 0; i < nbuckets; i += 4) {
      std::string line;
      for (int j = i; j < nbuckets && j < i + 4; j++) {
         char pair[32];
         Str_Sprintf(pair, sizeof pair, "%8u,%-5d", (unsigned)(1u << (j < 32 ? j : 31)),
                     (int)histo[j]);
         line += pair;
      }
      Log("%s: %s\n", m, line.c_str());
   }
   *count = 0;
}
