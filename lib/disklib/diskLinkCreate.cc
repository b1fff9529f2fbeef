/*
 * Link creation and growth: checking a custom create parameter, estimating
 * its space, creating the extents and writing the first form of the
 * descriptor, and adding to (or enlarging the flat extent of) an open link.
 * The descriptor written here is a skeleton; content IDs, create type and
 * database entries are added by the disk-level code afterwards.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "misc/panic.h"
#include "string/str.h"
#include "misc/util.h"
#include "user/log.h"

// Logs and returns from the function that uses it, so it fits functions returning DiskLibError
// that hold nothing to free at that point. The do-while makes it one statement after an if.
#define LINK_REFUSE(...)                                                       \
   do {                                                                        \
      NOT_TESTED();                                                           \
      Log(__VA_ARGS__);                                                        \
      return DISKLIBERR_INVAL;                                                 \
   } while (0)

static Bool
IsSparseKind(DiskLibExtentType type)
{
   return type == TYPE_SPARSE;
}

/* Types with a creatable kind; others are refused before any dispatch. */
static Bool
HasCreatableKind(DiskLibExtentType type)
{
   // The unsigned cast turns a negative type into a huge value, so a single comparison refuses
   // both ends of the range.
   return (unsigned)type <= (unsigned)TYPE_ZOLTSPARSE && type != TYPE_LEGACYZOLT &&
          type != TYPE_VPCSPARSE && type != TYPE_VPCFLAT && type != TYPE_NBD;
}

// Checks the list as a whole as well as each extent: exactly one place for the descriptor, and no
// mixing of legacy and non-legacy extents. Nothing is created or changed, and the first problem
// found ends the check.
DiskLibError
DiskLinkIsCreateParamValid(const DiskLibCreateParam *param)
{
   ASSERT(param != NULL);
   const int numExtents = param->u.custom.numExtents;
   const DiskLibExtentCreateParam *extents = param->u.custom.extent;
   if (numExtents <= 0) {
      LINK_REFUSE("DISKLIB-LINK  : Invalid # of custom extents\n");
   }
   if (extents == NULL) {
      LINK_REFUSE("DISKLIB-LINK  : Invalid custom extent descriptor list\n");
   }
   Bool sawLegacy = FALSE;
   Bool sawNonLegacy = FALSE;
   for (int i = 0; i < numExtents; i++) {
      const DiskLibExtentCreateParam *ecp = &extents[i];
      if (ecp->backingFile == NULL) {
         LINK_REFUSE("DISKLIB-LINK  : Invalid backing file for extent %d\n", i);
      }
      if (ecp->perm != PERM_RDONLY && ecp->perm != PERM_RW && ecp->perm != PERM_NOACCESS) {
         LINK_REFUSE("DISKLIB-LINK  : Invalid permission for extent %d (%d)\n", i,
                     (int)ecp->perm);
      }
      if (ecp->length == 0) {
         LINK_REFUSE("DISKLIB-LINK  : Invalid length for extent %d\n", i);
      }
      // Must come before the dispatch below, which looks up an interface by this type.
      if (!HasCreatableKind(ecp->type)) {
         LINK_REFUSE("DISKLIB-LINK  : Invalid type for extent %d (%d)\n", i, (int)ecp->type);
      }
      DiskLibError err = DiskLibExtentGetInterface(ecp->type)->IsCreateParamValid(ecp);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }

      const Bool sparse = IsSparseKind(ecp->type);
      // The descriptor lives either in its own file or in the first extent. With a descriptor
      // file, no sparse extent may reserve embedded space. Without one, extent 0 must be sparse
      // with embeddedDescSize of at least 2, or be SLTYPE_LEGACY, and later extents must have 0.
      // So sizes 20 and 0 pass, while 20 and 20 are refused at extent 1.
      if (i > 0 || param->u.custom.descriptorFile != NULL) {
         if (sparse && ecp->u.sparse.embeddedDescSize != 0) {
            LINK_REFUSE("DISKLIB-LINK  : Invalid/ambiguous descriptor specified (%d)\n",
                        (int)ecp->type);
         }
      } else if (!(sparse && (ecp->u.sparse.embeddedDescSize >= 2 ||
                              ecp->u.sparse.slt == SLTYPE_LEGACY))) {
         LINK_REFUSE("DISKLIB-LINK  : Invalid/ambiguous descriptor specified (%d, %d)\n",
                     (int)ecp->type, sparse ? (int)ecp->u.sparse.slt : 0);
      }

      // A non-sparse extent counts as non-legacy, so a legacy sparse extent next to a flat one is
      // refused. The two tests below catch the mix in either order.
      const Bool legacy = sparse && ecp->u.sparse.slt != SLTYPE_NOLEGACY;
      if (legacy && sawNonLegacy) {
         LINK_REFUSE("DISKLIB-LINK  : Inconsistent legacy usage\n");
      }
      if (!legacy && sawLegacy) {
         LINK_REFUSE("DISKLIB-LINK  : Inconsistent legacy usage (%d, %d)\n", (int)ecp->type,
                     sparse ? (int)ecp->u.sparse.slt : 0);
      }
      sawLegacy = sawLegacy || legacy;
      sawNonLegacy = sawNonLegacy || !legacy;
   }
   return DISKLIBERR_SUCCESS;
}

