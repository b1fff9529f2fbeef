/*
 * Loading a VM configuration file into its Tarn subtrees and writing the
 * subtrees back: the configuration kind of the file binding.  An update
 * merges the tree into the file as it is on disk and writes only when an
 * entry changed, so unchanged files keep their bytes and modification time.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "file/file.h"
#include "misc/dynbuf.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tarnvmcfg/rwCfg.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "tarnvmcfg/tarnHostSettings.h"
#include "tarnvmcfg/tarnPrefFile.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "user/msg.h"
#include "user/sha1.h"

namespace {

// Ties a dictionary to a scope, so each early return below frees it. Creation can fail, so users
// test dict for NULL before the first call on it. The holder owns the pointer and must not be
// copied, since two copies would free the same dictionary twice.
struct DictHolder {
   Dictionary *dict = Dictionary_Create();
   ~DictHolder() { Dictionary_Free(dict); }
};

}

/* Moves the pending message text into *errMsg; -7 when the copy fails. */
static TarnRet
TakeMessage(char **errMsg, TarnRet ret)
{
   // The pending text is fetched and cleared even when errMsg is NULL, so a message nobody asked
   // for does not turn up in a later call's error. An empty text leaves *errMsg as the caller set
   // it.
   const char *text = Msg_GetMessagesAndReset();
   if (errMsg != NULL && text != NULL && *text != '\0') {
      *errMsg = strdup(text);
      // A failed copy replaces the caller's ret, so a caller that sees the original code with no
      // text knows there was no message, not that memory ran out.
      if (*errMsg == NULL) {
         return TARN_E_NO_MEMORY;
      }
   }
   return ret;
}

// Called with the file's path in a checked update, after the file was loaded and compared and
// before the tree is merged into it. A change made to the file from here is what StillAsRead has
// to detect. Unchecked updates never call it.
void (*tarnVmCfgCheckedReadHook)(const char *path) = NULL;

// SHA1Final writes SHA1_HASH_LEN bytes straight into arrays sized by TARNVMCFG_DIGEST_LEN, so a
// mismatch between the two has to stop the build.
static_assert(TARNVMCFG_DIGEST_LEN == SHA1_HASH_LEN, "the digest is a SHA-1");

// Hashes the file in 8192-byte pieces, so its size does not matter for memory. FALSE means the
// file could not be opened or read to its end; digest must not be used then, though it may already
// have been filled.
Bool
TarnVmCfg_FileDigest(const char *path, unsigned char digest[TARNVMCFG_DIGEST_LEN])
{
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   SHA1_CTX sha;
   SHA1Init(&sha);
   unsigned char buf[8192];
   ssize_t n;
   // A read interrupted by a signal returns -1 with EINTR and is simply tried again. The loop ends
   // with n at 0 for end of file or at -1 for a real error, and the return value below depends on
   // that last n.
   while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
         SHA1Update(&sha, buf, (size_t)n);
      }
   }
   close(fd);
   SHA1Final(digest, &sha);
   return n == 0;
}

namespace {

/*
 * A checked update of a file other programs may change: the bytes it
 * compares with what the tree was read from are the bytes it merges into,
 * and the file it replaces must still hold them.
 */
struct UpdateCheck {
   // Borrowed from the caller, as is expect; both must outlive the update.
   const char *path;
   Bool lockHeld;                /* the caller holds the file's write lock */
   // NULL means the caller has no earlier digest to hold the file to. The update still records
   // what it read and still refuses to replace a file that changed after that.
   const unsigned char *expect;  /* the digest the file must have, or NULL */
   Bool present;                 /* the file was there and read */
   unsigned char read[TARNVMCFG_DIGEST_LEN];   /* the digest of what was read */
   // Lets the update tell a refusal from a failed write: Dictionary_WriteIf reports FALSE for
   // both, and this flag turns the first into TARN_E_STALE.
   Bool changed;                 /* refused: another program's change */
};

/* Releases the write lock a checked update took, however it ends. */
struct UpdateLock {
   // Stays null until the lock was really obtained, so a return before that, or with the lock held
   // by the caller, releases nothing. The string is borrowed and must live as long as this object.
   const char *path = nullptr;
   ~UpdateLock()
   {
      if (path != nullptr) {
         TarnVmCfgUnlockFile(path, FALSE);
      }
   }
};

}

/* Ready to replace the file: it still holds what the update read (or is still not there). */
static Bool
StillAsRead(void *data)
{
   // Dictionary_WriteIf takes a plain callback with a void pointer, and the update passes its
   // UpdateCheck through it.
   UpdateCheck *check = (UpdateCheck *)data;
   unsigned char now[TARNVMCFG_DIGEST_LEN];
   // Two cases: a file that was read must hash to the same digest again, and one that was absent
   // must still be absent. A file that can no longer be read gives no digest and so counts as
   // changed, which errs towards not writing.
   Bool same = check->present ? TarnVmCfg_FileDigest(check->path, now) &&
                                   memcmp(now, check->read, sizeof now) == 0
                              : !File_Exists(check->path);
   if (!same) {
      Log("TarnVmCfg_UpdateFile: %s was changed by another program while it was updated: not "
          "written\n", check->path);
      check->changed = TRUE;
   }
   return same;
}

/* Dictionary_Load, through check when given: the digest of exactly the bytes loaded. */
static Bool
LoadChecked(Dictionary *dict, const char *path, UpdateCheck *check)
{
   // An unchecked update needs no digest and takes the plain load, so it does not keep a second
   // copy of the file's text in memory.
   if (check == NULL) {
      return Dictionary_Load(dict, path, 0);
   }
   DynBuf bytes;
   DynBuf_Init(&bytes);
   // The bytes come from the load itself rather than from a second read of the path. Hashing the
   // file separately could describe a different content from the one merged, if another program
   // wrote it in between.
   check->present = Dictionary_LoadKeep(dict, path, 0, &bytes);
   SHA1_CTX sha;
   SHA1Init(&sha);
   SHA1Update(&sha, (const unsigned char *)DynBuf_Get(&bytes), DynBuf_GetSize(&bytes));
   // When nothing was loaded this is just the digest of no bytes; present is FALSE then, and code
   // that uses read looks at present first.
   SHA1Final(check->read, &sha);
   /* The plain text may hold secrets the dictionary keeps to itself. */
   if (DynBuf_GetSize(&bytes) > 0) {
      memset(DynBuf_Get(&bytes), 0, DynBuf_GetSize(&bytes));
   }
   // Frees the copied text, which is why the clearing has to come before it.
   DynBuf_Destroy(&bytes);
   return check->present;
}

/*
 * Loads and unlocks the file an update rewrites.  One that does not load is
 * logged; unless mustLoad, a missing file is taken as empty (the update
 * creates it), while one that is there is refused with -58: written anew
 * it would lose every entry the tree does not hold.  With mustLoad any file
 * that does not load gives -3, its message naming the file.  A checked
 * update whose file does not hold what it expects is refused with -20.
 */
