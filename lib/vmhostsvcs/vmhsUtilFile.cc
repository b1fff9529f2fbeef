/*
 * The host's util/file/cmd/## operations: the remote file dialogs list
 * directories, find where a new VM can go, create and rename directories
 * and look at files through them.  All run synchronously on the poll loop;
 * each writes its outputs and its "done" in one commit, and on failure
 * discards the outputs and ends with "error".
 */
#include <dirent.h>
#include <errno.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "dict/preference.h"
#include "err/err.h"
#include "file/file.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

/* Longest directory-plus-filter of "ls", and the bound of a created path. */
#define UTILFILE_PATH_MAX 4096
#define UTILFILE_REGEX_ERR_SIZE 256

/*
 * Most entries one "ls" answers ("vmhs.ls.maxEntries"): the whole answer is
 * one transaction run on the poll loop, so one huge directory must not
 * hold it; a cut list says so in out/truncated.
 */
#define UTILFILE_LS_MAX_PREF "vmhs.ls.maxEntries"
#define UTILFILE_LS_MAX_DEFAULT 100000

/* Keys of "ls": directories count up from 0, everything else from 0x80000000. */
#define UTILFILE_DIR_KEY_BASE  0x00000000u
#define UTILFILE_FILE_KEY_BASE 0x80000000u


static TarnRet
VMHSUtilFileErrno(int err)
{
   switch (err) {
   case EACCES:
      return TARN_E_PERMISSION;
   case ENOENT:
   case ENOTDIR:
   case ENAMETOOLONG:
      return TARN_E_INVALID_PATH;
   default:
      Log("Error code %d returned as fail.\n", err);
      return TARN_E_FAIL;
   }
}


/* A value below the operation path, or "" when it is unset or empty. */
static TarnRet
GetString(TarnCtx *ctx, const char *path, std::string *value, Bool *present)
{
   char *v = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path, &v);
   if (ret < 0) {
      return ret;
   }
   *present = v != NULL;
   value->assign(v != NULL ? v : "");
   free(v);
   return TARN_S_OK;
}


/*
 * Ends the command: with "done" in the commit of the open transaction's
 * outputs, or, for a negative ret, with those outputs dropped and "error"
 * carrying text (the Tarn text when NULL).
 */
static void
Finish(TarnCtx *ctx, const char *opPath, TarnRet ret, const char *text)
{
   Bool inTrans = Tarn_InTransaction(ctx) == TARN_S_OK;
   if (ret >= 0) {
      ret = VMHSCmd_SetDone(ctx, opPath);
      if (inTrans) {
         TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
         ret = ret < 0 ? ret : end;
      }
      if (ret >= 0) {
         return;
      }
      text = NULL;
   } else if (inTrans) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   if (text == NULL) {
      text = Tarn_GetErrorText(ret);
   }
   Warning("Cmd %s failed: %s\n", opPath, text);
   VMHSCmd_SetError(ctx, opPath, ret, "%s", text);
}


TarnRet
VMHSUtilFileMkdirParents(const char *path)
{
   return VMHSUtilFileMkdirParentsEx(path, NULL);
}


TarnRet
VMHSUtilFileMkdirParentsEx(const char *path, std::vector<std::string> *made)
{
   size_t len = strlen(path);
   if (len >= UTILFILE_PATH_MAX) {
      return TARN_E_INVALID_PATH;
   }
   std::string prefix;
   for (size_t i = 0; i < len; i++) {
      if (path[i] != '/' && i + 1 != len) {
         continue;
      }
      /* A component that is a file reads as "exists", not as a bad path. */
      prefix.assign(path, i > 0 && path[i] == '/' ? i : i + 1);
      struct stat st;
      if (stat(prefix.c_str(), &st) != 0) {
         if (errno != ENOENT) {
            return VMHSUtilFileErrno(errno);
         }
         if (mkdir(prefix.c_str(), 0755) != 0) {
            return VMHSUtilFileErrno(errno);
         }
         if (made != NULL) {
            made->push_back(prefix);
         }
      } else if (!S_ISDIR(st.st_mode)) {
         return TARN_E_EXISTS;
      }
   }
   if (len == 0) {
      return VMHSUtilFileErrno(ENOENT);
   }
   return TARN_S_OK;
}


