/*
 * The leaf file helpers: splitting names, temporary directories and files,
 * and the writable-directory test.  Everything here stands on the system
 * library, the log and the message list only, so the utility layer can use
 * it without pulling in the rest of the file layer.
 */
#include "file/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dict/preference.h"
#include "err/err.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"
#include "user/msg.h"

void
File_SplitName(const char *pathname, char **volume, char **directory, char **base)
{
   ASSERT(pathname != NULL);
   const char *slash = strrchr(pathname, '/');
   size_t dirLen = slash == NULL ? 0 : (size_t)(slash - pathname) + 1;

   if (volume != NULL) {
      *volume = Util_SafeStrdup("");
   }
   if (directory != NULL) {
      *directory = (char *)Util_SafeMalloc(dirLen + 1);
      memcpy(*directory, pathname, dirLen);
      (*directory)[dirLen] = '\0';
   }
   if (base != NULL) {
      *base = Util_SafeStrdup(pathname + dirLen);
   }
}

void
File_GetPathName(const char *fullpath, char **pathname, char **base)
{
   char *dir = NULL;
   File_SplitName(fullpath, NULL, pathname != NULL ? &dir : NULL, base);
   if (pathname != NULL) {
      size_t len = strlen(dir);
      if (len > 0 && dir[len - 1] == '/') {
         dir[len - 1] = '\0';
      }
      *pathname = dir;
   }
}

Bool
FileIsGroupsMember(gid_t gid)
{
   std::vector<gid_t> groups(16);
   for (;;) {
      int n = getgroups((int)groups.size(), groups.data());
      if (n >= 0) {
         for (int i = 0; i < n; i++) {
            if (groups[i] == gid) {
               return TRUE;
            }
         }
         return FALSE;
      }
      if (errno != EINVAL) {
         Warning("FileIsGroupMember: Couldn't getgroups\n");
         return FALSE;
      }
      int count = getgroups(0, NULL);
      if (count < 0) {
         Warning("FileIsGroupMember: Couldn't getgroups\n");
         return FALSE;
      }
      groups.resize((size_t)count + 1);
   }
}

Bool
File_IsWritableDir(const char *dirName)
{
   struct stat st;
   if (dirName == NULL || stat(dirName, &st) != 0 || !S_ISDIR(st.st_mode)) {
      return FALSE;
   }
   if (geteuid() == 0) {
      return TRUE;
   }
   mode_t mode;
   if (st.st_uid == geteuid()) {
      mode = st.st_mode >> 6;
   } else if (st.st_gid == getegid() || FileIsGroupsMember(st.st_gid)) {
      mode = st.st_mode >> 3;
   } else {
      mode = st.st_mode;
   }
   return (mode & 3) == 3;   /* write and search */
}

char *
FileTryDir(const char *dirName)
{
   if (dirName == NULL) {
      return NULL;
   }
   char *expanded = Util_ExpandString(dirName);
   if (expanded != NULL && File_IsWritableDir(expanded)) {
      return expanded;
   }
   free(expanded);
   return NULL;
}

char *
File_GetTmpDir(Bool useConf)
{
   char *dir;

   if (useConf) {
      char *pref = Preference_GetString(NULL, "tmpDirectory");
      dir = FileTryDir(pref);
      free(pref);
      if (dir != NULL) {
         return dir;
      }
   }
   const char *candidates[] = { getenv("TMPDIR"), "/tmp", P_tmpdir, "~", ".", "/" };
   for (const char *c : candidates) {
      if (c != NULL && *c != '\0' && (dir = FileTryDir(c)) != NULL) {
         return dir;
      }
   }
   Warning("File_GetTmpDir: Couldn't get a temporary directory\n");
   return NULL;
}

int
File_MakeTempInDir(const char *dir, const char *fileName, char **presult)
{
   ASSERT(dir != NULL && fileName != NULL && presult != NULL);
   *presult = NULL;

   for (unsigned n = 0;; n++) {
      char *path = NULL;
      if (asprintf(&path, "%s/%s%u", dir, fileName, n) < 0) {
         ASSERT_MEM_ALLOC(NULL);
      }
      /* O_NOFOLLOW: a planted link at the next name must not redirect us. */
      int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd >= 0) {
         *presult = path;
         return fd;
      }
      if (errno != EEXIST || n == UINT_MAX) {
         int err = errno;
         Msg_Append("@&!*@*@(msg.file.maketemp.openFailed)"
                    "Failed to create temporary file \"%s\": %s.\n",
                    path, Err_Errno2String(err));
         free(path);
         errno = err;
         return -1;
      }
      free(path);
   }
}

int
File_MakeTemp(const char *tag, char **presult)
{
   ASSERT(presult != NULL);
   *presult = NULL;

   char *dir = NULL;
   char *base = NULL;
   if (tag != NULL && File_IsFullPath(tag)) {
      File_GetPathName(tag, &dir, &base);
      if (*dir == '\0') {
         free(dir);
         dir = Util_SafeStrdup("/");
      }
   } else {
      dir = File_GetTmpDir(TRUE);
      if (dir == NULL) {
         return -1;
      }
      base = Util_SafeStrdup(tag != NULL ? tag : "qarsen");
   }
   int fd = File_MakeTempInDir(dir, base, presult);
   free(dir);
   free(base);
   return fd;
}

Bool
File_IsFullPath(const char *fileName)
{
   return fileName != NULL && fileName[0] == '/';
}
