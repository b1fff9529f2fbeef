/*
 * Disk geometries.  Quotients are compared in 64 bits and truncated to the
 * 32-bit fields only when stored, so a huge capacity cannot wrap back to a
 * small geometry.
 */
#include "diskgeo/diskgeo.h"

#include <initializer_list>

#include "misc/panic.h"
#include "partition/partition.h"

#define IDE_HEADS 16
#define IDE_SECTORS 63
#define IDE_MAX_CYLINDERS 16383
#define SCSI_MAX_CYLINDERS 1023

/* One CHS address of a table entry with the sector it should name. */
typedef struct lchs {
   uint32_t head;
   uint32_t sector;
   uint32_t cylinder;
   uint32_t lba;
} lchs;

typedef struct ptentry {
   lchs start;
   lchs end;
} ptentry;

/* 64/32, then 128/32, then 255/63: the first whose cylinders fit in 1023. */
static void
ScsiGeometry(uint64_t cap, DiskGeometry *geo)
{
   uint64_t cyl = cap / (64 * 32);
   geo->heads = 64;
   geo->sectors = 32;
   if (cyl > SCSI_MAX_CYLINDERS) {
      cyl = cap / (128 * 32);
      geo->heads = 128;
   }
   if (cyl > SCSI_MAX_CYLINDERS) {
      cyl = cap / (255 * 63);
      geo->heads = 255;
      geo->sectors = 63;
   }
   geo->cylinders = (uint32_t)cyl;
}

static void
IdeGeometry(uint64_t cap, DiskGeometry *geo)
{
   uint64_t cyl = cap / (IDE_HEADS * IDE_SECTORS);
   geo->heads = IDE_HEADS;
   geo->sectors = IDE_SECTORS;
   geo->cylinders = (uint32_t)(cyl > IDE_MAX_CYLINDERS ? IDE_MAX_CYLINDERS : cyl);
}

Bool
Geometry_Capacity2CHS(DiskLibAdapterType adapter, uint64_t cap, DiskGeometry *geo)
{
   switch (adapter) {
   case ADAPTER_IDE:
      IdeGeometry(cap, geo);
      break;
   case ADAPTER_BUSLOGIC:
   case ADAPTER_LSILOGIC:
   case ADAPTER_LEGACYHBZ:
      ScsiGeometry(cap, geo);
      break;
   default:
      NOT_REACHED();
   }
   ASSERT((uint64_t)geo->cylinders * geo->heads * geo->sectors <= cap);
   return geo->cylinders != 0;
}

Bool
Geometry_LegacyCapacity2CapCHS(DiskLibAdapterType adapter, uint64_t cap,
                               uint32_t *newCap, DiskGeometry *geo)
{
   switch (adapter) {
   case ADAPTER_IDE:
      if (cap > (uint64_t)IDE_MAX_CYLINDERS * IDE_HEADS * IDE_SECTORS - 1) {
         geo->cylinders = IDE_MAX_CYLINDERS;
         geo->heads = IDE_HEADS;
         geo->sectors = IDE_SECTORS;
         *newCap = (uint32_t)cap;
         return TRUE;
      }
      IdeGeometry(cap, geo);
      break;
   case ADAPTER_BUSLOGIC:
      ScsiGeometry(cap, geo);
      break;
   default:
      NOT_REACHED();
   }
   /* The legacy formats hold 32-bit capacities. */
   *newCap = geo->cylinders * geo->heads * geo->sectors;
   return geo->cylinders != 0;
}

uint32_t
Geometry_ComputeBIOSGeo(DiskLibAdapterType adapter, uint64_t cap, DiskGeometry *biosGeo)
{
   if (adapter != ADAPTER_IDE) {
      Geometry_Capacity2CHS(adapter, cap, biosGeo);
      return biosGeo->cylinders;
   }
   /* LBA-assisted translation: the fewest heads that keep cylinders at 1024. */
   uint32_t heads;
   if (cap <= 0xFC000) {
      heads = 16;
   } else if (cap <= 0x1F8000) {
      heads = 32;
   } else if (cap <= 0x3F0000) {
      heads = 64;
   } else if (cap <= 0x7E0000) {
      heads = 128;
   } else {
      heads = 255;
   }
   biosGeo->heads = heads;
   biosGeo->sectors = 63;
   biosGeo->cylinders = (uint32_t)(cap / (heads * 63));
   return biosGeo->cylinders;
}