TarnRet
VMHSUtilFileMkdirForFile(const char *filePath)
{
   return VMHSUtilFileMkdirForFileEx(filePath, NULL);
}


TarnRet
VMHSUtilFileMkdirForFileEx(const char *filePath, std::vector<std::string> *made)
{
   char *dir = NULL;
   File_GetPathName(filePath, &dir, NULL);
   TarnRet ret = *dir == '\0' ? TARN_E_INVALID_PATH : VMHSUtilFileMkdirParentsEx(dir, made);
   free(dir);
   return ret;
}


static void
VMHSCbUtilFileGetWritablePath(TarnCtx *ctx, const char *opPath)
{
   std::string in;
   Bool present;
   TarnRet ret = GetString(ctx, "in/path", &in, &present);
   if (ret < 0) {
      Finish(ctx, opPath, ret, NULL);
      return;
   }
   char *full = File_FullPath(present ? in.c_str() : NULL);
   if (full == NULL) {
      Finish(ctx, opPath, TARN_E_INVALID_PATH, NULL);
      return;
   }
   std::string existing = full;
   free(full);
   std::string remaining;
   Bool anyRemaining = FALSE;
   while (!existing.empty() && !File_Exists(existing.c_str())) {
      char *dir = NULL;
      char *base = NULL;
      File_GetPathName(existing.c_str(), &dir, &base);
      remaining = anyRemaining ? std::string(base) + "/" + remaining : std::string(base);
      anyRemaining = TRUE;
      existing = dir;
      free(dir);
      free(base);
   }
   if (existing.empty()) {
      existing = "/";
   }

   ret = Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, "out/writable", File_IsWritableDir(existing.c_str()));
   }
   if (ret >= 0) {
      ret = anyRemaining ? Tarn_Set(ctx, "out/remainingPath", remaining.c_str())
                         : Tarn_Unset(ctx, "out/remainingPath");
   }
   if (ret >= 0) {
      ret = Tarn_Set(ctx, "out/existingPath", existing.c_str());
   }
   Finish(ctx, opPath, ret, NULL);
}


/*
 * The filter as an unanchored extended expression: "*" matches any run,
 * every other character only itself.
 */
static std::string
FilterToRegex(const std::string &filter)
{
   std::string re;
   for (char c : filter) {
      if (c == '*') {
         re += ".*";
         continue;
      }
      if (strchr("$()+.?[]\\^{}", c) != NULL) {
         re += '\\';
      }
      re += c;
   }
   return re;
}


/*
 * Writes the matching entries of dir below out/item.  On failure *msg may
 * get the command's own error text.
 */
static TarnRet
LsItems(TarnCtx *ctx, const std::string &dir, const std::string &filter, Bool listDirs,
        Bool listFiles, std::string *msg, Bool *truncated)
{
   int32_t maxEntries = Preference_GetLong(UTILFILE_LS_MAX_DEFAULT, UTILFILE_LS_MAX_PREF);
   uint32_t room = maxEntries > 0 ? (uint32_t)maxEntries : UTILFILE_LS_MAX_DEFAULT;
   DIR *d = opendir(dir.c_str());
   if (d == NULL) {
      /*
       * Only a directory that is not there is "not found": a console takes
       * that for an empty place to write into, so a directory it may not
       * read must not look like one.
       */
      int err = errno;
      *msg = Err_ErrString();
      return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG ? TARN_E_FILE_NOT_FOUND
                                                                    : TARN_E_FAIL;
   }
   regex_t re;
   std::string pattern = FilterToRegex(filter);
   int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
   if (rc != 0) {
      char err[UTILFILE_REGEX_ERR_SIZE];
      regerror(rc, &re, err, sizeof err);
      char text[VMHSCMD_ERRMSG_SIZE];
      snprintf(text, sizeof text, "Error compiling regex with pattern %s: %s\n", filter.c_str(),
               err);
      *msg = text;
      closedir(d);
      return TARN_E_FAIL;
   }

   const char *sep = !dir.empty() && dir.back() == '/' ? "" : "/";
   uint32_t dirKey = UTILFILE_DIR_KEY_BASE;
   uint32_t fileKey = UTILFILE_FILE_KEY_BASE;
   TarnRet ret = TARN_S_OK;
   struct dirent *e;
   while (ret >= 0 && (e = readdir(d)) != NULL) {
      if (regexec(&re, e->d_name, 0, NULL, 0) != 0) {
         continue;
      }
      /* Sized to the name: a long directory never cuts the path short. */
      std::string path = dir + sep + e->d_name;
      struct stat st;
      Bool isDir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (isDir ? !listDirs : !listFiles) {
         continue;
      }
      if (room == 0) {
         *truncated = TRUE;
         break;
      }
      room--;
      char item[TARN_PATH_SIZE];
      snprintf(item, sizeof item, "out/item/#%.8x/", isDir ? dirKey++ : fileKey++);
      std::string base = item;
      ret = Tarn_Set(ctx, (base + "type").c_str(), isDir ? "dir" : "file");
      if (ret >= 0) {
         ret = Tarn_Set(ctx, (base + "path").c_str(), e->d_name);
      }
   }
   regfree(&re);
   closedir(d);
   return ret;
}


