/*
 * Whole-disk rewrites: migration of the legacy create types to current
 * layouts, and re-encryption under a new key ring (or none) in two phases.
 *
 * Both build a complete new disk under a temporary name beside the old one,
 * then swap it in.  The swap never leaves a moment without a whole disk on
 * the file system: the old disk is renamed to a backup name, the new one is
 * renamed into place, and only then is the backup deleted; a failed second
 * rename puts the backup back.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "misc/panic.h"
#include "user/log.h"

#define LGPFX "DISKLIB-MIGRATE   : "

DiskLibError (*diskLibSwapHook)(const char *path) = NULL;

static const uint64_t kTargetGrainSize = 128;

/* Frees the info (NULL is ignored) and clears the pointer. */
static void
DropInfo(DiskLibInfo **info)
{
   DiskLib_FreeInfo(*info);
   *info = NULL;
}

static void
CloseIfOpen(DiskHandle *h)
{
   if (*h != NULL) {
      DiskLib_Close(*h);
      *h = NULL;
   }
}

/* Closes a held handle, logging a failure under what; the handle is gone either way. */
static void
CloseLogged(DiskHandle *h, const char *path, const char *what)
{
   if (*h == NULL) {
      return;
   }
   DiskLibError err = DiskLib_Close(*h);
   *h = NULL;
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "\"%s\" : %s disk close failed: %s.\n", path, what,
          DiskLib_Err2StringEnglish(err));
   }
}

/* Deletes a disk left from an earlier attempt, with the operation's log line. */
static void
RemoveStale(const std::string &name, const char *opName, KeySafeUserRing *ring)
{
   if (File_Exists(name.c_str())) {
      Log(LGPFX "%s: destination file '%s' already exists. Removing.\n", opName, name.c_str());
      DiskLib_Unlink(name.c_str(), ring);
   }
}

/*
 * The adapter type of the descriptor's "adapterType" entry (0 when absent),
 * read without the partial-chain test: a child being migrated is open
 * without its parent.
 */
static int
ReadAdapterType(DiskHandle h)
{
   char *adapter = NULL;
   int type = 0;
   if (DiskLib_IsSuccess(chainInterface.DBGet(h->hdr, "adapterType", &adapter, FALSE)) &&
       adapter != NULL) {
      type = DiskLibStr2AdapterType(adapter);
   }
   free(adapter);
   return type;
}

