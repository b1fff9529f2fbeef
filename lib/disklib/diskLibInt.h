/*
 * Inside the disk library: the handle record, the chain and link objects
 * with their operation tables, and the frame's internal services.
 *
 * Ownership runs top down: a handle is the tail of its chain object, a
 * chain owns its links (each link's ChainLink lives in the link's tail), a
 * link owns its descriptor, its extents and one reference to its cipher
 * context.  A request's completion record is credited exactly once per byte
 * by whichever layer finishes that byte.
 */
#ifndef QARSEN_DISKLIB_DISKLIBINT_H
#define QARSEN_DISKLIB_DISKLIBINT_H

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "misc/poolCtx.h"

#include <string>

struct DataCache;

/* One open disk; lives in the tail of its chain object. */
typedef struct Handle {
   DiskLibObject *hdr;          /* the chain object */
   uint32_t diskOpenFlags;
   uint32_t numIOs;
   uint32_t numSplitIOs;
   uint32_t numMergedIOs;
   struct DataCache *dataCache; /* the handle's page cache (dataCache.h), NULL when none */
   PoolCtx freeRWvCompletionParams;
   struct Handle *next;
} Handle;

/* A link's place in its chain, in the link's tail; the list runs top to bottom. */
typedef struct ChainLink {
   DiskLibObject *hdr;          /* the link object */
   struct ChainLink *next;      /* the parent, NULL for the bottom link */
} ChainLink;

typedef struct Chain {
   DiskLibObject hdr;
   ChainLink *chainLinkList;    /* the top link */
   SectorType capacity;
   Bool complete;               /* the bottom link is a root */
} Chain;

typedef struct Link {
   DiskLibObject hdr;
   LinkExtent *linkExtentList;
   SectorType capacity;
   DescriptorInfo *descriptor;  /* owned */
   uint32_t openFlags;
   Bool cidHasChanged;          /* this open already gave the link a new CID */
   DiskLibCipherCtx *cipherCtx; /* one reference; NULL for a plain disk */
   void *blockList;             /* block-list disks only (not built) */
} Link;

typedef struct DiskLinkInfo {
   char *descriptorFileName;
   SectorType capacity;
   uint64_t spaceUsed;
   DiskLibCreateType createType;
   char *parentFileNameHint;
   DiskContentID CID;
   DiskContentID parentCID;
   DiskKeyID keyID;
   int numExtents;
   ExtentInfo **extentInfo;
   DiskLibCipherCtx *cipherCtx;
   Bool isEncrypted;
   Bool hasEncryptedDescriptor;
} DiskLinkInfo;

typedef struct DiskChainInfo {
   int numLinks;
   DiskLinkInfo **linkInfo;     /* top first */
} DiskChainInfo;

/* A request token of combine and clone; it replaces the default piece processing. */
typedef enum TokenType {
   TOKEN_COMBINE = 0,
   TOKEN_CLONE = 2,
} TokenType;

struct Token {
   TokenType type;
   DiskLibError (*Process)(DiskLibObject *chainObj, DiskLibObject *linkObj,
                           DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr,
                           DiskLibDataLocation location, Token *token);
};

/*
 * Sets a database entry of a writable link's descriptor in memory only:
 * the link's next descriptor write stores it with everything else.
 */
void DiskLinkDDBStage(DiskLibObject *linkObj, const char *id, const char *value);
/* Writes the link's descriptor with what was staged; RDONLY for a read-only link. */
DiskLibError DiskLinkDDBCommit(DiskLibObject *linkObj);

