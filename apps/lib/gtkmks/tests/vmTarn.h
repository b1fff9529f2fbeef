/* A Tarn database with the VM tree, for tests that need a VM's mks/ node without its display side. */
#ifndef QARSEN_GTKMKS_TESTS_VMTARN_H
#define QARSEN_GTKMKS_TESTS_VMTARN_H

#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"

namespace mkstest {

/* *db gets the VM tree, *ctx a context at /vm/#1/mks/; false on any failure. */
inline bool NewVMTarn(TarnDb **db, TarnCtx **ctx)
{
   _TarnDeclBlock b;
   if (Tarn_AllocDb(db) != 0 || TarnSchema_InitDeclBlock(&b, *db, "/", 1) < 0) {
      return false;
   }
   VmSchema_DeclVMHS(&b);
   return b.ret >= 0 && Tarn_AllocCtx(*db, ctx) == 0 && Tarn_SetCurrentPath(*ctx, "/vm/#1/mks/") == 0;
}

}  // namespace mkstest

#endif
