/*
 * An in-memory extent kind for link and chain tests, named by the keyword
 * "MEM" in descriptors once MemExtent_Register ran:
 *
 *    RW 16 MEM "store-name"
 *
 * Each named store holds its sectors in memory, a location per sector
 * (HERE, NOT_HERE or ZEROED: what RWv reports to the link) and an error per
 * sector that DoRWv reports for any piece touching it.  A write through
 * DoRWv makes its sectors HERE, as an allocating kind would.
 */
#ifndef QARSEN_DISKLIB_TESTS_MEMEXTENT_H
#define QARSEN_DISKLIB_TESTS_MEMEXTENT_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disklib/diskLib.h"

struct MemStore {
   std::vector<uint8_t> data;
   std::vector<DiskLibDataLocation> loc;
   std::vector<DiskLibError> err;
   DiskLibError openErr = DISKLIBERR_SUCCESS;   /* what Open answers */
   int opens = 0;
   int closes = 0;
   int flushes = 0;
   uint64_t bytesWritten = 0;
   size_t longestEntry = 0;      /* of the writes through DoRWv */
   bool wroteFromZeroBuffer = false;
   std::function<void()> onClose;   /* run by every Close of an extent over the store */

   void Set(SectorType start, SectorType n, DiskLibDataLocation l)
   {
      for (SectorType s = start; s < start + n; s++) {
         loc[s] = l;
      }
   }
};

extern const ExtentInterface memExtentInterface;

/* Registers the kind under "MEM" and forgets every store. */
void MemExtent_Register();
void MemExtent_Unregister();
/* A new store of n sectors, all HERE, filled with seed's pattern (0: zeros). */
MemStore &MemExtent_Store(const std::string &name, SectorType n, uint8_t seed = 0);
MemStore &MemExtent_Get(const std::string &name);

#endif