// Adds the needs of the descriptor and extents to srlist. One extent that does not fit clears
// *fitsOnFileSystem for good, but the loop goes on so that the list is complete. The types are not
// checked here, so the parameter should have passed DiskLinkIsCreateParamValid.
void
DiskLinkCreateSpaceRequired(const DiskLibCreateParam *param, SpaceReqNode **srlist,
                            Bool *fitsOnFileSystem)
{
   ASSERT(param != NULL && srlist != NULL && fitsOnFileSystem != NULL);
   if (param->u.custom.descriptorFile != NULL) {
      DiskLibInternal_AddToSpaceReqList(srlist, param->u.custom.descriptorFile, 1);
   }
   *fitsOnFileSystem = TRUE;
   for (int i = 0; i < param->u.custom.numExtents; i++) {
      const DiskLibExtentCreateParam *ecp = &param->u.custom.extent[i];
      Bool fits = TRUE;
      DiskLibExtentGetInterface(ecp->type)->CreateSpaceRequired(ecp, srlist, &fits);
      if (!fits) {
         *fitsOnFileSystem = FALSE;
      }
   }
}

/* Extents whose file is ours to make (and so must not exist yet). */
static Bool
CreatesItsFile(const DiskLibExtentCreateParam *ecp)
{
   // A flat extent without the create flag is laid over something that already exists, so it must
   // be neither refused for existing nor removed after a failure.
   if (ecp->type == TYPE_FLAT && !ecp->u.flat.create) {
      return FALSE;
   }
   return ecp->type != TYPE_ZERO;
}

/* Removes a file this code made, only when it is a regular file. */
static void
RemoveCreatedFile(const char *path)
{
   struct stat st;
   // lstat looks at the name itself, so a symbolic link is left in place instead of being followed
   // to its target.
   if (lstat(path, &st) == 0 && S_ISREG(st.st_mode) && File_Unlink(path) != 0) {
      Log("Failed to unlink '%s': (%d)\n", path, errno);
   }
}

