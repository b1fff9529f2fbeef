/*
 * cfgLimits/: the guest catalogue in its flat and per-version forms, the
 * memory tiers chosen by the host's memory, the all-VM memory formula and
 * the device limits of the product type.  Each test republishes on the
 * instance with the host memory and product type it names.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>

#include "vmhsHostFixture.h"

namespace {

struct LimitsTest : vmhstest::HostFixture {
   std::string savedHome;
   bool hadHome = false;

   /* A fresh home, so no user configuration reaches the set-up values. */
   void Configure() override
   {
      hadHome = getenv("HOME") != nullptr;
      savedHome = hadHome ? getenv("HOME") : "";
      ASSERT_EQ(mkdir((tmp + "/home").c_str(), 0700), 0);
      setenv("HOME", (tmp + "/home").c_str(), 1);
   }

   void TearDown() override
   {
      HostFixture::TearDown();
      if (hadHome) {
         setenv("HOME", savedHome.c_str(), 1);
      } else {
         unsetenv("HOME");
      }
   }

   /* Publishes again for a host of hostMb; the context's path must come back. */
   void Publish(int hostMb, const char *productType = "ktv-server")
   {
      TarnCtx *ctx = vmhs->ctx;
      ASSERT_EQ(Tarn_SetCurrentPath(ctx, root.c_str()), TARN_S_OK);
      ASSERT_EQ(Tarn_SetInt(ctx, "info/memory/sizeMb", hostMb), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(ctx, "setup/product/type", productType), TARN_S_OK);
      ASSERT_EQ(VMHSCfgLimits_Populate(ctx), TARN_S_OK);
      char cur[TARN_PATH_SIZE];
      ASSERT_EQ(Tarn_GetCurrentPath(ctx, cur), TARN_S_OK);
      EXPECT_EQ(std::string(cur), root);
   }

   std::string L(const std::string &rel) { return Get(root + "cfgLimits/" + rel); }
   bool IsSet(const std::string &rel)
   {
      return Tarn_IsSet(client, (root + "cfgLimits/" + rel).c_str()) == TARN_S_OK;
   }
};

TEST_F(LimitsTest, AllVMMemoryFormula)
{
   struct {
      int hostMb, maxMb;
   } cases[] = { { 1024, 896 }, { 256, 192 }, { 2048, 1843 }, { 100, 75 }, { 0, 0 } };
   for (const auto &c : cases) {
      Publish(c.hostMb);
      EXPECT_EQ(L("allVMMemoryLimit/maxMb"), std::to_string(c.maxMb)) << c.hostMb;
      EXPECT_EQ(L("allVMMemoryLimit/defaultMb"), std::to_string(c.maxMb)) << c.hostMb;
   }
   EXPECT_EQ(L("allVMMemoryLimit/minMb"), "16");
   EXPECT_EQ(L("allVMMemoryLimit/hostLimitMb"), "-1");
   EXPECT_EQ(L("perVMMemoryLimit/vmLimitMb"), "-1");
}

/* Cases run in order on one instance, so a smaller host must not keep older sizes. */
TEST_F(LimitsTest, MemoryTiersFollowTheHost)
{
   struct {
      int hostMb;
      const char *guest;   /* below cfgLimits/ */
      const char *minHostMb, *minMb, *defaultMb, *warning;   /* NULL: not written */
   } cases[] = {
      { 80, "guest/#0009/", "64", "32", "32", "1" },                 /* winXPPro */
      { 1024, "guest/#0009/", "64", "128", "256", "0" },
      { 1024, "guest/#0002/", "64", "64", "256", "0" },              /* win98 */
      { 48, "guest/#0002/", "64", NULL, NULL, NULL },
      { 1024, "gosinfos/#8/families/#3/guests/#0003/", "64", "96", "128", "0" },  /* solaris9 */
      { 1024, "gosinfos/#7/families/#3/guests/#0003/", "64", "96", "384", "0" },
      { 1024, "gosinfos/#7/families/#0/guests/#000e/", "64", "128", "384", "0" }, /* longhorn */
      { 1024, "gosinfos/#8/families/#0/guests/#0011/", "64", "512", "512", "0" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.guest) + " on " + std::to_string(c.hostMb));
      Publish(c.hostMb);
      std::string g = c.guest;
      EXPECT_EQ(L(g + "memory/minHostMb"), c.minHostMb);
      const char *want[] = { c.minMb, c.defaultMb, c.warning };
      const char *node[] = { "memory/minMb", "memory/defaultMb", "memory/warning" };
      for (int i = 0; i < 3; i++) {
         if (want[i] == NULL) {
            EXPECT_FALSE(IsSet(g + node[i])) << node[i];
         } else {
            EXPECT_EQ(L(g + node[i]), want[i]) << node[i];
         }
      }
   }
}

