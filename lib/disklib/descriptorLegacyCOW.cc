/*
 * Descriptors built from extent headers: a legacy copy-on-write sparse disk
 * has no descriptor text, its first member's header holds the disk's facts
 * and the other members are named after it.  The record is built from those
 * facts at open and written back into every member's header.
 *
 * Member sizes come from the header, so they are checked before anything
 * relies on them: every member holds sectors and together they hold exactly
 * the disk's capacity.
 */
#include "disklib/descriptor.h"
#include "disklib/descriptorInt.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disklib/blklstExtent.h"
#include "disklib/diskLibInt.h"
#include "disklib/nbdExtent.h"
#include "disklib/sparseExtent.h"
#include "disklib/vpcExtent.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Turns the facts in an extent header into a filled DescriptorInfo and a list of opened extents,
// and for the copy-on-write kind back again. Both open routines take the same path: open the first
// extent, fetch its LegacyInfo, check it, fill the extent table, set up the LinkExtent nodes and
// let DescriptorSetFromLegacyInfo copy the rest. The record must be fresh, with version still 0.
// The caller's list is cleared first and assigned last, so a failed open hands back no list.
// DescriptorWriteLegacyCOW collects the same facts from the record and its database entries.
#define LGPFX "DISKLIB-DSCPTR: "

/* More members than any disk of the format had (512 GiB in 2 GiB files) is a crafted header. */
#define LEGACY_COW_MAX_MEMBERS 10000u

/* " \"name\" ": the extent line the sparse kind opens a member by. */
static char *
MemberLine(const char *name)
{
   // The result is a new heap string that the caller frees or hands to an ExtentDescriptor; the
   // std::string is gone once this statement ends, hence the copy.
   return Util_SafeStrdup((std::string(" \"") + name + "\" ").c_str());
}

/* Member sizes of the facts: FALSE unless each is non-zero and they add up to the capacity. */
static Bool
MemberSizes(const LegacyInfo *info, std::vector<SectorType> *sizes)
{
   // The count comes from the header and sets the number of loop rounds and table entries, so it
   // is bounded before either is made.
   if (info->numDisks == 0 || info->numDisks > LEGACY_COW_MAX_MEMBERS) {
      return FALSE;
   }
   SectorType left = info->totalCapacity;
   for (uint32_t i = 0; i < info->numDisks; i++) {
      // Each member is full except possibly the last. With a capacity of 10 and a member size of
      // 4, three members give 4, 4 and 2 and leave 0. Two members would leave 2 and fail below; a
      // fourth would get size 0 and fail here. A capacity or member size of zero fails in the
      // first round.
      SectorType size = std::min(left, info->singleDiskSize);
      if (size == 0) {
         return FALSE;
      }
      sizes->push_back(size);
      left -= size;
   }
   return left == 0;
}

/* The parent and the database entries of a record built from legacy facts. */
static void
DescriptorSetFromLegacyInfo(DescriptorInfo *descFile, const LegacyInfo *info)
{
   // A version of zero counts as not recorded and gets no entry, so a later DDBGetUint32 of that
   // key finds nothing added here.
   if (info->virtualHWVersion != 0) {
      DDBSet(descFile->ddb, "virtualHWVersion", "%u", info->virtualHWVersion);
   }
   if (info->toolsVersion != 0) {
      DDBSet(descFile->ddb, "toolsVersion", "%u", info->toolsVersion);
   }
   char *adapter = DiskLibAdapterType2Str(info->adapterType);
   DDBEntryAdd(descFile->ddb, "adapterType", adapter);
   free(adapter);
   // info->u is a union-like pair chosen by isChild: a child has the parent's generation and name
   // but no geometry, a root disk has the geometry. The hint is duplicated because the callers
   // free info right after this call, while the record lives on.
   if (info->isChild) {
      descFile->parentCID = info->u.child.parentGeneration;
      descFile->parentFileNameHint = Util_SafeStrdup(info->u.child.parentFileNameHint);
   } else {
      descFile->parentCID = DISKLIB_CID_NOPARENT;
      DDBSet(descFile->ddb, "geometry.cylinders", "%u", info->u.root.cylinders);
      DDBSet(descFile->ddb, "geometry.heads", "%u", info->u.root.heads);
      DDBSet(descFile->ddb, "geometry.sectors", "%u", info->u.root.sectors);
   }
}

