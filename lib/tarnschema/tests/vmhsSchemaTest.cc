/*
 * The host-services provider's trees: the orders the declarations must
 * keep, a second declaration into the same database, a failing step, the
 * data-type edge cases of the declared keys, and what a subscribing peer
 * may write and read over a publishing connection.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fakeDecl.h"
#include "providerFixture.h"
#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCtx.h"
#include "tarnschema/vmSchema.h"
#include "tarnschema/declTableInt.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"

namespace {

/* Index of the first declaration call of each path in a call log. */
class CallIndex {
public:
   explicit CallIndex(const std::vector<std::string> &calls)
   {
      for (size_t i = 0; i < calls.size(); i++) {
         const std::string &c = calls[i];
         size_t sp = c.find(' '), sp2 = c.find(' ', sp + 1);
         std::string what = c.substr(0, sp);
         if (what == "tuple" || what == "xref" || what == "derive") {
            first_.emplace(c.substr(sp + 1, sp2 - sp - 1), (long)i);
         }
      }
   }
   /* -1 when path was never declared by a call of its own. */
   long operator()(const std::string &path) const
   {
      auto it = first_.find(path);
      return it == first_.end() ? -1 : it->second;
   }

private:
   std::map<std::string, long> first_;
};

TEST(VmhsSchema, DeclarationOrdersTheTreesRelyOn)
{
   FakeDeclScope f;
   int level = -1;
   ASSERT_GE(VmhsSchema_DeclProvider(nullptr, &level), 0);
   EXPECT_EQ(0, level);
   EXPECT_TRUE(f.schema().errors.empty());
   CallIndex CallAt(f.schema().calls);
   const auto &e = f.schema().entries;
   int states = 0, cmds = 0, ops = 0;
   for (const auto &it : e) {
      const std::string &p = it.first;
      const std::string suffix = "/req/";
      if (p.size() > suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) {
         /* A request pair copies its state's val/, which must come first. */
         std::string state = p.substr(0, p.size() - 4);
         if (e.count(state + "val/") != 0 && e.count(state + "new/") != 0) {
            long val = CallAt(state + "val/"), req = CallAt(p);
            if (val >= 0 && req >= 0) {   /* derived copies are not calls of their own */
               EXPECT_LT(val, req) << p;
               states++;
            }
         }
      }
      const std::string entry = "/cmd/##/";
      if (p.size() > entry.size() && p.compare(p.size() - entry.size(), entry.size(), entry) == 0) {
         long status = CallAt(p + "status/");
         long cancel = CallAt(p + "cancel/");
         if (status < 0) {
            continue;   /* a copy made by a derive */
         }
         cmds++;
         EXPECT_LT(cancel, status) << p;
         for (auto op = e.lower_bound(p + "op/"); op != e.end() && op->first.compare(0, p.size() + 3, p + "op/") == 0; ++op) {
            long at = CallAt(op->first);
            if (at >= 0) {
               EXPECT_LT(at, cancel) << op->first;
            }
            const std::string &o = op->first;
            if (o.size() > 4 && o.compare(o.size() - 4, 4, "/in/") == 0) {
               std::string out = o.substr(0, o.size() - 3) + "out/";
               if (e.count(out) != 0) {
                  EXPECT_LT(at, CallAt(out)) << o;
                  ops++;
               }
            }
         }
      }
   }
   EXPECT_GE(states, 6);
   EXPECT_GE(cmds, 12);
   EXPECT_GE(ops, 20);

   /* Operations in their listed order, for one branch of each Part. */
   struct { const char *at; std::vector<const char *> ops; } lists[] = {
      {"/host2/#/util/file/cmd/##/op/", {"getWritablePath", "ls", "mkdir", "mv", "stat", "parse"}},
      {"/host2/#/util/disk/cmd/##/op/",
       {"getDiskInfo", "createDisk", "getDiskPartitions", "defragmentDisk", "reparentDisk", "deleteDisk"}},
      {"/host2/#/util/vm/cmd/##/op/", {"checkVmFileAvailability", "createVMCfg", "createVM", "deleteVM", "deployVM"}},
      {"/host2/#/util/printer/cmd/##/op/", {"enumPrinters", "getDefaultPrinter", "sharePrinter"}},
      {"/host2/#/vms/cmd/##/op/", {"register", "registerBatch", "unregister"}},
   };
   for (auto &l : lists) {
      long prev = CallAt(l.at);
      ASSERT_GE(prev, 0) << l.at;
      for (const char *op : l.ops) {
         long at = CallAt(std::string(l.at) + op + "/");
         EXPECT_LT(prev, at) << l.at << op;
         prev = at;
      }
   }
   /* The network state: connect state's pair before the whole state's, whose copy holds it. */
   EXPECT_LT(CallAt("/host2/#/koblaState/val/nic/#/connectState/req/"),
             CallAt("/host2/#/koblaState/req/"));
   EXPECT_EQ(1u, e.count("/host2/#/koblaState/req/#/val/nic/#/connectState/req/#/val/"));
}

