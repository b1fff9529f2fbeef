/*
 * The "Snapshot" group of state files: the VM configuration text (with a
 * zero reserve behind it, so the text can be rewritten in place) and the
 * nvram bytes.  Also the screen images of checkpoints, getting and setting
 * a snapshot's stored configuration, and the state-file key.
 *
 * The key bytes are the host's: made once with Random_Crypto into a 0600
 * file named by a host setting, read from it ever after, never logged.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "checkpointdumper/checkpointdumper.h"
#include "dict/preference.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "user/log.h"
#include "user/random.h"

// Saves and loads the configuration text and nvram of a snapshot through a Dumper, and looks after
// the key its files are opened with. SnapshotConfigDataGet gathers both from the VM's files, and
// SnapshotConfigDataIO writes them into a dumper the caller has open, or opens a state file by
// path to read or write it. Opening by path first goes through SnapshotGetKey, which loads or
// creates the key on first need and then reuses it until SnapshotStateKeyReset. The entry points
// that take a uid find the state file through the VM's record and work on that file.
#define STATE_KEY_SIZE 16

static CryptoKey *stateFileKey;   /* made at the first encrypted open, kept for the process */

// For heap-allocated records only. Snapshot_GetConfig keeps its record on the stack and frees the
// two buffers itself.
void
SnapshotConfigDataFree(SnapshotConfigData *data)
{
   if (data == NULL) {
      return;
   }
   free(data->cfgData);
   free(data->nvramData);
   free(data);
}

/* Reads exactly STATE_KEY_SIZE bytes from a key file only we can read. */
static Bool
ReadKeyFile(const char *path, uint8_t *bytes)
{
   // With O_NOFOLLOW a symbolic link at path makes the open fail with an error other than ENOENT,
   // so a link is neither read nor taken for a missing file.
   int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   struct stat st;
   // The checks use the open descriptor, so they apply to the very file that is read, even if the
   // path is changed meanwhile. Mode 0600 passes, as 0600 & 077 is 0; mode 0640 leaves 040 and is
   // refused.
   Bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
             (st.st_mode & 077) == 0 && st.st_size == STATE_KEY_SIZE;
   if (!ok) {
      Log("SNAPSHOT: State-file key file %s is not a private %d-byte file.\n", path,
          STATE_KEY_SIZE);
      // The caller reads errno to tell a missing file from an unusable one, so it is set after the
      // Log call, which might change it.
      errno = EINVAL;   /* exists: never replaced */
   } else {
      ok = read(fd, bytes, STATE_KEY_SIZE) == STATE_KEY_SIZE;
   }
   close(fd);
   return ok;
}

/*
 * Makes the key file: the bytes go to a private temporary beside it that is
 * then linked in, so a reader never sees a part-written key and two
 * processes making it at once end with the same one.
 */
static Bool
MakeKeyFile(const char *path, uint8_t *bytes)
{
   // The temporary is in the same directory because a hard link cannot cross file systems. mkstemp
   // replaces the six X characters in the string's own buffer, so tmp then holds the real name.
   std::string tmp = std::string(path) + ".tmpXXXXXX";
   int fd = mkstemp(&tmp[0]);   /* mode 0600 */
   if (fd < 0) {
      Log("SNAPSHOT: Cannot create the state-file key file %s: %s.\n", path, strerror(errno));
      return FALSE;
   }
   // The bytes are flushed to disk before the file gets its final name, so the name does not come
   // to stand for data that was never written out.
   Bool ok = Random_Crypto(STATE_KEY_SIZE, bytes) &&
             write(fd, bytes, STATE_KEY_SIZE) == STATE_KEY_SIZE && fsync(fd) == 0;
   close(fd);
   // link fails when path already exists, whereas a rename would replace a key another process had
   // just made.
   Bool linked = ok && link(tmp.c_str(), path) == 0;
   // Saved at once, since the unlink below may overwrite errno. The value has a meaning only when
   // ok is true, which is why the EEXIST test checks ok first.
   int linkErr = errno;
   unlink(tmp.c_str());
   if (linked) {
      return TRUE;
   }
   // This process lost the race or failed, so its own random bytes must not be used. If another
   // process got there first, its key is read in their place.
   Crypto_Zero(bytes, STATE_KEY_SIZE);
   if (ok && linkErr == EEXIST) {
      return ReadKeyFile(path, bytes);
   }
   Log("SNAPSHOT: Cannot create the state-file key file %s.\n", path);
   return FALSE;
}

