/*
 * One fuzz input through the build of a block list from a mapper's answer.
 * The first byte picks the path:
 *
 *    even  the rest is a map file served by the "file" mapper, asked for
 *          "disk1" (the map walk, its LUN grouping and the properties)
 *    odd   the rest is a protocol's answer given to the client as it is:
 *          a size, then records of 25 bytes (LUN number, offset, start,
 *          length; little-endian), so extents may overlap, leave gaps,
 *          wrap or come in any order
 *
 * A block list the client accepts must cover its size exactly, and every
 * lookup must agree with a plain scan of the answer; a refused one must
 * give its lease back (the release is counted) and leak nothing.  Shared
 * by fuzz/blockListBuild.cc and the seeded-mutation test.
 */
#ifndef QARSEN_BLOCKLIST_TESTS_BUILDFUZZBODY_H
#define QARSEN_BLOCKLIST_TESTS_BUILDFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "blockList/blockList.h"
#include "misc/panic.h"

/* The map file of the "file" path, in a directory made once per process and removed at exit. */
static inline const std::string &
BlockListBuildFuzzMapPath(void)
{
   static peers::TempDir dir;
   static std::string path = dir / "maps.txt";
   return path;
}

/* The protocol of the odd path: its answer is decoded from the input. */
struct BlockListBuildFuzzAnswer {
   const uint8_t *data;
   size_t size;
   int releases;
   std::vector<BlockListMapLun *> luns;
   std::vector<BlockListMapExtent *> extents;
   BlockListProperty prop;
};

static inline uint64_t
BlockListBuildFuzzLE(const uint8_t *p, int n)
{
   uint64_t v = 0;
   for (int i = n - 1; i >= 0; i--) {
      v = v << 8 | p[i];
   }
   return v;
}

static BlockListError
BlockListBuildFuzzGetMap(void *data, const BlockListRequest *, BlockListMapResult *result)
{
   static char keys[4][8] = {"lun0/0", "lun1/0", "lun2/0", "lun3/0"};
   BlockListBuildFuzzAnswer *a = (BlockListBuildFuzzAnswer *)data;
   memset(result, 0, sizeof *result);
   result->blockSize = BLOCKLIST_BLOCK_SIZE;
   result->handle = 7;
   if (a->size < 8) {
      return BLOCKLIST_INVALID_REPLY;
   }
   result->size = BlockListBuildFuzzLE(a->data, 8);
   BlockListMapLun *byNumber[4] = {};
   for (size_t at = 8; at + 25 <= a->size && a->extents.size() < 4096; at += 25) {
      const uint8_t *r = a->data + at;
      int n = r[0] & 3;
      if (byNumber[n] == NULL) {
         BlockListMapLun *l = (BlockListMapLun *)calloc(1, sizeof *l);
         l->key = keys[n];
         l->type = BLOCKLIST_LUN_TYPE;
         l->next = result->luns;
         result->luns = l;
         byNumber[n] = l;
         a->luns.push_back(l);
      }
      BlockListMapExtent *x = (BlockListMapExtent *)calloc(1, sizeof *x);
      x->offset = BlockListBuildFuzzLE(r + 1, 8);
      x->start = BlockListBuildFuzzLE(r + 9, 8);
      x->length = BlockListBuildFuzzLE(r + 17, 8);
      x->next = byNumber[n]->extents;
      byNumber[n]->extents = x;
      a->extents.push_back(x);
   }
   a->prop = {"owner", "fuzz", NULL};
   result->props = &a->prop;
   return BLOCKLIST_SUCCESS;
}

static BlockListError
BlockListBuildFuzzRelease(void *data, BlockListMapResult *result)
{
   BlockListBuildFuzzAnswer *a = (BlockListBuildFuzzAnswer *)data;
   a->releases++;
   for (BlockListMapLun *l : a->luns) {
      free(l);
   }
   for (BlockListMapExtent *x : a->extents) {
      free(x);
   }
   a->luns.clear();
   a->extents.clear();
   result->luns = NULL;
   result->props = NULL;
   return BLOCKLIST_SUCCESS;
}

