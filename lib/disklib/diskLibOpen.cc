/*
 * Handles come from here and go back here: DiskLib_Open wraps a freshly
 * opened chain in the handle living in its tail, DiskLib_Close unwinds it.
 * The whole-disk file operations (rename, unlink, reparent, enumeration)
 * open the disk without I/O, read or change its chain information and
 * close it again before touching files.
 *
 * Deleting and renaming work on names taken from a descriptor, which is
 * outside input: unlink removes only regular files sitting in the
 * descriptor's own directory, and rename never overwrites and undoes what
 * it did when a step fails.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "disklib/dataCache.h"
#include "diskgeo/diskgeo.h"
#include "disklib/diskLibDevice.h"
#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

namespace {

/* RAII over a chain's information. */
struct ChainInfoHolder {
   DiskChainInfo *info = NULL;
   ~ChainInfoHolder()
   {
      if (info != NULL) {
         chainInterface.FreeInfo(info);
      }
   }
};

typedef std::vector<std::pair<std::string, std::string>> RenamePairs;

} // namespace

static const ChainInterface *
HandleChainIface(DiskHandle handle)
{
   DiskChainCheckObj(handle->hdr);
   return (const ChainInterface *)handle->hdr->iface;
}

/* A name from the extent-file naming rules, as a string. */
static std::string
OwnedName(char *name)
{
   std::string out = name;
   free(name);
   return out;
}

static std::string
BaseName(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

static std::string
DirName(const std::string &path)
{
   size_t slash = path.rfind('/');
   if (slash == std::string::npos) {
      return ".";
   }
   return slash == 0 ? "/" : path.substr(0, slash);
}

/* The resolved directory, or "" when it cannot be resolved. */
static std::string
RealDir(const std::string &path)
{
   char buf[PATH_MAX];
   if (realpath(DirName(path).c_str(), buf) == NULL) {
      return std::string();
   }
   return buf;
}

DiskLibError
DiskLibGetBaseExtentType(DiskHandle handle, DiskLibExtentType *out)
{
   ASSERT(out != NULL);
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   ASSERT(DiskLibHandleIsValid(handle));
   ChainInfoHolder ci;
   DiskLibError err = HandleChainIface(handle)->GetInfo(handle->hdr, &ci.info);
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to get base extent type : %d\n", (int)err);
      return err;
   }
   ASSERT(ci.info->numLinks > 0);
   const DiskLinkInfo *bottom = ci.info->linkInfo[ci.info->numLinks - 1];
   ASSERT(bottom->numExtents > 0);
   *out = bottom->extentInfo[0]->extentType;
   return DISKLIBERR_SUCCESS;
}

/*
 * Images of the other emulator's formats carry no geometry entries of ours:
 * a disk whose base extent is one gets the geometry its capacity and its
 * partition table imply.
 */
static DiskLibError
DiskLibSetupVPCGeometry(DiskHandle handle)
{
   DiskLibExtentType type;
   DiskLibError err = DiskLibGetBaseExtentType(handle, &type);
   if (DiskLib_IsSuccess(err) && (type == TYPE_VPCSPARSE || type == TYPE_VPCFLAT)) {
      /* The image carries no geometry entries of this system's kind. */
      uint8_t mbr[DISKLIB_SECTOR_SIZE];
      DiskLibInfo *info = NULL;
      char *adapterName = NULL;
      err = DiskLib_Read(handle, 0, 1, mbr, NULL, NULL);
      if (DiskLib_IsSuccess(err)) {
         err = DiskLib_GetInfo(handle, &info);
      }
      if (DiskLib_IsSuccess(err)) {
         err = DiskLib_DBGet(handle, "adapterType", &adapterName);
      }
      if (DiskLib_IsSuccess(err)) {
         int adapter = DiskLibStr2AdapterType(adapterName);
         DiskGeometry geo;
         if (Geometry_Capacity2CHS((DiskLibAdapterType)adapter, info->capacity, &geo)) {
            err = DiskLibSetGeometry(handle, &geo, FALSE);
         } else {
            Log("DISKLIB-LIB   : Cannot compute geometry of VPC disk -- bad capacity?\n");
         }
         if (DiskLib_IsSuccess(err)) {
            if (GeometryGuess_Partition(mbr, info->capacity, &geo) != 0) {
               Log("DISKLIB-LIB   : Cannot guess geometry of VPC disk -- not partitioned?\n");
            } else {
               err = DiskLibSetGeometry(handle, &geo, TRUE);
            }
         }
      }
      DiskLib_FreeInfo(info);
      free(adapterName);
      if (DiskLib_ErrorType(err) == DISKLIBERR_RDONLY) {
         /* A read-only record keeps the geometry its opener took from the image. */
         err = DISKLIBERR_SUCCESS;
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Unable to correct VPC geometry: %s (%d).\n",
          DiskLib_Err2StringEnglish(err), (int)err);
   }
   return err;
}

