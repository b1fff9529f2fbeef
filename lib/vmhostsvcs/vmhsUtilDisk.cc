/*
 * The host's disk util commands (util/disk/cmd/##/op/<name>/): describe,
 * create, list partitions of a host device, defragment and reparent, all
 * through the disk library.  VMHSCreateDisk is also the creation core of
 * VM creation, one call per disk.
 *
 * Results are carried in two variables until the entry ends: a TarnRet and
 * a DiskLibError; a disk-library failure is reported with the library's
 * localized text, a Tarn failure with its Tarn text.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "disklib/diskLibDevice.h"
#include "err/err.h"
#include "file/file.h"
#include "keyLocator/keyLocator.h"
#include "keySafe/keySafe.h"
#include "misc/util.h"
#include "string/str.h"
#include "undopoint/undopoint.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsCryptoInt.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

// Compared with the byte count of the request, before it is turned into sectors.
#define VMHS_DISK_MIN_SIZE 1048576   /* bytes */

/* Two-digit stamp: larger versions do not fit the disk's entry. */
#define VMHS_DISK_MAX_HWVERSION 99

namespace {

/* A heap string from Tarn_AllocGet, freed with the holder. */
struct TarnStr {
   // Owned by the holder and NULL until a read fills it. Hand the holder on by pointer, as GetStr
   // takes it: a copy would share the buffer and free it a second time.
   char *value = NULL;
   ~TarnStr() { free(value); }
   const char *c_str() const { return value != NULL ? value : ""; }
   bool empty() const { return value == NULL || value[0] == '\0'; }
   bool Is(const char *s) const { return value != NULL && strcmp(value, s) == 0; }
};

/* Puts the context's current path back when it goes out of scope. */
struct CurPathGuard {
   TarnCtx *ctx;
   char saved[TARN_PATH_SIZE];
   bool ok;
   // ok records whether there is a path to put back. VMHSCreateDisk gives up when it is false,
   // before it moves the current path.
   explicit CurPathGuard(TarnCtx *c) : ctx(c) { ok = Tarn_GetCurrentPath(c, saved) >= 0; }
   ~CurPathGuard()
   {
      if (ok) {
         Tarn_SetCurrentPath(ctx, saved);
      }
   }
};

TarnRet
GetStr(TarnCtx *ctx, const char *path, TarnStr *out)
{
   // The old value goes first, so a holder can be filled again without a leak, and a failed read
   // does not leave the former text behind.
   free(out->value);
   out->value = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path, &out->value);
   return ret < 0 ? ret : TARN_S_OK;
}

/* The localized text of a disk-library error, or the Tarn text of fallback. */
std::string
DiskErrText(DiskLibError err, TarnRet fallback)
{
   // A heap copy, freed once it is in the std::string. When it is NULL or empty the Tarn text
   // stands in, so the client does not get a blank message.
   char *text = Msg_GetStringOrCopy(DiskLib_Err2String(err));
   std::string out = text != NULL && text[0] != '\0' ? text : Tarn_GetErrorText(fallback);
   free(text);
   return out;
}

/*
 * Ends the command by the frame's classes: a disk-library failure with
 * diskCode and the library's text, else a Tarn failure with its code,
 * else done.
 */
void
Finish(TarnCtx *ctx, const char *opPath, TarnRet ret, DiskLibError err,
       TarnRet diskCode = TARN_E_FAIL)
{
   std::string text;
   TarnRet code;
   // The disk error is tested first because helpers such as CreateAndStamp return TARN_E_FAIL
   // along with it, and the library's text says more than the Tarn one.
   if (!DiskLib_IsSuccess(err)) {
      text = DiskErrText(err, TARN_E_FAIL);
      code = diskCode;
   } else if (ret < 0) {
      text = Tarn_GetErrorText(ret);
      code = ret;
   } else {
      VMHSCmd_SetDone(ctx, opPath);
      return;
   }
   Log("Cmd %s failed: %s\n", opPath, text.c_str());
   VMHSCmd_SetError(ctx, opPath, code, "%s", text.c_str());
}

/*
 * Writes each partition of list as a new element of the array arrayPath
 * (relative to opPath, the current path, to which it returns).
 */
TarnRet
WritePartitions(TarnCtx *ctx, const char *opPath, const char *arrayPath,
                const DiskLibPartitionList *list)
{
   TarnRet ret = TARN_S_OK;
   for (int32_t i = 0; ret >= 0 && i < list->numPartitions; i++) {
      // size is held in sectors and written in bytes, while start is written as it is;
      // CreateDiskPartitionList reads both back in the same units. With 512-byte sectors a size of
      // 2048 is written as 1048576.
      const DiskLibPartition *p = &list->partition[i];
      char idx[TARN_PATH_SIZE];
      (void)((ret = Tarn_NewArrayIndex(ctx, arrayPath, idx)) < 0 ||
             (ret = Tarn_SetCurrentPath(ctx, idx)) < 0 ||
             (ret = Tarn_SetBool(ctx, "accessible", p->accessible)) < 0 ||
             (ret = Tarn_SetInt64(ctx, "start", (int64_t)p->start)) < 0 ||
             (ret = Tarn_SetInt64(ctx, "size", (int64_t)(p->size * DISKLIB_SECTOR_SIZE))) < 0 ||
             (ret = Tarn_Set(ctx, "type", p->type != NULL ? p->type : "")) < 0);
      // Done after a failed write as well: arrayPath is relative, so the next element and the
      // caller's own writes need opPath as the current path. An earlier error takes precedence
      // over one from this step.
      TarnRet back = Tarn_SetCurrentPath(ctx, opPath);
      ret = ret < 0 ? ret : back;
   }
   return ret;
}

