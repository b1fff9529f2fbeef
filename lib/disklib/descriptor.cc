/*
 * Descriptor records: detection of the kind a path names, open and write
 * dispatch, the opening of the extents a record lists, and the placing of
 * descriptor bytes in their file.
 *
 * A stand-alone descriptor is replaced whole (a new file beside it, synced,
 * renamed over), so a failed write never leaves a half-written descriptor;
 * an embedded one is written as one block covering its area.
 */
#include "disklib/descriptor.h"
#include "disklib/descriptorInt.h"

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "disklib/blklstExtent.h"
#include "disklib/diskLibInt.h"
#include "disklib/nbdExtent.h"
#include "disklib/sparseExtent.h"
#include "disklib/vpcExtent.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// DescriptorOpen probes the path for its kind, then hands a zeroed record to that kind's opener,
// which fills it and returns the chained extent objects. DescriptorOpenExtents does the opening
// from the record's extent lines and takes the descriptor file's lock, which the record then holds
// until DescriptorFree. DescriptorWrite goes by the same kind and does nothing unless hasChanged
// is set. Plain text is composed in memory first and then placed by DescriptorWriteBytes, whose
// offset and length come from the probe. DescriptorFree does not close extents;
// DescriptorCloseExtentList does that for a chain.
#define LGPFX "DISKLIB-DSCPTR: "

// Seeks by itself, so the caller may pass a stream at any position. Only the first line that is
// not skipped decides: "version=1" gives TRUE, while any other text there gives FALSE even if a
// version line follows.
Bool
DescriptorIsValid(FILE *f, uint64_t descOffset)
{
   if (fseeko(f, (off_t)descOffset, SEEK_SET) != 0) {
      return FALSE;
   }
   char *line;
   // Each successful read hands over a new string, so both ways out of the loop body free it. A
   // read that does not succeed, including the end of the file, leaves the loop and gives FALSE.
   while (StdIO_ReadNextLine(f, &line, 1024, NULL) == StdIO_Success) {
      if (DescriptorIsSkippedLine(line)) {
         free(line);
         continue;
      }
      int version;
      Bool valid = sscanf(line, "version=%d", &version) == 1;
      free(line);
      return valid;
   }
   return FALSE;
}