static TarnRet
LoadForUpdate(Dictionary *dict, const char *path, Bool mustLoad,
              struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
              UpdateCheck *check, char **errMsg)
{
   // A load failure splits three ways from here: an error naming the file under mustLoad, a
   // refusal when the file exists but is unreadable, and an empty dictionary when there is no
   // file.
   if (!LoadChecked(dict, path, check)) {
      struct stat st;
      // Only ENOENT counts as missing. With any other stat error, such as a directory that may not
      // be searched, the file might exist, so it is treated as present and the update is refused
      // rather than starting from empty.
      Bool missing = stat(path, &st) != 0 && errno == ENOENT;
      // The text is copied into a string because it is used twice, in the log and in the new
      // message. Fetching it also empties the pending messages, so the message appended below
      // stands alone.
      std::string why = Msg_GetMessagesAndReset();
      Log("TarnVmCfg_UpdateFile: Could not load dictionary file %s: %s\n", path, why.c_str());
      if (mustLoad) {
         if (missing) {
            Msg_Append("@&!*@*@(msg.tarnvmcfg.notFound)The configuration file %s was not found.",
                       path);
         } else {
            Msg_Append("@&!*@*@(msg.tarnvmcfg.notLoaded)The file %s could not be loaded and was "
                       "not written: %s", path, why.c_str());
         }
         // The code is the same whether the file is missing or just does not load; only the
         // message text tells the two apart.
         return TakeMessage(errMsg, TARN_E_FILE_NOT_FOUND);
      }
      if (!missing) {
         Msg_Append("@&!*@*@(msg.tarnvmcfg.notLoaded)The file %s could not be loaded and was "
                    "not written: %s", path, why.c_str());
         return TakeMessage(errMsg, TARN_E_RYX_CORRUPT);
      }
      // Drops whatever the failed load may have put into the dictionary, so that the new file is
      // built from the tree alone.
      Dictionary_Clear(dict);
   }
   // An expected digest can only be met by a file that exists, so a file deleted since the tree
   // was read is stale too and is not created again. With mustLoad FALSE this is the test that
   // catches the deletion.
   if (check != NULL && check->expect != NULL &&
       (!check->present || memcmp(check->read, check->expect, sizeof check->read) != 0)) {
      Log("TarnVmCfg_UpdateFile: %s is not the file the tree was read from: not written\n",
          path);
      check->changed = TRUE;
      return TARN_E_STALE;
   }
   // Comes after the staleness test, so a file that is going to be refused anyway does not ask for
   // keys.
   if (!Dictionary_Unlock(dict, klState, userRing, 0)) {
      return TARN_E_KEY_NEEDED;
   }
   return TARN_S_OK;
}

// Loads one VM configuration: the typed values go to valPath and, if rawValPath is given, the
// file's own entries go there as a plain list. The typed read runs first, and a failure in it
// means the raw list is not filled. cfgVersion and hwVersion are written through unconditionally
// once the file proves to be a VM configuration, so neither may be NULL.
static TarnRet
TarnVmCfgLoadFile(TarnCtx *ctx, TarnVmCfgFileType fileType, const char *filePath,
                  struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                  const char *valPath, const char *rawValPath, int32_t *cfgVersion,
                  int32_t *hwVersion, char **errMsg)
{
   // Only the VM configuration kind has this layout; the user files go through
   // TarnVmCfgLoadUserKind.
   if (fileType != TARNVMCFG_FILE_CFG) {
      NOT_IMPLEMENTED();
   }
   if (filePath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!Dictionary_Load(h.dict, filePath, 0)) {
      // A missing file ends here as well, with the same code as a damaged one. Unlike an update, a
      // load has nothing to create.
      return TakeMessage(errMsg, TARN_E_RYX_CORRUPT);
   }
   if (!Dictionary_Unlock(h.dict, klState, userRing, 0)) {
      return TARN_E_KEY_NEEDED;
   }
   /*
    * The typed read gives entries types, after which they iterate as
    * normalised text ("true" for "TRUE"); the raw list mirrors the file's
    * own text, so that writing it back leaves unchanged lines alone.
    */
   DictHolder raw;
   if (rawValPath != NULL) {
      if (raw.dict == NULL) {
         return TARN_E_NO_MEMORY;
      }
      // The copy has to be made before the first typed accessor touches h.dict, here the version
      // reads further down. Taken later, it would already show the normalised text.
      Dictionary_Update(raw.dict, h.dict);
   }
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, h.dict);
   TarnVmCfgPathGuard saver(ctx);
   if (saver.Result() < 0) {
      return saver.Result();
   }
   ASSERT(valPath != NULL);
   // The presence of this entry is what marks a file as a VM configuration. It must be tested
   // separately, because the read that follows would quietly give its default of 1 for a file
   // without the entry.
   if (cfgIf.NotSet(cfgIf.cfgCtx, "config.version")) {
      if (errMsg != NULL) {
         *errMsg = Msg_Format("@&!*@*@(msg.tarnvmcfg.notAVM)\"%s\" is not a valid virtual "
                              "machine configuration file", filePath);
      }
      return TARN_E_RYX_CORRUPT;
   }
   *cfgVersion = cfgIf.GetLong(cfgIf.cfgCtx, 1, "config.version");
   // A file with a version below 8 but a snapshot.version above 1 is read as version 8. For
   // example, config.version 6 with snapshot.version 2 gives 8, while 6 with snapshot.version 1,
   // or with no such entry, stays 6. The cast turns a negative version into a very large number,
   // which is left alone.
   if ((uint32_t)*cfgVersion < 8 && cfgIf.GetLong(cfgIf.cfgCtx, 1, "snapshot.version") > 1) {
      *cfgVersion = 8;
   }
   *hwVersion = cfgIf.GetLong(cfgIf.cfgCtx, 1, "virtualHW.version");
   // The current path moves to valPath here, and rawValPath is applied later from wherever it then
   // stands. Callers should pass absolute paths, as TarnVmCfg_LoadConfigFile does.
   TarnRet ret = Tarn_SetCurrentPath(ctx, valPath);
   if (ret >= 0) {
      ret = TarnVmCfg_CfgRead(ctx, filePath, &cfgIf, (uint32_t)*cfgVersion,
                              (uint32_t)*hwVersion);
   }
   if (ret >= 0 && rawValPath != NULL) {
      CfgInterface rawIf;
      // The raw list reads from the copy taken before the typed read, not from h.dict.
      InitCfgInterface(&rawIf, raw.dict);
      ret = Tarn_SetCurrentPath(ctx, rawValPath);
      if (ret >= 0) {
         ret = TarnVmCfg_CfgReadRaw(ctx, &rawIf);
      }
   }
   return ret;
}

// Both versions are cleared first, so a load that fails before reaching them hands back 0 and 0
// and not the caller's old numbers.
TarnRet
TarnVmCfg_LoadConfigFileEx(TarnCtx *ctx, const char *fileName, struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, const char *valPath,
                           const char *rawValPath, int32_t *cfgVersion, int32_t *hwVersion,
                           char **errMsg)
{
   *cfgVersion = 0;
   *hwVersion = 0;
   return TarnVmCfgLoadFile(ctx, TARNVMCFG_FILE_CFG, fileName, klState, userRing, valPath,
                            rawValPath, cfgVersion, hwVersion, errMsg);
}

