/*
 * Reading PC partition tables and BSD disk labels into a sorted list.
 *
 * The extended chain is followed recursively, one table per level.  Table
 * sectors come from the disk, so the chain is distrusted: a table sector met
 * twice, a chain longer than PARTITION_MAX_CHAIN or a position beyond 32 bits
 * ends the scan as a bad table instead of looping or wrapping.
 */
#include "partition/partition.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "misc/panic.h"
#include "user/log.h"

// Turns a disk's partition tables, read through a caller's callback, into one linked list ordered
// by start. A scan begins at sector 0 and descends one call per extended table, with a shared
// context carrying the callback, the numbering, the visited sectors and the list. Table sectors
// that pass the magic check are also kept as raw copies, and data entries remember which copy and
// slot they came from, so hiding one edits that copy and not the disk. A failure at any depth ends
// the whole scan and frees the partial list. The name tables serve only display and lookup.
const struct sysdescr_s i386_sys_descr[] = {
   { 0x00, "Empty" }, { 0x01, "FAT12" }, { 0x02, "XENIX root" }, { 0x03, "XENIX usr" },
   { 0x04, "FAT16 <32M" }, { 0x05, "Extended" }, { 0x06, "FAT16" },
   { 0x07, "HPFS/NTFS" }, { 0x08, "AIX" }, { 0x09, "AIX bootable" },
   { 0x0A, "OS/2 Boot Manager" }, { 0x0B, "Win95 FAT32" }, { 0x0C, "Win95 FAT32 (LBA)" },
   { 0x0E, "Win95 FAT16 (LBA)" }, { 0x0F, "Win95 Ext'd (LBA)" }, { 0x10, "OPUS" },
   { 0x11, "Hidden FAT12" }, { 0x12, "Compaq diagnostics" },
   { 0x14, "Hidden FAT16 <32M" }, { 0x16, "Hidden FAT16" }, { 0x17, "Hidden HPFS/NTFS" },
   { 0x18, "AST Windows swapfile" }, { 0x24, "NEC DOS" }, { 0x2D, "Qarsen Hidden" },
   { 0x3C, "PartitionMagic recovery" }, { 0x40, "Venix 80286" },
   { 0x41, "PPC PReP Boot" }, { 0x42, "SFS" }, { 0x4D, "QNX4.x" },
   { 0x4E, "QNX4.x 2nd part" }, { 0x4F, "QNX4.x 3rd part" }, { 0x50, "OnTrack DM" },
   { 0x51, "OnTrack DM6 Aux1" }, { 0x52, "CP/M" }, { 0x53, "OnTrack DM6 Aux3" },
   { 0x54, "OnTrackDM6" }, { 0x55, "EZ-Drive" }, { 0x56, "Golden Bow" },
   { 0x5C, "Priam Edisk" }, { 0x61, "SpeedStor" }, { 0x63, "GNU HURD or SysV" },
   { 0x64, "Novell Netware 286" }, { 0x65, "Novell Netware 386" },
   { 0x70, "DiskSecure Multi-Boot" }, { 0x75, "PC/IX" }, { 0x80, "Old Minix" },
   { 0x81, "Minix / old Linux" }, { 0x82, "Linux swap" }, { 0x83, "Linux" },
   { 0x84, "OS/2 hidden C: drive" }, { 0x85, "Linux extended" },
   { 0x86, "NTFS volume set" }, { 0x87, "NTFS volume set" }, { 0x93, "Amoeba" },
   { 0x94, "Amoeba BBT" }, { 0xA0, "IBM Thinkpad hibernation" }, { 0xA5, "BSD/386" },
   { 0xA6, "OpenBSD" }, { 0xA7, "NeXTSTEP" }, { 0xB7, "BSDI fs" }, { 0xB8, "BSDI swap" },
   { 0xC1, "DRDOS/sec (FAT-12)" }, { 0xC4, "DRDOS/sec (FAT-16 < 32M)" },
   { 0xC6, "DRDOS/sec (FAT-16)" }, { 0xC7, "Syrinx" }, { 0xDB, "CP/M / CTOS / ..." },
   { 0xE1, "DOS access" }, { 0xE3, "DOS R/O" }, { 0xE4, "SpeedStor" },
   { 0xEB, "BeOS fs" }, { 0xF1, "SpeedStor" }, { 0xF4, "SpeedStor" },
   { 0xF2, "DOS secondary" }, { 0xFE, "LANstep" }, { 0xFF, "BBT" },
   { 0, NULL },
};

