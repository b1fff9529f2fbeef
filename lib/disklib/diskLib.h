/*
 * The virtual-disk library: its error word, the object header shared by
 * chains, links and extents, the request and progress records, the tuning
 * options, and the extent operation table through which the link reaches
 * every extent kind.
 *
 * A disk is a chain of links; a link is a descriptor and the extents it
 * lists, end to end; an extent is one file, device region or synthetic run
 * of sectors.  Nothing above the extents names an extent kind: the link
 * holds an ExtentInterface pointer and calls its slots.  Sectors are 512
 * bytes throughout.  The library runs on one thread; nothing here locks.
 */
#ifndef QARSEN_DISKLIB_DISKLIB_H
#define QARSEN_DISKLIB_DISKLIB_H

#include <stdint.h>
#include <sys/uio.h>

#include "aiomgr/aioMgr.h"
#include "crypto/crypto.h"
#include "diskgeo/diskgeo.h"
#include "file/fileIO.h"
#include "file/iovector.h"
#include "keySafe/keySafe.h"
#include "misc/basicTypes.h"
#include "misc/bitvector.h"

typedef uint64_t SectorType;
typedef uint32_t DiskContentID;

#define DISKLIB_SECTOR_SIZE 512
#define DISKLIB_SECTOR_SHIFT 9

/*
 * Errors.  The low byte is the category (0 success; callers test the low
 * byte only), the bits above it a sub-code: FILEIO keeps its FileIOResult in
 * bits 12-15, SYSTEM its errno in bits 16-31.
 */
typedef uint32_t DiskLibError;

typedef enum DiskLibErrorType {
   DISKLIBERR_SUCCESS = 0,
   DISKLIBERR_INVAL = 1,
   DISKLIBERR_NOINIT = 2,
   DISKLIBERR_ASYNC = 3,
   DISKLIBERR_NOIO = 4,
   DISKLIBERR_PARTIALCHAIN = 5,
   DISKLIBERR_RDONLY = 6,
   DISKLIBERR_IOMGR = 7,
   DISKLIBERR_FILEIO = 8,
   DISKLIBERR_SYSTEM = 9,
   DISKLIBERR_CRYPTO = 10,
   DISKLIBERR_KEYSAFE = 11,
   DISKLIBERR_TOOBIGFORFS = 12,
   DISKLIBERR_NOSPACE = 13,
   DISKLIBERR_NEEDSREPAIR = 14,
   DISKLIBERR_INVALIDDISK = 15,
   DISKLIBERR_PERMISSIONS = 16,
   DISKLIBERR_OUTOFRANGE = 17,
   DISKLIBERR_CID_MISMATCH = 18,
   DISKLIBERR_CANTSHRINK = 19,
   DISKLIBERR_INVALIDDEVICE = 20,
   DISKLIBERR_PARTMISMATCH = 21,
   DISKLIBERR_UNSUPPORTEDDISKVERSION = 22,
   DISKLIBERR_OPENPARENT = 23,
   DISKLIBERR_NOTSUPPORTED = 24,
   DISKLIBERR_FILENOTFOUND = 25,
   DISKLIBERR_NEEDKEY = 26,
   DISKLIBERR_NOKEYOVERRIDE = 27,
   DISKLIBERR_NOTENCRYPTED = 28,
   DISKLIBERR_NOKEY = 29,
   DISKLIBERR_INVALIDPARTITIONTABLE = 30,
   DISKLIBERR_NOTNORMAL = 31,
   DISKLIBERR_NOTENCDESC = 32,
   DISKLIBERR_CANCELLED = 33,
   DISKLIBERR_NBD = 34,
   DISKLIBERR_NOTZOLT = 35,
   DISKLIBERR_BLKLST = 36,
   DISKLIBERR_RAWTOOBIG = 37,
   DISKLIBERR_FILENOPERMISSION = 38,
   DISKLIBERR_FILEEXISTS = 39,
   DISKLIBERR_TOOMANYOPENFILES = 40,
   DISKLIBERR_TOOMANYREDO = 41,
   DISKLIBERR_RAWTOOSMALL = 42,
   DISKLIBERR_INVALIDCHAIN = 43,
   DISKLIBERR_HESK = 44,
} DiskLibErrorType;

static inline DiskLibErrorType
DiskLib_ErrorType(DiskLibError err)
{
   return (DiskLibErrorType)(err & 0xFF);
}

static inline Bool
DiskLib_IsSuccess(DiskLibError err)
{
   return (err & 0xFF) == DISKLIBERR_SUCCESS;
}

/* IOMGR, FILEIO and SYSTEM go through the conversions below; others type | ext << 8. */
DiskLibError DiskLib_MakeError(DiskLibErrorType type, uint32_t ext);
DiskLibError DiskLib_MakeErrorFromAIOMgr(uint32_t aioError);
DiskLibError DiskLib_MakeErrorFromFileIO(FileIOResult result);
DiskLibError DiskLib_MakeErrorFromErrno(int errnoValue);
/* Static texts (defined with the library frame). */
const char *DiskLib_Err2String(DiskLibError err);
const char *DiskLib_Err2StringEnglish(DiskLibError err);
const char *DiskLib_Err2Name(DiskLibError err);

/* Open flags of DiskLib_Open; the layers below read them. */
#define DISKLIB_OPEN_NOIO     0x01
#define DISKLIB_OPEN_PARENTS  0x02
#define DISKLIB_OPEN_RDONLY   0x04
#define DISKLIB_OPEN_LOCKED   0x08
#define DISKLIB_OPEN_BUFFERED 0x10
#define DISKLIB_OPEN_SYNC     0x20

typedef enum DiskLibObjectType {
   DISKLIB_OBJECT_CHAIN = 0,
   DISKLIB_OBJECT_LINK = 1,
   DISKLIB_OBJECT_EXTENT = 2,
} DiskLibObjectType;

/*
 * Header of every chain, link and extent object.  The object is allocated
 * zero-filled with the caller's tail area (topSize bytes) at its end;
 * clientData points at the tail and the tail's first word points back at
 * the object.
 */
typedef struct DiskLibObject {
   DiskLibObjectType type;
   int32_t size;              /* whole object, tail included */
   const void *iface;         /* ChainInterface, LinkInterface or ExtentInterface */
   void *clientData;
} DiskLibObject;