/*
 * Ends a command whose outputs were written in ctx's open transaction
 * (dropped when ret failed): the status joins it, then it is committed.
 */
void
FinishInTransaction(TarnCtx *ctx, const char *opPath, TarnRet ret, DiskLibError err)
{
   // A Tarn failure drops the half-written outputs before the error is stored, so the error itself
   // is not lost with them. Where no transaction was begun, both tests fail and the status is
   // written directly.
   if (ret < 0 && Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   Finish(ctx, opPath, ret, err);
   // On success the outputs and the done status are committed together, so a client that sees the
   // command done also sees its results.
   if (Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, TRUE);
   }
}

/* Keys of a new disk, released (and the exported text wiped) at the end. */
struct NewDiskCrypto {
   // Both flags stay FALSE and the pointers NULL for a device disk, a zolt disk or a request
   // without vmPath; the encryption steps and the key export are then skipped. encrypt concerns
   // the data, encryptDesc the descriptor, and either one makes the key go to the client.
   Bool encrypt = FALSE;
   Bool encryptDesc = FALSE;
   DiskLibCryptoCreateParam *param = NULL;
   CryptoKey *key = NULL;
   KeySafeUserRing *ring = NULL;
   ~NewDiskCrypto()
   {
      DiskLibCryptoCreateParam_Destroy(param);
      CryptoKey_Free(key);
      KeySafeUserRing_Destroy(ring);
   }
};

/*
 * The partition list of hostdev with the accessible flags the create
 * inputs give; -6 for an element whose start names a device partition of
 * another size or type.  *err for a device whose table cannot be read.
 */
TarnRet
CreateDiskPartitionList(TarnCtx *ctx, const char *hostdev, DiskLibPartitionList **out,
                        DiskLibError *err)
{
   *out = NULL;
   // The device's own table is the base of the result; the inputs can change nothing in it but the
   // accessible flags.
   DiskLibPartitionList *list = NULL;
   *err = DiskLib_GetPartitionListFromDevice(hostdev, &list);
   if (!DiskLib_IsSuccess(*err)) {
      Log("VMHS: failed to get partition info on '%s' : %s (%d).\n", hostdev,
          DiskLib_Err2StringEnglish(*err), (int)*err);
      return TARN_E_FAIL;
   }
   TarnRet ret = TARN_S_OK;
   char at[TARN_PATH_SIZE];
   char next[TARN_PATH_SIZE];
   // The walk starts at the array's # entry. Each sibling found becomes the starting point for the
   // next lookup, and any answer other than TARN_S_OK ends the walk.
   Str_Strcpy(at, "hostif/device/accessType/partition/#", sizeof at);
   while (ret >= 0 && Tarn_GetNextSibling(ctx, at, next) == TARN_S_OK) {
      Str_Strcpy(at, next, sizeof at);
      std::string elem = at;
      if (elem.back() != '/') {
         // Field names are appended directly, so the element path needs its closing slash.
         elem += '/';
      }
      int64_t start = 0;
      int64_t size = 0;
      Bool accessible = FALSE;
      TarnStr type;
      if ((ret = Tarn_GetInt64(ctx, (elem + "start").c_str(), &start)) < 0 ||
          (ret = Tarn_GetInt64(ctx, (elem + "size").c_str(), &size)) < 0 ||
          (ret = GetStr(ctx, (elem + "type").c_str(), &type)) < 0 ||
          (ret = Tarn_GetBool(ctx, (elem + "accessible").c_str(), &accessible)) < 0) {
         break;
      }
      for (int32_t i = 0; i < list->numPartitions; i++) {
         DiskLibPartition *p = &list->partition[i];
         // Partitions are matched by start alone; size and type then serve as a cross-check. An
         // element whose start is not in the device's table is passed over without an error.
         if ((int64_t)p->start != start) {
            continue;
         }
         // The request gives bytes and the table sectors. With 512-byte sectors, 1048576 becomes
         // 2048, and so does 1049000 because the division rounds down. A negative size is refused
         // before the cast.
         if (size < 0 || p->size != (SectorType)size / DISKLIB_SECTOR_SIZE ||
             strcmp(p->type != NULL ? p->type : "", type.c_str()) != 0) {
            // The break leaves the inner loop only; the negative ret then ends the outer one.
            ret = TARN_E_INVALID_ARG;
            break;
         }
         p->accessible = accessible;
      }
   }
   if (ret < 0) {
      // On failure the list is freed here and *out stays NULL. On success it passes to the caller,
      // who frees it.
      DiskLib_FreePartitionList(list);
      return ret;
   }
   *out = list;
   return TARN_S_OK;
}

/* Writes the exported key to out/key; the text is wiped before it is freed. */
TarnRet
WriteKey(TarnCtx *ctx, CryptoKey *key)
{
   char *text = NULL;
   size_t size = 0;
   // A missing key counts as a failure, because the function is called for encrypted disks and the
   // client would otherwise get a disk without its key.
   if (key == NULL || CryptoKey_Export(key, NULL, &text, &size) != CRYPTO_ERROR_SUCCESS ||
       text == NULL) {
      free(text);
      return TARN_E_FAIL;
   }
   // The current path is the creation's input entry, so ../out is the output entry beside it.
   TarnRet ret = Tarn_Set(ctx, "../out/key", text);
   // Wiped before ret is looked at, so the key does not stay in freed memory when the write
   // failed.
   Crypto_Zero(text, size);
   free(text);
   return ret;
}

