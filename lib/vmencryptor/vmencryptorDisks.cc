/*
 * Re-encryption of a VM's disks and ancillary files.
 *
 * Disks go in two phases.  The start copies every hard disk (and the redo
 * log of an undoable one) under its new key beside the original; nothing
 * visible changes, and a failure drops every copy.  The commit swaps the
 * copies in one disk at a time and writes the configurations after each
 * disk, so that a key on disk always matches the disk file it opens.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dict/dictionary.h"
#include "encFile/encFile.h"
#include "file/file.h"
#include "keySafe/keySafe.h"
#include "misc/util.h"
#include "user/log.h"
#include "vmencryptor/vmencryptorInt.h"

// Gathers the disks named by the active and saved configurations into one table of records, starts
// a re-encrypted copy of each hard disk, and later commits those copies in turn. The start returns
// a context holding the records and their pending copies; it must then go to either the commit or
// the release, and both free it. Committing a disk replaces its files, records its key in the
// configurations, writes them, and then reseals the disk's descriptor. Ancillary files follow the
// same copy-then-replace order in a single call with one shared key.
static void FreeDisk(VMEncryptorDisk *disk)
{
   // A copy still pending here was never committed, so it is aborted. Committed copies have had
   // their pointer cleared by CommitPending and are skipped.
   if (disk->redoReencrypt != NULL) {
      DiskLib_ReencryptAbort(disk->redoReencrypt);
   }
   if (disk->reencrypt != NULL) {
      DiskLib_ReencryptAbort(disk->reencrypt);
   }
   KeySafeUserRing_Destroy(disk->ring);
   KeySafeUserRing_Destroy(disk->newRing);
   CryptoKey_Free(disk->newKey);
   free(disk->mode);
   free(disk->redo);
   free(disk->fileName);
   free(disk->deviceType);
   free(disk);
}

// Serves the failed start, the finished commit and an abandoned operation alike: whatever copy is
// still pending in a record is dropped with it.
void VMEncryptorRekeyRelease(VMEncryptorRekey *ctx)
{
   if (ctx == NULL) {
      return;
   }
   // The table does not own the records: they are freed once, from the array.
   Hash_Free(ctx->disks);
   for (uint32_t i = 0; i < ctx->count; i++) {
      FreeDisk(ctx->array[i]);
   }
   free(ctx->array);
   free(ctx);
}

// Looks up "<name>.<entry>", for example "ide0:0.mode", and returns a heap copy that the caller
// frees. The default is copied as well, so FreeDisk can free the field without knowing where it
// came from.
static char *DictStringOr(Dictionary *dict, const char *name, const char *entry,
                          const char *def)
{
   char key[128];
   snprintf(key, sizeof key, "%s.%s", name, entry);
   const char *value = Dictionary_GetAsString(dict, key);
   return Util_SafeStrdup(value != NULL ? value : def);
}

/* Adds the present device name of one configuration to the table. */
static void EnumDisk(VMEncryptorRekey *ctx, Dictionary *dict, const char *path, Bool saved,
                     const char *name, Bool scsi)
{
   if (!Dict_GetBool(dict, FALSE, "%s.present", name)) {
      return;
   }
   char *fileName = Dictionary_DeriveFileName(dict, path, name, "fileName");
   if (fileName == NULL) {
      return;   // nothing to re-encrypt
   }
   // Records are keyed by file name, so a disk named in both configurations gets one record and is
   // copied once. The second sighting only sets a flag; name, mode, redo log and ring stay those
   // of the first.
   void *found = NULL;
   if (Hash_Lookup(ctx->disks, fileName, &found)) {
      VMEncryptorDisk *known = (VMEncryptorDisk *)found;
      if (saved) {
         known->inSavedConfig = TRUE;
      } else {
         known->inConfig = TRUE;
      }
      free(fileName);
      return;
   }
   // Only the ring is asked for, since the old key is needed just to open the disk. It stays NULL
   // for a disk without a recorded key.
   KeySafeUserRing *ring = NULL;
   VMEncryptorError err = VMEncryptor_GetDataFileKey(dict, name, NULL, &ring);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("VMEncryptorEnumDisk: VMEncryptor_GetDataFileKey failed: %s\n",
          VMEncryptor_Err2String(err));
      free(fileName);
      return;
   }
   // Zeroed memory matters: the pending copies and the new key must start as NULL, because the
   // start, the commit and the freeing all test them.
   VMEncryptorDisk *disk = (VMEncryptorDisk *)Util_SafeCalloc(1, sizeof *disk);
   disk->inConfig = !saved;
   disk->inSavedConfig = saved;
   snprintf(disk->name, sizeof disk->name, "%s", name);
   disk->mode = DictStringOr(dict, name, "mode", "persistent");
   disk->redo = Dictionary_DeriveFileName(dict, path, name, "redo");
   // The record takes over the string here, so from now on FreeDisk releases it and this function
   // must not.
   disk->fileName = fileName;
   disk->deviceType =
      DictStringOr(dict, name, "deviceType", scsi ? "scsi-hardDisk" : "ata-hardDisk");
   disk->ring = ring;
   // Devices of other types remain in the table but are passed over by both the start and the
   // commit.
   disk->isHardDisk = strcasecmp(disk->deviceType, "ata-hardDisk") == 0 ||
                      strcasecmp(disk->deviceType, "scsi-hardDisk") == 0 ||
                      strcasecmp(disk->deviceType, "plainDisk") == 0;
   if (!Hash_Insert(ctx->disks, disk->fileName, disk)) {
      Log("VMEncryptorEnumDisk: Hash_Insert failed\n");
      FreeDisk(disk);
   }
}

