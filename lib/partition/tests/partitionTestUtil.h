/*
 * Disks for the partition and geometry tests: a sparse in-memory disk on
 * which tests lay out table bytes by hand, and image files partitioned by
 * sfdisk, with its answers read back through sfdisk -J and -g and the raw
 * CHS fields decoded by python3.
 */
#ifndef QARSEN_PARTITION_TESTS_PARTITIONTESTUTIL_H
#define QARSEN_PARTITION_TESTS_PARTITIONTESTUTIL_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "partition/partition.h"

namespace parttest {

/* Unset sectors read as zeros; reads past `sectors` fail. */
struct MemDisk {
   uint64_t sectors = 1 << 20;
   std::map<uint32_t, std::array<uint8_t, 512>> data;
   int reads = 0;

   uint8_t *Sector(uint32_t s) { return data[s].data(); }

   void SetMagic(uint32_t s)
   {
      Sector(s)[510] = 0x55;
      Sector(s)[511] = 0xAA;
   }

   static void Put32(uint8_t *p, uint32_t v)
   {
      for (int i = 0; i < 4; i++) {
         p[i] = (uint8_t)(v >> (8 * i));
      }
   }

   /* A table entry without CHS fields; the sector gets its magic. */
   void SetEntry(uint32_t s, int idx, uint8_t type, uint32_t start, uint32_t size,
                 uint8_t active = 0)
   {
      uint8_t *e = Sector(s) + 446 + 16 * idx;
      memset(e, 0, 16);
      e[0] = active;
      e[4] = type;
      Put32(e + 8, start);
      Put32(e + 12, size);
      SetMagic(s);
   }

   /* CHS bytes of lba under heads × spt, clamped to 1023/heads-1/spt beyond reach. */
   static void EncodeCHS(uint8_t *out, uint32_t lba, uint32_t heads, uint32_t spt)
   {
      uint32_t c = lba / (heads * spt);
      uint32_t h = (lba / spt) % heads;
      uint32_t s = lba % spt + 1;
      if (c > 1023) {
         c = 1023;
         h = heads - 1;
         s = spt;
      }
      out[0] = (uint8_t)h;
      out[1] = (uint8_t)(s | ((c >> 2) & 0xC0));
      out[2] = (uint8_t)c;
   }

   /* A table entry with the CHS fields a partitioner using heads × spt writes. */
   void SetEntryCHS(uint32_t s, int idx, uint8_t type, uint32_t start, uint32_t size,
                    uint32_t heads, uint32_t spt)
   {
      SetEntry(s, idx, type, start, size);
      uint8_t *e = Sector(s) + 446 + 16 * idx;
      EncodeCHS(e + 1, start, heads, spt);
      EncodeCHS(e + 5, start + size - 1, heads, spt);
   }

   static Bool Read(void *d, uint32_t first, int count, void *buf)
   {
      MemDisk *disk = (MemDisk *)d;
      disk->reads++;
      if ((uint64_t)first + count > disk->sectors) {
         return FALSE;
      }
      uint8_t *out = (uint8_t *)buf;
      for (int i = 0; i < count; i++, out += 512) {
         auto it = disk->data.find(first + i);
         if (it == disk->data.end()) {
            memset(out, 0, 512);
         } else {
            memcpy(out, it->second.data(), 512);
         }
      }
      return TRUE;
   }
};

/* Reads sectors of an image file; a short read fails. */
inline Bool
ReadImage(void *d, uint32_t first, int count, void *buf)
{
   int fd = *(int *)d;
   size_t len = (size_t)count * 512;
   return pread(fd, buf, len, (off_t)first * 512) == (ssize_t)len;
}

inline std::string
Output(const std::string &cmd)
{
   std::string out;
   FILE *f = popen(cmd.c_str(), "r");
   if (f == nullptr) {
      return out;
   }
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
   }
   if (pclose(f) != 0) {
      out = "<failed> " + out;
   }
   return out;
}

/* sfdisk's path, or "" where it is not installed. */
inline std::string
Sfdisk()
{
   for (const char *p : { "/usr/sbin/sfdisk", "/sbin/sfdisk", "/usr/bin/sfdisk" }) {
      if (access(p, X_OK) == 0) {
         return p;
      }
   }
   return "";
}

/* A sparse image of `bytes` partitioned by sfdisk from a script; "" on success. */
inline std::string
MakeImage(const std::string &path, uint64_t bytes, const std::string &script)
{
   std::string cmd = "truncate -s " + std::to_string(bytes) + " '" + path + "' && printf '" +
                     script + "' | " + Sfdisk() + " -q '" + path + "' 2>&1";
   std::string out = Output(cmd);
   return out.rfind("<failed>", 0) == 0 ? out : "";
}

struct SfdiskPart {
   uint32_t start, size;
   int id;
};

/* sfdisk -J of the image: its label id and partitions in its order. */
inline bool
SfdiskJson(const std::string &path, uint32_t *labelId, std::vector<SfdiskPart> *parts)
{
   std::string out = Output(Sfdisk() + " -J '" + path + "' | '" QARSEN_TEST_PYTHON "' -c '"
                            "import json, sys\n"
                            "t = json.load(sys.stdin)[\"partitiontable\"]\n"
                            "print(int(t[\"id\"], 16))\n"
                            "for p in t[\"partitions\"]:\n"
                            "    print(p[\"start\"], p[\"size\"], int(p[\"type\"], 16))\n'");
   std::istringstream in(out);
   unsigned long id;
   if (!(in >> id)) {
      return false;
   }
   *labelId = (uint32_t)id;
   SfdiskPart p;
   while (in >> p.start >> p.size >> p.id) {
      parts->push_back(p);
   }
   return true;
}

}  // namespace parttest

#endif