// Opens the first member to learn the facts, then derives the sizes and names of the others from
// them and opens those in order. The lock is taken on the first member's file through
// descFile->lockfd before anything is read from it.
DiskLibError
DescriptorOpenLegacyCOW(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                        DiskLibObject **newExtentObjList)
{
   ASSERT(descFile != NULL && newExtentObjList != NULL && descFile->version == 0);
   *newExtentObjList = NULL;
   const char *path = descFile->fileName;
   int access = DescriptorOpenAccess(diskOpenFlags);
   FileIOResult fr = FileIO_Lock(&descFile->lockfd, path, access);
   if (fr != FILEIO_SUCCESS) {
      Log(LGPFX "Couldn't lock firstMember: %d.\n", (int)fr);
      return DiskLib_MakeError(DISKLIBERR_FILEIO, fr);
   }
   // Kept next to the handle so the record knows with which access the lock was taken.
   descFile->lockfd.flags = access;

   const ExtentInterface *kind = &sparseExtentInterface;
   // The member opens are not told that the disk is locked; the remaining open flags pass through
   // unchanged.
   uint32_t flags = diskOpenFlags & ~(uint32_t)DISKLIB_OPEN_LOCKED;
   char *firstLine = MemberLine(path);
   DiskLibObject *first = NULL;
   LegacyInfo *info = NULL;
   std::vector<SectorType> sizes;
   // The first member starts at sector 0 and has to be opened before its size is known, since the
   // size is among the facts its own header supplies. Its LinkExtent is therefore filled in only
   // after the checks.
   DiskLibError err = kind->Open(flags, PERM_RW, firstLine, "", (int32_t)sizeof(LinkExtent), 0,
                                 0, NULL, &first);
   if (DiskLib_IsSuccess(err)) {
      err = kind->GetLegacyInfo(first, &info);
   }
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX ": \"%s\" : Failed to open first BigCOWMember.\n", path);
      goto fail;
   }
   // Names and start sectors are worked out from the first member onward, so starting from a later
   // one would place each member wrongly.
   if (info->diskNum != 0) {
      Log(LGPFX ": \"%s\" : This is not the first COWMember.\n", path);
      err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      goto fail;
   }
   if (!MemberSizes(info, &sizes)) {
      Log(LGPFX ": \"%s\" : %u members of %llu sectors cannot hold %llu sectors.\n", path,
          info->numDisks, (unsigned long long)info->singleDiskSize,
          (unsigned long long)info->totalCapacity);
      err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      goto fail;
   }

   // The table is built completely before the other members are opened, because the loop below
   // takes each permission, line and size from it. From here on a failure leaves the entries in
   // the record, and the fail path does not free them.
   descFile->numExtents = (int32_t)sizes.size();
   descFile->extentDescriptor =
      (ExtentDescriptor *)Util_SafeCalloc(sizes.size(), sizeof *descFile->extentDescriptor);
   for (size_t i = 0; i < sizes.size(); i++) {
      ExtentDescriptor *ed = &descFile->extentDescriptor[i];
      ed->type = TYPE_SPARSE;
      ed->perm = PERM_RW;
      ed->size = sizes[i];
      if (i == 0) {
         // Ownership of the line moves to the record; clearing the local pointer keeps the free at
         // the fail label from releasing it a second time.
         ed->extentLine = firstLine;
         firstLine = NULL;
      } else {
         char *name = DiskLibLegacyExtentName(path, (int)i);
         ed->extentLine = MemberLine(name);
         free(name);
      }
   }
   {
      // The first object heads the list. Its next pointer is ended before any other member is
      // opened, so the list can be walked whenever a later open fails.
      LinkExtent *last = DescriptorLinkExtent(first);
      last->perm = PERM_RW;
      last->length = sizes[0];
      last->next = NULL;
      // Each member begins where the one before it ends. Sizes of 4, 4 and 2 sectors give starts
      // of 0, 4 and 8.
      SectorType start = sizes[0];
      for (size_t i = 1; i < sizes.size(); i++) {
         const ExtentDescriptor *ed = &descFile->extentDescriptor[i];
         DiskLibObject *obj = NULL;
         err = kind->Open(flags, ed->perm, ed->extentLine, "", (int32_t)sizeof(LinkExtent), start,
                          0, NULL, &obj);
         if (!DiskLib_IsSuccess(err)) {
            goto fail;
         }
         LinkExtent *le = DescriptorLinkExtent(obj);
         le->perm = ed->perm;
         le->length = ed->size;
         le->next = NULL;
         // Linked as soon as it is open: if the next member fails, closing the list from first
         // also closes this one.
         last->next = le;
         last = le;
         start += ed->size;
         if ((diskOpenFlags & DISKLIB_OPEN_NOIO) == 0) {
            Log(LGPFX "Opened [%d]: %s (%#x)\n", (int)i, ed->extentLine, flags);
         }
      }
   }

   // The record's CID is the header's generation number, which DescriptorWriteLegacyCOW stores
   // back under the same field.
   descFile->createType = CREATETYPE_LEGACYSPARSE;
   descFile->CID = info->generation;
   DescriptorSetFromLegacyInfo(descFile, info);
   DiskLibFreeLegacyInfo(info);
   *newExtentObjList = first;
   return DISKLIBERR_SUCCESS;