/* 0 when the address names its lba under heads × spt, 1 otherwise. */
static int
GeometryGuessTryGeometryCHS(const lchs *a, uint32_t heads, uint32_t spt, Bool start)
{
   uint32_t t = a->lba / spt;
   uint32_t sector = a->lba % spt + 1;
   uint32_t head = t % heads;
   uint32_t c = t / heads;

   if (a->head == head && a->sector == sector &&
       (a->cylinder == c || a->cylinder == c % 1024 ||
        (c >= 1 && a->cylinder == c - 1) || (c >= 2 && a->cylinder == c - 2))) {
      return 0;
   }
   /* Addresses past CHS reach are stored as the largest CHS address. */
   if (a->head == heads - 1 && a->sector == spt &&
       ((a->cylinder == 1023 && c >= 1024) || (a->cylinder == 1022 && c >= 1023))) {
      return 0;
   }
   if (start && a->head == 0 && a->sector == 1 &&
       ((a->cylinder == 1023 && c >= 1023) || (a->cylinder == 1022 && c >= 1022))) {
      return 0;
   }
   return 1;
}

static int
GeometryGuessTryGeometry(const ptentry *pt, int ptCount, uint32_t heads, uint32_t spt)
{
   for (int i = 0; i < ptCount; i++) {
      if (GeometryGuessTryGeometryCHS(&pt[i].start, heads, spt, TRUE) != 0 ||
          GeometryGuessTryGeometryCHS(&pt[i].end, heads, spt, FALSE) != 0) {
         return 1;
      }
   }
   return 0;
}

/* Candidates come from the first entry; every entry must then agree. */
static int
GeometryGuessTryAll(const ptentry *pt, int ptCount, uint32_t minHeads, uint32_t minSPT,
                    uint32_t *foundHeads, uint32_t *foundSPT)
{
   const ptentry *first = &pt[0];
   for (uint32_t spt = minSPT; spt <= 63; spt++) {
      uint32_t a = first->start.lba - first->start.sector + 1;
      uint32_t b = first->end.lba - first->end.sector + 1;
      if (a % spt != 0 || b % spt != 0) {
         continue;
      }
      uint32_t ta = a / spt;
      uint32_t tb = b / spt;
      for (uint32_t heads = minHeads; heads <= 255; heads++) {
         if ((ta - first->start.head) % heads == 0 && (tb - first->end.head) % heads == 0 &&
             GeometryGuessTryGeometry(pt, ptCount, heads, spt) == 0) {
            *foundHeads = heads;
            *foundSPT = spt;
            return 0;
         }
      }
   }
   return -1;
}

static void
DecodeCHS(uint8_t head, uint8_t sect, uint8_t cyl, uint32_t lba, lchs *out)
{
   out->head = head;
   out->sector = sect & 0x3F;
   out->cylinder = cyl | ((uint32_t)(sect & 0xC0) << 2);
   out->lba = lba;
}

int
GeometryGuess_Partition(const uint8_t *mbr, uint64_t capacity, DiskGeometry *geometry)
{
   if (!Partition_SectorHasMagic(mbr)) {
      return -1;
   }

   ptentry pt[PARTITION_NUM_RECS];
   int ptCount = 0;
   for (int i = 0; i < PARTITION_NUM_RECS; i++) {
      PartitionRec rec;
      Partition_DecodeRec(mbr, i, &rec);
      if (rec.type == 0 || rec.numblocks == 0) {
         continue;
      }
      DecodeCHS(rec.head, rec.sect, rec.cyl, rec.startblock, &pt[ptCount].start);
      DecodeCHS(rec.end_head, rec.end_sect, rec.end_cyl, rec.startblock + rec.numblocks - 1,
                &pt[ptCount].end);
      ptCount++;
   }
   if (ptCount == 0) {
      return -1;
   }

   uint32_t maxHead = 0;
   uint32_t maxSector = 1;
   for (int i = 0; i < ptCount; i++) {
      for (const lchs *a : { &pt[i].start, &pt[i].end }) {
         if (a->head > maxHead) {
            maxHead = a->head;
         }
         if (a->sector > maxSector) {
            maxSector = a->sector;
         }
      }
   }
   uint32_t heads = maxHead + 1;
   uint32_t spt = maxSector;
   if (GeometryGuessTryGeometry(pt, ptCount, heads, spt) != 0 &&
       GeometryGuessTryAll(pt, ptCount, heads, spt, &heads, &spt) != 0) {
      return -1;
   }
   geometry->heads = heads;
   geometry->sectors = spt;
   geometry->cylinders = (uint32_t)(capacity / spt / heads);
   return 0;
}
