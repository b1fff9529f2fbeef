/*
 * One fuzz input for the disk-file readers, shared by the libFuzzer targets
 * and the seeded-mutation unit test.  A disk file is what a user is handed
 * and opens: the input becomes that file (and the extent or member files it
 * needs beside it) in a scratch directory, and the run opens it read-write
 * (else read-only), reads and writes sectors, changes a database entry,
 * closes, reopens it, runs the checker and, where it asks for one, the
 * repair.  Any bytes must end in result codes; no crash, hang or huge
 * allocation, and nothing the library reports as done may be lost:
 *
 *  - a sector written is read back as written, also after a reopen;
 *  - a database entry set on a text descriptor is there after a reopen;
 *  - a disk that opened read-write (so passed the checker) and closed
 *    cleanly opens again and checks clean;
 *  - a read or write past the capacity fails, and so does a write on a
 *    disk opened read-only.
 *
 * Each target has its formats ("bases"), made by the library's own writers
 * (the dynamic and fixed images by the tests' writer of that layout).  The
 * first byte of an input picks the meaning of the rest: 0, the file itself;
 * k, patches (24-bit little-endian offset, byte) applied to base k - 1, so
 * the fuzzer starts inside the format.  The descriptor target's input is
 * the text, and the encrypted target's last mode puts a text into the
 * container under the key of its second base.
 *
 * Descriptors name files, so the run's directory is a jail: the library's
 * file managers are swapped for ones that open nothing outside it.  Each
 * kind of run has its directory in one scratch directory, removed at exit;
 * a run leaves its files for the next run of its kind to write over.
 */
#ifndef QARSEN_DISKLIB_TESTS_DISKFILEFUZZBODY_H
#define QARSEN_DISKLIB_TESTS_DISKFILEFUZZBODY_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "crypto/crypto.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "disklib/diskLibInt.h"
#include "disklib/tests/vhdFixture.h"
#include "keySafe/keySafe.h"
#include "user/log.h"

namespace diskFileFuzz {

typedef std::vector<uint8_t> Bytes;

struct File {
   std::string name;
   Bytes bytes;
};

/* A disk's files as its writer left them; files[0] is the one opened. */
struct Base {
   std::string label;
   std::vector<File> files;
   size_t patched = 0;   // the file patches go to
};

enum Target {
   TARGET_SPARSE,
   TARGET_LEGACY,
   TARGET_DESCRIPTOR,
   TARGET_ENCRYPTED,
   TARGET_VHD,
};

/* What one run did, for the unit test's checks that the body reaches the I/O. */
struct Outcome {
   bool opened = false;
   bool writable = false;
   bool wroteAndCompared = false;
   bool reopenedAndCompared = false;
   bool checked = false;
};

const char *const kMainName = "disk.rydk";
const uint32_t kMaxSectorsRead = 4096;

[[noreturn]] inline void
Fail(const char *what, SectorType sector)
{
   fprintf(stderr, "diskFileFuzz: %s (sector %llu)\n", what, (unsigned long long)sector);
   abort();
}

/* ---- The scratch directory and the managers that keep the library in it. */

inline std::string &
ScratchDir()
{
   static std::string dir;
   return dir;
}

/*
 * Where the files of the run (or of a writer) are: a directory of the
 * scratch directory per kind of run, so that the next run of the kind finds
 * its files and writes only what differs, and no run sees another's files.
 */
inline std::string &
RunDir()
{
   static std::string dir;
   return dir;
}

inline void
UseRunDir(const std::string &name)
{
   RunDir() = ScratchDir() + "/" + name;
   if (mkdir(RunDir().c_str(), 0700) != 0 && errno != EEXIST) {
      fprintf(stderr, "diskFileFuzz: cannot make %s\n", RunDir().c_str());
      abort();
   }
}

/* Makes dir the scratch directory; it must exist. */
inline void
SetScratchDir(const std::string &dir)
{
   char *real = realpath(dir.c_str(), NULL);
   ScratchDir() = real != NULL ? real : dir;
   free(real);
   UseRunDir("make");
}

inline void
RemoveTree(const std::string &path)
{
   struct stat st;
   if (lstat(path.c_str(), &st) != 0) {
      return;
   }
   if (S_ISDIR(st.st_mode)) {
      DIR *d = opendir(path.c_str());
      if (d != NULL) {
         for (struct dirent *e = readdir(d); e != NULL; e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
               RemoveTree(path + "/" + e->d_name);
            }
         }
         closedir(d);
      }
      rmdir(path.c_str());
   } else {
      unlink(path.c_str());
   }
}

/*
 * Empties the run directory (the library may have left temporary files)
 * but for the regular files named in keep.
 */
inline void
ClearRunDir(const std::set<std::string> &keep = std::set<std::string>())
{
   DIR *d = opendir(RunDir().c_str());
   if (d == NULL) {
      return;
   }
   std::vector<std::string> names;
   for (struct dirent *e = readdir(d); e != NULL; e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
         names.push_back(e->d_name);
      }
   }
   closedir(d);
   for (const std::string &n : names) {
      std::string path = RunDir() + "/" + n;
      struct stat st;
      if (keep.count(n) == 0 || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
         RemoveTree(path);
      }
   }
}

/* TRUE for a path naming a regular file, or nothing yet, right in the run directory. */
inline bool
InRunDir(const char *name)
{
   std::string p = name != NULL ? name : "";
   if (p.empty()) {
      return false;
   }
   if (p[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == NULL) {
         return false;
      }
      p = std::string(cwd) + "/" + p;
   }
   size_t slash = p.rfind('/');
   std::string dir = slash == 0 ? "/" : p.substr(0, slash);
   std::string base = p.substr(slash + 1);
   if (base.empty() || base == "." || base == "..") {
      return false;
   }
   char *real = realpath(dir.c_str(), NULL);
   bool inside = real != NULL && RunDir() == real;
   free(real);
   struct stat st;
   return inside && (lstat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode));
}