/* The link's operation table; the maintenance slots are in diskLinkMaint.cc. */
typedef struct LinkInterface {
   const char *name;
   /* 1 */ DiskLibError (*Open)(const char *fileName, uint32_t diskOpenFlags, int32_t topSize,
                                KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                                DiskLibObject **newLinkObj);
   /* 2 */ DiskLibError (*Close)(DiskLibObject *linkObj);
   /* 3 */ DiskLibError (*ProcessRWv)(DiskLibObject *linkObj, DiskLibObject *chainObj,
                                      DiskLibObject *extentObj, VMIOVec *iov,
                                      CompletionRecord *cr, DiskLibDataLocation location,
                                      Token *token);
   /* 4 */ DiskLibError (*RWv)(DiskLibObject *linkObj, DiskLibObject *chainObj, VMIOVec *iov,
                               CompletionRecord *cr, Token *token, Bool updateCID);
   /* 5 */ DiskLibError (*DoRWv)(DiskLibObject *linkObj, DiskLibObject *chainObj,
                                 DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr);
   /* 6 */ DiskLibError (*IsCreateParamValid)(const DiskLibCreateParam *param);
   /* 7 */ void (*CreateSpaceRequired)(const DiskLibCreateParam *param, SpaceReqNode **srlist,
                                      Bool *fitsOnFileSystem);
   /* 8 */ DiskLibError (*Create)(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                                  void *progressData);
   /* 9 */ DiskLibError (*Grow)(DiskLibObject *linkObj, const DiskLibExtentCreateParam *extents,
                                int numExtents, int adapterType, Bool growExtent,
                                DiskLibProgressFunc progress, void *progressData);
   /* 10 */ void (*Print)(DiskLibObject *linkObj);
   /* 11 */ Bool (*IsAttachPossible)(DiskLibObject *linkObj, DiskLibObject *childLinkObj);
   /* 12 */ DiskLibError (*GetInfo)(DiskLibObject *linkObj, DiskLinkInfo **info);
   /* 13 */ DiskLibError (*SetInfo)(DiskLibObject *linkObj, const DiskLinkInfo *info);
   /* 14 */ void (*FreeInfo)(DiskLinkInfo *info);
   /* 15 */ DiskLibError (*DBGet)(DiskLibObject *linkObj, const char *id, char **value);
   /* 16 */ DiskLibError (*DBSet)(DiskLibObject *linkObj, const char *id, const char *value);
   /* 17 */ DiskLibError (*GetFragmentation)(DiskLibObject *linkObj, uint32_t *numFragmented,
                                             uint32_t *numAllocated);
   /* 18 */ DiskLibError (*Defragment)(DiskLibObject *linkObj, ProgressRecord *progressRecord,
                                       DiskLibCompletionCB cb, void *cbData);
   /* 19 */ DiskLibError (*Shrink)(DiskLibObject *linkObj, DiskLibProgressFunc progressFunc,
                                   void *progressData, DiskLibCompletionCB cb, void *cbData,
                                   int mode);
   /* 20 */ DiskLibError (*Rekey)(DiskLibObject *linkObj, DiskLibObject *chainObj,
                                  DiskLibDataKeys *dataKeys, KeySafeUserRing *newUserRing);
   /* 21 */ DiskLibError (*SetEncDescKeySafe)(DiskLibObject *linkObj, KeySafeUserRing *userRing);
   /* 22 */ Bool (*GetWorkNeeded)(WorkOperation op, DiskLibObject *linkObj, uint64_t *work);
   /* 23 */ char **(*DBEnum)(DiskLibObject *linkObj);
   /* 24: *results gets an ExtentCheckResults list, or stays NULL when nothing was found */
   /* 24 */ DiskLibError (*Check)(DiskLibObject *linkObj, DiskLibConsistencyError *consistencyErr,
                                  void **results);
   /* 25 */ DiskLibError (*Repair)(DiskLibObject *linkObj, void *results);
   /* 26 */ void (*CheckResultsFree)(void *results);
   /* 27 */ Bool (*Wait)(DiskLibObject *linkObj);
   /* 28 */ DiskLibError (*SetPerformanceHint)(DiskLibObject *linkObj,
                                               DiskLibPerformanceHint hint);
   /* 29 */ void (*FlushMetadata)(DiskLibObject *linkObj);
   /* 30 */ DiskLibError (*GetAllocatedSize)(DiskLibObject *linkObj, uint32_t unit,
                                             BitVector *bitmap, SectorType *metadataSize);
} LinkInterface;