static void EnumDisks(VMEncryptorRekey *ctx, Dictionary *dict, const char *path, Bool saved)
{
   char name[64];
   // Tries each possible slot, 4 IDE names from ide0:0 to ide1:1 and then 64 SCSI names from
   // scsi0:0 to scsi3:15; EnumDisk drops those that are not present.
   for (int c = 0; c < 2; c++) {
      for (int u = 0; u < 2; u++) {
         snprintf(name, sizeof name, "ide%d:%d", c, u);
         EnumDisk(ctx, dict, path, saved, name, FALSE);
      }
   }
   for (int c = 0; c < 4; c++) {
      for (int u = 0; u < 16; u++) {
         snprintf(name, sizeof name, "scsi%d:%d", c, u);
         EnumDisk(ctx, dict, path, saved, name, TRUE);
      }
   }
}

// Keeps a cancellation apart from a real failure, so that the caller of the start can tell the
// two.
static VMEncryptorError DiskLibResult(DiskLibError err)
{
   return DiskLib_ErrorType(err) == DISKLIBERR_CANCELLED ? VMENCRYPTOR_CANCELLED
                                                         : VMENCRYPTOR_DISKLIB_ERROR;
}

// Depends on the undoable flag, which StartDisk sets, so the answer is FALSE for any disk that has
// not been through it. The file is looked for anew on each call.
static Bool HasRedo(const VMEncryptorDisk *disk)
{
   return disk->undoable && disk->redo != NULL && File_Exists(disk->redo);
}

/* Starts the copies of one hard disk. */
static VMEncryptorError StartDisk(VMEncryptorRekey *ctx, VMEncryptorDisk *disk, Bool encrypt,
                                  Bool rekey)
{
   // Set before the early return below, because the commit needs both flags even for a disk that
   // gets no copy.
   disk->undoable = strcasecmp(disk->mode, "undoable") == 0;
   disk->rekey = rekey;
   // Each disk gets a key of its own. With neither flag newKey stays NULL, which later tells the
   // commit to remove the key entry.
   if (encrypt || rekey) {
      VMEncryptorError err = VMEncryptorCreateDataKey(&disk->newKey, &disk->newRing);
      if (err != VMENCRYPTOR_SUCCESS) {
         return err;
      }
   }
   // Example: a plain disk with encrypt FALSE and rekey TRUE has a new key but no copy, and the
   // commit still records the key and seals the descriptor with it.
   if (disk->ring == NULL && !encrypt) {
      return VMENCRYPTOR_SUCCESS;   // stays plain; only its descriptor may change
   }
   // A NULL target asks for a copy in the clear; with encrypt set, the copy is written for the
   // ring that holds the new key.
   DiskLibCryptoCreateParam *target = NULL;
   if (encrypt) {
      target = DiskLibCryptoCreateParam_Create(TRUE);
      if (target == NULL) {
         return VMENCRYPTOR_NOMEM;
      }
      DiskLibCryptoCreateParam_SetUserRing(target, disk->newRing);
   }
   DiskLibError derr = DISKLIBERR_SUCCESS;
   if (HasRedo(disk)) {
      derr = DiskLib_Reencrypt(disk->redo, disk->ring, target, VMEncryptorProgress, ctx,
                               &disk->redoReencrypt);
   }
   // The disk itself is copied only if its redo log, when there is one, was copied. If this second
   // copy fails, the redo copy stays in the record for the release to abort.
   if (DiskLib_IsSuccess(derr)) {
      derr = DiskLib_Reencrypt(disk->fileName, disk->ring, target, VMEncryptorProgress, ctx,
                               &disk->reencrypt);
   }
   DiskLibCryptoCreateParam_Destroy(target);
   if (!DiskLib_IsSuccess(derr)) {
      Log("VMEncryptorRekeyDisksStart: re-encryption of \"%s\" failed: %s\n", disk->fileName,
          DiskLib_Err2StringEnglish(derr));
      return DiskLibResult(derr);
   }
   return VMENCRYPTOR_SUCCESS;
}

