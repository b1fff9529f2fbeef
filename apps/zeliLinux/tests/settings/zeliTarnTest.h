/*
 * A database of its own for the procedural Tarn helpers' tests: the host
 * services' trees (user preferences, /host2/#/, /vm/#/) and the console's
 * application state, with one plain context on it.  Nothing is mounted;
 * a test writes the host and VM keys it needs itself.
 */
#ifndef QARSEN_ZELILINUX_TESTS_ZELITARNTEST_H
#define QARSEN_ZELILINUX_TESTS_ZELITARNTEST_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tarn/tarn.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"

namespace zelitarntest {

const char kHost[] = "/host2/#1/";
const char kVM[] = "/vm/#1/";
/* The VM's configuration values, as the device routines see a VM val/ path. */
const char kVal[] = "/vm/#1/ryx/cfgState/val/";

struct TarnDbTest : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;

   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      int level = 0;
      ASSERT_EQ(VmhsSchema_DeclProvider(db, &level), 0);
      ASSERT_EQ(_TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr), 0);
      ASSERT_EQ(_TarndeclTuple(db, "/appdata/Qarsen/zeli/", "currentHost", 1, TARN_TYPE_STR, nullptr), 0);
      ASSERT_EQ(_TarndeclTuple(db, "/appdata/Qarsen/zeli/", "localHost", 1, TARN_TYPE_STR, nullptr), 0);
      ASSERT_EQ(_TarndeclTuple(db, "/appdata/Qarsen/zeli/", "mode", 1, TARN_TYPE_STR, "console"), 0);
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   }
   void TearDown() override
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }

   void Set(const std::string &path, const std::string &value)
   {
      ASSERT_EQ(Tarn_Set(ctx, path.c_str(), value.c_str()), 0) << path << " = " << value;
   }
   void Set(const std::vector<std::pair<std::string, std::string>> &rows)
   {
      for (const auto &r : rows) {
         Set(r.first, r.second);
      }
   }
   /* The value, "<unset>" for a key that only has its default, "<code>" for an error. */
   std::string Get(const std::string &path)
   {
      char buf[1024] = "";
      TarnRet r = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : r == 1 ? "<unset>" : std::string(buf);
   }

   /* The current host, on a given OS ("" leaves it unset). */
   void CurrentHost(const std::string &os = "linux")
   {
      Set("/appdata/Qarsen/zeli/currentHost/", kHost);
      if (!os.empty()) {
         Set(std::string(kHost) + "info/os/type/", os);
      }
   }
};

} // namespace zelitarntest

#endif
