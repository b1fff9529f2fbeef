/*
 * One fuzz input through a block-list disk as the disk library opens it:
 * the input's first line is the disk's name (blklst://disk@server?param/name,
 * or a network block device's name@host:port), the rest the map the
 * block-list server answers for it.  The server is the file mapper over the
 * input's map, reached through the default protocol; the host's LUNs are
 * the files lunA/0 .. lunC/0 of the body's directory (16 KiB each, byte i
 * = i * 7 + the LUN's seed), any other LUN unknown.
 *
 * The disk opens read-only or not at all.  Opened, it reads what the map
 * says, checked against a plain reading of the same map: each byte of a
 * zero run is zero, each byte of a LUN run is the LUN file's byte at the
 * run's start plus its distance in the run (a read may fail only when a
 * run goes past its LUN file's end), at the map's first and last sectors
 * and around each run's boundaries; a read past the capacity and every
 * write fail; the lease is renewed once.  Whatever the outcome, every LUN
 * device lent is given back, the LUN lookup ends as often as it began, no
 * lease timer is left and the server's map is released.  A network block
 * device name must fail to open: this build has no client.
 *
 * Shared by fuzz/diskBlockList.cc and the seeded-mutation test; the caller
 * starts the disk library.  The directory is made once per process and
 * removed at its exit.
 */
#ifndef QARSEN_DISKLIB_TESTS_BLOCKLISTDISKFUZZBODY_H
#define QARSEN_DISKLIB_TESTS_BLOCKLISTDISKFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "blockList/blockList.h"
#include "disklib/blklstExtent.h"
#include "disklib/diskLib.h"
#include "disklib/nbdExtent.h"

#define BLKLST_FUZZ_FAIL(...) \
   do { fprintf(stderr, "blockListDisk: " __VA_ARGS__); abort(); } while (0)

namespace blklstFuzz {

const size_t kLunBytes = 16 * 1024;
const char *const kLuns[] = {"lunA/0", "lunB/0", "lunC/0"};

/* Byte i of LUN n. */
inline uint8_t
LunByte(size_t n, uint64_t i)
{
   return (uint8_t)(i * 7 + 31 * (n + 1));
}

struct World {
   peers::TempDir dir;
   std::string mapPath = dir / "map.txt";
   std::map<std::string, std::string> lunFiles;   /* LUN name to its file */
   bool active = false;                           /* a run serves the default protocol */
   int begun = 0, ended = 0, lent = 0, released = 0;
   std::map<int32_t, std::pair<BlkLstLeaseFn, void *>> timers;
   int32_t nextTimer = 1;

   static World &Get()
   {
      static World w;
      return w;
   }

   World()
   {
      for (size_t n = 0; n < sizeof kLuns / sizeof kLuns[0]; n++) {
         std::string bytes(kLunBytes, '\0');
         for (size_t i = 0; i < kLunBytes; i++) {
            bytes[i] = (char)LunByte(n, i);
         }
         std::string file = dir / (std::string("lun") + (char)('A' + n));
         if (!peers::WriteFile(file, bytes)) {
            BLKLST_FUZZ_FAIL("cannot write %s\n", file.c_str());
         }
         lunFiles[kLuns[n]] = file;
      }
   }
};

/* The host platform of the extent: LUNs are the world's files. */
inline Bool
Begin(void *)
{
   World::Get().begun++;
   return TRUE;
}

inline void
End(void *)
{
   World::Get().ended++;
}

inline char *
GetLun(void *, const char *name)
{
   World &w = World::Get();
   auto it = w.lunFiles.find(name);
   if (it == w.lunFiles.end()) {
      return NULL;
   }
   w.lent++;
   return strdup(it->second.c_str());
}

inline void
ReleaseLun(void *, char *device)
{
   World::Get().released++;
   free(device);
}

inline int32_t
AddTimer(void *, uint32_t, BlkLstLeaseFn fn, void *data)
{
   World &w = World::Get();
   w.timers[w.nextTimer] = {fn, data};
   return w.nextTimer++;
}

inline void
RemoveTimer(void *, int32_t id)
{
   World::Get().timers.erase(id);
}

/*
 * The default protocol while a run is active: the file mapper over the
 * run's map.  Otherwise the helper program the default is without it, so
 * the registration changes nothing for anyone else in the process.
 */
inline BlockListError
ProtoOpen(const char *, const char *p1, const char *p2, const char *p3, void **data)
{
   World &w = World::Get();
   BlockListConnection *inner = NULL;
   BlockListError err = w.active
      ? BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, w.mapPath.c_str(), NULL, NULL, &inner)
      : BlockList_Connect(BLOCKLIST_PROTOCOL_SLAVE, p1, p2, p3, &inner);
   *data = inner;
   return err;
}