/* Completion of a request or a long operation: (cbData, result). */
typedef void (*DiskLibCompletionCB)(void *cbData, DiskLibError err);

/*
 * One request on its way down the chain.  Each layer that completes a part
 * subtracts its bytes; the one that brings numBytes to 0 calls cb.
 */
typedef struct CompletionRecord {
   uint64_t numBytes;           /* not yet completed */
   DiskLibError currentError;
   DiskLibCompletionCB cb;
   void *cbData;
   Bool alloced;                /* freed by the completing layer after cb */
   Bool splitIO;
   Bool mergedIO;
} CompletionRecord;

/* FALSE asks the operation to stop with CANCELLED. */
typedef Bool (*DiskLibProgressFunc)(void *progData, uint64_t done, uint64_t total);

/* Progress of one long operation, in sectors. */
typedef struct ProgressRecord {
   uint64_t max;                /* never 0 */
   uint64_t cur;
   uint64_t step;               /* sectors between two reports, never 0 */
   DiskLibProgressFunc progress;
   void *progData;
   Bool cancelled;
} ProgressRecord;

/* Adds numBytes (whole sectors) to the record; may set cancelled. NULL is ignored. */
void DiskLibProgressRecordUpdate(ProgressRecord *record, uint64_t numBytes);

/* Space needs of a creation, one node per file system, newest first. */
typedef struct SpaceReqNode {
   const char *fsID;
   const char *sampleFileName;
   uint64_t spaceNeeded;        /* sectors */
   struct SpaceReqNode *next;
} SpaceReqNode;

void DiskLibInternal_AddToSpaceReqList(SpaceReqNode **list, const char *fileName,
                                       uint64_t sectors);
void DiskLibInternal_DeleteSpaceReqList(SpaceReqNode *list);

typedef enum DiskLibMetaDataWritePolicyType {
   DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE = 0,
   DISKLIB_WRITE_METADATA_ON_FLUSH = 1,
   DISKLIB_WRITE_METADATA_ON_GT_CHANGE = 2,
   DISKLIB_WRITE_METADATA_ON_N_CHANGES = 3,
   DISKLIB_WRITE_METADATA_PERIODIC = 4,
} DiskLibMetaDataWritePolicyType;

typedef enum DiskLibGTCacheMode {
   DIRECT_MAPPED = 0,
   FULLY_ASSOCIATIVE = 1,
} DiskLibGTCacheMode;

typedef enum DiskLibPerformanceHint {
   DISKLIB_NORMAL_USAGE = 0,
   DISKLIB_LARGE_OP_USAGE = 1,
   DISKLIB_ASYNC = 2,
   DISKLIB_SYNC = 3,
} DiskLibPerformanceHint;

/* Tuning options; sizes in sectors unless noted. */
typedef struct DiskLibMiscOptions {
   uint64_t flatAllocWriteSize;
   uint64_t createSpaceSafetyMargin;
   uint64_t defaultEmbeddedDescSize;
   uint64_t twoGBSparseExtentSize;
   uint64_t twoGBFlatExtentSize;
   uint32_t defaultGTEsPerGT;
   DiskLibGTCacheMode gtCacheMode;
   int gtCacheSize;
   char *defaultSimpleAioMgr;
   char *defaultUnbufAioMgr;
   char *tmpShrinkDefragExtension;
   char *altShrinkDefragDirectory;
   Bool diskLocking;
   Bool redundantGrainMetadata;
   int maxUnsyncedWrites;
   Bool disableSparseChecker;
   Bool ignorePermissions;
   int traceLevel;
   uint32_t dataCachePageSize;
   uint32_t dataCacheMinReadAheadSize;
   uint32_t dataCacheMaxReadAheadSize;
   uint32_t dataCacheMaxSeqRA;
   uint32_t dataCacheMaxRABusyCnt;
   int dataCacheUseExtraRA;
   uint32_t dataCacheSeqThreshold;
   uint64_t dataCacheMaxSize;
   uint32_t dataCacheUpdateFrequency;
   int bufferedMigrate;
   DiskLibMetaDataWritePolicyType gtWritePolicy;
   DiskLibMetaDataWritePolicyType rgtWritePolicy;
   int maxChangesBeforeFlush;
   DiskLibMetaDataWritePolicyType bigJobGTWritePolicy;
   DiskLibMetaDataWritePolicyType bigJobRGTWritePolicy;
   int bigJobMaxChangesBeforeFlush;
   int bigJobMaxDirtyGTEs;
   Bool grainCoalescing;
   int maxNumGrainsCoalesced;
   int sparseRFPWriteSizeThreshold;
   int cloneNumSectors;
   char *defaultCipherName;
   uint32_t sparseSplitStress;
   Bool legacyCheckerTolerateHoles;
   int redoGrainSize;
   Bool sparseOpenForceCheck;
} DiskLibMiscOptions;

/* The compiled-in defaults and the live record (starts as a copy of them). */
extern const DiskLibMiscOptions defaultDiskLibMiscOptions;
extern DiskLibMiscOptions diskLibMiscOptions;

typedef enum DiskLibPermission {
   PERM_FIRST = 0,
   PERM_RDONLY = 1,
   PERM_RW = 2,
   PERM_NOACCESS = 3,
   PERM_HIDDEN = 4,
} DiskLibPermission;

/* The descriptor's extent-type keywords, in this order. */
typedef enum DiskLibExtentType {
   TYPE_SPARSE = 0,
   TYPE_FLAT = 1,
   TYPE_ZERO = 2,
   TYPE_ZOLT = 3,
   TYPE_VPCSPARSE = 4,
   TYPE_NBD = 5,
   TYPE_VPCFLAT = 6,
   TYPE_LEGACYZOLT = 7,
   TYPE_ZOLTSPARSE = 8,
   TYPE_BLKLST = 9,
   TYPE_HESK = 10,
} DiskLibExtentType;

typedef enum SparseLegacyType {
   SLTYPE_NOLEGACY = 1,
   SLTYPE_LEGACY = 2,
} SparseLegacyType;

/* The geometry a disk without parent records in its legacy facts. */
typedef struct LegacyRootGeometry {
   uint32_t cylinders;
   uint32_t heads;
   uint32_t sectors;
} LegacyRootGeometry;