static void
VMHSCbUtilFileLs(TarnCtx *ctx, const char *opPath)
{
   std::string dir, filter, msg;
   Bool present;
   Bool listDirs = FALSE;
   Bool listFiles = FALSE;
   TarnRet ret = GetString(ctx, "in/dir", &dir, &present);
   if (ret >= 0 && (ret = GetString(ctx, "in/filter", &filter, &present)) >= 0 && !present) {
      filter = "*";
   }
   if (ret >= 0 && dir.size() + filter.size() + 1 > UTILFILE_PATH_MAX - 1) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0 && (ret = Tarn_GetBool(ctx, "in/listDirs", &listDirs)) >= 0) {
      ret = Tarn_GetBool(ctx, "in/listFiles", &listFiles);
   }
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(ctx);
   }
   if (ret >= 0) {
      ret = Tarn_Unset(ctx, "out/item");
   }
   Bool truncated = FALSE;
   if (ret >= 0 && (listDirs || listFiles)) {
      ret = LsItems(ctx, dir, filter, listDirs, listFiles, &msg, &truncated);
   }
   if (ret >= 0) {
      if (truncated) {
         Log("VMHSCbUtilFileLs: %s holds more entries than one answer carries; the list is cut\n",
             dir.c_str());
      }
      ret = Tarn_SetBool(ctx, "out/truncated", truncated);
   }
   if (ret >= 0) {
      ret = Tarn_SetInt64(ctx, "out/bytesFree", File_GetFreeSpace(dir.c_str()));
   }
   if (ret >= 0) {
      // The check takes a file's path and probes its folder: a name inside dir, not dir itself.
      std::string inside = dir.empty() || dir.back() == '/' ? dir : dir + "/";
      ret = Tarn_SetBool(ctx, "out/supportsLargeFiles", File_SupportsLargeFiles(inside.c_str()));
   }
   if (ret < 0) {
      Warning("VMHSCbUtilFileLs failed: %s (%s)\n", Tarn_GetErrorText(ret), dir.c_str());
   }
   Finish(ctx, opPath, ret, msg.empty() ? NULL : msg.c_str());
}


static void
VMHSCbUtilFileMv(TarnCtx *ctx, const char *opPath)
{
   std::string src, dst;
   Bool haveSrc = FALSE;
   Bool haveDst = FALSE;
   TarnRet ret = GetString(ctx, "in/src", &src, &haveSrc);
   if (ret >= 0) {
      ret = GetString(ctx, "in/dst", &dst, &haveDst);
   }
   if (ret >= 0 && haveSrc && haveDst && rename(src.c_str(), dst.c_str()) != 0) {
      ret = VMHSUtilFileErrno(errno);
   }
   Finish(ctx, opPath, ret, NULL);
}


