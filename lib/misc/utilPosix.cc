/*
 * POSIX utilities: the per-user safe temporary directory, safe temporary
 * files, user and process names.
 *
 * The safe directory is created once per process and published with a
 * compare-and-swap, so concurrent first callers agree on one directory.
 */
#include "misc/util.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/file.h"
#include "string/str.h"
#include "user/log.h"
#include "user/random.h"

// Goes from NULL to a path once and is then neither changed nor freed, so readers may use the
// pointer without a lock.
static char *volatile safeTmpDir;

// Returns a heap copy that the caller frees, or NULL if the user has no entry or the lookup fails.
char *UtilGetUserName(uid_t uid)
{
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   if (size <= 0) {
      Warning("UtilGetUserName: sysconf(_SC_GETPW_R_SIZE_MAX) failed.\n");
      return NULL;
   }
   std::vector<char> buf((size_t)size);
   struct passwd pw;
   struct passwd *result = NULL;
   int err;
   /* Entries larger than the advertised maximum exist: grow on ERANGE. */
   while ((err = getpwuid_r(uid, &pw, buf.data(), buf.size(), &result)) == ERANGE &&
          buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
   }
   if (err != 0 || result == NULL) {
      Warning("UtilGetUserName: Unable to retrieve the username associated with user ID "
              "%u.\n", (unsigned int)uid);
      return NULL;
   }
   // pw.pw_name points into buf, which dies with this function, hence the copy.
   char *name = strdup(pw.pw_name);
   if (name == NULL) {
      Warning("UtilGetUserName: Not enough memory.\n");
   }
   return name;
}

/* An existing candidate is usable only if it is ours alone. */
static bool IsSafeDir(const char *path, uid_t euid)
{
   // lstat does not follow links, so a symbolic link fails the directory test. The mode must be
   // exactly 0700 apart from the set-group-ID bit, which a directory can inherit from its parent:
   // 02700 passes, 0755 and 01700 do not.
   struct stat st;
   return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == euid &&
          (st.st_mode & 07777 & ~(mode_t)S_ISGID) == 0700;
}

// The first success fixes the directory for the process, so useConf has no effect on later calls.
// The caller frees its own copy; the shared string must not be handed out.
char *Util_GetSafeTmpDir(Bool useConf)
{
   char *cached = __atomic_load_n(&safeTmpDir, __ATOMIC_ACQUIRE);
   if (cached != NULL) {
      return Util_SafeStrdup(cached);
   }

   char *tmpDir = File_GetTmpDir(useConf);
   if (tmpDir == NULL) {
      Warning("Util_GetSafeTmpDir: File_GetUnsafeTmpDir failed.\n");
      return NULL;
   }
   uid_t euid = geteuid();
   char *userName = UtilGetUserName(euid);
   if (userName == NULL) {
      Warning("Util_GetSafeTmpDir: UtilGetUserName failed.\n");
      free(tmpDir);
      return NULL;
   }

   char *path = Str_Asprintf(NULL, "%s/%s-%s", tmpDir, "qarsen", userName);
   int attempts = 0;
   while (path != NULL) {
      // mkdir comes first because it creates or fails in one step, leaving no gap between a test
      // and the creation. An existing directory is reused if it passes IsSafeDir, so later
      // processes of the same user share it.
      if (mkdir(path, 0700) == 0 || (errno == EEXIST && IsSafeDir(path, euid))) {
         break;
      }
      free(path);
      path = NULL;
      // Any failure of mkdir leads to another name, not just a name in use. The plain name and up
      // to 250 random ones are tried, 251 in all.
      if (++attempts > 250) {
         Warning("Util_GetSafeTmpDir: Failed to create a safe temporary directory, path "
                 "\"%s\". The maximum number of attempts was exceeded.\n", tmpDir);
         break;
      }
      uint32_t suffix;
      if (!Random_Crypto(sizeof suffix, &suffix)) {
         Warning("Util_GetSafeTmpDir: Call to Random_Crypto failed.\n");
         break;
      }
      path = Str_Asprintf(NULL, "%s/%s-%s-%u", tmpDir, "qarsen", userName, suffix);
   }
   free(tmpDir);
   free(userName);
   if (path == NULL) {
      return NULL;
   }

   char *expected = NULL;
   // On success the shared pointer owns path, so it must not be freed. On failure the exchange
   // stores the winner's pointer in expected.
   if (!__atomic_compare_exchange_n(&safeTmpDir, &expected, path, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      /* Another thread published first; its directory wins. */
      free(path);
      path = expected;
   }
   return Util_SafeStrdup(path);
}

// An absolute tag is used as it is; any other is placed in the safe directory, with "qarsen"
// standing in for NULL. On success the caller owns the name in *presult as well as the descriptor.
int Util_MakeSafeTemp(const char *tag, char **presult)
{
   *presult = NULL;
   if (tag != NULL && Util_IsAbsolutePath(tag)) {
      return File_MakeTemp(tag, presult);
   }
   char *dir = Util_GetSafeTmpDir(TRUE);
   if (dir == NULL) {
      return -1;
   }
   char *fullTag = Str_Asprintf(NULL, "%s/%s", dir, tag != NULL ? tag : "qarsen");
   free(dir);
   if (fullTag == NULL) {
      return -1;
   }
   int fd = File_MakeTemp(fullTag, presult);
   free(fullTag);
   return fd;
}

// Takes the name from the first line of the process's status file in /proc. buf is written only on
// success, and a name that does not fit is refused, not cut.
Bool Util_GetProcessName(pid_t pid, char *buf, size_t bufSize)
{
   char path[64];
   char contents[130];
   char name[129];

   Str_Sprintf(path, sizeof path, "/proc/%d/status", (int)pid);
   int fd = open(path, O_RDONLY);
   if (fd < 0) {
      Log("Util_GetProcessName: Error: cannot open %s\n", path);
      return FALSE;
   }
   ssize_t n;
   do {
      // At most 129 bytes are read, which leaves the last of the 130 for the NUL added below.
      n = read(fd, contents, 129);
   } while (n < 0 && errno == EINTR);
   close(fd);
   if (n < 0) {
      Log("Util_GetProcessName: Error: could not read %s\n", path);
      return FALSE;
   }
   contents[n] = '\0';
   // White space in the format matches any run of it, including the tab the kernel writes. %128s
   // stops at the next white space and, with its NUL, just fills name.
   if (sscanf(contents, "Name:   %128s\n", name) != 1) {
      Log("Util_GetProcessName: Error, could not parse contents of %s\n", path);
      return FALSE;
   }
   size_t len = strlen(name) + 1;
   if (len > bufSize) {
      Log("Util_GetProcessName: Error, process name (%d bytes) is larger than output "
          "buffer\n", (int)len);
      return FALSE;
   }
   memcpy(buf, name, len);
   return TRUE;
}

int Util_IoctlPair(int fd, uint32_t first, uint32_t second)
{
   // The pair is widened to 64 bits and stored in reverse, second before first; swapping the two
   // changes what the driver receives.
   uint64_t arg[2] = {second, first};
   return ioctl(fd, 0x40109980, arg);
}