inline AIOMgrError
GuardedSimpleOpen(AIOMgr *mgr, AIOHandle h, const char *name, int access, AIOOpenAction action)
{
   if (!InRunDir(name)) {
      return AIOMgr_MakeErrorFromFileIO(FILEIO_NOPERM);
   }
   return aioMgrSimpleInterface.Open(mgr, h, name, access, action);
}

inline AIOMgrError
GuardedUnbufOpen(AIOMgr *mgr, AIOHandle h, const char *name, int access, AIOOpenAction action)
{
   if (!InRunDir(name)) {
      return AIOMgr_MakeErrorFromFileIO(FILEIO_NOPERM);
   }
   return aioMgrUnbufInterface.Open(mgr, h, name, access, action);
}

/*
 * Registers the guarded managers (again after a registry reset) and makes
 * them the ones extents open their files with.
 */
inline void
InstallGuards()
{
   static AIOMgrInterface simple = [] {
      AIOMgrInterface i = aioMgrSimpleInterface;
      i.name = "FuzzSimple";
      i.Open = GuardedSimpleOpen;
      return i;
   }();
   static AIOMgrInterface unbuf = [] {
      AIOMgrInterface i = aioMgrUnbufInterface;
      i.name = "FuzzUnbuf";
      i.Open = GuardedUnbufOpen;
      return i;
   }();
   if (AIOMgr_EnableMgr(TRUE, &simple) == NULL) {
      AIOMgr_AddMgr(&simple);
   }
   if (AIOMgr_EnableMgr(TRUE, &unbuf) == NULL) {
      AIOMgr_AddMgr(&unbuf);
   }
   diskLibMiscOptions.defaultSimpleAioMgr = (char *)"FuzzSimple";
   diskLibMiscOptions.defaultUnbufAioMgr = (char *)"FuzzUnbuf";
}

/* ---- Files. */

inline std::string
RunPath(const std::string &name)
{
   return RunDir() + "/" + name;
}

/* Bytes put over a file's: (offset, byte), a later one over an earlier one. */
typedef std::vector<std::pair<size_t, uint8_t>> Patches;

/*
 * Makes the run's file name hold the bytes, with the patches (sorted by
 * offset, stable).  Only the pages that differ from what the file holds are
 * written: a run mostly finds the file of the run before, and new pages
 * cost far more than comparing old ones.  Nothing is copied whole.
 */
inline void
PutFile(const std::string &name, const uint8_t *data, size_t size,
        const Patches &patches = Patches())
{
   int fd = open(RunPath(name).c_str(), O_RDWR | O_CREAT, 0644);
   struct stat st;
   if (fd < 0 || fstat(fd, &st) != 0) {
      Fail("cannot write a file of the run", 0);
   }
   const size_t page = 4096;
   uint8_t held[page];
   uint8_t want[page];
   size_t next = 0;   // first patch not applied yet
   for (size_t at = 0; at < size; at += page) {
      size_t n = std::min(page, size - at);
      const uint8_t *bytes = data + at;
      if (next < patches.size() && patches[next].first < at + n) {
         memcpy(want, bytes, n);
         for (; next < patches.size() && patches[next].first < at + n; next++) {
            want[patches[next].first - at] = patches[next].second;
         }
         bytes = want;
      }
      if (at + n <= (size_t)st.st_size && pread(fd, held, n, (off_t)at) == (ssize_t)n &&
          memcmp(held, bytes, n) == 0) {
         continue;
      }
      if (pwrite(fd, bytes, n, (off_t)at) != (ssize_t)n) {
         Fail("cannot write a file of the run", 0);
      }
   }
   if ((size_t)st.st_size != size && ftruncate(fd, (off_t)size) != 0) {
      Fail("cannot write a file of the run", 0);
   }
   close(fd);
}

