/*
 * The older copy-on-write sparse format: recognising its files, the facts
 * its header carries for the descriptor built from it, the consistency
 * marks of an open, and the header of a new file.
 *
 * Every fact read from a header comes from the file: a value the library
 * cannot represent (an unknown drive type, a root smaller than its
 * geometry) refuses the disk with DISKLIBERR_INVALIDDISK, and a record the
 * header cannot hold is DISKLIBERR_INVAL with the header left as it was.
 */
#include "disklib/sparseExtent.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "disklib/diskLibInt.h"
#include "disklib/sparseCache.h"
#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LOGPREFIX "DISKLIB-SPARSE: "

/* Sectors per member of a multi-file disk when the header gives none. */
#define LEGACY_DEFAULT_SINGLE_SIZE 0x3FF800u
// Written by SparseExtentCreateLegacyHeader when the create record gives a hardware version of 0.
#define LEGACY_DEFAULT_HWVERSION 2u
#define LEGACY_VERSION 3u
/* Entries the checker and the directory cache accept; indices are 16 bits there. */
#define LEGACY_MAX_ROOT_ENTRIES 65535u

// A success result alone does not mean a header was found: a file that is too short or has another
// magic number also returns success, with *isLegacy FALSE and *header NULL. Callers must test
// both. When *isLegacy is TRUE the caller owns *header and releases it with free.
DiskLibError
SparseExtentLegacyHeaderReadFromHandle(AIOHandle handle, LegacySparseHeader **header,
                                       Bool *isLegacy)
{
   ASSERT(header != NULL && isLegacy != NULL);
   *header = NULL;
   *isLegacy = FALSE;
   uint64_t size = 0;
   AIOMgrError aioErr = AIOMgr_GetSize(handle, &size);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   // A file shorter than one header cannot be of this format, and the read below would ask for
   // bytes past its end. That is an answer, not an error.
   if (size < LEGACY_HEADER_SIZE) {
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   LegacySparseHeader *h = (LegacySparseHeader *)SparseUtil_AlignedCalloc(sizeof *h);
   DiskLibError err = SparseUtil_RWBlock(handle, LEGACY_HEADER_SIZE, OP_READ, h->bytes, 0);
   if (DiskLib_IsSuccess(err) && LegacyHdr_MagicNumber(h) == LEGACY_MAGICNUMBER) {
      *header = h;
      *isLegacy = TRUE;
      return err;
   }
   // Reached on a failed read and on a foreign magic number alike; err tells them apart, being
   // success in the second case.
   free(h);
   return err;
}

// A read failure and a file of another format both give FALSE, and then neither output is touched.
// Either output pointer may be NULL.
Bool
SparseExtentIsLegacyExtent(AIOHandle handle, uint32_t *diskNum, uint32_t *numDisks)
{
   LegacySparseHeader *h = NULL;
   Bool isLegacy = FALSE;
   if (!DiskLib_IsSuccess(SparseExtentLegacyHeaderReadFromHandle(handle, &h, &isLegacy)) ||
       !isLegacy) {
      return FALSE;
   }
   if (diskNum != NULL) {
      *diskNum = LegacyHdr_DiskNum(h);
   }
   if (numDisks != NULL) {
      *numDisks = LegacyHdr_NumDisks(h);
   }
   free(h);
   return TRUE;
}

static Bool
IsRoot(const LegacySparseHeader *h)
{
   return (LegacyHdr_Flags(h) & LEGACYFLAG_ROOT) != 0;
}

// With BIG set, the Total fields describe the whole disk and the plain geometry fields only this
// file. Without it, the plain fields describe the whole disk, so callers test this before choosing
// which set to read or write.
static Bool
IsBig(const LegacySparseHeader *h)
{
   return (LegacyHdr_Flags(h) & LEGACYFLAG_BIG) != 0;
}

// The cast on the first factor makes the whole product be computed in SectorType instead of in the
// header fields' own type.
static SectorType
RootGeometryProduct(const LegacySparseHeader *h)
{
   return (SectorType)LegacyHdr_Cylinders(h) * LegacyHdr_Heads(h) * LegacyHdr_Sectors(h);
}

// A recorded size of 0 means the default, 0x3FF800 or 4,192,256 sectors.
static SectorType
SingleDiskSize(const LegacySparseHeader *h)
{
   uint32_t single = LegacyHdr_SingleCOWDiskSize(h);
   return single != 0 ? single : LEGACY_DEFAULT_SINGLE_SIZE;
}

// Sectors of the disk held by the member that starts at sector offset of the whole disk. Offset
// matters only with BIG. With a member size of 4,192,256 and a total of 10,000,000, offset
// 4,192,256 gives a full member, and offset 8,384,512 gives the remaining 1,615,488.
SectorType
SparseExtentLegacyCapacity(const LegacySparseHeader *h, SectorType offset)
{
   if (!IsBig(h)) {
      return IsRoot(h) ? RootGeometryProduct(h) : LegacyHdr_NumSectors(h);
   }
   // A child's total may sit in either field: SparseExtentCreateLegacyHeader stores it in
   // NumSectors and leaves TotalCapacity zero, hence the larger of the two.
   SectorType total = IsRoot(h) ? LegacyHdr_TotalCapacity(h)
                                : std::max(LegacyHdr_TotalCapacity(h), LegacyHdr_NumSectors(h));
   SectorType single = SingleDiskSize(h);
   // The subtraction is done only when offset is at most total, so it cannot go below zero. An
   // offset equal to total yields 0.
   return offset > total ? single : std::min(single, total - offset);
}

// *reason is set only on failure, so a caller must not read it after success. The entry limit is
// inclusive: 65535 passes and 65536 is refused.
DiskLibError
SparseExtentLegacyHeaderIsUsable(const LegacySparseHeader *h, const char **reason)
{
   if (LegacyHdr_GrainSize(h) == 0) {
      *reason = "Invalid grain size.";
      return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   }
   if (LegacyHdr_NumRootEntries(h) > LEGACY_MAX_ROOT_ENTRIES) {
      *reason = "Invalid number of root entries.";
      return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   }
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

// Two marks are kept in step: the INCONSISTENT flag, and a saved generation that equals the
// generation only when no repair is needed. At generation 7, needsRepair stores 8 and a clean
// state stores 7. If both marks already have the wanted values, nothing is written. A failed write
// is only logged, as there is no result to return it in.
void
SparseExtentLegacyUpdateConsistency(SparseExtent *se, Bool needsRepair)
{
   LegacySparseHeader *h = se->legacyHeader;
   ASSERT(h != NULL && (se->openFlags & DISKLIB_OPEN_RDONLY) == 0);
   uint32_t flags = LegacyHdr_Flags(h);
   uint32_t gen = LegacyHdr_Generation(h);
   uint32_t saved = LegacyHdr_SavedGeneration(h);
   uint32_t wantFlags = needsRepair ? flags | LEGACYFLAG_INCONSISTENT
                                    : flags & ~(uint32_t)LEGACYFLAG_INCONSISTENT;
   uint32_t wantSaved = needsRepair ? gen + 1 : gen;
   if (wantFlags == flags && wantSaved == saved) {
      return;
   }
   LegacyHdr_SetFlags(h, wantFlags);
   LegacyHdr_SetSavedGeneration(h, wantSaved);
   if (!DiskLib_IsSuccess(SparseUtil_WriteHeader(se))) {
      Warning(LOGPREFIX "Failed to write header to update consistency info\n");
   }
}

// Builds a newly allocated LegacyInfo from the header in memory. *out stays NULL on every error.
// For a child, parentFileNameHint is an allocation of its own, separate from the record.
DiskLibError
SparseExtentGetLegacyInfo(DiskLibObject *extentObj, LegacyInfo **out)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(out != NULL);
   *out = NULL;
   const LegacySparseHeader *h = se->legacyHeader;
   if (h == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   // One byte longer than the field, which leaves room for a terminator when the text fills the
   // field completely.
   char drive[LEGACY_DRIVETYPE_SIZE + 1];
   LegacyHdr_GetText(h, LEGACYHDR_DRIVETYPE, LEGACY_DRIVETYPE_SIZE, drive);
   DiskLibAdapterType adapter;
   // SparseExtentSetLegacyInfo writes "scsi" for BusLogic and LSI Logic alike, so a disk recorded
   // with LSI Logic reads back as BusLogic.
   if (strcmp(drive, "scsi") == 0) {
      adapter = ADAPTER_BUSLOGIC;
   } else if (strcmp(drive, "ide") == 0) {
      adapter = ADAPTER_IDE;
   } else if (drive[0] == '\0') {
      NOT_TESTED();
      adapter = ADAPTER_IDE;
   } else {
      Log(LOGPREFIX "\"%s\" : unknown drive type \"%s\".\n", se->backingFile, drive);
      return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   }

   LegacyInfo *info = (LegacyInfo *)Util_SafeCalloc(1, sizeof *info);
   info->generation = LegacyHdr_Generation(h);
   info->toolsVersion = LegacyHdr_ToolsVersion(h);
   info->virtualHWVersion = LegacyHdr_VirtualHWVersion(h);
   info->adapterType = adapter;
   Bool root = IsRoot(h);
   SectorType geometry = 0;
   if (IsBig(h)) {
      info->numDisks = LegacyHdr_NumDisks(h);
      info->diskNum = LegacyHdr_DiskNum(h);
      info->singleDiskSize = SingleDiskSize(h);
      if (root) {
         info->u.root.cylinders = LegacyHdr_TotalCylinders(h);
         info->u.root.heads = LegacyHdr_TotalHeads(h);
         info->u.root.sectors = LegacyHdr_TotalSectors(h);
         info->totalCapacity = LegacyHdr_TotalCapacity(h);
      } else {
         info->totalCapacity = std::max(LegacyHdr_TotalCapacity(h), LegacyHdr_NumSectors(h));
      }
   } else {
      // Without BIG the file is the entire disk: member 0 of 1, with a member size equal to the
      // total capacity set below.
      info->numDisks = 1;
      info->diskNum = 0;
      if (root) {
         info->u.root.cylinders = LegacyHdr_Cylinders(h);
         info->u.root.heads = LegacyHdr_Heads(h);
         info->u.root.sectors = LegacyHdr_Sectors(h);
         info->totalCapacity = RootGeometryProduct(h);
      } else {
         info->totalCapacity = LegacyHdr_NumSectors(h);
      }
      info->singleDiskSize = info->totalCapacity;
   }
   if (root) {
      geometry = (SectorType)info->u.root.cylinders * info->u.root.heads * info->u.root.sectors;
      // The capacity may exceed the geometry but not fall short of it. A geometry of 1024 x 16 x
      // 63 needs 1,032,192 sectors, so a recorded total of 1,032,000 is refused. This matters for
      // BIG roots, whose total is a separate field; otherwise both sides come from the same three
      // fields.
      if (info->totalCapacity < geometry) {
         Log(LOGPREFIX "\"%s\" : capacity %llu below its geometry's %llu.\n", se->backingFile,
             (unsigned long long)info->totalCapacity, (unsigned long long)geometry);
         // Freeing the record is enough here, because the parent name is duplicated only in the
         // child branch.
         free(info);
         return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      }
   } else {
      char parent[LEGACY_PARENTNAME_SIZE + 1];
      LegacyHdr_GetText(h, LEGACYHDR_PARENTFILENAME, LEGACY_PARENTNAME_SIZE, parent);
      info->isChild = TRUE;
      info->u.child.parentGeneration = LegacyHdr_ParentGeneration(h);
      info->u.child.parentFileNameHint = Util_SafeStrdup(parent);
   }
   *out = info;
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

/* Zero-fills a text field and copies s into it, cut so that a NUL always ends it. */
static void
SetText(LegacySparseHeader *h, int off, size_t fieldSize, const char *s)
{
   // The copy below brings no terminator, so the field must be cleared first: "ide" laid over an
   // old "scsi" would otherwise read "idei". A NULL string leaves the field empty.
   memset(h->bytes + off, 0, fieldSize);
   if (s != NULL) {
      memcpy(h->bytes + off, s, strnlen(s, fieldSize - 1));
   }
}

// Every check comes before the first change to the header, so a refused record leaves it
// untouched. The header is then edited in memory and written, and put back if the write fails. The
// disk number, member size and total capacity in info are not stored.
DiskLibError
SparseExtentSetLegacyInfo(DiskLibObject *extentObj, const LegacyInfo *info)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(info != NULL);
   LegacySparseHeader *h = se->legacyHeader;
   if (h == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   se->needsSync = TRUE;
   const char *drive;
   switch (info->adapterType) {
   case ADAPTER_IDE:
      drive = "ide";
      break;
   case ADAPTER_BUSLOGIC:
      drive = "scsi";
      break;
   case ADAPTER_LSILOGIC:
      NOT_TESTED();
      Log(LOGPREFIX "Using an lsilogic adapter with a legacy disk.\n");
      drive = "scsi";
      break;
   default:
      Log(LOGPREFIX "\"%s\" : adapter type %d has no legacy drive type.\n", se->backingFile,
          (int)info->adapterType);
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   Bool root = IsRoot(h);
   // The number of files is fixed by the header: a BIG file accepts only facts that agree with it.
   if (IsBig(h) && info->numDisks != LegacyHdr_NumDisks(h)) {
      Log(LOGPREFIX "\"%s\" : %u files recorded, %u given.\n", se->backingFile,
          LegacyHdr_NumDisks(h), info->numDisks);
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   // Equality here is the mismatch: root facts need a root file and child facts a child file.
   // IsRoot yields 0 or 1, and comparing isChild with FALSE reduces it to the same two values.
   if (root == (info->isChild != FALSE)) {
      Log(LOGPREFIX "\"%s\" : a %s file cannot take the facts of a %s.\n", se->backingFile,
          root ? "root" : "child", root ? "child" : "root");
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   // A name as long as the field is already too long, since the terminator needs a byte. SetText
   // would cut it silently, recording a different parent.
   if (!root && (info->u.child.parentFileNameHint == NULL ||
                 strlen(info->u.child.parentFileNameHint) >= LEGACY_PARENTNAME_SIZE)) {
      Log(LOGPREFIX "\"%s\" : parent name does not fit the header.\n", se->backingFile);
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }

   LegacySparseHeader before = *h;
   // This comparison must come before the generation is replaced. An equal pair moves together, so
   // 7 and 7 given 9 become 9 and 9; leaving the saved value at 7 would look like the mark of a
   // needed repair. An unequal pair keeps its saved value.
   if (LegacyHdr_SavedGeneration(h) == LegacyHdr_Generation(h)) {
      LegacyHdr_SetSavedGeneration(h, info->generation);
   }
   LegacyHdr_SetGeneration(h, info->generation);
   if (!root) {
      LegacyHdr_SetParentGeneration(h, info->u.child.parentGeneration);
      SetText(h, LEGACYHDR_PARENTFILENAME, LEGACY_PARENTNAME_SIZE,
              info->u.child.parentFileNameHint);
   } else if (IsBig(h)) {
      // The plain geometry of a BIG root describes this one file and is left alone.
      LegacyHdr_SetTotalCylinders(h, info->u.root.cylinders);
      LegacyHdr_SetTotalHeads(h, info->u.root.heads);
      LegacyHdr_SetTotalSectors(h, info->u.root.sectors);
   } else {
      LegacyHdr_SetCylinders(h, info->u.root.cylinders);
      LegacyHdr_SetHeads(h, info->u.root.heads);
      LegacyHdr_SetSectors(h, info->u.root.sectors);
   }
   SetText(h, LEGACYHDR_DRIVETYPE, LEGACY_DRIVETYPE_SIZE, drive);
   LegacyHdr_SetToolsVersion(h, info->toolsVersion);
   LegacyHdr_SetVirtualHWVersion(h, info->virtualHWVersion);
   DiskLibError err = SparseUtil_WriteHeader(se);
   if (!DiskLib_IsSuccess(err)) {
      /* Memory keeps what the file has. */
      uint32_t freeSector = LegacyHdr_FreeSector(h);
      *h = before;
      // The free sector is taken from the current header and set again after the restore, so going
      // back to the snapshot does not undo a change made to that field since.
      LegacyHdr_SetFreeSector(h, freeSector);
   }
   return err;
}

// Writes the header at sector *p and moves *p past it. The record must be a legacy one with
// legacyMagic set; upFront becomes the first free sector.
DiskLibError
SparseExtentCreateLegacyHeader(AIOHandle handle, const DiskLibExtentCreateParam *ecp,
                               SectorType upFront, SectorType *p)
{
   const LegacyCreateMagic *m = ecp->u.sparse.legacyMagic;
   ASSERT(m != NULL && ecp->u.sparse.slt == SLTYPE_LEGACY);
   LegacySparseHeader *h = (LegacySparseHeader *)SparseUtil_AlignedCalloc(sizeof *h);
   LegacyHdr_SetMagicNumber(h, LEGACY_MAGICNUMBER);
   LegacyHdr_SetVersion(h, LEGACY_VERSION);
   // New files are BIG even when the disk has a single member, so readers take the disk's facts
   // from the Total fields.
   uint32_t flags = LEGACYFLAG_CHECKCAPABLE | LEGACYFLAG_BIG | LEGACYFLAG_VERSIONED;
   LegacyHdr_SetFlags(h, m->isRoot ? flags | LEGACYFLAG_ROOT : flags);
   LegacyHdr_SetGrainSize(h, (uint32_t)ecp->u.sparse.grainSize);
   // The root block directly follows the header.
   LegacyHdr_SetRootOffset(h, (uint32_t)SparseUtil_LegacyHdrNumSectors());
   LegacyHdr_SetFreeSector(h, (uint32_t)upFront);
   LegacyHdr_SetNumRootEntries(h, (uint32_t)SparseUtil_NumGDEsFromEcp(ecp));
   if (m->isRoot) {
      LegacyHdr_SetNumSectors(h, (uint32_t)ecp->length);
      // Length x 1 x 1 makes the plain geometry multiply out to this file's own length, while the
      // real geometry of the disk goes into the Total fields.
      LegacyHdr_SetCylinders(h, (uint32_t)ecp->length);
      LegacyHdr_SetHeads(h, 1);
      LegacyHdr_SetSectors(h, 1);
      LegacyHdr_SetTotalCylinders(h, m->u.root.cylinders);
      LegacyHdr_SetTotalHeads(h, m->u.root.heads);
      LegacyHdr_SetTotalSectors(h, m->u.root.sectors);
      LegacyHdr_SetTotalCapacity(h, m->totalCapacity);
   } else {
      // TotalCapacity stays zero from the allocation, which is why readers of a child take the
      // larger of the two fields.
      LegacyHdr_SetNumSectors(h, m->totalCapacity);
      LegacyHdr_SetParentGeneration(h, m->u.child.parentGeneration);
      char parent[LEGACY_PARENTNAME_SIZE + 1];
      // Copies the full field width, then ends the text by hand so that SetText receives a
      // terminated string.
      memcpy(parent, m->u.child.parentFileName, LEGACY_PARENTNAME_SIZE);
      parent[LEGACY_PARENTNAME_SIZE] = '\0';
      SetText(h, LEGACYHDR_PARENTFILENAME, LEGACY_PARENTNAME_SIZE, parent);
   }
   LegacyHdr_SetGeneration(h, m->generation);
   // Equal generations mark the new file as needing no repair.
   LegacyHdr_SetSavedGeneration(h, m->generation);
   SetText(h, LEGACYHDR_DRIVETYPE, LEGACY_DRIVETYPE_SIZE, m->driveType);
   LegacyHdr_SetDiskNum(h, m->diskNum);
   LegacyHdr_SetNumDisks(h, m->numDisks);
   LegacyHdr_SetToolsVersion(h, m->toolsVersion);
   LegacyHdr_SetSequenceNumber(h, 0);
   LegacyHdr_SetSingleCOWDiskSize(h, m->singleCOWDiskSize != 0 ? m->singleCOWDiskSize
                                                               : LEGACY_DEFAULT_SINGLE_SIZE);
   LegacyHdr_SetVirtualHWVersion(h, m->virtualHWVersion != 0 ? m->virtualHWVersion
                                                             : LEGACY_DEFAULT_HWVERSION);
   DiskLibError err = SparseUtil_RWBlock(handle, LEGACY_HEADER_SIZE, OP_WRITE, h->bytes,
                                         *p * DISKLIB_SECTOR_SIZE);
   free(h);
   *p += SparseUtil_LegacyHdrNumSectors();
   return err;
}

// The counterpart of SparseExtentCreateLegacyHeader: turns an open extent's header into the record
// for creating a similar file. Since driveType points into the returned block, it is valid only as
// long as that block.
LegacyCreateMagic *
SparseExtentLegacyCreateMagic(const SparseExtent *se)
{
   const LegacySparseHeader *h = se->legacyHeader;
   ASSERT(h != NULL);
   /* One block: the drive type's text lives behind the record and goes with it. */
   LegacyCreateMagic *m =
      (LegacyCreateMagic *)Util_SafeCalloc(1, sizeof *m + LEGACY_DRIVETYPE_SIZE + 1);
   char *drive = (char *)(m + 1);
   LegacyHdr_GetText(h, LEGACYHDR_DRIVETYPE, LEGACY_DRIVETYPE_SIZE, drive);
   m->driveType = drive;
   m->isRoot = IsRoot(h);
   m->virtualHWVersion = LegacyHdr_VirtualHWVersion(h);
   m->toolsVersion = LegacyHdr_ToolsVersion(h);
   m->generation = LegacyHdr_Generation(h);
   m->singleCOWDiskSize = LegacyHdr_SingleCOWDiskSize(h);
   if (IsBig(h)) {
      m->diskNum = LegacyHdr_DiskNum(h);
      m->numDisks = LegacyHdr_NumDisks(h) != 0 ? LegacyHdr_NumDisks(h) : 1;
   } else {
      /* Without BIG the file is the whole disk, which a new file must hold too. */
      m->diskNum = 0;
      m->numDisks = 1;
      // The new header will be BIG, so its member size must cover the whole disk. For a disk of
      // 6,000,000 sectors with no recorded member size, the default would limit the new file's
      // capacity to 4,192,256.
      m->singleCOWDiskSize = (uint32_t)SparseExtentLegacyCapacity(h, 0);
   }
   if (!m->isRoot) {
      m->totalCapacity = std::max(LegacyHdr_TotalCapacity(h), LegacyHdr_NumSectors(h));
      m->u.child.parentGeneration = LegacyHdr_ParentGeneration(h);
      memcpy(m->u.child.parentFileName, h->bytes + LEGACYHDR_PARENTFILENAME,
             LEGACY_PARENTNAME_SIZE);
      // The field was copied raw and may be full, so its last byte is given up for a terminator.
      m->u.child.parentFileName[LEGACY_PARENTNAME_SIZE - 1] = '\0';
   } else if (IsBig(h)) {
      m->u.root.cylinders = LegacyHdr_TotalCylinders(h);
      m->u.root.heads = LegacyHdr_TotalHeads(h);
      m->u.root.sectors = LegacyHdr_TotalSectors(h);
      m->totalCapacity = LegacyHdr_TotalCapacity(h);
   } else {
      m->u.root.cylinders = LegacyHdr_Cylinders(h);
      m->u.root.heads = LegacyHdr_Heads(h);
      m->u.root.sectors = LegacyHdr_Sectors(h);
      m->totalCapacity = (uint32_t)RootGeometryProduct(h);
   }
   return m;
}

// Carries over what the create record has no place for: the texts, the sequence number, which a
// new header starts at 0, and the reserved tail. Only memory changes; the caller has to write the
// header.
void
SparseExtentLegacyCarryHeader(LegacySparseHeader *to, const LegacySparseHeader *from)
{
   // One copy covers both texts, which relies on the description lying directly behind the name.
   memcpy(to->bytes + LEGACYHDR_NAME, from->bytes + LEGACYHDR_NAME,
          LEGACY_NAME_SIZE + LEGACY_DESCRIPTION_SIZE);
   LegacyHdr_SetSequenceNumber(to, LegacyHdr_SequenceNumber(from));
   memcpy(to->bytes + LEGACYHDR_RESERVED, from->bytes + LEGACYHDR_RESERVED,
          LEGACY_HEADER_SIZE - LEGACYHDR_RESERVED);
}

// Counts everything up to the root's start, the root itself and the tables in use. Without a
// loaded directory cache the tables are left out.
SectorType
SparseExtentLegacyMetadataSectors(const SparseExtent *se)
{
   const LegacySparseHeader *h = se->legacyHeader;
   ASSERT(h != NULL);
   uint32_t n = LegacyHdr_NumRootEntries(h);
   // Root entries take 4 bytes each, rounded up to whole sectors: with 512-byte sectors, 128
   // entries fill one and 129 need two.
   SectorType sectors = LegacyHdr_RootOffset(h) + SparseUtilCeilDiv((SectorType)n * 4,
                                                                    DISKLIB_SECTOR_SIZE);
   if (se->metaData != NULL && se->metaData->gdCache != NULL) {
      SectorType tableSectors = SparseUtil_GTSizeInSectors(LEGACY_NUMGTESPERGT);
      for (int32_t i = 0; i < se->metaData->gdCache->numGDEs; i++) {
         // A zero entry has no table allocated and so costs nothing.
         if (SparseEntryGet(se->metaData->gdCache->gd, (uint32_t)i) != 0) {
            sectors += tableSectors;
         }
      }
   }
   return sectors;
}