DiskLibError
DiskLib_Open(const char *fileName, uint32_t diskOpenFlags, KeySafeUserRing *userRing,
             DiskHandle *out)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   uint32_t flags = diskOpenFlags;
   if ((flags & DISKLIB_OPEN_NOIO) != 0) {
      flags |= DISKLIB_OPEN_BUFFERED;
   }
   DiskLibError err;
   if (fileName == NULL || out == NULL) {
      err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   } else {
      DiskLibObject *chainObj = NULL;
      err = chainInterface.Open(fileName, flags, (int32_t)sizeof(Handle), userRing, &chainObj);
      if (DiskLib_IsSuccess(err)) {
         if (chainObj == NULL) {
            NOT_REACHED();
         }
         Handle *handle = (Handle *)chainObj->clientData;
         ASSERT(handle->hdr == chainObj);
         handle->diskOpenFlags = flags;
         DiskLibAddHandleToList(handle);
         DiskLibHandleInitPoolCtx(handle);
         if ((flags & DISKLIB_OPEN_NOIO) != 0) {
            *out = handle;
            return DISKLIBERR_SUCCESS;
         }
         err = DiskLibPartitionedDeviceSanity(handle);
         if (!DiskLib_IsSuccess(err)) {
            Log("DISKLIB-LIB   : Sanity check failed!\n");
         } else {
            if (diskLibMiscOptions.dataCacheMaxSize != 0) {
               ASSERT(handle->dataCache == NULL);
               DataCacheConfigParams conf;
               DataCacheConfigFromOptions(&diskLibMiscOptions, &conf);
               (void)DataCache_Init(handle, &conf);
            }
            err = DiskLibSetupVPCGeometry(handle);
            if (DiskLib_IsSuccess(err)) {
               err = ZoltStubOnOpen();
               if (!DiskLib_IsSuccess(err)) {
                  Log("DISKLIB-LIB   : Opening COW hierarchy failed!\n");
               }
            }
         }
         if (DiskLib_IsSuccess(err)) {
            Log("DISKLIB-LIB   : Opened \"%s\" (flags %#x).\n", fileName, flags);
            *out = handle;
            return DISKLIBERR_SUCCESS;
         }
         DiskLib_Close(handle);
      }
   }
   Log("DISKLIB-LIB   : Failed to open '%s' with flags %#x (%s).\n",
       fileName != NULL ? fileName : "(null)", flags, DiskLib_Err2StringEnglish(err));
   return err;
}

DiskLibError
DiskLib_Close(DiskHandle handle)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (handle == NULL || !DiskLibHandleIsValid(handle)) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   const ChainInterface *iface = HandleChainIface(handle);
   DiskLibObject *chainObj = handle->hdr;
   (void)ZoltStubOnClose();
   DiskLibHandleRelease(handle);
   DiskLibRemoveDiskHandle(handle);
   DiskLibError err = iface->Close(chainObj);
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to close handle \"%p\".\n", (void *)handle);
   }
   return err;
}