inline Bytes
GetFile(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Every regular file of the run directory, main first; the directory is emptied. */
inline std::vector<File>
TakeFiles(const std::string &main)
{
   std::vector<File> files;
   DIR *d = opendir(RunDir().c_str());
   if (d != NULL) {
      for (struct dirent *e = readdir(d); e != NULL; e = readdir(d)) {
         std::string n = e->d_name;
         struct stat st;
         if (lstat(RunPath(n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back({ n, GetFile(RunPath(n)) });
         }
      }
      closedir(d);
   }
   std::sort(files.begin(), files.end(), [&](const File &a, const File &b) {
      return (a.name == main) != (b.name == main) ? a.name == main : a.name < b.name;
   });
   if (files.empty() || files[0].name != main) {
      Fail("a writer left no disk file", 0);
   }
   ClearRunDir();
   return files;
}

/* ---- Data and keys. */

inline Bytes
Pattern(SectorType start, SectorType n, uint32_t seed)
{
   Bytes b((size_t)n * DISKLIB_SECTOR_SIZE);
   for (size_t i = 0; i < b.size(); i++) {
      uint64_t sector = start + i / DISKLIB_SECTOR_SIZE;
      b[i] = (uint8_t)(sector * 131 + (i % DISKLIB_SECTOR_SIZE) * 7 + seed * 29 + 1);
   }
   return b;
}

/* The user key every encrypted disk of the targets is made and opened with. */
inline KeySafeUserRing *
Ring()
{
   static KeySafeUserRing *ring = [] {
      static const uint8_t keyData[16] = { 0x51, 0x61, 0x72, 0x73, 0x65, 0x6e, 0x20, 0x66,
                                           0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79, 0x21 };
      KeySafeUserRing *r = NULL;
      CryptoKey *key = NULL;
      if (KeySafeUserRing_Create(&r) != KEYSAFE_ERROR_SUCCESS ||
          CryptoKey_Create(CryptoCipherAES_128, keyData, sizeof keyData, &key) !=
             CRYPTO_ERROR_SUCCESS ||
          KeySafeUserRing_AddKey(r, key) != KEYSAFE_ERROR_SUCCESS) {
         Fail("cannot make the user key", 0);
      }
      return r;
   }();
   return ring;
}

/* ---- The writers. */

inline void
MustSucceed(DiskLibError err, const char *what)
{
   if (!DiskLib_IsSuccess(err)) {
      fprintf(stderr, "diskFileFuzz: %s: %s\n", what, DiskLib_Err2StringEnglish(err));
      abort();
   }
}

/* Writes pattern runs and a database entry through the library, as a user would. */
inline void
Fill(const std::string &name, const std::vector<std::pair<SectorType, SectorType>> &runs,
     KeySafeUserRing *ring = NULL)
{
   DiskHandle h = NULL;
   // With its parents: a child's partial grains are filled from them.
   MustSucceed(DiskLib_Open(RunPath(name).c_str(), DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_PARENTS,
                            ring, &h),
               "open a new disk");
   uint32_t seed = 1;
   for (const auto &r : runs) {
      Bytes data = Pattern(r.first, r.second, seed++);
      MustSucceed(DiskLib_Write(h, r.first, r.second, data.data(), NULL, NULL), "fill a disk");
   }
   MustSucceed(DiskLib_DBSet(h, "fuzz.writer", "seed"), "set a database entry");
   MustSucceed(DiskLib_Close(h), "close a new disk");
}

/*
 * Creates a sparse disk of type at name (encrypt: under Ring()); the older
 * format has its own grain size.
 */
inline void
Create(DiskLibCreateType type, const std::string &name, SectorType capacity,
       uint64_t grainSize = 8, bool encrypt = false, bool dynamicGT = false)
{
   std::string path = RunPath(name);
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.type = type;
   p.adapterType = ADAPTER_IDE;   // the smallest geometry: 1008 sectors
   if (type == CREATETYPE_MONOLITHICSPARSE) {
      p.u.monoSparse.fileName = path.c_str();
      p.u.monoSparse.capacity = capacity;
      p.u.monoSparse.grainSize = grainSize;
   } else if (type == CREATETYPE_2GBMAXEXTENTSPARSE) {
      p.u.twoGBSparse.descriptorFile = path.c_str();
      p.u.twoGBSparse.capacity = capacity;
      p.u.twoGBSparse.grainSize = grainSize;
   } else {
      p.u.legacySparse.fileName = path.c_str();
      p.u.legacySparse.capacity = capacity;
      p.u.legacySparse.dynamicAllocGT = dynamicGT;
   }
   DiskLibCryptoCreateParam *crypto = NULL;
   if (encrypt) {
      crypto = DiskLibCryptoCreateParam_Create(TRUE);
      if (crypto == NULL) {
         Fail("no default cipher", 0);
      }
      DiskLibCryptoCreateParam_SetUserRing(crypto, Ring());
      p.cryptoType = crypto;
   }
   MustSucceed(DiskLib_Create(&p, NULL, NULL), "create a disk");
   DiskLibCryptoCreateParam_Destroy(crypto);
}

/*
 * A custom disk at name over new flat files (file, sectors), an empty file
 * name giving a zero extent: small files where a flat layout would be as
 * large as the smallest geometry.
 */
inline void
CreateCustom(const std::string &name,
             const std::vector<std::pair<std::string, SectorType>> &parts)
{
   std::vector<std::string> paths;
   for (const auto &part : parts) {
      paths.push_back(RunPath(part.first));
   }
   std::vector<DiskLibExtentCreateParam> extents(parts.size());
   for (size_t i = 0; i < parts.size(); i++) {
      DiskLibExtentCreateParam &e = extents[i];
      memset(&e, 0, sizeof e);
      e.perm = PERM_RW;
      e.length = parts[i].second;
      e.backingFile = paths[i].c_str();   // a zero extent's is not used, but must be given
      if (parts[i].first.empty()) {
         e.type = TYPE_ZERO;
      } else {
         e.type = TYPE_FLAT;
         e.u.flat.create = TRUE;
         e.u.flat.allocate = TRUE;
      }
   }
   std::string path = RunPath(name);
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.type = CREATETYPE_CUSTOM;
   p.adapterType = ADAPTER_IDE;
   p.u.custom.descriptorFile = path.c_str();
   p.u.custom.numExtents = (int)extents.size();
   p.u.custom.extent = extents.data();
   MustSucceed(DiskLib_Create(&p, NULL, NULL), "create a custom disk");
}

/* A redo log of the closed disk parent, named child. */
inline void
CreateChild(const std::string &parent, const std::string &child)
{
   DiskHandle h = NULL;
   MustSucceed(DiskLib_Open(RunPath(parent).c_str(), DISKLIB_OPEN_BUFFERED, NULL, &h),
               "open a parent");
   std::string path = RunPath(child);
   DiskLibCreateParam p;
   MustSucceed(DiskLib_CreateCreateParam(h, path.c_str(), &p), "child parameters");
   MustSucceed(DiskLib_CreateChild(h, &p), "create a child");
   MustSucceed(DiskLib_Close(h), "close a parent");
}

/* The writer's files, main first, as the base label (patches go to main). */
inline Base
Made(const std::string &label, const std::string &main)
{
   Base b;
   b.label = label;
   b.files = TakeFiles(main);
   return b;
}

/* Index of the file named name in b. */
inline size_t
FileIndex(const Base &b, const std::string &name)
{
   for (size_t i = 0; i < b.files.size(); i++) {
      if (b.files[i].name == name) {
         return i;
      }
   }
   Fail("a writer's file is missing", 0);
}

inline std::vector<Base>
MakeSparseBases()
{
   std::vector<Base> out;
   UseRunDir("make");
   ClearRunDir();
   Create(CREATETYPE_MONOLITHICSPARSE, kMainName, 2048);
   Fill(kMainName, { { 0, 10 }, { 1000, 3 }, { 2040, 8 } });
   out.push_back(Made("mono", kMainName));

   // Several grain tables of 128 entries, the last one short.
   diskLibMiscOptions.defaultGTEsPerGT = 128;
   Create(CREATETYPE_MONOLITHICSPARSE, kMainName, 5000, 16);
   diskLibMiscOptions.defaultGTEsPerGT = defaultDiskLibMiscOptions.defaultGTEsPerGT;
   Fill(kMainName, { { 2040, 30 }, { 4990, 10 } });
   out.push_back(Made("mono-tables", kMainName));

   Create(CREATETYPE_2GBMAXEXTENTSPARSE, kMainName, 1024);
   Fill(kMainName, { { 8, 16 } });
   Base split = Made("split", kMainName);
   split.patched = FileIndex(split, "disk-s001.rydk");
   out.push_back(split);

   Create(CREATETYPE_MONOLITHICSPARSE, "parent.rydk", 2048);
   // Small grains keep the file small.
   diskLibMiscOptions.redoGrainSize = 8;
   CreateChild("parent.rydk", kMainName);
   diskLibMiscOptions.redoGrainSize = defaultDiskLibMiscOptions.redoGrainSize;
   Fill(kMainName, { { 100, 5 } });
   unlink(RunPath("parent.rydk").c_str());
   out.push_back(Made("child", kMainName));
   return out;
}

inline std::vector<Base>
MakeLegacyBases()
{
   std::vector<Base> out;
   UseRunDir("make");
   ClearRunDir();
   Create(CREATETYPE_LEGACYSPARSE, kMainName, 2048);
   Fill(kMainName, { { 0, 4 }, { 100, 2 } });
   out.push_back(Made("single", kMainName));

   // Two members; tables made on first use keep both files small.
   const SectorType member = 4192256;
   Create(CREATETYPE_LEGACYSPARSE, kMainName, member + 1024, 0, false, true);
   Fill(kMainName, { { 0, 2 }, { member + 1000, 3 } });
   out.push_back(Made("members", kMainName));

   Create(CREATETYPE_LEGACYSPARSE, "parent.rydk", 2048);
   CreateChild("parent.rydk", kMainName);
   Fill(kMainName, { { 64, 3 } });
   unlink(RunPath("parent.rydk").c_str());
   out.push_back(Made("child", kMainName));
   return out;
}

/* The text inside the container of file f, under the key Ring() opens. */
inline std::string
DecryptContainer(const File &f, KeySafe **safeOut = NULL, NoIOInfo *infoOut = NULL)
{
   UseRunDir("make");
   ClearRunDir();
   PutFile(f.name, f.bytes.data(), f.bytes.size());
   KeySafe *safe = NULL;
   uint8_t *enc = NULL;
   size_t encSize = 0;
   NoIOInfo info;
   CryptoKey *key = NULL;
   uint8_t *plain = NULL;
   size_t plainSize = 0;
   MustSucceed(ReadEncryptedDescriptorFromFile(RunPath(f.name).c_str(), DISKLIB_OPEN_RDONLY,
                                               0, f.bytes.size(), &info, &safe, &enc, &encSize),
               "read a container");
   if (KeySafe_Unlock(NULL, safe, Ring()) != KEYSAFE_ERROR_SUCCESS) {
      Fail("the container's key safe does not open", 0);
   }
   MustSucceed(GetKeyFromKeySafe(safe, &key), "the container's key");
   if (CryptoKey_DecryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1, enc, encSize, &plain,
                                &plainSize) != CRYPTO_ERROR_SUCCESS) {
      Fail("the container does not decrypt", 0);
   }
   std::string text((const char *)plain, plainSize);
   free(plain);
   free(enc);
   CryptoKey_Free(key);
   if (safeOut != NULL) {
      *safeOut = safe;
   } else {
      KeySafe_Destroy(safe);
   }
   if (infoOut != NULL) {
      *infoOut = info;
   }
   ClearRunDir();
   return text;
}

/* Puts the descriptor of the encrypted disk name into a container under Ring(). */
inline void
Seal(const std::string &name)
{
   DiskHandle h = NULL;
   MustSucceed(DiskLib_Open(RunPath(name).c_str(), DISKLIB_OPEN_BUFFERED, Ring(), &h),
               "open an encrypted disk");
   MustSucceed(DiskLib_SetEncDescKeySafe(h, Ring()), "encrypt a descriptor");
   MustSucceed(DiskLib_Close(h), "close an encrypted disk");
}

inline std::vector<Base>
MakeEncryptedBases()
{
   std::vector<Base> out;
   UseRunDir("make");
   ClearRunDir();
   Create(CREATETYPE_MONOLITHICSPARSE, kMainName, 2048, 8, true);
   Fill(kMainName, { { 0, 4 }, { 2000, 3 } }, Ring());
   Seal(kMainName);
   out.push_back(Made("mono", kMainName));

   Create(CREATETYPE_2GBMAXEXTENTSPARSE, kMainName, 1024, 8, true);
   Fill(kMainName, { { 16, 8 } }, Ring());
   Seal(kMainName);
   out.push_back(Made("split", kMainName));
   return out;
}

/*
 * The descriptor target's files: extents of a split sparse, a custom (flat
 * and zero extents) and an encrypted disk (whose text holds its data keys),
 * and their texts as seeds.
 */
struct DescriptorSet {
   std::vector<File> companions;
   std::vector<std::pair<std::string, std::string>> texts;   // label, text
};

inline DescriptorSet
MakeDescriptorSet()
{
   DescriptorSet s;
   UseRunDir("make");
   ClearRunDir();
   Create(CREATETYPE_2GBMAXEXTENTSPARSE, "sp.rydk", 1024);
   Fill("sp.rydk", { { 0, 8 }, { 1000, 24 } });
   CreateCustom("fl.rydk", { { "fl-a.rydk", 40 }, { "", 960 }, { "fl-b.rydk", 8 } });
   Fill("fl.rydk", { { 4, 4 }, { 1001, 3 } });
   Create(CREATETYPE_2GBMAXEXTENTSPARSE, "en.rydk", 1024, 8, true);
   Fill("en.rydk", { { 32, 8 } }, Ring());
   for (File &f : TakeFiles("sp.rydk")) {
      if (f.name == "sp.rydk" || f.name == "fl.rydk" || f.name == "en.rydk") {
         s.texts.push_back({ f.name.substr(0, 2), std::string(f.bytes.begin(), f.bytes.end()) });
      } else {
         s.companions.push_back(f);
      }
   }
   // The older plain text descriptor has no writer; kept as text over the flat extents above.
   s.texts.push_back({ "lp", "#vm|VERSION 4\n#vm|TOOLSVERSION 3\n# older disk\nDRIVETYPE ide\n"
                             "CYLINDERS 3\nHEADS 4\nSECTORS 4\n#vm|CAPACITY 48\n\n"
                             "ACCESS \"fl-a.rydk\" 0 40\nACCESS fl-b.rydk 40 8\n" });
   return s;
}

inline std::vector<Base>
MakeVhdBases()
{
   std::vector<Base> out;
   vhdfix::Dynamic d;
   d.currentSize = 2ull * vhdfix::kBlockSectors * vhdfix::kSector;
   vhdfix::Block block;
   for (size_t i = 0; i < 64; i++) {
      block.bitmap[i] = i % 3 == 0 ? 0xFF : (uint8_t)(0x81 + i);
   }
   block.data = vhdfix::Pattern(block.data.size(), 3);
   d.blocks[1] = block;
   Base dyn;
   dyn.label = "dynamic";
   dyn.files.push_back({ kMainName, d.Bytes() });
   out.push_back(dyn);
   Base fixed;
   fixed.label = "fixed";
   fixed.files.push_back(
      { kMainName, vhdfix::Fixed(vhdfix::Pattern(16 * vhdfix::kSector, 1), 16 * vhdfix::kSector) });
   out.push_back(fixed);
   return out;
}

/*
 * For programs (the targets, the seed writer): the library started, quiet,
 * a fuzzed key safe held to few rounds, and a scratch directory of this
 * process under /dev/shm (else /tmp), removed at exit.  Those of processes
 * that are gone (a crash skips the exit) are removed first.
 */
inline void
StartProcess(const char *name)
{
   static bool started = false;
   if (started) {
      return;
   }
   started = true;
   if (!DiskLib_Init()) {
      Fail("the library does not start", 0);
   }
   Log_SetQuietWarnings(TRUE);
   // The library's log, to see why an input was refused.
   if (getenv("QARSEN_FUZZ_LOG") != NULL) {
      Log_Init(getenv("QARSEN_FUZZ_LOG"), NULL, name);
   }
   Crypto_SetMaxUnwrapRounds(50);
   std::string root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
   std::string prefix = std::string("qarsen-") + name + "-";
   DIR *d = opendir(root.c_str());
   if (d != NULL) {
      for (struct dirent *e = readdir(d); e != NULL; e = readdir(d)) {
         std::string n = e->d_name;
         int pid = n.compare(0, prefix.size(), prefix) == 0 ? atoi(n.c_str() + prefix.size()) : 0;
         if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
            RemoveTree(root + "/" + n);
         }
      }
      closedir(d);
   }
   std::string dir = root + "/" + prefix + std::to_string(getpid());
   if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      Fail("cannot make the scratch directory", 0);
   }
   SetScratchDir(dir);
   atexit([] { RemoveTree(ScratchDir()); });
}

