/*
 * Path-level file services: existence and type tests, splitting and
 * completing names, temporary files, copy/rename/replace with user-visible
 * messages, directories, sizes and times, and facts about the file system
 * that holds a path.
 *
 * Paths are byte strings with '/' as the only separator; there are no
 * volumes, so the volume part of a split name is always "".  Returned
 * strings are newly allocated and belong to the caller (free()).
 * Deleting never follows symbolic links: a link is removed as a name.
 */
#ifndef QARSEN_FILE_FILE_H
#define QARSEN_FILE_FILE_H

#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

#include "misc/basicTypes.h"
#include "file/fileIO.h"

#define FILE_SEARCHPATHTOKEN ";"

/* Existence and type. */
Bool File_Exists(const char *name);
mode_t FileGetType(const char *name);            /* S_IFMT bits, 0 when stat fails */
Bool File_IsDirectory(const char *name);
Bool File_IsFile(const char *name);
Bool File_IsFullPath(const char *fileName);
Bool File_IsRemote(const char *fileName);
Bool File_IsSymLink(const char *name);           /* lstat: the name itself is a link */

/* Names. */
void File_SplitName(const char *pathname, char **volume, char **directory, char **base);
void File_GetPathName(const char *fullpath, char **pathname, char **base);
char *File_FullPath(const char *fileName);
char *File_Cwd(const char *drive);
char *File_ReplaceExtension(const char *pathName, const char *newExtension,
                            uint32_t numExtensions, ...);
Bool File_FindFileInSearchPath(const char *fileIn, const char *searchPath,
                               const char *cwd, char **result);

/* Temporary files: created O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600. */
int File_MakeTempInDir(const char *dir, const char *fileName, char **presult);
int File_MakeTemp(const char *tag, char **presult);
char *File_GetTmpDir(Bool useConf);
char *FileTryDir(const char *dirName);
Bool File_IsWritableDir(const char *dirName);
Bool FileIsGroupsMember(gid_t gid);

/* Copying, renaming, replacing.  prompt/dstDispose: -1 ask, 0 retry, 1 overwrite, 2 cancel. */
FileIOResult File_CreatePrompt(FileIODescriptor *file, const char *name, int access, int prompt);
Bool File_CopyFromFdToFd(FileIODescriptor src, FileIODescriptor dst);
Bool File_CopyFromFdToName(FileIODescriptor src, const char *dstName, int dstDispose);
Bool File_CopyFromNameToName(const char *srcName, const char *dstName, int dstDispose);
Bool File_Rename(const char *src, const char *dst);   /* copy-and-delete only across file systems */
Bool File_Replace(const char *oldFile, const char *newFile);

/*
 * Writing a whole file safely: File_SafeWriteOpen gives a descriptor for the
 * new contents, File_SafeWriteCommit flushes them and renames them over the
 * target, File_SafeWriteAbort drops them.  The target is never seen part
 * written; a symbolic link at it is written through.  It keeps its
 * permission bits; a new file gets `mode` less the umask.  Each open first
 * removes the temporaries a dead writer of the same target left behind.
 * Failures return -1 or a result other than OK with errno set; Commit
 * releases `w` whatever its result.
 */
typedef struct FileSafeWrite {
   int fd;                          /* the new contents go here */
   int dirFd;                       /* the target's directory; names are relative to it */
   Bool unnamed;                    /* fd has no name yet (O_TMPFILE) */
   char base[NAME_MAX + 1];         /* the target's last component */
   char tmpName[NAME_MAX + 1];      /* "<base>.tmp<pid>-<n>" once it has a name, else "" */
} FileSafeWrite;

typedef enum FileSafeWriteResult {
   FILE_SAFEWRITE_OK,
   FILE_SAFEWRITE_SYNC_FAILED,      /* flushing or closing the new contents */
   FILE_SAFEWRITE_RENAME_FAILED,    /* putting them in place */
   FILE_SAFEWRITE_REFUSED,          /* the caller's last check said no: the target as it was */
} FileSafeWriteResult;

int File_SafeWriteOpen(const char *target, mode_t mode, FileSafeWrite *w);
/* The same, but a symbolic link at target is replaced by the new file, its own target untouched. */
int File_SafeWriteOpenNoFollow(const char *target, mode_t mode, FileSafeWrite *w);
FileSafeWriteResult File_SafeWriteCommit(FileSafeWrite *w);
/*
 * The same, with a last look at the target: ready(data) runs once the new
 * contents are flushed, right before they go in place; FALSE drops them.
 */
FileSafeWriteResult File_SafeWriteCommitIf(FileSafeWrite *w, Bool (*ready)(void *data),
                                           void *data);
void File_SafeWriteAbort(FileSafeWrite *w);
void FileSafeWriteUseUnnamed(Bool use);   /* tests: FALSE takes the named path */

/* Deleting (names only; links are never followed). */
int File_Unlink(const char *name);
int File_UnlinkIfExists(const char *name);
Bool File_CreateDirectory(const char *pathName);
Bool File_DeleteEmptyDirectory(const char *pathName);
int File_ListDirectory(const char *pathName, char ***ids);
Bool File_DeleteDirectoryTree(const char *path);

/* Sizes, times, file systems. */
int64_t File_GetSize(const char *name);
int64_t File_SizeOfPath(const char *name);
int64_t File_GetModTime(const char *fileName);
char *File_GetModTimeString(const char *fileName);
int64_t File_GetFreeSpace(const char *fileName);
int64_t File_GetCapacity(const char *fileName);
char *File_GetUniqueFileSystemID(const char *fileName);
Bool File_IsSameFile(const char *path1, const char *path2);
Bool File_SupportsLargeFiles(const char *filePath);

/* File-system magic numbers known to this layer (statfs f_type). */
#define FILE_FS_NFS       0x6969
#define FILE_FS_SMB       0x517B
#define FILE_FS_CIFS      0xFF534D42
#define FILE_FS_SMB2      0xFE534D42
#define FILE_FS_MSDOS     0x4D44
#define FILE_FS_EXT       0x137D
#define FILE_FS_MAGIC_2FABF15E 0x2FABF15E

#endif