// Probes in a fixed order and stops at the first match: path forms that need no open, legacy
// sparse, sparse, VPC images, an encrypted container over the whole file, and last the two text
// forms. When nothing matches, the result is success with DESCRIPTOR_INVALID, so callers must
// check the type as well as the error.
DiskLibError
DescriptorDetermineType(const char *fileName, uint32_t diskOpenFlags, DescriptorType *diskType,
                        uint64_t *descOffset, uint64_t *descLength)
{
   *descOffset = 0;
   *descLength = 0;
   if (BlkLstExtent_IsBlkLstPath(fileName)) {
      *diskType = DESCRIPTOR_BLKLST;
      return DISKLIBERR_SUCCESS;
   }
   if (NbdExtent_IsNbdPath(fileName)) {
      *diskType = DESCRIPTOR_NBD;
      return DISKLIBERR_SUCCESS;
   }
   *diskType = DESCRIPTOR_INVALID;

   int access = FILEIO_ACCESS_READ;
   if (!(diskOpenFlags & DISKLIB_OPEN_RDONLY)) {
      access |= FILEIO_ACCESS_WRITE;
   }
   // Locking needs both the global option and the caller's flag; with either one missing the probe
   // opens the file without asking for a lock.
   if (diskLibMiscOptions.diskLocking && (diskOpenFlags & DISKLIB_OPEN_LOCKED)) {
      access |= FILEIO_ACCESS_LOCK;
   }
   AIOHandle handle;
   AIOMgrError aioErr = AIOMgr_Open(&handle, fileName, access, AIO_OPEN, "Simple");
   if (!AIOMgr_IsSuccess(aioErr)) {
      // A missing file gets its own error code, so callers can tell it from other open failures,
      // which carry the I/O manager's error.
      if (AIOMgr_ErrorType(aioErr) == AIOERR_FILEIO &&
          AIOMgr_ErrorFileIO(aioErr) == FILEIO_FILE_NOT_FOUND) {
         return DiskLib_MakeError(DISKLIBERR_FILENOTFOUND, 0);
      }
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }

   if (SparseExtentIsLegacyExtent(handle, NULL, NULL)) {
      *diskType = DESCRIPTOR_LEGACYSPARSE;
      AIOMgr_Close(handle);
      return DISKLIBERR_SUCCESS;
   }
   uint64_t areaOffset;
   uint64_t areaLength;
   if (SparseExtentIsSparseExtent(handle, 0, &areaOffset, &areaLength, NULL)) {
      // An area offset of 0 means the sparse extent carries no descriptor of its own. The type
      // then stays DESCRIPTOR_INVALID, which DescriptorOpen turns into INVALIDDISK.
      if (areaOffset != 0) {
         *descOffset = areaOffset;
         *descLength = areaLength;
         *diskType = DescriptorIsEncrypted(handle, areaOffset, areaLength)
                        ? DESCRIPTOR_ENCRYPTED
                        : DESCRIPTOR_NORMAL;
      }
      AIOMgr_Close(handle);
      return DISKLIBERR_SUCCESS;
   }

   DescriptorType image = VpcDescriptorProbe(handle);
   if (image != DESCRIPTOR_INVALID) {
      *diskType = image;
      AIOMgr_Close(handle);
      return DISKLIBERR_SUCCESS;
   }

   uint64_t size;
   aioErr = AIOMgr_GetSize(handle, &size);
   if (!AIOMgr_IsSuccess(aioErr)) {
      AIOMgr_Close(handle);
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   // The whole file is taken as the container here, so a match on a 5000-byte file reports offset
   // 0 and length 5000. A stand-alone plain text reports 0 and 0.
   Bool encrypted = DescriptorIsEncrypted(handle, 0, size);
   AIOMgr_Close(handle);
   if (encrypted) {
      *diskType = DESCRIPTOR_ENCRYPTED;
      *descLength = size;
      return DISKLIBERR_SUCCESS;
   }

   FILE *f = fopen(fileName, "r");
   if (f == NULL) {
      // errno is copied before Log runs, since any library call in between may change it.
      int savedErrno = errno;
      Log(LGPFX "DescriptorDetermineType: Unexpected error opening '%s': %d\n", fileName,
          savedErrno);
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32_t)savedErrno);
   }
   // The legacy test reads from the start of the fresh stream and goes first. DescriptorIsValid
   // can use the same stream afterwards because it seeks back to 0.
   if (DescriptorIsLegacy(f, NULL)) {
      *diskType = DESCRIPTOR_LEGACY;
   } else if (DescriptorIsValid(f, 0)) {
      *diskType = DESCRIPTOR_NORMAL;
   }
   fclose(f);
   return DISKLIBERR_SUCCESS;
}