// The two flags are independent: encrypt decides whether the data is encrypted, rekey whether the
// descriptor is sealed. With both FALSE, disks are decrypted and their keys removed.
VMEncryptorError VMEncryptorRekeyDisksStart(Bool encrypt, Bool rekey, VMEncryptorConfigs *cfg,
                                            VMEncryptorProgressFn progressFn,
                                            void *progressData, VMEncryptorRekey **out)
{
   *out = NULL;
   VMEncryptorRekey *ctx = (VMEncryptorRekey *)Util_SafeCalloc(1, sizeof *ctx);
   ctx->progressFn = progressFn;
   ctx->progressData = progressData;
   ctx->disks = Hash_Alloc(32, NULL);
   const CryptoCipher *cipher = NULL;
   const char *cipherName = diskLibMiscOptions.defaultCipherName;
   if (CryptoCipher_FromString(cipherName != NULL ? cipherName : "AES-128", &cipher) !=
       CRYPTO_ERROR_SUCCESS) {
      VMEncryptorRekeyRelease(ctx);
      return VMENCRYPTOR_CRYPTO_ERROR;
   }
   // The active configuration goes first, so for a disk named in both, its record is built from
   // the active entries.
   EnumDisks(ctx, cfg->dict, cfg->path, FALSE);
   if (cfg->saved != NULL) {
      EnumDisks(ctx, cfg->saved, cfg->savedPath, TRUE);
   }
   void **array = NULL;
   // The array points at the same records as the table and fixes the order in which disks are
   // started, committed and freed.
   Hash_ToArray(ctx->disks, &array, &ctx->count);
   ctx->array = (VMEncryptorDisk **)array;

   for (uint32_t i = 0; i < ctx->count; i++) {
      VMEncryptorDisk *disk = ctx->array[i];
      if (!disk->isHardDisk) {
         continue;
      }
      VMEncryptorError err = StartDisk(ctx, disk, encrypt, rekey);
      if (err != VMENCRYPTOR_SUCCESS) {
         // Drops the copies of the earlier disks too, so a failure on the third disk leaves the
         // first two as they were.
         VMEncryptorRekeyRelease(ctx);
         return err;
      }
   }
   *out = ctx;
   return VMENCRYPTOR_SUCCESS;
}

// The active configuration is written first, and if that fails the saved one is not attempted.
VMEncryptorError VMEncryptorWriteConfigs(VMEncryptorConfigs *cfg)
{
   if (!Dictionary_Write(cfg->dict, cfg->path) ||
       (cfg->saved != NULL && !Dictionary_Write(cfg->saved, cfg->savedPath))) {
      return VMENCRYPTOR_DICT_ERROR;
   }
   return VMENCRYPTOR_SUCCESS;
}

/* Commits a pending copy; the commit disposes of the state either way. */
static DiskLibError CommitPending(DiskLibReencryptState **pending)
{
   // No copy was made for this file, as with a disk that has no redo log, and that counts as
   // success.
   if (*pending == NULL) {
      return DISKLIBERR_SUCCESS;
   }
   DiskLibError err = DiskLib_ReencryptCommit(*pending);
   *pending = NULL;
   return err;
}