static void
VMHSCbUtilFileStat(TarnCtx *ctx, const char *opPath)
{
   std::string path;
   Bool present = FALSE;
   TarnRet ret = GetString(ctx, "in/path", &path, &present);
   if (ret >= 0 && present && !File_Exists(path.c_str())) {
      ret = TARN_E_INVALID_PATH;
   }
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(ctx);
   }
   int64_t size = 0;
   int64_t mtime = 0;
   Bool isDir = FALSE;
   Bool isReg = FALSE;
   if (ret >= 0 && present) {
      size = File_GetSize(path.c_str());
      mtime = File_GetModTime(path.c_str());
      isDir = File_IsDirectory(path.c_str());
      isReg = File_IsFile(path.c_str());
   }
   static const char *const times[] = { "out/atime", "out/mtime", "out/ctime" };
   static const char *const unknownKinds[] = {
      "out/isFifo", "out/isChr", "out/isBlk", "out/isLnk", "out/isSock",
   };
   if (ret >= 0) {
      ret = Tarn_SetInt64(ctx, "out/size", size);
   }
   for (const char *t : times) {
      if (ret >= 0) {
         ret = Tarn_SetInt64(ctx, t, mtime);
      }
   }
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, "out/isDir", isDir);
   }
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, "out/isReg", isReg);
   }
   for (const char *k : unknownKinds) {
      if (ret >= 0) {
         ret = Tarn_SetBool(ctx, k, FALSE);
      }
   }
   Finish(ctx, opPath, ret, NULL);
}


static void
VMHSCbUtilFileMkdir(TarnCtx *ctx, const char *opPath)
{
   std::string dir;
   Bool present = FALSE;
   TarnRet ret = GetString(ctx, "in/dir", &dir, &present);
   if (ret >= 0 && present) {
      ret = VMHSUtilFileMkdirParents(dir.c_str());
   }
   Finish(ctx, opPath, ret, NULL);
}


static void
VMHSCbUtilFileParse(TarnCtx *ctx, const char *opPath)
{
   std::string filename;
   Bool present = FALSE;
   TarnRet ret = GetString(ctx, "in/filename", &filename, &present);
   if (ret >= 0 && !present) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0) {
      ret = Tarn_BeginTransaction(ctx);
   }
   if (ret >= 0) {
      char *dir = NULL;
      char *base = NULL;
      File_GetPathName(filename.c_str(), &dir, &base);
      const char *dot = strrchr(base, '.');
      std::string stem = dot != NULL ? std::string(base, dot - base) : std::string(base);
      ret = Tarn_Set(ctx, "out/dirname", dir);
      if (ret >= 0) {
         ret = Tarn_Set(ctx, "out/suffix", dot != NULL ? dot : "");
      }
      if (ret >= 0) {
         ret = Tarn_Set(ctx, "out/basename", stem.c_str());
      }
      free(dir);
      free(base);
   }
   Finish(ctx, opPath, ret, NULL);
}


TarnRet
VMHSUtilFile_RegisterCallbacks(VMHS *vmhs)
{
   static const struct {
      const char *name;
      VMHSCmdFn fn;
   } ops[] = {
      { "getWritablePath", VMHSCbUtilFileGetWritablePath },
      { "ls", VMHSCbUtilFileLs },
      { "mv", VMHSCbUtilFileMv },
      { "stat", VMHSCbUtilFileStat },
      { "mkdir", VMHSCbUtilFileMkdir },
      { "parse", VMHSCbUtilFileParse },
   };
   Bool needsIdentity = (vmhs->flags & VMHS_FLAG_SINGLE_USER) == 0;
   TarnRet ret = VMHSCmd_SetCurrentPath(vmhs->cmds, vmhs->rootPath);
   if (ret >= 0) {
      ret = VMHSCmd_SetCurrentPath(vmhs->cmds, "util/file/cmd/##/op");
   }
   for (const auto &op : ops) {
      if (ret >= 0) {
         ret = VMHSCmd_RegisterCb(vmhs->cmds, op.name, op.fn, needsIdentity, FALSE);
      }
   }
   if (ret < 0) {
      Warning("VMHSUtilFile_RegisterCallbacks failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}
