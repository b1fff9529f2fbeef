/*
 * A database with one VM configuration tree at /t/cfg/ and one raw list at
 * /t/raw/, a context on it, and a fresh directory for .ryx files.
 */
#ifndef QARSEN_TARNVMCFG_TESTS_VMCFGFIXTURE_H
#define QARSEN_TARNVMCFG_TESTS_VMCFGFIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/msg.h"

#include "tarnDbFixture.h"

namespace vmcfgtest {

/* Builds the tree that the VM configuration tests work on and wraps load and update of a .ryx
   file. SetUp declares /t/cfg/ and /t/raw/ with their schemas and then opens the context. Load
   fills both trees and keeps the two versions it got back, and Update hands those versions on, so
   a test normally calls Load first; without it the initial 8 and 4 are used. */
class VmCfgTest : public tarndbtest::TarnDbTest {
protected:
   void SetUp() override
   {
      /* A failed ASSERT leaves just the function it stands in, so the wrapper is what makes SetUp
         stop too. */
      ASSERT_NO_FATAL_FAILURE(MakeDirAndDb("vmcfg"));
      ASSERT_GE(_TarndeclTuple(db_, "/", "t", 1, TARN_TYPE_NONE, NULL), 0);
      ASSERT_GE(_TarndeclTuple(db_, "/t/", "cfg", 1, TARN_TYPE_NONE, NULL), 0);
      ASSERT_GE(_TarndeclTuple(db_, "/t/", "raw", 1, TARN_TYPE_NONE, NULL), 0);
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, "/t/cfg/", 1));
      VmSchema_DeclCfg(&b);
      ASSERT_GE(b.ret, 0);
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, "/t/raw/", 1));
      VmSchema_DeclRawCfg(&b);
      ASSERT_GE(b.ret, 0);
      ASSERT_NO_FATAL_FAILURE(OpenCtx());
   }

   TarnRet Load(const std::string &p, int32_t *cfgVersion = nullptr, int32_t *hwVersion = nullptr,
                char **errMsg = nullptr)
   {
      /* Kept for the next update, as the host services keep them in ryx/. */
      TarnRet ret = TarnVmCfg_LoadConfigFileEx(ctx_, p.c_str(), nullptr, nullptr, "/t/cfg",
                                               "/t/raw", &cfgVersion_, &hwVersion_, errMsg);
      if (cfgVersion != nullptr) {
         *cfgVersion = cfgVersion_;
      }
      if (hwVersion != nullptr) {
         *hwVersion = hwVersion_;
      }
      return ret;
   }

   /* Passes null for the raw path, so changes a test makes below /t/raw are not given to this
      update. */
   TarnRet Update(const std::string &p, Bool mustLoad = TRUE, char **errMsg = nullptr)
   {
      return TarnVmCfg_UpdateConfigFileEx(ctx_, p.c_str(), mustLoad, nullptr, nullptr, "/t/cfg",
                                          nullptr, cfgVersion_, hwVersion_, errMsg);
   }

   int32_t cfgVersion_ = 8;
   int32_t hwVersion_ = 4;
};

}

#endif
