/*
 * Path-level file operations on Linux: type tests, completing names,
 * copying, renaming, deleting, listing, sizes and file-system facts.
 * Deleting works on names and never follows a symbolic link.
 */
#include "file/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "err/err.h"
#include "file/fileIO.h"
#include "misc/dynbuf.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"
#include "user/msg.h"
#include "user/timeutil.h"

// Answers questions about paths and moves, copies or deletes what they name, with failures
// reported as FALSE, -1 or NULL, and in some functions also through Msg_Append or Warning. Names
// are completed by File_FullPath, on which the space queries, the search and the large-file test
// build. Copying is layered: name to name opens the source, descriptor to name creates the target
// through File_CreatePrompt, and descriptor to descriptor moves the bytes. File_Rename falls back
// on that chain when the kernel cannot move a file between file systems. No state is kept between
// calls, but several results depend on errno still being that of the last failed system call.
#define FILE_PATH_BUF 4096
#define FILE_COPY_BLOCK 1024
#define FILE_PRODUCT_NAME "Qarsen Host Console"

Bool
File_Exists(const char *name)
{
   return name != NULL && FileIO_Access(name, FILEIO_ACCESS_MODE_EXISTS) == FILEIO_SUCCESS;
}

// Follows links, so a link to a directory counts as a directory. A failed stat gives 0, which
// equals neither S_IFDIR nor S_IFREG, so both callers below answer FALSE for a missing file. NULL
// is fatal here, whereas File_Exists and File_IsSymLink just return FALSE for it.
mode_t
FileGetType(const char *name)
{
   ASSERT(name != NULL);
   struct stat st;
   return stat(name, &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

Bool
File_IsDirectory(const char *name)
{
   return FileGetType(name) == S_IFDIR;
}

Bool
File_IsFile(const char *name)
{
   return FileGetType(name) == S_IFREG;
}

Bool
File_IsSymLink(const char *name)
{
   struct stat st;
   return name != NULL && lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

// A failed query counts as remote. RemoveDeadTemps relies on this cautious answer: it deletes
// nothing in a directory reported as remote.
Bool
File_IsRemote(const char *fileName)
{
   struct statfs sfs;
   if (statfs(fileName, &sfs) != 0) {
      Warning("File_IsRemote: statfs(%s) failed: %s\n", fileName, Err_ErrString());
      return TRUE;
   }
   // f_type is a signed type on common platforms, so the cast lets a magic number with its top bit
   // set match its constant instead of a sign-extended value.
   switch ((uint32_t)sfs.f_type) {
   case FILE_FS_NFS:
   case FILE_FS_SMB:
   case FILE_FS_CIFS:
   case FILE_FS_SMB2:
      return TRUE;
   default:
      return FALSE;
   }
}

// The caller frees the result. A drive is only warned about and otherwise ignored.
char *
File_Cwd(const char *drive)
{
   if (drive != NULL && *drive != '\0') {
      Warning("Drive letter %s on Linux?\n", drive);
   }
   char buf[FILE_PATH_BUF];
   if (getcwd(buf, sizeof buf) == NULL) {
      // The text is fetched before Msg_Append and Log run, because either could change errno.
      const char *err = Err_ErrString();
      Msg_Append("@&!*@*@(msg.filePosix.getcwd)Unable to retrieve the current working "
                 "directory: %s. Please check if the directory has been deleted or "
                 "unmounted.\n", err);
      Log("%s:%d getcwd() failed: %s\n", __FILE__, __LINE__, err);
      return NULL;
   }
   return Util_SafeStrdup(buf);
}

// An absolute name is returned as it stands, without resolving links or "..". NULL and "" give the
// current directory. The caller frees the result, which is NULL when the directory cannot be read
// or the joined name does not fit.
char *
File_FullPath(const char *fileName)
{
   if (fileName != NULL && File_IsFullPath(fileName)) {
      return Util_SafeStrdup(fileName);
   }
   char *cwd = File_Cwd(NULL);
   if (cwd == NULL) {
      return NULL;
   }
   if (fileName == NULL || *fileName == '\0') {
      return cwd;
   }
   char joined[FILE_PATH_BUF];
   int n = snprintf(joined, sizeof joined, "%s/%s", cwd, fileName);
   free(cwd);
   if (n < 0 || n >= (int)sizeof joined) {
      Warning("File_FullPath: Couldn't snprintf\n");
      return NULL;
   }
   char resolved[PATH_MAX];
   // realpath succeeds only for something that exists. With "/a/b" as current directory, "../x"
   // gives "/a/x" if that exists, and otherwise the unresolved "/a/b/../x", so names of files yet
   // to be created still work.
   if (realpath(joined, resolved) != NULL) {
      return Util_SafeStrdup(resolved);
   }
   return Util_SafeStrdup(joined);
}

// The variable arguments are numExtensions strings, each with its leading dot. The old extension
// is dropped only if it equals one of them: with ".new" and the single argument ".old", "a.old"
// becomes "a.new" but "a.txt" becomes "a.txt.new". The caller frees the result.
char *
File_ReplaceExtension(const char *pathName, const char *newExtension, uint32_t numExtensions,
                      ...)
{
   ASSERT(pathName != NULL && newExtension != NULL);
   std::string path(pathName);
   // Only the text from the last dot is compared, so an argument such as ".tar.gz" can never
   // match.
   const char *dot = strrchr(pathName, '.');
   /* A '.' in a directory name is not an extension. */
   const char *slash = strrchr(pathName, '/');
   if (dot != NULL && slash != NULL && dot < slash) {
      dot = NULL;
   }
   va_list ap;
   va_start(ap, numExtensions);
   for (uint32_t i = 0; i < numExtensions; i++) {
      const char *old = va_arg(ap, const char *);
      ASSERT(old != NULL);
      if (dot != NULL && strcmp(dot, old) == 0) {
         path.resize((size_t)(dot - pathName));
         break;
      }
   }
   va_end(ap);
   path += newExtension;
   return Util_SafeStrdup(path.c_str());
}

// Tries fileIn itself first, relative to cwd unless absolute, then its base name in each element
// of searchPath; the first existing candidate wins. Relative elements are taken from the cwd
// argument, not from the process's directory. A non-NULL result receives a string the caller
// frees.
Bool
File_FindFileInSearchPath(const char *fileIn, const char *searchPath, const char *cwd,
                          char **result)
{
   ASSERT(fileIn != NULL && searchPath != NULL && cwd != NULL);
   std::string found;

   std::string cand = File_IsFullPath(fileIn) ? std::string(fileIn)
                                              : std::string(cwd) + "/" + fileIn;
   if (File_Exists(cand.c_str())) {
      found = cand;
   } else {
      char *base = NULL;
      File_GetPathName(fileIn, NULL, &base);
      std::string sp(searchPath);
      size_t pos = 0;
      // After the last element pos becomes size + 1, which ends the loop. For a list of 3
      // characters with the separator at index 1, pos goes 0, 2, 4. Empty elements are skipped
      // rather than read as the current directory.
      while (found.empty() && pos <= sp.size()) {
         size_t end = sp.find(FILE_SEARCHPATHTOKEN, pos);
         if (end == std::string::npos) {
            end = sp.size();
         }
         std::string elem = sp.substr(pos, end - pos);
         pos = end + 1;
         if (elem.empty()) {
            continue;
         }
         if (elem[0] == '/') {
            cand = elem + "/" + base;
         } else if (strcasecmp(elem.c_str(), ".") == 0) {
            cand = std::string(cwd) + "/" + base;
         } else {
            cand = std::string(cwd) + "/" + elem + "/" + base;
         }
         if (File_Exists(cand.c_str())) {
            found = cand;
         }
      }
      free(base);
   }
   if (found.empty()) {
      return FALSE;
   }
   if (result != NULL) {
      *result = File_FullPath(found.c_str());
   }
   return TRUE;
}

// A prompt of -1 asks the user; any other value is used as the answer without asking: 0 retries, 1
// overwrites, the rest cancel. The values are the indexes in buttons, so the two must stay in
// step.
FileIOResult
File_CreatePrompt(FileIODescriptor *file, const char *name, int access, int prompt)
{
   static const Msg_String buttons[] = {
      { "@&!*@*@(button.file.create.retry)Retry" },
      { "@&!*@*@(button.file.create.overwrite)Overwrite" },
      { "@&!*@*@(button.cancel)Cancel" },
      { NULL },
   };
   FileIOOpenAction action = FILEIO_OPEN_CREATE_SAFE;
   int retries = 0;

   for (;;) {
      // The first attempt refuses an existing file, so nothing is overwritten before an answer
      // allows it. Results other than "exists" go straight back to the caller.
      FileIOResult r = FileIO_Open(file, name, access | FILEIO_ACCESS_WRITE, action);
      if (r != FILEIO_OPEN_ERROR_EXIST) {
         return r;
      }
      int answer = prompt;
      if (answer == -1) {
         answer = Msg_Question(buttons, 2,
                               "@&!*@*@(msg.File.CreatePrompt.question)The '%s' file that %s "
                               "was about to create already exists.\nTo allow %s to overwrite "
                               "the content of the file, select Overwrite.\nTo allow %s to "
                               "retry the operation after you have moved the file to another "
                               "location, select Retry.\nTo cancel the operation, select "
                               "Cancel.\n", name, FILE_PRODUCT_NAME, FILE_PRODUCT_NAME,
                               FILE_PRODUCT_NAME);
      }
      switch (answer) {
      case 0:
         /* A fixed Retry answer would spin while the file exists. */
         if (prompt != -1 && ++retries > 100) {
            return FILEIO_OPEN_ERROR_EXIST;
         }
         break;
      case 1:
         action = FILEIO_OPEN_CREATE_EMPTY;
         break;
      default:
         return FILEIO_CANCELLED;
      }
   }
}

/* Appends one message-ID string that holds no conversions. */
static void
AppendId(const char *idString)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
   Msg_Append(idString);
#pragma GCC diagnostic pop
}

/* lead, the result's text and the closing double line end. */
static void
AppendResultText(const char *lead, FileIOResult r)
{
   AppendId(lead);
   AppendId(FileIO_MsgError(r));
   AppendId("@&!*@*@(msg.File.doubleEnter).\n\n");
}

Bool
File_CopyFromFdToFd(FileIODescriptor src, FileIODescriptor dst)
{
   char buf[FILE_COPY_BLOCK];
   for (;;) {
      size_t got = 0;
      FileIOResult r = FileIO_Read(&src, buf, sizeof buf, &got);
      if (r != FILEIO_SUCCESS && r != FILEIO_READ_ERROR_EOF) {
         AppendResultText("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)Read error: ", r);
         return FALSE;
      }
      // The write comes before the EOF test because the read that reports EOF may still deliver
      // bytes. If reads return 1024, 1024 and then 452 with EOF, those 452 are written before the
      // function returns.
      FileIOResult w = FileIO_Write(&dst, buf, got, NULL);
      if (w != FILEIO_SUCCESS) {
         AppendResultText("@&!*@*@(msg.File.CopyFromFdToFd.write.failure)Write error: ", w);
         return FALSE;
      }
      if (r == FILEIO_READ_ERROR_EOF) {
         return TRUE;
      }
   }
}

// The source stays open and belongs to the caller; the target is opened and closed here.
// dstDispose is the prompt value of File_CreatePrompt.
Bool
File_CopyFromFdToName(FileIODescriptor src, const char *dstName, int dstDispose)
{
   FileIODescriptor dst;
   FileIO_Invalidate(&dst);
   FileIOResult r = File_CreatePrompt(&dst, dstName, 0, dstDispose);
   if (r != FILEIO_SUCCESS) {
      // A cancel was the user's choice or the caller's fixed answer, so it fails without an error
      // message.
      if (r != FILEIO_CANCELLED) {
         Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.create.failure)Unable to create a new "
                    "'%s' file: ", dstName);
         AppendId(FileIO_MsgError(r));
         AppendId("@&!*@*@(msg.File.doubleEnter).\n\n");
      }
      return FALSE;
   }
   Bool ok = File_CopyFromFdToFd(src, dst);
   // Closing happens even after a failed copy, so the descriptor is not leaked. A close error
   // turns a finished copy into a failure, since delayed write errors can first show up here.
   if (FileIO_Close(&dst) != 0) {
      Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.close.failure)Unable to close the '%s' "
                 "file: %s.\n\n", dstName, Err_ErrString());
      return FALSE;
   }
   return ok;
}

