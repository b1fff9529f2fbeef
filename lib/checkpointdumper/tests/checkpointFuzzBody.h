// Shared by the checkpoint fuzz target and the seeded-mutation unit test: a
// checkpoint held in memory behind the dumper's replaceable file
// operations, seeds written by the dumper itself, and one restore that
// reads every group, item and block the seeds hold.
#ifndef CHECKPOINTDUMPER_TESTS_CHECKPOINTFUZZBODY_H
#define CHECKPOINTDUMPER_TESTS_CHECKPOINTFUZZBODY_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "checkpointdumper/checkpointdumper.h"

// Runs the dumper on a byte vector in place of a disk file. The open callback gets no pointer to
// that vector, so CkptMemDumper leaves it in a shared static, from which the callback returns it
// as the dumper's file. CkptSeed saves three fixed groups this way and returns the bytes;
// CkptRestoreAll takes a byte array, possibly mutated, and makes the matching lookups. Names,
// indices and alignments in the writer and the reader must be changed together, or the lookups no
// longer reach the seeded items.
struct CkptMemFile {
   std::vector<uint8_t> bytes;
   // May lie past the end, since a seek isn't checked: a read there returns 0, and a write fills
   // the gap with zeros.
   uint64_t pos = 0;
   uint64_t writeLimit = UINT64_MAX;   // a full disk at this length
};

// The static in an inline function is one object for the whole program, so only the file set last
// can be opened.
inline CkptMemFile *&
CkptMemCurrent()
{
   static CkptMemFile *f = nullptr;
   return f;
}

inline Bool
CkptMemClose(Dumper *)
{
   return TRUE;
}

inline size_t
CkptMemRead(Dumper *d, void *buf, size_t len)
{
   CkptMemFile *f = (CkptMemFile *)Dumper_GetFile(d);
   if (f->pos >= f->bytes.size()) {
      return 0;
   }
   // A read across the end is cut short: with 10 bytes, position 8 and length 4, it returns 2.
   size_t n = (size_t)std::min<uint64_t>(len, f->bytes.size() - f->pos);
   memcpy(buf, f->bytes.data() + f->pos, n);
   f->pos += n;
   return n;
}

inline size_t
CkptMemWrite(Dumper *d, const void *buf, size_t len)
{
   CkptMemFile *f = (CkptMemFile *)Dumper_GetFile(d);
   if (f->pos >= f->writeLimit) {
      return 0;
   }
   // With a limit of 100 and the position at 96, a 10-byte write stores 4 and returns 4, like a
   // disk filling up midway.
   size_t n = (size_t)std::min<uint64_t>(len, f->writeLimit - f->pos);
   if (f->bytes.size() < f->pos + n) {
      f->bytes.resize(f->pos + n);
   }
   memcpy(f->bytes.data() + f->pos, buf, n);
   f->pos += n;
   return n;
}

inline void
CkptMemSeek(Dumper *d, uint64_t offset)
{
   ((CkptMemFile *)Dumper_GetFile(d))->pos = offset;
}

inline Bool
CkptMemSetSize(Dumper *d, uint64_t size)
{
   ((CkptMemFile *)Dumper_GetFile(d))->bytes.resize(size);
   return TRUE;
}

// Path, access mode and key are ignored. The bytes already held are kept and only the position is
// reset.
inline void *
CkptMemOpen(Dumper *d, const char *, Bool, int, CryptoKey *)
{
   Dumper_SetFileFunctions(d, CkptMemClose, CkptMemRead, CkptMemWrite, CkptMemSeek,
                           CkptMemSetSize);
   CkptMemCurrent()->pos = 0;
   return CkptMemCurrent();
}

/* A dumper over f. */
inline Dumper *
CkptMemDumper(CkptMemFile *f)
{
   // Only the pointer is kept, so f must outlive the dumper.
   CkptMemCurrent() = f;
   Dumper *d = Dumper_Create();
   Dumper_SetOpenFunction(d, CkptMemOpen);
   return d;
}

inline std::vector<uint8_t>
CkptPattern(size_t n, uint8_t seed)
{
   std::vector<uint8_t> v(n);
   for (size_t i = 0; i < n; i++) {
      // Gives runs of seven equal bytes, each run 13 higher modulo 256: seed 1 starts with seven
      // 1s, then seven 14s. The pattern repeats after 1792 bytes.
      v[i] = (uint8_t)((i / 7) * 13 + seed);   // compressible, not trivial
   }
   return v;
}