/* The keys of one subtree with everything but the flags, paths relative to it. */
std::map<std::string, std::string>
KeysBelow(const FakeSchema &s, const std::string &root)
{
   std::map<std::string, std::string> out;
   for (auto it = s.entries.lower_bound(root); it != s.entries.end() && it->first.compare(0, root.size(), root) == 0; ++it) {
      FakeEntry e = it->second;
      e.flags = 0;
      FakeSchema one;
      one.entries["/"] = e;
      out[it->first.substr(root.size())] = FakeDump(one, "/");
   }
   return out;
}

TEST(VmhsSchema, SettingsCopiesHaveTheStatesKeysAndDefaults)
{
   FakeDeclScope f;
   int level;
   ASSERT_GE(VmhsSchema_DeclProvider(nullptr, &level), 0);
   auto state = KeysBelow(f.schema(), "/host2/#/settingsState/val/");
   EXPECT_EQ(24u, state.size());   /* val/ itself and its 23 keys */
   EXPECT_EQ(state, KeysBelow(f.schema(), "/host2/#/cmd/##/op/setHostSettings/in/val/"));
   EXPECT_EQ(state, KeysBelow(f.schema(), "/host2/#/settingsState/req/#/val/"));
   auto &e = f.schema().entries;
   EXPECT_EQ(1u, e["/host2/#/settingsState/val/lockoutPassword/"].flags);
   EXPECT_EQ(7u, e["/host2/#/settingsState/req/#/val/generationNo/"].flags);
   EXPECT_EQ(7u, e["/host2/#/cmd/##/op/setHostSettings/in/val/ryx/priority/grabbed/"].flags);
   /* A password handed in is writable but never read back. */
   EXPECT_EQ(6u, e["/host2/#/settingsState/req/#/val/lockoutPassword/"].flags);
   EXPECT_EQ(6u, e["/host2/#/cmd/##/op/setHostSettings/in/val/lockoutPassword/"].flags);
}

TEST(VmhsSchema, SecondDeclarationFindsEveryEntryEqual)
{
   TarnDb *db = nullptr;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   int level = -1;
   ASSERT_EQ(0, VmhsSchema_DeclProvider(db, &level));
   EXPECT_EQ(0, level);
   EXPECT_GT(Tarn_GetDbNodeCount(db, "/", TRUE), 6000);
   ExpectRedeclarationChangesNothing(db, [&] {
      TarnRet ret = VmhsSchema_DeclProvider(db, &level);
      EXPECT_EQ(0, level);
      return ret;
   }, 3000);
   Tarn_ReleaseDb(db);
}

int
SourceLine(const char *file, const std::string &text)
{
   std::ifstream in(std::string(QARSEN_SOURCE_ROOT "/lib/tarnschema/") + file);
   std::string line;
   for (int n = 1; std::getline(in, line); n++) {
      if (line.find(text) != std::string::npos) {
         return n;
      }
   }
   return -1;
}