// Loads a VM's file into its own subtree: typed values under ryx/cfgState/val, raw entries under
// ryx/rawCfgState/val. Both versions are then stored beside them, where TarnVmCfgUpdateRequest
// reads them back for a later write.
TarnRet
TarnVmCfg_LoadConfigFile(TarnCtx *ctx, const char *vmPath, const char *fileName,
                         struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                         char **errMsg)
{
   int32_t cfgVersion = 1;
   int32_t hwVersion = 1;
   TarnVmCfgPathGuard saver(ctx);
   if (saver.Result() < 0) {
      return saver.Result();
   }
   char valPath[TARN_PATH_SIZE];
   char rawValPath[TARN_PATH_SIZE];
   char vmAbs[TARN_PATH_SIZE];
   // Everything after this is built on the absolute form, since a relative vmPath would mean
   // something else once the current path moves.
   TarnRet ret = Tarn_GetAbsPath(ctx, vmPath, vmAbs);
   if (ret >= 0) ret = TarnUtil_GetAbsPath(vmAbs, "ryx/cfgState/val", valPath);
   if (ret >= 0) ret = TarnUtil_GetAbsPath(vmAbs, "ryx/rawCfgState/val", rawValPath);
   if (ret >= 0) {
      ret = TarnVmCfg_LoadConfigFileEx(ctx, fileName, klState, userRing, valPath, rawValPath,
                                       &cfgVersion, &hwVersion, errMsg);
   }
   // The versions are stored only after a successful load, so a failed one does not overwrite the
   // numbers of the previous load.
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, vmAbs);
   if (ret >= 0) ret = Tarn_SetInt(ctx, "ryx/cfgVersion", cfgVersion);
   if (ret >= 0) ret = Tarn_SetInt(ctx, "ryx/hwVersion", hwVersion);
   return ret;
}

/*
 * The host services write VM files as a privileged user: a link planted at
 * the path must not redirect that write to a file of someone else's.
 */
static Bool
IsSymlink(const char *path)
{
   // lstat looks at the name itself, where stat would follow the link and report on its target. A
   // path that does not exist is not a link, so a file about to be created passes.
   struct stat st;
   return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// The common path of all configuration writes: lock if checked, load what is on disk, merge one of
// the two trees into it, and replace the file if an entry changed. A NULL check leaves out the
// lock, the digest and the comparison before the write. Exactly one of valPath and rawValPath is
// expected.
static TarnRet
TarnVmCfgUpdateFile(TarnCtx *ctx, TarnVmCfgFileType fileType, const char *filePath,
                    Bool mustLoad, struct KeyLocatorState *klState,
                    struct KeySafeUserRing *userRing, const char *valPath,
                    const char *rawValPath, int32_t cfgVersion, int32_t hwVersion,
                    UpdateCheck *check, char **errMsg)
{
   TarnVmCfgPathGuard saver(ctx);
   if (saver.Result() < 0) {
      return saver.Result();
   }
   if (fileType != TARNVMCFG_FILE_CFG) {
      NOT_IMPLEMENTED();
   }
   if (filePath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   // Declared at function level so that the lock lasts through the final write and is released on
   // each return after that.
   UpdateLock lock;
   // The lock is taken before the file is read, so that the load, the merge and the write form one
   // step for other programs that honour it. A caller that already holds it says so through
   // lockHeld, and it is then neither taken nor released here.
   if (check != NULL && !check->lockHeld) {
      if (!TarnVmCfgLockFile(filePath, FALSE)) {
         Msg_Append("@&!*@*@(msg.tarnvmcfg.cantLock)Failed to obtain a write lock on the file %s",
                    filePath);
         return TakeMessage(errMsg, TARN_E_MESSAGE);
      }
      lock.path = filePath;
   }
   TarnRet ret = LoadForUpdate(h.dict, filePath, mustLoad, klState, userRing, check, errMsg);
   if (ret < 0) {
      return ret;
   }
   if (check != NULL && tarnVmCfgCheckedReadHook != NULL) {
      tarnVmCfgCheckedReadHook(filePath);
   }
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, h.dict);
   ASSERT(valPath != NULL || rawValPath != NULL);
   Bool change = FALSE;
   // Zero means the caller has no version to give, and the entry in the file stays as it is.
   // Setting the version does not touch change, so a differing version number is written along
   // with other changes but does not cause a write by itself.
   if (cfgVersion != 0) {
      cfgIf.SetLong(cfgIf.cfgCtx, cfgVersion, "config.version");
   }
   if (hwVersion != 0) {
      cfgIf.SetLong(cfgIf.cfgCtx, hwVersion, "virtualHW.version");
   }
   // The raw list is merged back entry by entry and has no use for the versions, while the typed
   // writer is told both.
   if (rawValPath != NULL) {
      ASSERT(valPath == NULL);
      ret = Tarn_SetCurrentPath(ctx, rawValPath);
      if (ret >= 0) ret = TarnVmCfg_CfgWriteRaw(ctx, &cfgIf, &change);
   } else {
      ret = Tarn_SetCurrentPath(ctx, valPath);
      if (ret >= 0) ret = TarnVmCfg_CfgWrite(ctx, filePath, &cfgIf, (uint32_t)cfgVersion,
                                             (uint32_t)hwVersion, &change);
   }
   // This return is what keeps an unchanged file untouched. The dictionary in memory may hold new
   // version entries at this point; they are dropped with it.
   if (ret < 0 || !change) {
      return ret;
   }
   // Tested only when there is something to write, so an update without changes through a link
   // still succeeds.
   if (IsSymlink(filePath)) {
      Msg_Append("@&!*@*@(msg.tarnvmcfg.symlink)The configuration file %s is a symbolic link "
                 "and was not written", filePath);
      return TakeMessage(errMsg, TARN_E_MESSAGE);
   }
   if (check != NULL ? !Dictionary_WriteIf(h.dict, filePath, StillAsRead, check)
                     : !Dictionary_Write(h.dict, filePath)) {
      // The callback refused the replacement, so this is reported as stale and not as a write
      // error. The caller can then read the file again and retry.
      if (check != NULL && check->changed) {
         return TARN_E_STALE;
      }
      // A failure that left a message gives TARN_E_MESSAGE with the text in errMsg; one without
      // gives the plain TARN_E_FAIL, so TARN_E_MESSAGE always stands for a text that was pending.
      return Msg_Present() ? TakeMessage(errMsg, TARN_E_MESSAGE) : TARN_E_FAIL;
   }
   return ret;
}

// The unchecked update for callers that name the source tree themselves. They pass either typed
// values or a raw list, not both, since each would be merged into the same dictionary.
TarnRet
TarnVmCfg_UpdateConfigFileEx(TarnCtx *ctx, const char *fileName, Bool mustLoad,
                             struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                             const char *valPath, const char *rawValPath, int32_t cfgVersion,
                             int32_t hwVersion, char **errMsg)
{
   ASSERT(valPath == NULL || rawValPath == NULL);
   return TarnVmCfgUpdateFile(ctx, TARNVMCFG_FILE_CFG, fileName, mustLoad, klState, userRing,
                              valPath, rawValPath, cfgVersion, hwVersion, NULL, errMsg);
}

// Turns a pending request under a VM into a file update. The request's path only decides which of
// the two trees is the source; the file name, the versions and the check come from elsewhere.
static TarnRet
TarnVmCfgUpdateRequest(TarnCtx *ctx, const char *vmPath, const char *fileName, Bool mustLoad,
                       struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                       const char *reqPath, UpdateCheck *check, char **errMsg)
{
   int32_t cfgVersion = 1;
   int32_t hwVersion = 1;
   TarnVmCfgPathGuard saver(ctx);
   if (saver.Result() < 0) {
      return saver.Result();
   }
   char vmAbs[TARN_PATH_SIZE], reqAbs[TARN_PATH_SIZE], src[TARN_PATH_SIZE];
   // Both paths are made absolute before the current path moves, and so can be compared as text.
   TarnRet ret = Tarn_GetAbsPath(ctx, vmPath, vmAbs);
   if (ret >= 0) ret = Tarn_GetAbsPath(ctx, reqPath, reqAbs);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, vmAbs);
   if (ret >= 0) ret = Tarn_GetInt(ctx, "ryx/cfgVersion", &cfgVersion);
   if (ret >= 0) ret = Tarn_GetInt(ctx, "ryx/hwVersion", &hwVersion);
   if (ret < 0) {
      return ret;
   }
   size_t vmLen = strlen(vmAbs);
   // The request must belong to this VM. The comparison below steps over vmLen characters of
   // reqAbs, which is only meaningful when they are the VM's own path.
   ASSERT(strncmp(reqAbs, vmAbs, vmLen) == 0);
   // With vmAbs "/vm/#ab/" and reqAbs "/vm/#ab/ryx/cfgState/new/", the text after the first 8
   // characters starts with the 16 characters of "ryx/cfgState/new", so the typed tree is written.
   // Any other request is taken as one for the raw list. This relies on vmAbs ending in a slash.
   Bool converted = strncmp(reqAbs + vmLen, "ryx/cfgState/new", 16) == 0;
   ret = Tarn_SetCurrentPath(ctx, converted ? "ryx/cfgState/new/val" : "ryx/rawCfgState/new/val");
   // The source is passed on in the form Tarn reports for the current path, so it no longer
   // depends on where that path stands.
   if (ret >= 0) ret = Tarn_GetCurrentPath(ctx, src);
   if (ret >= 0) {
      ret = TarnVmCfgUpdateFile(ctx, TARNVMCFG_FILE_CFG, fileName, mustLoad, klState, userRing,
                                converted ? src : NULL, converted ? NULL : src, cfgVersion,
                                hwVersion, check, errMsg);
   }
   return ret;
}

