/*
 * One fuzz input as a disk for the partition scanner, shared by the
 * libFuzzer target and the seeded-mutation unit test.
 *
 * Byte 0 says how the disk goes on past the input: bit 0 clear, a track of
 * zeros and then the end of the disk; set, the input's sectors repeat up to
 * sector 2^32, so a table position anywhere lands on some sector of the
 * input.  Bits 1-7 name a read that fails (the 1st to the 127th; 0 none).
 * The rest is the disk from sector 0, a short last sector padded with zeros.
 *
 * Partition_Scan must return a list or NULL, never crash or loop, and a
 * list must keep its promises: sorted, numbered, every data entry pointing
 * at its own entry in a kept table copy, which Partition_Hide changes and
 * nothing else does.  Partition_GetDiskSignature must agree with sector 0.
 */
#ifndef QARSEN_PARTITION_TESTS_PARTITIONFUZZBODY_H
#define QARSEN_PARTITION_TESTS_PARTITIONFUZZBODY_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "partition/partition.h"

#define PARTITION_FUZZ_FAIL() \
   (fprintf(stderr, "partition invariant broken at line %d\n", __LINE__), abort())

namespace partfuzz {

struct Disk {
   std::vector<uint8_t> bytes;   /* whole sectors */
   bool repeat;
   unsigned failAt;              /* 1-based read that fails, 0 none */
   unsigned reads = 0;

   uint64_t Sectors() const
   {
      return repeat ? (1ull << 32) : bytes.size() / PARTITION_SECTOR_SIZE + PARTITION_TABLE_SECTORS;
   }

