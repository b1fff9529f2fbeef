/*
 * Building the disk library's error word from the codes of the layers below
 * (AIO managers, the file layer, errno).  Conditions that have a category of
 * their own (missing file, no permission, file exists, too many open files)
 * get it whichever layer reported them.
 */
#include "disklib/diskLib.h"

#include <errno.h>

DiskLibError
DiskLib_MakeErrorFromErrno(int errnoValue)
{
   switch (errnoValue) {
   case 0:
      return DISKLIBERR_SUCCESS;
   case ENOENT:
      return DISKLIBERR_FILENOTFOUND;
   case EACCES:
      return DISKLIBERR_FILENOPERMISSION;
   case EEXIST:
      return DISKLIBERR_FILEEXISTS;
   case EMFILE:
      return DISKLIBERR_TOOMANYOPENFILES;
   default:
      return DISKLIBERR_SYSTEM | ((uint32_t)errnoValue << 16);
   }
}

DiskLibError
DiskLib_MakeErrorFromFileIO(FileIOResult result)
{
   switch (result) {
   case FILEIO_SUCCESS:
      return DISKLIBERR_SUCCESS;
   case FILEIO_ERROR:
      return DiskLib_MakeErrorFromErrno(errno);
   case FILEIO_OPEN_ERROR_EXIST:
      return DISKLIBERR_FILEEXISTS;
   case FILEIO_FILE_NOT_FOUND:
      return DISKLIBERR_FILENOTFOUND;
   case FILEIO_NOPERM:
      return DISKLIBERR_FILENOPERMISSION;
   default:
      return DISKLIBERR_FILEIO | ((uint32_t)result << 12);
   }
}

DiskLibError
DiskLib_MakeErrorFromAIOMgr(uint32_t aioError)
{
   switch (aioError & 0xF) {
   case AIOERR_SUCCESS:
      return DISKLIBERR_SUCCESS;
   case AIOERR_SYSTEM:
      return DiskLib_MakeErrorFromErrno((int)((aioError >> 8) & 0xFFFF));
   case AIOERR_FILEIO:
      return DiskLib_MakeErrorFromFileIO((FileIOResult)((aioError >> 4) & 0xF));
   case 6:
      /* The network block device's word travels whole. */
      return DISKLIBERR_NBD | (aioError << 8);
   default:
      return DISKLIBERR_IOMGR | (aioError << 8);
   }
}

DiskLibError
DiskLib_MakeError(DiskLibErrorType type, uint32_t ext)
{
   switch (type) {
   case DISKLIBERR_IOMGR:
      return DiskLib_MakeErrorFromAIOMgr(ext);
   case DISKLIBERR_FILEIO:
      return DiskLib_MakeErrorFromFileIO((FileIOResult)ext);
   case DISKLIBERR_SYSTEM:
      return DiskLib_MakeErrorFromErrno((int)ext);
   default:
      return (uint32_t)type | (ext << 8);
   }
}
