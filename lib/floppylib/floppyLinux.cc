/* Host floppy drives: until they are served, a connect fails as an open failure. */
#include "floppylib/floppyLinux.h"

#include "misc/panic.h"
#include "user/log.h"

void
FloppyLinux_Connect(FloppyController *fc)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL);
   FloppyDrive *drive = fc->currentDrive;
   ASSERT(!drive->connected && drive->aioHandle == NULL && !drive->busy);
   Log("FLOPPYLIB-LINUX: Cannot connect host floppy drive %s: host drives are not supported.\n",
       drive->path);
   drive->diskChange = FLOPPY_DISK_NONE;
   drive->result = FLOPPY_RESULT_ERROR;
   fc->status = FLOPPY_STATUS_OPEN_FAILED;
}