   static Bool Read(void *data, uint32_t first, int count, void *buf)
   {
      Disk *d = (Disk *)data;
      if (++d->reads == d->failAt || count <= 0 || (uint64_t)first + count > d->Sectors()) {
         return FALSE;
      }
      uint64_t have = d->bytes.size() / PARTITION_SECTOR_SIZE;
      uint8_t *out = (uint8_t *)buf;
      for (int i = 0; i < count; i++, out += PARTITION_SECTOR_SIZE) {
         uint64_t s = (uint64_t)first + i;
         if (d->repeat) {
            s %= have;
         }
         if (s < have) {
            memcpy(out, d->bytes.data() + s * PARTITION_SECTOR_SIZE, PARTITION_SECTOR_SIZE);
         } else {
            memset(out, 0, PARTITION_SECTOR_SIZE);
         }
      }
      return TRUE;
   }
};

inline uint32_t
Le32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* What a successful scan must satisfy; hides every data entry on the way. */
inline void
CheckList(PartitionList *l, const Disk &disk)
{
   size_t copies = (size_t)l->numPT;
   if (l->numPT < 1 || l->numPT > PARTITION_MAX_CHAIN + 1 ||
       DynBuf_GetSize(&l->PTdata) != copies * PARTITION_TABLE_BYTES) {
      PARTITION_FUZZ_FAIL();
   }
   const uint8_t *pt = (const uint8_t *)DynBuf_Get(&l->PTdata);
   for (size_t i = 0; i < copies; i++) {
      if (!Partition_SectorHasMagic(pt + i * PARTITION_TABLE_BYTES)) {
         PARTITION_FUZZ_FAIL();
      }
   }
   /* The first copy is the track of the master boot record as the disk holds it. */
   uint8_t track[PARTITION_TABLE_BYTES];
   Disk again = disk;
   again.failAt = 0;
   if (!Disk::Read(&again, 0, PARTITION_TABLE_SECTORS, track) ||
       memcmp(track, pt, sizeof track) != 0) {
      PARTITION_FUZZ_FAIL();
   }

   std::set<int32_t> numbers;
   size_t n = 0;
   int32_t logical = 0;
   for (const Partition *p = l->items; p != NULL; p = p->next, n++) {
      const Partition *q = p->next;
      if (q != NULL && (q->start < p->start || (q->start == p->start && q->size > p->size))) {
         PARTITION_FUZZ_FAIL();
      }
      if (!numbers.insert(p->nr).second || p->nr < 1) {
         PARTITION_FUZZ_FAIL();
      }
      logical += p->nr >= 5;
      if (p->type == PARTITION_TYPE_BSD) {
         if (p->container || p->active != 0 || p->id < 1 || p->id > 255 || p->nr < 5) {
            PARTITION_FUZZ_FAIL();
         }
      } else if (p->type != PARTITION_TYPE_BIOS || p->id < 1 || p->id > 255) {
         PARTITION_FUZZ_FAIL();
      } else if (!p->container) {
         if (p->PT >= copies || p->PTindex >= PARTITION_NUM_RECS) {
            PARTITION_FUZZ_FAIL();
         }
         const uint8_t *e = pt + (size_t)p->PT * PARTITION_TABLE_BYTES + PARTITION_TABLE_OFFSET +
                            p->PTindex * PARTITION_REC_SIZE;
         if (e[4] != p->id || e[0] != p->active || Le32(e + 12) != p->size ||
             Partition_IsExtended(PARTITION_TYPE_BIOS, p->id) || (p->PT == 0) != (p->nr <= 4)) {
            PARTITION_FUZZ_FAIL();
         }
      }
   }
   /* Logical numbers run from 5 without gaps; at most every table's entries and four labels. */
   for (int32_t i = 5; i < 5 + logical; i++) {
      if (numbers.count(i) == 0) {
         PARTITION_FUZZ_FAIL();
      }
   }
   if (n > PARTITION_NUM_RECS * copies + PARTITION_NUM_RECS * PARTITION_BSD_MAX_ENTRIES) {
      PARTITION_FUZZ_FAIL();
   }

   static int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
   if (devNull >= 0) {
      Partition_Display(devNull, FALSE, l->items);
      Partition_Display(devNull, TRUE, l->items);
   }

   /* Hiding changes exactly the entry's type and boot flag in its copy. */
   std::vector<uint8_t> before(pt, pt + copies * PARTITION_TABLE_BYTES);
   for (Partition *p = l->items; p != NULL; p = p->next) {
      bool data = !p->container && p->type == PARTITION_TYPE_BIOS;
      if (Partition_Hide(l, p) != (Bool)data) {
         PARTITION_FUZZ_FAIL();
      }
      if (data) {
         uint8_t *e = before.data() + (size_t)p->PT * PARTITION_TABLE_BYTES +
                      PARTITION_TABLE_OFFSET + p->PTindex * PARTITION_REC_SIZE;
         e[0] = 0;
         e[4] = PARTITION_ID_HIDDEN;
      }
   }
   if (DynBuf_GetSize(&l->PTdata) != before.size() ||
       memcmp(DynBuf_Get(&l->PTdata), before.data(), before.size()) != 0) {
      PARTITION_FUZZ_FAIL();
   }
}

}  // namespace partfuzz

inline void
PartitionFuzzOne(const uint8_t *data, size_t size)
{
   using namespace partfuzz;
   if (size < 2) {
      return;
   }
   Disk disk;
   disk.repeat = (data[0] & 1) != 0;
   disk.failAt = data[0] >> 1;
   size_t len = size - 1;
   disk.bytes.assign(data + 1, data + size);
   disk.bytes.resize((len + PARTITION_SECTOR_SIZE - 1) / PARTITION_SECTOR_SIZE * PARTITION_SECTOR_SIZE);

   PartitionList *l = Partition_Scan(Disk::Read, &disk);
   /* A table per chain link, a label per slice: the scan cannot read more. */
   if (disk.reads > PARTITION_MAX_CHAIN + 1 + PARTITION_NUM_RECS) {
      PARTITION_FUZZ_FAIL();
   }
   if (l != NULL) {
      if (disk.failAt != 0 && disk.failAt <= disk.reads) {
         PARTITION_FUZZ_FAIL();   /* a failed read is never success */
      }
      CheckList(l, disk);
   }
   Partition_FreeList(l);

   Disk sig = disk;
   sig.reads = 0;
   uint32_t signature = 0;
   Bool got = Partition_GetDiskSignature(Disk::Read, &sig, &signature);
   bool readable = sig.failAt != 1;
   bool magic = disk.bytes[510] == 0x55 && disk.bytes[511] == 0xAA;
   if (got != (Bool)(readable && magic) || (got && signature != Le32(disk.bytes.data() + 440))) {
      PARTITION_FUZZ_FAIL();
   }
}