// The plain form: with no check it takes no lock and does not notice a change made by another
// program.
TarnRet
TarnVmCfg_UpdateConfigFile(TarnCtx *ctx, const char *vmPath, const char *fileName,
                           Bool mustLoad, struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, const char *reqPath,
                           char **errMsg)
{
   return TarnVmCfgUpdateRequest(ctx, vmPath, fileName, mustLoad, klState, userRing, reqPath,
                                 NULL, errMsg);
}

// Adds the protection against other writers: expect is the digest of the file the tree was read
// from, or NULL. TARN_E_STALE means nothing was written. lockHeld must be TRUE if the caller
// already holds the write lock.
TarnRet
TarnVmCfg_UpdateConfigFileChecked(TarnCtx *ctx, const char *vmPath, const char *fileName,
                                  Bool mustLoad, Bool lockHeld,
                                  struct KeyLocatorState *klState,
                                  struct KeySafeUserRing *userRing, const char *reqPath,
                                  const unsigned char *expect, char **errMsg)
{
   if (fileName == NULL) {
      return TARN_E_INVALID_ARG;
   }
   // The braces zero the whole structure, so present and changed start as FALSE.
   UpdateCheck check = {};
   check.path = fileName;
   check.lockHeld = lockHeld;
   check.expect = expect;
   return TarnVmCfgUpdateRequest(ctx, vmPath, fileName, mustLoad, klState, userRing, reqPath,
                                 &check, errMsg);
}

/*
 * The user files (preferences, settings, defaults, hints), hashed Tarn
 * paths, deletion and the merged configuration.
 */

static const char *const standardFiles[] = {
   NULL,                                /* TARNVMCFG_FILE_CFG */
   "~/.qarsen/preferences",             /* TARNVMCFG_FILE_PREF */
   "/etc/qarsen-console/config",        /* TARNVMCFG_FILE_SETTINGS */
   "~/.qarsen/config",                  /* TARNVMCFG_FILE_DEFAULTS */
   "~/.qarsen/preferences",             /* TARNVMCFG_FILE_HINTS */
   "/usr/lib/qarsen-console/settings",  /* TARNVMCFG_FILE_INSTALL_SETTINGS */
   "/usr/lib/qarsen-console/config",    /* TARNVMCFG_FILE_INSTALL_CONFIG */
};

// Gives a kind's standard path with its leading ~ expanded, as a string the caller frees. NULL
// means the kind has no standard file or the expansion failed.
char *
TarnVmCfg_GetFilePath(TarnVmCfgFileType fileType)
{
   // The cast makes a negative kind a large number, so one comparison covers both ends of the
   // table. The table is indexed by the enum, and its rows must stay in the enum's order.
   if ((unsigned)fileType >= ARRAYSIZE(standardFiles) || standardFiles[fileType] == NULL) {
      return NULL;
   }
   /* The host settings are the preferences' host defaults, with the same override. */
   const char *env = fileType == TARNVMCFG_FILE_SETTINGS ? getenv("QARSEN_HOST_CONFIG") : NULL;
   // An override that is set but empty counts as not set, and the standard path is used.
   return Util_ExpandString(env != NULL && env[0] != '\0' ? env : standardFiles[fileType]);
}

/* SHA-1 of a then b; the first 8 digest bytes as a little-endian number. */
static char *
TarnVmCfgHashTwoStrings(const char *a, const char *b)
{
   SHA1_CTX sha;
   unsigned char digest[SHA1_HASH_LEN];
   SHA1Init(&sha);
   // A NULL string adds nothing to the hash, so a path hashed with a NULL hostId gives the same
   // key as the path alone.
   if (a != NULL) SHA1Update(&sha, (const unsigned char *)a, strlen(a));
   if (b != NULL) SHA1Update(&sha, (const unsigned char *)b, strlen(b));
   SHA1Final(digest, &sha);
   uint64_t key = 0;
   // Starting at the eighth byte puts digest[0] in the lowest place. Digest bytes 01 02 03 04 05
   // 06 07 08 give the key "0807060504030201". These keys name Tarn nodes, so the byte order and
   // the 16-digit padding must not change.
   for (int i = 7; i >= 0; i--) {
      key = key << 8 | digest[i];
   }
   return Str_Asprintf(NULL, "%.16llx", (unsigned long long)key);
}

