/*
 * The provider's start-up declaration for tests and benchmarks (see
 * providerDecl.h).
 */
#include "providerDecl.h"

#include "tarnschema/vmSchema.h"
#include "tarnschema/vmhsSchema.h"

TarnRet
SchemaDeclareProvider(TarnDb *db, int *level)
{
   const TarnSchemaDeclOps *ops = TarnSchemaSetDeclOps(nullptr);
   TarnSchemaSetDeclOps(ops);
   _TarnDeclBlock b;
   TarnRet ret = TarnSchema_InitDeclBlock(&b, db, "/", 1);
   if (ret < 0) {
      return ret;
   }
   VmhsSchema_DeclUser(&b);
   VmhsSchema_DeclAppDataHost(&b);
   VmSchema_DeclVMHS(&b);
   *level = b.level;
   if (b.ret < 0) {
      return b.ret;
   }
   const char *nodes[][2] = {{"/", "appdata"}, {"/appdata/", "Qarsen"}, {"/appdata/Qarsen/", "vmhs"}};
   for (auto &n : nodes) {
      ret = ops->error(__FILE__, __LINE__, ops->tuple(db, n[0], n[1], 1, TARN_TYPE_NONE, nullptr));
      if (ret < 0) {
         return ret;
      }
   }
   ret = TarnSchema_InitDeclBlock(&b, db, "/appdata/Qarsen/vmhs/", 1);
   if (ret < 0) {
      return ret;
   }
   VmSchema_DeclVMHS(&b);
   *level = b.level;
   return b.ret;
}