/* Header facts of one member of an older-format sparse disk. */
typedef struct LegacyCreateMagic {
   Bool isRoot;
   const char *driveType;       /* "ide" or "scsi" */
   uint32_t virtualHWVersion;
   uint32_t toolsVersion;
   uint32_t generation;
   union {
      LegacyRootGeometry root;
      struct {
         uint32_t parentGeneration;
         char parentFileName[1024];
      } child;
   } u;
   uint32_t diskNum;
   uint32_t numDisks;
   uint32_t totalCapacity;
   uint32_t singleCOWDiskSize;
} LegacyCreateMagic;

/* One extent of a disk creation. */
typedef struct DiskLibExtentCreateParam {
   const char *backingFile;
   DiskLibPermission perm;
   uint64_t length;             /* sectors */
   DiskLibExtentType type;
   union {
      struct {
         Bool allocate;         /* write the whole extent now */
         Bool create;           /* create the file; FALSE uses an existing file or device */
         uint64_t backingFileOffset;
      } flat;
      struct {
         uint64_t grainSize;
         uint64_t embeddedDescSize;
         SparseLegacyType slt;
         LegacyCreateMagic *legacyMagic;
         Bool dynamicAllocGT;
      } sparse;
      struct {
         Bool rawDevice;
         Bool rdm;
         Bool flatR;
         Bool zoltFlag;
         int zoltValue;
         const char *deviceName;
      } zolt;
   } u;
} DiskLibExtentCreateParam;

/* Information about one extent; zero-filled at allocation. */
typedef struct ExtentInfo {
   char *fileName;              /* owned; NULL for kinds without a file */
   SectorType length;
   uint64_t spaceUsed;          /* bytes */
   DiskLibPermission permission;
   DiskLibExtentType extentType;
   uint32_t grainSize;
   DiskContentID contentID;
} ExtentInfo;

/* Frees an ExtentInfo and its file name; NULL is ignored. */
void DiskLibExtentFreeInfo(ExtentInfo *info);

/* Disk facts an extent without descriptor text reports. */
typedef struct LegacyInfo {
   uint32_t numDisks;
   uint32_t diskNum;
   SectorType totalCapacity;
   SectorType singleDiskSize;
   uint32_t generation;
   uint32_t toolsVersion;
   uint32_t virtualHWVersion;
   DiskLibAdapterType adapterType;
   Bool isChild;
   union {
      LegacyRootGeometry root;
      struct {
         uint32_t parentGeneration;
         char *parentFileNameHint;   /* owned */
      } child;
   } u;
} LegacyInfo;

void DiskLibFreeLegacyInfo(LegacyInfo *info);

/* A checker's report. */
typedef struct DiskLibConsistencyError {
   Bool needsRepair;
   Bool unrepairable;
   Bool scary;
   Bool tooManyErrors;
   uint64_t numSectorsLost;
   uint64_t numSectorsPossiblyLost;
   void *internal;              /* the chain's per-link results */
} DiskLibConsistencyError;

typedef enum WorkOperation {
   OP_DEFRAGMENT = 0,
   OP_SHRINK = 1,
   OP_CLONE = 2,
   OP_CHECK = 3,
} WorkOperation;

/* Where the data of one piece of a request lives, as an extent reports it. */
typedef enum DiskLibDataLocation {
   HERE = 0,       /* in this extent */
   NOT_HERE = 1,   /* nothing here: reads go to the parent link */
   ZEROED = 2,     /* known zeros in this link */
} DiskLibDataLocation;

/* A request token of the chain (combine, clone); extents pass it on unchanged. */
typedef struct Token Token;

/* Data cipher context, reference counted; none means a plain disk. */
typedef struct DiskLibCipherCtx DiskLibCipherCtx;

/*
 * The operation table of an extent kind.  Slots are called in this order by
 * the link and chain code; a NULL slot is never called.  Every operation
 * first checks that its object is an extent of a known kind.
 */
typedef struct ExtentInterface {
   const char *name;
   /* 1 */ DiskLibError (*Open)(uint32_t diskOpenFlags, DiskLibPermission perm,
                                const char *extentLine, const char *descBasePath,
                                int32_t topSize, SectorType offset, SectorType size,
                                DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj);
   /* 2 */ DiskLibError (*Close)(DiskLibObject *extentObj);
   /* 3: hands each range to DiskLinkProcessRWv with its location; ASYNC */
   /* 3 */ DiskLibError (*RWv)(DiskLibObject *extentObj, DiskLibObject *linkObj,
                               DiskLibObject *chainObj, VMIOVec *iov,
                               CompletionRecord *completionRecord, Token *token);
   /* 4: transfers on the extent's own store and completes the record; ASYNC */
   /* 4 */ DiskLibError (*DoRWv)(DiskLibObject *extentObj, DiskLibObject *chainObj,
                                 VMIOVec *iov, CompletionRecord *completionRecord);
   /* 5 */ DiskLibError (*IsCreateParamValid)(const DiskLibExtentCreateParam *ecp);
   /* 6 */ void (*CreateSpaceRequired)(const DiskLibExtentCreateParam *ecp,
                                       SpaceReqNode **srlist, Bool *fitsOnFileSystem);
   /* 7 */ DiskLibError (*Create)(const DiskLibExtentCreateParam *ecp,
                                  DiskLibCipherCtx *cipherCtx, SectorType startSector,
                                  ProgressRecord *progressRecord);
   /* 8 */ void (*WriteDescriptorLine)(const DiskLibExtentCreateParam *ecp,
                                       const char *descDirectory, char **line);
   /* 9 */ char *(*GetExtentLine)(DiskLibObject *extentObj);
   /* 10 */ SectorType (*EmbeddedDescriptorOffset)(const DiskLibExtentCreateParam *ecp);
   /* 11 */ DiskLibError (*GetInfo)(DiskLibObject *extentObj, ExtentInfo **info);
   /* 12 */ DiskLibError (*SetInfo)(DiskLibObject *extentObj, const ExtentInfo *info);
   /* 13 */ DiskLibError (*GetFragmentation)(DiskLibObject *extentObj,
                                             uint32_t *numFragmented, uint32_t *numAllocated);
   /* 14 */ DiskLibError (*Defragment)(DiskLibObject *extentObj,
                                       CompletionRecord *completionRecord,
                                       ProgressRecord *progressRecord);
   /* 15: mode 0 default, 1 in place, 2 copy */
   /* 15 */ DiskLibError (*Shrink)(DiskLibObject *extentObj, CompletionRecord *completionRecord,
                                   ProgressRecord *progressRecord, Bool hasParent, int mode);
   /* 16 */ Bool (*GetWorkNeeded)(WorkOperation op, DiskLibObject *extentObj,
                                  SectorType *outWork);
   /* 17 */ DiskLibError (*Check)(DiskLibObject *extentObj,
                                  DiskLibConsistencyError *consistencyErr,
                                  void **extentPrivate);
   /* 18 */ DiskLibError (*Repair)(DiskLibObject *extentObj, void *extentPrivate);
   /* 19 */ void (*CheckResultsFree)(void *extentPrivate);
   /* 20 */ DiskLibError (*GetLegacyInfo)(DiskLibObject *extentObj, LegacyInfo **info);
   /* 21 */ DiskLibError (*SetLegacyInfo)(DiskLibObject *extentObj, const LegacyInfo *info);
   /* 22 */ Bool (*Wait)(DiskLibObject *extentObj);
   /* 23 */ DiskLibError (*SetPerformanceHint)(DiskLibObject *extentObj,
                                               DiskLibPerformanceHint hint);
   /* 24 */ void (*FlushMetadata)(DiskLibObject *extentObj);
   /* 25: unit is sectors per bit */
   /* 25 */ DiskLibError (*GetAllocatedSize)(DiskLibObject *extentObj, uint32_t unit,
                                             BitVector *bitmap, SectorType *metadataSize);
} ExtentInterface;

