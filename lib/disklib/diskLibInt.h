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
   struct DataCache *dataCache; /* unused until the data cache is built */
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
 * The link's operation table.  The maintenance slots 17-22, 24-26 and 30
 * answer DISKLIBERR_NOTSUPPORTED in
 * this build; their shapes are fixed by the generic signature until they are
 * built.
 */
typedef DiskLibError (*DiskLibNotBuiltOp)(DiskLibObject *obj, ...);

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
   /* 17-22 */ DiskLibNotBuiltOp GetFragmentation, Defragment, Shrink, Rekey,
                                 SetEncDescKeySafe, GetWorkNeeded;
   /* 23 */ char **(*DBEnum)(DiskLibObject *linkObj);
   /* 24-26 */ DiskLibNotBuiltOp Check, Repair, CheckResultsFree;
   /* 27 */ Bool (*Wait)(DiskLibObject *linkObj);
   /* 28 */ DiskLibError (*SetPerformanceHint)(DiskLibObject *linkObj,
                                               DiskLibPerformanceHint hint);
   /* 29 */ void (*FlushMetadata)(DiskLibObject *linkObj);
   /* 30 */ DiskLibNotBuiltOp GetAllocatedSize;
} LinkInterface;

extern const LinkInterface linkInterface;

/* The chain's operation table; slots 5-8, 10, 11, 17-21 and 23-25, 29 answer NOTSUPPORTED. */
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
   /* 5-8 */ DiskLibNotBuiltOp IsCreateParamValid, CreateSpaceRequired, Create, Grow;
   /* 9 */ DiskLibError (*Attach)(DiskLibObject *parentChainObj, DiskLibObject *childChainObj);
   /* 10, 11 */ DiskLibNotBuiltOp Combine, Clone;
   /* 12 */ DiskLibError (*GetInfo)(DiskLibObject *chainObj, DiskChainInfo **info);
   /* 13 */ DiskLibError (*SetInfo)(DiskLibObject *chainObj, const DiskChainInfo *info);
   /* 14 */ void (*FreeInfo)(DiskChainInfo *info);
   /* 15 */ DiskLibError (*DBGet)(DiskLibObject *chainObj, const char *id, char **value,
                                  Bool checkPartial);
   /* 16 */ DiskLibError (*DBSet)(DiskLibObject *chainObj, const char *id, const char *value);
   /* 17-21 */ DiskLibNotBuiltOp GetFragmentation, Defragment, Shrink, Rekey,
                                 SetEncDescKeySafe;
   /* 22 */ char **(*DBEnum)(DiskLibObject *chainObj);
   /* 23-25 */ DiskLibNotBuiltOp Check, Repair, CheckResultsFree;
   /* 26 */ DiskLibError (*Wait)(DiskLibObject *chainObj);
   /* 27 */ DiskLibError (*SetPerformanceHint)(DiskLibObject *chainObj,
                                               DiskLibPerformanceHint hint);
   /* 28 */ void (*FlushMetadata)(DiskLibObject *chainObj);
   /* 29 */ DiskLibNotBuiltOp GetAllocatedSize;
} ChainInterface;

extern const ChainInterface chainInterface;

/* The slot filler for operations not built yet. */
DiskLibError DiskLibNotBuilt(DiskLibObject *obj, ...);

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
 * content ID, no parent, its geometries and adapter type; the first failure.
 */
DiskLibError DiskLibPostCreate(const char *fileName, int adapterType, uint64_t capacity,
                               const struct DiskGeometry *physGeo,
                               const struct DiskGeometry *biosGeo, DiskLibCreateType createType,
                               KeySafeUserRing *userRing);

#endif