/* Every target's bases, made once per process. */
inline const std::vector<Base> &
Bases(Target t)
{
   static std::vector<Base> sparse, legacy, encrypted, vhd, none;
   std::vector<Base> *b = t == TARGET_SPARSE      ? &sparse
                          : t == TARGET_LEGACY    ? &legacy
                          : t == TARGET_ENCRYPTED ? &encrypted
                          : t == TARGET_VHD       ? &vhd
                                                  : &none;
   if (b->empty() && t != TARGET_DESCRIPTOR) {
      InstallGuards();
      *b = t == TARGET_SPARSE      ? MakeSparseBases()
           : t == TARGET_LEGACY    ? MakeLegacyBases()
           : t == TARGET_ENCRYPTED ? MakeEncryptedBases()
                                   : MakeVhdBases();
   }
   return *b;
}

inline const DescriptorSet &
Descriptors()
{
   static DescriptorSet s = [] {
      InstallGuards();
      return MakeDescriptorSet();
   }();
   return s;
}

/* ---- One run. */

/* FNV-1a: where the run reads and writes follows from the input. */
inline uint32_t
Hash(const uint8_t *data, size_t size)
{
   uint32_t h = 2166136261u;
   for (size_t i = 0; i < size; i++) {
      h = (h ^ data[i]) * 16777619u;
   }
   return h;
}