/* The extent kinds built so far. */
extern const ExtentInterface flatExtentInterface;
extern const ExtentInterface zeroExtentInterface;
extern const ExtentInterface zoltExtentInterface;   /* TYPE_ZOLT and TYPE_ZOLTSPARSE */

/*
 * The table serving a type code (creation and growth select by code).
 * Codes without a kind stop the program.
 */
const ExtentInterface *DiskLibExtentGetInterface(DiskLibExtentType type);
/* TRUE when iface is the table of a known extent kind. */
Bool DiskLibExtentIsKnownInterface(const void *iface);
/*
 * Checks that obj is an extent of a known kind and, when own is given, of
 * that kind; a mismatch stops the program.
 */
void DiskLibExtentCheckObj(const DiskLibObject *obj, const ExtentInterface *own);
/*
 * A zero-filled extent object of recordSize bytes plus a topSize tail, with
 * its header set and the tail's first word pointing back at it.
 */
DiskLibObject *DiskLibExtentAllocObj(const ExtentInterface *iface, size_t recordSize,
                                     int32_t topSize);

/* Shared defaults for the slots a kind has no use for. */
DiskLibError DoNothingExtentIsCreateParamValid(const DiskLibExtentCreateParam *ecp);
void DoNothingExtentCreateSpaceRequired(const DiskLibExtentCreateParam *ecp,
                                        SpaceReqNode **srlist, Bool *fitsOnFileSystem);
DiskLibError DoNothingExtentCreate(const DiskLibExtentCreateParam *ecp,
                                   DiskLibCipherCtx *cipherCtx, SectorType startSector,
                                   ProgressRecord *progressRecord);
void DoNothingExtentWriteDescriptorLine(const DiskLibExtentCreateParam *ecp,
                                        const char *descDirectory, char **line);
char *DoNothingExtentGetExtentLine(DiskLibObject *extentObj);
SectorType DoNothingExtentEmbeddedDescriptorOffset(const DiskLibExtentCreateParam *ecp);
DiskLibError DoNothingExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *info);
DiskLibError DoNothingExtentGetFragmentation(DiskLibObject *extentObj,
                                             uint32_t *numFragmented, uint32_t *numAllocated);
DiskLibError DoNothingExtentDefragment(DiskLibObject *extentObj,
                                       CompletionRecord *completionRecord,
                                       ProgressRecord *progressRecord);
DiskLibError DoNothingExtentShrink(DiskLibObject *extentObj,
                                   CompletionRecord *completionRecord,
                                   ProgressRecord *progressRecord, Bool hasParent, int mode);
Bool DoNothingExtentGetWorkNeeded(WorkOperation op, DiskLibObject *extentObj,
                                  SectorType *outWork);
DiskLibError DoNothingExtentCheck(DiskLibObject *extentObj,
                                  DiskLibConsistencyError *consistencyErr,
                                  void **extentPrivate);
DiskLibError DoNothingExtentRepair(DiskLibObject *extentObj, void *extentPrivate);
void DoNothingExtentCheckResultsFree(void *extentPrivate);
DiskLibError DoNothingExtentGetLegacyInfo(DiskLibObject *extentObj, LegacyInfo **info);
DiskLibError DoNothingExtentSetLegacyInfo(DiskLibObject *extentObj, const LegacyInfo *info);
DiskLibError DoNothingExtentSetPerformanceHint(DiskLibObject *extentObj,
                                               DiskLibPerformanceHint hint);
void DoNothingExtentFlushMetadata(DiskLibObject *extentObj);
DiskLibError DoNothingExtentGetAllocatedSize(DiskLibObject *extentObj, uint32_t unit,
                                             BitVector *bitmap, SectorType *metadataSize);

/* Slots 13 to 19 of a kind with no allocation metadata to reorder, shrink or check. */
#define DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19                                   \
   DoNothingExtentGetFragmentation, DoNothingExtentDefragment, DoNothingExtentShrink, \
   DoNothingExtentGetWorkNeeded, DoNothingExtentCheck, DoNothingExtentRepair,   \
   DoNothingExtentCheckResultsFree

/*
 * The cluster-file-system stub: this product has no such file system, so
 * descriptors naming its extents are recognised and refused.
 */
DiskLibError ZoltExtentStubOpen(uint32_t diskOpenFlags, DiskLibPermission perm,
                                const char *extentLine, const char *descBasePath,
                                int32_t topSize, SectorType offset, SectorType size,
                                DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj);