static BlockListError
BlockListBuildFuzzRenew(void *, BlockListMapResult *)
{
   return BLOCKLIST_SUCCESS;
}

/* The extent of the answer that holds offset by a plain scan; NULL for none. */
static inline const BlockListMapExtent *
BlockListBuildFuzzScan(const BlockListMapResult *r, uint64_t offset, const char **key)
{
   for (BlockListMapLun *l = r->luns; l != NULL; l = l->next) {
      for (BlockListMapExtent *x = l->extents; x != NULL; x = x->next) {
         if (offset >= x->offset && offset - x->offset < x->length) {
            *key = l->key;
            return x;
         }
      }
   }
   return NULL;
}

/* An accepted block list: whole coverage, lookups as the scan, properties readable. */
static inline void
BlockListBuildFuzzCheck(const BlockList *bl, const uint8_t *data, size_t size)
{
   uint64_t total = 0;
   for (int32_t i = 0; i < bl->extentCount; i++) {
      total += bl->extents[i].length;
   }
   if (bl->lunCount < 1 || bl->extentCount < 1 || total != BlockList_GetSize(bl)) {
      Panic("an accepted map does not cover its size\n");
   }
   for (int32_t i = 0; i < bl->lunCount; i++) {
      ((BlockList *)bl)->luns[i].handle = (void *)bl->luns[i].name;   /* as an openLun would */
   }
   std::vector<uint64_t> probes = {0, BlockList_GetSize(bl) - 1, BlockList_GetSize(bl),
                                   UINT64_MAX};
   for (int32_t i = 0; i < bl->extentCount; i++) {
      const BlockListExtent &x = bl->extents[i];
      probes.push_back(x.offset);
      probes.push_back(x.offset + x.length - 1);
      probes.push_back(x.offset + x.length);
   }
   for (size_t i = 0; i + 8 <= size && probes.size() < 64; i += 8) {
      probes.push_back(BlockListBuildFuzzLE(data + i, 8) % (BlockList_GetSize(bl) + 1));
   }
   for (uint64_t offset : probes) {
      void *lun = NULL;
      uint64_t at = 0, length = 0;
      BlockListError err = BlockList_Map(bl, offset, &lun, &at, &length);
      const char *key = NULL;
      const BlockListMapExtent *x = BlockListBuildFuzzScan(&bl->result, offset, &key);
      if (offset >= BlockList_GetSize(bl)) {
         if (err != BLOCKLIST_BEYOND_END) {
            Panic("a lookup past the end answered %d\n", err);
         }
         continue;
      }
      if (err != BLOCKLIST_SUCCESS || x == NULL || strcmp((const char *)lun, key) != 0 ||
          at != x->start + (offset - x->offset) || length != x->length - (offset - x->offset)) {
         Panic("a lookup disagrees with the map at %llu\n", (unsigned long long)offset);
      }
   }
   char **names = BlockList_GetPropertyNames(bl);
   if (names == NULL) {
      Panic("no property names\n");
   }
   for (char **n = names; *n != NULL; n++) {
      free(BlockList_GetProperty(bl, *n));
      free(*n);
   }
   free(names);
}

static inline void
BlockListBuildFuzzPutLE(std::string *out, uint64_t v, int n)
{
   for (int i = 0; i < n; i++) {
      out->push_back((char)(v >> (8 * i)));
   }
}