typedef std::pair<SectorType, SectorType> Run;

/* Disjoint runs at the start, the end and one place the hash picks, inside the capacity. */
inline std::vector<Run>
Runs(SectorType capacity, uint32_t h)
{
   std::vector<Run> runs;
   SectorType head = std::min<SectorType>(capacity, 3);
   SectorType tail = std::min<SectorType>(capacity - head, 5);
   if (head > 0) {
      runs.push_back({ 0, head });
   }
   SectorType middle = capacity - head - tail;
   if (middle > 0) {
      SectorType at = head + h % middle;
      runs.push_back({ at, std::min<SectorType>(head + middle - at, 1 + (h >> 16) % 40) });
   }
   if (tail > 0) {
      runs.push_back({ capacity - tail, tail });
   }
   return runs;
}

/* An extent of the top link: its sectors, and whether a write there is meant to stay. */
struct Span {
   SectorType offset;
   SectorType length;
   bool keeps;
};

/*
 * The top link's extents.  One keeps what is written when it has a file of
 * its own: no other extent shares it, and only a sparse extent lives in the
 * descriptor's file.  Else a write through one extent is meant to show
 * through another, or (zero extents drop writes, the tests' memory kind
 * forgets them at close) not to stay, and read-back is no test.
 */
inline std::vector<Span>
Spans(DiskHandle h)
{
   Link *link = (Link *)((Chain *)h->hdr)->chainLinkList->hdr;
   char *descReal = realpath(link->descriptor->fileName, NULL);
   std::string desc = descReal != NULL ? descReal : link->descriptor->fileName;
   free(descReal);
   std::vector<Span> spans;
   std::vector<std::string> names;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      const ExtentInterface *iface = (const ExtentInterface *)le->hdr->iface;
      ExtentInfo *info = NULL;
      bool keeps = DiskLib_IsSuccess(iface->GetInfo(le->hdr, &info)) &&
                   info->extentType != TYPE_ZERO && info->extentType != TYPE_TESTKIND;
      std::string name;
      if (keeps && info->fileName != NULL) {
         char *real = realpath(info->fileName, NULL);
         name = real != NULL ? real : info->fileName;
         free(real);
         keeps = name != desc || info->extentType == TYPE_SPARSE;
      }
      DiskLibExtentFreeInfo(info);
      spans.push_back({ le->offset, le->length, keeps });
      names.push_back(name);
   }
   for (size_t i = 0; i < names.size(); i++) {
      if (!names[i].empty() && std::count(names.begin(), names.end(), names[i]) > 1) {
         spans[i].keeps = false;
      }
   }
   return spans;
}