// Some of these can still be NULL here: firstLine after its handover, first and info when the
// first open failed. Both DiskLib helpers must therefore accept NULL. The file lock stays in
// descFile->lockfd and is not released on this path.
fail:
   free(firstLine);
   DiskLibFreeLegacyInfo(info);
   DescriptorCloseExtentList(first);
   return err;
}

// Gathers the facts into one LegacyInfo and gives the same one to each object in the list. Fields
// not set here, such as diskNum and the capacities, are passed as zero from the memset. An empty
// list succeeds without writing anything.
DiskLibError
DescriptorWriteLegacyCOW(DescriptorInfo *descFile, DiskLibObject *extentObjList)
{
   ASSERT(descFile != NULL);
   LegacyInfo info;
   memset(&info, 0, sizeof info);
   info.numDisks = (uint32_t)descFile->numExtents;
   info.generation = descFile->CID;
   DDBGetUint32(descFile->ddb, "toolsVersion", &info.toolsVersion);
   // Remembered now and combined with the geometry below. toolsVersion is optional, so its result
   // is not looked at.
   Bool complete = DDBGetUint32(descFile->ddb, "virtualHWVersion", &info.virtualHWVersion);
   char *adapter = DDBGet(descFile->ddb, "adapterType");
   if (adapter != NULL) {
      info.adapterType = (DiskLibAdapterType)DiskLibStr2AdapterType(adapter);
      free(adapter);
   }
   // An absent or empty hint means a root disk, which must then have its geometry entries. The
   // child branch borrows the record's string rather than copying it, so info must not be given to
   // DiskLibFreeLegacyInfo.
   if (descFile->parentFileNameHint != NULL && descFile->parentFileNameHint[0] != '\0') {
      info.isChild = TRUE;
      info.u.child.parentGeneration = descFile->parentCID;
      info.u.child.parentFileNameHint = descFile->parentFileNameHint;
   } else {
      // The earlier result comes last in the chain, so a missing virtualHWVersion still makes the
      // whole incomplete even when all three geometry values are found.
      complete = DDBGetUint32(descFile->ddb, "geometry.cylinders", &info.u.root.cylinders) &&
                 DDBGetUint32(descFile->ddb, "geometry.heads", &info.u.root.heads) &&
                 DDBGetUint32(descFile->ddb, "geometry.sectors", &info.u.root.sectors) &&
                 complete;
   }
   /* Writing half the facts would leave headers the disk cannot be opened from. */
   if (!complete) {
      Warning("DISKLIB-DSCPTR:Attempt to write incomplete descriptor aborted.  Bad.\n");
      return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   }
   // Stops at the first member that fails; those before it have already been given the new facts.
   for (DiskLibObject *obj = extentObjList; obj != NULL;) {
      DiskLibError err = ((const ExtentInterface *)obj->iface)->SetLegacyInfo(obj, &info);
      if (!DiskLib_IsSuccess(err)) {
         Log("DISKLIB-DSCPTR:SetLegacyInfo failed\n");
         return err;
      }
      LinkExtent *le = DescriptorLinkExtent(obj);
      // The next node's hdr leads back from the link to the object that carries it.
      obj = le->next != NULL ? le->next->hdr : NULL;
   }
   return DISKLIBERR_SUCCESS;
}