static CryptoKey *
MakeStateFileKey(void)
{
   const CryptoCipher *cipher = NULL;
   if (CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS) {
      return NULL;
   }
   char *path = MyLocalConfig_GetPathName(NULL, SNAPSHOT_KEY_FILE_SETTING);
   if (path == NULL || *path == '\0') {
      Log("SNAPSHOT: No state-file key file is set (%s).\n", SNAPSHOT_KEY_FILE_SETTING);
      free(path);
      return NULL;
   }
   uint8_t bytes[STATE_KEY_SIZE];
   // Only a missing file leads to making a new key. Any other failure is final, because a fresh
   // key could not open the state files written with the old one.
   Bool have = ReadKeyFile(path, bytes) || (errno == ENOENT && MakeKeyFile(path, bytes));
   free(path);
   CryptoKey *key = NULL;
   // AES-128 takes a 128-bit key, which is the 16 bytes of STATE_KEY_SIZE; the cipher and the size
   // have to change together.
   if (have && CryptoKey_Create(cipher, bytes, sizeof bytes, &key) != CRYPTO_ERROR_SUCCESS) {
      key = NULL;
   }
   // The raw bytes are wiped from the stack whether or not a key was made.
   Crypto_Zero(bytes, sizeof bytes);
   return key;
}

// TRUE with a NULL key means encryption is switched off, and FALSE means it is on but no key could
// be had; callers must not treat the second like the first. The key stays owned by this module, so
// callers do not free it.
Bool
SnapshotGetKey(CryptoKey **key)
{
   ASSERT(key != NULL);
   *key = NULL;
   if (!Preference_GetBool(FALSE, "snapshots.encrypt")) {
      return TRUE;
   }
   // Only success is cached. After a failure the next call tries the key file again.
   if (stateFileKey == NULL) {
      stateFileKey = MakeStateFileKey();
      if (stateFileKey == NULL) {
         return FALSE;
      }
   }
   *key = stateFileKey;
   return TRUE;
}

// Key pointers handed out earlier are invalid after this. The next encrypted open loads the key
// from its file again.
void
SnapshotStateKeyReset(void)
{
   SnapshotLock lock;
   CryptoKey_Free(stateFileKey);
   stateFileKey = NULL;
}

/* Closes whatever the dumper still has open; ending a restore closes a save too. */
static void
DumperDone(Dumper *d)
{
   if (Dumper_GetFile(d) != NULL) {
      Dumper_EndRestore(d, FALSE);
   }
   Dumper_Destroy(d);
}

SnapshotError
SnapshotConfigDataGet(SnapshotConfigInfo *info, SnapshotConfigData **out)
{
   ASSERT(info != NULL && out != NULL);
   *out = NULL;
   SnapshotConfigData *data = (SnapshotConfigData *)Util_SafeCalloc(1, sizeof *data);
   // Marks nvram as absent, which is not the same as nvram of size 0: WriteItems leaves the item
   // out for the first and writes an empty one for the second.
   data->nvramSize = SNAPSHOT_NO_SIZE;
   SnapshotError err = SnapshotUtil_ReadFile(info->cfgFilename, (void **)&data->cfgData,
                                             &data->cfgSize);
   if (Snapshot_IsSuccess(err) && info->nvramFile != NULL) {
      err = SnapshotUtil_ReadFile(info->nvramFile, &data->nvramData, &data->nvramSize);
      // A configured nvram file that does not exist is no failure, but other read errors are. A
      // missing configuration file does fail, since this test is reached only after it was read.
      if (err.type == SSTERR_NOTFOUND) {
         err = SnapshotErr(SSTERR_SUCCESS);
      }
   }
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotConfigDataGet failed %d\n", err.type);
      SnapshotConfigDataFree(data);
      return err;
   }
   *out = data;
   return err;
}