/* TRUE when every extent the run touches keeps what is written. */
inline bool
Kept(const std::vector<Span> &spans, const Run &r)
{
   for (const Span &s : spans) {
      if (s.offset < r.first + r.second && r.first < s.offset + s.length && !s.keeps) {
         return false;
      }
   }
   return true;
}

inline bool
HoldsText(DiskHandle h)
{
   Link *top = (Link *)((Chain *)h->hdr)->chainLinkList->hdr;
   DescriptorType t = top->descriptor->type;
   return t == DESCRIPTOR_NORMAL || t == DESCRIPTOR_ENCRYPTED;
}

inline SectorType
Capacity(DiskHandle h)
{
   DiskLibInfo *info = NULL;
   if (!DiskLib_IsSuccess(DiskLib_GetInfo(h, &info))) {
      return 0;
   }
   SectorType c = info->capacity;
   DiskLib_FreeInfo(info);
   return c;
}

/* Reads a run; TRUE with the bytes when it succeeded. */
inline bool
ReadRun(DiskHandle h, const Run &r, Bytes *out)
{
   out->assign((size_t)r.second * DISKLIB_SECTOR_SIZE, 0xEE);
   return DiskLib_IsSuccess(DiskLib_Read(h, r.first, r.second, out->data(), NULL, NULL));
}

/* Requests past the end must fail, whatever the disk says about itself. */
inline void
PastTheEnd(DiskHandle h, SectorType capacity, bool write)
{
   Bytes b(2 * DISKLIB_SECTOR_SIZE, 0x5A);
   if (capacity <= UINT64_MAX / DISKLIB_SECTOR_SIZE - 2 &&
       DiskLib_IsSuccess(DiskLib_Read(h, capacity, 1, b.data(), NULL, NULL))) {
      Fail("a read past the capacity succeeded", capacity);
   }
   if (write && capacity > 0 && capacity <= UINT64_MAX / DISKLIB_SECTOR_SIZE - 2 &&
       DiskLib_IsSuccess(DiskLib_Write(h, capacity - 1, 2, b.data(), NULL, NULL))) {
      Fail("a write past the capacity succeeded", capacity - 1);
   }
}