extern const LinkInterface linkInterface;

/* The chain's operation table; the maintenance slots are in diskChainMaint.cc. */
typedef struct ChainInterface {
   const char *name;
   /* 1 */ DiskLibError (*Open)(const char *fileName, uint32_t diskOpenFlags, int32_t topSize,
                                KeySafeUserRing *userRing, DiskLibObject **newChainObj);
   /* 2 */ DiskLibError (*Close)(DiskLibObject *chainObj);
   /* 3 */ DiskLibError (*RWv)(DiskLibObject *chainObj, VMIOVec *iov, CompletionRecord *cr);
   /* 4 */ DiskLibError (*ProcessRWv)(DiskLibObject *chainObj, DiskLibObject *linkObj,
                                      DiskLibObject *extentObj, VMIOVec *iov,
                                      CompletionRecord *cr, DiskLibDataLocation location,
                                      Token *token);
   /* 5 */ DiskLibError (*IsCreateParamValid)(const DiskLibCreateParam *param);
   /* 6 */ void (*CreateSpaceRequired)(const DiskLibCreateParam *param, SpaceReqNode **srlist,
                                      Bool *fitsOnFileSystem);
   /* 7 */ DiskLibError (*Create)(const DiskLibCreateParam *param, DiskLibProgressFunc progress,
                                  void *progressData);
   /* 8 */ DiskLibError (*Grow)(DiskLibObject *chainObj, const DiskLibExtentCreateParam *extents,
                                int numExtents, int adapterType, Bool growExtent,
                                DiskLibProgressFunc progress, void *progressData);
   /* 9 */ DiskLibError (*Attach)(DiskLibObject *parentChainObj, DiskLibObject *childChainObj);
   /* 10 */ DiskLibError (*Combine)(DiskLibObject *chainObj, uint32_t linkOffset,
                                    uint32_t numLinksToCombine, int32_t topSize,
                                    DiskLibProgressFunc progressFunc, void *progressData,
                                    DiskLibCompletionCB cb, void *cbData);
   /* 11 */ DiskLibError (*Clone)(DiskLibObject *srcChainObj, DiskLibObject *destChainObj,
                                  DiskLibProgressFunc progressFunc, void *progressData,
                                  DiskLibCompletionCB cb, void *cbData);
   /* 12 */ DiskLibError (*GetInfo)(DiskLibObject *chainObj, DiskChainInfo **info);
   /* 13 */ DiskLibError (*SetInfo)(DiskLibObject *chainObj, const DiskChainInfo *info);
   /* 14 */ void (*FreeInfo)(DiskChainInfo *info);
   /* 15 */ DiskLibError (*DBGet)(DiskLibObject *chainObj, const char *id, char **value,
                                  Bool checkPartial);
   /* 16 */ DiskLibError (*DBSet)(DiskLibObject *chainObj, const char *id, const char *value);
   /* 17 */ DiskLibError (*GetFragmentation)(DiskLibObject *chainObj, uint32_t *percent);
   /* 18 */ DiskLibError (*Defragment)(DiskLibObject *chainObj, DiskLibProgressFunc progressFunc,
                                       void *progressData, DiskLibCompletionCB cb, void *cbData);
   /* 19 */ DiskLibError (*Shrink)(DiskLibObject *chainObj, DiskLibProgressFunc progressFunc,
                                   void *progressData, DiskLibCompletionCB cb, void *cbData,
                                   int mode);
   /* 20: dataKeys NULL collects the parents' keys */
   /* 20 */ DiskLibError (*Rekey)(DiskLibObject *chainObj, DiskLibDataKeys *dataKeys,
                                  KeySafeUserRing *newUserRing);
   /* 21 */ DiskLibError (*SetEncDescKeySafe)(DiskLibObject *chainObj, KeySafeUserRing *userRing);
   /* 22 */ char **(*DBEnum)(DiskLibObject *chainObj);
   /* 23 */ DiskLibError (*Check)(DiskLibObject *chainObj,
                                  DiskLibConsistencyError *consistencyErr, void **results);
   /* 24 */ DiskLibError (*Repair)(DiskLibObject *chainObj, void *results);
   /* 25 */ void (*CheckResultsFree)(void *results);
   /* 26 */ DiskLibError (*Wait)(DiskLibObject *chainObj);
   /* 27 */ DiskLibError (*SetPerformanceHint)(DiskLibObject *chainObj,
                                               DiskLibPerformanceHint hint);
   /* 28 */ void (*FlushMetadata)(DiskLibObject *chainObj);
   /* 29: links linkOffset (0 = top) to linkOffset + numLinks - 1 */
   /* 29 */ DiskLibError (*GetAllocatedSize)(DiskLibObject *chainObj, int linkOffset, int numLinks,
                                             uint32_t unit, BitVector *bitmap,
                                             SectorType *metadataSize);
} ChainInterface;