// Builds the record far enough for DescriptorFree to work before anything can fail, so one cleanup
// path serves the probe and every opener. *outDescFile is written only on success.
DiskLibError
DescriptorOpen(const char *fileName, DescriptorInfo **outDescFile, uint32_t diskOpenFlags,
               KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
               DiskLibObject **newExtentObjList, DiskLibCipherCtx **cipherCtx)
{
   ASSERT(fileName != NULL && outDescFile != NULL && newExtentObjList != NULL);
   DescriptorInfo *descFile = (DescriptorInfo *)Util_SafeCalloc(1, sizeof *descFile);
   descFile->fileName = Util_SafeStrdup(fileName);
   descFile->ddb = DDBCreate();
   // DescriptorFree unlocks lockfd even when the open failed before the lock was taken, so the
   // field must be marked as holding no file and not left as zeros.
   FileIO_Invalidate(&descFile->lockfd);

   DiskLibCipherCtx *ctx = NULL;
   DiskLibError err = DescriptorDetermineType(fileName, diskOpenFlags, &descFile->type,
                                              &descFile->offset, &descFile->length);
   if (DiskLib_IsSuccess(err)) {
      switch (descFile->type) {
      case DESCRIPTOR_NORMAL:
         err = DescriptorOpenNormal(descFile, diskOpenFlags, userRing, dataKeys,
                                    newExtentObjList, &ctx);
         break;
      case DESCRIPTOR_ENCRYPTED:
         err = DescriptorOpenEncrypted(descFile, diskOpenFlags, userRing, dataKeys,
                                       newExtentObjList, &ctx);
         break;
      case DESCRIPTOR_LEGACY:
         err = DescriptorOpenLegacy(descFile, diskOpenFlags, newExtentObjList);
         break;
      case DESCRIPTOR_LEGACYSPARSE:
         err = DescriptorOpenLegacyCOW(descFile, diskOpenFlags, newExtentObjList);
         break;
      case DESCRIPTOR_VPCSPARSE:
         err = DescriptorOpenVpcSparse(descFile, diskOpenFlags, newExtentObjList);
         break;
      case DESCRIPTOR_VPCFLAT:
         err = DescriptorOpenVpcFlat(descFile, diskOpenFlags, newExtentObjList);
         break;
      case DESCRIPTOR_NBD:
         err = DescriptorOpenNbd(descFile, diskOpenFlags, newExtentObjList);
         break;
      case DESCRIPTOR_BLKLST:
         err = DescriptorOpenBlklst(descFile, diskOpenFlags, newExtentObjList);
         break;
      case DESCRIPTOR_INVALID:
         err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
         break;
      default:
         /* No extent kind of this product opens these disks. */
         err = DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
         break;
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      DescriptorFree(descFile);
      *newExtentObjList = NULL;
      return err;
   }
   *outDescFile = descFile;
   // The opener's reference in ctx either passes to the caller or is dropped here, so an open
   // without a cipherCtx argument keeps no extra reference.
   if (cipherCtx != NULL) {
      *cipherCtx = ctx;
   } else {
      DiskLibCipherCtxRelease(ctx);
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DescriptorReadWithoutExtents(const char *fileName, DescriptorInfo **outDescFile)
{
   ASSERT(fileName != NULL && outDescFile != NULL);
   *outDescFile = NULL;
   DescriptorInfo *descFile = (DescriptorInfo *)Util_SafeCalloc(1, sizeof *descFile);
   descFile->fileName = Util_SafeStrdup(fileName);
   descFile->ddb = DDBCreate();
   FileIO_Invalidate(&descFile->lockfd);
   // With RDONLY set and LOCKED clear, the probe asks for read access alone, so this works on a
   // file that cannot be written and takes no lock.
   DiskLibError err = DescriptorDetermineType(fileName, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY,
                                              &descFile->type, &descFile->offset,
                                              &descFile->length);
   if (DiskLib_IsSuccess(err)) {
      // Every kind but the normal text ends as NOTSUPPORTED, even DESCRIPTOR_INVALID, for which
      // DescriptorOpen answers INVALIDDISK.
      err = descFile->type == DESCRIPTOR_NORMAL ? DescriptorReadNormal(descFile)
                                                : DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
   }
   if (!DiskLib_IsSuccess(err)) {
      DescriptorFree(descFile);
      return err;
   }
   *outDescFile = descFile;
   return DISKLIBERR_SUCCESS;
}

Bool
DescriptorExtentFileName(const DescriptorInfo *descFile, int32_t i, const char *baseDir,
                         char **path)
{
   ASSERT(i >= 0 && i < descFile->numExtents);
   const ExtentDescriptor *ed = &descFile->extentDescriptor[i];
   *path = NULL;
   // TRUE with a NULL path means there is no file to deal with, which differs from FALSE, where
   // the name could not be told. Callers must test both.
   if (ed->type == TYPE_ZERO) {
      return TRUE;
   }
   if (ed->type != TYPE_FLAT && ed->type != TYPE_SPARSE && ed->type != TYPE_VPCFLAT &&
       ed->type != TYPE_VPCSPARSE) {
      return FALSE;
   }
   /* The name in quotes; a sparse extent's runs to the line's last quote. */
   const char *line = ed->extentLine != NULL ? ed->extentLine : "";
   const char *start = strchr(line, '"');
   // For the line "a"b.img" a sparse extent yields a"b.img, while the other types stop at the
   // second quote and yield a.
   const char *end = start == NULL ? NULL
                     : ed->type == TYPE_SPARSE ? strrchr(line, '"')
                                               : strchr(start + 1, '"');
   // A line with a single quote fails in both searches: strrchr finds the opening quote again, so
   // end equals start, and strchr finds nothing, so end is NULL.
   if (end == NULL || end == start) {
      return FALSE;
   }
   std::string name = DiskLibExtentJoinPath(baseDir, std::string(start + 1, end - start - 1));
   *path = Util_SafeStrdup(name.c_str());
   return TRUE;
}

DiskLibError
DescriptorWriteNormal(DescriptorInfo *descFile, DiskLibObject *extentObjList)
{
   // A record with encDescKeySafe belongs to an encrypted descriptor; writing it through here
   // would put its text on disk in the clear.
   ASSERT(descFile->encDescKeySafe == NULL);
   DynBuf b;
   DynBuf_Init(&b);
   // The full text is built before the file is touched, so a composing error leaves the stored
   // descriptor as it was.
   DiskLibError err = ComposeNormalDescFile(descFile, extentObjList, &b);
   if (DiskLib_IsSuccess(err)) {
      err = DescriptorWriteBytes(descFile->fileName, descFile->offset, descFile->length,
                                 DynBuf_Get(&b), DynBuf_GetSize(&b));
   }
   DynBuf_Destroy(&b);
   return err;
}

DiskLibError
DescriptorWrite(DescriptorInfo *descFile, DiskLibObject *extentObjList)
{
   ASSERT(descFile != NULL && descFile->fileName != NULL && descFile->numExtents > 0 &&
          descFile->ddb != NULL);
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (descFile->hasChanged) {
      switch (descFile->type) {
      case DESCRIPTOR_NORMAL:
         err = DescriptorWriteNormal(descFile, extentObjList);
         break;
      case DESCRIPTOR_INVALID:
         err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
         break;
      case DESCRIPTOR_LEGACY:
         err = DescriptorWriteLegacy(descFile, extentObjList);
         break;
      // DescriptorOpen refuses DESCRIPTOR_ZOLT, yet a record of that type is written the same way
      // as a legacy sparse one.
      case DESCRIPTOR_LEGACYSPARSE:
      case DESCRIPTOR_ZOLT:
         err = DescriptorWriteLegacyCOW(descFile, extentObjList);
         break;
      case DESCRIPTOR_ENCRYPTED:
         err = DescriptorWriteEncrypted(descFile, extentObjList);
         break;
      // Nothing is stored for these kinds, but err stays success, so hasChanged is still cleared
      // below.
      case DESCRIPTOR_VPCSPARSE:
      case DESCRIPTOR_VPCFLAT:
      case DESCRIPTOR_NBD:
      case DESCRIPTOR_BLKLST:
         break;
      default:
         NOT_REACHED();
      }
   }
   // A failed write keeps hasChanged set, so a later call tries again.
   if (DiskLib_IsSuccess(err)) {
      descFile->hasChanged = FALSE;
   }
   return err;
}

void
DescriptorFree(DescriptorInfo *descFile)
{
   ASSERT(descFile != NULL);
   FileIO_Unlock(&descFile->lockfd);
   free(descFile->parentFileNameHint);
   // numExtents must match the filled entries of the array, since each extentLine is released
   // through it. It is 0 in a fresh record, which skips the loop.
   for (int32_t i = 0; i < descFile->numExtents; i++) {
      free(descFile->extentDescriptor[i].extentLine);
   }
   free(descFile->extentDescriptor);
   free(descFile->fileName);
   if (descFile->ddb != NULL) {
      DDBDestroy(descFile->ddb);
   }
   if (descFile->dataKeySafe != NULL) {
      KeySafe_Destroy(descFile->dataKeySafe);
   }
   if (descFile->encDescKeySafe != NULL) {
      KeySafe_Destroy(descFile->encDescKeySafe);
   }
   free(descFile);
}

/*
 * The table that opens an extent of this type from a descriptor line, NULL
 * for types no kind opens that way.  A network block device or block-list
 * disk is a whole disk of the server's size, opened only by its own path
 * (and this build has no network block device client): their lines parse
 * but do not open.
 */
static const ExtentInterface *
ExtentKind(DiskLibExtentType type)
{
   if (type == TYPE_SPARSE || type == TYPE_FLAT || type == TYPE_ZERO || type == TYPE_ZOLT ||
       type == TYPE_ZOLTSPARSE || type == TYPE_VPCSPARSE || type == TYPE_VPCFLAT ||
       type == TYPE_TESTKIND) {
      return DiskLibExtentGetInterface(type);
   }
   return NULL;
}

// Closes a chain from its first extent on; NULL is an empty chain.
void
DescriptorCloseExtentList(DiskLibObject *first)
{
   while (first != NULL) {
      LinkExtent *le = DescriptorLinkExtent(first);
      // The LinkExtent lies in the extent object's own tail, so the next object must be fetched
      // before Close ends this one.
      DiskLibObject *next = le->next != NULL ? le->next->hdr : NULL;
      ((const ExtentInterface *)first->iface)->Close(first);
      first = next;
   }
}

// Locks first, then opens the extents in record order, giving each its start sector and linking it
// to the one before. A failed extent closes the earlier ones and sets the list to NULL, but the
// lock stays with the record and goes in DescriptorFree.
DiskLibError
DescriptorOpenExtents(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                      DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObjList)
{
   ASSERT(descFile->numExtents > 0);
   int access = DescriptorOpenAccess(diskOpenFlags);
   const char *embedded = DescriptorEmbeddedWord(descFile);
   FileIOResult fr = FileIO_Lock(&descFile->lockfd, descFile->fileName, access);
   if (fr != FILEIO_SUCCESS) {
      Log(LGPFX "Couldn't lock descriptor file: %d.\n", (int)fr);
      Log(LGPFX "Failed to open extents for %sdescriptor file in normal mode\n", embedded);
      return DiskLib_MakeError(DISKLIBERR_FILEIO, fr);
   }
   descFile->lockfd.flags = access;

   char *baseDir = NULL;
   File_GetPathName(descFile->fileName, &baseDir, NULL);
   // A bare file name has no directory part, so extent names are joined to the current directory
   // instead of to an empty string.
   if (baseDir[0] == '\0') {
      free(baseDir);
      baseDir = Util_SafeStrdup(".");
   }

   DiskLibObject *first = NULL;
   LinkExtent *last = NULL;
   SectorType start = 0;
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (int32_t i = 0; i < descFile->numExtents; i++) {
      const ExtentDescriptor *ed = &descFile->extentDescriptor[i];
      uint32_t flags = diskOpenFlags;
      // Only these three types see the caller's LOCKED flag; for the rest it is cleared in the
      // local copy, leaving diskOpenFlags intact for the next extent.
      if (ed->type != TYPE_ZOLT && ed->type != TYPE_LEGACYZOLT &&
          ed->type != TYPE_ZOLTSPARSE) {
         flags &= ~DISKLIB_OPEN_LOCKED;
      }
      const ExtentInterface *kind = ExtentKind(ed->type);
      DiskLibObject *obj = NULL;
      if (kind == NULL) {
         Log(LGPFX "No extent kind opens extents of type %d.\n", (int)ed->type);
         err = DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
      } else if (cipherCtx != NULL && (ed->type == TYPE_VPCSPARSE || ed->type == TYPE_VPCFLAT)) {
         /* The other emulator's images hold plain sectors only. */
         Log(LGPFX "An encrypted disk cannot use the image of extent %d.\n", (int)i);
         err = DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0);
      } else {
         /* Kinds read the line; a missing one is an empty one, never a null. */
         err = kind->Open(flags, ed->perm, ed->extentLine != NULL ? ed->extentLine : "",
                          baseDir, (int32_t)sizeof(LinkExtent),
                          start, ed->size, cipherCtx, &obj);
      }
      // All three branches above meet here, so an unsupported type cleans up just as a failed Open
      // does.
      if (!DiskLib_IsSuccess(err)) {
         Log(LGPFX "Failed to open extents for %sdescriptor file in normal mode\n", embedded);
         DescriptorCloseExtentList(first);
         first = NULL;
         break;
      }
      // The tail has room for a LinkExtent because its size was passed to Open.
      LinkExtent *le = DescriptorLinkExtent(obj);
      le->perm = ed->perm;
      le->length = ed->size;
      le->next = NULL;
      if (last == NULL) {
         first = obj;
      } else {
         last->next = le;
      }
      last = le;
      // Each extent begins where the one before it ends: sizes of 100, 200 and 50 sectors give
      // starts of 0, 100 and 300.
      start += ed->size;
      if (!(diskOpenFlags & DISKLIB_OPEN_NOIO)) {
         Log(LGPFX "Opened [%d]: %s (%#x)\n", (int)i,
             ed->extentLine != NULL ? ed->extentLine : "", flags);
      }
   }
   free(baseDir);
   *newExtentObjList = first;
   return err;
}

/* A failure is never reported as success, even when errno was not set. */
static DiskLibError
FailureFromErrno(int errnoValue)
{
   return DiskLib_MakeErrorFromErrno(errnoValue != 0 ? errnoValue : EIO);
}

DiskLibError
DescriptorWriteBytes(const char *fileName, uint64_t offset, uint64_t length,
                     const void *writeBuf, size_t writeSize)
{
   // This test comes before any open, and the copy into the area buffer below relies on it. Text
   // of 21000 bytes for a 20480-byte area is refused here; offset 0 has no area and so no limit.
   if (offset != 0 && writeSize > length) {
      Log(LGPFX "Descriptor of %zu bytes does not fit its area of %" PRIu64 " bytes.\n",
          writeSize, length);
      return DiskLib_MakeError(DISKLIBERR_OUTOFRANGE, 0);
   }

   /* The file must exist and be writable, as for an update in place. */
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   // For a stand-alone file this open is only a test: the replacement below goes through a new
   // file, which by itself would not show that the old one is read-only.
   FileIOResult fr = FileIO_Open(&fd, fileName, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE,
                                 FILEIO_OPEN);
   if (fr != FILEIO_SUCCESS) {
      Log(LGPFX "Couldn't open descriptor file for writing.\n");
      return DiskLib_MakeErrorFromFileIO(fr);
   }

   if (offset != 0) {
      /* Text and padding in one write: no moment where the area is only zeros. */
      char *area = (char *)Util_SafeCalloc(1, length);
      // The buffer starts zeroed, so 600 bytes of text in a 1024-byte area are followed by 424
      // zeros that overwrite the tail of a longer old text. BufferGetLine ends at the first NUL.
      memcpy(area, writeBuf, writeSize);
      fr = FileIO_Pwrite(&fd, area, length, offset);
      free(area);
      DiskLibError err = DISKLIBERR_SUCCESS;
      if (fr != FILEIO_SUCCESS) {
         err = DiskLib_MakeErrorFromFileIO(fr);
         Log(LGPFX "Couldn't write descriptor file: %d\n", (int)fr);
      }
      FileIO_Close(&fd);
      return err;
   }
   FileIO_Close(&fd);

   FileSafeWrite w;
   if (File_SafeWriteOpen(fileName, 0666, &w) < 0) {
      int savedErrno = errno;
      Log(LGPFX "Couldn't open descriptor file for writing.\n");
      return FailureFromErrno(savedErrno);
   }
   // tmp only wraps the descriptor that w opened, so it is not closed separately; w is finished by
   // the abort or the commit.
   FileIODescriptor tmp = FileIO_CreateFDPosix(w.fd, FILEIO_ACCESS_WRITE);
   fr = FileIO_Pwrite(&tmp, writeBuf, writeSize, 0);
   if (fr != FILEIO_SUCCESS) {
      int savedErrno = errno;
      File_SafeWriteAbort(&w);
      errno = savedErrno;
      Log(LGPFX "Couldn't write descriptor file: %d\n", (int)fr);
      return DiskLib_MakeErrorFromFileIO(fr);
   }
   // The new content takes the file's place only at this commit; until then fileName still has its
   // old bytes.
   if (File_SafeWriteCommit(&w) != FILE_SAFEWRITE_OK) {
      int savedErrno = errno;
      Log(LGPFX "Couldn't write descriptor file: %d\n", (int)FILEIO_ERROR);
      return FailureFromErrno(savedErrno);
   }
   return DISKLIBERR_SUCCESS;
}
