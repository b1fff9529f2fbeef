/*
 * One round of the policy file and the path-rule policy on arbitrary text:
 * the text is read as a policy file into a database, a policy reads the
 * rules, and users and paths taken from the same text are decided.  Shared
 * by the libFuzzer target and the seeded-mutation unit test.
 */
#ifndef QARSEN_TARNSECURE_TESTS_POLICYFUZZBODY_H
#define QARSEN_TARNSECURE_TESTS_POLICYFUZZBODY_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnsecure/tarnStdSecPolicy.h"
#include "user/log.h"

struct TarnSecPolicyFuzzDb {
   TarnDb *db = nullptr;
   TarnCtx *priv = nullptr;

   TarnSecPolicyFuzzDb()
   {
      Log_SetQuietWarnings(TRUE);
      if (Tarn_AllocDb(&db) != TARN_S_OK) {
         return;
      }
      _TarnDeclBlock b;
      TarnSchema_InitDeclBlock(&b, db, "/", 1);
      VmSchema_DeclVMHS(&b);
      if (b.ret < 0 || Tarn_AllocCtx(db, &priv) != TARN_S_OK) {
         priv = nullptr;
         return;
      }
      Tarn_SetCtxParam(priv, TARN_P_PRIV, 1);
   }
};

static inline void
TarnSecPolicyFuzzOne(const uint8_t *data, size_t size)
{
   static TarnSecPolicyFuzzDb fdb;
   if (fdb.priv == nullptr || size == 0) {
      return;
   }
   Tarn_Unset(fdb.priv, "/access/");
   FILE *f = fmemopen((void *)data, size, "r");
   if (f == nullptr) {
      return;
   }
   Tarn_BeginTransaction(fdb.priv);
   TarnStdSecPolicy_ParseSecPolicyFile(fdb.priv, f, "/access/");
   Tarn_EndTransaction(fdb.priv, TRUE);
   fclose(f);
   Tarn_SetCurrentPath(fdb.priv, "/");

   TarnStdSecPolicy *policy = TarnStdSecPolicy_AllocStdSecPolicy(fdb.db, "U:fuzz");
   if (policy == nullptr) {
      return;
   }
   policy->_vtbl.AddRef(&policy->_vtbl);
   TarnStdSecPolicy_AddSubPolicy(policy, "/access/");
   TarnStdSecPolicy_AddMountPt(policy, "/access/", "/", "/");

   /* Every line of the input serves as a user name and as a path. */
   std::string text((const char *)data, size);
   std::vector<std::string> names = {"", "/", "/access/", "U:fuzz"};
   for (size_t pos = 0; pos < text.size() && names.size() < 64;) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) {
         end = text.size();
      }
      names.push_back(text.substr(pos, end - pos).c_str());
      pos = end + 1;
   }
   for (const std::string &user : names) {
      for (const std::string &path : names) {
         for (int action = 0; action < 3; action++) {
            TarnSecId subj = 0;
            TarnSecId obj = 0;
            policy->_vtbl.GetSecAccess(&policy->_vtbl, user.c_str(), path.c_str(),
                                       (TarnAction)action, nullptr, &subj, &obj);
            policy->_vtbl.GetSecAccess(&policy->_vtbl, user.c_str(), path.c_str(),
                                       (TarnAction)action, nullptr, &subj, &obj);
         }
      }
   }
   policy->_vtbl.Release(&policy->_vtbl);
}

#endif