extern const ChainInterface chainInterface;

/* Link and chain entry points used across files. */
DiskLibError DiskLinkOpen(const char *fileName, uint32_t diskOpenFlags, int32_t topSize,
                          KeySafeUserRing *userRing, DiskLibDataKeys *dataKeys,
                          DiskLibObject **newLinkObj);
DiskLibError DiskLinkClose(DiskLibObject *linkObj);
DiskLibError DiskLinkRWv(DiskLibObject *linkObj, DiskLibObject *chainObj, VMIOVec *iov,
                         CompletionRecord *cr, Token *token, Bool updateCID);
DiskLibError DiskLinkDoRWv(DiskLibObject *linkObj, DiskLibObject *chainObj,
                           DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr);
Bool DiskLinkIsAttachPossible(DiskLibObject *linkObj, DiskLibObject *childLinkObj);
DiskLibError DiskLinkGetInfo(DiskLibObject *linkObj, DiskLinkInfo **info);
void DiskLinkFreeInfo(DiskLinkInfo *info);
void DiskLinkCheckObj(const DiskLibObject *obj);

DiskLibError DiskChainOpen(const char *fileName, uint32_t diskOpenFlags, int32_t topSize,
                           KeySafeUserRing *userRing, DiskLibObject **newChainObj);
DiskLibError DiskChainClose(DiskLibObject *chainObj);
DiskLibError DiskChainProcessRWv(DiskLibObject *chainObj, DiskLibObject *linkObj,
                                 DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr,
                                 DiskLibDataLocation location, Token *token);
void DiskChainCheckObj(const DiskLibObject *obj);
int DiskChainLength(DiskLibObject *chainObj);
/* Logs the chain as a diagram, bottom link first. */
void DiskChainPrint(DiskLibObject *chainObj);
/* Fills the vector's buffers with zeros (the no-data entry is skipped). */
void DiskChainReadZeros(VMIOVec *iov);
/* The default piece processing (no token consulted); frees iov. */
DiskLibError DiskChainProcessWork(DiskLibObject *chainObj, DiskLibObject *linkObj,
                                  DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr,
                                  DiskLibDataLocation location, Token *token);
/*
 * Merges the run of numLinksToCombine links from position linkOffset (0 =
 * top) into its lowest link (topSize unused); copies the whole content of
 * one chain into another.  ASYNC when started, the outcome through cb.
 */
DiskLibError DiskChainCombine(DiskLibObject *chainObj, uint32_t linkOffset,
                              uint32_t numLinksToCombine, int32_t topSize,
                              DiskLibProgressFunc progressFunc, void *progressData,
                              DiskLibCompletionCB cb, void *cbData);
DiskLibError DiskChainClone(DiskLibObject *srcChainObj, DiskLibObject *destChainObj,
                            DiskLibProgressFunc progressFunc, void *progressData,
                            DiskLibCompletionCB cb, void *cbData);

