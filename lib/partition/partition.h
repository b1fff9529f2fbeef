/*
 * Partition tables of a disk: the PC master boot record with its chain of
 * extended boot records, and BSD disk labels inside a BSD slice.
 *
 * The library never opens anything: it reads 512-byte sectors through the
 * caller's callback and builds a list of partitions sorted by start (equal
 * starts: larger first).  Every table sector read is kept (63 sectors each,
 * in the order read) so that a partition can be hidden in that copy and the
 * caller can write the copies back where it keeps them.
 *
 * On-disk integers are little-endian and are decoded byte by byte; nothing
 * here lays a struct over disk bytes.
 */
#ifndef QARSEN_PARTITION_PARTITION_H
#define QARSEN_PARTITION_PARTITION_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "misc/dynbuf.h"

#define PARTITION_SECTOR_SIZE 512

/* One table copy: the table sector and the rest of its track. */
#define PARTITION_TABLE_SECTORS 63
#define PARTITION_TABLE_BYTES (PARTITION_TABLE_SECTORS * PARTITION_SECTOR_SIZE)

/* PC table sector layout. */
#define PARTITION_SIGNATURE_OFFSET 440
#define PARTITION_TABLE_OFFSET 446
#define PARTITION_REC_SIZE 16
#define PARTITION_NUM_RECS 4
#define PARTITION_MAGIC_OFFSET 510
#define PARTITION_MAGIC 0xAA55

/* BSD disk label layout (the sector after the start of the slice). */
#define PARTITION_BSD_MAGIC 0x82564557u
#define PARTITION_BSD_MAGIC_OFFSET 0
#define PARTITION_BSD_MAGIC2_OFFSET 132
#define PARTITION_BSD_COUNT_OFFSET 138
#define PARTITION_BSD_ENTRIES_OFFSET 148
#define PARTITION_BSD_ENTRY_SIZE 16
/* As many entries as fit in the label's sector. */
#define PARTITION_BSD_MAX_ENTRIES 22

/* Extended boot records followed after the master boot record at most. */
#define PARTITION_MAX_CHAIN 128

/* The type id Partition_Hide writes. */
#define PARTITION_ID_HIDDEN 0x2D

/* One 16-byte entry of a PC table, decoded. */
typedef struct PartitionRec {
   uint8_t active;      /* boot indicator */
   uint8_t head;        /* start head */
   uint8_t sect;        /* start sector in bits 0-5, cylinder bits 8-9 in 6-7 */
   uint8_t cyl;         /* start cylinder, low 8 bits */
   uint8_t type;        /* partition type id */
   uint8_t end_head;
   uint8_t end_sect;
   uint8_t end_cyl;
   uint32_t startblock; /* first sector */
   uint32_t numblocks;  /* sector count */
} PartitionRec;

static_assert(sizeof(PartitionRec) == PARTITION_REC_SIZE, "decoded entry mirrors the disk's");
static_assert(PARTITION_TABLE_OFFSET + PARTITION_NUM_RECS * PARTITION_REC_SIZE ==
              PARTITION_MAGIC_OFFSET, "four entries end where the magic starts");
static_assert(PARTITION_MAGIC_OFFSET + 2 == PARTITION_SECTOR_SIZE, "magic ends the sector");
static_assert(PARTITION_SIGNATURE_OFFSET + 4 <= PARTITION_TABLE_OFFSET,
              "signature lies before the entries");
static_assert(PARTITION_BSD_ENTRIES_OFFSET +
              PARTITION_BSD_MAX_ENTRIES * PARTITION_BSD_ENTRY_SIZE <= PARTITION_SECTOR_SIZE,
              "every BSD label entry lies inside its sector");
static_assert(PARTITION_BSD_ENTRIES_OFFSET +
              (PARTITION_BSD_MAX_ENTRIES + 1) * PARTITION_BSD_ENTRY_SIZE > PARTITION_SECTOR_SIZE,
              "the BSD entry limit is the most that fit");

/* A fixed width so that a value outside the list stays a value (named "Bug!"). */
typedef enum PartitionType : int32_t {
   PARTITION_TYPE_BIOS = 0,
   PARTITION_TYPE_BSD = 1,
} PartitionType;

typedef struct Partition {
   int32_t nr;          /* 1-4 master boot record, then 5, 6, ... in scan order */
   int32_t container;   /* extended partitions and BSD slices */
   int32_t active;      /* boot indicator (0 for BSD label partitions) */
   PartitionType type;
   int32_t id;          /* PC type id or BSD file-system type */
   uint32_t start;      /* absolute first sector */
   uint32_t size;       /* sectors */
   uint8_t PT;          /* PC data partitions: the table copy holding the entry */
   uint8_t PTindex;     /* ... and the entry's index (0-3) in it */
   struct Partition *next;
} Partition;

typedef struct PartitionList {
   int32_t numPT;       /* table copies in PTdata */
   DynBuf PTdata;       /* PARTITION_TABLE_BYTES per copy, in the order read */
   Partition *items;    /* sorted by start, then size descending */
} PartitionList;

/* A row of a type-name table; the tables end with a NULL name. */
struct sysdescr_s {
   int32_t id;
   const char *name;
};

extern const struct sysdescr_s i386_sys_descr[];
extern const struct sysdescr_s bsd_sys_descr[];

/* Fills count × 512 bytes of buf from the disk at sector first; FALSE on failure. */
typedef Bool (*PartitionReadFunc)(void *readData, uint32_t first, int count, void *buf);

/* The sorted partitions of the disk, or NULL when a table is bad or a read fails. */
PartitionList *Partition_Scan(PartitionReadFunc read, void *readData);
void Partition_FreeList(PartitionList *pList);

/*
 * Marks a data partition hidden (type 0x2D, not active) in the kept copy of
 * its table; the disk is not written.  FALSE for a container.
 */
Bool Partition_Hide(PartitionList *pList, Partition *partition);

const char *Partition_Id2Name(PartitionType type, int id);
Bool Partition_IsExtended(PartitionType type, int id);
const char *Partition_Type2String(PartitionType type);

/* Prints the list from first on; the result of the last dprintf. */
int Partition_Display(int fd, Bool filter_container, const Partition *first);

/* The 32-bit disk signature of sector 0; FALSE for a failed read or bad magic. */
Bool Partition_GetDiskSignature(PartitionReadFunc read, void *readData, uint32_t *signature);

/* Decoding helpers shared with the geometry guess. */
Bool Partition_SectorHasMagic(const uint8_t *sector);
/* Entry index (0-3) of a 512-byte table sector. */
void Partition_DecodeRec(const uint8_t *sector, int index, PartitionRec *rec);

#endif
