/*
 * The X authority records a screen publishes, from authority files made by
 * xauth: both kinds with the best first, duplicates, other displays' records
 * left out, no file at all; the data bytes against xauth's own listing.
 * The records are read where the display side reads them: the VM's mks/
 * node of a database with the VM tree (no X server is needed).
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "../../../../tests/peers/seedMutation.h"
#include "gtkmks/xauthTarn.h"
#include "gtkmks/xauthTarnInt.h"
#include "../../../../lib/crypto/tests/cryptoTestUtil.h"
#include "vmTarn.h"
#include "xauthFuzzBody.h"

namespace {

std::string HostName()
{
   char buf[256] = "";
   gethostname(buf, sizeof buf - 1);
   return buf;
}

std::string Hex(const uint8_t *p, size_t n)
{
   return ToHex(p, n);
}

const char kMit[] = "MIT-MAGIC-COOKIE-1";
const char kXdm[] = "XDM-AUTHORIZATION-1";
const char kCookie[] = "00112233445566778899aabbccddeeff";
const char kOther[] = "ffeeddccbbaa99887766554433221100";
const char kXdmKey[] = "0102030405060708090a0b0c0d0e0f10";

struct XAuthTarnStore : ::testing::Test {
   peers::TempDir tmp;
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   std::string file;
   std::string savedDisplay, savedAuth;

   void SetUp() override
   {
      const char *d = getenv("DISPLAY");
      const char *a = getenv("XAUTHORITY");
      savedDisplay = d != nullptr ? d : "";
      savedAuth = a != nullptr ? a : "";
      ASSERT_TRUE(mkstest::NewVMTarn(&db, &ctx));
      file = tmp / "Xauthority";
      setenv("XAUTHORITY", file.c_str(), 1);
      XAuthTarnForget();
   }

   void TearDown() override
   {
      XAuthTarnForget();
      Restore("DISPLAY", savedDisplay);
      Restore("XAUTHORITY", savedAuth);
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
      }
   }

   static void Restore(const char *name, const std::string &value)
   {
      if (value.empty()) {
         unsetenv(name);
      } else {
         setenv(name, value.c_str(), 1);
      }
   }

   void Add(const std::string &display, const char *kind, const char *hex)
   {
      std::string cmd = "xauth -q -f " + file + " add " + display + " " + kind + " " + hex + " 2>/dev/null";
      ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
   }

   /* A record for any address (xauth add cannot make one). */
   void AddWild(const std::string &number, const char *hex)
   {
      char line[256];
      snprintf(line, sizeof line, "ffff 0000  %04zx %s 0012 %s 0010 %s", number.size(),
               Hex((const uint8_t *)number.data(), number.size()).c_str(),
               Hex((const uint8_t *)kMit, strlen(kMit)).c_str(), hex);
      std::string cmd = std::string("echo '") + line + "' | xauth -q -f " + file + " nmerge - 2>/dev/null";
      ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
   }

   /* view/auth/ in array order, as "kind hex". */
   std::vector<std::string> Published()
   {
      std::vector<std::string> out;
      for (const auto &p : xauthFuzz::Published(ctx)) {
         out.push_back(p.first + " " + Hex((const uint8_t *)p.second.data(), p.second.size()));
      }
      return out;
   }
};

TEST_F(XAuthTarnStore, OnlyTheDisplaysRecordsBestFirst)
{
   const std::string self = HostName();
   struct Case {
      const char *name;
      const char *display;
      std::function<void(XAuthTarnStore &)> make;
      std::vector<std::string> first;    // in this order at the front
      std::set<std::string> rest;        // the others, in any order
   };
   std::string mit = std::string(kMit) + " " + kCookie;
   std::string xdm = std::string(kXdm) + " " + kXdmKey;
   std::vector<Case> cases = {
      {"both kinds: the preferred one first", ":5",
       [&](XAuthTarnStore &t) {
          t.Add(self + "/unix:5", kMit, kCookie);
          t.Add(self + "/unix:5", kXdm, kXdmKey);
       },
       {xdm}, {mit}},
      {"one cookie for two addresses is one record", ":5.1",
       [&](XAuthTarnStore &t) {
          t.Add(self + "/unix:5", kMit, kCookie);
          t.AddWild("5", kCookie);
       },
       {mit}, {}},
      {"other numbers and hosts are left out", ":5",
       [&](XAuthTarnStore &t) {
          t.Add(self + "/unix:6", kMit, kOther);
          t.Add("otherhost/unix:5", kMit, kOther);
          t.Add(self + "/unix:5", kMit, kCookie);
       },
       {mit}, {}},
      {"a local TCP display is looked up by the host name", "localhost:5.0",
       [&](XAuthTarnStore &t) {
          t.Add(self + "/unix:5", kMit, kCookie);
          t.Add(self + "/unix:50", kMit, kOther);
       },
       {mit}, {}},
      {"a wildcard record serves any host", ":5",
       [&](XAuthTarnStore &t) { t.AddWild("5", kOther); },
       {std::string(kMit) + " " + kOther}, {}},
      {"no file: nothing, and still stored", ":5", [](XAuthTarnStore &) {}, {}, {}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      unlink(file.c_str());
      XAuthTarnForget();
      c.make(*this);
      setenv("DISPLAY", c.display, 1);
      // A record of an earlier store goes.
      ASSERT_EQ(Tarn_Set(ctx, "view/auth/#77/type", "stale"), 0);
      ASSERT_TRUE(XAuthTarn_Store(ctx));
      std::vector<std::string> got = Published();
      ASSERT_EQ(got.size(), c.first.size() + c.rest.size());
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.first.size()), c.first);
      EXPECT_EQ(std::set<std::string>(got.begin() + c.first.size(), got.end()), c.rest);
   }
}