/* Redo logs and combine (diskLibRedo.cc, diskLibSpace.cc). */
typedef struct DiskLibWrapCallbackState {
   DiskLibCompletionCB userCB;
   void *userCBData;
   DiskHandle handle;
} DiskLibWrapCallbackState;
/* Puts the handle's hint back to normal usage, calls the user's cb and frees the state. */
void DiskLibRestoreDiskPolicyCB(void *state, DiskLibError err);
/* NOSPACE whose sub-code is bytes in 64 KiB units, rounded up. */
DiskLibError DiskLibNoSpaceError(uint64_t bytes);
DiskLibError DiskLibSetupChildCrypto(DiskHandle parent, DiskLibCreateParam *cp);
DiskLibError DiskLibPostCreateChild(const char *fileName, DiskLibCreateType type,
                                    DiskHandle parent, KeySafeUserRing *ring);
DiskLibError DiskLibCreateChildUnlink(const DiskLibCreateParam *cp, const char *fileName,
                                      DiskLibError cause);
/* The smallest grain over the extents of links first to last (top-first); last is grain sparse. */
uint32_t DiskLibGetMinGrainSize(const DiskChainInfo *info, int last, int first);

/* Clone and grow (diskLibClone.cc). */
typedef struct CloneProgressState {
   DiskLibProgressFunc progressFunc;
   void *progressData;
   Bool creating;               /* the destination is being created */
   Bool scaled;                 /* creation reported: the copy is the second half */
   uint64_t base;               /* the creation's last maximum */
} CloneProgressState;
/* A DiskLibProgressFunc over a CloneProgressState. */
Bool DiskLibCloneProgress(void *state, uint64_t done, uint64_t total);
DiskLibError DiskLibCloneGrow(DiskHandle source, DiskLibCreateParam *dest,
                              DiskLibProgressFunc progress, void *progressData,
                              Bool trustCapacity);
DiskLibError DiskLibCloneHelper(DiskHandle source, DiskHandle destHandle,
                                DiskLibProgressFunc progress, void *progressData, uint32_t CID);
/* The copy in reads and writes of cloneNumSectors; progress cannot cancel it. */
DiskLibError DiskLibCloneDataSync(DiskHandle source, DiskHandle destHandle,
                                  DiskLibProgressFunc progress, void *progressData,
                                  uint32_t CID, uint64_t capacity);
/* Closes handle in every case. */
DiskLibError DiskLibGrowMonoSparse(DiskHandle handle, int adapterType, uint64_t newCapacity,
                                   uint64_t spaceUsed, const char *fileName,
                                   uint64_t grainSize, KeySafeUserRing *userRing,
                                   DiskLibProgressFunc progress, void *progressData);

/* Frame internals. */
Bool DiskLibIsInitialized(void);
void DiskLibLock(void);
void DiskLibUnlock(void);
Bool DiskLibHandleIsValid(DiskHandle handle);
void DiskLibAddHandleToList(Handle *handle);
void DiskLibRemoveDiskHandle(Handle *handle);
void DiskLibHandleInitPoolCtx(Handle *handle);
void DiskLibHandleRelease(Handle *handle);
void DiskLibTrace(const VMIOVec *iov);
/* The trace level in force: a disk with a cipher context never dumps plaintext. */
int DiskLibEffectiveTraceLevel(Bool encrypted);
/* The request counters (issued, completed). */
void DiskLibGetIOCounts(uint32_t *ioCount, uint32_t *ioReported);

/*
 * File-backed extent kinds: the path of an extent line's file name (name
 * alone when base is empty or name is a full path, else base/name), and
 * opening it with the open flags' access through the unbuffered manager
 * (the simple one with DISKLIB_OPEN_BUFFERED), falling back to the simple
 * one with a warning under logPrefix.  *mgrUsed gets the manager's name.
 */