// Creates the extents in order and then the descriptor, which may have to be written inside the
// first extent. Names are checked before anything is made, so a refusal there has nothing to undo.
// A later failure removes the files of the extents completed so far.
DiskLibError
DiskLinkCreate(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
               void *progressData)
{
   ASSERT(param != NULL);
   const int numExtents = param->u.custom.numExtents;
   const DiskLibExtentCreateParam *extents = param->u.custom.extent;
   for (int i = 0; i < numExtents; i++) {
      if (CreatesItsFile(&extents[i]) && File_Exists(extents[i].backingFile)) {
         Log("DISKLIB-LINK  : File '%s' already exists.\n", extents[i].backingFile);
         return DiskLib_MakeErrorFromFileIO(FILEIO_OPEN_ERROR_EXIST);
      }
   }
   const char *descFile = param->u.custom.descriptorFile;
   if (descFile != NULL && File_Exists(descFile)) {
      Log("DISKLIB-LINK  : File '%s' already exists.\n", descFile);
      return DiskLib_MakeErrorFromFileIO(FILEIO_OPEN_ERROR_EXIST);
   }

   DiskLibCipherCtx *cipherCtx = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   // A NULL context from here on means an unencrypted link; SkeletonHeader asserts that the
   // context and the encrypt flag agree.
   if (param->cryptoType != NULL && param->cryptoType->encrypt) {
      err = DiskLibCipherCtxGenerate(param->cryptoType->cipher, &cipherCtx);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
   }

   uint64_t total = 0;
   for (int i = 0; i < numExtents; i++) {
      total += extents[i].length;
   }
   ProgressRecord *record = DiskLibProgressRecordIfWanted(total, progress, progressData);

   int created = 0;
   SectorType start = 0;
   // The condition on err stops at the first failure. start is the extent's first sector within
   // the link, the sum of the lengths before it.
   for (int i = 0; i < numExtents && DiskLib_IsSuccess(err); i++) {
      err = DiskLibExtentGetInterface(extents[i].type)
               ->Create(&extents[i], cipherCtx, start, record);
      if (DiskLib_IsSuccess(err)) {
         created++;
         start += extents[i].length;
      }
   }
   free(record);
   if (DiskLib_IsSuccess(err)) {
      err = DiskLinkWriteDescriptor(param, cipherCtx);
   }
   DiskLibCipherCtxRelease(cipherCtx);
   if (!DiskLib_IsSuccess(err)) {
      // If the second of three extents fails, created is 1 and just the first file is removed. If
      // the descriptor fails, created equals numExtents and all files made here go. Existing files
      // under flat extents are skipped.
      for (int i = 0; i < created; i++) {
         if (CreatesItsFile(&extents[i])) {
            RemoveCreatedFile(extents[i].backingFile);
         }
      }
   }
   return err;
}

/* Key ID of a new encrypted link: random, never "not encrypted" nor "no parent". */
static DiskKeyID
NewKeyID(void)
{
   return DiskLib_GenerateID();
}

/* The skeleton's header: version and, for an encrypted link, its key lines. */
static DiskLibError
SkeletonHeader(const DiskLibCreateParam *param, DiskLibCipherCtx *cipherCtx, std::string *out)
{
   const Bool encrypt = param->cryptoType != NULL && param->cryptoType->encrypt;
   ASSERT(encrypt == (cipherCtx != NULL));
   if (!encrypt) {
      *out = "# Disk Descriptor file\nversion=1\n# Extent description\n";
      return DISKLIBERR_SUCCESS;
   }
   const DiskLibCryptoCreateParam *cp = param->cryptoType;
   ASSERT(cp->cipher != NULL && cp->userRing != NULL &&
          !KeySafeUserRing_IsEmpty(cp->userRing) && cp->dataKeys != NULL);
   DiskKeyID keyID = NewKeyID();
   // The new key must be in dataKeys before the export below, or the key safe written to the
   // descriptor would lack the key of this link. The caller's key set keeps the addition.
   DiskLibDataKeysAdd(cp->dataKeys, keyID, cipherCtx);
   KeySafe *keySafe = NULL;
   DiskLibError err = DiskLibExportEncryptionKeys(cp->userRing, cp->dataKeys, &keySafe);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   char *text = NULL;
   size_t textSize = 0;
   KeySafeError kerr = KeySafe_Export(keySafe, &text, &textSize);
   // Destroyed before the result is tested, so both outcomes release it.
   KeySafe_Destroy(keySafe);
   if (kerr != KEYSAFE_ERROR_SUCCESS) {
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(kerr));
   }
   char *head = Str_Asprintf(NULL,
                             "# Disk Descriptor file\nversion=2\nkeyID=%08x\n"
                             "encryptionKeys=\"%s\"\n# Extent description\n",
                             keyID, text);
   ASSERT_MEM_ALLOC(head);
   *out = head;
   free(head);
   free(text);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