inline void
ProtoClose(void *data)
{
   BlockList_Disconnect((BlockListConnection *)data);
}

inline void
ProtoPrintError(const char *message)
{
   fprintf(stderr, "%s", message);
}

inline BlockListError
ProtoGetMap(void *data, const BlockListRequest *request, BlockListMapResult *result)
{
   BlockListConnection *c = (BlockListConnection *)data;
   return c->ops->GetMap(c->data, request, result);
}

inline BlockListError
ProtoRelease(void *data, BlockListMapResult *result)
{
   BlockListConnection *c = (BlockListConnection *)data;
   return c->ops->Release(c->data, result);
}

inline BlockListError
ProtoRenew(void *data, BlockListMapResult *result)
{
   BlockListConnection *c = (BlockListConnection *)data;
   return c->ops->Renew(c->data, result);
}

/* A run of the map as the plain reading takes it. */
struct Run {
   uint64_t offset, length, start;
   int lun;   /* index in kLuns, -1 zeros, -2 a LUN no file stands for */
};

/* The disk part of a block-list name: between "blklst://" and the first '@'. */
inline std::string
DiskOf(const std::string &path)
{
   std::string rest = path.substr(9);
   return rest.substr(0, rest.find('@'));
}

/* The map the server gives for disk, read by the block-list client alone. */
inline bool
PlainMap(const std::string &disk, uint64_t *size, std::vector<Run> *runs)
{
   BlockListConnection *c = NULL;
   if (BlockList_Connect(BLOCKLIST_PROTOCOL_FILE, World::Get().mapPath.c_str(), NULL, NULL, &c) !=
       BLOCKLIST_SUCCESS) {
      BLKLST_FUZZ_FAIL("cannot connect the file mapper\n");
   }
   BlockList *bl = NULL;
   bool ok = BlockList_GetBlockList(c, disk.c_str(), BLOCKLIST_MAPTYPE_VIRTDISK, NULL, NULL, NULL,
                                    &bl) == BLOCKLIST_SUCCESS;
   if (ok) {
      *size = BlockList_GetSize(bl);
      for (int32_t i = 0; i < bl->extentCount; i++) {
         const BlockListExtent &x = bl->extents[i];
         const char *name = bl->luns[x.lun].name;
         int lun = strncmp(name, BLKLST_ZERO_LUN, strlen(BLKLST_ZERO_LUN)) == 0 &&
                         (name[strlen(BLKLST_ZERO_LUN)] == '\0' ||
                          name[strlen(BLKLST_ZERO_LUN)] == '/')
                      ? -1
                      : -2;
         for (size_t n = 0; n < sizeof kLuns / sizeof kLuns[0]; n++) {
            if (strcmp(name, kLuns[n]) == 0) {
               lun = (int)n;
            }
         }
         runs->push_back({x.offset, x.length, x.start, lun});
      }
      BlockList_Done(c, bl);
   }
   BlockList_Disconnect(c);
   return ok;
}

/*
 * Whether a LUN run of the map goes past its LUN file's end (or wraps):
 * the disk's reads may then fail, not only those of the run, since the
 * library's data cache reads whole pages and reads ahead.
 */
inline bool
PastALun(const std::vector<Run> &runs)
{
   return std::any_of(runs.begin(), runs.end(), [](const Run &x) {
      return x.lun >= 0 && (x.start >= kLunBytes || x.length > kLunBytes - x.start);
   });
}