const struct sysdescr_s bsd_sys_descr[] = {
   { 0x00, "Empty" }, { 0x01, "Swap" }, { 0x02, "Version 6" }, { 0x03, "Version 7" },
   { 0x04, "System V" }, { 0x05, "4.1BSD" }, { 0x06, "Version 8" }, { 0x07, "4.2BSD" },
   { 0x08, "MSDOS" }, { 0x09, "4.4LFS" }, { 0x0A, "Unknown" }, { 0x0B, "HPFS" },
   { 0x0C, "ISO9660" }, { 0x0D, "Boot" }, { 0x0E, "Vinum" }, { 0x11, "Linux" },
   { 0, NULL },
};

/* What one scan carries from table to table. */
typedef struct ScanCtx {
   PartitionReadFunc read;
   void *readData;
   // Shared by the whole scan, so numbers stay unique across label entries and extended tables.
   // Extended entries below the master boot record consume a number too: a first record holding
   // one data entry and then a link gives 5 and 6, and the next record continues at 7.
   int32_t nextLogical;           /* number of the next EBR or BSD label entry */
   std::set<uint32_t> visited;    /* absolute sectors of the tables read */
   PartitionList *pList;
} ScanCtx;

static uint16_t
GetLE16(const uint8_t *p)
{
   // The low byte comes first, so bytes 55 AA on disk give 0xAA55 on any host.
   return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t
GetLE32(const uint8_t *p)
{
   // Widening before the shift matters for the top byte: a value of 0x80 or more shifted by 24
   // would not fit in a signed int.
   return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
          ((uint32_t)p[3] << 24);
}

Bool
Partition_SectorHasMagic(const uint8_t *sector)
{
   return GetLE16(sector + PARTITION_MAGIC_OFFSET) == PARTITION_MAGIC;
}

void
Partition_DecodeRec(const uint8_t *sector, int index, PartitionRec *rec)
{
   ASSERT(index >= 0 && index < PARTITION_NUM_RECS);
   // Entry 1, for example, begins at byte 446 + 16 = 462.
   const uint8_t *e = sector + PARTITION_TABLE_OFFSET + index * PARTITION_REC_SIZE;
   rec->active = e[0];
   rec->head = e[1];
   rec->sect = e[2];
   rec->cyl = e[3];
   rec->type = e[4];
   rec->end_head = e[5];
   rec->end_sect = e[6];
   rec->end_cyl = e[7];
   rec->startblock = GetLE32(e + 8);
   rec->numblocks = GetLE32(e + 12);
}

/* a + b + c as a sector number; FALSE when it does not fit in 32 bits. */
static Bool
SectorSum(uint64_t a, uint64_t b, uint64_t c, uint32_t *out)
{
   // Callers pass 32-bit values, so the 64-bit sum of three cannot wrap. 0xFFFFFFFF + 1 is
   // refused, and out is then left unwritten.
   uint64_t sum = a + b + c;
   if (sum > UINT32_MAX) {
      return FALSE;
   }
   *out = (uint32_t)sum;
   return TRUE;
}

/* Inserts a copy, by start ascending, then size descending, after equals. */
static void
PartitionAppend(PartitionList *pList, const Partition *p)
{
   Partition *copy = (Partition *)malloc(sizeof *copy);
   ASSERT_MEM_ALLOC(copy);
   *copy = *p;
   Partition **link = &pList->items;
   // The walk passes nodes with a smaller start, and those with the same start that are at least
   // as large. A container appended before its contents therefore stays ahead of a partition with
   // the same start and size. Working on the link rather than the node makes insertion at the head
   // no special case.
   while (*link != NULL &&
          ((*link)->start < p->start ||
           ((*link)->start == p->start && (*link)->size >= p->size))) {
      link = &(*link)->next;
   }
   copy->next = *link;
   *link = copy;
}

static Bool
BsdEntriesScan(ScanCtx *ctx, uint32_t offset)
{
   uint32_t labelSector;
   uint8_t label[PARTITION_SECTOR_SIZE];

   // The label sits one sector after the slice start, so a slice at sector 1 has its label read
   // from sector 2. The sum is checked first because a slice may claim to start at the last 32-bit
   // sector.
   if (!SectorSum(offset, 1, 0, &labelSector) ||
       !ctx->read(ctx->readData, labelSector, 1, label)) {
      return FALSE;
   }
   if (GetLE32(label + PARTITION_BSD_MAGIC_OFFSET) != PARTITION_BSD_MAGIC ||
       GetLE32(label + PARTITION_BSD_MAGIC2_OFFSET) != PARTITION_BSD_MAGIC) {
      Warning("Partition:Invalid slice magic number.\n");
      return FALSE;
   }
   unsigned count = GetLE16(label + PARTITION_BSD_COUNT_OFFSET);
   // The count comes from the disk and bounds the loop below. Entry 22 would begin at 148 + 22 *
   // 16 = 500 and end at 516, past the 512-byte buffer.
   if (count > PARTITION_BSD_MAX_ENTRIES) {
      Warning("Partition:BSD label lists %u partitions; its sector holds %d.\n",
              count, PARTITION_BSD_MAX_ENTRIES);
      return FALSE;
   }
   for (unsigned i = 0; i < count; i++) {
      const uint8_t *e = label + PARTITION_BSD_ENTRIES_OFFSET + i * PARTITION_BSD_ENTRY_SIZE;
      uint8_t fstype = e[12];
      // Unused slots are skipped without taking a number: file-system types 7, 0, 1 yield two
      // partitions numbered 5 and 6.
      if (fstype == 0) {
         continue;
      }
      Partition p;
      memset(&p, 0, sizeof p);
      p.nr = ctx->nextLogical++;
      p.type = PARTITION_TYPE_BSD;
      p.id = fstype;
      p.size = GetLE32(e);
      // The start is taken as an absolute sector; the slice's own offset is not added.
      p.start = GetLE32(e + 4);
      PartitionAppend(ctx->pList, &p);
   }
   return TRUE;
}

static Bool
IsBsdSlice(uint8_t id)
{
   return id == 0xA5 || id == 0xA6 || id == 0xA9 || id == 0xB7;
}

/*
 * Reads the table at sector offset + start, where offset is the first sector
 * of the outermost extended partition (0 for the master boot record), and
 * follows its extended entry.  PT is the index of this table's copy.
 */
static Bool
BiosEntriesScan(ScanCtx *ctx, uint32_t offset, uint32_t start, uint8_t PT)
{
   PartitionList *pList = ctx->pList;
   Bool isMBR = PT == 0;
   uint32_t sector;

   // The order of the tests matters: SectorSum sets sector before it is inserted. An insert that
   // finds the sector already present means the chain came back, as when an extended partition at
   // 1 holds a link with start 0, giving 1 + 0 = 1 again. PT may reach 128, so at most 129 tables
   // are read, and PT + 1 still fits in a byte.
   if (PT > PARTITION_MAX_CHAIN || !SectorSum(offset, start, 0, &sector) ||
       !ctx->visited.insert(sector).second) {
      Warning("Partition:Extended partition chain loops, is too long or leaves the disk.\n");
      return FALSE;
   }

   // Kept on the heap because the recursion holds one table per level: 32256 bytes times 129
   // levels is about 4 MB, a lot to ask of a stack.
   std::vector<uint8_t> table(PARTITION_TABLE_BYTES);
   if (!ctx->read(ctx->readData, sector, PARTITION_TABLE_SECTORS, table.data())) {
      return FALSE;
   }
   if (!Partition_SectorHasMagic(table.data())) {
      Log("Partition:Invalid sector magic number.\n");
      return FALSE;
   }
   // Appended before any descent, and a table follows at most one link, so the copy's position in
   // PTdata equals PT. Partition_Hide depends on this to find the copy again.
   ASSERT_MEM_ALLOC(DynBuf_Append(&pList->PTdata, table.data(), table.size()));
   pList->numPT++;

   Bool haveExtended = FALSE;
   Bool haveData = FALSE;
   for (int i = 0; i < PARTITION_NUM_RECS; i++) {
      PartitionRec rec;
      Partition_DecodeRec(table.data(), i, &rec);
      // Empty slots still advance i, so a master boot record entry in the second slot is number 2
      // even when the first is empty.
      if (rec.type == 0) {
         continue;
      }

      Partition p;
      memset(&p, 0, sizeof p);
      p.type = PARTITION_TYPE_BIOS;
      p.id = rec.type;
      p.active = rec.active;
      p.size = rec.numblocks;

      if (Partition_IsExtended(PARTITION_TYPE_BIOS, rec.type)) {
         // Following a second link would make read order differ from depth and break the match
         // between PT and copy position.
         if (haveExtended) {
            Warning("Partition:Partition table has a bad format.  "
                    "Ignoring additional extended partition.\n");
            continue;
         }
         haveExtended = TRUE;
         p.container = 1;
         uint32_t nextOffset;
         uint32_t nextStart;
         // The first extended partition becomes the base for the rest of the chain; deeper links
         // are relative to that base, not to the table holding them. With the base at 1, links of
         // 2 and 4 lead to tables at sectors 3 and 5.
         if (isMBR) {
            p.nr = i + 1;
            p.start = rec.startblock;
            nextOffset = rec.startblock;
            nextStart = 0;
         } else {
            if (!SectorSum(offset, rec.startblock, 0, &p.start)) {
               Warning("Partition:Extended partition chain loops, is too long "
                       "or leaves the disk.\n");
               return FALSE;
            }
            p.nr = ctx->nextLogical++;
            nextOffset = offset;
            nextStart = rec.startblock;
         }
         PartitionAppend(pList, &p);
         if (!BiosEntriesScan(ctx, nextOffset, nextStart, (uint8_t)(PT + 1))) {
            return FALSE;
         }
      } else if (IsBsdSlice(rec.type)) {
         // Slices are accepted only in the master boot record; one found deeper fails the whole
         // scan.
         if (!isMBR) {
            Warning("Partition: Invalid entry (BSD slice in non-MBR desc. sector\n");
            return FALSE;
         }
         p.nr = i + 1;
         p.container = 1;
         p.start = rec.startblock;
         PartitionAppend(pList, &p);
         if (!BsdEntriesScan(ctx, rec.startblock)) {
            return FALSE;
         }
      } else {
         if (isMBR) {
            p.nr = i + 1;
            p.start = rec.startblock;
         } else {
            // An extended boot record may describe one data partition at most, besides its link.
            if (haveData) {
               Warning("Partition: Bad table format(multiple entries in non-MBR "
                       "desc. sector)\n");
               return FALSE;
            }
            // Unlike links, data starts are relative to the table holding them. With offset 1,
            // table start 2 and entry start 1, the partition begins at sector 4.
            if (!SectorSum(offset, start, rec.startblock, &p.start)) {
               Warning("Partition:Logical partition starts beyond sector 2^32.\n");
               return FALSE;
            }
            p.nr = ctx->nextLogical++;
         }
         haveData = TRUE;
         // Set for data entries only. Containers keep the zeros from memset, which do not locate
         // their entry.
         p.PT = PT;
         p.PTindex = (uint8_t)i;
         PartitionAppend(pList, &p);
      }
   }
   return TRUE;
}

PartitionList *
Partition_Scan(PartitionReadFunc read, void *readData)
{
   // Zeroed memory gives an empty item list and no copies, so Partition_FreeList can release the
   // list at whatever point the scan stops.
   PartitionList *pList = (PartitionList *)calloc(1, sizeof *pList);
   ASSERT_MEM_ALLOC(pList);
   DynBuf_Init(&pList->PTdata);

   ScanCtx ctx;
   ctx.read = read;
   ctx.readData = readData;
   ctx.nextLogical = 5;
   ctx.pList = pList;
   if (!BiosEntriesScan(&ctx, 0, 0, 0)) {
      Partition_FreeList(pList);
      return NULL;
   }
   return pList;
}

void
Partition_FreeList(PartitionList *pList)
{
   if (pList == NULL) {
      return;
   }
   DynBuf_Destroy(&pList->PTdata);
   Partition *p = pList->items;
   while (p != NULL) {
      // The link is saved first because the node is gone after free.
      Partition *next = p->next;
      free(p);
      p = next;
   }
   free(pList);
}

Bool
Partition_Hide(PartitionList *pList, Partition *partition)
{
   /* A BSD label entry has no PC table entry to change. */
   if (partition->container || partition->type != PARTITION_TYPE_BIOS) {
      return FALSE;
   }
   ASSERT(DynBuf_GetSize(&pList->PTdata) % PARTITION_TABLE_BYTES == 0);
   ASSERT(partition->PTindex < PARTITION_NUM_RECS);
   ASSERT(partition->PT < pList->numPT);
   // Copy 1, slot 1 resolves to byte 32256 + 446 + 16 = 32718 of PTdata.
   uint8_t *copy = (uint8_t *)DynBuf_Get(&pList->PTdata) +
                   (size_t)partition->PT * PARTITION_TABLE_BYTES;
   ASSERT(Partition_SectorHasMagic(copy));
   uint8_t *e = copy + PARTITION_TABLE_OFFSET + partition->PTindex * PARTITION_REC_SIZE;
   // Only the raw copy changes. The Partition keeps its old id and active values, so a later
   // display still shows the former type.
   e[4] = PARTITION_ID_HIDDEN;
   e[0] = 0;
   return TRUE;
}

static const char *
LookupName(const struct sysdescr_s *table, int id)
{
   // The end is marked by the NULL name, not by id 0, which is a real row named Empty. Rows need
   // no particular order.
   for (; table->name != NULL; table++) {
      if (table->id == id) {
         return table->name;
      }
   }
   return "Unknown";
}

const char *
Partition_Id2Name(PartitionType type, int id)
{
   switch (type) {
   case PARTITION_TYPE_BIOS:
      return LookupName(i386_sys_descr, id);
   case PARTITION_TYPE_BSD:
      return LookupName(bsd_sys_descr, id);
   }
   // Reached when type holds a value outside the enumerators.
   return "Bug!";
}

Bool
Partition_IsExtended(PartitionType type, int id)
{
   switch (type) {
   case PARTITION_TYPE_BIOS:
      return id == 0x05 || id == 0x0F || id == 0x85;
   case PARTITION_TYPE_BSD:
      return FALSE;
   }
   NOT_REACHED();
}

const char *
Partition_Type2String(PartitionType type)
{
   switch (type) {
   case PARTITION_TYPE_BIOS:
      return "BIOS";
   case PARTITION_TYPE_BSD:
      return "BSD";
   }
   return "Bug!";
}

int
Partition_Display(int fd, Bool filter_container, const Partition *first)
{
   dprintf(fd, "Nr      Start       Size Type Id Sytem                   \n");
   // This result is what the function returns when the list is empty or all its entries are
   // filtered out.
   int r = dprintf(fd, "-- ---------- ---------- ---- -- ------------------------\n");
   for (const Partition *p = first; p != NULL; p = p->next) {
      if (filter_container && p->container) {
         continue;
      }
      /* Unsigned: starts and sizes past 2^31 sectors are ordinary on big disks. */
      r = dprintf(fd, "%2d %10u %10u %4s %2X %s\n", p->nr, p->start, p->size,
                  Partition_Type2String(p->type), (unsigned)p->id,
                  Partition_Id2Name(p->type, p->id));
   }
   return r;
}

// The signature is written only on success; after FALSE the caller's variable keeps its earlier
// value.
Bool
Partition_GetDiskSignature(PartitionReadFunc read, void *readData, uint32_t *signature)
{
   uint8_t sector[PARTITION_SECTOR_SIZE];
   if (!read(readData, 0, 1, sector)) {
      return FALSE;
   }
   if (!Partition_SectorHasMagic(sector)) {
      Log("Partition:Invalid sector magic number.\n");
      return FALSE;
   }
   *signature = GetLE32(sector + PARTITION_SIGNATURE_OFFSET);
   return TRUE;
}