/* Reads the whole disk in pieces, up to kMaxSectorsRead sectors. */
inline void
ReadAround(DiskHandle h, SectorType capacity)
{
   Bytes buf(256 * DISKLIB_SECTOR_SIZE);
   SectorType end = std::min<SectorType>(capacity, kMaxSectorsRead);
   for (SectorType s = 0; s < end; s += 256) {
      SectorType n = std::min<SectorType>(256, end - s);
      DiskLib_Read(h, s, n, buf.data(), NULL, NULL);
   }
}

/* A run written with its pattern seed. */
struct Written {
   Run run;
   uint32_t seed;
};

inline void
Verify(DiskHandle h, const std::vector<Written> &written, const char *what)
{
   for (const Written &w : written) {
      Bytes got;
      if (!ReadRun(h, w.run, &got) || got != Pattern(w.run.first, w.run.second, w.seed)) {
         Fail(what, w.run.first);
      }
   }
}

/* Opens, reads, writes, reopens, checks and repairs the disk at path. */
inline Outcome
Exercise(const std::string &path, uint32_t h)
{
   Outcome o;
   KeySafeUserRing *ring = Ring();
   // The data cache in front of the disk costs most of a run: one run in eight has it.
   diskLibMiscOptions.dataCacheMaxSize =
      (h & 7) == 0 ? defaultDiskLibMiscOptions.dataCacheMaxSize : 0;
   DiskHandle disk = NULL;
   uint32_t flags = DISKLIB_OPEN_BUFFERED;
   o.writable = DiskLib_IsSuccess(DiskLib_Open(path.c_str(), flags, ring, &disk));
   if (!o.writable &&
       !DiskLib_IsSuccess(DiskLib_Open(path.c_str(), flags | DISKLIB_OPEN_RDONLY, ring, &disk))) {
      disk = NULL;
   }
   o.opened = disk != NULL;
   std::vector<Written> written;
   bool dbSet = false;
   bool closed = false;
   if (disk != NULL) {
      SectorType capacity = Capacity(disk);
      std::vector<Run> runs = Runs(capacity, h);
      ReadAround(disk, capacity);
      Bytes b;
      for (const Run &r : runs) {
         ReadRun(disk, r, &b);
      }
      PastTheEnd(disk, capacity, o.writable);
      std::vector<Span> spans = Spans(disk);
      for (size_t i = 0; i < runs.size(); i++) {
         uint32_t seed = (h & 0xFF) + (uint32_t)i;
         Bytes data = Pattern(runs[i].first, runs[i].second, seed);
         DiskLibError err =
            DiskLib_Write(disk, runs[i].first, runs[i].second, data.data(), NULL, NULL);
         if (!o.writable && DiskLib_IsSuccess(err)) {
            Fail("a write on a disk opened read-only succeeded", runs[i].first);
         }
         if (DiskLib_IsSuccess(err) && Kept(spans, runs[i])) {
            written.push_back({ runs[i], seed });
         }
      }
      Verify(disk, written, "a sector written reads back otherwise");
      o.wroteAndCompared = !written.empty();
      if (o.writable) {
         dbSet = HoldsText(disk) &&
                 DiskLib_IsSuccess(DiskLib_DBSet(disk, "fuzz.mark", "set by the run"));
      }
      closed = DiskLib_IsSuccess(DiskLib_Close(disk));
      if (closed && (!written.empty() || dbSet)) {
         DiskHandle again = NULL;
         if (!DiskLib_IsSuccess(DiskLib_Open(path.c_str(), flags | DISKLIB_OPEN_RDONLY, ring,
                                             &again))) {
            Fail("a disk closed cleanly does not open again", 0);
         }
         Verify(again, written, "a sector written is lost after a reopen");
         o.reopenedAndCompared = !written.empty();
         if (dbSet) {
            char *v = NULL;
            if (!DiskLib_IsSuccess(DiskLib_DBGet(again, "fuzz.mark", &v)) || v == NULL ||
                strcmp(v, "set by the run") != 0) {
               Fail("a database entry set is lost after a reopen", 0);
            }
            free(v);
         }
         DiskLib_Close(again);
      }
   }
   DiskLibConsistencyError *ce = NULL;
   if (DiskLib_IsSuccess(DiskLib_Check(path.c_str(), ring, &ce)) || ce != NULL) {
      o.checked = true;
   }
   // A read-write open checked the disk; what the library wrote since must check clean.
   if (o.writable && closed && ce != NULL && ce->needsRepair) {
      Fail("a disk the library wrote and closed needs repair", 0);
   }
   if (ce != NULL && ce->needsRepair && !ce->unrepairable) {
      DiskLib_Repair(path.c_str(), ring, ce);
   }
   DiskLib_CheckResultsFree(ce);
   return o;
}

/*
 * Puts the files into the run directory dir, alone (the patches over file
 * patched), and runs the disk.  They stay until the next run there (or the
 * end of the process) writes over them.
 */
inline Outcome
RunFiles(const std::string &dir, const std::vector<const File *> &files, uint32_t h,
         size_t patched = SIZE_MAX, const Patches &patches = Patches())
{
   UseRunDir(dir);
   std::set<std::string> names;
   for (const File *f : files) {
      names.insert(f->name);
   }
   ClearRunDir(names);
   for (size_t i = 0; i < files.size(); i++) {
      PutFile(files[i]->name, files[i]->bytes.data(), files[i]->bytes.size(),
              i == patched ? patches : Patches());
   }
   return Exercise(RunPath(files[0]->name), h);
}