Bool
File_CopyFromNameToName(const char *srcName, const char *dstName, int dstDispose)
{
   FileIODescriptor src;
   FileIO_Invalidate(&src);
   FileIOResult r = FileIO_Open(&src, srcName, FILEIO_ACCESS_READ, FILEIO_OPEN);
   if (r != FILEIO_SUCCESS) {
      Msg_Append("@&!*@*@(msg.File.CopyFromNameToName.open.failure)Unable to open the '%s' "
                 "file for read access: ", srcName);
      AppendId(FileIO_MsgError(r));
      AppendId("@&!*@*@(msg.File.doubleEnter).\n\n");
      return FALSE;
   }
   Bool ok = File_CopyFromFdToName(src, dstName, dstDispose);
   if (FileIO_Close(&src) != 0) {
      Msg_Append("@&!*@*@(msg.File.CopyFromNameToName.close.failure)Unable to close the '%s' "
                 "file: %s.\n\n", srcName, Err_ErrString());
      return FALSE;
   }
   return ok;
}

Bool
File_Rename(const char *src, const char *dst)
{
   if (rename(src, dst) == 0) {
      return TRUE;
   }
   /* Only a move across file systems needs the copy; other errors are real. */
   if (errno != EXDEV) {
      return FALSE;
   }
   // Answer 1 overwrites without asking, matching rename, which also replaces an existing target.
   // The source is unlinked only after the copy and both closes have succeeded.
   if (!File_CopyFromNameToName(src, dst, 1)) {
      return FALSE;
   }
   File_Unlink(src);
   return TRUE;
}