/* Steps 6 to 9 of a creation once the parameter is complete. */
TarnRet
CreateAndStamp(TarnCtx *ctx, DiskLibCreateParam *param, const char *file,
               const char *hwText, NewDiskCrypto *crypto, DiskLibProgressFunc progress,
               void *progressData, DiskLibError *err)
{
   DiskLib_DumpCreateParam(param);
   *err = DiskLib_Create(param, progress, progressData);
   if (!DiskLib_IsSuccess(*err)) {
      Log("VMHS: failed to create disk '%s' : %s (%d).\n", file,
          DiskLib_Err2StringEnglish(*err), (int)*err);
      return TARN_E_FAIL;
   }
   // The disk exists in plain form by now; starting the re-encryption yields a state that the
   // commit then takes. The same progress function serves creation and re-encryption, so the
   // percentage can start over for an encrypted disk.
   if (crypto->encrypt) {
      DiskLibReencryptState *state = NULL;
      *err = DiskLib_Reencrypt(file, NULL, crypto->param, progress, progressData, &state);
      if (!DiskLib_IsSuccess(*err)) {
         Log("VMHS: failed to start encrypt disk '%s' : %s (%d).\n", file,
             DiskLib_Err2StringEnglish(*err), (int)*err);
         return TARN_E_FAIL;
      }
      *err = DiskLib_ReencryptCommit(state);
      if (!DiskLib_IsSuccess(*err)) {
         Log("VMHS: failed to commit encrypt disk '%s' : %s (%d).\n", file,
             DiskLib_Err2StringEnglish(*err), (int)*err);
         return TARN_E_FAIL;
      }
   }
   // Opened again just to change the descriptor. The ring is passed because the disk may have been
   // encrypted a moment ago.
   DiskHandle disk = NULL;
   *err = DiskLib_Open(file, DISKLIB_OPEN_NOIO, crypto->ring, &disk);
   if (!DiskLib_IsSuccess(*err)) {
      Log("VMHS: failed to open disk '%s' : %s (%d).\n", file, DiskLib_Err2StringEnglish(*err),
          (int)*err);
      return TARN_E_FAIL;
   }
   *err = DiskLib_DBSet(disk, "virtualHWVersion", hwText);
   // The version is stamped before the descriptor is encrypted, and a failed stamp skips that
   // encryption.
   if (!DiskLib_IsSuccess(*err)) {
      Log("VMHS: failed to set DDB entry '%s' : %s (%d).\n", "virtualHWVersion",
          DiskLib_Err2StringEnglish(*err), (int)*err);
   } else if (crypto->encryptDesc) {
      *err = DiskLib_SetEncDescKeySafe(disk, crypto->ring);
      if (!DiskLib_IsSuccess(*err)) {
         Log("VMHS: failed to encrypt disk descriptor: %s (%d).\n",
             DiskLib_Err2StringEnglish(*err), (int)*err);
      }
   }
   // The disk is closed after a failed step too. An error from closing is taken over only if
   // nothing failed before, so the first cause is what gets reported.
   DiskLibError closeErr = DiskLib_Close(disk);
   if (DiskLib_IsSuccess(*err)) {
      *err = closeErr;
   }
   if (!DiskLib_IsSuccess(*err)) {
      return TARN_E_FAIL;
   }
   // The key is exported last, so that it reaches the client only for a disk that was completed. A
   // plain disk leaves out/key unwritten.
   if (crypto->encrypt || crypto->encryptDesc) {
      return WriteKey(ctx, crypto->key);
   }
   return TARN_S_OK;
}

/*
 * createDisk's progress: the disk library reports every allocation step,
 * but the entry only changes with the percentage, so the Tarn write and
 * the cancel check happen once per percent.
 */
struct CreateProgress {
   TarnCtx *ctx;
   // Begins at -1, which no percentage equals, so the very first call is reported even at 0.
   int lastPercent;
   // The latest answer of VMHSDiskLibProgressFunc, repeated to the library until the percentage
   // changes.
   Bool goOn;
};

Bool
CreateProgressFunc(void *data, uint64_t done, uint64_t total)
{
   CreateProgress *p = static_cast<CreateProgress *>(data);
   int percent = total != 0 ? (int)(done * 100 / total) : 0;
   // With total 1000, the values 10 to 19 of done all give 1: the first of them writes and checks
   // for a cancel, the others return the saved answer. A cancel is therefore noticed at the next
   // change of percentage.
   if (percent != p->lastPercent) {
      p->lastPercent = percent;
      p->goOn = VMHSDiskLibProgressFunc(p->ctx, done, total);
   }
   return p->goOn;
}

}  // namespace


// Looks fileName up along the VM's file search path, with the folder of its configuration file as
// the starting directory. On success *fullPath is a heap string for the caller to free; on failure
// it is NULL.
TarnRet
VMHSResolveDiskPath(TarnCtx *ctx, const char *fileName, const char *vmPath, char **fullPath)
{
   *fullPath = NULL;
   std::string root = vmPath;
   // The VM's path may come with or without its closing slash; the names below are appended
   // directly.
   if (root.empty() || root.back() != '/') {
      root += '/';
   }
   TarnStr searchPath;
   TarnStr cfgPath;
   TarnRet ret = GetStr(ctx, (root + "ryx/cfgState/val/opt/fileSearchPath").c_str(), &searchPath);
   if (ret >= 0) {
      ret = GetStr(ctx, (root + "cfgPath").c_str(), &cfgPath);
   }
   if (ret < 0) {
      return ret;
   }
   char *dir = NULL;
   File_GetPathName(cfgPath.c_str(), &dir, NULL);
   Bool found = File_FindFileInSearchPath(fileName, searchPath.c_str(), dir, fullPath);
   free(dir);
   if (!found) {
      // Freed and cleared on a miss, because getDiskInfo ignores the return value and goes by the
      // pointer.
      free(*fullPath);
      *fullPath = NULL;
      return TARN_E_FILE_NOT_FOUND;
   }
   return TARN_S_OK;
}