static Bool
WriteItems(Dumper *d, SnapshotConfigData *data)
{
   // The item call takes addresses, so it is given local copies; the record's pointers and sizes
   // stay as they were, and the record still owns its buffers.
   void *cfg = data->cfgData;
   uint64_t cfgSize = data->cfgSize;
   if (!SnapshotUtil_DataItem(d, TRUE, "cfgFile", &cfg, &cfgSize, SNAPSHOT_CFG_RESERVE)) {
      return FALSE;
   }
   if (data->nvramSize == SNAPSHOT_NO_SIZE) {
      return TRUE;
   }
   void *nvram = data->nvramData;
   uint64_t nvramSize = data->nvramSize;
   return SnapshotUtil_DataItem(d, TRUE, "nvramFile", &nvram, &nvramSize, 0);
}

static Bool
ReadItems(Dumper *d, SnapshotConfigData *data)
{
   void *cfg = NULL;
   uint64_t size = 0;
   Bool ok = SnapshotUtil_DataItem(d, FALSE, "cfgFile", &cfg, &size, 0);
   // Stored before ok is tested, so that a buffer left by a failed read is still released with the
   // record.
   data->cfgData = (char *)cfg;
   if (!ok) {
      return FALSE;
   }
   /* The text ends at the reserve's first zero, or at the item's end once the reserve is used up. */
   const char *end = (const char *)memchr(cfg, '\0', (size_t)size);
   // An item of 8 bytes that holds "a = 1" and three zeros gives a size of 5. The text has no
   // terminator of its own once the reserve is full, so users must go by cfgSize.
   data->cfgSize = end != NULL ? (uint64_t)(end - (const char *)cfg) : size;

   data->nvramSize = SNAPSHOT_NO_SIZE;
   // Looked up first because an absent item is a valid state without nvram, while a failed read of
   // a present one is an error.
   if (!Dumper_FindItem(d, "nvramFile", DUMPER_NO_INDEX, DUMPER_NO_INDEX)) {
      return TRUE;
   }
   return SnapshotUtil_DataItem(d, FALSE, "nvramFile", &data->nvramData, &data->nvramSize, 0);
}