// Hashes the path exactly as given. Use TarnVmCfg_HashConfigFile when different spellings of one
// file should lead to the same key.
char *
TarnVmCfg_HashPath(const char *path, const char *hostId)
{
   return TarnVmCfgHashTwoStrings(path, hostId);
}

char *
TarnVmCfg_HashConfigFile(const char *configPath, const char *hostId)
{
   if (configPath == NULL) {
      return NULL;
   }
   // Resolving the path first lets a relative name or one through a link give the same key as the
   // direct one. When it cannot be resolved, the text is hashed as it stands, so the key may
   // differ from the one the same file gets later.
   char *canon = Util_GetCanonicalPath(configPath);
   if (canon == NULL) {
      Log("TarnVmCfg_HashConfigFile: using input path in place of canonical path\n");
   }
   char *key = TarnVmCfgHashTwoStrings(canon != NULL ? canon : configPath, hostId);
   free(canon);
   return key;
}

// Builds the node path for a VM, project or hotfix file. fmt must hold exactly one %s, for the
// key, and out must have room for TARN_PATH_SIZE bytes.
static TarnRet
TarnVmCfgHashedPath(const char *fmt, const char *file, const char *hostId, char *out)
{
   // Caught here because the hash function also answers NULL for a NULL path, which would then be
   // reported as lack of memory.
   if (file == NULL) {
      return TARN_E_INVALID_ARG;
   }
   char *key = TarnVmCfg_HashConfigFile(file, hostId);
   if (key == NULL) {
      return TARN_E_NO_MEMORY;
   }
   Str_Sprintf(out, TARN_PATH_SIZE, fmt, key);
   free(key);
   return TARN_S_OK;
}

TarnRet
TarnVmCfg_GetVmPath(const char *configFile, const char *hostId, char *vmPath)
{
   return TarnVmCfgHashedPath("/vm/#%s/", configFile, hostId, vmPath);
}

TarnRet
TarnVmCfg_GetProjPath(const char *projFile, const char *hostId, char *projPath)
{
   return TarnVmCfgHashedPath("/proj/#%s/", projFile, hostId, projPath);
}

TarnRet
TarnVmCfg_GetHotfixPath(const char *hotfixFile, const char *hostId, char *hotfixPath)
{
   return TarnVmCfgHashedPath("/hotfix/#%s/", hotfixFile, hostId, hotfixPath);
}

// The host's node depends on hostId alone; no file is involved and so no path is resolved.
TarnRet
TarnVmCfg_GetHostPath(const char *hostId, char *hostPath)
{
   char *key = TarnVmCfgHashTwoStrings(hostId, NULL);
   ASSERT_MEM_ALLOC(key);
   Str_Sprintf(hostPath, TARN_PATH_SIZE, "/host2/#%s/", key);
   free(key);
   return TARN_S_OK;
}

namespace {

// Carries the context into the iteration callback and the first error out of it, since the
// callback itself returns nothing.
struct HintsIter {
   TarnCtx *ctx;
   TarnRet ret;
};

// Owns one malloc'd string for a scope. Handing s to someone who keeps it would need s set to null
// first.
struct FreeStr {
   char *s = nullptr;
   ~FreeStr() { free(s); }
};

}

static void
TarnVmCfgHintsReadIterCb(const char *name, const char *value, int index, void *data)
{
   (void)index;
   HintsIter *it = (HintsIter *)data;
   // After the first error the remaining entries pass by without effect, as the iteration cannot
   // be stopped from here. The dot is part of the prefix, so "hints.hideAll" is not taken for a
   // hint.
   if (it->ret < 0 || strncasecmp(name, "hint.", 5) != 0) {
      return;
   }
   char elem[TARN_PATH_SIZE];
   // Tarn picks the index of the new element and returns its path in elem, which then becomes the
   // current path for the two values.
   TarnRet ret = Tarn_NewArrayIndex(it->ctx, "hint/#", elem);
   if (ret >= 0) ret = Tarn_SetCurrentPath(it->ctx, elem);
   if (ret < 0) {
      it->ret = ret;
      return;
   }
   // The id is the name without its 5-character prefix: "hint.foo" is stored as "foo".
   ret = Tarn_Set(it->ctx, "id", name + 5);
   if (ret >= 0) {
      // Only "true", in any case, enables the hint; any other text, or no value, disables it.
      ret = Tarn_SetBool(it->ctx, "enabled", value != NULL && strcasecmp(value, "true") == 0);
   }
   // The element lies two levels down, the array and its index, so this returns to where the next
   // callback expects to start. It runs even when a value could not be set, and the earlier error
   // is the one kept.
   TarnRet up = Tarn_SetCurrentPath(it->ctx, "../..");
   it->ret = ret < 0 ? ret : up;
}

static TarnRet
TarnVmCfgReadHints(TarnCtx *ctx, CfgInterface *cfgIf)
{
   TarnRet ret = TarnVmCfgGetBool(ctx, "hideAll", cfgIf, "hints.hideAll", FALSE);
   // The old list goes first, since the callback only appends; without this a second load would
   // list each hint twice.
   if (ret >= 0) ret = Tarn_Unset(ctx, "hint");
   if (ret < 0) {
      return ret;
   }
   HintsIter it = { ctx, TARN_S_OK };
   cfgIf->Iterate(cfgIf->cfgCtx, TarnVmCfgHintsReadIterCb, &it, FALSE);
   return it.ret;
}

// Gathers the names only, leaving the dictionary untouched while it is being walked.
static void
TarnVmCfgCollectHintsCb(const char *name, const char *value, int index, void *data)
{
   (void)value;
   (void)index;
   if (strncasecmp(name, "hint.", 5) == 0) {
      ((std::vector<std::string> *)data)->push_back(name);
   }
}

/*
 * Every hint entry back to enabled.  Matched without regard to case, as
 * the load matches them, so that no hint the tree showed escapes a reset.
 */
static void
TarnVmCfgResetHints(CfgInterface *cfgIf)
{
   std::vector<std::string> names;
   // Names are collected first and set afterwards, because setting entries during the iteration
   // would change the table under it.
   cfgIf->Iterate(cfgIf->cfgCtx, TarnVmCfgCollectHintsCb, &names, FALSE);
   for (const std::string &name : names) {
      cfgIf->SetBool(cfgIf->cfgCtx, TRUE, name.c_str());
   }
}