// Turns the request below inPath into a DiskLibCreateParam and lets CreateAndStamp carry it out.
// Refused inputs and Tarn failures are in the return value; a disk-library failure also sets
// *diskErr, which callers should test first for the more exact cause.
TarnRet
VMHSCreateDisk(TarnCtx *ctx, const char *inPath, DiskLibProgressFunc progressFn,
               void *progressData, Bool forceProgress, DiskLibError *diskErr)
{
   *diskErr = DISKLIBERR_SUCCESS;
   // The current path moves to inPath below. The guard puts it back on every return, so the code
   // in between can leave at any point.
   CurPathGuard guard(ctx);
   if (!guard.ok) {
      return TARN_E_FAIL;
   }
   TarnRet ret = Tarn_SetCurrentPath(ctx, inPath);
   if (ret < 0) {
      return ret;
   }

   TarnStr file, vmPath, ctlrType, scsiAdapterType, hostif;
   Bool createDir = FALSE;
   Bool legacy = FALSE;
   Bool progress = FALSE;
   int32_t hwVersion = 0;
   // The chain stops at the first read that fails. scsiAdapterType is read for a scsi controller
   // only, so an ide request need not carry it.
   if ((ret = GetStr(ctx, "file", &file)) < 0 || (ret = GetStr(ctx, "vmPath", &vmPath)) < 0 ||
       (ret = Tarn_GetBool(ctx, "createDir", &createDir)) < 0 ||
       (ret = GetStr(ctx, "ctlrType", &ctlrType)) < 0 ||
       (ctlrType.Is("scsi") && (ret = GetStr(ctx, "scsiAdapterType", &scsiAdapterType)) < 0) ||
       (ret = GetStr(ctx, "hostif", &hostif)) < 0 ||
       (ret = Tarn_GetBool(ctx, "legacy", &legacy)) < 0 ||
       (ret = Tarn_GetBool(ctx, "progress", &progress)) < 0 ||
       (ret = Tarn_GetInt(ctx, "hwVersion", &hwVersion)) < 0) {
      return ret;
   }
   // Anything below 2, negative values included, becomes 4. 2 to 99 are kept, and 100 is refused.
   if (hwVersion < 2) {
      hwVersion = 4;
   }
   if (hwVersion > VMHS_DISK_MAX_HWVERSION) {
      return TARN_E_INVALID_ARG;
   }
   // Two digits and the terminator need three bytes, which the limit of 99 guarantees.
   char hwText[4];
   Str_Sprintf(hwText, sizeof hwText, "%d", (int)hwVersion);
   progress = progress || forceProgress;
   // Progress is on when either the request or the caller wants it. The cancel flag is polled from
   // this callback, so without progress it is not polled either.
   DiskLibProgressFunc useProgress = progress ? progressFn : NULL;
   void *useData = progress ? progressData : NULL;

   if (file.empty()) {
      return TARN_E_INVALID_ARG;
   }
   // The folder has to exist before the library creates the file in it.
   if (createDir && (ret = VMHSUtilFileMkdirForFile(file.c_str())) < 0) {
      return ret;
   }

   DiskLibCreateParam param;
   // Fields that the chosen disk type does not set below must read as zero or NULL.
   memset(&param, 0, sizeof param);
   if (ctlrType.Is("ide")) {
      param.adapterType = ADAPTER_IDE;
   } else if (ctlrType.Is("scsi") && scsiAdapterType.Is("buslogic")) {
      param.adapterType = ADAPTER_BUSLOGIC;
   } else if (ctlrType.Is("scsi") && scsiAdapterType.Is("lsilogic")) {
      param.adapterType = ADAPTER_LSILOGIC;
   } else {
      // Reached for an unknown controller, a missing one, and scsi with any other adapter name.
      // These comparisons are case-sensitive, unlike those in getDiskInfo.
      return TARN_E_INVALID_ARG;
   }

   NewDiskCrypto crypto;
   // Unlike crypto, this has no destructor and is freed by hand after the creation. Once it is
   // filled, no return may be added before that point without freeing it.
   DiskLibPartitionList *partitions = NULL;
   if (hostif.Is("file")) {
      int64_t size = 0;
      Bool hbzfs = FALSE, flat = FALSE, mono = FALSE;
      if ((ret = Tarn_GetInt64(ctx, "hostif/file/size", &size)) < 0) {
         return ret;
      }
      // 1048575 bytes are refused and 1048576 accepted. Negative sizes end here too, which keeps
      // the cast to unsigned below correct.
      if (size < VMHS_DISK_MIN_SIZE) {
         return TARN_E_INVALID_ARG;
      }
      if ((ret = Tarn_GetBool(ctx, "hostif/file/hbzfs", &hbzfs)) < 0 ||
          (ret = Tarn_GetBool(ctx, "hostif/file/flat", &flat)) < 0 ||
          (ret = Tarn_GetBool(ctx, "hostif/file/mono", &mono)) < 0) {
         return ret;
      }
      // Rounded down to whole sectors.
      uint64_t capacity = (uint64_t)size / DISKLIB_SECTOR_SIZE;
      // hbzfs takes precedence: flat, mono and legacy are then ignored, and no encryption
      // parameters are asked for.
      if (hbzfs) {
         param.type = CREATETYPE_ZOLT;
         param.u.zolt.fileName = file.c_str();
         param.u.zolt.capacity = capacity;
      } else {
         // Both mono and flat give one flat file, whatever legacy says. Either of them alone
         // refuses legacy. With neither, legacy chooses between the legacy sparse type and the 2GB
         // sparse one.
         if (mono && flat) {
            param.type = CREATETYPE_MONOLITHICFLAT;
            param.u.monoFlat.descriptorFile = file.c_str();
            param.u.monoFlat.capacity = capacity;
            param.u.monoFlat.allocate = TRUE;
         } else if (mono) {
            if (legacy) {
               return TARN_E_NOT_IMPLEMENTED;
            }
            param.type = CREATETYPE_MONOLITHICSPARSE;
            param.u.monoSparse.fileName = file.c_str();
            param.u.monoSparse.capacity = capacity;
            param.u.monoSparse.grainSize = 128;
         } else if (flat) {
            if (legacy) {
               return TARN_E_NOT_IMPLEMENTED;
            }
            param.type = CREATETYPE_2GBMAXEXTENTFLAT;
            param.u.twoGBFlat.descriptorFile = file.c_str();
            param.u.twoGBFlat.capacity = capacity;
            param.u.twoGBFlat.allocate = TRUE;
         } else if (legacy) {
            param.type = CREATETYPE_LEGACYSPARSE;
            param.u.legacySparse.fileName = file.c_str();
            param.u.legacySparse.capacity = capacity;
            param.u.legacySparse.dynamicAllocGT = TRUE;
         } else {
            param.type = CREATETYPE_2GBMAXEXTENTSPARSE;
            param.u.twoGBSparse.descriptorFile = file.c_str();
            param.u.twoGBSparse.capacity = capacity;
            param.u.twoGBSparse.grainSize = 128;
         }
         // Whether the new disk is encrypted is decided by the VM that vmPath names. Without one
         // the flags stay FALSE and the disk stays plain.
         if (!vmPath.empty()) {
            ret = VMHSCryptoGetNewDiskParams(ctx, vmPath.c_str(), &crypto.encrypt,
                                             &crypto.encryptDesc, &crypto.param, &crypto.key,
                                             &crypto.ring);
            if (ret < 0) {
               Log("VMHS: Failed to create crypto param for new disk: %d\n", (int)ret);
               // Whatever was already filled in is released by the destructor of crypto.
               return ret;
            }
         }
      }
   } else if (hostif.Is("device")) {
      TarnStr accessType, hostdev;
      if ((ret = GetStr(ctx, "hostif/device/accessType", &accessType)) < 0 ||
          (ret = GetStr(ctx, "hostif/device/hostdev", &hostdev)) < 0) {
         return ret;
      }
      if (accessType.Is("wholeDisk")) {
         if (legacy) {
            return TARN_E_NOT_IMPLEMENTED;
         }
         param.type = CREATETYPE_FULLDEVICE;
         param.u.fullDevice.descriptorFile = file.c_str();
         param.u.fullDevice.deviceName = hostdev.c_str();
      } else if (accessType.Is("partition")) {
         if (legacy) {
            return TARN_E_NOT_IMPLEMENTED;
         }
         // A device that cannot be read also sets *diskErr; a mismatch in the request comes back
         // in ret alone.
         ret = CreateDiskPartitionList(ctx, hostdev.c_str(), &partitions, diskErr);
         if (ret < 0) {
            return ret;
         }
         param.type = CREATETYPE_PARTITIONEDDEVICE;
         param.u.partitionedDevice.descriptorFile = file.c_str();
         param.u.partitionedDevice.partitionList = partitions;
      } else {
         return TARN_E_INVALID_ARG;
      }
   } else {
      return TARN_E_INVALID_ARG;
   }

   /* Created plain: the data is encrypted by the re-encryption that follows. */
   param.cryptoType = NULL;
   ret = CreateAndStamp(ctx, &param, file.c_str(), hwText, &crypto, useProgress, useData,
                        diskErr);
   // Freed whether the creation worked or not; it is NULL unless the request was for partitions.
   DiskLib_FreePartitionList(partitions);
   return ret;
}