// With a dumper, the items go into whatever save and group the caller has open, and path and key
// are not used. Without one, the file at path is opened and closed here. After a failed read, data
// may hold buffers that the caller must free.
SnapshotError
SnapshotConfigDataIO(Dumper *dumper, const char *path, SnapshotConfigData *data, int direction)
{
   ASSERT(data != NULL && (direction == SNAPSHOT_IO_READ || direction == SNAPSHOT_IO_WRITE));
   ASSERT(dumper == NULL || direction == SNAPSHOT_IO_WRITE);
   if (dumper != NULL) {
      return SnapshotErr(WriteItems(dumper, data) ? SSTERR_SUCCESS : SSTERR_DUMPER);
   }
   if (path == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   CryptoKey *key = NULL;
   if (!SnapshotGetKey(&key)) {
      Log("SNAPSHOT: No state-file key; %s not opened.\n", path);
      return SnapshotErr(SSTERR_DUMPER);
   }
   Dumper *d = Dumper_Create();
   Bool ok;
   if (direction == SNAPSHOT_IO_WRITE) {
      // The chain stops at the first step that fails, which can leave the save open; DumperDone
      // then closes it.
      ok = Dumper_BeginSave(d, 1, path, TRUE, 0, key) && Dumper_BeginGroup(d, "Snapshot") &&
           WriteItems(d, data) && Dumper_EndGroup(d) && Dumper_EndSave(d, 1);
   } else {
      ok = Dumper_BeginRestore(d, path, FALSE, FALSE, key) == DUMPER_SUCCESS &&
           Dumper_BeginReadGroup(d, "Snapshot") && ReadItems(d, data);
      if (ok) {
         Dumper_EndReadGroup(d, "Snapshot");
         // The result of ending the restore counts too, so data already read is still reported as
         // a failure if this step fails.
         ok = Dumper_EndRestore(d, FALSE);
      }
   }
   DumperDone(d);
   return SnapshotErr(ok ? SSTERR_SUCCESS : SSTERR_DUMPER);
}

// The outputs are set only on full success and are otherwise NULL and 0. The image buffer then
// belongs to the caller, who releases it with free.
SnapshotError
SnapshotReadScreenshot(const char *path, void **data, uint64_t *size)
{
   ASSERT(path != NULL && data != NULL && size != NULL);
   *data = NULL;
   *size = 0;
   CryptoKey *key = NULL;
   if (!SnapshotGetKey(&key)) {
      return SnapshotErr(SSTERR_DUMPER);
   }
   Dumper *d = Dumper_Create();
   void *image = NULL;
   uint64_t imageSize = 0;
   Bool ok = Dumper_BeginRestore(d, path, FALSE, FALSE, key) == DUMPER_SUCCESS &&
             Dumper_BeginReadGroup(d, "MKSRYX") &&
             SnapshotUtil_DataItem(d, FALSE, "imageData", &image, &imageSize, 0);
   if (ok) {
      Dumper_EndReadGroup(d, "MKSRYX");
      ok = Dumper_EndRestore(d, FALSE);
   }
   DumperDone(d);
   if (!ok) {
      free(image);
      return SnapshotErr(SSTERR_DUMPER);
   }
   *data = image;
   *size = imageSize;
   return SnapshotErr(SSTERR_SUCCESS);
}

// Meant to be called while the caller has a save open on dumper, because neither a save nor a
// group is begun here. Refused outside VM process mode.
SnapshotError
Snapshot_SaveConfigData(const char *cfgPath, Dumper *dumper)
{
   SnapshotLock lock;
   if (cfgPath == NULL || dumper == NULL || !SnapshotIsVMProcessMode()) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   SnapshotConfigData *data = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigDataGet(info, &data);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigDataIO(dumper, NULL, data, SNAPSHOT_IO_WRITE);
   }
   SnapshotConfigDataFree(data);
   SnapshotConfig_Free(info);
   return err;
}

