/* What the list manager reads of a VM and of the host, declared in a test's database. */
#ifndef QARSEN_VMLISTMGR_TESTS_MANAGERSCHEMA_H
#define QARSEN_VMLISTMGR_TESTS_MANAGERSCHEMA_H

#include <string.h>

#include "tarn/tarn.h"
#include "tarn/tarnDb.h"

namespace vmlistmgrtest {

/* nullptr once every row is declared, else the path that could not be. */
inline const char *
DeclareManagerSchema(TarnDb *db)
{
   static const struct {
      const char *path;
      TarnDataType type;
   } kRows[] = {{"/vm/", TARN_TYPE_NONE}, {"/vm/#/", TARN_TYPE_NONE},
                {"/vm/#/cfgPath/", TARN_TYPE_STR}, {"/vm/#/ryx/", TARN_TYPE_NONE},
                {"/vm/#/ryx/cfgState/", TARN_TYPE_NONE},
                {"/vm/#/ryx/cfgState/val/", TARN_TYPE_NONE},
                {"/vm/#/ryx/cfgState/val/guestOS/", TARN_TYPE_STR},
                {"/host/", TARN_TYPE_NONE}, {"/host/cfgLimits/", TARN_TYPE_NONE},
                {"/host/cfgLimits/guest/", TARN_TYPE_NONE},
                {"/host/cfgLimits/guest/#/", TARN_TYPE_NONE},
                {"/host/cfgLimits/guest/#/key/", TARN_TYPE_STR},
                {"/host/cfgLimits/guest/#/name/", TARN_TYPE_STR}};
   for (const auto &r : kRows) {
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
      si.dataType = r.type;
      if (Tarn_AddSchema(db, r.path, &si) < 0) {
         return r.path;
      }
   }
   return nullptr;
}

}  // namespace vmlistmgrtest

#endif