TEST(VmhsSchema, FailingStepStopsTheChainWhereItHappened)
{
   TarnDb *db = nullptr;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   /* A different entry where the host information wants its enum. */
   ASSERT_EQ(0, _TarndeclTuple(db, "/", "host2", 1, TARN_TYPE_NONE, nullptr));
   ASSERT_EQ(0, _TarndeclTuple(db, "/host2/", "#", 1, TARN_TYPE_NONE, nullptr));
   ASSERT_EQ(0, _TarndeclTuple(db, "/host2/#/", "info", 1, TARN_TYPE_NONE, nullptr));
   ASSERT_EQ(0, _TarndeclTuple(db, "/host2/#/info/", "os", 1, TARN_TYPE_NONE, nullptr));
   ASSERT_EQ(0, _TarndeclTuple(db, "/host2/#/info/os/", "type", 1, TARN_TYPE_STR, nullptr));

   _TarnDeclBlock b;
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
   Bool quiet = Log_GetQuietWarnings();
   Log_SetQuietWarnings(FALSE);
   testing::internal::CaptureStderr();
   VmhsSchema_DeclUser(&b);
   VmhsSchema_DeclAppDataHost(&b);
   VmSchema_DeclVMHS(&b);
   std::string err = testing::internal::GetCapturedStderr();
   Log_SetQuietWarnings(quiet);

   EXPECT_EQ(TARN_E_SCHEMA_MISMATCH, b.ret);
   EXPECT_EQ(4, b.level);
   EXPECT_STREQ("/host2/#/info/os/", b.path);
   int line = SourceLine("vmhsHost.cc", "D_ENUM(\"os/type\"");
   ASSERT_GT(line, 0);
   EXPECT_NE(std::string::npos,
             err.find("vmhsHost.cc:" + std::to_string(line) + ": Schema declaration error: -13, " +
                      Tarn_GetErrorText(TARN_E_SCHEMA_MISMATCH) + "\n"))
      << err;
   /* What came before stays, nothing after it was declared. */
   TarnCtx *ctx = nullptr;
   ASSERT_EQ(0, Tarn_AllocCtx(db, &ctx));
   EXPECT_GE(Tarn_Set(ctx, "/user/hintsState/val/hideAll/", "1"), 0);
   EXPECT_GE(Tarn_Set(ctx, "/host2/#1/cfgLimits/dev/audio/max/", "2"), 0);
   EXPECT_EQ(TARN_E_NOT_FOUND, Tarn_Set(ctx, "/host2/#1/info/os/name/", "x"));
   EXPECT_EQ(TARN_E_NOT_FOUND, Tarn_Set(ctx, "/host2/#1/util/file/cmd/##1/op/", "ls"));
   EXPECT_EQ(TARN_E_NOT_FOUND, Tarn_Set(ctx, "/vm/#1/cfgPath/", "x"));
   Tarn_FreeCtx(ctx);
   Tarn_ReleaseDb(db);
}

/* One step of an edge case: a set with its answer, a read, or a check that a node is gone. */
struct Step {
   enum { SET, GET, UNSET_SEEN } kind;
   const char *path;
   const char *value;
   TarnRet ret;
};

Step Set(const char *p, const char *v, TarnRet r = 0) { return Step{Step::SET, p, v, r}; }
Step Get(const char *p, const char *v) { return Step{Step::GET, p, v, 0}; }
Step Gone(const char *p) { return Step{Step::UNSET_SEEN, p, nullptr, 0}; }