DiskLibError ZoltExtentStubIsCreateParamValid(const DiskLibExtentCreateParam *ecp);
Bool ZoltExtentIsZolt(const char *path);              /* always FALSE */
DiskLibError ZoltStubCombine(void *chainInfo, uint32_t linkOffset,
                             uint32_t numLinksToCombine);
DiskLibError ZoltStubOnOpen(void);
DiskLibError ZoltStubOnClose(void);

/*
 * The link's side of the request path (defined with the link).
 *
 * DiskLinkProcessRWv takes over iov (the receiver frees it).  location
 * HERE sends the range to the extent's DoRWv.
 */
DiskLibError DiskLinkProcessRWv(DiskLibObject *linkObj, DiskLibObject *chainObj,
                                DiskLibObject *extentObj, VMIOVec *iov,
                                CompletionRecord *completionRecord,
                                DiskLibDataLocation location, Token *token);
/* Subtracts bytesProcessed; records a failure; calls cb at 0. */
void DiskLinkCompletionRecordUpdate(CompletionRecord *cr, uint64_t bytesProcessed,
                                    DiskLibError err);

/* One queued file request of an extent. */
typedef struct SafeQueueParam {
   uint64_t numBytesRequested;
   CompletionRecord *cr;
} SafeQueueParam;

/* numBytesRequested must not be 0. */
SafeQueueParam *DiskLinkAllocSafeQueueParam(CompletionRecord *cr, uint64_t numBytesRequested);
/*
 * AIO completion with a SafeQueueParam: credits the bytes requested (not the
 * bytes reported) with the converted error and frees the parameter.
 */
void DiskLinkSafeQueueCB(void *clientData, uint32_t ioRequestId, uint64_t bytesProcessed,
                         AIOMgrError err);

/* Cipher contexts (none stays none). */
DiskLibCipherCtx *DiskLibCipherCtxGrab(DiskLibCipherCtx *cipherCtx);
void DiskLibCipherCtxRelease(DiskLibCipherCtx *cipherCtx);
/*
 * Reads or writes numBytes at byte startOffset of the handle's file,
 * deciphered or enciphered per sector with the IV of logicalStart onwards;
 * without a context a plain AIOMgr_Queue.
 */
AIOMgrError DiskLibCipherCtxRWv(DiskLibCipherCtx *cipherCtx, AIOHandle handle,
                                struct iovec *origIov, uint32_t origNumEntries,
                                AIOMgrOpType op, uint64_t startOffset, uint64_t numBytes,
                                AIOMgrCompletionFn origCb, void *origCbData,
                                SectorType logicalStart);

/* Host block devices. */
Bool DeviceCreateHost_Sanity(const char *deviceName);
DiskLibError DeviceCreateHost_GetDeviceFacts(const char *deviceName, SectorType *cap,
                                             struct DiskGeometry *physGeo,
                                             struct DiskGeometry *biosGeo, Bool *isIde);

/*
 * Test-only seam: a kind registered under keyword is what the code
 * TYPE_TESTKIND selects, so descriptors can name an in-memory kind.
 * Production code registers nothing; a NULL iface removes the registration.
 */
#define TYPE_TESTKIND ((DiskLibExtentType)11)
void DiskLibExtentRegisterTestKind(const char *keyword, const ExtentInterface *iface);
/* The registered kind when keyword names it (case ignored), else NULL. */
const ExtentInterface *DiskLibExtentFindTestKind(const char *keyword);
/* The registered keyword, or NULL. */
const char *DiskLibExtentTestKindKeyword(void);

/*
 * The library frame: start and stop, requests on open handles, and the
 * shared zero buffer.
 */

/* The base of the no-data entry (length 0): a marker, compared and never dereferenced. */
#define DISKLIB_NODATA_BASE LAZY_ALLOC_MAGIC
/* Entries pointing at the zero buffer cover at most this many bytes each. */
#define DISKLIB_ZERO_BUFFER_SIZE 655360u

typedef struct Handle *DiskHandle;

/* Reference-counted; TRUE when the I/O managers started. */
Bool DiskLib_Init(void);
/* The last matching call closes the handles still open. */
void DiskLib_Exit(void);
/*
 * With cb: ASYNC, and cb gets the result once (also for early errors).
 * Without: the final result.
 */
DiskLibError DiskLib_RWv(DiskHandle handle, VMIOVec *iov, DiskLibCompletionCB cb,
                         void *cbData);
DiskLibError DiskLib_Read(DiskHandle handle, SectorType startSector, SectorType numSectors,
                          uint8_t *buffer, DiskLibCompletionCB cb, void *cbData);
DiskLibError DiskLib_Write(DiskHandle handle, SectorType startSector, SectorType numSectors,
                           uint8_t *buffer, DiskLibCompletionCB cb, void *cbData);
/* Returns once every request issued on the handle completed. */
DiskLibError DiskLib_Wait(DiskHandle handle);
DiskLibError DiskLib_SetPerformanceHint(DiskHandle handle, DiskLibPerformanceHint hint);
/* Every open chain writes out the metadata it holds back. */
void DiskLib_FlushAllMetadata(void);
/* The last file an extent open failed on. */
const char *DiskLib_GetFailedFileName(void);
void DiskLibSetFailedFileName(const char *name);
/* 655,360 read-only zero bytes, 4096-aligned. */
const uint8_t *DiskLib_ZeroBuffer(void);
/* Entry lengths match numBytes and numSectors, or the vector carries no data. */
Bool DiskLibIOVIsValid(const VMIOVec *iov);
/*
 * A configuration reader: each function returns the value under key, or the
 * default when the key is absent (getString: a new string, or the default
 * pointer itself).
 */
typedef struct DiskLibOptionsReader {
   int (*getInt)(void *context, int defaultValue, const char *key);
   Bool (*getBool)(void *context, Bool defaultValue, const char *key);
   char *(*getString)(void *context, const char *defaultValue, const char *key);
   void *context;
} DiskLibOptionsReader;

/* Overwrites diskLibMiscOptions from the configuration keys. */
void DiskLib_LoadOptions(const DiskLibOptionsReader *reader);
/* Completion callbacks storing err into the DiskLibError cbData points at. */
void DiskLibAsyncDone(void *cbData, DiskLibError err);
void DiskLibDefragmentDone(void *cbData, DiskLibError err);