/* Ends with 1 once every element was seen; elements without an id are skipped. */
static TarnRet
TarnVmCfgWriteHints(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   char cur[TARN_PATH_SIZE];
   char elem[TARN_PATH_SIZE];
   char elemAbs[TARN_PATH_SIZE];
   TarnRet ret = TarnVmCfgSetBool(ctx, "hideAll", cfgIf, "hints.hideAll", FALSE, change);
   // Remembered so that each round can return here: the element paths are used relative to this
   // place.
   if (ret >= 0) ret = Tarn_GetCurrentPath(ctx, cur);
   // The first search starts from the bare array name; after that each search continues from the
   // element found last. from then points into elem, which is both the input and the output of the
   // call.
   const char *from = "hint/#";
   while (ret >= 0) {
      TarnRet sib = Tarn_GetNextSibling(ctx, from, elem);
      if (sib != TARN_S_OK) {
         // Running out of elements, whether as TARN_E_NOT_FOUND or a positive result, is the
         // normal end and gives TARN_S_FALSE. Callers must therefore test for >= 0, not for
         // TARN_S_OK.
         return sib < 0 && sib != TARN_E_NOT_FOUND ? sib : TARN_S_FALSE;
      }
      from = elem;
      if (Tarn_IsSet(ctx, elem) != TARN_S_OK) {
         continue;
      }
      *change = TRUE;
      // Declared inside the loop so that each element's id is freed at the end of its round,
      // including rounds that fail.
      FreeStr id;
      Bool enabled = TRUE;
      ret = Tarn_GetAbsPath(ctx, elem, elemAbs);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, elemAbs);
      if (ret >= 0) ret = Tarn_AllocGet(ctx, NULL, "id", &id.s);
      if (ret >= 0) ret = Tarn_GetBool(ctx, "enabled", &enabled);
      if (ret >= 0 && id.s != NULL && *id.s != '\0') {
         char *key = Str_Asprintf(NULL, "hint.%s", id.s);
         ASSERT_MEM_ALLOC(key);
         cfgIf->SetBool(cfgIf->cfgCtx, enabled ? TRUE : FALSE, key);
         free(key);
      }
      // Without going back, the next sibling search would run from inside the element. After an
      // error the loop ends and the path is left to the caller's guard.
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, cur);
   }
   return ret;
}

/* The kind's standard file when filePath is NULL; 1 when it has none. */
static TarnRet
TarnVmCfgChooseFile(TarnVmCfgFileType fileType, const char *filePath, FreeStr *standard,
                    const char **path)
{
   *path = filePath;
   // An explicit path wins for each kind. standard stays empty then, so the caller's string is not
   // freed.
   if (filePath != NULL) {
      return TARN_S_OK;
   }
   // A VM configuration has no common location, so the caller must name its file.
   if (fileType == TARNVMCFG_FILE_CFG) {
      return TARN_E_INVALID_ARG;
   }
   // standard owns the string and path only borrows it, so the caller keeps standard alive for as
   // long as it uses path.
   standard->s = TarnVmCfg_GetFilePath(fileType);
   *path = standard->s;
   return standard->s == NULL ? TARN_S_FALSE : TARN_S_OK;
}

// Loads a user file into valPath with the reader for its kind. TARN_S_FALSE means that the kind
// has no file and the tree was left alone, which is not an error.
static TarnRet
TarnVmCfgLoadUserKind(TarnCtx *ctx, TarnVmCfgFileType fileType, const char *filePath,
                      struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                      const char *valPath, char **errMsg)
{
   // Relies on the enum's order: the kinds after TARNVMCFG_FILE_HINTS are the installed files,
   // which have no Tarn tree here and are only read by the merge.
   if (fileType == TARNVMCFG_FILE_CFG || fileType > TARNVMCFG_FILE_HINTS) {
      NOT_IMPLEMENTED();
   }
   FreeStr standard;
   const char *path;
   TarnRet ret = TarnVmCfgChooseFile(fileType, filePath, &standard, &path);
   if (ret != TARN_S_OK) {
      return ret;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   /* A missing or unreadable user file is an empty one: the defaults load. */
   if (!Dictionary_Load(h.dict, path, 0)) {
      // The load error is dropped on purpose, so it does not turn up as the text of some later
      // failure.
      Msg_Reset(FALSE);
      Dictionary_Clear(h.dict);
   }
   if (!Dictionary_Unlock(h.dict, klState, userRing, 0)) {
      return TARN_E_KEY_NEEDED;
   }
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, h.dict);
   TarnVmCfgPathGuard saver(ctx);
   if (saver.Result() < 0) {
      return saver.Result();
   }
   ASSERT(valPath != NULL);
   char valAbs[TARN_PATH_SIZE];
   // Kept in absolute form because the defaults case passes it on after the current path has
   // already moved there; a relative path would be applied a second time.
   ret = Tarn_GetAbsPath(ctx, valPath, valAbs);
   if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, valAbs);
   if (ret < 0) {
      return ret;
   }
   switch (fileType) {
   case TARNVMCFG_FILE_PREF:
      return TarnVmCfg_PrefRead(ctx, &cfgIf);
   case TARNVMCFG_FILE_SETTINGS:
      return TarnVmCfg_SettingsRead(ctx, &cfgIf);
   case TARNVMCFG_FILE_DEFAULTS:
      /* The user's own preferences then override the defaults file. */
      ret = TarnVmCfg_PrefRead(ctx, &cfgIf);
      if (ret >= 0) {
         // Goes one level deep at most: the second load is of the preferences kind, whose case
         // loads nothing further. It runs without a file name and so always takes the standard
         // preferences, even if filePath named another defaults file.
         ret = TarnVmCfg_LoadUserFile(ctx, valAbs, klState, userRing, TARNVMCFG_FILE_PREF,
                                      errMsg);
      }
      return ret;
   case TARNVMCFG_FILE_HINTS:
      return TarnVmCfgReadHints(ctx, &cfgIf);
   default:
      NOT_REACHED();
   }
}