// Puts newFile in the place of oldFile. There is no copying fallback as in File_Rename, so both
// must be on the same file system.
Bool
File_Replace(const char *oldFile, const char *newFile)
{
   struct stat st;
   // The mode is copied before the rename, so oldFile never appears with the new file's own
   // permissions. The mask keeps the permission, set-id and sticky bits and drops the file type.
   // If oldFile cannot be queried, this step is skipped and the rename simply creates it.
   if (stat(oldFile, &st) == 0 && chmod(newFile, st.st_mode & 07777) != 0) {
      Msg_Append("@&!*@*@(msg.filePosix.replaceChmodFailed)Failed to duplicate file "
                 "permissions from \"%s\" to \"%s\": %s\n", oldFile, newFile, Err_ErrString());
      return FALSE;
   }
   if (rename(newFile, oldFile) != 0) {
      Msg_Append("@&!*@*@(msg.filePosix.replaceRenameFailed)Failed to rename \"%s\" to "
                 "\"%s\": %s\n", newFile, oldFile, Err_ErrString());
      return FALSE;
   }
   return TRUE;
}

int
File_Unlink(const char *name)
{
   ASSERT(name != NULL);
   struct stat st;
   if (lstat(name, &st) != 0) {
      return -1;
   }
   /* A link is removed as a name; what it points at is not ours to delete. */
   return unlink(name) == 0 ? 0 : -1;
}