/*
 * Sector encryption and data keys (diskLibCrypto.cc).
 *
 * An encrypted disk stores every 512-byte sector CBC-enciphered with its
 * data key; sector s uses the IV E_K(IV0 XOR BE64(s)), the base IV with the
 * logical sector XORed big-endian into its first 8 bytes, enciphered as one
 * block.  A sector is exactly 512 bytes of ciphertext, no MAC.
 */
typedef uint32_t DiskKeyID;

/* Key ID 0 means "not encrypted"; a parent CID of all ones means "no parent". */
#define DISKLIB_KEYID_NONE 0u
#define DISKLIB_CID_NOPARENT 0xFFFFFFFFu

/*
 * A fresh content or key ID: 32 random bits, never DISKLIB_KEYID_NONE nor
 * DISKLIB_CID_NOPARENT.
 */
uint32_t DiskLib_GenerateID(void);

/* A new context with a fresh key of cipher and a random base IV (refCount 1). */
DiskLibError DiskLibCipherCtxGenerate(const CryptoCipher *cipher,
                                      DiskLibCipherCtx **cipherCtx);
/*
 * A context over a symmetric key (one reference is taken, the caller keeps
 * its own) and a copy of iv; ivSize must equal the cipher's.
 */
DiskLibCipherCtx *DiskLibCipherCtxCreate(CryptoKey *key, const uint8_t *iv, uint32_t ivSize);
const CryptoCipher *DiskLibCipherCtxGetCipher(const DiskLibCipherCtx *cipherCtx);
int32_t DiskLibCipherCtxGetRefCount(const DiskLibCipherCtx *cipherCtx);
/* Pointers into the context, valid while it lives. */
CryptoKey *DiskLibCipherCtxGetKey(const DiskLibCipherCtx *cipherCtx);
const uint8_t *DiskLibCipherCtxGetIV(const DiskLibCipherCtx *cipherCtx, uint32_t *ivSize);
/* Enciphers or deciphers one 512-byte sector (src may equal dst). */
void DiskLibCipherCtxCryptSector(Bool encrypt, DiskLibCipherCtx *cipherCtx,
                                 SectorType logicalSector, const uint8_t *src, uint8_t *dst);

/* The data keys of a disk, newest first; each record holds one reference. */
typedef struct DataKey {
   struct DataKey *next;
   DiskKeyID keyID;
   DiskLibCipherCtx *cipherCtx;
} DataKey;

typedef struct DiskLibDataKeys {
   DataKey *keyList;
} DiskLibDataKeys;

DiskLibDataKeys *DiskLibDataKeysCreate(void);
/* Prepends keyID with a new reference to cipherCtx; returns cipherCtx. */
DiskLibCipherCtx *DiskLibDataKeysAdd(DiskLibDataKeys *dataKeys, DiskKeyID keyID,
                                     DiskLibCipherCtx *cipherCtx);
/* Keys read from an exported text; the number added (0: none usable). */
int DiskLibDataKeysImport(DiskLibDataKeys *dataKeys, const void *data, size_t size);
/*
 * The multi-line text of "dataKey<n>.keyID/.key/.iv" entries, NUL-terminated;
 * the caller wipes and frees it.  On failure *text is NULL.
 */
CryptoError DiskLibDataKeysExport(const DiskLibDataKeys *dataKeys, char **text,
                                  size_t *textSize);
/* A new reference to the first context under keyID, or NULL. */
DiskLibCipherCtx *DiskLibDataKeysGetCipherCtx(const DiskLibDataKeys *dataKeys,
                                              DiskKeyID keyID);
/* NULL is ignored. */
void DiskLibDataKeysDestroy(DiskLibDataKeys *dataKeys);
/*
 * A new key safe holding the exported data keys, openable by the ring's
 * user keys.  Empty ring: NOKEY; export failure: CRYPTO; key safe: KEYSAFE.
 */
DiskLibError DiskLibExportEncryptionKeys(KeySafeUserRing *userRing,
                                         const DiskLibDataKeys *dataKeys, KeySafe **keySafe);

/* The encryption choice of a disk creation; owns none of its pointers. */
typedef struct DiskLibCryptoCreateParam {
   Bool encrypt;
   const CryptoCipher *cipher;
   KeySafeUserRing *userRing;
   DiskLibDataKeys *dataKeys;
} DiskLibCryptoCreateParam;

/* NULL when the options' default cipher name names no cipher. */
DiskLibCryptoCreateParam *DiskLibCryptoCreateParam_Create(Bool encrypt);
/* The ring must not be set yet. */
void DiskLibCryptoCreateParam_SetUserRing(DiskLibCryptoCreateParam *param,
                                          KeySafeUserRing *userRing);
void DiskLibCryptoCreateParam_Destroy(DiskLibCryptoCreateParam *param);

/*
 * Opening and closing disks, and the operations on a disk's files as a
 * whole: attaching one open chain under another, renaming, deleting,
 * reparenting and listing the extent files.  Rename, unlink, reparent and
 * enumeration open the disk themselves for the call; the disk must not be
 * open elsewhere.
 */
/* One call per extent in order; fileName is NULL for kinds without a file. */
typedef void (*DiskLibEnumCallBack)(void *state, const char *fileName, int numExtents,
                                    int index);

/* DISKLIB_OPEN_NOIO implies DISKLIB_OPEN_BUFFERED.  userRing may be NULL. */
DiskLibError DiskLib_Open(const char *fileName, uint32_t diskOpenFlags,
                          KeySafeUserRing *userRing, DiskHandle *out);
/* The handle is gone afterwards, whatever the result. */
DiskLibError DiskLib_Close(DiskHandle handle);
/*
 * On success child covers the links of both and parent is gone.  On
 * failure child stays usable and parent is closed.
 */
DiskLibError DiskLib_Attach(DiskHandle parent, DiskHandle child);
/*
 * Renames every file of a single-link disk and rewrites the names in its
 * descriptor.  An existing target refuses the whole rename (FILEEXISTS);
 * a failure part-way puts the files and the descriptor back.
 */
DiskLibError DiskLib_Rename(const char *srcFileName, const char *destFileName,
                            KeySafeUserRing *userRing);
/*
 * Deletes a single-link disk.  Extent files are deleted only when they are
 * regular files in the descriptor's own directory; others are left and
 * logged.  Links are removed as names, never followed.
 */