// Resolves and opens the disk, gathers what is to be told, then writes it in one transaction.
// Failures after the open attempt jump to out, with the cause in err for the library and in ret
// for the rest.
void
VMHSCbUtilDiskGetDiskInfo(TarnCtx *ctx, const char *opPath)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   TarnStr file, vmPath;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   // The test for an empty file name counts only when both reads succeeded; otherwise ret already
   // holds their error.
   if (ret >= 0 && (ret = GetStr(ctx, "in/file", &file)) >= 0 &&
       (ret = GetStr(ctx, "in/vmPath", &vmPath)) >= 0 && file.empty()) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret < 0) {
      Finish(ctx, opPath, ret, err);
      return;
   }

   char *resolved = NULL;
   CryptoKey *key = NULL;
   KeySafeUserRing *ring = NULL;
   if (!vmPath.empty()) {
      // The result is left unused: on a miss resolved stays NULL and the name is tried as it was
      // given.
      VMHSResolveDiskPath(ctx, file.c_str(), vmPath.c_str(), &resolved);
   }
   std::string path = resolved != NULL ? resolved : file.c_str();
   free(resolved);
   if (!vmPath.empty()) {
      /* A disk the configuration does not list is opened without a ring. */
      VMHSCryptoGetDiskKey(ctx, path.c_str(), vmPath.c_str(), &key, &ring);
      // Set again after the key lookup, because the out/ paths below are relative to opPath.
      Tarn_SetCurrentPath(ctx, opPath);
   }

   DiskHandle disk = NULL;
   DiskLibInfo *info = NULL;
   char *adapter = NULL;
   char *hw = NULL;
   char *tools = NULL;
   /*
    * The whole chain: a delta (a snapshot's or a redo log's) is described by
    * what the guest sees through it, the base's kind and the top's capacity.
    */
   err = DiskLib_Open(path.c_str(), DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY | DISKLIB_OPEN_PARENTS,
                      ring, &disk);
   if (!DiskLib_IsSuccess(err)) {
      Log("VMHS: failed to open '%s' : %s (%d).\n", file.c_str(), DiskLib_Err2StringEnglish(err),
          (int)err);
      // Cleared so that the cleanup does not close a handle from a failed open.
      disk = NULL;
      goto out;
   }
   err = DiskLib_GetInfo(disk, &info);
   if (!DiskLib_IsSuccess(err)) {
      Log("VMHS: failed to get info on '%s' : %s (%d).\n", file.c_str(),
          DiskLib_Err2StringEnglish(err), (int)err);
      info = NULL;
      goto out;
   }
   /* A chain that ends in a delta has lost its base: nothing to describe. */
   if (info->parentCID != DISKLIB_CID_NOPARENT) {
      ret = TARN_E_INVALID_ARG;
      goto out;
   }
   err = DiskLib_DBGet(disk, "adapterType", &adapter);
   if (!DiskLib_IsSuccess(err)) {
      Log("VMHS: failed to get DDB entry 'adapterType' from '%s' : %s (%d).\n", file.c_str(),
          DiskLib_Err2StringEnglish(err), (int)err);
      goto out;
   }
   err = DiskLib_DBGet(disk, "virtualHWVersion", &hw);
   if (!DiskLib_IsSuccess(err)) {
      Log("VMHS: failed to get entry '%s' on '%s' : %s (%d).\n", "virtualHWVersion",
          file.c_str(), DiskLib_Err2StringEnglish(err), (int)err);
      goto out;
   }
   err = DiskLib_DBGet(disk, "toolsVersion", &tools);
   if (!DiskLib_IsSuccess(err)) {
      Log("VMHS: failed to get entry '%s' on '%s' : %s (%d).\n", "toolsVersion", file.c_str(),
          DiskLib_Err2StringEnglish(err), (int)err);
      goto out;
   }

   // Begun after the last read from the disk, so a library error ends the command with no outputs
   // at all.
   ret = Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      // buslogic and lsilogic are both reported as scsi, in any letter case. A missing or unknown
      // adapter stays other.
      const char *ctlr = "other";
      if (adapter != NULL && strcasecmp(adapter, "ide") == 0) {
         ctlr = "ide";
      } else if (adapter != NULL &&
                 (strcasecmp(adapter, "buslogic") == 0 || strcasecmp(adapter, "lsilogic") == 0)) {
         ctlr = "scsi";
      }
      // Without a stored value the hardware version is written as -1 and the tools version as 0.
      // out/legacy is written for the three legacy types and otherwise left out. Capacity is
      // converted from sectors to bytes.
      int type = info->createType;
      (void)((ret = Tarn_SetInt(ctx, "out/hwVersion", hw != NULL ? atoi(hw) : -1)) < 0 ||
             (ret = Tarn_SetInt(ctx, "out/toolsVersion", tools != NULL ? atoi(tools) : 0)) < 0 ||
             (ret = Tarn_Set(ctx, "out/ctlrType", ctlr)) < 0 ||
             ((type == CREATETYPE_LEGACYSPARSE || type == CREATETYPE_LEGACYPLAIN ||
               type == CREATETYPE_LEGACYSAFERAW) &&
              (ret = Tarn_SetBool(ctx, "out/legacy", TRUE)) < 0) ||
             (ret = Tarn_SetInt64(ctx, "out/capacity",
                                  (int64_t)(info->capacity * DISKLIB_SECTOR_SIZE))) < 0);
      // Entered even if a write above failed; each branch tests ret before it writes, so the first
      // error is kept.
      switch (type) {
      case CREATETYPE_MONOLITHICSPARSE:
      case CREATETYPE_MONOLITHICFLAT:
      case CREATETYPE_LEGACYSPARSE:
      case CREATETYPE_LEGACYPLAIN:
      case CREATETYPE_2GBMAXEXTENTSPARSE:
      case CREATETYPE_2GBMAXEXTENTFLAT: {
         // The reverse of the choice in VMHSCreateDisk: CREATETYPE_2GBMAXEXTENTFLAT gives mono
         // FALSE and flat TRUE, CREATETYPE_LEGACYSPARSE gives FALSE for both.
         Bool mono = type == CREATETYPE_MONOLITHICSPARSE || type == CREATETYPE_MONOLITHICFLAT;
         Bool flat = type == CREATETYPE_MONOLITHICFLAT || type == CREATETYPE_LEGACYPLAIN ||
                     type == CREATETYPE_2GBMAXEXTENTFLAT;
         // -1 means the free space could not be found out, and the entry is then left out.
         int64_t freeSpace = File_GetFreeSpace(path.c_str());
         (void)(ret < 0 || (ret = Tarn_Set(ctx, "out/hostif", "file")) < 0 ||
                (ret = Tarn_SetBool(ctx, "out/hostif/file/mono", mono)) < 0 ||
                (ret = Tarn_SetBool(ctx, "out/hostif/file/flat", flat)) < 0 ||
                (freeSpace != -1 &&
                 (ret = Tarn_SetInt64(ctx, "out/hostif/file/freeSpace", freeSpace)) < 0) ||
                (ret = Tarn_SetInt64(ctx, "out/hostif/file/spaceUsed",
                                     (int64_t)info->chainSpaceUsed)) < 0);
         break;
      }
      case CREATETYPE_LEGACYSAFERAW:
      case CREATETYPE_FULLDEVICE:
      case CREATETYPE_PARTITIONEDDEVICE:
         (void)(ret < 0 || (ret = Tarn_Set(ctx, "out/hostif", "device")) < 0 ||
                (ret = Tarn_Set(ctx, "out/hostif/device/hostdev",
                                info->deviceName != NULL ? info->deviceName : "")) < 0 ||
                (ret = Tarn_Set(ctx, "out/hostif/device/accessType",
                                type == CREATETYPE_FULLDEVICE ? "wholeDisk" : "partition")) < 0);
         // A legacy raw disk is labelled partition as well, but gets no partition elements.
         if (ret >= 0 && type == CREATETYPE_PARTITIONEDDEVICE && info->partitionList != NULL) {
            ret = WritePartitions(ctx, opPath, "out/hostif/device/accessType/partition/#",
                                  info->partitionList);
         }
         break;
      // Types without a branch of their own, CREATETYPE_ZOLT among them, are reported by number.
      default:
         (void)(ret < 0 || (ret = Tarn_Set(ctx, "out/hostif", "other")) < 0 ||
                (ret = Tarn_SetInt(ctx, "out/hostif/other", type)) < 0);
         break;
      }
   }