TEST_F(ProviderDb, TypeEdgeCases)
{
   struct { const char *name; std::vector<Step> steps; } cases[] = {
      {"os type enum", {Set("/host2/#1/info/os/type/", "linux"), Set("/host2/#1/info/os/type/", "quellos"),
                        Set("/host2/#1/info/os/type/", "solaris", TARN_E_TYPE_MISMATCH)}},
      {"execState enum", {Set("/host2/#1/vms/list/#1/execState/", "suspended"),
                          Set("/host2/#1/vms/list/#1/execState/", "running", TARN_E_TYPE_MISMATCH)}},
      {"DNSPolicy enum", {Set("/host2/#1/koblaState/val/kobla/#1/nat/DNSPolicy/", "burst"),
                          Set("/host2/#1/koblaState/val/kobla/#1/nat/DNSPolicy/", "random", TARN_E_TYPE_MISMATCH),
                          Set("/host2/#1/koblaState/val/services/userif/", "restart"),
                          Set("/host2/#1/koblaState/val/nic/#1/connectState/req/#1/val/", "connected"),
                          Set("/host2/#1/koblaState/val/nic/#1/connectState/req/#1/val/", "up", TARN_E_TYPE_MISMATCH)}},
      {"SSL component enum", {Set("/host2/#1/setup/sslSettings/cmd/##1/op/", "setSSLEnabled"),
                              Get("/host2/#1/setup/sslSettings/cmd/##1/op/setSSLEnabled/in/component/", "authd"),
                              Get("/host2/#1/setup/sslSettings/cmd/##1/op/setSSLEnabled/in/enabled/", "1"),
                              Set("/host2/#1/setup/sslSettings/cmd/##1/op/setSSLEnabled/in/component/", "wbc"),
                              Set("/host2/#1/setup/sslSettings/cmd/##1/op/setSSLEnabled/in/component/", "ftp",
                                  TARN_E_TYPE_MISMATCH)}},
      {"command op names", {Set("/host2/#1/cmd/##1/op/", "register", TARN_E_TYPE_MISMATCH),
                            Set("/user/cmd/##1/op/", "setHostSettings", TARN_E_TYPE_MISMATCH),
                            Set("/user/cmd/##1/op/", "httpDownload"),
                            Set("/user/cmd/##1/op/httpDownload/in/file/", "0x7f00deadbeef"),
                            Set("/host2/#1/cmd/##1/op/", "setHostSettings"),
                            Set("/host2/#1/cmd/##1/op/setHostSettings/in/val/ryx/priority/grabbed/", "low"),
                            Set("/host2/#1/cmd/##1/op/setHostSettings/in/val/ryx/priority/grabbed/", "idle",
                                TARN_E_TYPE_MISMATCH)}},
      {"one-of below another child", {Set("/host2/#1/dev/#1/class/", "ideDev"),
                                      Set("/host2/#1/dev/#1/class/scsiDev/subclass/generic/longName/", "x",
                                          TARN_E_ONEOF),
                                      Set("/host2/#1/dev/#1/class/ideDev/subclass/", "generic",
                                          TARN_E_TYPE_MISMATCH),
                                      Set("/host2/#1/info/cpu/#1/vendor/", "intel"),
                                      Set("/host2/#1/info/cpu/#1/vendor/", "via", TARN_E_TYPE_MISMATCH),
                                      Set("/host2/#1/util/file/cmd/##1/op/", "mkdir"),
                                      Set("/host2/#1/util/file/cmd/##1/op/ls/in/dir/", "/tmp", TARN_E_ONEOF)}},
      {"one-of switch unsets the old child", {Set("/host2/#1/settingsState/val/allVMMemoryLimit/", "sizeMb"),
                                              Set("/host2/#1/settingsState/val/allVMMemoryLimit/sizeMb/", "64"),
                                              Set("/host2/#1/settingsState/val/allVMMemoryLimit/", "useDefault"),
                                              Gone("/host2/#1/settingsState/val/allVMMemoryLimit/sizeMb/"),
                                              Set("/host2/#1/settingsState/val/allVMMemoryLimit/sizeMb/", "64",
                                                  TARN_E_ONEOF),
                                              Set("/user/prefState/val/zeli/defaultVMPath/", "path"),
                                              Set("/user/prefState/val/zeli/defaultVMPath/path/", "/vms"),
                                              Set("/user/prefState/val/zeli/defaultVMPath/", "default"),
                                              Gone("/user/prefState/val/zeli/defaultVMPath/path/")}},
      {"cross references", {Set("/host2/#1/vms/list/#1/name/", "vm1"),
                            Set("/host2/#1/vms/registeredvms/#1/", "/host2/#1/vms/list/#1/"),
                            Set("/host2/#1/vms/registeredvms/#1/", "../../list/#1/"),
                            Set("/host2/#1/vms/registeredvms/#1/", "/host2/#1/vms/runningvms/#1/",
                                TARN_E_TYPE_MISMATCH),
                            Set("/host2/#1/vms/list/#1/registeredvm/", "/host2/#1/vms/registeredvms/#1/"),
                            Set("/host2/#1/config/networkSwitch/#1/adapters/", "/dastrel/config/net/bond/#2/slaves/"),
                            Set("/host2/#1/config/networkSwitch/#1/adapters/", "/host2/#1/config/network/#1/",
                                TARN_E_TYPE_MISMATCH)}},
      {"defaults", {Get("/host2/#2/cfgLimits/dev/audio/max/", "1"), Get("/host2/#2/cfgLimits/dev/floppy/max/", "2"),
                    Get("/host2/#2/cfgLimits/dev/ideDev/maxCtlr/", "2"),
                    Get("/host2/#2/cfgLimits/dev/ideDev/maxPerCtlr/", "2"),
                    Get("/host2/#2/cfgLimits/dev/nic/max/", "3"), Get("/host2/#2/cfgLimits/dev/parallel/max/", "3"),
                    Get("/host2/#2/cfgLimits/dev/scsiDev/maxCtlr/", "1"),
                    Get("/host2/#2/cfgLimits/dev/scsiDev/maxPerCtlr/", "7"),
                    Get("/host2/#2/cfgLimits/dev/serial/max/", "4"), Get("/host2/#2/cfgLimits/dev/usbCtlr/max/", "1"),
                    Get("/host2/#2/cfgLimits/allVMMemoryLimit/hostLimitMb/", "-1"),
                    Get("/host2/#2/cfgLimits/perVMMemoryLimit/vmLimitMb/", "-1"),
                    Set("/host2/#2/settingsState/val/allVMMemoryLimit/", "sizeMb"),
                    Get("/host2/#2/settingsState/val/allVMMemoryLimit/sizeMb/", "32"),
                    Get("/host2/#2/settingsState/val/autoStartDefaultContinueWhenToolsRun/", "1"),
                    Get("/host2/#2/settingsState/val/lockoutEnabled/", "0"),
                    Get("/host2/#2/settingsState/val/ryx/priority/ungrabbed/", "normal"),
                    Get("/host2/#2/settingsState/val/ryx/snapshot/lazyRestore/", "1"),
                    Get("/host2/#2/koblaState/val/kobla/#1/nat/UDPTimeOut/", "30"),
                    Get("/host2/#2/koblaState/val/kobla/#1/nat/NBDSTimeout/", "3"),
                    Get("/host2/#2/koblaState/val/kobla/#1/dhcp/defaultLeaseDuration/", "1800"),
                    Get("/host2/#2/koblaState/val/kobla/#1/dhcp/maxLeaseDuration/", "7200"),
                    Get("/host2/#2/koblaState/val/kobla/#1/dhcp/unlimitedLease/", "1"),
                    Get("/host2/#2/info/os/type/", "unknown"), Get("/host2/#2/info/logCpuNum/", "-1"),
                    Get("/host2/#2/info/system/vendor/", "\"Unknown\""),
                    Get("/host2/#2/info/system/model/", "\"Unknown\""),
                    Get("/host2/#2/remoteCaps/networkName/", "0"),
                    Get("/host2/#2/setup/sslSettings/wbc/enabled/", "1"), Get("/host2/#2/setup/useSELinux/", "0"),
                    Get("/user/prefState/val/mks/hotkey/shift/", "up"),
                    Get("/user/prefState/val/zeli/autoFitFullScreen/", "fitHostToGuest")}},
      {"undeclared places", {Set("/user/prefState/req/#1/param/reset/", "1", TARN_E_NOT_FOUND),
                             Set("/user/hintsState/req/#1/param/reset/", "1"),
                             Set("/user/prefState/val/zeli/view/toolbars/menu/items/count/", "1", TARN_E_NOT_FOUND),
                             Set("/user/prefState/val/zeli/view/toolbars/power/items/count/", "1")}},
   };
   for (auto &c : cases) {
      for (const Step &s : c.steps) {
         char buf[64];
         switch (s.kind) {
         case Step::SET:
            EXPECT_EQ(s.ret, Tarn_Set(ctx, s.path, s.value)) << c.name << " " << s.path << " = " << s.value;
            break;
         case Step::GET:
            EXPECT_GE(Tarn_Get(ctx, s.path, buf, sizeof buf), 0) << c.name << " " << s.path;
            EXPECT_STREQ(s.value, buf) << c.name << " " << s.path;
            break;
         case Step::UNSET_SEEN:
            EXPECT_EQ(TARN_S_FALSE, Tarn_IsSet(ctx, s.path)) << c.name << " " << s.path;
            break;
         }
      }
   }
}