DiskLibError DiskLib_Unlink(const char *fileName, KeySafeUserRing *userRing);
/*
 * The same for a disk that need not be there: nothing at all by the name
 * (not even a link) is success, as is a name the unlink took away.  What
 * stays, a link to nothing too, keeps the unlink's error.
 */
DiskLibError DiskLib_UnlinkIfThere(const char *fileName, KeySafeUserRing *userRing);
/* Rewrites the parent hint; the parent content ID is not touched. */
DiskLibError DiskLib_Reparent(const char *fileName, const char *parentFileNameHint,
                              KeySafeUserRing *userRing);
DiskLibError DiskLib_EnumExtents(const char *fileName, KeySafeUserRing *userRing,
                                 DiskLibEnumCallBack callback, void *callbackState);

/* The kind of the bottom link's first extent. */
DiskLibError DiskLibGetBaseExtentType(DiskHandle handle, DiskLibExtentType *out);

/*
 * Disk information, the disk database and maintenance (fragmentation,
 * defragment, shrink, rekey, key-safe replacement, check and repair).
 */
struct DiskLibPartitionList;

/* Merged facts of an open disk: top link, bottom link and handle. */
typedef struct DiskLibInfo {
   SectorType capacity;              /* top link */
   int createType;                   /* DiskLibCreateType of the bottom link */
   char *parentFileNameHint;         /* owned; bottom link */
   DiskContentID CID;                /* top link */
   DiskContentID parentCID;          /* bottom link; all ones for a complete chain */
   uint32_t keyID;                   /* top link */
   int numLinks;
   uint64_t spaceUsed;               /* bytes, top link */
   uint64_t chainSpaceUsed;          /* bytes, every link opened */
   Bool bottomEmpty;                 /* top link's CID equals its parent CID */
   struct DiskLibPartitionList *partitionList;   /* partitionedDevice only */
   char *deviceName;                 /* owned; device-backed create types */
   uint32_t diskOpenFlags;
   const CryptoCipher *cipher;       /* not owned */
   uint32_t numIOs;
   uint32_t numMergedIOs;
   uint32_t numSplitIOs;
} DiskLibInfo;

DiskLibError DiskLib_GetInfo(DiskHandle handle, DiskLibInfo **out);
/* NULL is ignored. */
void DiskLib_FreeInfo(DiskLibInfo *info);
/*
 * Writes back createType, parentFileNameHint (a NULL hint keeps the stored
 * one), CID, parentCID and keyID; capacity must be the disk's.
 */
DiskLibError DiskLibSetInfo(DiskHandle handle, const DiskLibInfo *info);
/* These need a valid handle; 0 or NULL when the information cannot be read. */
DiskContentID DiskLib_GetContentID(DiskHandle handle);
uint32_t DiskLib_GetKeyID(DiskHandle handle);
const CryptoCipher *DiskLib_GetCipher(DiskHandle handle);

/* Keys of all links, top first, NULL-terminated; caller frees keys and array. */
char **DiskLib_DBEnum(DiskHandle handle);
/* *value is a new heap string; an incomplete chain answers PARTIALCHAIN. */
DiskLibError DiskLib_DBGet(DiskHandle handle, const char *id, char **value);
/*
 * Writes to the top link.  An id with a line break or '=', or a value with a
 * line break, is INVAL: each entry is one line of the descriptor.
 */
DiskLibError DiskLib_DBSet(DiskHandle handle, const char *id, const char *value);

DiskLibError DiskLib_GetFragmentation(DiskHandle handle, uint32_t *percent);
DiskLibError DiskLib_Defragment(DiskHandle handle, DiskLibProgressFunc progress,
                                void *progressData);
/* With cb: ASYNC and the result through cb.  mode: 0 default, 1 in place, 2 copy. */
DiskLibError DiskLib_Shrink(DiskHandle handle, DiskLibProgressFunc progress,
                            void *progressData, DiskLibCompletionCB cb, void *cbData,
                            int mode);
DiskLibError DiskLib_Rekey(DiskHandle handle, KeySafeUserRing *userRing);
DiskLibError DiskLib_SetEncDescKeySafe(DiskHandle handle, KeySafeUserRing *userRing);
/*
 * Opens the disk itself (it must not be open elsewhere).  Once the open
 * succeeded *err holds a record for DiskLib_CheckResultsFree, whatever the
 * result.
 */
DiskLibError DiskLib_Check(const char *fileName, KeySafeUserRing *userRing,
                           DiskLibConsistencyError **err);
DiskLibError DiskLib_Repair(const char *fileName, KeySafeUserRing *userRing,
                            DiskLibConsistencyError *err);
/* NULL is accepted. */
DiskLibError DiskLib_CheckResultsFree(DiskLibConsistencyError *err);

/*
 * Disk creation parameters and the link's creation and growth.  Only the
 * custom form reaches the link: the disk-level creation reduces every
 * other create type to it.
 */
typedef struct DiskLibCreateParam {
   int adapterType;                  /* DiskLibAdapterType */
   int type;                         /* DiskLibCreateType */
   DiskLibCryptoCreateParam *cryptoType;   /* NULL for a plain disk */
   union {
      struct {
         const char *descriptorFile; /* NULL: embedded in the first extent */
         int numExtents;
         DiskLibExtentCreateParam *extent;
      } custom;
      struct {
         const char *fileName;
         uint64_t capacity;
         uint64_t grainSize;
      } monoSparse;
      struct {
         const char *descriptorFile;
         uint64_t capacity;
         Bool allocate;
      } monoFlat;
      struct {
         const char *fileName;
         uint64_t capacity;
         Bool dynamicAllocGT;
      } legacySparse;
      struct {
         const char *descriptorFile;
         uint64_t capacity;
         uint64_t grainSize;
      } twoGBSparse;
      struct {
         const char *descriptorFile;
         uint64_t capacity;
         Bool allocate;
      } twoGBFlat;
      struct {
         const char *descriptorFile;
         const char *deviceName;
      } fullDevice;
      struct {
         const char *descriptorFile;
         struct DiskLibPartitionList *partitionList;
      } partitionedDevice;
      struct {
         const char *fileName;
         uint64_t capacity;
         Bool rdm;
         Bool rawDevice;
         Bool flatR;
         Bool zoltFlag;
         int zoltValue;
         const char *deviceName;
      } zolt;
   } u;
} DiskLibCreateParam;