TEST_F(XAuthTarnStore, DataIsXauthsBytesReadOnceAndWithdrawn)
{
   std::string self = HostName();
   Add(self + "/unix:7", kMit, kCookie);
   setenv("DISPLAY", ":7", 1);
   ASSERT_TRUE(XAuthTarn_Store(ctx));
   // xauth's own listing: "<display>  <kind>  <hex>".
   FILE *f = popen(("xauth -f " + file + " list").c_str(), "r");
   ASSERT_NE(f, nullptr);
   char display[128], kind[64], hex[128];
   ASSERT_EQ(fscanf(f, "%127s %63s %127s", display, kind, hex), 3);
   pclose(f);
   EXPECT_EQ(Published(), std::vector<std::string>{std::string(kind) + " " + hex});

   // Read once per process: a later change of the file is not seen.
   Add(self + "/unix:7", kXdm, kXdmKey);
   ASSERT_TRUE(XAuthTarn_Store(ctx));
   EXPECT_EQ(Published(), std::vector<std::string>{std::string(kind) + " " + hex});

   XAuthTarn_Withdraw(ctx);
   EXPECT_TRUE(Published().empty());
}

}  // namespace

/* A kind cut short at a NUL byte would reach the display program as another kind. */
TEST_F(XAuthTarnStore, AKindHoldingANulIsLeftOut)
{
   const std::string cookie(16, '\x5a');
   FILE *f = fopen(file.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   std::string records =
      xauthFuzz::Record(0xffff, "", "5", std::string("M\0IT-MAGIC-COOKIE-1", 19), "other") +
      xauthFuzz::Record(0xffff, "", "5", kMit, cookie);
   fwrite(records.data(), 1, records.size(), f);
   fclose(f);
   setenv("DISPLAY", ":5", 1);
   ASSERT_TRUE(XAuthTarn_Store(ctx));
   EXPECT_EQ(Published(), std::vector<std::string>{std::string(kMit) + " " +
                                                  Hex((const uint8_t *)cookie.data(), 16)});
}

/* A display name without a number matches a record without one (an empty field reads as none). */
TEST_F(XAuthTarnStore, ARecordWithoutANumberServesADisplayWithoutOne)
{
   const std::string cookie(16, '\x33');
   FILE *f = fopen(file.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   std::string record = xauthFuzz::Record(0xffff, "", "", kMit, cookie);
   fwrite(record.data(), 1, record.size(), f);
   fclose(f);
   setenv("DISPLAY", "somehost", 1);
   ASSERT_TRUE(XAuthTarn_Store(ctx));
   EXPECT_EQ(Published(), std::vector<std::string>{std::string(kMit) + " " +
                                                  Hex((const uint8_t *)cookie.data(), 16)});
}

/* Seeded mutations of the display name and the authority file through the fuzz body. */
TEST_F(XAuthTarnStore, AnyFilePublishesOnlyItsOwnRecords)
{
   const auto seeds = xauthFuzz::Seeds(HostName());
   /* The body reaches the records: the first seed publishes both, the preferred first. */
   xauthFuzz::FuzzOne(ctx, file, (const uint8_t *)seeds[0].second.data(), seeds[0].second.size());
   ASSERT_TRUE(XAuthTarn_Store(ctx));
   EXPECT_EQ(Published(), (std::vector<std::string>{std::string(kXdm) + " " + kXdmKey,
                                                    std::string(kMit) + " " + kCookie}));
   peers::Mutator m = {0xD1B54A32D192ED03ULL, 0, std::string(":.\n\0\x01\xff", 6)};
   peers::RunSeededMutations(seeds, 60, m, [&](const std::string &in) {
      xauthFuzz::FuzzOne(ctx, file, (const uint8_t *)in.data(), in.size());
   });
}
