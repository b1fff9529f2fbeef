/* Helpers the descriptor files share; not for other modules' use. */
#ifndef QARSEN_DISKLIB_DESCRIPTORINT_H
#define QARSEN_DISKLIB_DESCRIPTORINT_H

#include <string.h>

#include "disklib/descriptor.h"

/* Empty, comment and blank-only lines carry nothing. */
static inline Bool
DescriptorIsSkippedLine(const char *line)
{
   return line[0] == '#' || line[strspn(line, " \t\r\n")] == '\0';
}

/* "embedded " for a text inside an extent's descriptor area, for log lines. */
static inline const char *
DescriptorEmbeddedWord(const DescriptorInfo *descFile)
{
   return descFile->offset != 0 && descFile->length != 0 ? "embedded " : "";
}

/*
 * File access for the descriptor's files under these open flags: read,
 * write unless read-only, synchronous writes, and the lock when locking is on.
 */
static inline int
DescriptorOpenAccess(uint32_t diskOpenFlags)
{
   int access = FILEIO_ACCESS_READ;
   if (!(diskOpenFlags & DISKLIB_OPEN_RDONLY)) {
      access |= FILEIO_ACCESS_WRITE;
   }
   if (diskOpenFlags & DISKLIB_OPEN_SYNC) {
      access |= FILEIO_ACCESS_SYNC;
   }
   if (diskLibMiscOptions.diskLocking && (diskOpenFlags & DISKLIB_OPEN_LOCKED)) {
      access |= FILEIO_ACCESS_LOCK;
   }
   return access;
}

/* Closes every extent of a list chained through their LinkExtent records. */
void DescriptorCloseExtentList(DiskLibObject *first);

/* The opener of DESCRIPTOR_BLKLST, contract as the other one-extent openers. */
DiskLibError DescriptorOpenBlklst(DescriptorInfo *descFile, uint32_t diskOpenFlags,
                                  DiskLibObject **newExtentObjList);

#endif