std::string DiskLibExtentJoinPath(const char *base, const std::string &name);
AIOMgrError DiskLibExtentOpenFile(const char *path, uint32_t diskOpenFlags,
                                  const char *logPrefix, AIOHandle *handle,
                                  const char **mgrUsed);
/* The name a descriptor records for path: its base name when the file lies in dir. */
std::string DiskLibExtentLineName(const char *path, const char *dir);

/*
 * Flat extents as plain files (flatExtent.cc): TRUE when extentObj is a
 * flat extent without a cipher, whose sectors are its file's bytes as they
 * are.  FlatExtentCopy copies numSectors from src's sector srcSector to
 * dst's sector dstSector (each counted within its extent) before it
 * returns, through the AIO layer's copy; both must be such extents.
 */
Bool FlatExtentIsPlainFile(DiskLibObject *extentObj);
DiskLibError FlatExtentCopy(DiskLibObject *dst, SectorType dstSector, DiskLibObject *src,
                            SectorType srcSector, SectorType numSectors);


/*
 * Disk creation (diskLibCreate.cc).  Accessors of the create-type table; a
 * type above CREATETYPE_LAST stops the program.
 */
Bool DiskLibCreateTypeIsLegacy(DiskLibCreateType type);
Bool DiskLibCreateTypeCanBeChild(DiskLibCreateType type);
Bool DiskLibCreateTypeIsGrainSparse(DiskLibCreateType type);
Bool DiskLibCreateTypeCanGrow(DiskLibCreateType type);
Bool DiskLibCreateTypeOwnsExtentFiles(DiskLibCreateType type);
Bool DiskLibCreateTypeIsMonolithic(DiskLibCreateType type);
Bool DiskLibCreateTypeIsPreallocatedFlat(DiskLibCreateType type);
Bool DiskLibCreateTypeIsZolt(DiskLibCreateType type);
Bool DiskLibCreateTypeHasNoContentID(DiskLibCreateType type);

/* Keyword lookups ignore case.  Unknown keywords: CREATETYPE_FIRST and 0 (logged). */
DiskLibCreateType DiskLibStr2CreateType(const char *keyword);
int DiskLibStr2AdapterType(const char *keyword);
/* New strings; an adapter value outside 1 to 4 stops the program. */
char *DiskLibCreateType2Str(DiskLibCreateType type);
char *DiskLibAdapterType2Str(int adapterType);

/*
 * Extent file names from the disk's name, split at the last "." of its
 * final component: name-kind.ext (member -1) or name-kindNNN.ext with
 * NNN = member + 1.  Older-format members: member 0 is the name itself,
 * member N is stem-NN.ext with NN = N + 1 (a name ending in ".REDO" keeps
 * both extensions).  New strings.
 */
char *DiskLibName(const char *name, int member, const char *kind);
char *DiskLibLegacyExtentName(const char *name, int member);

/* "%.1f Gb", "%Ld Mb" or "%Ld Kb" of bytes, for log lines. */
void DiskLibPrintSize(int64_t bytes, char *out, int outSize);
void DiskLibDumpExtentCreateParam(const DiskLibExtentCreateParam *ext);

/*
 * Extent lists of the split types: members of at most the options' member
 * size, numbered after existing ones; the list and its names are allocated.
 */
DiskLibExtentCreateParam *DiskLibCreateMonoFlatCreateParam(const char *fileName, Bool allocate,
                                                           Bool create, uint64_t capacity,
                                                           uint64_t offset);
void DiskLibCreateTwoGbSparseCreateParam(uint64_t capacity, const char *fileName, int existing,
                                         uint64_t grainSize, DiskLibExtentCreateParam **out,
                                         int *count);
void DiskLibCreateTwoGbFlatCreateParam(uint64_t capacity, const char *fileName, int existing,
                                       Bool allocate, DiskLibExtentCreateParam **out,
                                       int *count);