/*
 * The one-extent disks whose kind reports the facts: a dynamic or fixed
 * image (read-only, the descriptor file locked, the lock flag not passed),
 * a network block device and a block-list disk (read-only).
 */
typedef struct SingleExtentKind {
   // Supplies Open, GetLegacyInfo and Close, so one routine can serve kinds that differ just in
   // the values below.
   const ExtentInterface *iface;
   DiskLibExtentType type;
   DiskLibPermission perm;
   // When set, the file is locked before the open and DISKLIB_OPEN_LOCKED is removed from the
   // flags; otherwise the caller's flags go through untouched.
   Bool lock;
   Bool quoteLine;            /* the line is ' "path" ', else the path itself */
   Bool keepLine;             /* the record's extent keeps the line */
   const char *openFailed;
   const char *infoFailed;
   // Logged for a non-zero diskNum, and also when the capacity is zero or does not fit in one
   // extent.
   const char *notFirst;
} SingleExtentKind;

// Opens the extent and accepts it only if it holds the whole disk by itself; the record then gets
// a single table entry. On failure after the open, the object, the facts and the line are released
// here, before anything but the lock has been put in the record.
static DiskLibError
DescriptorOpenSingleExtent(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                           const SingleExtentKind *k, DiskLibObject **newExtentObjList)
{
   ASSERT(descFile != NULL && newExtentObjList != NULL && descFile->version == 0);
   *newExtentObjList = NULL;
   const char *path = descFile->fileName;
   uint32_t flags = diskOpenFlags;
   if (k->lock) {
      int access = DescriptorOpenAccess(diskOpenFlags);
      FileIOResult fr = FileIO_Lock(&descFile->lockfd, path, access);
      if (fr != FILEIO_SUCCESS) {
         Log(LGPFX "Couldn't lock firstMember: %d.\n", (int)fr);
         return DiskLib_MakeError(DISKLIBERR_FILEIO, fr);
      }
      descFile->lockfd.flags = access;
      flags &= ~(uint32_t)DISKLIB_OPEN_LOCKED;
   }
   char *line = k->quoteLine ? MemberLine(path) : Util_SafeStrdup(path);
   DiskLibObject *obj = NULL;
   LegacyInfo *info = NULL;
   DiskLibError err = k->iface->Open(flags, k->perm, line, "", (int32_t)sizeof(LinkExtent), 0, 0,
                                     NULL, &obj);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX ": \"%s\" : %s\n", path, k->openFailed);
      free(line);
      return err;
   }
   // The facts are checked in the same chain, so a failed fetch never reaches the branch that
   // reads through info.
   err = k->iface->GetLegacyInfo(obj, &info);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX ": \"%s\" : %s\n", path, k->infoFailed);
   } else if (info->diskNum != 0 || info->totalCapacity == 0 ||
              std::min(info->totalCapacity, info->singleDiskSize) != info->totalCapacity) {
      Log(LGPFX ": \"%s\" : %s\n", path, k->notFirst);
      err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   }
   // info is still NULL if the kind did not supply it, so DiskLibFreeLegacyInfo has to cope with
   // that.
   if (!DiskLib_IsSuccess(err)) {
      DiskLibFreeLegacyInfo(info);
      k->iface->Close(obj);
      free(line);
      return err;
   }
   // start was 0 and there is no successor, so the whole capacity lies in this one list node.
   LinkExtent *le = DescriptorLinkExtent(obj);
   le->perm = k->perm;
   le->length = info->totalCapacity;
   le->next = NULL;
   descFile->numExtents = 1;
   descFile->extentDescriptor =
      (ExtentDescriptor *)Util_SafeCalloc(1, sizeof *descFile->extentDescriptor);
   ExtentDescriptor *ed = &descFile->extentDescriptor[0];
   ed->type = k->type;
   ed->perm = k->perm;
   ed->size = info->totalCapacity;
   // Without keepLine the entry's extentLine stays NULL from the zeroed allocation, and
   // ComposeNormalDescFile prints nothing in its place.
   if (k->keepLine) {
      ed->extentLine = line;
   } else {
      free(line);
   }
   descFile->createType = CREATETYPE_CUSTOM;
   descFile->CID = 0;
   DescriptorSetFromLegacyInfo(descFile, info);
   DiskLibFreeLegacyInfo(info);
   *newExtentObjList = obj;
   return DISKLIBERR_SUCCESS;
}