/* The provider publishes its database; a console subscribes to /host2/ and /user/. */
struct PeerWrites : ProviderPeer {
   void Populate() override { ASSERT_EQ(0, Tarn_Set(ctx, "/host2/#1/uuid/", "h1")); }
   /* A new command entry below an array made by the peer, with its op. */
   std::string NewCmd(const char *array, const char *op)
   {
      std::string e = NewEntry(array);
      EXPECT_EQ(0, Tarn_Set(subCtx, (e + "op/").c_str(), op)) << e;
      return e;
   }
};

TEST_F(PeerWrites, CommandEntriesAndWhatThePeerMayNotTouch)
{
   std::string e = NewCmd("/host2/#1/cmd/##", "setHostSettings");
   ASSERT_EQ(0u, e.find("/host2/#1/cmd/##"));
   EXPECT_EQ(0, Tarn_Set(subCtx, (e + "op/setHostSettings/in/val/generationNo/").c_str(), "3"));
   EXPECT_EQ(0, Tarn_Set(subCtx, (e + "op/setHostSettings/in/val/allVMMemoryLimit/").c_str(), "sizeMb"));
   EXPECT_EQ(0, Tarn_Set(subCtx, (e + "cancel/").c_str(), "1"));
   EXPECT_EQ(0, Tarn_Set(subCtx, (e + "user/").c_str(), "bob"));
   Sync();
   EXPECT_EQ("setHostSettings", Read(subCtx, e + "op/"));
   EXPECT_EQ("3", Read(subCtx, e + "op/setHostSettings/in/val/generationNo/"));
   EXPECT_EQ("bob", Read(subCtx, e + "user/"));
   std::string pub = PubSide("/host2/#1/cmd/");
   EXPECT_EQ("bob", Read(ctx, pub + "user/"));
   EXPECT_EQ("1", Read(ctx, pub + "cancel/"));
   EXPECT_EQ("sizeMb", Read(ctx, pub + "op/setHostSettings/in/val/allVMMemoryLimit/"));

   struct { std::string path; const char *value; } refused[] = {
      {e + "status/", "done"},
      {e + "allowCancel/", "1"},
      {"/host2/#1/settingsState/val/minVmMemPct/", "5"},
      {"/host2/#1/remoteCaps/newVM/", "1"},
      {"/host2/#1/remoteCaps/networkName/", "1"},
      {"/host2/#1/setup/sslSettings/authd/enabled/", "0"},
      {"/host2/#1/koblaState/val/defaultVNet/", "2"},
      {"/host2/#1/vms/list/#1/name/", "x"},
      {"/user/hintsState/val/hideAll/", "1"},
   };
   for (auto &r : refused) {
      EXPECT_EQ(TARN_E_PERMISSION, Tarn_Set(subCtx, r.path.c_str(), r.value)) << r.path;
   }
   /* Requests and the other command arrays are the peer's to fill. */
   char req[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(subCtx, "/host2/#1/koblaState/req/#", req));
   EXPECT_EQ(0, Tarn_Set(subCtx, (std::string(req) + "val/defaultVNet/").c_str(), "2"));
   ASSERT_EQ(0, Tarn_NewArrayIndex(subCtx, "/user/hintsState/req/#", req));
   EXPECT_EQ(0, Tarn_Set(subCtx, (std::string(req) + "param/reset/").c_str(), "1"));
   std::string ssl = NewCmd("/host2/#1/setup/sslSettings/cmd/##", "setSSLEnabled");
   EXPECT_EQ(0, Tarn_Set(subCtx, (ssl + "op/setSSLEnabled/in/enabled/").c_str(), "0"));
   std::string reg = NewCmd("/host2/#1/vms/cmd/##", "register");
   EXPECT_EQ(0, Tarn_Set(subCtx, (reg + "op/register/in/cfgPath/").c_str(), "/vms/a.ryx"));
}