/* The state file of snapshot uid, found through the search path. */
static SnapshotError
FindStateFile(SnapshotConfigInfo *info, uint32_t uid, SnapshotTreeNode **node, char **path)
{
   *path = NULL;
   *node = SnapshotTree_Find(info->tree, uid);
   // A node without a file name has no state file to look for, so it is reported like an unknown
   // uid.
   if (*node == NULL || (*node)->fileName == NULL) {
      return SnapshotErr(SSTERR_NOTFOUND);
   }
   if (!SnapshotUtil_FindFile(info, (*node)->fileName, path)) {
      return SnapshotErr(SSTERR_NOTFOUND);
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

SnapshotError
Snapshot_GetSnapshotScreenshot(const char *cfgPath, uint32_t uid, void **data, uint64_t *size)
{
   SnapshotLock lock;
   if (cfgPath == NULL || uid == 0 || data == NULL || size == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   *data = NULL;
   *size = 0;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (Snapshot_IsSuccess(err)) {
      SnapshotTreeNode *node = SnapshotTree_Find(info->tree, uid);
      char *path = NULL;
      if (node == NULL) {
         // A powered-off snapshot returns success with NULL data and size 0, so callers must test
         // the data as well as the error.
         err = SnapshotErr(SSTERR_NOTFOUND);
      } else if (node->type != SNAPSHOT_POWEREDOFF) {   /* powered off: no screen */
         err = FindStateFile(info, uid, &node, &path);
         if (Snapshot_IsSuccess(err)) {
            err = SnapshotReadScreenshot(path, data, size);
         }
      }
      free(path);
   }
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:GetSnapshotScreenshot failed %d\n", err.type);
   }
   return err;
}

SnapshotError
Snapshot_GetSuspendedScreenshot(const char *cfgPath, void **data, uint64_t *size)
{
   SnapshotLock lock;
   if (cfgPath == NULL || data == NULL || size == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   *data = NULL;
   *size = 0;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   // A VM that is not suspended is no error: the call succeeds with NULL data and size 0.
   if (Snapshot_IsSuccess(err) && info->vmState != NULL) {
      err = SnapshotReadScreenshot(info->vmState, data, size);
   }
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:GetSuspendedScreenshot failed %d\n", err.type);
   }
   return err;
}

SnapshotError
Snapshot_GetConfig(const char *cfgPath, uint32_t uid, char **config)
{
   SnapshotLock lock;
   // Cleared before the other arguments are checked, so the caller never sees a stale pointer,
   // even after SSTERR_INVAL.
   if (config != NULL) {
      *config = NULL;
   }
   if (cfgPath == NULL || uid == 0 || config == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   char *path = NULL;
   SnapshotTreeNode *node = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = FindStateFile(info, uid, &node, &path);
   }
   SnapshotConfigData data = { NULL, 0, NULL, SNAPSHOT_NO_SIZE };
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigDataIO(NULL, path, &data, SNAPSHOT_IO_READ);
   }
   if (Snapshot_IsSuccess(err)) {
      // The stored text is not sure to end in a zero, so the copy gets one extra byte for it.
      char *text = (char *)Util_SafeMalloc((size_t)data.cfgSize + 1);
      memcpy(text, data.cfgData, (size_t)data.cfgSize);
      text[data.cfgSize] = '\0';
      *config = text;
   }
   // Freed on every path, since a failed read may have filled one of them; free accepts NULL for
   // the rest.
   free(data.cfgData);
   free(data.nvramData);
   free(path);
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:GetConfig failed %d\n", err.type);
   }
   return err;
}

/*
 * Rewrites the stored text in place, within the item it was written with;
 * the state file is opened with the state-file key like every other open.
 */
SnapshotError
Snapshot_SetConfig(const char *cfgPath, uint32_t uid, const char *config)
{
   SnapshotLock lock;
   if (cfgPath == NULL || uid == 0 || config == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   char *path = NULL;
   SnapshotTreeNode *node = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = FindStateFile(info, uid, &node, &path);
   }
   if (Snapshot_IsSuccess(err)) {
      CryptoKey *key = NULL;
      Dumper *d = Dumper_Create();
      // The third argument of Dumper_BeginRestore is TRUE here, where the readers pass FALSE,
      // because this open also writes. Only the text item is rewritten, without a terminator; the
      // nvram item is not touched. If no key can be had, the chain stops before the file is
      // opened.
      Bool ok = SnapshotGetKey(&key) &&
                Dumper_BeginRestore(d, path, TRUE, FALSE, key) == DUMPER_SUCCESS &&
                Dumper_BeginReadGroup(d, "Snapshot") &&
                SnapshotUtil_OverwriteDataItem(d, "cfgFile", config, strlen(config));
      if (ok) {
         Dumper_EndReadGroup(d, "Snapshot");
         ok = Dumper_EndRestore(d, FALSE);
      }
      DumperDone(d);
      err = SnapshotErr(ok ? SSTERR_SUCCESS : SSTERR_DUMPER);
   }
   free(path);
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SetConfig failed %d\n", err.type);
   }
   return err;
}