// Writes a user file from its tree. For preferences and hints valPath names the current values,
// and the pending ones are taken from the "new" node beside it; for settings valPath is the source
// itself.
static TarnRet
TarnVmCfgUpdateUserKind(TarnCtx *ctx, TarnVmCfgFileType fileType, const char *filePath,
                        struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                        const char *valPath, char **errMsg, Bool isCmdType)
{
   TarnVmCfgPathGuard saver(ctx);
   if (saver.Result() < 0) {
      return saver.Result();
   }
   // The command form exists for the settings alone, and the other cases ignore the flag.
   ASSERT(!isCmdType || fileType == TARNVMCFG_FILE_SETTINGS);
   if (fileType == TARNVMCFG_FILE_CFG || fileType > TARNVMCFG_FILE_HINTS) {
      NOT_IMPLEMENTED();
   }
   FreeStr standard;
   const char *path;
   TarnRet ret = TarnVmCfgChooseFile(fileType, filePath, &standard, &path);
   if (ret != TARN_S_OK) {
      return ret;
   }
   DictHolder h;
   if (h.dict == NULL) {
      return TARN_E_NO_MEMORY;
   }
   // Unlike the load, which treats an unreadable file as empty, an update refuses one that exists,
   // because writing it would lose its entries.
   ret = LoadForUpdate(h.dict, path, FALSE, klState, userRing, NULL, errMsg);
   if (ret < 0) {
      return ret;
   }
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, h.dict);
   ASSERT(valPath != NULL);
   Bool change = FALSE;
   switch (fileType) {
   case TARNVMCFG_FILE_PREF:
      ret = Tarn_SetCurrentPath(ctx, valPath);
      if (ret >= 0) ret = Tarn_IsSet(ctx, "../new");
      // With nothing pending there is nothing to write, and the result of the test is returned as
      // it is. That can be a positive code, so callers should not take it for a failure.
      if (ret != TARN_S_OK) {
         return ret;
      }
      ret = Tarn_SetCurrentPath(ctx, "../new/val");
      if (ret >= 0) ret = TarnVmCfg_PrefWrite(ctx, &cfgIf, &change);
      break;
   case TARNVMCFG_FILE_SETTINGS:
      // In the command form the values lie in "val" below the current path, and valPath is not
      // used.
      ret = Tarn_SetCurrentPath(ctx, isCmdType ? "val" : valPath);
      if (ret >= 0) ret = TarnVmCfg_SettingsWrite(ctx, &cfgIf, &change);
      break;
   case TARNVMCFG_FILE_HINTS: {
      ret = Tarn_SetCurrentPath(ctx, valPath);
      if (ret >= 0) ret = Tarn_IsSet(ctx, "../new");
      if (ret != TARN_S_OK) {
         return ret;
      }
      Bool reset = FALSE;
      ret = Tarn_SetCurrentPath(ctx, "../new/val");
      // Read from beside the pending values, where the request carries its parameters. FALSE
      // leaves the hints as the list gives them.
      if (ret >= 0) ret = Tarn_GetBool(ctx, "../param/reset", &reset);
      if (ret >= 0) ret = TarnVmCfgWriteHints(ctx, &cfgIf, &change);
      if (ret >= 0 && reset) {
         // Runs after the listed hints were merged, so a reset overrides any that the same request
         // disabled. It also reaches hints that are in the file but not in the list.
         TarnVmCfgResetHints(&cfgIf);
         change = TRUE;
      }
      break;
   }
   case TARNVMCFG_FILE_DEFAULTS:
      /* Nothing writes the defaults file; refuse rather than guess its layout. */
      return TARN_E_NOT_IMPLEMENTED;
   default:
      NOT_REACHED();
   }
   // The hints case arrives here with TARN_S_FALSE on success, which is why only negative results
   // count as errors.
   if (ret < 0 || !change) {
      return ret;
   }
   Bool locked = FALSE;
   Bool ok;
   // Preferences are written without the lock; settings and hints must get it first, and a failure
   // to do so skips the write and is reported below with the message added here.
   if (fileType != TARNVMCFG_FILE_PREF) {
      locked = TarnVmCfgLockFile(path, FALSE);
      if (!locked) {
         Msg_Append("@&!*@*@(msg.tarnvmcfg.cantLock)Failed to obtain a write lock on the file %s",
                    path);
      }
      ok = locked;
   } else {
      ok = TRUE;
   }
   /* The dictionary writes a new file beside the old one and then replaces it. */
   if (ok) {
      ok = Dictionary_Write(h.dict, path);
   }
   // locked is only TRUE when the lock was obtained here, so a refused lock is never released.
   if (locked) {
      TarnVmCfgUnlockFile(path, FALSE);
   }
   if (!ok) {
      return Msg_Present() ? TakeMessage(errMsg, TARN_E_MESSAGE) : TARN_E_FAIL;
   }
   return ret;
}

// Routes by kind: a VM configuration goes to its own loader without a raw list, anything else to
// the user file loader.
TarnRet
TarnVmCfg_LoadUserFileEx(TarnCtx *ctx, const char *userPath, struct KeyLocatorState *klState,
                         struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                         const char *filePath, char **errMsg)
{
   if (fileType == TARNVMCFG_FILE_CFG) {
      // The loader writes both versions through its pointers, so it needs somewhere to put them;
      // this caller has no use for them.
      int32_t cfgVersion = 0;
      int32_t hwVersion = 0;
      return TarnVmCfgLoadFile(ctx, fileType, filePath, klState, userRing, userPath, NULL,
                               &cfgVersion, &hwVersion, errMsg);
   }
   return TarnVmCfgLoadUserKind(ctx, fileType, filePath, klState, userRing, userPath, errMsg);
}

// Passing no file name selects the standard file, so this form cannot load a VM configuration and
// returns TARN_E_INVALID_ARG for it.
TarnRet
TarnVmCfg_LoadUserFile(TarnCtx *ctx, const char *userPath, struct KeyLocatorState *klState,
                       struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                       char **errMsg)
{
   return TarnVmCfg_LoadUserFileEx(ctx, userPath, klState, userRing, fileType, NULL, errMsg);
}