/* The custom form of a split parameter; free with DiskLibFreeCustomExtents. */
void DiskLibCreate2GBSparseCreateParam(const DiskLibCreateParam *param,
                                       DiskLibCreateParam *custom);
void DiskLibCreate2GBFlatCreateParam(const DiskLibCreateParam *param,
                                     DiskLibCreateParam *custom);
/* Frees the names and the list the builders above allocated. */
void DiskLibFreeExtentCreateParams(DiskLibExtentCreateParam *extents, int count);
void DiskLibFreeCustomExtents(DiskLibCreateParam *custom);

/* TRUE when freeBytes hold neededSectors plus the creation safety margin. */
Bool DiskLibSpaceSuffices(int64_t freeBytes, uint64_t neededSectors);
/* TOOBIGFORFS or NOSPACE (with the safety margin) before anything is written. */
DiskLibError DiskLibCheckFreeSpace(const DiskLibCreateParam *custom);
/*
 * Test-only seam: the free bytes of the file system holding a file (negative
 * when unknown) as DiskLibCheckFreeSpace asks them; File_GetFreeSpace.
 */
extern int64_t (*diskLibFreeSpaceQuery)(const char *fileName);
/* The link's check, the free-space check, then the link's creation. */
DiskLibError DiskLibCreateCustom(const DiskLibCreateParam *custom, DiskLibProgressFunc progress,
                                 void *progressData);
/* Builders of each create type; param must be of that type. */
DiskLibError DiskLibCreateMonoSparse(const DiskLibCreateParam *param,
                                     DiskLibProgressFunc progress, void *progressData);
DiskLibError DiskLibCreateMonoFlat(const DiskLibCreateParam *param,
                                   DiskLibProgressFunc progress, void *progressData);
/* Checks the size limits and (root) rounds the capacity in param; NOTSUPPORTED after. */
DiskLibError DiskLibCreateLegacySparse(DiskLibCreateParam *param, DiskLibProgressFunc progress,
                                       void *progressData, Bool isRoot);
DiskLibError DiskLibCreate2GBSparse(const DiskLibCreateParam *param,
                                    DiskLibProgressFunc progress, void *progressData);
DiskLibError DiskLibCreate2GBFlat(const DiskLibCreateParam *param,
                                  DiskLibProgressFunc progress, void *progressData);
/* NOTSUPPORTED in this build. */
DiskLibError DiskLibCreateFullDevice(const DiskLibCreateParam *param, uint64_t capacity,
                                     DiskLibProgressFunc progress, void *progressData);
DiskLibError DiskLibCreatePartitionedDevice(const DiskLibCreateParam *param,
                                            DiskLibProgressFunc progress, void *progressData);
/* A device name that does not fit the kind of cluster disk is INVAL. */
DiskLibError DiskLibCreateZOLT(const DiskLibCreateParam *param, DiskLibExtentType extentType,
                               DiskLibProgressFunc progress, void *progressData);

/* The geometry.* (bios: geometry.bios*) database entries; the first failure. */
DiskLibError DiskLibSetGeometry(DiskHandle disk, const struct DiskGeometry *geo, Bool bios);
/*
 * Reopens a new disk without I/O and writes its create type, a fresh
 * content ID, no parent, its geometries and adapter type, all in one
 * descriptor write; the first failure.
 */
DiskLibError DiskLibPostCreate(const char *fileName, int adapterType, uint64_t capacity,
                               const struct DiskGeometry *physGeo,
                               const struct DiskGeometry *biosGeo, DiskLibCreateType createType,
                               KeySafeUserRing *userRing);

/*
 * Maintenance (diskLinkMaint.cc, diskChainMaint.cc).  A check result of a
 * link is a list of ExtentCheckResults, one node per extent in order; of a
 * chain a list of LinkCheckResults, one node per link, top first.
 */
typedef struct ExtentCheckResults {
   struct ExtentCheckResults *next;
   const ExtentInterface *iface;      /* frees extentPrivate */
   void *extentPrivate;
} ExtentCheckResults;