FileError(FileIOResult res)
{
   NOT_TESTED();
   return DiskLib_MakeErrorFromFileIO(res);
}

// Writes the version or key header, one line per extent and an empty database section. The target
// is the descriptor file if there is one, else the space reserved in the first extent. With
// neither, there is nothing to write and the call succeeds.
DiskLibError
DiskLinkWriteDescriptor(const DiskLibCreateParam *param, DiskLibCipherCtx *cipherCtx)
{
   ASSERT(param != NULL && param->u.custom.numExtents > 0);
   const DiskLibExtentCreateParam *first = &param->u.custom.extent[0];
   const char *descFile = param->u.custom.descriptorFile;
   const Bool embedded = descFile == NULL && IsSparseKind(first->type) &&
                         first->u.sparse.embeddedDescSize != 0;
   if ((descFile == NULL && !embedded) || first->type == TYPE_LEGACYZOLT) {
      Log("DISKLIB-LINK  : \"%s\" : creation successful.\n", first->backingFile);
      return DISKLIBERR_SUCCESS;
   }

   const char *target = embedded ? first->backingFile : descFile;
   uint64_t offset = 0;
   if (embedded) {
      // The interface answers in sectors, while the write below takes a byte offset.
      offset = DiskLibExtentGetInterface(first->type)->EmbeddedDescriptorOffset(first) *
               DISKLIB_SECTOR_SIZE;
   }

   std::string text;
   DiskLibError err = SkeletonHeader(param, cipherCtx, &text);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   char *dir = NULL;
   char *base = NULL;
   // The directory of the target goes to each line writer, which uses it to decide how the backing
   // file is named.
   File_GetPathName(target, &dir, &base);
   for (int i = 0; i < param->u.custom.numExtents; i++) {
      const DiskLibExtentCreateParam *ecp = &param->u.custom.extent[i];
      char *prefix = Str_Asprintf(NULL, "%s %" PRIu64 " ", DescriptorPermKeyword(ecp->perm),
                                  (uint64_t)ecp->length);
      char *line = NULL;
      DiskLibExtentGetInterface(ecp->type)->WriteDescriptorLine(ecp, dir, &line);
      ASSERT(prefix != NULL && line != NULL);
      text += prefix;
      text += line;
      free(prefix);
      free(line);
   }
   free(dir);
   free(base);
   text += "\n# The Disk Data Base \n#DDB\n\n";

   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   int access = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
   if (diskLibMiscOptions.diskLocking) {
      access |= FILEIO_ACCESS_LOCK;
   }
   FileIOResult res =
      FileIO_Open(&fd, target, access, embedded ? FILEIO_OPEN : FILEIO_OPEN_CREATE_SAFE);
   if (res != FILEIO_SUCCESS) {
      return FileError(res);
   }
   res = FileIO_Pwrite(&fd, text.data(), text.size(), offset);
   // On disk before anyone renames it into place.
   if (res == FILEIO_SUCCESS && FileIO_Sync(&fd) != 0) {
      res = FILEIO_ERROR;
   }
   FileIO_Close(&fd);
   if (res != FILEIO_SUCCESS) {
      err = FileError(res);
      // An embedded target is the extent itself, not a file made here, so it is left to the
      // caller; DiskLinkCreate removes it with the other extents.
      if (!embedded) {
         File_Unlink(target);
      }
      return err;
   }
   Log("DISKLIB-LINK  : \"%s\" : creation successful.\n", target);
   return DISKLIBERR_SUCCESS;
}

