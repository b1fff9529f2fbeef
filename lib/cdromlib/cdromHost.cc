/*
 * Host CD-ROM drives.  Their driver tables are not part of this build yet,
 * so a drive cannot be connected: CDROM_Open of a drive fails.
 */
#include "cdromlib/cdromInt.h"
#include "user/log.h"

Bool
CdromHostConnect(CDROMDevice *dev, Bool generic)
{
   Log("CDROM: Cannot connect host drive '%s'%s: host drives are not supported.\n", dev->path,
       generic ? " (raw)" : "");
   return FALSE;
}
