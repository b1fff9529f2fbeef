/*
 * The library's tuning options: the compiled-in defaults and the live
 * record.  The live record starts as the defaults, so the extents read
 * sound values even before anything loads the configuration.
 */
#include "disklib/diskLib.h"

#define DISKLIB_OPTIONS_DEFAULTS                                        \
   {                                                                    \
      128,                          /* flatAllocWriteSize */            \
      8192,                         /* createSpaceSafetyMargin */       \
      20,                           /* defaultEmbeddedDescSize */       \
      0x3FF800,                     /* twoGBSparseExtentSize */         \
      0x3FFE00,                     /* twoGBFlatExtentSize */           \
      512,                          /* defaultGTEsPerGT */              \
      DIRECT_MAPPED,                /* gtCacheMode */                   \
      0,                            /* gtCacheSize */                   \
      (char *)"Simple",             /* defaultSimpleAioMgr */           \
      (char *)"Unbuf",              /* defaultUnbufAioMgr */            \
      (char *)".dfgshkgrw-tmp",     /* tmpShrinkDefragExtension */      \
      (char *)".",                  /* altShrinkDefragDirectory */      \
      TRUE,                         /* diskLocking */                   \
      TRUE,                         /* redundantGrainMetadata */        \
      64,                           /* maxUnsyncedWrites */             \
      FALSE,                        /* disableSparseChecker */          \
      FALSE,                        /* ignorePermissions */             \
      0,                            /* traceLevel */                    \
      8,                            /* dataCachePageSize */             \
      0,                            /* dataCacheMinReadAheadSize */     \
      512,                          /* dataCacheMaxReadAheadSize */     \
      0,                            /* dataCacheMaxSeqRA */             \
      4,                            /* dataCacheMaxRABusyCnt */         \
      1,                            /* dataCacheUseExtraRA */           \
      8,                            /* dataCacheSeqThreshold */         \
      2048,                         /* dataCacheMaxSize */              \
      10000,                        /* dataCacheUpdateFrequency */      \
      1,                            /* bufferedMigrate */               \
      DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE, /* gtWritePolicy */       \
      DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE, /* rgtWritePolicy */      \
      5,                            /* maxChangesBeforeFlush */         \
      DISKLIB_WRITE_METADATA_ON_FLUSH, /* bigJobGTWritePolicy */        \
      DISKLIB_WRITE_METADATA_ON_FLUSH, /* bigJobRGTWritePolicy */       \
      1000,                         /* bigJobMaxChangesBeforeFlush */   \
      1000,                         /* bigJobMaxDirtyGTEs */            \
      TRUE,                         /* grainCoalescing */               \
      10,                           /* maxNumGrainsCoalesced */         \
      32,                           /* sparseRFPWriteSizeThreshold */   \
      128,                          /* cloneNumSectors */               \
      (char *)"AES-128",            /* defaultCipherName */             \
      0,                            /* sparseSplitStress */             \
      TRUE,                         /* legacyCheckerTolerateHoles */    \
      128,                          /* redoGrainSize */                 \
      FALSE,                        /* sparseOpenForceCheck */          \
   }

const DiskLibMiscOptions defaultDiskLibMiscOptions = DISKLIB_OPTIONS_DEFAULTS;
DiskLibMiscOptions diskLibMiscOptions = DISKLIB_OPTIONS_DEFAULTS;