DiskLibError
DiskLib_Attach(DiskHandle parent, DiskHandle child)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (parent == NULL || child == NULL || parent == child || !DiskLibHandleIsValid(parent) ||
       !DiskLibHandleIsValid(child)) {
      Log("DISKLIB-LIB   : Failed to attach %p to %p: %s.\n", (void *)child, (void *)parent,
          "One of the handles passed in is invalid");
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   (void)ZoltStubOnClose();
   (void)ZoltStubOnClose();

   /* The caches go with the handles' chains; the child's comes back over the joined chain. */
   Bool childCached = child->dataCache != NULL;
   Bool parentCached = parent->dataCache != NULL;
   DataCacheConfigParams childConf = {};
   DataCacheConfigParams parentConf = {};
   if (childCached) {
      childConf = child->dataCache->stats.confParams;
   }
   if (parentCached) {
      parentConf = parent->dataCache->stats.confParams;
   }
   DiskLibHandleRelease(child);
   DiskLibHandleRelease(parent);
   DiskLibRemoveDiskHandle(parent);
   DiskLibObject *parentChain = parent->hdr;
   DiskLibError err = HandleChainIface(child)->Attach(parentChain, child->hdr);
   DiskLibHandleInitPoolCtx(child);
   if (DiskLib_IsSuccess(err) && (childCached || parentCached)) {
      (void)DataCache_Init(child, childCached ? &childConf : &parentConf);
   } else if (!DiskLib_IsSuccess(err) && childCached) {
      (void)DataCache_Init(child, &childConf);
   }
   if (DiskLib_IsSuccess(err)) {
      err = ZoltStubOnOpen();
      if (DiskLib_IsSuccess(err)) {
         return DISKLIBERR_SUCCESS;
      }
      Log("DISKLIB-LIB   : Failed to attach %p to %p: %s.\n", (void *)child, (void *)parent,
          "Failed to reopen child disk hierarchy");
      return err;
   }
   Log("DISKLIB-LIB   : Failed to attach %p to %p: %s.\n", (void *)child, (void *)parent,
       "Chain->attach failed");
   /* The parent handle is no longer valid for the caller: close its chain so its files and lock go. */
   DiskLibError closeErr = chainInterface.Close(parentChain);
   if (!DiskLib_IsSuccess(closeErr)) {
      Log("DISKLIB-LIB   : Failed to close handle \"%p\".\n", (void *)parent);
   }
   return err;
}

/*
 * Opens fileName for a whole-disk operation and takes its chain information;
 * the handle stays open in *handle when keepOpen, else it is closed.  A chain
 * of more than one link is INVAL.
 */
static DiskLibError
OpenSingleLink(const char *fileName, uint32_t flags, KeySafeUserRing *userRing,
               ChainInfoHolder *ci, DiskHandle *handle)
{
   DiskHandle h = NULL;
   DiskLibError err = DiskLib_Open(fileName, flags, userRing, &h);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   err = HandleChainIface(h)->GetInfo(h->hdr, &ci->info);
   if (DiskLib_IsSuccess(err) && ci->info->numLinks != 1) {
      err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   if (handle != NULL && DiskLib_IsSuccess(err)) {
      *handle = h;
   } else {
      DiskLib_Close(h);
   }
   return err;
}

/* The saved bytes of a descriptor, to put back when a rename fails. */
struct SavedDescriptor {
   std::string fileName;
   uint64_t offset = 0;
   uint64_t length = 0;
   std::vector<uint8_t> bytes;
   Bool valid = FALSE;
};

static void
SaveDescriptor(DiskHandle handle, SavedDescriptor *saved)
{
   Chain *chain = (Chain *)handle->hdr;
   const DescriptorInfo *desc = ((Link *)chain->chainLinkList->hdr)->descriptor;
   saved->fileName = desc->fileName;
   saved->offset = desc->offset;
   saved->length = desc->length;
   int fd = open(desc->fileName, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return;
   }
   struct stat st;
   if (fstat(fd, &st) == 0) {
      uint64_t size = desc->length != 0 ? desc->length : (uint64_t)st.st_size;
      saved->bytes.resize(size);
      ssize_t n = size == 0 ? 0 : pread(fd, saved->bytes.data(), size, (off_t)desc->offset);
      saved->valid = n >= 0 && (uint64_t)n == size;
   }
   close(fd);
}

static void
RestoreDescriptor(const SavedDescriptor &saved)
{
   if (!saved.valid) {
      Log("DISKLIB-LIB   : Cannot restore the descriptor of '%s'.\n", saved.fileName.c_str());
      return;
   }
   DiskLibError err;
   if (saved.offset == 0) {
      /* A stand-alone text: truncate to the old length. */
      int fd = open(saved.fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
      Bool ok = fd >= 0 && (saved.bytes.empty() ||
                            write(fd, saved.bytes.data(), saved.bytes.size()) ==
                               (ssize_t)saved.bytes.size());
      err = ok ? (DiskLibError)DISKLIBERR_SUCCESS : DiskLib_MakeErrorFromErrno(errno);
      if (fd >= 0) {
         close(fd);
      }
   } else {
      err = DescriptorWriteBytes(saved.fileName.c_str(), saved.offset, saved.length,
                                 saved.bytes.data(), saved.bytes.size());
   }
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Cannot restore the descriptor of '%s': %s.\n",
          saved.fileName.c_str(), DiskLib_Err2StringEnglish(err));
   }
}