/* Seals the descriptor of the disk (or redo log) at path for ring, or none. */
static VMEncryptorError SealDescriptor(const char *path, KeySafeUserRing *openRing,
                                       KeySafeUserRing *ring)
{
   DiskHandle h = NULL;
   DiskLibError err = DiskLib_Open(path, 0, openRing, &h);
   if (DiskLib_IsSuccess(err)) {
      err = DiskLib_SetEncDescKeySafe(h, ring);
      // The handle is closed even when sealing failed. The earlier error is the one kept; a close
      // error counts only if sealing succeeded.
      DiskLibError cerr = DiskLib_Close(h);
      if (DiskLib_IsSuccess(err)) {
         err = cerr;
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      Log("VMEncryptorRekeyDisksCommit: descriptor of \"%s\": %s\n", path,
          DiskLib_Err2StringEnglish(err));
      return VMENCRYPTOR_DISKLIB_ERROR;
   }
   return VMENCRYPTOR_SUCCESS;
}

static VMEncryptorError CommitDisk(VMEncryptorDisk *disk, VMEncryptorConfigs *cfg)
{
   // The redo log is committed before the disk. If it fails, the disk's own copy is not touched
   // here and is aborted by the release.
   if (!DiskLib_IsSuccess(CommitPending(&disk->redoReencrypt)) ||
       !DiskLib_IsSuccess(CommitPending(&disk->reencrypt))) {
      return VMENCRYPTOR_DISKLIB_ERROR;
   }
   // Only configurations that name this disk get the key entry changed; an unused place stays NULL
   // and is skipped.
   Dictionary *dicts[2] = { disk->inConfig ? cfg->dict : NULL,
                            disk->inSavedConfig ? cfg->saved : NULL };
   for (Dictionary *d : dicts) {
      if (d == NULL) {
         continue;
      }
      VMEncryptorError err = disk->newKey == NULL
                                ? VMEncryptorRemoveDataFileKey(d, disk->name)
                                : VMEncryptor_SetDataFileKey(d, disk->name, disk->newKey);
      if (err != VMENCRYPTOR_SUCCESS) {
         return err;
      }
   }
   // The replaced files open only with the new key, so the configurations must reach the disk
   // before the descriptor work, which can still fail. Without a new key there is nothing to seal
   // and the work ends here.
   VMEncryptorError err = VMEncryptorWriteConfigs(cfg);
   if (err != VMENCRYPTOR_SUCCESS || disk->newKey == NULL) {
      return err;
   }
   // The descriptor may still be sealed for the old key: open with both.
   if (disk->ring == NULL && KeySafeUserRing_Create(&disk->ring) != KEYSAFE_ERROR_SUCCESS) {
      disk->ring = NULL;
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   if (KeySafeUserRing_AddKey(disk->ring, disk->newKey) != KEYSAFE_ERROR_SUCCESS) {
      return VMENCRYPTOR_KEYSAFE_ERROR;
   }
   // Encrypt without rekey ends with encrypted data and an unsealed descriptor; rekey seals the
   // descriptor for the new key whether or not the data is encrypted.
   KeySafeUserRing *sealFor = disk->rekey ? disk->newRing : NULL;
   if (HasRedo(disk)) {
      err = SealDescriptor(disk->redo, disk->ring, sealFor);
   }
   if (err == VMENCRYPTOR_SUCCESS) {
      err = SealDescriptor(disk->fileName, disk->ring, sealFor);
   }
   return err;
}

// Stops at the first failing disk. Disks before it stay committed, with their keys already
// written. The context is freed on success and failure alike, so the caller must not use or
// release it afterwards.
VMEncryptorError VMEncryptorRekeyDisksCommit(VMEncryptorRekey *ctx, VMEncryptorConfigs *cfg)
{
   VMEncryptorError err = VMENCRYPTOR_SUCCESS;
   for (uint32_t i = 0; i < ctx->count && err == VMENCRYPTOR_SUCCESS; i++) {
      VMEncryptorDisk *disk = ctx->array[i];
      if (disk->isHardDisk) {
         err = CommitDisk(disk, cfg);
      }
   }
   // Disks after a failure are still pending: the release abandons them.
   VMEncryptorRekeyRelease(ctx);
   return err;
}

/*
 * Ancillary files.  All copies are made before any replaces its file, so a
 * failed copy leaves every file under the key the configuration records.
 */
VMEncryptorError VMEncryptorRekeyAncillaryFiles(Bool rekey, VMEncryptorConfigs *cfg)
{
   static const char ancName[] = "ancillaryFiles";
   CryptoKey *oldKey = NULL;
   CryptoKey *newKey = NULL;
   // The old key is NULL when none is recorded, which means the files are in the clear now.
   VMEncryptorError err = VMEncryptor_GetDataFileKey(cfg->dict, ancName, &oldKey, NULL);
   if (err != VMENCRYPTOR_SUCCESS) {
      Log("RADF: no anc files key: %s\n", VMEncryptor_Err2String(err));
      return err;
   }
   // The new key goes into the dictionaries in memory only. Any failure in this chain leaves err
   // set, which skips the copying and leads to the restoring branch at the end.
   if (rekey) {
      if ((err = VMEncryptorCreateDataKey(&newKey, NULL)) != VMENCRYPTOR_SUCCESS) {
         Log("RADF: fail create: %s\n", VMEncryptor_Err2String(err));
      } else if ((err = VMEncryptor_SetDataFileKey(cfg->dict, ancName, newKey)) !=
                 VMENCRYPTOR_SUCCESS) {
         Log("RADF: fail set in config: %s\n", VMEncryptor_Err2String(err));
      } else if (cfg->saved != NULL &&
                 (err = VMEncryptor_SetDataFileKey(cfg->saved, ancName, newKey)) !=
                    VMENCRYPTOR_SUCCESS) {
         Log("RADF: fail set in saved config: %s\n", VMEncryptor_Err2String(err));
      }
   }

   const char *nvramEntry = Dictionary_GetAsString(cfg->dict, "nvram");
   const char *nvram = nvramEntry != NULL && *nvramEntry != '\0' ? nvramEntry : "nvram";
   char *files[] = {
      Util_DeriveFileName(cfg->path, nvram, NULL),
      Util_DeriveFileName(cfg->path, nvram, "sav"),
      Util_DeriveFileName(cfg->path, NULL, "ryss"),
      Util_DeriveFileName(cfg->path, NULL, "rysn"),
      Util_DeriveFileName(cfg->path, NULL, "png"),
      Util_DeriveFileName(cfg->path, NULL, "png.sav"),
   };
   const int nFiles = (int)(sizeof files / sizeof files[0]);
   // Runs parallel to files. An entry stays NULL for a file that does not exist, and the second
   // loop passes over it.
   EncFileRekey *pending[sizeof files / sizeof files[0]] = {};
   for (int i = nFiles - 1; i >= 0 && err == VMENCRYPTOR_SUCCESS; i--) {
      if (files[i] == NULL) {
         err = VMENCRYPTOR_NOMEM;
      } else if (File_Exists(files[i]) &&
                 EncFile_BeginRekey(files[i], oldKey, newKey, &pending[i]) != 0) {
         Log("RADF: fail encrypt(1) %s\n", files[i]);
         err = VMENCRYPTOR_FILEIO_ERROR;
      }
   }
   // Taken before the commits, because err may change during them; a failed commit must not make
   // the remaining copies be aborted.
   Bool copied = err == VMENCRYPTOR_SUCCESS;
   Bool committed = FALSE;
   // Goes on after a failed commit, so that as many files as possible end up under the key about
   // to be recorded.
   for (int i = nFiles - 1; i >= 0; i--) {
      if (pending[i] == NULL) {
         continue;
      }
      if (!copied) {
         EncFile_AbortRekey(pending[i]);
      } else if (EncFile_CommitRekey(pending[i]) == 0) {
         committed = TRUE;
      } else {
         Log("RADF: fail encrypt(2) %s\n", files[i]);
         err = VMENCRYPTOR_FILEIO_ERROR;
      }
   }
   for (char *f : files) {
      free(f);
   }

   Dictionary *dicts[2] = { cfg->dict, cfg->saved };
   // One replaced file is enough to keep the new state, since the old key no longer opens it.
   // Example: if two files commit and a third fails, the new key is written and the result is
   // VMENCRYPTOR_UNRECOVERABLE. If none was replaced and there was an error, the old key is put
   // back.
   if (err == VMENCRYPTOR_SUCCESS || committed) {
      if (!rekey) {
         for (Dictionary *d : dicts) {
            if (d != NULL) {
               VMEncryptorRemoveDataFileKey(d, ancName);
            }
         }
      }
      // When no ancillary file exists nothing was replaced, so the dictionaries have changed in
      // memory but are not written here.
      if (committed) {
         // Files are under the new key now: it must be on disk before anything else.
         VMEncryptorError werr = VMEncryptorWriteConfigs(cfg);
         if (err == VMENCRYPTOR_SUCCESS) {
            err = werr;
         } else {
            Log("RADF: ancillary files left under two keys\n");
            err = VMENCRYPTOR_UNRECOVERABLE;
         }
      }
   } else {
      // Nothing was replaced: every file is still under the old key.
      for (Dictionary *d : dicts) {
         if (d == NULL) {
            continue;
         }
         // Undoes the change made in memory before copying; a configuration that had no key loses
         // the entry again.
         if (oldKey != NULL) {
            VMEncryptor_SetDataFileKey(d, ancName, oldKey);
         } else {
            VMEncryptorRemoveDataFileKey(d, ancName);
         }
      }
   }
   CryptoKey_Free(oldKey);
   CryptoKey_Free(newKey);
   return err;
}