typedef struct LinkCheckResults {
   struct LinkCheckResults *next;
   void *linkPrivate;                 /* the link's ExtentCheckResults, or NULL */
} LinkCheckResults;

/* A new progress record over work sectors (1 when 0), reporting every thousandth. */
ProgressRecord *DiskLibProgressRecordCreate(uint64_t work, DiskLibProgressFunc progressFunc,
                                            void *progressData);
/* The same, or NULL without a progress function. */
ProgressRecord *DiskLibProgressRecordIfWanted(uint64_t work, DiskLibProgressFunc progressFunc,
                                             void *progressData);
DiskLibError DiskLinkGetFragmentation(DiskLibObject *linkObj, uint32_t *numFragmented,
                                      uint32_t *numAllocated);
DiskLibError DiskLinkDefragment(DiskLibObject *linkObj, ProgressRecord *progressRecord,
                                DiskLibCompletionCB cb, void *cbData);
DiskLibError DiskLinkShrink(DiskLibObject *linkObj, DiskLibProgressFunc progressFunc,
                            void *progressData, DiskLibCompletionCB cb, void *cbData, int mode);
DiskLibError DiskLinkRekey(DiskLibObject *linkObj, DiskLibObject *chainObj,
                           DiskLibDataKeys *dataKeys, KeySafeUserRing *newUserRing);
DiskLibError DiskLinkSetEncDescKeySafe(DiskLibObject *linkObj, KeySafeUserRing *userRing);
Bool DiskLinkGetWorkNeeded(WorkOperation op, DiskLibObject *linkObj, uint64_t *work);
DiskLibError DiskLinkCheck(DiskLibObject *linkObj, DiskLibConsistencyError *consistencyErr,
                           void **results);
DiskLibError DiskLinkRepair(DiskLibObject *linkObj, void *results);
void DiskLinkCheckResultsFree(void *results);
DiskLibError DiskLinkGetAllocatedSize(DiskLibObject *linkObj, uint32_t unit, BitVector *bitmap,
                                      SectorType *metadataSize);

/* OP_DEFRAGMENT and OP_CHECK sum the links' work; OP_CLONE is the capacity. */
Bool DiskChainGetWorkNeeded(WorkOperation op, DiskLibObject *chainObj, uint64_t *work);
DiskLibError DiskChainGetFragmentation(DiskLibObject *chainObj, uint32_t *percent);
DiskLibError DiskChainDefragment(DiskLibObject *chainObj, DiskLibProgressFunc progressFunc,
                                 void *progressData, DiskLibCompletionCB cb, void *cbData);
DiskLibError DiskChainShrink(DiskLibObject *chainObj, DiskLibProgressFunc progressFunc,
                             void *progressData, DiskLibCompletionCB cb, void *cbData, int mode);
DiskLibError DiskChainRekey(DiskLibObject *chainObj, DiskLibDataKeys *dataKeys,
                            KeySafeUserRing *newUserRing);
DiskLibError DiskChainSetEncDescKeySafe(DiskLibObject *chainObj, KeySafeUserRing *userRing);
DiskLibError DiskChainCheck(DiskLibObject *chainObj, DiskLibConsistencyError *consistencyErr,
                            void **results);
DiskLibError DiskChainRepair(DiskLibObject *chainObj, void *results);
void DiskChainCheckResultsFree(void *results);
DiskLibError DiskChainGetAllocatedSize(DiskLibObject *chainObj, int linkOffset, int numLinks,
                                       uint32_t unit, BitVector *bitmap,
                                       SectorType *metadataSize);

/* A new extent information record naming a copy of fileName. */
ExtentInfo *DiskLibExtentNewInfo(const char *fileName, SectorType length, uint64_t spaceUsed,
                                 DiskLibExtentType type);
/* An extent's SetInfo: *fileName becomes a copy of info's name. */
void DiskLibExtentTakeInfoName(char **fileName, const ExtentInfo *info);

#endif
