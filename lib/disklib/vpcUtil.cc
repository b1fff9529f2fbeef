/*
 * What the dynamic and fixed image extents share: big-endian fields, the
 * geometry guess, opening the named file, and the info reports.
 */
#include "disklib/vpcExtent.h"

#include <stdlib.h>
#include <string.h>

#include "disklib/diskLibInt.h"
#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"

// Carries the parts of image handling that do not depend on the block layout. VpcUtilOpenFile
// turns an extent line into a path and an open handle, VpcUtilInitImage stores the handle with the
// header and sizes in a VpcImage, and the info calls answer from that image. From then on the
// image owns its handle, header and names until VpcUtilCloseImage releases them. AIOMgr failures
// in opening and sizing come back wrapped in DISKLIBERR_IOMGR.
uint32_t
VpcUtil_BE32(const uint8_t *p)
{
   // The casts are needed: a plain p[0] is promoted to int, and a byte of 0x80 or more shifted by
   // 24 would run into the sign bit. The bytes 00 07 c0 00 give 0x7c000.
   return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

uint64_t
VpcUtil_BE64(const uint8_t *p)
{
   return ((uint64_t)VpcUtil_BE32(p) << 32) | VpcUtil_BE32(p + 4);
}

void
VpcUtil_GuessGeometry(SectorType capacity, uint32_t *cylinders, uint32_t *heads,
                      uint32_t *sectors)
{
   static const struct {
      SectorType upTo;
      uint32_t heads, sectors;
   } steps[] = {
      { 0x7c000, 16, 31 },  { 0xfc000, 16, 63 },  { 0x1f8000, 32, 63 },
      { 0x3f0000, 64, 63 }, { 0x7e0000, 128, 63 },
   };
   uint32_t h = 255, s = 63;
   // The first step that holds the capacity wins, so the steps must stay in ascending order. Every
   // limit comes to exactly 1024 cylinders: 0x7c000 / (16 * 31) = 1024. One sector more selects 16
   // * 63 and gives 503, the remainder being dropped. Above the last step 255 * 63 stays.
   for (const auto &step : steps) {
      if (capacity <= step.upTo) {
         h = step.heads;
         s = step.sectors;
         break;
      }
   }
   *heads = h;
   *sectors = s;
   *cylinders = (uint32_t)(capacity / ((SectorType)h * s));
}

DiskLibError
VpcUtil_RWBlock(AIOHandle aioHandle, uint64_t size, AIOMgrOpType op, void *buf,
                uint64_t byteOffset)
{
   return SparseUtil_RWBlock(aioHandle, size, op, buf, byteOffset);
}

// On FALSE, what names the step that failed and err and reason are set; on TRUE, err and reason
// are left as they were.
Bool
VpcUtilOpenFile(const char *extentLine, const char *descBasePath, uint32_t diskOpenFlags,
                DiskLibCipherCtx *cipherCtx, const char *logPrefix, std::string *path,
                AIOHandle *handle, DiskLibError *err, const char **reason, const char **what)
{
   ASSERT(extentLine != NULL);
   ASSERT((diskOpenFlags & DISKLIB_OPEN_LOCKED) == 0);
   /* Enciphered foreign images do not exist. */
   ASSERT(cipherCtx == NULL);
   *what = "parse";
   const char *nameStart = strchr(extentLine, '"');
   // The name is what lies between the first two quotes, without them. A missing quote of either
   // kind leaves nameEnd NULL, so one test covers both.
   const char *nameEnd = nameStart != NULL ? strchr(nameStart + 1, '"') : NULL;
   if (nameEnd == NULL) {
      *err = DISKLIBERR_INVAL;
      *reason = "Failed to parse backing file name.";
      return FALSE;
   }
   *what = "open";
   *path = DiskLibExtentJoinPath(descBasePath != NULL ? descBasePath : "",
                                 std::string(nameStart + 1, (size_t)(nameEnd - nameStart - 1)));
   const char *mgr;
   AIOMgrError aioErr = DiskLibExtentOpenFile(path->c_str(), diskOpenFlags, logPrefix, handle,
                                              &mgr);
   if (!AIOMgr_IsSuccess(aioErr)) {
      *err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      *reason = "AIOMgr_Open failed";
      return FALSE;
   }
   return TRUE;
}

Bool
VpcUtilProbeAnswer(Bool valid, Bool *flag1, Bool *flag2)
{
   if (valid && flag1 != NULL) {
      *flag1 = TRUE;
   }
   if (valid && flag2 != NULL) {
      *flag2 = TRUE;
   }
   return valid;
}

DiskLibError
VpcUtilFileSize(AIOHandle handle, uint64_t *size)
{
   AIOMgrError aioErr = AIOMgr_GetSize(handle, size);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   return DISKLIBERR_SUCCESS;
}

void
VpcUtilInitImage(VpcImage *img, const std::string &path, const char *descBasePath,
                 AIOHandle handle, uint64_t fileSize, SectorType offset, uint8_t *header,
                 uint32_t diskOpenFlags, SectorType capacity)
{
   // The names are copied, but handle and header are taken over as they are. The header must come
   // from malloc or be NULL, since VpcUtilCloseImage passes it to free.
   img->backingFile = Util_SafeStrdup(path.c_str());
   img->basePath = Util_SafeStrdup(descBasePath != NULL ? descBasePath : "");
   img->aioHandle = handle;
   img->fileSectors = fileSize / DISKLIB_SECTOR_SIZE;
   img->offset = offset;
   img->header = header;
   img->diskOpenFlags = diskOpenFlags;
   img->capacity = capacity;
}

void
VpcUtilCloseImage(VpcImage *img)
{
   AIOMgr_Close(img->aioHandle);
   free(img->header);
   free(img->backingFile);
   free(img->basePath);
}

DiskLibError
VpcUtilGetInfo(VpcImage *img, DiskLibExtentType type, ExtentInfo **out)
{
   ASSERT(out != NULL);
   uint64_t size;
   // The size is asked for anew, as the file may have grown since fileSectors was set. On failure
   // *out is not written.
   DiskLibError err = VpcUtilFileSize(img->aioHandle, &size);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   *out = DiskLibExtentNewInfo(img->backingFile, img->capacity, size, type);
   return DISKLIBERR_SUCCESS;
}

DiskLibError
VpcUtilSetInfo(VpcImage *img, const ExtentInfo *info)
{
   DiskLibExtentTakeInfoName(&img->backingFile, info);
   return DISKLIBERR_SUCCESS;
}

DiskLibError
VpcUtilGetLegacyInfo(const VpcImage *img, LegacyInfo **out)
{
   ASSERT(out != NULL);
   LegacyInfo *info = (LegacyInfo *)Util_SafeCalloc(1, sizeof *info);
   info->numDisks = 1;
   info->diskNum = 0;
   info->totalCapacity = img->capacity;
   info->singleDiskSize = img->capacity;
   info->generation = 1;
   info->toolsVersion = 1;
   info->virtualHWVersion = 4;
   info->adapterType = ADAPTER_BUSLOGIC;
   info->isChild = FALSE;
   VpcUtil_GuessGeometry(img->capacity, &info->u.root.cylinders, &info->u.root.heads,
                         &info->u.root.sectors);
   *out = info;
   return DISKLIBERR_SUCCESS;
}