/* The kinds of DescriptorOpenSingleExtent, in the openers' order. */
static const SingleExtentKind singleExtentKinds[] = {
   { &vpcSparseExtentInterface, TYPE_VPCSPARSE, PERM_RDONLY, TRUE, TRUE, TRUE,
     "Failed to open first VPC sparse member.", "Failed to get info on first VPC Sparse member.",
     "This is not the first VPC sparse member." },
   { &vpcFlatExtentInterface, TYPE_VPCFLAT, PERM_RDONLY, TRUE, TRUE, TRUE,
     "Failed to open first VPC flat member.", "Failed to get info on first VPC flat member.",
     "This is not the first VPC flat member." },
   { &nbdExtentInterface, TYPE_NBD, PERM_RW, FALSE, FALSE, FALSE, "Failed to open NBD extent.",
     "Failed to get info on NBD extent.", "Failed to get info on NBD extent." },
   { &blklstExtentInterface, TYPE_BLKLST, PERM_RDONLY, FALSE, FALSE, FALSE,
     "Failed to open block list extent.", "Failed to get info on block list extent.",
     "Failed to get info on block list extent." },
};

// The four openers below pick their row by a fixed index from 0 to 3; reordering or inserting rows
// in the table silently changes which kind each one opens.
DiskLibError
DescriptorOpenVpcSparse(DescriptorInfo *d, uint32_t flags, DiskLibObject **list)
{
   return DescriptorOpenSingleExtent(d, flags, &singleExtentKinds[0], list);
}

DiskLibError
DescriptorOpenVpcFlat(DescriptorInfo *d, uint32_t flags, DiskLibObject **list)
{
   return DescriptorOpenSingleExtent(d, flags, &singleExtentKinds[1], list);
}

DiskLibError
DescriptorOpenNbd(DescriptorInfo *d, uint32_t flags, DiskLibObject **list)
{
   return DescriptorOpenSingleExtent(d, flags, &singleExtentKinds[2], list);
}

DiskLibError
DescriptorOpenBlklst(DescriptorInfo *d, uint32_t flags, DiskLibObject **list)
{
   return DescriptorOpenSingleExtent(d, flags, &singleExtentKinds[3], list);
}
