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

namespace vmcfgtest {

class VmCfgTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      const char *base = getenv("TMPDIR");
      dirBuf_ = std::string(base != NULL && *base != '\0' ? base : "/tmp") + "/vmcfgXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(&dirBuf_[0]));
      dir_ = dirBuf_;
      ASSERT_EQ(0, Tarn_AllocDb(&db_));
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
      ASSERT_EQ(0, Tarn_AllocCtx(db_, &ctx_));
      ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/"));
   }

   void TearDown() override
   {
      if (ctx_ != nullptr) {
         Tarn_FreeCtx(ctx_);
      }
      if (db_ != nullptr) {
         Tarn_ReleaseDb(db_);
      }
      std::string cmd = "rm -rf '" + dir_ + "'";
      if (!dir_.empty()) {
         (void)!system(cmd.c_str());
      }
      Msg_Reset(FALSE);
   }

   std::string File(const std::string &name, const std::string &text)
   {
      std::string p = dir_ + "/" + name;
      std::ofstream(p) << text;
      return p;
   }

   static std::string Read(const std::string &p)
   {
      std::ifstream f(p);
      std::stringstream ss;
      ss << f.rdbuf();
      return ss.str();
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

   TarnRet Update(const std::string &p, Bool mustLoad = TRUE, char **errMsg = nullptr)
   {
      return TarnVmCfg_UpdateConfigFileEx(ctx_, p.c_str(), mustLoad, nullptr, nullptr, "/t/cfg",
                                          nullptr, cfgVersion_, hwVersion_, errMsg);
   }

   std::string Get(const std::string &path)
   {
      char *v = nullptr;
      TarnRet ret = Tarn_AllocGet(ctx_, nullptr, path.c_str(), &v);
      std::string s = ret < 0 ? "<err " + std::to_string(ret) + ">" : v != nullptr ? v : "";
      free(v);
      return s;
   }

   bool IsSet(const std::string &path) { return Tarn_IsSet(ctx_, path.c_str()) == 0; }

   int32_t cfgVersion_ = 8;
   int32_t hwVersion_ = 4;
   std::string dirBuf_;
   std::string dir_;
   TarnDb *db_ = nullptr;
   TarnCtx *ctx_ = nullptr;
};

}

#endif