// Relies on File_Unlink leaving errno from its failing lstat or unlink; a call inserted between
// the two lines could spoil the test.
int
File_UnlinkIfExists(const char *name)
{
   int r = File_Unlink(name);
   return r != 0 && errno == ENOENT ? 0 : r;
}

// The mode is narrowed by the process's umask. Missing parents are not created, and an existing
// directory gives FALSE.
Bool
File_CreateDirectory(const char *pathName)
{
   ASSERT(pathName != NULL);
   return mkdir(pathName, 0777) == 0;
}

Bool
File_DeleteEmptyDirectory(const char *pathName)
{
   ASSERT(pathName != NULL);
   return rmdir(pathName) == 0;
}

// Returns the number of entries without "." and "..", in the order readdir gives them, or -1 with
// *ids untouched. The caller frees each string and the array, which is allocated even for an empty
// directory.
int
File_ListDirectory(const char *pathName, char ***ids)
{
   ASSERT(pathName != NULL && ids != NULL);
   DIR *dir = opendir(pathName);
   if (dir == NULL) {
      return -1;
   }
   DynBuf b;
   DynBuf_Init(&b);
   int count = 0;
   struct dirent *e;
   while ((e = readdir(dir)) != NULL) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
         continue;
      }
      char *id = Util_SafeStrdup(e->d_name);
      ASSERT_MEM_ALLOC(DynBuf_Append(&b, &id, sizeof id));
      count++;
   }
   closedir(dir);
   *ids = (char **)Util_SafeMalloc((size_t)count * sizeof(char *) + 1);
   if (count > 0) {
      memcpy(*ids, DynBuf_Get(&b), (size_t)count * sizeof(char *));
   }
   // Frees only the buffer of pointers; the strings now belong to the array in *ids.
   DynBuf_Destroy(&b);
   return count;
}