/* Points the extent's descriptor entry at newPath, by base name. */
static void
SetNewExtentName(ExtentInfo *ei, const std::string &newPath)
{
   free(ei->fileName);
   ei->fileName = Util_SafeStrdup(BaseName(newPath).c_str());
}

/*
 * The rename pairs of a link by create type; *rewrite tells whether the
 * descriptor's entries change.  INVAL for custom and unknown types.
 */
static DiskLibError
BuildRenamePairs(DiskLinkInfo *li, const char *src, const char *dest, RenamePairs *pairs,
                 Bool *rewrite)
{
   *rewrite = FALSE;
   switch (li->createType) {
   case CREATETYPE_FIRST:
   case CREATETYPE_CUSTOM:
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   case CREATETYPE_MONOLITHICSPARSE: {
      ASSERT(li->numExtents >= 1 && li->extentInfo[0]->fileName != NULL);
      pairs->emplace_back(li->extentInfo[0]->fileName, dest);
      SetNewExtentName(li->extentInfo[0], dest);
      *rewrite = !li->hasEncryptedDescriptor;
      return DISKLIBERR_SUCCESS;
   }
   case CREATETYPE_MONOLITHICFLAT:
   case CREATETYPE_ZOLT:
   case CREATETYPE_ZOLTSPARSE: {
      if (li->numExtents < 1 || li->extentInfo[0]->fileName == NULL) {
         return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      }
      std::string target = OwnedName(DiskLibName(dest, -1, "flat"));
      pairs->emplace_back(li->extentInfo[0]->fileName, target);
      SetNewExtentName(li->extentInfo[0], target);
      pairs->emplace_back(src, dest);
      *rewrite = TRUE;
      return DISKLIBERR_SUCCESS;
   }
   case CREATETYPE_LEGACYSPARSE:
      for (int i = 0; i < li->numExtents; i++) {
         if (li->extentInfo[i]->fileName != NULL) {
            pairs->emplace_back(li->extentInfo[i]->fileName,
                                OwnedName(DiskLibLegacyExtentName(dest, i)));
         }
      }
      return DISKLIBERR_SUCCESS;
   case CREATETYPE_2GBMAXEXTENTSPARSE:
   case CREATETYPE_2GBMAXEXTENTFLAT: {
      const char *kind = li->createType == CREATETYPE_2GBMAXEXTENTSPARSE ? "s" : "f";
      for (int i = 0; i < li->numExtents; i++) {
         ExtentInfo *ei = li->extentInfo[i];
         if (ei->fileName == NULL) {
            continue;
         }
         std::string target = OwnedName(DiskLibName(dest, i, kind));
         pairs->emplace_back(ei->fileName, target);
         SetNewExtentName(ei, target);
      }
      pairs->emplace_back(src, dest);
      *rewrite = TRUE;
      return DISKLIBERR_SUCCESS;
   }
   case CREATETYPE_PARTITIONEDDEVICE: {
      if (li->numExtents < 1 || li->extentInfo[0]->fileName == NULL) {
         return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      }
      std::string oldTable = li->extentInfo[0]->fileName;
      std::string target = OwnedName(DiskLibName(dest, -1, "pt"));
      pairs->emplace_back(src, dest);
      pairs->emplace_back(oldTable, target);
      for (int i = 0; i < li->numExtents; i++) {
         ExtentInfo *ei = li->extentInfo[i];
         if (ei->extentType == TYPE_FLAT && ei->fileName != NULL &&
             strcasecmp(ei->fileName, oldTable.c_str()) == 0) {
            SetNewExtentName(ei, target);
         }
      }
      *rewrite = TRUE;
      return DISKLIBERR_SUCCESS;
   }
   default:
      pairs->emplace_back(src, dest);
      return DISKLIBERR_SUCCESS;
   }
}

