/* The drives of a fresh controller as the tests and the fuzz body set them up: empty, 1.44 MB. */
#ifndef QARSEN_FLOPPYLIB_TESTS_FLOPPYDRIVES_H
#define QARSEN_FLOPPYLIB_TESTS_FLOPPYDRIVES_H

#include "floppylib/floppyLib.h"

namespace floppytest {

inline void
SetBlankDrives(FloppyController *fc)
{
   for (int i = 0; i < FLOPPY_MAX_DRIVES; i++) {
      FloppyDrive *d = &fc->drives[i];
      d->driveNum = i;
      d->heads = 2;
      d->sectorsPerTrack = 18;
      d->cylinders = 80;
      d->diskChange = FLOPPY_DISK_NONE;
      d->errorNum = -1;
   }
}

}  // namespace floppytest

#endif