/* Reads n sectors from s and checks them against the runs. */
inline void
CheckRead(DiskHandle h, const std::vector<Run> &runs, SectorType s, SectorType n)
{
   std::vector<uint8_t> buf(n * DISKLIB_SECTOR_SIZE, 0xEE);
   DiskLibError err = DiskLib_Read(h, s, n, buf.data(), NULL, NULL);
   if (!DiskLib_IsSuccess(err)) {
      if (!PastALun(runs)) {
         BLKLST_FUZZ_FAIL("sectors %llu+%llu of a map within its LUNs do not read: %s\n",
                          (unsigned long long)s, (unsigned long long)n, DiskLib_Err2String(err));
      }
      return;
   }
   size_t r = 0;
   for (uint64_t i = 0; i < buf.size(); i++) {
      uint64_t at = s * DISKLIB_SECTOR_SIZE + i;
      while (r < runs.size() && at >= runs[r].offset + runs[r].length) {
         r++;
      }
      if (r == runs.size() || at < runs[r].offset) {
         BLKLST_FUZZ_FAIL("byte %llu of the capacity is in no run\n", (unsigned long long)at);
      }
      const Run &x = runs[r];
      uint64_t lunAt = x.start + (at - x.offset);
      if (x.lun >= 0 && (lunAt < x.start || lunAt >= kLunBytes)) {
         continue;   /* past the LUN's file: what a short read leaves */
      }
      uint8_t want = x.lun < 0 ? 0 : LunByte((size_t)x.lun, lunAt);
      if (buf[i] != want) {
         BLKLST_FUZZ_FAIL("byte %llu reads %02x, the map says %02x\n", (unsigned long long)at,
                          buf[i], want);
      }
   }
}

inline void
CheckDisk(DiskHandle h, uint64_t size, const std::vector<Run> &runs)
{
   DiskLibInfo *info = NULL;
   if (!DiskLib_IsSuccess(DiskLib_GetInfo(h, &info))) {
      BLKLST_FUZZ_FAIL("an open disk has no information\n");
   }
   SectorType capacity = info->capacity;
   DiskLib_FreeInfo(info);
   if (capacity == 0 || capacity > size / DISKLIB_SECTOR_SIZE) {
      BLKLST_FUZZ_FAIL("capacity %llu of a map of %llu bytes\n", (unsigned long long)capacity,
                       (unsigned long long)size);
   }
   std::vector<SectorType> at = {0, capacity - 1};
   for (const Run &x : runs) {
      if (at.size() >= 48) {
         break;
      }
      SectorType first = x.offset / DISKLIB_SECTOR_SIZE;
      SectorType last = (x.offset + x.length - 1) / DISKLIB_SECTOR_SIZE;
      at.push_back(first > 0 ? first - 1 : 0);
      at.push_back(std::min(last, capacity - 1));
   }
   for (SectorType s : at) {
      CheckRead(h, runs, s, std::min<SectorType>(2, capacity - s));
   }
   std::vector<uint8_t> buf(DISKLIB_SECTOR_SIZE, 0x5A);
   if (DiskLib_IsSuccess(DiskLib_Read(h, capacity, 1, buf.data(), NULL, NULL))) {
      BLKLST_FUZZ_FAIL("a read past the capacity succeeded\n");
   }
   if (DiskLib_IsSuccess(DiskLib_Write(h, 0, 1, buf.data(), NULL, NULL))) {
      BLKLST_FUZZ_FAIL("a block-list disk took a write\n");
   }
   /* A renewal of the file mapper's lease succeeds: the disk still reads. */
   std::map<int32_t, std::pair<BlkLstLeaseFn, void *>> timers = World::Get().timers;
   if (timers.size() != 1) {
      BLKLST_FUZZ_FAIL("an open disk has %zu lease timers\n", timers.size());
   }
   timers.begin()->second.first(timers.begin()->second.second);
   CheckRead(h, runs, 0, 1);
}