/* The patches of an input over a file of size bytes: (24-bit offset, byte) each. */
inline Patches
PatchesOf(const uint8_t *data, size_t size, size_t fileSize)
{
   Patches p;
   for (size_t i = 0; i + 4 <= size && fileSize > 0; i += 4) {
      p.push_back({ (size_t)(data[i] | data[i + 1] << 8 | data[i + 2] << 16) % fileSize,
                    data[i + 3] });
   }
   std::stable_sort(p.begin(), p.end(), [](const std::pair<size_t, uint8_t> &a,
                                           const std::pair<size_t, uint8_t> &b) {
      return a.first < b.first;
   });
   return p;
}

/* The companions a raw input of target t is opened with. */
inline std::vector<const File *>
Companions(Target t)
{
   std::vector<const File *> out;
   if (t == TARGET_DESCRIPTOR) {
      for (const File &f : Descriptors().companions) {
         out.push_back(&f);
      }
      return out;
   }
   const std::vector<Base> &bases = Bases(t);
   // The multi-file base's other files: members and extents named after disk.rydk.
   if ((t == TARGET_LEGACY || t == TARGET_ENCRYPTED) && bases.size() > 1) {
      for (size_t i = 1; i < bases[1].files.size(); i++) {
         out.push_back(&bases[1].files[i]);
      }
   }
   return out;
}

/* An encrypted descriptor holding text, under the key of the encrypted split base. */
inline Bytes
Container(const std::string &text)
{
   static KeySafe *safe = NULL;
   static NoIOInfo info;
   if (safe == NULL) {
      DecryptContainer(Bases(TARGET_ENCRYPTED)[1].files[0], &safe, &info);
   }
   uint8_t *out = NULL;
   size_t outSize = 0;
   MustSucceed(EncryptDescriptorFile(text.data(), text.size(), &info, safe, &out, &outSize),
               "encrypt a descriptor");
   Bytes b(out, out + outSize);
   free(out);
   return b;
}

/* The line parsers on each line of a text, as the descriptor reader calls them. */
inline void
ParseLines(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   size_t pos = 0;
   while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      line = line.c_str();   // the readers stop at a NUL
      DiskLibExtentType type;
      DiskLibPermission perm;
      SectorType sectors;
      char *rest = NULL;
      if (DescriptorParseExtentLine(line.c_str(), &type, &perm, &sectors, &rest)) {
         if (sectors == 0) {
            Fail("an extent line of no sectors parsed", 0);
         }
         free(rest);
         continue;
      }
      std::vector<char> copy(line.begin(), line.end());
      copy.push_back('\0');
      char *id = NULL;
      char *value = NULL;
      if (DescriptorParseLine(copy.data(), &id, &value) &&
          (id < copy.data() || value < copy.data() || id >= copy.data() + copy.size() ||
           value >= copy.data() + copy.size())) {
         Fail("a key line parsed outside its text", 0);
      }
   }
}

/* Modes of a target: raw, one per base, and the encrypted target's text mode. */
inline size_t
Modes(Target t)
{
   if (t == TARGET_DESCRIPTOR) {
      return 1;
   }
   return 1 + Bases(t).size() + (t == TARGET_ENCRYPTED ? 1 : 0);
}

inline Outcome
FuzzOne(Target t, const uint8_t *data, size_t size)
{
   InstallGuards();
   if (size == 0) {
      return Outcome();
   }
   uint32_t h = Hash(data, size);
   size_t mode = t == TARGET_DESCRIPTOR ? 0 : data[0] % Modes(t);
   if (t != TARGET_DESCRIPTOR) {
      data++;
      size--;
   }
   std::string dir = "t" + std::to_string(t) + "m" + std::to_string(mode);
   File main;
   std::vector<const File *> files(1, &main);
   main.name = kMainName;
   if (t == TARGET_DESCRIPTOR) {
      ParseLines(data, size);
      main.bytes.assign(data, data + size);
   } else if (mode == 0) {
      main.bytes.assign(data, data + size);
   } else if (mode <= Bases(t).size()) {
      const Base &b = Bases(t)[mode - 1];
      files.clear();
      for (const File &f : b.files) {
         files.push_back(&f);
      }
      return RunFiles(dir, files, h, b.patched,
                      PatchesOf(data, size, b.files[b.patched].bytes.size()));
   } else {
      main.bytes = Container(std::string((const char *)data, size));
   }
   std::vector<const File *> more = Companions(t);
   files.insert(files.end(), more.begin(), more.end());
   return RunFiles(dir, files, h);
}

/* The seeds of a target as its corpus holds them: (name, input). */
inline std::vector<std::pair<std::string, Bytes>>
SeedInputs(Target t)
{
   std::vector<std::pair<std::string, Bytes>> out;
   if (t == TARGET_DESCRIPTOR) {
      for (const auto &text : Descriptors().texts) {
         out.push_back({ text.first, Bytes(text.second.begin(), text.second.end()) });
      }
      return out;
   }
   const std::vector<Base> &bases = Bases(t);
   for (size_t i = 0; i < bases.size(); i++) {
      const Base &b = bases[i];
      out.push_back({ b.label + "-patch", Bytes(1, (uint8_t)(i + 1)) });
      // The file itself, where it is the one opened and small enough for the tree.
      if (b.patched == 0 && b.files[0].bytes.size() <= 256 * 1024) {
         Bytes raw(1, 0);
         raw.insert(raw.end(), b.files[0].bytes.begin(), b.files[0].bytes.end());
         out.push_back({ b.label, raw });
      }
   }
   if (t == TARGET_ENCRYPTED) {
      std::string text = DecryptContainer(bases[1].files[0]);
      Bytes in(1, (uint8_t)(bases.size() + 1));
      in.insert(in.end(), text.begin(), text.end());
      out.push_back({ "text", in });
   }
   return out;
}

}  // namespace diskFileFuzz

#endif
