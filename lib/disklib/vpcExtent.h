/*
 * Read-only extents over the other emulator's disk images: the dynamic
 * image (footer copy, dynamic header, block table, per-block sector
 * bitmaps) and the fixed image (the disk's sectors, then a footer).  All
 * numbers of the format are big-endian and are read field by field.
 */
#ifndef QARSEN_DISKLIB_VPCEXTENT_H
#define QARSEN_DISKLIB_VPCEXTENT_H

#include <stdint.h>

#include <string>

#include "aiomgr/aioMgr.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"

extern const ExtentInterface vpcSparseExtentInterface;
extern const ExtentInterface vpcFlatExtentInterface;

/* TRUE for a valid image of the kind; both flags (when given) are then set TRUE. */
Bool VpcSparse_IsVpcSparse(AIOHandle aioHandle, Bool *flag1, Bool *flag2);
Bool VpcFlat_IsVpcFlat(AIOHandle aioHandle, Bool *flag1, Bool *flag2);

/* Host-order values of big-endian fields. */
uint32_t VpcUtil_BE32(const uint8_t *p);
uint64_t VpcUtil_BE64(const uint8_t *p);

/* The geometry such an image implies for its capacity in sectors. */
void VpcUtil_GuessGeometry(SectorType capacity, uint32_t *cylinders, uint32_t *heads,
                           uint32_t *sectors);

/* One synchronous transfer of one buffer; an AIO failure is category IOMGR. */
DiskLibError VpcUtil_RWBlock(AIOHandle aioHandle, uint64_t size, AIOMgrOpType op, void *buf,
                             uint64_t byteOffset);

/*
 * What both image kinds keep at the front of their records.  Only the
 * back ends of this header use it.
 */
typedef struct VpcImage {
   DiskLibObject hdr;
   char *backingFile;           /* owned full path */
   char *basePath;              /* owned copy of the descriptor directory */
   AIOHandle aioHandle;
   SectorType fileSectors;      /* file size at open */
   SectorType offset;           /* first disk sector of the extent */
   uint8_t *header;             /* owned raw header bytes */
   uint32_t diskOpenFlags;
   SectorType capacity;         /* sectors */
} VpcImage;

/*
 * The shared open steps: the name between the first pair of quotes, the
 * path against descBasePath (NULL: none), and the file opened.  On failure
 * *err, *reason and *what ("parse" or "open") say why and nothing stays
 * open.
 */
Bool VpcUtilOpenFile(const char *extentLine, const char *descBasePath, uint32_t diskOpenFlags,
                     DiskLibCipherCtx *cipherCtx, const char *logPrefix, std::string *path,
                     AIOHandle *handle, DiskLibError *err, const char **reason,
                     const char **what);
/* A probe's answer: valid, with both flags (when given) set TRUE when it is. */
Bool VpcUtilProbeAnswer(Bool valid, Bool *flag1, Bool *flag2);
/* The file's size; failure: IOMGR. */
DiskLibError VpcUtilFileSize(AIOHandle handle, uint64_t *size);
/* Fills the shared fields of a freshly allocated record and takes over handle and header. */
void VpcUtilInitImage(VpcImage *img, const std::string &path, const char *descBasePath,
                      AIOHandle handle, uint64_t fileSize, SectorType offset, uint8_t *header,
                      uint32_t diskOpenFlags, SectorType capacity);
/* Closes the handle and frees the shared fields (not the record). */
void VpcUtilCloseImage(VpcImage *img);
DiskLibError VpcUtilGetInfo(VpcImage *img, DiskLibExtentType type, ExtentInfo **out);
DiskLibError VpcUtilSetInfo(VpcImage *img, const ExtentInfo *info);
DiskLibError VpcUtilGetLegacyInfo(const VpcImage *img, LegacyInfo **out);

/* The descriptor kind of the file behind handle; DESCRIPTOR_INVALID when neither image. */
DescriptorType VpcDescriptorProbe(AIOHandle handle);

#endif