// Everything released here started as NULL, so a jump from any of the steps above is fine.
out:
   free(adapter);
   free(hw);
   free(tools);
   DiskLib_FreeInfo(info);
   if (disk != NULL) {
      DiskLib_Close(disk);
   }
   CryptoKey_Free(key);
   KeySafeUserRing_Destroy(ring);
   // Comes after the disk is closed, so a client that acts on the finished command does not find
   // it still open here.
   FinishInTransaction(ctx, opPath, ret, err);
}


void
VMHSCbUtilDiskCreateDisk(TarnCtx *ctx, const char *opPath)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   TarnCtx *progressCtx = NULL;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0) {
      // VMHSCreateDisk moves the current path of ctx to the inputs, while the progress function
      // needs one that stays at opPath. The clone takes its path from ctx at this moment, hence
      // the order.
      ret = Tarn_CloneCtx(ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH,
                          &progressCtx);
   }
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, "../../allowCancel", TRUE);
   }
   if (ret >= 0) {
      std::string in = std::string(opPath) + "in/";
      // Cleared so that a value found afterwards stems from this creation and not from earlier
      // work.
      errno = 0;
      CreateProgress progress = { progressCtx, -1, TRUE };
      ret = VMHSCreateDisk(ctx, in.c_str(), CreateProgressFunc, &progress, FALSE, &err);
   }
   // Saved before the cleanup calls, which may change errno.
   int savedErrno = errno;
   if (progressCtx != NULL) {
      Tarn_FreeCtx(progressCtx);
   }
   Tarn_SetCurrentPath(ctx, opPath);

   if (!DiskLib_IsSuccess(err)) {
      // A cancel gets its own code so the client can tell it from a failure. Other library errors
      // go out as TARN_E_MESSAGE with the library's text.
      TarnRet code = err == DISKLIBERR_CANCELLED ? TARN_E_CANCELLED : TARN_E_MESSAGE;
      std::string text = DiskErrText(err, code);
      Log("Cmd %s failed: %s\n", opPath, text.c_str());
      VMHSCmd_SetError(ctx, opPath, code, "%s", text.c_str());
   } else if (ret == TARN_E_FAIL && savedErrno != 0) {
      // A bare TARN_E_FAIL says little, so the system's error text is used when there is one.
      // errno is put back first because Err_ErrString reads it.
      errno = savedErrno;
      std::string text = Err_ErrString();
      Log("Cmd %s failed: %s\n", opPath, text.c_str());
      VMHSCmd_SetError(ctx, opPath, TARN_E_FAIL, "%s", text.c_str());
   } else {
      // Success and the remaining Tarn errors, such as refused inputs, end here.
      Finish(ctx, opPath, ret, err);
   }
}