static Bool
NameExists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

/*
 * Copies src (bytes and mode) to dst, a file it creates itself (so never
 * one that exists), and removes src: the move between file systems.  A
 * failed copy removes its own dst.  0 or the errno.
 */
static int
CopyToNewFile(const char *src, const char *dst)
{
   FileIODescriptor in;
   FileIODescriptor out;
   FileIO_Invalidate(&in);
   FileIO_Invalidate(&out);
   FileIOResult fr = FileIO_Open(&in, src, FILEIO_ACCESS_READ, FILEIO_OPEN);
   if (fr != FILEIO_SUCCESS) {
      return fr == FILEIO_FILE_NOT_FOUND ? ENOENT : errno != 0 ? errno : EIO;
   }
   fr = FileIO_Open(&out, dst, FILEIO_ACCESS_WRITE, FILEIO_OPEN_CREATE_SAFE);
   if (fr != FILEIO_SUCCESS) {
      int e = fr == FILEIO_OPEN_ERROR_EXIST ? EEXIST : errno != 0 ? errno : EIO;
      FileIO_Close(&in);
      return e;
   }
   struct stat st;
   Bool ok = fstat(in.posix, &st) == 0 && fchmod(out.posix, st.st_mode & 07777) == 0 &&
             File_CopyFromFdToFd(in, out) && fsync(out.posix) == 0;
   int e = ok ? 0 : errno != 0 ? errno : EIO;
   FileIO_Close(&in);
   if (FileIO_Close(&out) != 0 && ok) {
      ok = FALSE;
      e = errno != 0 ? errno : EIO;
   }
   if (ok && unlink(src) != 0) {
      ok = FALSE;
      e = errno;
   }
   if (!ok) {
      unlink(dst);
   }
   return e;
}

/*
 * Moves src to dst only while dst does not exist, in one step: a file made
 * at dst by anybody else, even after every check, is never replaced (EEXIST).
 * A file system without the no-replace rename gets a hard link and the
 * removal of src, which fails the same way.  0 or the errno.
 */
static int
RenameNoReplace(const char *src, const char *dst)
{
   if (renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0) {
      return 0;
   }
   int e = errno;
   if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
      if (link(src, dst) != 0) {
         e = errno;
      } else if (unlink(src) != 0) {
         e = errno;
         unlink(dst);
         return e;
      } else {
         return 0;
      }
   }
   return e == EXDEV ? CopyToNewFile(src, dst) : e;
}