/* TRUE when the disk opened. */
inline bool
FuzzOne(const uint8_t *data, size_t size)
{
   static const BlockListProtocolOps ops = {
      ProtoOpen, ProtoClose, ProtoPrintError, ProtoGetMap, ProtoRelease, ProtoRenew,
   };
   static const bool registered = BlockList_RegisterProtocol(BLOCKLIST_PROTOCOL_VMODL, &ops) ==
                                  BLOCKLIST_SUCCESS;
   if (!registered) {
      BLKLST_FUZZ_FAIL("the default protocol is taken\n");
   }
   World &w = World::Get();
   std::string in((const char *)data, size);
   size_t nl = in.find('\n');
   std::string path = in.substr(0, nl);
   std::string map = nl == std::string::npos ? "" : in.substr(nl + 1);
   bool blklst = BlkLstExtent_IsBlkLstPath(path.c_str());
   if (path.find('\0') != std::string::npos ||
       (!blklst && !NbdExtent_IsNbdPath(path.c_str()))) {
      return false;   /* any other name is a file of the host's */
   }
   if (!peers::WriteFile(w.mapPath, map)) {
      BLKLST_FUZZ_FAIL("cannot write the map\n");
   }
   uint64_t mapSize = 0;
   std::vector<Run> runs;
   bool mapped = blklst && PlainMap(DiskOf(path), &mapSize, &runs);

   static const BlkLstPlatformOps platform = {Begin, End, GetLun, ReleaseLun, AddTimer,
                                              RemoveTimer, NULL};
   const BlkLstPlatformOps *old = BlkLstExtent_SetPlatformOps(&platform);
   w.active = true;
   w.begun = w.ended = w.lent = w.released = 0;
   DiskHandle h = NULL;
   DiskLibError err = DiskLib_Open(path.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h);
   if (DiskLib_IsSuccess(err)) {
      if (!blklst || !mapped) {
         BLKLST_FUZZ_FAIL("%s opened without a map\n", path.c_str());
      }
      bool unknown = std::any_of(runs.begin(), runs.end(), [](const Run &x) { return x.lun == -2; });
      if (unknown) {
         BLKLST_FUZZ_FAIL("a disk on a LUN this host has not opened\n");
      }
      CheckDisk(h, mapSize, runs);
      if (!DiskLib_IsSuccess(DiskLib_Close(h))) {
         BLKLST_FUZZ_FAIL("a block-list disk does not close\n");
      }
   } else if (!blklst && DiskLib_ErrorType(err) != DISKLIBERR_NBD) {
      BLKLST_FUZZ_FAIL("a network block device failed with %s\n", DiskLib_Err2String(err));
   }
   w.active = false;
   BlkLstExtent_SetPlatformOps(old);
   if (w.lent != w.released || w.begun != w.ended || !w.timers.empty()) {
      BLKLST_FUZZ_FAIL("left %d LUN devices, %d lookups, %zu timers\n", w.lent - w.released,
                       w.begun - w.ended, w.timers.size());
   }
   return DiskLib_IsSuccess(err);
}

/* Seeds: disks over LUN runs and zeros, with the facts a server gives; a network name. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      {"two-luns", "blklst://disk1@host7?p/n\n"
                   "Mapping for file disk1 (16384 bytes in Size):\n"
                   "[0:1000] --> [lunA/0:(4096 --> 5096)]\n"
                   "[1000:2100] --> [lunB/0:(17 --> 2117)]\n"
                   "[3100:13284] --> [lunA/0:(0 --> 13284)]\n"
                   "NUM_PROPERTIES: 0\n"},
      {"zeros-and-facts", "blklst://disk1@host7\n"
                          "Mapping for file disk1 (1048576 bytes in Size):\n"
                          "[0:8192] --> [lunC/0:(8192 --> 16384)]\n"
                          "[8192:1040384] --> [<ZERO>/0:(0 --> 1040384)]\n"
                          "NUM_PROPERTIES: 7\n"
                          "PROPERTY: CID --- fffffffe\n"
                          "PROPERTY: ddb.toolsVersion --- 7\n"
                          "PROPERTY: ddb.virtualHWVersion --- 4\n"
                          "PROPERTY: ddb.adapterType --- lsilogic\n"
                          "PROPERTY: ddb.geometry.cylinders --- 2\n"
                          "PROPERTY: ddb.geometry.heads --- 16\n"
                          "PROPERTY: ddb.geometry.sectors --- 63\n"},
      {"second-section", "BLKLST://spare@host7?x\n"
                         "Mapping for file disk1 (1024 bytes in Size):\n"
                         "[0:1024] --> [lunA/0:(0 --> 1024)]\n"
                         "NUM_PROPERTIES: 0\n"
                         "Mapping for file spare (3072 bytes in Size):\n"
                         "[0:1024] --> [<ZERO>/1:(0 --> 1024)]\n"
                         "[1024:2048] --> [lunB/0:(15360 --> 17408)]\n"
                         "NUM_PROPERTIES: 1\n"
                         "PROPERTY: lease --- 60\n"},
      {"unknown-lun", "blklst://disk1@host7\n"
                      "Mapping for file disk1 (2048 bytes in Size):\n"
                      "[0:2048] --> [lunZ/0:(0 --> 2048)]\n"
                      "NUM_PROPERTIES: 0\n"},
      {"network", "disk1@host7:10809\n"},
   };
}

}  // namespace blklstFuzz

#endif