/* NOSPACE unless tmp's file system holds spaceUsed bytes plus the safety margin (sectors). */
static DiskLibError
CheckSpaceFor(const std::string &tmp, uint64_t spaceUsed)
{
   uint64_t sectors = (spaceUsed + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
   if (!DiskLibSpaceSuffices(File_GetFreeSpace(tmp.c_str()), sectors)) {
      return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   }
   return DISKLIBERR_SUCCESS;
}

/*
 * Fills cp for a new disk of type at name (sparse with grain 128, flat
 * without preallocation); name must outlive cp.
 */
static void
TargetParam(DiskLibCreateType type, int adapterType, const char *name, SectorType capacity,
            DiskLibCryptoCreateParam *crypto, DiskLibCreateParam *cp)
{
   memset(cp, 0, sizeof *cp);
   cp->adapterType = adapterType;
   cp->type = type;
   cp->cryptoType = crypto;
   switch (type) {
   case CREATETYPE_MONOLITHICSPARSE:
      cp->u.monoSparse.fileName = name;
      cp->u.monoSparse.capacity = capacity;
      cp->u.monoSparse.grainSize = kTargetGrainSize;
      break;
   case CREATETYPE_MONOLITHICFLAT:
      cp->u.monoFlat.descriptorFile = name;
      cp->u.monoFlat.capacity = capacity;
      cp->u.monoFlat.allocate = FALSE;
      break;
   case CREATETYPE_2GBMAXEXTENTSPARSE:
      cp->u.twoGBSparse.descriptorFile = name;
      cp->u.twoGBSparse.capacity = capacity;
      cp->u.twoGBSparse.grainSize = kTargetGrainSize;
      break;
   case CREATETYPE_2GBMAXEXTENTFLAT:
      cp->u.twoGBFlat.descriptorFile = name;
      cp->u.twoGBFlat.capacity = capacity;
      cp->u.twoGBFlat.allocate = FALSE;
      break;
   default:
      NOT_REACHED();
   }
}

/*
 * Puts the disk at tmp in place of the disk at path.  renameOld and
 * deleteOld move and remove the old disk (whole disks, or the descriptor
 * alone for the plain migration).  A failure before the new disk is in
 * place leaves the old one at path; once it is in place a failed delete
 * of the backup is logged and the swap still counts as done.  *restored
 * (when given) tells a failure whose old disk is back at path from one
 * that left both disks under their other names.
 */
typedef Bool (*MoveFn)(const char *from, const char *to, KeySafeUserRing *ring,
                       DiskLibError *err);
typedef DiskLibError (*DeleteFn)(const char *name, KeySafeUserRing *ring);

static Bool
MoveDisk(const char *from, const char *to, KeySafeUserRing *ring, DiskLibError *err)
{
   *err = DiskLib_Rename(from, to, ring);
   return DiskLib_IsSuccess(*err);
}

static Bool
MoveFile(const char *from, const char *to, KeySafeUserRing *, DiskLibError *err)
{
   if (File_Rename(from, to)) {
      *err = DISKLIBERR_SUCCESS;
      return TRUE;
   }
   *err = DiskLib_MakeErrorFromErrno(errno);
   return FALSE;
}

static DiskLibError
DeleteFile(const char *name, KeySafeUserRing *)
{
   return File_Unlink(name) == 0 ? (DiskLibError)DISKLIBERR_SUCCESS : DiskLib_MakeErrorFromErrno(errno);
}

static DiskLibError
SwapIn(const std::string &path, const std::string &tmp, const char *backupSuffix,
       KeySafeUserRing *oldRing, KeySafeUserRing *newRing, MoveFn moveOld, DeleteFn deleteOld,
       const char **reason, Bool *restored = NULL)
{
   std::string backup = path + backupSuffix;
   if (restored != NULL) {
      *restored = TRUE;
   }
   DiskLibError err;
   /* A backup beside a live disk is what a finished earlier swap left behind. */
   if (File_Exists(backup.c_str())) {
      Log(LGPFX "Swap: old backup '%s' already exists. Removing.\n", backup.c_str());
      deleteOld(backup.c_str(), oldRing);
   }
   if (!moveOld(path.c_str(), backup.c_str(), oldRing, &err)) {
      *reason = "Couldn't move the old disk aside";
      return err;
   }
   err = diskLibSwapHook != NULL ? diskLibSwapHook(path.c_str()) : (DiskLibError)DISKLIBERR_SUCCESS;
   if (DiskLib_IsSuccess(err)) {
      err = DiskLib_Rename(tmp.c_str(), path.c_str(), newRing);
   }
   if (!DiskLib_IsSuccess(err)) {
      *reason = "Couldn't rename tmp file";
      DiskLibError back;
      if (!moveOld(backup.c_str(), path.c_str(), oldRing, &back)) {
         /* Both disks are whole; neither is deleted. */
         if (restored != NULL) {
            *restored = FALSE;
         }
         Log(LGPFX "\"%s\" : old disk left at '%s', new disk at '%s'.\n", path.c_str(),
             backup.c_str(), tmp.c_str());
      }
      return err;
   }
   DiskLibError derr = deleteOld(backup.c_str(), oldRing);
   if (!DiskLib_IsSuccess(derr)) {
      Log(LGPFX "\"%s\" : couldn't delete the old disk '%s': %s.\n", path.c_str(),
          backup.c_str(), DiskLib_Err2StringEnglish(derr));
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskLibCopyDDB(DiskHandle src, DiskHandle dst)
{
   char **keys = DiskLib_DBEnum(src);
   DiskLibError result = DISKLIBERR_SUCCESS;
   for (char **k = keys; k != NULL && *k != NULL; k++) {
      char *value = NULL;
      if (DiskLib_IsSuccess(DiskLib_DBGet(src, *k, &value)) && value != NULL) {
         DiskLibError err = DiskLib_DBSet(dst, *k, value);
         if (!DiskLib_IsSuccess(err)) {
            result = err;
         }
      }
      free(value);
      free(*k);
   }
   free(keys);
   return result;
}

DiskLibError
DiskLibCreateLegacyParent(const DiskLibInfo *oldInfo, const char *parentPath, int adapterType,
                          DiskLibProgressFunc progressFn, void *progressData)
{
   DiskLibCreateParam cp;
   TargetParam(CREATETYPE_2GBMAXEXTENTSPARSE, adapterType, parentPath, oldInfo->capacity, NULL,
               &cp);
   const char *reason = NULL;
   DiskHandle h = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_Create(&cp, progressFn, progressData);
   if (!DiskLib_IsSuccess(err)) {
      reason = "Creation of parent failed";
   } else if (!DiskLib_IsSuccess(err = DiskLib_Open(parentPath, 0, NULL, &h))) {
      reason = "Couldn't open parent";
   } else if (!DiskLib_IsSuccess(err = DiskLib_GetInfo(h, &info))) {
      reason = "Couldn't get info";
   } else {
      info->CID = oldInfo->parentCID;
      err = DiskLibSetInfo(h, info);
      if (!DiskLib_IsSuccess(err)) {
         reason = "Couldn't set info for Parent";
      }
   }
   DropInfo(&info);
   if (h != NULL) {
      DiskLibError cerr = DiskLib_Close(h);
      if (DiskLib_IsSuccess(err)) {
         err = cerr;
         reason = "Couldn't close parent";
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      DiskLib_Unlink(parentPath, NULL);
      Log(LGPFX "Create Parent failed %s (%d) %s.\n", parentPath, (int)err, reason);
   }
   return err;
}

/*
 * Copies the old child's own data into a new child of a placeholder parent
 * at ptmp whose content ID is the one the old child expects, then gives
 * the copy the old child's parent hint.  *oldDisk is the old child opened
 * without parents; on return it carries the placeholder in its chain.
 * *parent is the placeholder while this function holds it.
 */
static DiskLibError
CopyChildLink(DiskHandle *oldDisk, const DiskLibInfo *oldInfo, const std::string &tmp,
              const std::string &ptmp, DiskLibCreateParam *target, Bool copyWholeDDB,
              DiskLibProgressFunc progressFn, void *progressData, DiskHandle *parent,
              DiskHandle *newDisk, const char **reason)
{
   KeySafeUserRing *newRing = target->cryptoType != NULL ? target->cryptoType->userRing : NULL;
   DiskLibError err = DiskLibCreateLegacyParent(oldInfo, ptmp.c_str(), target->adapterType,
                                                copyWholeDDB ? NULL : progressFn,
                                                copyWholeDDB ? NULL : progressData);
   if (!DiskLib_IsSuccess(err)) {
      *reason = "Couldn't create parent";
      return err;
   }
   if (!DiskLib_IsSuccess(err = DiskLib_Open(ptmp.c_str(), DISKLIB_OPEN_RDONLY, NULL, parent))) {
      *parent = NULL;
      *reason = "Couldn't open parent";
      return err;
   }
   if (!DiskLib_IsSuccess(err = DiskLib_CreateChild(*parent, target))) {
      *reason = "Couldn't create Child";
      return err;
   }
   DiskHandle p = *parent;
   *parent = NULL;   /* from here on it belongs to the old disk's chain, or is closed */
   if (!DiskLib_IsSuccess(err = DiskLib_Attach(p, *oldDisk))) {
      *reason = "Couldn't Attach";
      return err;
   }
   uint32_t flags = (diskLibMiscOptions.bufferedMigrate & 1) != 0
                       ? DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_BUFFERED
                       : DISKLIB_OPEN_PARENTS;
   if (!DiskLib_IsSuccess(err = DiskLib_Open(tmp.c_str(), flags, newRing, newDisk))) {
      *newDisk = NULL;
      *reason = "Couldn't Open the new Chain";
      return err;
   }
   if (copyWholeDDB) {
      if (!DiskLib_IsSuccess(err = DiskLibCopyDDB(*oldDisk, *newDisk))) {
         *reason = "Couldn't DBSet";
         return err;
      }
   } else {
      static const char *const kept[] = { "toolsVersion", "virtualHWVersion" };
      for (const char *key : kept) {
         char *value = NULL;
         if (DiskLib_IsSuccess(DiskLib_DBGet(*oldDisk, key, &value)) && value != NULL) {
            DiskLib_DBSet(*newDisk, key, value);
         }
         free(value);
      }
   }
   DiskLib_SetPerformanceHint(*newDisk, DISKLIB_LARGE_OP_USAGE);
   DiskHandle d = *newDisk;
   *newDisk = NULL;   /* the copy closes it */
   if (!DiskLib_IsSuccess(err = DiskLibCloneHelper(*oldDisk, d, progressFn, progressData,
                                                    oldInfo->CID))) {
      *reason = "Clone Failed";
      return err;
   }
   DiskHandle h = NULL;
   if (!DiskLib_IsSuccess(err = DiskLib_Open(tmp.c_str(), DISKLIB_OPEN_NOIO, newRing, &h))) {
      *reason = "Couldn't Open the new Chain";
      return err;
   }
   DiskLibInfo *info = NULL;
   err = DiskLib_GetInfo(h, &info);
   if (!DiskLib_IsSuccess(err)) {
      *reason = "Couldn't get Info on new Handle";
   } else {
      free(info->parentFileNameHint);
      info->parentFileNameHint =
         oldInfo->parentFileNameHint != NULL ? strdup(oldInfo->parentFileNameHint) : NULL;
      /* The copy must not name the placeholder, which is deleted next. */
      err = DiskLibSetInfo(h, info);
      if (!DiskLib_IsSuccess(err)) {
         *reason = "Couldn't set the parent hint";
      }
   }
   DropInfo(&info);
   DiskLibError cerr = DiskLib_Close(h);
   if (DiskLib_IsSuccess(err) && !DiskLib_IsSuccess(cerr)) {
      err = cerr;
      *reason = "Couldn't close the new disk";
   }
   return err;
}

/*
 * The migrations that copy no data: a new descriptor at "<path>-migratetmp"
 * over the old disk's extent files (all of them as flat extents, or the
 * first as a cluster extent), carrying the old info and database, swapped
 * in for the old descriptor.
 */
static DiskLibError
MigrateDescriptorOnly(const char *path, Bool cluster, DiskLibProgressFunc progressFn,
                      void *progressData, DiskLibInfo *oldInfo)
{
   const char *opName = cluster ? "migrateLegacyHbzfs" : "migrateLegacyPlain";
   std::string tmp = std::string(path) + "-migratetmp";
   RemoveStale(tmp, "MigrateLegacyPlain", NULL);
   const char *reason = NULL;
   DiskHandle oldDisk = NULL;
   DiskHandle newDisk = NULL;
   DiskChainInfo *ci = NULL;
   DiskLibExtentCreateParam *extents = NULL;
   DiskLibError err = DiskLib_Open(path, 0, NULL, &oldDisk);
   if (!DiskLib_IsSuccess(err)) {
      oldDisk = NULL;
      reason = "Couldn't open file";
   } else if (!DiskLib_IsSuccess(err = chainInterface.GetInfo(oldDisk->hdr, &ci))) {
      ci = NULL;
      reason = "Couldn't get Info for parent";
   } else if (ci->linkInfo[0]->numExtents < 1) {
      err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      reason = "Couldn't get Info for parent";
   }
   DiskLinkInfo *li = ci != NULL ? ci->linkInfo[0] : NULL;
   int numExtents = li == NULL ? 0 : cluster ? 1 : li->numExtents;
   for (int i = 0; reason == NULL && !cluster && i < numExtents; i++) {
      const char *name = li->extentInfo[i]->fileName;
      struct stat st;
      if (name != NULL && stat(name, &st) == 0 && S_ISBLK(st.st_mode)) {
         err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
         reason = "Partition based extent migration not Implemented";
      }
   }
   if (reason == NULL) {
      extents = (DiskLibExtentCreateParam *)calloc(numExtents, sizeof *extents);
      ASSERT_MEM_ALLOC(extents);
      for (int i = 0; i < numExtents; i++) {
         const ExtentInfo *ei = li->extentInfo[i];
         extents[i].backingFile = ei->fileName;
         extents[i].perm = ei->permission;
         extents[i].length = ei->length;
         extents[i].type = cluster ? TYPE_ZOLT : TYPE_FLAT;
      }
      DiskLibCreateParam cp;
      memset(&cp, 0, sizeof cp);
      cp.adapterType = ReadAdapterType(oldDisk);
      cp.type = CREATETYPE_CUSTOM;
      cp.u.custom.descriptorFile = tmp.c_str();
      cp.u.custom.numExtents = numExtents;
      cp.u.custom.extent = extents;
      if (!DiskLib_IsSuccess(err = DiskLibCreateCustom(&cp, progressFn, progressData))) {
         reason = "Couldn't create new DescriptorFile";
      }
   }
   if (reason == NULL &&
       !DiskLib_IsSuccess(err = DiskLib_Open(tmp.c_str(), DISKLIB_OPEN_NOIO, NULL, &newDisk))) {
      newDisk = NULL;
      reason = "Couldn't Open the new Chain";
   }
   if (reason == NULL) {
      oldInfo->createType = cluster            ? CREATETYPE_ZOLT
                            : numExtents == 1 ? CREATETYPE_MONOLITHICFLAT
                                              : CREATETYPE_2GBMAXEXTENTFLAT;
      if (!DiskLib_IsSuccess(err = DiskLibSetInfo(newDisk, oldInfo))) {
         reason = "Couldn't Set Info";
      } else if (!DiskLib_IsSuccess(err = DiskLibCopyDDB(oldDisk, newDisk))) {
         reason = "Couldn't DBSet";
      }
   }
   CloseIfOpen(&newDisk);
   CloseIfOpen(&oldDisk);
   if (reason == NULL) {
      /* The new descriptor names the same extent files: only the descriptor is swapped. */
      err = SwapIn(path, tmp, "-migrateold", NULL, NULL, MoveFile, DeleteFile, &reason);
   }
   free(extents);
   if (ci != NULL) {
      chainInterface.FreeInfo(ci);
   }
   if (reason != NULL) {
      Log(LGPFX "\"%s\" : failed to %s (%d) %s.\n", path, opName, (int)err, reason);
   }
   return err;
}

static DiskLibError
DiskLibMigrateLegacyPlain(const char *path, DiskLibProgressFunc progressFn, void *progressData,
                          DiskLibInfo *oldInfo)
{
   return MigrateDescriptorOnly(path, FALSE, progressFn, progressData, oldInfo);
}

static DiskLibError
DiskLibMigrateLegacyHbzfs(const char *path, DiskLibProgressFunc progressFn, void *progressData,
                          DiskLibInfo *oldInfo)
{
   return MigrateDescriptorOnly(path, TRUE, progressFn, progressData, oldInfo);
}

static DiskLibError
DiskLibMigrateLegacySparse(const char *path, Bool monolithic, DiskLibProgressFunc progressFn,
                           void *progressData, DiskLibInfo *oldInfo)
{
   std::string tmp = std::string(path) + "-migratetmp";
   std::string ptmp = std::string(path) + "-parenttmp";
   RemoveStale(tmp, "MigrateLegacySparse", NULL);
   RemoveStale(ptmp, "MigrateLegacySparse", NULL);
   const char *reason = NULL;
   DiskHandle oldDisk = NULL;
   DiskHandle parent = NULL;
   DiskHandle newDisk = NULL;
   uint32_t oldFlags = (diskLibMiscOptions.bufferedMigrate & 2) != 0 ? DISKLIB_OPEN_BUFFERED : 0;
   DiskLibError err = DiskLib_Open(path, oldFlags, NULL, &oldDisk);
   if (!DiskLib_IsSuccess(err)) {
      oldDisk = NULL;
      reason = "Couldn't open file";
   } else if (!DiskLib_IsSuccess(err = CheckSpaceFor(tmp, oldInfo->spaceUsed))) {
      reason = "Not enough disk space for migration";
   }
   if (reason == NULL) {
      DiskLibCreateParam cp;
      TargetParam(monolithic ? CREATETYPE_MONOLITHICSPARSE : CREATETYPE_2GBMAXEXTENTSPARSE,
                  ReadAdapterType(oldDisk), tmp.c_str(), oldInfo->capacity, NULL, &cp);
      if (oldInfo->parentCID == DISKLIB_CID_NOPARENT) {
         if (!DiskLib_IsSuccess(err = DiskLib_Clone(oldDisk, &cp, progressFn, progressData))) {
            reason = "Clone Failed";
         }
      } else {
         err = CopyChildLink(&oldDisk, oldInfo, tmp, ptmp, &cp, FALSE, progressFn, progressData,
                             &parent, &newDisk, &reason);
      }
   }
   CloseIfOpen(&newDisk);
   CloseIfOpen(&parent);
   if (oldDisk != NULL) {
      DiskLibError cerr = DiskLib_Close(oldDisk);
      oldDisk = NULL;
      if (reason == NULL && !DiskLib_IsSuccess(cerr)) {
         err = cerr;
         reason = "Couldn't close the disk?";
      }
   }
   if (reason == NULL && File_Exists(ptmp.c_str()) &&
       !DiskLib_IsSuccess(err = DiskLib_Unlink(ptmp.c_str(), NULL))) {
      reason = "Couldn't Unlink Parent";
   }
   if (reason == NULL) {
      err = SwapIn(path, tmp, "-migrateold", NULL, NULL, MoveDisk, DiskLib_Unlink, &reason);
   }
   if (reason != NULL) {
      Log(LGPFX "\"%s\" : failed to migrateLegacySparse (%d) %s.\n", path, (int)err, reason);
   }
   return err;
}

DiskLibError
DiskLib_MigrateLegacy(const char *path, Bool monolithic, DiskLibProgressFunc progressFn,
                      void *progressData)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (path == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   const char *reason = NULL;
   DiskHandle h = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_Open(path, 0, NULL, &h);
   if (!DiskLib_IsSuccess(err)) {
      reason = "Couldn't open file";
   } else {
      err = DiskLib_GetInfo(h, &info);
      DiskLib_Close(h);
      if (!DiskLib_IsSuccess(err)) {
         info = NULL;
         reason = "Couldn't get Info";
      }
   }
   if (reason == NULL) {
      const char *failure = NULL;
      switch (info->createType) {
      case CREATETYPE_LEGACYSPARSE:
         err = DiskLibMigrateLegacySparse(path, monolithic, progressFn, progressData, info);
         failure = "Couldn't MigrateLegacySparse";
         break;
      case CREATETYPE_LEGACYPLAIN:
         err = DiskLibMigrateLegacyPlain(path, progressFn, progressData, info);
         failure = "Couldn't MigrateLegacyPlain";
         break;
      case CREATETYPE_ZOLTLEGACY:
         err = DiskLibMigrateLegacyHbzfs(path, progressFn, progressData, info);
         failure = "Couldn't MigrateLegacyHbzfs";
         break;
      case CREATETYPE_LEGACYSAFERAW:
         err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
         reason = "Not Implemented yet...";
         break;
      default:
         reason = "No need to Migrate";
         break;
      }
      if (failure != NULL && !DiskLib_IsSuccess(err)) {
         reason = failure;
      }
   }
   DropInfo(&info);
   if (reason == NULL) {
      Log(LGPFX "\"%s\" : migrated successfully.\n", path);
   } else {
      Log(LGPFX "\"%s\" : failed to migrate (%d) %s.\n", path, (int)err, reason);
   }
   return err;
}

/* Frees the state and everything it holds; NULL is ignored. */
static void
FreeReencryptState(DiskLibReencryptState *state)
{
   if (state == NULL) {
      return;
   }
   if (state->newRing != NULL) {
      KeySafeUserRing_Destroy(state->newRing);
   }
   if (state->oldRing != NULL) {
      KeySafeUserRing_Destroy(state->oldRing);
   }
   free(state->path);
   free(state->tmpPath);
   free(state);
}

/* The target create type of a disk of type, by the monolithic and flat properties. */
static DiskLibCreateType
ReencryptTargetType(Bool monolithic, Bool flat)
{
   if (monolithic) {
      return flat ? CREATETYPE_MONOLITHICFLAT : CREATETYPE_MONOLITHICSPARSE;
   }
   return flat ? CREATETYPE_2GBMAXEXTENTFLAT : CREATETYPE_2GBMAXEXTENTSPARSE;
}

static Bool
CreateTypeIsFlat(int type)
{
   return type == CREATETYPE_MONOLITHICFLAT || type == CREATETYPE_LEGACYPLAIN ||
          type == CREATETYPE_2GBMAXEXTENTFLAT;
}

DiskLibError
DiskLib_Reencrypt(const char *path, KeySafeUserRing *oldRing, DiskLibCryptoCreateParam *cryptoParam,
                  DiskLibProgressFunc progressFn, void *progressData,
                  DiskLibReencryptState **state)
{
   ASSERT(path != NULL && state != NULL);
   DiskLibReencryptState *st = (DiskLibReencryptState *)calloc(1, sizeof *st);
   ASSERT_MEM_ALLOC(st);
   *state = st;
   std::string tmp = std::string(path) + "-reencrypttmp";
   std::string ptmp = std::string(path) + "-parenttmp";
   KeySafeUserRing *newRing = cryptoParam != NULL ? cryptoParam->userRing : NULL;
   const char *reason = NULL;
   DiskHandle oldDisk = NULL;
   DiskHandle parent = NULL;
   DiskHandle newDisk = NULL;
   DiskLibInfo *info = NULL;
   int adapterType = 0;
   Bool monolithic = FALSE;
   Bool flat = FALSE;

   DiskLibError err =
      DiskLib_Open(path, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_PARENTS, oldRing, &oldDisk);
   if (!DiskLib_IsSuccess(err)) {
      oldDisk = NULL;
      reason = "Couldn't open file";
   } else if (!DiskLib_IsSuccess(err = DiskLib_GetInfo(oldDisk, &info))) {
      info = NULL;
      reason = "Couldn't get Info";
   } else {
      adapterType = ReadAdapterType(oldDisk);
      monolithic = DiskLibCreateTypeIsMonolithic((DiskLibCreateType)info->createType);
      flat = CreateTypeIsFlat(info->createType);
      DropInfo(&info);
   }
   CloseIfOpen(&oldDisk);
   if (reason == NULL) {
      RemoveStale(tmp, "Reencrypt", newRing);
      RemoveStale(ptmp, "Reencrypt", NULL);
      uint32_t flags = (diskLibMiscOptions.bufferedMigrate & 2) != 0 ? DISKLIB_OPEN_BUFFERED : 0;
      if (!DiskLib_IsSuccess(err = DiskLib_Open(path, flags, oldRing, &oldDisk))) {
         oldDisk = NULL;
         reason = "Couldn't open file";
      } else if (!DiskLib_IsSuccess(err = DiskLib_GetInfo(oldDisk, &info))) {
         info = NULL;
         reason = "Couldn't get Info";
      } else if (!DiskLib_IsSuccess(err = CheckSpaceFor(tmp, info->spaceUsed))) {
         reason = "Not enough disk space for reencryption";
      }
   }
   if (reason == NULL) {
      Bool hasParent = info->parentCID != DISKLIB_CID_NOPARENT;
      DiskLibCreateParam cp;
      TargetParam(ReencryptTargetType(monolithic, flat && !hasParent), adapterType, tmp.c_str(),
                  info->capacity, cryptoParam, &cp);
      if (!hasParent) {
         if (!DiskLib_IsSuccess(err = DiskLib_Clone(oldDisk, &cp, progressFn, progressData))) {
            reason = "Clone Failed";
         }
      } else {
         err = CopyChildLink(&oldDisk, info, tmp, ptmp, &cp, TRUE, progressFn, progressData,
                             &parent, &newDisk, &reason);
      }
   }
   if (reason == NULL) {
      DiskLibError cerr = DiskLib_Close(oldDisk);
      oldDisk = NULL;
      if (!DiskLib_IsSuccess(cerr)) {
         err = cerr;
         reason = "Couldn't close the old disk";
      }
   }
   if (reason == NULL && parent != NULL) {
      DiskLibError cerr = DiskLib_Close(parent);
      parent = NULL;
      if (!DiskLib_IsSuccess(cerr)) {
         err = cerr;
         reason = "Couldn't close the parent disk";
      }
   }
   if (reason == NULL && File_Exists(ptmp.c_str()) &&
       !DiskLib_IsSuccess(err = DiskLib_Unlink(ptmp.c_str(), NULL))) {
      reason = "Couldn't Unlink Parent";
   }
   if (reason == NULL && oldRing != NULL) {
      KeySafeError ks = KeySafeUserRing_Clone(oldRing, &st->oldRing);
      if (ks != KEYSAFE_ERROR_SUCCESS) {
         st->oldRing = NULL;
         err = DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ks));
         reason = "Couldn't clone the old user ring";
      }
   }
   if (reason == NULL && newRing != NULL) {
      KeySafeError ks = KeySafeUserRing_Clone(newRing, &st->newRing);
      if (ks != KEYSAFE_ERROR_SUCCESS) {
         st->newRing = NULL;
         err = DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ks));
         reason = "Couldn't clone the new user ring";
      }
   }
   if (reason == NULL) {
      st->path = strdup(path);
      st->tmpPath = strdup(tmp.c_str());
      ASSERT_MEM_ALLOC(st->path != NULL && st->tmpPath != NULL);
   }
   CloseLogged(&newDisk, path, "new");
   CloseLogged(&oldDisk, path, "old");
   CloseLogged(&parent, path, "parent");
   if (reason != NULL) {
      FreeReencryptState(st);
      *state = NULL;
      DiskLib_Unlink(tmp.c_str(), newRing);
      DiskLib_Unlink(ptmp.c_str(), NULL);
      Log(LGPFX "\"%s\" : failed to reencrypt (%d) %s.\n", path, (int)err, reason);
   }
   DropInfo(&info);
   return reason == NULL ? (DiskLibError)DISKLIBERR_SUCCESS : err;
}

DiskLibError
DiskLib_ReencryptCommit(DiskLibReencryptState *state)
{
   ASSERT(state != NULL && state->path != NULL && state->tmpPath != NULL);
   const char *reason = NULL;
   Bool restored = TRUE;
   DiskLibError err = SwapIn(state->path, state->tmpPath, "-reencryptold", state->oldRing,
                             state->newRing, MoveDisk, DiskLib_Unlink, &reason, &restored);
   if (!DiskLib_IsSuccess(err)) {
      if (restored) {
         /* The old disk is back in place: the copy is dropped, as by an abort. */
         Log("DiskLib_ReencryptCommit: %s; the old disk stays.\n", reason);
         DiskLib_ReencryptAbort(state);
         return err;
      }
      /* Only the copy and the backup hold the data now; both are kept. */
      Log("DiskLib_ReencryptCommit: Failed to rename temp file\n");
   }
   FreeReencryptState(state);
   return err;
}

void
DiskLib_ReencryptAbort(DiskLibReencryptState *state)
{
   ASSERT(state != NULL);
   if (state->tmpPath != NULL) {
      DiskLib_Unlink(state->tmpPath, state->newRing);
   }
   FreeReencryptState(state);
}
