/*
 * Consistency checker and repair of sparse extents with a sparse header.
 *
 * SparseChecker_Check reads the header, both directories and every table
 * entry with its redundant twin, and classifies each pair; it never writes.
 * It reports through the caller's DiskLibConsistencyError (flags are only
 * ever set) and hands back a SparseCheckState with what a repair would do.
 * SparseChecker_Repair carries such a state out, writing straight to the
 * file in a fixed order: excess bytes, directories, unused redundant
 * tables, entry resolutions, then orphaned grains (tail grains move into
 * the holes and the file is cut).  Findings without a defined repair make
 * the state unrepairable; it must then not be repaired.
 *
 * Both assume the standard placement of the tables (see sparseUtil.h) and
 * run synchronously with the extent open and idle.
 */
#ifndef QARSEN_DISKLIB_SPARSECHECKER_H
#define QARSEN_DISKLIB_SPARSECHECKER_H

#include <stdint.h>

#include "disklib/diskLib.h"
#include "disklib/sparseExtent.h"
#include "misc/bitvector.h"

/* Entry classes, in the order they are tested. */
typedef enum GTEClass {
   GTECLASS_G = 0,   /* a good grain */
   GTECLASS_Z = 1,   /* 0 or the zeroed marker */
   GTECLASS_E = 2,   /* at or past the end of the file */
   GTECLASS_D = 3,   /* a grain referenced more than once */
   GTECLASS_X = 4,   /* not a grain start, or inside the metadata */
} GTEClass;

/* 6 x class(GTE) + class(RGTE); column 5: same class, different values. */
typedef enum GTECompareResult {
   GTECOMPARE_GG = 0, GTECOMPARE_GZ, GTECOMPARE_GE, GTECOMPARE_GD, GTECOMPARE_GX,
   GTECOMPARE_GG2,
   GTECOMPARE_ZG, GTECOMPARE_ZZ, GTECOMPARE_ZE, GTECOMPARE_ZD, GTECOMPARE_ZX,
   GTECOMPARE_INVALID,
   GTECOMPARE_EG, GTECOMPARE_EZ, GTECOMPARE_EE, GTECOMPARE_ED, GTECOMPARE_EX,
   GTECOMPARE_EE2,
   GTECOMPARE_DG, GTECOMPARE_DZ, GTECOMPARE_DE, GTECOMPARE_DD, GTECOMPARE_DX,
   GTECOMPARE_DD2,
   GTECOMPARE_XG, GTECOMPARE_XZ, GTECOMPARE_XE, GTECOMPARE_XD, GTECOMPARE_XX,
   GTECOMPARE_XX2,
   GTECOMPARE_SAFETYCHECK
} GTECompareResult;

const char *SparseChecker_CompareName(GTECompareResult r);

static inline GTEClass
SparseCheckerGTEClass(GTECompareResult r)
{
   return (GTEClass)(r / 6);
}

static inline GTEClass
SparseCheckerRGTEClass(GTECompareResult r)
{
   return r % 6 == 5 ? (GTEClass)(r / 6) : (GTEClass)(r % 6);
}

typedef struct ResolutionNode {
   uint32_t gdIndex;
   uint32_t gtIndex;
   uint32_t newValue;
   struct ResolutionNode *next;
} ResolutionNode;

typedef struct OrphanNode {
   uint32_t grainNr;
   struct OrphanNode *next;
} OrphanNode;

typedef struct DuplicateNode {
   uint32_t gdIndex;
   uint32_t gtIndex;
   uint32_t gte;
   uint32_t rgte;
   Bool isDupGTE;             /* the shared grain is the GTE's (else the RGTE's) */
   uint32_t resolvePriority;  /* lower wins */
   GTECompareResult cmpResult;
   struct DuplicateNode *next;
} DuplicateNode;

typedef struct CorruptNode {
   uint32_t gdIndex;
   uint32_t gtIndex;
   Bool lowHoleMatchProbability;
   struct CorruptNode *next;
} CorruptNode;

typedef struct SparseCheckState {
   uint64_t bytesToTruncate;          /* excess bytes at the end of the file */
   Bool invalidCapacity;
   Bool invalidGrainSize;
   Bool invalidDescOffsetOrSize;
   Bool invalidNumGTEsPerGT;
   Bool invalidRGDOffset;
   Bool invalidGDOffset;
   Bool invalidNewline;
   Bool invalidOverHead;              /* grains would start past the end of the file */
   Bool gdErrors;                     /* some GDE or RGDE is not at its standard value */
   ResolutionNode *resolutionList;    /* newest first */
   Bool rgtNotZero;                   /* no redundancy, yet some RGTE is set */
   int32_t numOrphansToDelete;
   DiskLibConsistencyError *cErr;     /* the caller's, during the check only */
   Bitmap *presentBM;
   Bitmap *duplicateBM;
   OrphanNode *orphanList;            /* ascending grain order */
   OrphanNode *orphanListTail;
   int32_t numOrphans;
   int32_t numDupLists;
   uint32_t *dupListGrainNr;
   DuplicateNode **dupLists;          /* one per shared grain, by ascending priority */
   CorruptNode *corruptList;          /* newest first */
   Bool unrepairable;                 /* a finding without a defined repair */
   Bool dumped;                       /* the metadata dump is written once per check */
} SparseCheckState;

typedef DiskLibError (*SparseCheckerCompareHandler)(SparseExtent *extent,
                                                    SparseCheckState *state,
                                                    uint32_t gdIndex, uint32_t gtIndex,
                                                    uint32_t gte, uint32_t rgte,
                                                    GTECompareResult r);

/*
 * Checks the extent; *extentPrivate receives a state when there is
 * something to repair or report, and stays NULL otherwise.
 */
DiskLibError SparseChecker_Check(SparseExtent *extent, DiskLibConsistencyError *consistencyErr,
                                 void **extentPrivate);
/* Carries out a state whose check left unrepairable clear. */
DiskLibError SparseChecker_Repair(SparseExtent *extent, void *extentPrivate);
/* Frees a state with every list it holds; NULL is ignored. */
void SparseChecker_CheckResultsFree(void *extentPrivate);

/* Steps, shared between the check and the repair. */
Bool SparseCheckerAnalyzeHeader(SparseExtent *extent, SparseCheckState *state);
DiskLibError SparseCheckerAnalyzeGDs(SparseExtent *extent, SparseCheckState *state);
GTEClass SparseCheckerClassify(const SparseExtent *extent, const Bitmap *dupBM, uint32_t v);
GTECompareResult SparseCheckerCompareGTEtoRGTE(const SparseExtent *extent, const Bitmap *dupBM,
                                               uint32_t gte, uint32_t rgte);
DiskLibError SparseCheckerProcessGTECompare(SparseExtent *extent, SparseCheckState *state,
                                            SparseCheckerCompareHandler handler);
DiskLibError SparseCheckerCompareHandlerClassify(SparseExtent *extent, SparseCheckState *state,
                                                 uint32_t gdIndex, uint32_t gtIndex,
                                                 uint32_t gte, uint32_t rgte,
                                                 GTECompareResult r);
void SparseCheckerResolveDuplicates(SparseExtent *extent, SparseCheckState *state);
void SparseCheckerResolveOrphans(SparseExtent *extent, SparseCheckState *state);
GTECompareResult SparseCheckerD2X(GTECompareResult r, Bool isDupGTE);
GTECompareResult SparseCheckerD2G(GTECompareResult r, Bool isDupGTE);
/* Marks the state unrepairable and dumps the metadata (once per check). */
void SparseCheckerGiveUp(SparseExtent *extent, SparseCheckState *state);

#endif