/*
 * Walks with the directory's descriptor and lstat-like type tests, so a
 * link to a directory is removed as a link, never entered.
 */
static Bool
DeleteTreeAt(int parentFd, const char *name)
{
   // O_NOFOLLOW makes the open fail if the name became a link after the caller's type test, so the
   // walk cannot be led out of the tree.
   int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   // On success the stream owns fd, which closedir then closes. The loop below still uses fd, so
   // closedir has to wait until after it. Each level of depth holds one descriptor open.
   DIR *dir = fdopendir(fd);
   if (dir == NULL) {
      close(fd);
      return FALSE;
   }
   Bool ok = TRUE;
   // Names are collected before anything is deleted, because POSIX leaves open what readdir
   // returns for entries removed during the scan.
   std::vector<std::string> names;
   struct dirent *e;
   while ((e = readdir(dir)) != NULL) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
         names.push_back(e->d_name);
      }
   }
   // A failure is recorded and the loop goes on, so as much as possible is removed. A surviving
   // entry also makes the final removal of this directory fail.
   for (const std::string &n : names) {
      struct stat st;
      if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
         ok = FALSE;
         continue;
      }
      if (S_ISDIR(st.st_mode)) {
         if (!DeleteTreeAt(fd, n.c_str())) {
            ok = FALSE;
         }
      } else if (unlinkat(fd, n.c_str(), 0) != 0) {
         ok = FALSE;
      }
   }
   closedir(dir);
   if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
      ok = FALSE;
   }
   return ok;
}

// A path that does not exist counts as deleted. A plain file or a link, even one to a directory,
// is refused and left alone.
Bool
File_DeleteDirectoryTree(const char *path)
{
   ASSERT(path != NULL);
   struct stat st;
   if (lstat(path, &st) != 0) {
      return errno == ENOENT;
   }
   if (!S_ISDIR(st.st_mode)) {
      return FALSE;
   }
   return DeleteTreeAt(AT_FDCWD, path);
}