/*
 * Seeds: the layouts the scanner reads, each on a few sectors of a
 * repeating disk, laid out as a partitioning tool writes them.
 */
inline std::vector<std::pair<std::string, std::string>>
PartitionFuzzSeeds()
{
   struct Layout {
      std::vector<uint8_t> b;
      explicit Layout(int sectors) : b((size_t)sectors * PARTITION_SECTOR_SIZE) {}
      void Put32(size_t at, uint32_t v)
      {
         for (int i = 0; i < 4; i++) {
            b[at + i] = (uint8_t)(v >> (8 * i));
         }
      }
      Layout &Entry(int sector, int idx, uint8_t type, uint32_t start, uint32_t count,
                    uint8_t active = 0)
      {
         size_t s = (size_t)sector * PARTITION_SECTOR_SIZE;
         size_t e = s + PARTITION_TABLE_OFFSET + (size_t)idx * PARTITION_REC_SIZE;
         b[e] = active;
         b[e + 4] = type;
         Put32(e + 8, start);
         Put32(e + 12, count);
         b[s + PARTITION_MAGIC_OFFSET] = 0x55;
         b[s + PARTITION_MAGIC_OFFSET + 1] = 0xAA;
         return *this;
      }
      Layout &Label(int sector, std::vector<std::vector<uint32_t>> parts)
      {
         size_t s = (size_t)sector * PARTITION_SECTOR_SIZE;
         Put32(s + PARTITION_BSD_MAGIC_OFFSET, PARTITION_BSD_MAGIC);
         Put32(s + PARTITION_BSD_MAGIC2_OFFSET, PARTITION_BSD_MAGIC);
         b[s + PARTITION_BSD_COUNT_OFFSET] = (uint8_t)parts.size();
         for (size_t i = 0; i < parts.size(); i++) {
            size_t e = s + PARTITION_BSD_ENTRIES_OFFSET + i * PARTITION_BSD_ENTRY_SIZE;
            Put32(e, parts[i][0]);
            Put32(e + 4, parts[i][1]);
            b[e + 12] = (uint8_t)parts[i][2];
         }
         return *this;
      }
      std::string Input(uint8_t mode) const
      {
         return std::string(1, (char)mode) + std::string(b.begin(), b.end());
      }
   };
   std::vector<std::pair<std::string, std::string>> seeds;
   Layout primaries(1);
   primaries.Entry(0, 0, 0x83, 2048, 4096, 0x80).Entry(0, 1, 0x82, 6144, 1024);
   primaries.Put32(PARTITION_SIGNATURE_OFFSET, 0x1234abcd);
   seeds.push_back({ "primaries", primaries.Input(0) });
   /* Extended chain: EBRs at sectors 1, 3 and 5 of the extended partition at 1. */
   Layout chain(7);
   chain.Entry(0, 0, 0x0C, 63, 900).Entry(0, 1, 0x0F, 1, 100000);
   chain.Entry(1, 0, 0x83, 1, 500).Entry(1, 1, 0x05, 2, 600);
   chain.Entry(3, 0, 0x07, 1, 400).Entry(3, 1, 0x05, 4, 700);
   chain.Entry(5, 0, 0x82, 1, 300);
   seeds.push_back({ "extended-chain", chain.Input(1) });
   /* A chain that comes back to its own first record. */
   Layout loop(3);
   loop.Entry(0, 0, 0x05, 1, 1000).Entry(1, 0, 0x83, 1, 10).Entry(1, 1, 0x05, 0, 1000);
   seeds.push_back({ "extended-loop", loop.Input(1) });
   /* A BSD slice at 1: its label in the next sector. */
   Layout bsd(3);
   bsd.Entry(0, 0, 0xA5, 1, 8000).Entry(0, 1, 0x83, 9000, 100);
   bsd.Label(2, { { 4000, 1, 7 }, { 0, 4001, 0 }, { 2000, 4001, 1 } });
   seeds.push_back({ "bsd-label", bsd.Input(1) });
   /* The second read, the extended record, fails. */
   seeds.push_back({ "read-fails", chain.Input(1 | 2 << 1) });
   return seeds;
}

#endif