/* Write-only inputs (flags 6) take the peer's values; the provider's never reach it. */
TEST_F(PeerWrites, SecretsNeverReachThePeer)
{
   struct { const char *array, *op, *rel; } secrets[] = {
      {"/host2/#1/cmd/##", "setHostSettings", "op/setHostSettings/in/val/lockoutPassword/"},
      {"/host2/#1/util/vm/cmd/##", "createVMCfg", "op/createVMCfg/in/account/user/pass/"},
      {"/host2/#1/util/vm/cmd/##", "deployVM", "op/deployVM/in/dretParams/clientSecret/"},
      {"/host2/#1/util/vm/cmd/##", "deployVM", "op/deployVM/in/dretParams/serverSecret/"},
      {"/host2/#1/util/vm/cmd/##", "createVM", "op/createVM/in/password/"},
   };
   for (auto &s : secrets) {
      std::string e = NewCmd(s.array, s.op);
      if (strcmp(s.op, "createVMCfg") == 0) {
         ASSERT_EQ(0, Tarn_Set(subCtx, (e + "op/createVMCfg/in/account/").c_str(), "user"));
      }
      EXPECT_EQ(0, Tarn_Set(subCtx, (e + s.rel).c_str(), "mine")) << s.rel;
      Sync();
      std::string arr = s.array;
      std::string pub = PubSide(arr.substr(0, arr.size() - 2));
      EXPECT_EQ(s.op, Read(ctx, pub + "op/")) << pub;
      EXPECT_EQ("mine", Read(ctx, pub + s.rel)) << pub << s.rel;
      ASSERT_EQ(0, Tarn_Set(ctx, (pub + s.rel).c_str(), "s3cret")) << pub << s.rel;
      ASSERT_EQ(0, Tarn_Set(ctx, (pub + "status/").c_str(), "done"));
      Sync();
      EXPECT_EQ("done", Read(subCtx, e + "status/")) << s.rel;
      EXPECT_NE("s3cret", Read(subCtx, e + s.rel)) << s.rel;
   }

   /* The exported key of a new disk stays with the provider. */
   std::string d = NewCmd("/host2/#1/util/disk/cmd/##", "createDisk");
   ASSERT_EQ(0, Tarn_Set(subCtx, (d + "op/createDisk/in/file/").c_str(), "/vms/a.rydk"));
   std::string pub = PubSide("/host2/#1/util/disk/cmd/");
   EXPECT_EQ("/vms/a.rydk", Read(ctx, pub + "op/createDisk/in/file/"));
   ASSERT_EQ(0, Tarn_Set(ctx, (pub + "op/createDisk/out/key/").c_str(), "KEYDATA"));
   ASSERT_EQ(0, Tarn_Set(ctx, (pub + "status/").c_str(), "done"));
   Sync();
   EXPECT_EQ("done", Read(subCtx, d + "status/"));
   EXPECT_NE("KEYDATA", Read(subCtx, d + "op/createDisk/out/key/"));
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   EXPECT_LT(Tarn_GetSchema(subDb, "/host2/#/util/disk/cmd/##/op/createDisk/out/key/", &si), 0);
}

}  // namespace