// The size is taken through an open descriptor, so a file that cannot be opened for reading gives
// -1 even if it exists.
int64_t
File_GetSize(const char *name)
{
   if (name == NULL) {
      return -1;
   }
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, name, FILEIO_ACCESS_READ, FILEIO_OPEN) != FILEIO_SUCCESS) {
      return -1;
   }
   int64_t size = FileIO_GetSize(&fd);
   FileIO_Close(&fd);
   return size;
}

int64_t
File_SizeOfPath(const char *name)
{
   return File_GetSize(name);
}

int64_t
File_GetModTime(const char *fileName)
{
   struct stat st;
   return fileName != NULL && stat(fileName, &st) == 0 ? (int64_t)st.st_mtime : -1;
}

char *
File_GetModTimeString(const char *fileName)
{
   int64_t t = File_GetModTime(fileName);
   return t == -1 ? NULL : TimeUtil_GetTimeFormat(t, TRUE, TRUE);
}

/* statfs of the path or of its nearest existing ancestor. */
static Bool
GetFileStats(const char *fileName, struct statfs *sfs)
{
   char *full = File_FullPath(fileName);
   if (full == NULL) {
      return FALSE;
   }
   std::string path(full);
   free(full);
   for (;;) {
      if (statfs(path.c_str(), sfs) == 0) {
         return TRUE;
      }
      // Only a missing path leads to its parent; other errors end the search. For "/mnt/new/f"
      // with only "/mnt" present, the tries are "/mnt/new/f", "/mnt/new" and "/mnt". The test for
      // "/" guarantees an end.
      if (errno != ENOENT || path == "/") {
         return FALSE;
      }
      size_t slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
   }
}

int64_t
File_GetFreeSpace(const char *fileName)
{
   struct statfs sfs;
   if (!GetFileStats(fileName, &sfs)) {
      Warning("File_GetFreeSpace: Couldn't statfs\n");
      return -1;
   }
   // f_bavail counts the blocks open to unprivileged users, so reserved blocks are left out, while
   // File_GetCapacity counts all blocks. Both factors are widened first: 2,000,000 blocks of 4096
   // bytes are 8,192,000,000, too many for 32 bits.
   return (int64_t)sfs.f_bavail * (int64_t)sfs.f_bsize;
}

int64_t
File_GetCapacity(const char *fileName)
{
   struct statfs sfs;
   if (!GetFileStats(fileName, &sfs)) {
      Warning("File_GetCapacity: Couldn't statfs\n");
      return -1;
   }
   return (int64_t)sfs.f_blocks * (int64_t)sfs.f_bsize;
}

// Returns the device name from the mount table for the nearest mount point at or above the file,
// or NULL. The file must exist, since realpath has to resolve it. The caller frees the result.
char *
File_GetUniqueFileSystemID(const char *fileName)
{
   char resolved[PATH_MAX];
   if (fileName == NULL || realpath(fileName, resolved) == NULL) {
      return NULL;
   }
   FILE *mtab = setmntent("/etc/mtab", "r");
   if (mtab == NULL) {
      return NULL;
   }
   struct Mount {
      std::string dev, dir;
   };
   std::vector<Mount> mounts;
   struct mntent *m;
   while ((m = getmntent(mtab)) != NULL) {
      char r[PATH_MAX];
      // Strings are copied because getmntent reuses its storage on the next call. Mount points are
      // resolved so that they compare equal to the resolved probe.
      mounts.push_back({ m->mnt_fsname, realpath(m->mnt_dir, r) != NULL ? r : m->mnt_dir });
   }
   endmntent(mtab);

   std::string path(resolved);
   while (!path.empty()) {
      std::string probe = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1)
                                                                : path;
      char r[PATH_MAX];
      if (realpath(probe.c_str(), r) != NULL) {
         probe = r;
      }
      /* The last mount of a point is the one in effect. */
      for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
         if (it->dir == probe) {
            return Util_SafeStrdup(it->dev.c_str());
         }
      }
      if (path == "/") {
         break;
      }
      // Steps over a trailing slash so that each round drops one component: "/a/b/f" becomes
      // "/a/b/", then "/a/", then "/", where the loop stops after a last comparison.
      size_t cut = path.size() > 1 && path.back() == '/' ? path.size() - 2 : path.size() - 1;
      size_t slash = path.find_last_of('/', cut);
      if (slash == std::string::npos) {
         break;
      }
      path = path.substr(0, slash + 1);
   }
   return NULL;
}