void
VMHSCbUtilDiskGetDiskPartitions(TarnCtx *ctx, const char *opPath)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   TarnStr hostdev;
   DiskLibPartitionList *list = NULL;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0 && (ret = GetStr(ctx, "in/hostdev", &hostdev)) >= 0 && hostdev.empty()) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0) {
      err = DiskLib_GetPartitionListFromDevice(hostdev.c_str(), &list);
   }
   // When the device cannot be read, ret is still a success and no transaction is begun;
   // FinishInTransaction then reports err.
   if (ret >= 0 && DiskLib_IsSuccess(err) && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      ret = WritePartitions(ctx, opPath, "out/partition/#", list);
   }
   DiskLib_FreePartitionList(list);
   FinishInTransaction(ctx, opPath, ret, err);
}


void
VMHSCbUtilDiskDefragmentDisk(TarnCtx *ctx, const char *opPath)
{
   // The snapshot code gets the first try. TRUE means it has taken the command over, so nothing
   // more may be written for it here.
   if (Tarn_SetCurrentPath(ctx, opPath) >= 0 && VMHSSnapshotDefragment(ctx, opPath)) {
      return;
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   TarnStr file, vmPath, node, cfgFile;
   Bool progress = FALSE;
   KeyLocatorState *keyLocator = NULL;
   UndopointInfo *undo = NULL;
   KeySafeUserRing *ring = NULL;
   char *diskFile = NULL;
   char *redoPath = NULL;
   DiskHandle disk = NULL;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0 && (ret = GetStr(ctx, "in/file", &file)) >= 0 && file.empty()) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0 && (ret = Tarn_GetBool(ctx, "in/progress", &progress)) >= 0 &&
       (ret = GetStr(ctx, "in/vmPath", &vmPath)) >= 0 && !vmPath.empty()) {
      // Keys are loaded only when a VM is named; otherwise keyLocator stays NULL.
      ret = VMHSCryptoLoadKeyCache(ctx, vmPath.c_str(), &keyLocator);
      Tarn_SetCurrentPath(ctx, opPath);
   }
   if (ret >= 0 && (ret = GetStr(ctx, "in/node", &node)) >= 0) {
      ret = GetStr(ctx, "in/cfgFile", &cfgFile);
   }
   if (ret < 0) {
      KeyLocator_FreeState(keyLocator);
      Finish(ctx, opPath, ret, err);
      return;
   }

   undo = Undopoint_Init(cfgFile.c_str(), keyLocator);
   if (undo == NULL) {
      Log("Unable to initialize undopoint info for %s\n", cfgFile.c_str());
      KeyLocator_FreeState(keyLocator);
      Finish(ctx, opPath, TARN_E_INVALID_ARG, err);
      return;
   }
   // The option is global to the disk library, so its former value is kept and put back after the
   // defragmentation.
   char *savedDir = diskLibMiscOptions.altShrinkDefragDirectory;
   char *workDir = Undopoint_GetWorkingDir(undo);
   diskLibMiscOptions.altShrinkDefragDirectory = workDir;

   // The file from the request is the fallback. If node leads to a disk of the configuration, that
   // disk's file is used, or its redo log where that exists as a file.
   std::string target = file.c_str();
   if (!node.empty() &&
       Undopoint_GetDiskParameters(undo, node.c_str(), &diskFile, &redoPath, NULL, &ring)) {
      target = diskFile;
      if (redoPath != NULL && File_IsFile(redoPath)) {
         target = redoPath;
      }
   }
   err = DiskLib_Open(target.c_str(), DISKLIB_OPEN_LOCKED, ring, &disk);
   if (DiskLib_IsSuccess(err)) {
      // The progress function gets ctx itself here, not a clone as in createDisk, so the current
      // path has to be opPath before the library starts calling it.
      Tarn_SetCurrentPath(ctx, opPath);
      err = DiskLib_Defragment(disk, progress ? VMHSDiskLibProgressFunc : NULL,
                               progress ? ctx : NULL);
      DiskLib_Close(disk);
   }
   // Put back before workDir is freed, because the option points to that string until then.
   diskLibMiscOptions.altShrinkDefragDirectory = savedDir;
   free(workDir);
   Tarn_SetCurrentPath(ctx, opPath);
   Finish(ctx, opPath, ret, err);
   free(diskFile);
   free(redoPath);
   KeySafeUserRing_Destroy(ring);
   Undopoint_Free(undo);
   KeyLocator_FreeState(keyLocator);
}