/* The groups every seed holds: cpu (inline items), mem and dev (blocks). */
inline bool
CkptWriteSeed(Dumper *d, Bool newFormat, int level)
{
   // Once a step fails, ok short-circuits the remaining ones.
   bool ok = Dumper_BeginSave(d, 3, "seed.ryss", newFormat, level, nullptr);
   uint8_t regs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
   ok = ok && Dumper_BeginGroup(d, "cpu");
   for (int32_t i = 0; i < 4 && ok; i++) {
      // Makes the four items differ in content as well as in index.
      regs[0] = (uint8_t)i;
      ok = Dumper_WriteItem(d, "regs", i, DUMPER_NO_INDEX, regs, 8);
   }
   uint8_t flag = 1;
   ok = ok && Dumper_WriteItem(d, "flags", DUMPER_NO_INDEX, DUMPER_NO_INDEX, &flag, 1);
   ok = ok && Dumper_WriteItem(d, "x", 3, DUMPER_NO_INDEX, regs, 4);
   ok = ok && Dumper_EndGroup(d);

   std::vector<uint8_t> ram = CkptPattern(20000, 1);
   std::vector<uint8_t> small = CkptPattern(100, 2);
   ok = ok && Dumper_BeginGroup(d, "mem");
   ok = ok && Dumper_BeginWriteBlock(d, "ram", DUMPER_NO_INDEX, DUMPER_NO_INDEX, ram.size(), 0);
   ok = ok && Dumper_WriteBlock(d, ram.data(), ram.size()) == ram.size();
   ok = ok && Dumper_EndWriteBlock(d);
   ok = ok && Dumper_BeginWriteBlock(d, "small", 0, DUMPER_NO_INDEX, small.size(), 511);
   ok = ok && Dumper_WriteBlock(d, small.data(), small.size()) == small.size();
   ok = ok && Dumper_EndWriteBlock(d);
   ok = ok && Dumper_WriteItem(d, "pages", DUMPER_NO_INDEX, DUMPER_NO_INDEX, regs, 4);
   ok = ok && Dumper_EndGroup(d);

   std::vector<uint8_t> nv = CkptPattern(3000, 3);
   ok = ok && Dumper_BeginGroup(d, "dev");
   ok = ok && Dumper_BeginWriteBlock(d, "nvram", 0, 1, nv.size(), 15);
   ok = ok && Dumper_WriteBlock(d, nv.data(), nv.size()) == nv.size();
   ok = ok && Dumper_EndWriteBlock(d);
   ok = ok && Dumper_WriteItem(d, "id", DUMPER_NO_INDEX, DUMPER_NO_INDEX, regs, 2);
   ok = ok && Dumper_EndGroup(d);
   // Dumper_EndSave stands first so that it runs even when an earlier step failed.
   return Dumper_EndSave(d, 3) && ok;
}

inline std::vector<uint8_t>
CkptSeed(Bool newFormat, int level)
{
   CkptMemFile f;
   Dumper *d = CkptMemDumper(&f);
   CkptWriteSeed(d, newFormat, level);
   Dumper_Destroy(d);
   return f.bytes;
}

/* Reads a whole block through a small buffer; the bytes read. */
inline uint64_t
CkptReadBlock(Dumper *d, const char *name, int32_t i1, int32_t i2, uint64_t align)
{
   uint64_t size = UINT64_MAX;
   // A return of 0 can mean a refused block as well as an empty or unreadable one.
   if (!Dumper_BeginReadBlock(d, name, i1, i2, &size, align)) {
      return 0;
   }
   uint8_t buf[4096];
   uint64_t total = 0;
   // The 20000-byte "ram" block takes four full buffers and a last read of 3616 bytes.
   while (size > 0) {
      size_t n = size < sizeof buf ? (size_t)size : sizeof buf;
      size_t got = Dumper_ReadBlock(d, buf, n);
      total += got;
      if (got != n) {
         break;
      }
      size -= n;
   }
   // Needed after a short read too, because beginning the next block asserts that none is open.
   Dumper_EndReadBlock(d);
   return total;
}

/* One restore of the bytes: every lookup the seeds answer, in mixed order. */
inline void
CkptRestoreAll(const uint8_t *data, size_t size)
{
   CkptMemFile f;
   f.bytes.assign(data, data + size);
   Dumper *d = CkptMemDumper(&f);
   if (Dumper_BeginRestore(d, "fuzz.ryss", FALSE, TRUE, nullptr) == DUMPER_SUCCESS) {
      uint8_t buf[8];
      // Mutated bytes may lack a group, and ending a group that was never entered would trip an
      // assertion.
      if (Dumper_BeginReadGroup(d, "cpu")) {
         // "x" is written last, so this scan passes the whole group, and the reversed "regs" reads
         // then come from the remembered list.
         Dumper_ReadItem(d, "x", 3, DUMPER_NO_INDEX, buf, 4);
         for (int32_t i = 3; i >= 0; i--) {
            Dumper_ReadItem(d, "regs", i, DUMPER_NO_INDEX, buf, 8);
         }
         // Found but not read, so it is still remembered when the group ends and is logged as
         // unused.
         Dumper_FindItem(d, "flags", DUMPER_NO_INDEX, DUMPER_NO_INDEX);
         Dumper_EndReadGroup(d, "cpu");
      }
      if (Dumper_BeginReadGroup(d, "mem")) {
         // "pages" follows both blocks, so they are remembered first and then opened out of file
         // order, which exercises the saved return position.
         Dumper_ReadItem(d, "pages", DUMPER_NO_INDEX, DUMPER_NO_INDEX, buf, 4);
         CkptReadBlock(d, "small", 0, DUMPER_NO_INDEX, 511);
         CkptReadBlock(d, "ram", DUMPER_NO_INDEX, DUMPER_NO_INDEX, 0);
         Dumper_EndReadGroup(d, "mem");
      }
      if (Dumper_BeginReadGroup(d, "dev")) {
         // "nvram" is the group's first item and is opened straight from the scan. "id" is never
         // requested and is left for the end of the group to report.
         CkptReadBlock(d, "nvram", 0, 1, 15);
         Dumper_EndReadGroup(d, "dev");
      }
      Dumper_EndRestore(d, FALSE);
   }
   Dumper_Destroy(d);
}

#endif
