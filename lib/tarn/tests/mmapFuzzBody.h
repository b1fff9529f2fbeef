/*
 * One fuzz input as the header of a map file, shared by the libFuzzer
 * target and the seeded-mutation unit test.
 *
 * The input is laid over the header of a valid map image (made once per
 * process in a private directory) and written as the map file; opening it
 * must either succeed or fail with an error code, never crash, and the
 * last detach may remove nothing but the map's own lock files and the map
 * itself: a canary file beside it must survive.  TarnMmapFuzzKeepHeader
 * lets a mutator keep the fields that gate every other check.
 *
 * The map file is written once and kept through a second link, so a run
 * writes only the header (and puts back what a detach changed) instead of
 * the whole image: new pages are what a run would spend its time on.
 * Inputs that cut the file short get a small file of their own.
 */
#ifndef QARSEN_TARN_TESTS_MMAPFUZZBODY_H
#define QARSEN_TARN_TESTS_MMAPFUZZBODY_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnInt.h"

namespace tarnMmapFuzz {

const uint32_t kMapSize = 256 * 1024;
const size_t kHdrSize = 4480;
/* Where the header keeps its length, magic, version and database offset. */
const size_t kHdrSizeAt = 0, kMagicAt = 8, kMagicLen = 64, kVersionAt = 4472, kDbAt = 4468;

struct Template {
   std::string dir, name, keep, shortName, canary;
   std::vector<char> image;
   int keepFd = -1;             /* the map's inode, whatever its name does */
   std::vector<char> scratch;   /* one header or short file at a time */
};

inline bool
WriteAll(const std::string &path, const char *data, size_t size)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL) {
      return false;
   }
   bool ok = fwrite(data, 1, size, f) == size;
   return fclose(f) == 0 && ok;
}

inline Template &
Get()
{
   static Template *t = [] {
      Template *n = new Template;
      char tmpl[] = "/tmp/tarnMmapFuzz.XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         abort();
      }
      n->dir = tmpl;
      n->name = n->dir + "/map";
      n->keep = n->dir + "/map.keep";
      n->shortName = n->dir + "/short";
      n->canary = n->dir + "/canary";
      TarnMemMap *map;
      TarnDb *db;
      if (Tarn_AllocSimpleMemMap(n->name.c_str(), kMapSize, &map) != TARN_S_OK ||
          Tarn_AllocDbFromMemMap(map, &db) != TARN_S_OK) {
         abort();
      }
      FILE *f = fopen(n->name.c_str(), "rb");
      n->image.resize(kMapSize + 2);
      if (f == NULL || fread(n->image.data(), 1, n->image.size(), f) != n->image.size()) {
         abort();
      }
      fclose(f);
      Tarn_FreeDbFromMemMap(db);
      Tarn_FreeMemMap(map);
      n->keepFd = open(n->keep.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (n->keepFd < 0 ||
          pwrite(n->keepFd, n->image.data(), n->image.size(), 0) != (ssize_t)n->image.size() ||
          !WriteAll(n->canary, "x", 1)) {
         abort();
      }
      return n;
   }();
   return *t;
}

/* Puts template bytes [at, at + len) back into the kept map file. */
inline void
Restore(Template &t, size_t at, size_t len)
{
   if (at >= t.image.size()) {
      return;
   }
   len = len < t.image.size() - at ? len : t.image.size() - at;
   if (pwrite(t.keepFd, t.image.data() + at, len, (off_t)at) != (ssize_t)len) {
      abort();
   }
}

}  // namespace tarnMmapFuzz

inline void
TarnMmapFuzzOne(const uint8_t *data, size_t size)
{
   using namespace tarnMmapFuzz;
   Template &t = Get();
   std::vector<char> &file = t.scratch;
   file.assign(t.image.begin(), t.image.begin() + kHdrSize);
   /* Inputs longer than the header also cut the file short. */
   memcpy(file.data(), data, size < kHdrSize ? size : kHdrSize);
   const std::string *name = &t.name;
   size_t fileSize = t.image.size();
   if (size > kHdrSize) {
      fileSize = kHdrSize + (size - kHdrSize) * 64 < fileSize ? kHdrSize + (size - kHdrSize) * 64
                                                               : fileSize;
      file.insert(file.end(), t.image.begin() + kHdrSize, t.image.begin() + fileSize);
      name = &t.shortName;
      if (!WriteAll(*name, file.data(), file.size())) {
         abort();
      }
   } else {
      if (pwrite(t.keepFd, file.data(), kHdrSize, 0) != (ssize_t)kHdrSize ||
          (access(t.name.c_str(), F_OK) != 0 && link(t.keep.c_str(), t.name.c_str()) != 0)) {
         abort();
      }
   }
   TarnMemMap *map = NULL;
   TarnRet ret = Tarn_AllocSimpleMemMap(name->c_str(), kMapSize, &map);
   if (ret == TARN_S_OK) {
      if (map == NULL || Tarn_MemMapGetSize(map) > fileSize) {
         abort();
      }
      Tarn_FreeMemMap(map);
      if (name == &t.name) {
         /* The last detach cleared the header and destroyed the database's lock. */
         uint32_t dbH;
         memcpy(&dbH, file.data() + kDbAt, sizeof dbH);
         Restore(t, kHdrSize + (size_t)dbH, sizeof(_TarnDb));
      }
   } else if (map != NULL || ret >= 0) {
      abort();
   }
   if (access(t.canary.c_str(), F_OK) != 0 || access(t.keep.c_str(), F_OK) != 0) {
      abort();
   }
   if (name == &t.shortName) {
      unlink(name->c_str());
   }
}

/*
 * Puts the template's length, magic and version back over a mutated input
 * (where the input reaches them), except for one seed in 16, so most
 * inputs get past the first check and the refusal stays covered.
 */
inline void
TarnMmapFuzzKeepHeader(uint8_t *data, size_t size, unsigned int seed)
{
   using namespace tarnMmapFuzz;
   if (seed % 16 == 0) {
      return;
   }
   const std::vector<char> &image = Get().image;
   const size_t fields[][2] = { { kHdrSizeAt, 4 }, { kMagicAt, kMagicLen }, { kVersionAt, 4 } };
   for (const auto &f : fields) {
      if (f[0] < size) {
         memcpy(data + f[0], image.data() + f[0], size - f[0] < f[1] ? size - f[0] : f[1]);
      }
   }
}

/* Removes the template's directory, at the end of a test or a fuzzing run. */
inline void
TarnMmapFuzzCleanup()
{
   const tarnMmapFuzz::Template &t = tarnMmapFuzz::Get();
   unlink(t.name.c_str());
   unlink(t.keep.c_str());
   unlink(t.shortName.c_str());
   unlink(t.canary.c_str());
   rmdir(t.dir.c_str());
}

#endif