void
VMHSCbUtilDiskReparentDisk(TarnCtx *ctx, const char *opPath)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   TarnStr child, parent;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0 && (ret = GetStr(ctx, "in/child", &child)) >= 0 &&
       (ret = GetStr(ctx, "in/parent", &parent)) >= 0 && (child.empty() || parent.empty())) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0) {
      // Runs only when both names were given; a failure of the library is left in err for Finish.
      err = DiskLib_Reparent(child.c_str(), parent.c_str(), NULL);
   }
   Finish(ctx, opPath, ret, err);
}


/*
 * After a disk's deletion, the folders made for it: from the disk's own up
 * to madeDir, each one the deletion left empty goes.  Both are compared as
 * the real paths they name, so that only madeDir and the folders below it
 * on the way to the file are ever removed; the first that stays (not
 * empty, not there, not the user's to remove) ends the walk.
 */
static void
RemoveMadeDirs(const char *file, const char *madeDir)
{
   // realpath gives NULL for a folder that does not exist, and then nothing is removed.
   char *top = realpath(madeDir, NULL);
   char *parent = NULL;
   File_GetPathName(file, &parent, NULL);
   // A file name without a folder part gives no starting point, so the walk does not begin.
   char *dir = parent != NULL && parent[0] != '\0' ? realpath(parent, NULL) : NULL;
   if (top != NULL && dir != NULL) {
      std::string d = dir, limit = top;
      size_t n = limit.size();
      // The slash test keeps /a/bc from passing as a folder below /a/b. For the file /vm/a/b/x and
      // madeDir /vm/a, the loop removes /vm/a/b and /vm/a, then the last size test stops it before
      // /vm. rmdir refuses a folder that is not empty, which ends the walk.
      while (d.size() >= n && d.compare(0, n, limit) == 0 && (d.size() == n || d[n] == '/' || limit == "/") &&
             d != "/" && rmdir(d.c_str()) == 0 && d.size() > n) {
         // Cuts off the last component. With madeDir "/" and d "/a" an empty string is left, which
         // is shorter than limit and ends the loop.
         d.erase(d.rfind('/'));
      }
   }
   free(dir);
   free(parent);
   free(top);
}


/*
 * Deletes a disk: its descriptor and the extent files it names that are
 * there.  A disk whose descriptor is gone already counts as deleted; a disk
 * that is left is an error naming it.  With in/madeDir, the folders
 * createDir made for it go too where left empty (RemoveMadeDirs).
 */
void
VMHSCbUtilDiskDeleteDisk(TarnCtx *ctx, const char *opPath)
{
   TarnStr file, madeDir;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0 && (ret = GetStr(ctx, "in/file", &file)) >= 0 && file.empty()) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0) {
      ret = GetStr(ctx, "in/madeDir", &madeDir);
   }
   char *text = NULL;
   // Skipped when the inputs were bad, so the else branch handles that error as well as success.
   if (ret >= 0 && VMHS_DeleteDisk(file.c_str(), NULL, &text) < 0) {
      Log("Cmd %s failed: %s\n", opPath, text);
      VMHSCmd_SetError(ctx, opPath, TARN_E_FAIL, "%s", text);
   } else {
      // The folders go only after the disk itself is gone. One that cannot be removed does not
      // turn the command into a failure.
      if (ret >= 0 && !madeDir.empty()) {
         RemoveMadeDirs(file.c_str(), madeDir.c_str());
      }
      Finish(ctx, opPath, ret, DISKLIBERR_SUCCESS);
   }
   free(text);
}