/* Seeds of both paths: map texts as a mapper writes them, and raw answers. */
static inline std::vector<std::pair<std::string, std::string>>
BlockListBuildFuzzSeeds(void)
{
   std::vector<std::pair<std::string, std::string>> seeds = {
      {"file-two-sections", std::string(1, '\0') +
                               "Mapping for file spare (1024 bytes in Size):\n"
                               "[0:1024] --> [lunS/4:(2048 --> 3072)]\n"
                               "NUM_PROPERTIES: 0\n"
                               "Mapping for file disk1 (65536 bytes in Size):\n"
                               "[0:16384] --> [lunA/3:(512 --> 16896)]\n"
                               "[16384:49152] --> [lunB/1:(0 --> 49152)]\n"
                               "NUM_PROPERTIES: 1\n"
                               "PROPERTY: lease --- 60\n"},
      {"file-interleaved", std::string(1, '\0') +
                              "Mapping for file disk1 (3072 bytes in Size):\n"
                              "[0:1024] --> [lunA/0:(0 --> 1024)]\n"
                              "[1024:1024] --> [ lunB/2:(8192 --> 9216)]\n"
                              "[2048:1024] --> [lunA/0:(4096 --> 5120)]\n"
                              "NUM_PROPERTIES: 2\n"
                              "PROPERTY: owner --- host7\n"
                              "PROPERTY: lease --- 30\n"},
   };
   const struct {
      const char *name;
      uint64_t size;
      std::vector<std::vector<uint64_t>> extents;   /* LUN, offset, start, length */
   } answers[] = {
      {"raw-unordered", 3000, {{1, 2000, 0, 1000}, {0, 0, 512, 1000}, {2, 1000, 64, 1000}}},
      {"raw-gap", 3000, {{0, 0, 0, 1000}, {0, 1500, 0, 1500}}},
      {"raw-overlap", 2000, {{0, 0, 0, 1200}, {1, 1000, 0, 1000}}},
      {"raw-wrap", 1024, {{0, 0, 0, 1024}, {3, UINT64_MAX - 511, 0, 1024}}},
   };
   for (const auto &a : answers) {
      std::string s(1, '\1');
      BlockListBuildFuzzPutLE(&s, a.size, 8);
      for (const auto &x : a.extents) {
         s.push_back((char)x[0]);
         for (int i = 1; i < 4; i++) {
            BlockListBuildFuzzPutLE(&s, x[i], 8);
         }
      }
      seeds.push_back({a.name, s});
   }
   return seeds;
}

static inline void
BlockListBuildFuzzOne(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return;
   }
   const uint8_t *in = data + 1;
   size_t n = size - 1;
   BlockList *bl = NULL;
   if ((data[0] & 1) == 0) {
      const std::string &path = BlockListBuildFuzzMapPath();
      FILE *f = fopen(path.c_str(), "we");
      if (f == NULL || fwrite(in, 1, n, f) != n || fclose(f) != 0) {
         Panic("cannot write the map file\n");
      }
      BlockListConnection *c = NULL;
      if (BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, path.c_str(), NULL, NULL, &c) !=
          BLOCKLIST_SUCCESS) {
         Panic("cannot connect the file mapper\n");
      }
      if (BlockList_GetBlockList(c, "disk1", BLOCKLIST_MAPTYPE_VIRTDISK, NULL, NULL, NULL,
                                 &bl) == BLOCKLIST_SUCCESS) {
         BlockListBuildFuzzCheck(bl, in, n);
         if (BlockList_Renew(c, bl) != BLOCKLIST_SUCCESS ||
             BlockList_Done(c, bl) != BLOCKLIST_SUCCESS) {
            Panic("a file map cannot be renewed or given back\n");
         }
      }
      BlockList_Disconnect(c);
      return;
   }
   static const BlockListProtocolOps ops = {
      NULL, NULL, NULL, BlockListBuildFuzzGetMap, BlockListBuildFuzzRelease,
      BlockListBuildFuzzRenew,
   };
   BlockListBuildFuzzAnswer answer = {in, n, 0, {}, {}, {}};
   BlockListConnection c = {&ops, &answer};
   BlockListError err =
      BlockList_GetBlockList(&c, "disk1", BLOCKLIST_MAPTYPE_FILE, NULL, NULL, NULL, &bl);
   if (err == BLOCKLIST_SUCCESS) {
      BlockListBuildFuzzCheck(bl, in, n);
      BlockList_Done(&c, bl);
   } else if (n >= 8 && answer.releases != 1) {
      Panic("a refused map (%d) was given back %d times\n", err, answer.releases);
   }
   if (answer.releases != (n >= 8 ? 1 : 0)) {
      Panic("a map was given back %d times\n", answer.releases);
   }
}

#endif