DiskLibError
DiskLib_Rename(const char *srcFileName, const char *destFileName, KeySafeUserRing *userRing)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (srcFileName == NULL || destFileName == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   ChainInfoHolder ci;
   DiskHandle handle = NULL;
   RenamePairs pairs;
   SavedDescriptor saved;
   Bool rewrite = FALSE;
   size_t done = 0;
   DiskLibError err = OpenSingleLink(srcFileName, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_LOCKED,
                                     userRing, &ci, &handle);
   if (DiskLib_IsSuccess(err)) {
      err = BuildRenamePairs(ci.info->linkInfo[0], srcFileName, destFileName, &pairs, &rewrite);
   }
   /* Nothing is changed while any target name is taken. */
   for (size_t i = 0; DiskLib_IsSuccess(err) && i < pairs.size(); i++) {
      if (NameExists(pairs[i].second)) {
         Log("DISKLIB-LIB   : Rename target '%s' exists.\n", pairs[i].second.c_str());
         err = DiskLib_MakeError(DISKLIBERR_FILEEXISTS, 0);
      }
   }
   if (DiskLib_IsSuccess(err) && rewrite) {
      SaveDescriptor(handle, &saved);
      err = HandleChainIface(handle)->SetInfo(handle->hdr, ci.info);
      if (!DiskLib_IsSuccess(err)) {
         RestoreDescriptor(saved);
      }
   }
   if (handle != NULL) {
      DiskLib_Close(handle);
   }
   /* The check above only spares work: a name taken since is refused here. */
   for (; DiskLib_IsSuccess(err) && done < pairs.size(); done++) {
      int e = RenameNoReplace(pairs[done].first.c_str(), pairs[done].second.c_str());
      if (e != 0) {
         err = DiskLib_MakeErrorFromErrno(e);
         Log("DISKLIB-LIB   : Failed to rename '%s' to '%s'.\n", pairs[done].first.c_str(),
             pairs[done].second.c_str());
         while (done > 0) {
            done--;
            if (RenameNoReplace(pairs[done].second.c_str(), pairs[done].first.c_str()) != 0) {
               Log("DISKLIB-LIB   : Could not move '%s' back to '%s'.\n",
                   pairs[done].second.c_str(), pairs[done].first.c_str());
            }
         }
         if (rewrite) {
            RestoreDescriptor(saved);
         }
         break;
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to replace '%s' : %d.\n", srcFileName, (int)err);
   }
   return err;
}

/*
 * Deletes an extent's file when it is a regular file (the name itself, not
 * a link) in descDir; anything else is left and logged, and a file that is
 * not there is nothing to delete.
 */
static DiskLibError
UnlinkOwnedFile(const std::string &path, const std::string &descDir)
{
   struct stat st;
   if (lstat(path.c_str(), &st) != 0) {
      return errno == ENOENT ? (DiskLibError)DISKLIBERR_SUCCESS : DiskLib_MakeErrorFromErrno(errno);
   }
   if (!S_ISREG(st.st_mode) || descDir.empty() || RealDir(path) != descDir) {
      Log("DISKLIB-LIB   : Left '%s': not a regular file in the disk's directory.\n",
          path.c_str());
      return DISKLIBERR_SUCCESS;
   }
   if (unlink(path.c_str()) != 0) {
      return DiskLib_MakeErrorFromErrno(errno);
   }
   return DISKLIBERR_SUCCESS;
}

/*
 * Deletes a disk's files: the extent files its create type owns (those in
 * extents; an empty name stands for an extent without a file), the table
 * file of a partitioned device and the descriptor name itself.
 */
static DiskLibError
UnlinkDiskFiles(const std::string &descName, DiskLibCreateType createType,
                const std::vector<std::string> &extents)
{
   std::string descDir = RealDir(descName);
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (DiskLibCreateTypeOwnsExtentFiles(createType)) {
      for (size_t i = 0; DiskLib_IsSuccess(err) && i < extents.size(); i++) {
         if (!extents[i].empty()) {
            err = UnlinkOwnedFile(extents[i], descDir);
         }
      }
   }
   if (DiskLib_IsSuccess(err) && createType == CREATETYPE_PARTITIONEDDEVICE) {
      err = UnlinkOwnedFile(OwnedName(DiskLibName(descName.c_str(), -1, "pt")), descDir);
   }
   /* The name given, removed as a name: a link goes, its target stays. */
   if (DiskLib_IsSuccess(err) && NameExists(descName) && unlink(descName.c_str()) != 0) {
      err = DiskLib_MakeErrorFromErrno(errno);
   }
   return err;
}

static Bool
IsNotFound(DiskLibError err)
{
   return DiskLib_ErrorType(err) == DISKLIBERR_FILENOTFOUND ||
          err == DiskLib_MakeErrorFromErrno(ENOENT);
}

/*
 * A disk that does not open because extents of it are missing: its
 * descriptor, read without opening them, names the files that are left.
 * Only a normal text descriptor whose every extent names its file (or has
 * none) is read so; any other keeps openErr.
 */
static DiskLibError
UnlinkWithoutExtents(const char *fileName, DiskLibError openErr)
{
   struct stat st;
   if (stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) {
      return openErr;
   }
   DescriptorInfo *desc = NULL;
   if (!DiskLib_IsSuccess(DescriptorReadWithoutExtents(fileName, &desc))) {
      return openErr;
   }
   /* The extents' names are taken from the descriptor's directory, as the open takes them. */
   char *dir = NULL;
   File_GetPathName(fileName, &dir, NULL);
   std::vector<std::string> extents;
   Bool named = TRUE;
   for (int32_t i = 0; named && i < desc->numExtents; i++) {
      char *path = NULL;
      named = DescriptorExtentFileName(desc, i, dir[0] != '\0' ? dir : ".", &path);
      extents.push_back(path != NULL ? path : "");
      free(path);
   }
   free(dir);
   DiskLibCreateType createType = desc->createType;
   DescriptorFree(desc);
   if (!named) {
      return openErr;
   }
   Log("DISKLIB-LIB   : Deleting what is left of '%s'.\n", fileName);
   return UnlinkDiskFiles(fileName, createType, extents);
}

DiskLibError
DiskLib_Unlink(const char *fileName, KeySafeUserRing *userRing)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (fileName == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   ChainInfoHolder ci;
   DiskLibError err = OpenSingleLink(fileName, DISKLIB_OPEN_NOIO, userRing, &ci, NULL);
   if (DiskLib_IsSuccess(err)) {
      const DiskLinkInfo *li = ci.info->linkInfo[0];
      std::vector<std::string> extents;
      for (int i = 0; i < li->numExtents; i++) {
         const char *name = li->extentInfo[i]->fileName;
         extents.push_back(name != NULL ? name : "");
      }
      err = UnlinkDiskFiles(li->descriptorFileName, li->createType, extents);
   } else if (IsNotFound(err)) {
      err = UnlinkWithoutExtents(fileName, err);
   }
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to unlink '%s' : %d\n", fileName, (int)err);
   }
   return err;
}