/*
 * Creates the disk param describes (its type's files, then the new disk's
 * identity, geometry and adapter type); progress may be NULL.  An encrypted
 * creation needs a non-empty user ring (NOKEY before any file is written);
 * a missing cipher is taken from the options' default.
 */
DiskLibError DiskLib_Create(DiskLibCreateParam *param, DiskLibProgressFunc progress,
                            void *progressData);
/*
 * The parameter of a redo log named fileName for the open disk parent (type
 * and file name; capacity and adapter type are the child creation's).
 */
DiskLibError DiskLib_CreateCreateParam(DiskHandle parent, const char *fileName,
                                       DiskLibCreateParam *out);
/* Writes the parameter to the log. */
void DiskLib_DumpCreateParam(const DiskLibCreateParam *param);

/*
 * Creates a redo log (a sparse child type) on top of the open disk parent,
 * with the parent's capacity, a parent hint (base name when both share a
 * directory) and the parent top link's CID.  The child is left closed.
 */
DiskLibError DiskLib_CreateChild(DiskHandle parent, DiskLibCreateParam *cp);
/*
 * Merges links linkOffset (0 = top) to linkOffset + numLinksToCombine - 1
 * into the lowest of them, after checking the free space of its file
 * system (NOSPACE, sub-code the need in 64 KiB units).  With cb: ASYNC and
 * the outcome through cb; without: returns when done.
 */
DiskLibError DiskLib_Combine(DiskHandle handle, uint32_t linkOffset, uint32_t numLinksToCombine,
                             DiskLibProgressFunc progress, void *progressData,
                             DiskLibCompletionCB cb, void *cbData);
/* Bytes a combine of the run (numLinks 0: all links) needs in its lowest link. */
DiskLibError DiskLibGetCombineSpaceRequired(DiskHandle handle, uint32_t linkOffset,
                                            uint32_t numLinks, uint64_t *bytes);
/* Bytes a full copy of the open disk needs. */
DiskLibError DiskLib_GetCloneSpaceRequired(DiskHandle handle, uint64_t *bytes);
/*
 * Creates the disk dest describes (capacity set to the source's) and copies
 * the whole content of the open, complete chain source into it, with the
 * source's database and CID.  A failure leaves no destination behind.
 */
DiskLibError DiskLib_Clone(DiskHandle source, DiskLibCreateParam *dest,
                           DiskLibProgressFunc progress, void *progressData);
/* Makes the closed disk fileName capacity sectors large (rounded up to whole grains). */
DiskLibError DiskLib_Grow(const char *fileName, KeySafeUserRing *userRing, uint64_t capacity,
                          DiskLibProgressFunc progress, void *progressData);

/* INVAL (logged) or the extent kind's refusal. */
DiskLibError DiskLinkIsCreateParamValid(const DiskLibCreateParam *param);
void DiskLinkCreateSpaceRequired(const DiskLibCreateParam *param, SpaceReqNode **srlist,
                                 Bool *fitsOnFileSystem);
/* Creates the extents and the descriptor skeleton; a failure removes what it made. */
DiskLibError DiskLinkCreate(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                            void *progressData);
/* The skeleton: header, one line per extent, the database header. */
DiskLibError DiskLinkWriteDescriptor(const DiskLibCreateParam *param,
                                     DiskLibCipherCtx *cipherCtx);
/*
 * Adds extents to an open link, or (growExtent) makes its single flat extent
 * the larger one given, then replaces the descriptor with a skeleton: the
 * caller restores content IDs, create type and database.  Encrypted links
 * are not grown (NOTSUPPORTED).
 */
DiskLibError DiskLinkGrow(DiskLibObject *linkObj, const DiskLibExtentCreateParam *extents,
                          int numExtents, int adapterType, Bool growExtent,
                          DiskLibProgressFunc progress, void *progressData);

/*
 * Legacy migration and re-encryption (diskLibMigrate.cc).  Each builds a
 * whole new disk under "<path>-migratetmp" or "<path>-reencrypttmp" and
 * swaps it in: the old disk goes to a backup name, the new one is renamed
 * into place, then the backup is deleted.
 */
typedef struct DiskLibReencryptState {
   KeySafeUserRing *newRing;   /* copy of the target's ring; NULL for a plain copy */
   KeySafeUserRing *oldRing;   /* copy of the ring that opened the old disk, or NULL */
   char *path;
   char *tmpPath;
} DiskLibReencryptState;

/* Converts a disk of a legacy create type; other types: success, nothing changed. */
DiskLibError DiskLib_MigrateLegacy(const char *path, Bool monolithic,
                                   DiskLibProgressFunc progressFn, void *progressData);
/*
 * Writes a copy of the disk under cryptoParam (NULL: not encrypted).  On
 * success *state holds the pending switch-over for the commit or abort,
 * which dispose of it; on failure *state is NULL and no copy is left.
 */
DiskLibError DiskLib_Reencrypt(const char *path, KeySafeUserRing *oldRing,
                               DiskLibCryptoCreateParam *cryptoParam,
                               DiskLibProgressFunc progressFn, void *progressData,
                               DiskLibReencryptState **state);
/*
 * Replaces the old disk by the copy.  When the copy cannot be renamed in,
 * the old disk is put back and the copy deleted; should that also fail,
 * both stay (logged with their names).
 */
DiskLibError DiskLib_ReencryptCommit(DiskLibReencryptState *state);
/* Deletes the copy; the old disk is untouched. */
void DiskLib_ReencryptAbort(DiskLibReencryptState *state);
/* Copies every database entry; the error of the last failing write. */
DiskLibError DiskLibCopyDDB(DiskHandle src, DiskHandle dst);
/* An empty sparse disk at parentPath whose CID is oldInfo's parentCID. */
DiskLibError DiskLibCreateLegacyParent(const DiskLibInfo *oldInfo, const char *parentPath,
                                       int adapterType, DiskLibProgressFunc progressFn,
                                       void *progressData);
/*
 * Test-only seam: called between moving the old disk aside and renaming
 * the new one in; a failure is treated as a failed rename.
 */
extern DiskLibError (*diskLibSwapHook)(const char *path);

#endif