// Equal strings count as the same file even if nothing exists there. Otherwise links are followed
// and the inode numbers compared; as these are unique only within one file system, the file system
// IDs must match too. An ID that cannot be found gives FALSE.
Bool
File_IsSameFile(const char *path1, const char *path2)
{
   if (strcmp(path1, path2) == 0) {
      return TRUE;
   }
   struct stat st1, st2;
   if (stat(path1, &st1) != 0 || stat(path2, &st2) != 0 || st1.st_ino != st2.st_ino) {
      return FALSE;
   }
   char *id1 = File_GetUniqueFileSystemID(path1);
   char *id2 = File_GetUniqueFileSystemID(path2);
   Bool same = id1 != NULL && id2 != NULL && strcmp(id1, id2) == 0;
   free(id1);
   free(id2);
   return same;
}

static Bool
FilePosixCreateLargeFile(const std::string &dir)
{
   std::string tag = dir + "/.vmBigFileTest";
   char *name = NULL;
   int posix = File_MakeTemp(tag.c_str(), &name);
   if (posix < 0) {
      return FALSE;
   }
   FileIODescriptor fd = FileIO_CreateFDPosix(posix, O_WRONLY);
   struct sigaction ign, old;
   memset(&ign, 0, sizeof ign);
   ign.sa_handler = SIG_IGN;
   ign.sa_flags = SA_RESTART;
   Bool ok = FALSE;
   // Writing past the process's file size limit raises SIGXFSZ, which by default kills the
   // process. While it is ignored, the write just fails. The setting is process-wide, so the old
   // one is put back right after the test.
   if (sigaction(SIGXFSZ, &ign, &old) != 0) {
      Warning("FileIOPosix: Unable to ignore SIGXFSZ\n");
   } else {
      // 0x80000000 is 2147483648, one more than the largest signed 32-bit offset. A single byte
      // written there proves large offsets work, and where sparse files are supported it takes
      // hardly any disk space.
      if (FileIO_Seek(&fd, 0x80000000LL, FILEIO_SEEK_BEGIN) == 0x80000000LL) {
         uint8_t byte = 0xA5;
         size_t written = 0;
         FileIO_Write(&fd, &byte, 1, &written);
         ok = written == 1;
      }
      sigaction(SIGXFSZ, &old, NULL);
   }
   FileIO_Close(&fd);
   File_Unlink(name);
   free(name);
   return ok;
}

// Judges the directory holding the path, so the file itself need not exist but its directory must.
// Known file system types are answered at once; others are probed with a temporary file, so a
// directory that cannot be written gives FALSE.
Bool
File_SupportsLargeFiles(const char *filePath)
{
   char *full = File_FullPath(filePath);
   if (full == NULL) {
      return FALSE;
   }
   std::string dir;
   const char *slash = strrchr(full, '/');
   if (slash != NULL) {
      // For "/f" the slash is the first character and the directory would come out empty, hence
      // the special case for "/".
      dir = slash == full ? "/" : std::string(full, (size_t)(slash - full));
   } else {
      char *cwd = File_Cwd(NULL);
      dir = cwd != NULL ? cwd : ".";
      free(cwd);
   }
   free(full);

   struct statfs sfs;
   if (statfs(dir.c_str(), &sfs) != 0) {
      return FALSE;
   }
   switch ((uint32_t)sfs.f_type) {
   case FILE_FS_MSDOS:
   case FILE_FS_EXT:
      return FALSE;
   case FILE_FS_MAGIC_2FABF15E:
      return TRUE;
   default:
      return FilePosixCreateLargeFile(dir);
   }
}