DiskLibError
DiskLib_UnlinkIfThere(const char *fileName, KeySafeUserRing *userRing)
{
   DiskLibError err = DiskLib_Unlink(fileName, userRing);
   struct stat st;
   if (IsNotFound(err) && lstat(fileName, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return DISKLIBERR_SUCCESS;
   }
   return err;
}

DiskLibError
DiskLib_Reparent(const char *fileName, const char *parentFileNameHint,
                 KeySafeUserRing *userRing)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (fileName == NULL || parentFileNameHint == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   DiskHandle handle = NULL;
   DiskLibError err = DiskLib_Open(fileName, DISKLIB_OPEN_NOIO, userRing, &handle);
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to reparent '%s' : %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(err), (int)err);
      return err;
   }
   // Opened without parents: the disk's one link is the bottom link SetInfo writes.
   DiskLibInfo *info = NULL;
   err = DiskLib_GetInfo(handle, &info);
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to reparent '%s' : %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(err), (int)err);
   } else {
      free(info->parentFileNameHint);
      info->parentFileNameHint = Util_SafeStrdup(parentFileNameHint);
      err = DiskLibSetInfo(handle, info);
      DiskLib_FreeInfo(info);
   }
   DiskLib_Close(handle);
   return err;
}

DiskLibError
DiskLib_EnumExtents(const char *fileName, KeySafeUserRing *userRing,
                    DiskLibEnumCallBack callback, void *callbackState)
{
   if (!DiskLibIsInitialized()) {
      return DiskLib_MakeError(DISKLIBERR_NOINIT, 0);
   }
   if (fileName == NULL || callback == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   ChainInfoHolder ci;
   DiskLibError err = OpenSingleLink(fileName, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY,
                                     userRing, &ci, NULL);
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to enum '%s' : %d\n", fileName, (int)err);
      return err;
   }
   const DiskLinkInfo *li = ci.info->linkInfo[0];
   for (int i = 0; i < li->numExtents; i++) {
      callback(callbackState, li->extentInfo[i]->fileName, li->numExtents, i);
   }
   return DISKLIBERR_SUCCESS;
}