/* The offset after the quoted name of a flat extent line ("name" offset). */
static uint64_t
FlatLineOffset(const char *extentLine)
{
   // Searching for the last quote steps over the whole name, even one containing spaces or digits:
   // "disk 2.img" 63 gives 63. A missing line or quote gives 0, and so does a quote with no number
   // after it.
   const char *q = extentLine != NULL ? strrchr(extentLine, '"') : NULL;
   return q != NULL ? strtoull(q + 1, NULL, 10) : 0;
}

// Either adds new extents after the existing ones or, with growExtent, enlarges the single flat
// extent. In both cases the extents are made first and then a fresh descriptor replaces the old
// one on disk. The open link keeps its old capacity, extent list and descriptor record.
DiskLibError
DiskLinkGrow(DiskLibObject *linkObj, const DiskLibExtentCreateParam *extents, int numExtents,
             int adapterType, Bool growExtent, DiskLibProgressFunc progress,
             void *progressData)
{
   DiskLinkCheckObj(linkObj);
   Link *link = (Link *)linkObj;
   ASSERT(extents != NULL && numExtents > 0);
   const DescriptorInfo *desc = link->descriptor;
   // The skeleton cannot carry the key lines of an encrypted link.
   if (link->cipherCtx != NULL || desc->keyID != DISKLIB_KEYID_NONE) {
      return DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
   }
   // Renaming a skeleton over an extent that holds the descriptor would lose its data.
   if (desc->offset != 0 || desc->length != 0) {
      return DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
   }

   // The list built below borrows file names from this info, so it must stay allocated until the
   // new descriptor is written. Each return before that frees it.
   DiskLinkInfo *info = NULL;
   DiskLibError err = DiskLinkGetInfo(linkObj, &info);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }

   std::vector<DiskLibExtentCreateParam> all;
   SectorType existing = 0;
   if (growExtent) {
      // Growing in place works for one flat extent replaced by a flat description; just extents[0]
      // is used in this mode.
      if (info->numExtents != 1 || info->extentInfo[0]->extentType != TYPE_FLAT ||
          extents[0].type != TYPE_FLAT) {
         DiskLinkFreeInfo(info);
         return DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
      }
      all.push_back(extents[0]);
   } else {
      for (int i = 0; i < desc->numExtents; i++) {
         const ExtentDescriptor *ed = &desc->extentDescriptor[i];
         DiskLibExtentCreateParam ecp;
         // Zeroing leaves the create flag of a flat extent clear, so CreatesItsFile does not count
         // an existing flat file as one made here.
         memset(&ecp, 0, sizeof ecp);
         // The full path: the descriptor line writer keeps it relative only
         // when the file sits beside the descriptor.
         ecp.backingFile = info->extentInfo[i]->fileName;
         ecp.perm = ed->perm;
         ecp.length = ed->size;
         ecp.type = ed->type;
         if (ed->type == TYPE_FLAT) {
            // The descriptor record has no field for this read here, so the offset is recovered
            // from the text of the extent line; losing it would point the rewritten line at the
            // wrong data.
            ecp.u.flat.backingFileOffset = FlatLineOffset(ed->extentLine);
         } else if (ed->type == TYPE_SPARSE) {
            ecp.u.sparse.grainSize = info->extentInfo[0]->grainSize;
            ecp.u.sparse.slt = SLTYPE_NOLEGACY;
         } else {
            DiskLinkFreeInfo(info);
            return DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
         }
         if (ecp.backingFile == NULL) {
            DiskLinkFreeInfo(info);
            return DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
         }
         all.push_back(ecp);
         existing += ed->size;
      }
      all.insert(all.end(), extents, extents + numExtents);
   }

   uint64_t work = 0;
   if (growExtent) {
      SectorType firstLen = info->extentInfo[0]->length;
      // Progress covers just the added sectors: growing from 1000 to 1500 counts 500. A length
      // that is not larger counts 0, as the unsigned difference would otherwise wrap.
      work = extents[0].length > firstLen ? extents[0].length - firstLen : 0;
   } else {
      for (int i = 0; i < numExtents; i++) {
         work += extents[i].length;
      }
   }

   // All new names are checked before the first is created. Growing in place skips this, since its
   // file is expected to exist.
   if (!growExtent) {
      for (int i = 0; i < numExtents; i++) {
         if (File_Exists(extents[i].backingFile)) {
            Log("DISKLIB-LINK  : '%s' already exists. Aborting the process.\n",
                extents[i].backingFile);
            DiskLinkFreeInfo(info);
            return DiskLib_MakeErrorFromFileIO(FILEIO_OPEN_ERROR_EXIST);
         }
      }
   }

   ProgressRecord *record = DiskLibProgressRecordIfWanted(work, progress, progressData);
   // With two existing extents and one new, all holds 3 entries and firstNew is 2, so Create runs
   // for the new one alone, starting at the sector after the existing data. When growing, the loop
   // runs once, from entry 0 and sector 0.
   const size_t firstNew = growExtent ? 0 : all.size() - numExtents;
   SectorType start = growExtent ? 0 : existing;
   for (size_t i = firstNew; i < all.size() && DiskLib_IsSuccess(err); i++) {
      err = DiskLibExtentGetInterface(all[i].type)->Create(&all[i], NULL, start, record);
      if (!DiskLib_IsSuccess(err)) {
         Log("DISKLIB-LINK  : Failed to create '%s'\n.", all[i].backingFile);
         // A grown extent's file holds the disk's present data and must not be removed on failure.
         // New extents hold nothing yet, so those finished before the failure are deleted.
         if (!growExtent) {
            for (size_t j = firstNew; j < i; j++) {
               if (CreatesItsFile(&all[j])) {
                  RemoveCreatedFile(all[j].backingFile);
               }
            }
         }
      }
      start += all[i].length;
   }
   free(record);

   if (DiskLib_IsSuccess(err)) {
      if (growExtent) {
         // Create has already run, so this changes nothing but the line written to the descriptor.
         all[0].u.flat.backingFileOffset = 0;
      }
      // The suffix is added to the descriptor's own path, which keeps the temporary file in the
      // same directory and lets the rename replace the old descriptor directly. param borrows the
      // string, so tmp must outlive the write.
      std::string tmp = std::string(desc->fileName) +
                        (diskLibMiscOptions.tmpShrinkDefragExtension != NULL
                            ? diskLibMiscOptions.tmpShrinkDefragExtension
                            : ".dfgshkgrw-tmp");
      DiskLibCreateParam param;
      memset(&param, 0, sizeof param);
      param.adapterType = adapterType;
      param.type = CREATETYPE_CUSTOM;
      param.u.custom.descriptorFile = tmp.c_str();
      param.u.custom.numExtents = (int)all.size();
      param.u.custom.extent = all.data();
      // The context is NULL because encrypted links were refused at the top, and cryptoType was
      // zeroed to match.
      err = DiskLinkWriteDescriptor(&param, NULL);
      if (!DiskLib_IsSuccess(err)) {
         RemoveCreatedFile(tmp.c_str());
      } else if (!File_Rename(tmp.c_str(), desc->fileName)) {
         // The synced skeleton replaces the old descriptor in one step, or not at all.
         err = DiskLib_MakeErrorFromErrno(errno);
         Log("DISKLIB-LINK  : Failed to replace '%s'.\n", desc->fileName);
         RemoveCreatedFile(tmp.c_str());
      }
   }
   DiskLinkFreeInfo(info);
   return err;
}