// Loads the standard settings file into the host's settingsState/val; the matching update reads
// from settingsState/new/val instead.
TarnRet
TarnVmCfg_LoadSettingsFile(TarnCtx *ctx, const char *hostPath, struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, char **errMsg)
{
   char valPath[TARN_PATH_SIZE];
   char hostAbs[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(ctx, hostPath, hostAbs);
   if (ret >= 0) ret = TarnUtil_GetAbsPath(hostAbs, "settingsState/val", valPath);
   if (ret < 0) {
      return ret;
   }
   return TarnVmCfgLoadUserKind(ctx, TARNVMCFG_FILE_SETTINGS, NULL, klState, userRing, valPath,
                                errMsg);
}

TarnRet
TarnVmCfg_UpdateUserFileEx(TarnCtx *ctx, const char *userPath, struct KeyLocatorState *klState,
                           struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                           const char *filePath, char **errMsg)
{
   if (fileType == TARNVMCFG_FILE_CFG) {
      // The two zeros leave the version entries in the file as they are. A missing file is
      // created, and as no check is given, no lock is taken.
      return TarnVmCfgUpdateFile(ctx, fileType, filePath, FALSE, klState, userRing, userPath,
                                 NULL, 0, 0, NULL, errMsg);
   }
   return TarnVmCfgUpdateUserKind(ctx, fileType, filePath, klState, userRing, userPath, errMsg,
                                  FALSE);
}

TarnRet
TarnVmCfg_UpdateUserFile(TarnCtx *ctx, const char *userPath, struct KeyLocatorState *klState,
                         struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                         char **errMsg)
{
   return TarnVmCfg_UpdateUserFileEx(ctx, userPath, klState, userRing, fileType, NULL, errMsg);
}

// For a command whose values sit in "val" under the current path, so the current path must be the
// command's node before the call. Only the settings kind is accepted; userPath must be given
// although the values are not read from it.
TarnRet
TarnVmCfg_UpdateUserFileCmd(TarnCtx *ctx, const char *userPath, struct KeyLocatorState *klState,
                            struct KeySafeUserRing *userRing, TarnVmCfgFileType fileType,
                            char **errMsg)
{
   ASSERT(userPath != NULL);
   return TarnVmCfgUpdateUserKind(ctx, fileType, NULL, klState, userRing, userPath, errMsg,
                                  TRUE);
}

TarnRet
TarnVmCfg_UpdateSettingsFile(TarnCtx *ctx, const char *hostPath,
                             struct KeyLocatorState *klState, struct KeySafeUserRing *userRing,
                             char **errMsg)
{
   char valPath[TARN_PATH_SIZE];
   char hostAbs[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetAbsPath(ctx, hostPath, hostAbs);
   // Writes the pending values, not the ones last loaded, which stay under settingsState/val.
   if (ret >= 0) ret = TarnUtil_GetAbsPath(hostAbs, "settingsState/new/val", valPath);
   if (ret < 0) {
      return ret;
   }
   return TarnVmCfgUpdateUserKind(ctx, TARNVMCFG_FILE_SETTINGS, NULL, klState, userRing,
                                  valPath, errMsg, FALSE);
}

/*
 * Only the name goes: a symbolic link is removed itself, never what it
 * points to, and directories, devices and the like are refused, since the
 * host services delete with more rights than the file's owner may have.
 */
static TarnRet
TarnVmCfgDeleteFile(TarnCtx *ctx, TarnVmCfgFileType fileType, const char *filePath,
                    const char *valPath)
{
   TarnVmCfgPathGuard saver(ctx);
   ASSERT(saver.Result() >= 0);
   // Only filled when no name was given; the file to delete is otherwise the caller's own string.
   FreeStr standard;
   const char *path;
   TarnRet ret = TarnVmCfgChooseFile(fileType, filePath, &standard, &path);
   if (ret != TARN_S_OK) {
      return ret;
   }
   // The kind is tested before anything on disk is touched, so no user file can be removed through
   // this path.
   if (fileType != TARNVMCFG_FILE_CFG) {
      if (fileType <= TARNVMCFG_FILE_HINTS) {
         NOT_IMPLEMENTED();
      }
      NOT_REACHED();
   }
   struct stat st;
   // lstat is used so that a link is judged as a link; with stat, one pointing to a directory
   // would be refused. A path that cannot be examined goes on to the unlink, which then decides.
   if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      Log("TarnVmCfg_DeleteConfigFile: %s is not a regular file, not deleted\n", path);
      return TARN_E_INVALID_ARG;
   }
   if (!TarnVmCfgLockFile(path, FALSE)) {
      return TARN_E_FAIL;
   }
   ret = TARN_S_OK;
   // The tree's values are dropped only once the file is really gone, so a file that could not be
   // removed keeps its subtree.
   if (File_Unlink(path) == 0 && valPath != NULL) {
      ret = Tarn_Unset(ctx, valPath);
   }
   TarnVmCfgUnlockFile(path, FALSE);
   return ret;
}

// Leaves the tree alone; use the Ex form to drop the values together with the file.
TarnRet
TarnVmCfg_DeleteConfigFile(TarnCtx *ctx, const char *fileName)
{
   return TarnVmCfgDeleteFile(ctx, TARNVMCFG_FILE_CFG, fileName, NULL);
}

TarnRet
TarnVmCfg_DeleteConfigFileEx(TarnCtx *ctx, const char *fileName, const char *valPath)
{
   return TarnVmCfgDeleteFile(ctx, TARNVMCFG_FILE_CFG, fileName, valPath);
}

TarnRet
TarnVmCfg_DeleteFile(TarnCtx *ctx, TarnVmCfgFileType fileType)
{
   return TarnVmCfgDeleteFile(ctx, fileType, NULL, NULL);
}

/*
 * Each file of the merged configuration that exists, loaded, to take, in
 * the order of the merge; -44 with errMsg for one that cannot be loaded.
 */
template <class Take>
static TarnRet
TarnVmCfgLoadMerged(struct KeyLocatorState *klState, char **errMsg, Take take)
{
   // The order matters to both users of this function, as each handles the files one after
   // another. The hints kind is absent because it shares its file with the preferences, which
   // would otherwise be loaded twice.
   static const TarnVmCfgFileType order[] = {
      TARNVMCFG_FILE_INSTALL_CONFIG, TARNVMCFG_FILE_SETTINGS, TARNVMCFG_FILE_DEFAULTS,
      TARNVMCFG_FILE_PREF, TARNVMCFG_FILE_INSTALL_SETTINGS,
   };
   for (size_t i = 0; i < ARRAYSIZE(order); i++) {
      FreeStr path;
      path.s = TarnVmCfg_GetFilePath(order[i]);
      // A file that is not there is normal and is skipped; only one that exists and does not load
      // stops the merge.
      if (path.s == NULL || !File_Exists(path.s)) {
         continue;
      }
      DictHolder h;
      if (h.dict == NULL) {
         return TARN_E_NO_MEMORY;
      }
      if (!Dictionary_LoadAndUnlock(h.dict, path.s, klState, NULL, 0)) {
         Log("TarnVmCfg_GetDictionary: could not load dictionary file %s.\n", path.s);
         // The result is ignored so that the code stays TARN_E_MESSAGE even when the text could
         // not be copied; errMsg may then still be NULL.
         TakeMessage(errMsg, TARN_E_MESSAGE);
         return TARN_E_MESSAGE;
      }
      // The path and the dictionary are both freed at the end of this round, so take must not keep
      // pointers to either.
      take(path.s, h.dict);
   }
   return TARN_S_OK;
}

// Merges the files into one new dictionary that the caller must free. On failure *dict is NULL
// and, where there was a message, *errMsg holds a text the caller frees.
TarnRet
TarnVmCfg_GetDictionary(struct KeyLocatorState *klState, Dictionary **dict, char **errMsg)
{
   ASSERT(dict != NULL);
   if (errMsg != NULL) {
      *errMsg = NULL;
   }
   *dict = NULL;
   Dictionary *result = Dictionary_Create();
   if (result == NULL) {
      return TARN_E_NO_MEMORY;
   }
   TarnRet ret = TarnVmCfgLoadMerged(klState, errMsg,
                                     [result](const char *, Dictionary *d) { Dictionary_Update(result, d); });
   if (ret < 0) {
      // A partly merged result is thrown away, so the caller gets all the files or nothing.
      Dictionary_Free(result);
      return ret;
   }
   *dict = result;
   return TARN_S_OK;
}

// Finds which file a setting comes from, using the same files and order as the merged dictionary.
// The returned path is the caller's to free; NULL covers a key that no file sets as well as a file
// that does not load.
char *
TarnVmCfg_GetSettingFile(struct KeyLocatorState *klState, const char *key)
{
   std::string found;
   if (TarnVmCfgLoadMerged(klState, NULL, [&found, key](const char *path, Dictionary *d) {
          if (!Dictionary_NotSet(d, key)) {
             // Each file that sets the key replaces the earlier find, so the last one in the order
             // is returned. If both the settings and the preferences set it, the answer is the
             // preferences file.
             found = path;
          }
       }) < 0 || found.empty()) {
      return NULL;
   }
   return strdup(found.c_str());
}