TEST_F(LimitsTest, GuestNumberingKeysAndVersions)
{
   Publish(512);
   /* Flat list: 58 guests numbered across families, keys in lower case. */
   EXPECT_EQ(L("guest/#0003/key"), "winme");
   EXPECT_EQ(L("guest/#0003/family"), "windows");
   EXPECT_EQ(L("guest/#0013/key"), "redhat");
   EXPECT_EQ(L("guest/#0039/key"), "os2");
   EXPECT_FALSE(IsSet("guest/#003a"));
   EXPECT_EQ(L("guest/#000a/name"), "Windows XP Professional x64 Edition");
   EXPECT_EQ(L("guest/#000a/defaultDiskSize"), "8589934592");
   EXPECT_FALSE(IsSet("guest/#000a/defaultAudio"));

   EXPECT_EQ(L("gosinfos/#8/defaultFamily"), "windows");
   EXPECT_EQ(L("gosinfos/#8/families/#0/defaultGuest"), "win2000pro");
   EXPECT_EQ(L("gosinfos/#8/families/#4/key"), "other");
   EXPECT_FALSE(IsSet("gosinfos/#8/families/#5"));

   /* rawKey only in version 7; v7 values that differ from v8. */
   struct {
      const char *path, *value;
   } v7[] = {
      { "families/#0/guests/#0003/rawKey", "winMe" },
      { "families/#0/guests/#0003/key", "winme" },
      { "families/#0/guests/#0003/defaultDiskSize", "4294967296" },
      { "families/#0/guests/#000d/name", "Windows Small Business Server 2003" },
      { "families/#0/guests/#000e/defaultDiskSize", "8589934592" },   /* longhorn */
      { "families/#1/guests/#0003/rawKey", "suse" },
      { "families/#1/guests/#0003/defaultLsiAdapter", "0" },
      { "families/#2/guests/#0000/defaultAudio", "1" },               /* netware4 */
      { "families/#4/guests/#0003/key", "os2" },
   };
   for (const auto &c : v7) {
      EXPECT_EQ(L(std::string("gosinfos/#7/") + c.path), c.value) << c.path;
   }
   EXPECT_FALSE(IsSet("gosinfos/#7/families/#0/guests/#000f"));
   EXPECT_FALSE(IsSet("gosinfos/#8/families/#0/guests/#0003/rawKey"));
   EXPECT_EQ(L("gosinfos/#8/families/#0/guests/#000e/name"), "Windows Server 2003 Small Business");
   EXPECT_EQ(L("gosinfos/#8/families/#1/guests/#0006/defaultLsiAdapter"), "1");   /* suse */
   EXPECT_EQ(L("gosinfos/#8/families/#2/guests/#0000/defaultAudio"), "0");
   EXPECT_EQ(L("gosinfos/#8/families/#0/guests/#0012/is64Bit"), "1");
}

TEST_F(LimitsTest, DeviceLimitsByProductType)
{
   struct {
      const char *type;
      bool serverLimits;
   } cases[] = { { "ktv-server", true }, { "hbz-server", true }, { "dravel", false },
                 { "ktv-server-x", false } };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.type);
      /* Publishing does not unset these, so each case starts without them. */
      ASSERT_GE(Tarn_Unset(vmhs->ctx, (root + "cfgLimits/dev").c_str()), 0);
      Publish(1024, c.type);
      EXPECT_EQ(L("dev/scsiDev/maxCtlr"), "4");
      EXPECT_EQ(IsSet("dev/scsiDev/maxPerCtlr"), c.serverLimits);
      EXPECT_EQ(IsSet("dev/nic/max"), c.serverLimits);
      if (c.serverLimits) {
         EXPECT_EQ(L("dev/scsiDev/maxPerCtlr"), "16");
         EXPECT_EQ(L("dev/nic/max"), "4");
      }
   }
}

/* Every value under the host's cfgLimits/ by its path below it. */
std::map<std::string, std::string>
LimitsOf(TarnCtx *ctx, const std::string &root)
{
   std::map<std::string, std::string> out;
   Tarn_ReadSubtree(ctx, (root + "cfgLimits/").c_str(),
                    [](void *data, const char *rel, const char *value) -> TarnRet {
                       (*static_cast<std::map<std::string, std::string> *>(data))[rel] = value;
                       return TARN_S_OK;
                    },
                    &out);
   return out;
}

/* An instance that leaves the limits to its caller. */
struct LimitsApartTest : LimitsTest {
   uint32_t Flags() const override { return VMHS_FLAG_SINGLE_USER | VMHS_FLAG_LIMITS_APART; }
};

/*
 * Filled on another thread while the instance is read, the limits appear
 * all at once and are what an instance that fills them itself holds.
 */
TEST_F(LimitsApartTest, FilledOnAnotherThreadTheyAppearWholeAndAsAnInstanceFillsThem)
{
   std::map<std::string, std::string> own;
   {
      TarnDb *ownDb = nullptr;
      ASSERT_EQ(Tarn_AllocDb(&ownDb), TARN_S_OK);
      ITarnPoll *ownPoll = TarnPollPlain_Create();
      VMHS *ownVmhs = nullptr;
      ASSERT_EQ(VMHS_Init(ownDb, ownPoll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &ownVmhs, NULL), TARN_S_OK);
      char ownRoot[TARN_PATH_SIZE];
      ASSERT_EQ(VMHS_GetRootPath(ownVmhs, ownRoot), TARN_S_OK);
      own = LimitsOf(ownVmhs->ctx, ownRoot);
      VMHS_Exit(ownVmhs);
      ownPoll->Release(ownPoll);
      EXPECT_EQ(Tarn_ReleaseDb(ownDb), 0u);
   }
   ASSERT_GT(own.size(), 1000u);
   EXPECT_TRUE(LimitsOf(client, root).empty()) << "none before the caller fills them";

   TarnRet filled = TARN_E_FAIL;
   std::thread filler([&] { filled = VMHS_PopulateLimits(vmhs); });
   // Each read sees the whole commit or none of it: a value of one end of
   // the tree found there, one of the other end read after it is there too
   // (both orders, as a commit may apply its values in any).
   const char *ends[] = {"guest/#0003/key", "allVMMemoryLimit/maxMb"};
   bool whole = true;
   for (int i = 0, found = 0; found < 2 && whole; i++) {
      bool first = IsSet(ends[i % 2]);
      whole = !first || IsSet(ends[1 - i % 2]);
      found += first ? 1 : 0;
   }
   filler.join();
   EXPECT_TRUE(whole) << "a reader saw part of the limits";
   EXPECT_EQ(filled, TARN_S_OK);
   EXPECT_EQ(LimitsOf(client, root), own);
}

}  // namespace
