/*
 * Library families mod_tarn.so exports for the other modules of the HTTP
 * server although nothing in the module calls them: one reference into
 * each of their files links that file into the module, where the version
 * script exports it.
 */
#include "file/filePoll.h"
#include "misc/fmtconv.h"
#include "misc/rateconv.h"
#include "rbtree/rbtVoidPtr.h"
#include "tarn/rbtpfp.h"
#include "tarn/tarnStats.h"
#include "tarnvmcfg/tarnVmImage.h"

__attribute__((used)) static const void *const kExportedLibraries[] = {
   (const void *)File_PollInit,
   (const void *)RbtInt32_AllocTree,
   (const void *)RbtVoidPtr_AllocTree,
   (const void *)TarnStats_DeclCounter,
   (const void *)TarnVmCfg_AbstractVmImage,
   (const void *)FmtConv_GlibcToGlibc,
   (const void *)RateConv_ComputeParams,
};
