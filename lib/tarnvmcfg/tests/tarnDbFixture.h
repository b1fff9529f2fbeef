/*
 * The base of this module's database fixtures: a fresh scratch directory,
 * the database and context a test declares its tree in, and the file and
 * node helpers every fixture uses.  Everything is released after the test.
 */
#ifndef QARSEN_TARNVMCFG_TESTS_TARNDBFIXTURE_H
#define QARSEN_TARNVMCFG_TESTS_TARNDBFIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "user/msg.h"

namespace tarndbtest {

class TarnDbTest : public ::testing::Test {
protected:
   /* The scratch directory (named after tag) and an empty database. */
   void MakeDirAndDb(const char *tag)
   {
      const char *base = getenv("TMPDIR");
      std::string dir = std::string(base != NULL && *base != '\0' ? base : "/tmp") + "/" + tag +
                        "XXXXXX";
      ASSERT_NE(nullptr, mkdtemp(&dir[0]));
      dir_ = dir;
      ASSERT_EQ(0, Tarn_AllocDb(&db_));
   }

   /* The context, at the root, once the tree is declared. */
   void OpenCtx()
   {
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
      if (!dir_.empty()) {
         std::string cmd = "rm -rf '" + dir_ + "'";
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

   std::string Get(const std::string &path)
   {
      char *v = nullptr;
      TarnRet ret = Tarn_AllocGet(ctx_, nullptr, path.c_str(), &v);
      std::string s = ret < 0 ? "<err " + std::to_string(ret) + ">" : v != nullptr ? v : "";
      free(v);
      return s;
   }

   bool IsSet(const std::string &path) { return Tarn_IsSet(ctx_, path.c_str()) == 0; }

   std::string dir_;
   TarnDb *db_ = nullptr;
   TarnCtx *ctx_ = nullptr;
};

}

#endif
