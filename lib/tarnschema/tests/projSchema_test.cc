/*
 * The project and hot-fix trees and the project and package commands: the
 * flags every key travels with (secrets hidden, cache keys open), each
 * routine leaving the block as it found it, the kinds and defaults the
 * database enforces, and what a subscribing peer may set and read.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fakeDecl.h"
#include "providerFixture.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarnschema/declTableInt.h"
#include "tarnschema/projSchema.h"
#include "tarnschema/vmhsSchema.h"

namespace {

// Checks the project and hot-fix trees at three depths. The first tests declare into the recording
// fake and look at flags, block handling and call order. Another group uses an actual database to
// see which values its keys accept and what their defaults are, and the last has a provider and a
// subscribing peer exchange changes. Small path helpers sort entries by where they stand and by
// their last key. ProjDb and ProjPeer start from the same project, hot fix and host, loaded by one
// shared function. In the peer tests a side's changes are synced before the other side reads them.
bool
StartsWith(const std::string &s, const std::string &p)
{
   return s.compare(0, p.size(), p) == 0;
}

// The size test must come first: the sizes are unsigned, so for a shorter s the start position
// would wrap to a huge number and compare would throw.
bool
EndsWith(const std::string &s, const std::string &p)
{
   return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// Expects a path with at least one key and a closing "/". For "/proj/#/host/" end is 12 and the
// search from 11 finds the slash at 7, so four characters from position 8 give "host".
std::string
LastKey(const std::string &path)
{
   size_t end = path.size() - 1, start = path.rfind('/', end - 1);
   return path.substr(start + 1, end - start - 1);
}

// The closing slash lets a prefix match the tree's own node and what lies below it, but not
// another key that merely begins with the same letters.
const char *const kProjTrees[] = {"/proj/", "/hotfix/", "/host2/#/util/proj/", "/host2/#/util/package/"};

bool
InProjTrees(const std::string &p)
{
   for (const char *t : kProjTrees) {
      if (StartsWith(p, t)) {
         return true;
      }
   }
   return false;
}

/* A request pair or a command entry, where a client writes. */
bool
ClientWritten(const std::string &p)
{
   // One request or command anywhere above is enough, so values nested inside a request count as
   // well, such as /proj/#/projState/req/#/val/activeDirectory/password/. The node /cmd/ itself
   // does not count, since "/cmd/##/" has to appear in full.
   return p.find("/req/") != std::string::npos || p.find("/cmd/##/") != std::string::npos ||
          EndsWith(p, "/new/");
}

// Walks the provider's whole schema and puts each path in the project trees into one of four
// classes: secret, written by a client, cache key, or the rest. The order of the branches matters,
// because a password inside a request belongs to the first two classes and must be judged as a
// secret.
TEST(ProjSchema, SecretsAreNeverReadableAndOnlyCacheKeysAreOpen)
{
   FakeDeclScope f;
   int level = -1;
   ASSERT_EQ(0, VmhsSchema_DeclProviderEx(nullptr, FALSE, &level));
   EXPECT_EQ(0, level);
   EXPECT_TRUE(f.schema().errors.empty());
   const auto &e = f.schema().entries;

   std::map<std::string, int> secrets;
   int inputs = 0, values = 0, open = 0;
   for (const auto &it : e) {
      const std::string &p = it.first;
      if (!InProjTrees(p)) {
         continue;
      }
      uint32_t flags = it.second.flags;
      std::string key = LastKey(p);
      // Secrets are known here by their last key alone. A new secret with another name has to be
      // added to this list, or the walk would expect the flags of an ordinary key for it.
      bool secret = key == "password" || key == "configProtectKey" || key == "obfusKey" ||
                    key == "lockoutPassword";
      if (secret) {
         secrets[key]++;
         (ClientWritten(p) ? inputs : values)++;
         // Taken with the peer tests below, 1 lets a peer read, 7 read and set, 6 set but not
         // read, and 0 neither. A secret that a client hands in therefore needs 6, and one the
         // provider holds needs 0.
         EXPECT_EQ(ClientWritten(p) ? 6u : 0u, flags) << p;
      } else if (ClientWritten(p)) {
         // Within a command entry some keys belong to the side that carries it out, such as
         // status, and have 1. A request has no such exception, so there 1 is a failure.
         EXPECT_TRUE(flags == 7u || (flags == 1u && p.find("/cmd/##/") != std::string::npos)) << p << " " << flags;
      } else if (key == "cacheValue" || key == "cacheTime") {
         EXPECT_EQ(7u, flags) << p;
         open++;
      } else {
         EXPECT_EQ(1u, flags) << p;
      }
   }
   /* Every place the trees hold them: values, copies nested in copies, command inputs. */
   EXPECT_EQ(4u, secrets.size());
   // Keys that recur through nested copies get lower limits, so a new policy does not break the
   // test, while the limits still show that the walk met real entries and did not pass for want of
   // them. obfusKey has one place, the input of createHotFix, so its count is exact.
   EXPECT_GT(secrets["password"], 500);
   EXPECT_EQ(1, secrets["obfusKey"]);
   EXPECT_GE(values, 100);
   EXPECT_GE(inputs, 400);
   EXPECT_GE(open, 400);

   /* The entries the issue names, and the host's own settings left as they were. */
   struct { const char *path; uint32_t flags; } named[] = {
      {"/proj/#/projState/val/activeDirectory/password/", 0},
      {"/proj/#/projState/req/#/val/activeDirectory/password/", 6},
      {"/proj/#/cmd/##/op/createRecoveryKey/in/password/", 6},
      {"/proj/#/projState/val/app/policyState/val/uiExpose/keys/configProtectKey/", 0},
      {"/proj/#/projState/val/app/policyState/req/#/val/uiExpose/keys/configProtectKey/", 6},
      {"/proj/#/projState/req/#/val/app/policyState/req/#/val/uiExpose/keys/configProtectKey/", 6},
      {"/proj/#/projState/val/host/settingsState/val/lockoutPassword/", 0},
      {"/proj/#/projState/val/host/settingsState/req/#/val/lockoutPassword/", 6},
      {"/proj/#/projState/val/mvm/#/policyState/val/authentication/authenticate/ldap/password/", 0},
      {"/proj/#/projState/val/mvm/#/policyState/val/authentication/authenticate/ldap/server/", 1},
      {"/proj/#/projState/val/mvm/#/policyState/val/authentication/authenticate/http/url/", 1},
      {"/proj/#/projState/val/mvm/#/policyState/val/authentication/authenticate/http/cacheValue/", 7},
      {"/proj/#/projState/val/mvm/#/policyState/req/#/val/authentication/authenticate/ldap/password/", 6},
      {"/proj/#/cmd/##/op/addMVM/in/mvm/#/val/policyState/val/devices/usb/#/allowChange/ldap/password/", 6},
      {"/proj/#/cmd/##/op/addMVM/in/mvm/#/val/policyState/val/devices/usb/#/allowChange/ldap/port/", 7},
      {"/proj/#/projState/val/mvm/#/cfgPath/", 1},
      {"/proj/#/projState/val/mvm/#/policyState/new/", 7},
      {"/hotfix/#/hotfixState/val/appPolicy/val/uiExpose/keys/configProtectKey/", 0},
      {"/hotfix/#/hotfixState/req/#/val/vmPolicy/val/guest/zone/#/quarantine/descriptor/custom/script/ldap/password/", 6},
      {"/hotfix/#/hotfixState/val/vmPolicy/val/quarantine/configurationBlock/ldap/cacheTime/", 7},
      {"/host2/#/util/proj/cmd/##/op/createHotFix/in/obfusKey/", 6},
      {"/host2/#/util/proj/cmd/##/op/createProj/in/projVal/activeDirectory/password/", 6},
      {"/host2/#/util/proj/cmd/##/op/createProj/in/projVal/app/policyState/val/uiExpose/keys/configProtectKey/", 6},
      {"/host2/#/util/proj/cmd/##/op/createProj/in/projVal/host/settingsState/val/lockoutPassword/", 6},
      {"/host2/#/util/proj/cmd/##/op/createProj/in/projVal/host/settingsState/req/#/val/lockoutPassword/", 6},
      {"/host2/#/util/proj/cmd/##/status/", 1},
      {"/host2/#/settingsState/val/lockoutPassword/", 1},
   };
   // The walk sorts paths by its own rule, so a slip in that rule could hide a wrong flag; these
   // rows fix the flags of chosen paths without it. The last row lies outside the project trees:
   // the host's own lockoutPassword keeps 1, while the copy inside a project has 0.
   for (auto &n : named) {
      ASSERT_EQ(1u, e.count(n.path)) << n.path;
      EXPECT_EQ(n.flags, e.at(n.path).flags) << n.path;
   }
}

// TRUE takes out the two top-level trees, but createProj still needs a full project value as
// input. That value must therefore be declarable without /proj/ being there.
TEST(ProjSchema, DaemonProviderLeavesTheTreesOut)
{
   FakeDeclScope f;
   int level = -1;
   ASSERT_EQ(0, VmhsSchema_DeclProviderEx(nullptr, TRUE, &level));
   const auto &e = f.schema().entries;
   EXPECT_EQ(0u, e.count("/proj/"));
   EXPECT_EQ(0u, e.count("/hotfix/"));
   /* The host's commands that create them stay, and so does the staged VM tree after them. */
   EXPECT_EQ(1u, e.count("/host2/#/util/proj/cmd/##/op/createProj/in/projVal/projid/"));
   EXPECT_EQ(1u, e.count("/appdata/Qarsen/vmhs/vm/"));
}

/* Each routine alone, at a node of its own, with the flags a caller may have in force. */
TEST(ProjSchema, RoutinesLeaveTheBlockAsTheyFoundIt)
{
   // someKey is a key the routine has to declare below its start node. Without it, a routine that
   // did nothing at all would pass the checks on the block.
   struct { const char *name; DeclRoutine fn; const char *someKey; } routines[] = {
      {"proj", ProjSchema_DeclProj, "proj/#/cmd/##/op/createRecoveryKey/out/publicKey/"},
      {"hotfix", ProjSchema_DeclHotFix, "hotfix/#/status/"},
      {"projVal", ProjSchema_DeclProjVal, "recoveryKeyPath/"},
      {"mvm", ProjSchema_DeclMvm, "vmPath/"},
      {"pkg", ProjSchema_DeclPkg, "diskLabel/"},
      {"hotfixState", ProjSchema_DeclHotFixState, "appPrefs/val/zeli/"},
      {"metaData", ProjSchema_DeclHotFixMetaData, "response/sentTime/"},
      {"appPolicy", ProjSchema_DeclAppPolicy, "host/zone/#/restrictICMP/"},
      {"vmPolicy", ProjSchema_DeclVmPolicy, "upgrade/policyFileUpgrade/"},
      {"zoneDescription", ProjSchema_DeclZoneDescription, "minWinsServersToMatch/"},
      {"zoneRules", ProjSchema_DeclZoneRules, "restrictICMP/"},
      {"guestZone", ProjSchema_DeclGuestZone, "quarantine/descriptor/custom/script/ldap/cacheTime/"},
      {"quarantine", ProjSchema_DeclQuarantine, "descriptor/custom/script/explicit/value/"},
      {"string", ProjSchema_DeclStringSource, "ldap/cacheTime/"},
      {"int", ProjSchema_DeclIntSource, "script/default/"},
      {"bool", ProjSchema_DeclBoolSource, "explicit/value/"},
      {"utilProj", VmhsSchema_DeclUtilProj, "cmd/##/op/createHotFix/in/hfVal/appPrefs/"},
      {"utilPackage", VmhsSchema_DeclUtilPackage, "cmd/##/op/queryPackage/"},
   };
   for (auto &r : routines) {
      // Two rounds are needed: a routine that put the flags back to a fixed 1 would pass the first
      // and fail the one entered with 7.
      for (uint32_t flags : {1u, 7u}) {
         FakeDeclScope f;
         const TarnSchemaDeclOps *ops = TarnSchemaSetDeclOps(nullptr);
         TarnSchemaSetDeclOps(ops);
         ASSERT_EQ(0, ops->tuple(nullptr, "/", "t", flags, TARN_TYPE_NONE, nullptr));
         ASSERT_EQ(0, ops->tuple(nullptr, "/t/", "x", flags, TARN_TYPE_NONE, nullptr));
         _TarnDeclBlock b;
         ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, nullptr, "/t/", flags));
         // Takes the block one level down by hand, so path, level and the flags of the new level
         // must be set together. Starting at level 1 shows that a routine returns to where it
         // began and not simply to level 0.
         ASSERT_EQ(0, ops->pushKey(b.path, "x"));
         b.level = 1;
         b.flags[1] = flags;
         r.fn(&b);
         EXPECT_EQ(0, b.ret) << r.name;
         EXPECT_EQ(1, b.level) << r.name;
         EXPECT_EQ(flags, b.flags[1]) << r.name;
         EXPECT_STREQ("/t/x/", b.path) << r.name;
         EXPECT_TRUE(f.schema().errors.empty()) << r.name;
         EXPECT_EQ(1u, f.schema().entries.count(std::string("/t/x/") + r.someKey)) << r.name;

         /* A block that already failed declares nothing. */
         size_t before = f.schema().entries.size();
         // The same block is used again. The checks above found it back at its start, so the
         // negative ret is what must hold the routine back, and the entry count must not move.
         b.ret = TARN_E_FAIL;
         r.fn(&b);
         EXPECT_EQ(TARN_E_FAIL, b.ret) << r.name;
         EXPECT_EQ(before, f.schema().entries.size()) << r.name;
      }
   }
}

/* Index of the first declaration call of each path. */
std::map<std::string, size_t>
FirstCalls(const std::vector<std::string> &calls)
{
   std::map<std::string, size_t> at;
   for (size_t i = 0; i < calls.size(); i++) {
      const std::string &c = calls[i];
      // In "tuple /a/b/ 7" the spaces are at 5 and 11, so the five characters between them are the
      // path.
      size_t sp = c.find(' '), sp2 = c.find(' ', sp + 1);
      if (StartsWith(c, "tuple ") || StartsWith(c, "xref ")) {
         // emplace keeps the index already stored when a path is declared again. Derived keys are
         // logged under their copy's top key as "derive" lines, which are skipped, so the order
         // checks can name only keys that were declared directly.
         at.emplace(c.substr(sp + 1, sp2 - sp - 1), i);
      }
   }
   return at;
}

TEST(ProjSchema, DeclarationOrder)
{
   FakeDeclScope f;
   int level;
   ASSERT_EQ(0, VmhsSchema_DeclProviderEx(nullptr, FALSE, &level));
   auto at = FirstCalls(f.schema().calls);
   // prev starts at 0 and the comparison is strict, so the first key of a list must not be the
   // very first call of the log. An ASSERT inside a lambda leaves the lambda alone: a missing key
   // ends its own list, and the lists after it are still checked.
   auto inOrder = [&](const std::string &base, std::vector<const char *> keys) {
      size_t prev = 0;
      for (const char *k : keys) {
         auto it = at.find(base + k);
         ASSERT_NE(at.end(), it) << base << k;
         EXPECT_LT(prev, it->second) << base << k;
         prev = it->second;
      }
   };
   /* The trees after the VM tree, the project's before the hot fix's, the staged VM tree last. */
   inOrder("/", {"vm/", "proj/", "hotfix/", "appdata/Qarsen/vmhs/"});
   inOrder("/proj/#/projState/val/mvm/#/policyState/val/devices/",
           {"cdrom/", "floppy/", "serial/", "parallel/", "genscsi/", "usb/"});
   // The one-of node allowChange has to come before its alternatives, since they are its children.
   inOrder("/proj/#/projState/val/mvm/#/policyState/val/devices/serial/#/",
           {"name/", "key/", "devIndex/", "present/", "allowChange/", "allowChange/explicit/",
            "allowChange/script/", "allowChange/http/", "allowChange/ldap/"});
   inOrder("/proj/#/projState/val/", {"displayName/", "app/", "app/policyState/val/", "app/policyState/req/",
                                      "app/prefState/req/", "defaultMVM/policyState/val/cache/",
                                      "defaultMVM/policyState/val/daysToExpire/",
                                      "defaultMVM/policyState/val/support/", "mvm/#/", "pkg/#/",
                                      "activeDirectory/password/", "host/settingsState/req/", "projid/",
                                      "recoveryKeyPath/"});
   // A state's val comes before req, because the request's val is copied from it, and new comes
   // after req, because it refers to a request. Turning the first pair round would leave requests
   // without a value.
   inOrder("/proj/#/", {"host/", "lastModified/", "projPath/", "projState/val/", "projState/req/",
                        "projState/new/", "present/", "cmd/##/op/addMVM/", "cmd/##/op/createRecoveryKey/",
                        "cmd/##/cancel/", "cmd/##/status/"});
   inOrder("/hotfix/#/hotfixState/val/", {"metaData/file/", "metaData/val/projPath/", "metaData/val/projid/",
                                          "vmConfig/", "vmPolicy/val/support/", "appPolicy/val/uiExpose/",
                                          "appPrefs/val/mks/"});
   inOrder("/host2/#/util/proj/cmd/##/op/", {"createProj/in/file/", "createProj/in/projVal/projid/",
                                             "createHotFix/in/obfusKey/", "createHotFix/in/hfVal/response/",
                                             "createHotFix/in/hfVal/vmConfig/", "createHotFix/in/hfVal/appPrefs/"});
   inOrder("/host2/#/util/package/cmd/##/", {"op/createPackage/in/", "op/createPackage/out/numDisks/",
                                             "op/queryPackage/", "cancel/", "status/"});
}

/* A second declaration into the database finds every entry equal and adds none. */
TEST(ProjSchema, SecondDeclarationChangesNothing)
{
   // This test works on an allocated database, not on the fake, so the handling of equal entries
   // is the database's own.
   TarnDb *db = nullptr;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   _TarnDeclBlock b;
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
   ProjSchema_DeclProj(&b);
   ProjSchema_DeclHotFix(&b);
   // Both routines ran on one block. Had the first failed, the second would have declared nothing
   // and left ret negative, so one check covers the two.
   ASSERT_EQ(0, b.ret);
   // The lambda captures the block by reference and prepares it again, since a run has to start at
   // "/" with ret 0. It hands ret back so that the helper can judge the second run.
   ExpectRedeclarationChangesNothing(db, [&] {
      EXPECT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
      ProjSchema_DeclProj(&b);
      ProjSchema_DeclHotFix(&b);
      EXPECT_EQ(0, b.level);
      return b.ret;
   }, 1000);
   Tarn_ReleaseDb(db);
}

/* The provider's database with the project trees, a project and a hot fix taken under management. */
struct ProjDb : ProviderDb {
   void SetUp() override
   {
      // The switch is set before the base class does its work, so that it is already in force
      // there.
      withProjects = TRUE;
      ProviderDb::SetUp();
   }
   void Populate() override { PopulateProjects(ctx); }
   // A static function, because ProjPeer has a different base class and still loads the same
   // content. A test that names p1 or #1 relies on these three lines.
   static void PopulateProjects(TarnCtx *ctx)
   {
      // The host is loaded so that the host keys of the project and the hot fix have an element to
      // refer to.
      ASSERT_EQ(0, Tarn_Set(ctx, "/host2/#1/uuid/", "h1"));
      ASSERT_EQ(0, Tarn_Set(ctx, "/proj/#1/projPath/", "/projects/p1"));
      ASSERT_EQ(0, Tarn_Set(ctx, "/hotfix/#1/hotfixPath/", "/projects/hf1"));
   }
};

// These must be macros, since the compiler joins neighbouring string literals: MVMPOL
// "support/version/" becomes /proj/#1/projState/val/mvm/#1/policyState/val/support/version/
// without any code at run time.
#define PV "/proj/#1/projState/val/"
#define MVMPOL PV "mvm/#1/policyState/val/"
#define HF "/hotfix/#1/"

// The rows share one database and run from top to bottom, so their order is part of the test. A
// one-of has to be switched to an alternative before a key below it can be set or read. op goes to
// createRecoveryKey and then to addMVM, which is why keyName under createRecoveryKey then answers
// TARN_E_ONEOF.
TEST_F(ProjDb, KindsDefaultsAndOneOfs)
{
   /* path, value, the set's answer; a NULL value reads the path and expects the answer's text. */
   struct Case { const char *path, *value; TarnRet ret; const char *want; };
   // The pairs of good and bad values show the kind of a key. A one-of refuses a name it does not
   // offer, an integer refuses a word, and a host reference refuses a path into another tree. The
   // hash takes +, / and = but not $.
   Case cases[] = {
      {"/proj/#1/cmd/##1/op/", "deleteProj", TARN_E_TYPE_MISMATCH, nullptr},
      {"/proj/#1/cmd/##1/op/", "createRecoveryKey", 0, nullptr},
      {"/proj/#1/cmd/##1/op/", "addMVM", 0, nullptr},
      {"/proj/#1/cmd/##1/op/addMVM/in/mvm/#1/dirName/", "vm1", 0, nullptr},
      {"/proj/#1/cmd/##1/op/createRecoveryKey/in/keyName/", "k", TARN_E_ONEOF, nullptr},
      {"/proj/#1/present/", "1", 0, nullptr},
      {"/proj/#1/present/", "2", TARN_E_TYPE_MISMATCH, nullptr},
      {PV "app/", "3", 0, nullptr},
      {PV "app/", "three", TARN_E_TYPE_MISMATCH, nullptr},
      {PV "activeDirectory/port/", "ldaps", TARN_E_TYPE_MISMATCH, nullptr},
      {"/proj/#1/host/", "/host2/#1/", 0, nullptr},
      {"/proj/#1/host/", "/proj/#1/", TARN_E_TYPE_MISMATCH, nullptr},
      {HF "host/", "/host2/#1/", 0, nullptr},
      {HF "host/", "/hotfix/#1/", TARN_E_TYPE_MISMATCH, nullptr},
      {PV "app/policyState/val/host/logLevel/", "verbose", 0, nullptr},
      {PV "app/policyState/val/host/logLevel/", "loud", TARN_E_TYPE_MISMATCH, nullptr},
      {PV "app/policyState/val/host/zonePolicyOnError/", "custom", 0, nullptr},
      {MVMPOL "scripts/envVars/#1/type/", "int64", 0, nullptr},
      {MVMPOL "scripts/envVars/#1/type/", "float", TARN_E_TYPE_MISMATCH, nullptr},
      {MVMPOL "scripts/envVars/#1/source/", "tarnVM", 0, nullptr},
      {MVMPOL "authentication/authenticate/", "explicit", 0, nullptr},
      {MVMPOL "authentication/authenticate/ldap/server/", "dc1", TARN_E_ONEOF, nullptr},
      {MVMPOL "authentication/authenticate/explicit/value/", "yes", TARN_E_TYPE_MISMATCH, nullptr},
      {MVMPOL "expiration/expireTime/", "script", 0, nullptr},
      {MVMPOL "expiration/expireTime/script/hash/", "QUJD+/9=", 0, nullptr},
      {MVMPOL "expiration/expireTime/script/hash/", "QUJD$", TARN_E_TYPE_MISMATCH, nullptr},
      {MVMPOL "expiration/expireTime/script/default/", "soon", TARN_E_TYPE_MISMATCH, nullptr},
      /* Defaults of the three value kinds (each read below its chosen source) and of the versions. */
      {MVMPOL "uiExpose/clipboard/", "explicit", 0, nullptr},
      {MVMPOL "uiExpose/clipboard/explicit/value/", nullptr, 0, "1"},
      {MVMPOL "uiExpose/clipboard/", "script", 0, nullptr},
      {MVMPOL "uiExpose/clipboard/script/default/", nullptr, 0, "0"},
      {MVMPOL "uiExpose/container/", "script", 0, nullptr},
      {MVMPOL "uiExpose/container/script/default/", nullptr, 0, "-1"},
      {MVMPOL "uiExpose/container/script/timeout/", nullptr, 0, "10"},
      {MVMPOL "uiExpose/container/", "explicit", 0, nullptr},
      {MVMPOL "uiExpose/container/explicit/value/", nullptr, 0, "0"},
      {MVMPOL "uiExpose/container/explicit/value/", "-5", 0, nullptr},
      {MVMPOL "support/version/", nullptr, 0, "1"},
      {PV "mvm/#1/customPolicies/", nullptr, 0, "1"},
      {PV "pkg/#1/compress/", nullptr, 0, "1"},
      {PV "app/policyState/val/uiExpose/general/enableResetPowerOff/", nullptr, 0, "1"},
      {PV "app/policyState/val/zoneDescription/#1/minDnsServersToMatch/", nullptr, 0, "1"},
      {PV "app/policyState/val/host/customErrorZone/", nullptr, 0, "-1"},
      {HF "hotfixState/val/metaData/val/version/", nullptr, 0, "2"},
      {HF "status/", nullptr, 0, "unknown"},
      {HF "hotfixState/val/metaData/val/request/type/", nullptr, 0, "password"},
      {HF "hotfixState/val/metaData/val/response/type/", nullptr, 0, "denied"},
      {HF "hotfixState/val/vmPolicy/val/quarantine/networkType/disconnectTime/", nullptr, 0, "-1"},
      {HF "status/", "locked", 0, nullptr},
      {HF "status/", "ok", 0, nullptr},
      {HF "status/", "open", TARN_E_TYPE_MISMATCH, nullptr},
      {HF "hotfixState/val/metaData/val/request/type/", "expiration", 0, nullptr},
      {HF "hotfixState/val/metaData/val/request/type/", "approved", TARN_E_TYPE_MISMATCH, nullptr},
      {HF "hotfixState/val/metaData/val/response/type/", "approved", 0, nullptr},
      {HF "hotfixState/val/metaData/val/response/type/", "expiration", TARN_E_TYPE_MISMATCH, nullptr},
      {"/host2/#1/util/proj/cmd/##1/op/", "createPackage", TARN_E_TYPE_MISMATCH, nullptr},
      {"/host2/#1/util/proj/cmd/##1/op/", "createProj", 0, nullptr},
      {"/host2/#1/util/proj/cmd/##1/op/createProj/in/createObfuscationKey/", nullptr, 0, "1"},
      {"/host2/#1/util/proj/cmd/##1/op/", "createHotFix", 0, nullptr},
      {"/host2/#1/util/proj/cmd/##1/op/createHotFix/in/hfVal/vmPolicy/", "v.rypl", 0, nullptr},
      {"/host2/#1/util/proj/cmd/##1/op/createProj/in/file/", "/projects/p2", TARN_E_ONEOF, nullptr},
      {"/host2/#1/util/package/cmd/##1/op/", "queryPackage", 0, nullptr},
      {"/host2/#1/util/package/cmd/##1/op/", "createPackage", 0, nullptr},
      {"/host2/#1/util/package/cmd/##1/op/createPackage/in/mvmList/#1/mvm/fileList/#1/file/", "a.rydk", 0,
       nullptr},
      {"/host2/#1/util/package/cmd/##1/op/createPackage/out/numDisks/", nullptr, 0, "0"},
   };
   for (const Case &c : cases) {
      if (c.value != nullptr) {
         EXPECT_EQ(c.ret, Tarn_Set(ctx, c.path, c.value)) << c.path << " = " << c.value;
      } else {
         EXPECT_EQ(c.want, Read(ctx, c.path)) << c.path;
      }
   }
   /* Every name the submission one-of offers, and nothing else. */
   const std::string sub = PV "app/policyState/val/hotFix/submission/";
   // The names are set one after another on the same key, which also shows that a one-of may move
   // from one alternative to the next.
   for (const char *ok : {"file", "email", "explicit", "script", "http", "ldap"}) {
      EXPECT_EQ(0, Tarn_Set(ctx, sub.c_str(), ok)) << ok;
   }
   // "/file" differs from an accepted name by its slash alone: the alternative has to be given as
   // a bare key, not as a path.
   for (const char *bad : {"/file", "fax"}) {
      EXPECT_EQ(TARN_E_TYPE_MISMATCH, Tarn_Set(ctx, sub.c_str(), bad)) << bad;
   }
}

/* The provider publishes its database; a console subscribes to the trees. */
struct ProjPeer : ProviderPeer {
   void SetUp() override
   {
      withProjects = TRUE;
      // /host2/ is subscribed to as well, because the commands that create projects, hot fixes and
      // packages stand below it.
      subscriptions = {"/proj/", "/hotfix/", "/host2/"};
      ProviderPeer::SetUp();
   }
   void Populate() override { ProjDb::PopulateProjects(ctx); }
};

TEST_F(ProjPeer, PeerSetsCacheKeysRequestsAndCommandsOnly)
{
   // The provider has to open these alternatives itself. The peer may not switch them, as a row
   // below shows, and a key under a closed alternative could not be set.
   ASSERT_EQ(0, Tarn_Set(ctx, MVMPOL "authentication/authenticate/", "http"));
   ASSERT_EQ(0, Tarn_Set(ctx, MVMPOL "expiration/expireTime/", "ldap"));
   ASSERT_EQ(0, Tarn_Set(ctx, HF "hotfixState/val/vmPolicy/val/config/editor/", "http"));
   Sync();
   // Shows that the peer already sees the alternative as open. The refusals that follow are then
   // about permission and not about keys that are out of reach.
   EXPECT_EQ("http", Read(subCtx, MVMPOL "authentication/authenticate/"));

   // Allowed and refused keys are taken from the same alternative: under http the peer may set
   // cacheValue and cacheTime, but neither url nor cache. The right to set thus goes with the
   // single key and not with the node around it.
   struct { const char *path, *value; TarnRet ret; } sets[] = {
      {MVMPOL "authentication/authenticate/http/cacheValue/", "1", 0},
      {MVMPOL "authentication/authenticate/http/cacheTime/", "1700000000", 0},
      {MVMPOL "expiration/expireTime/ldap/cacheTime/", "5", 0},
      {HF "hotfixState/val/vmPolicy/val/config/editor/http/cacheValue/", "0", 0},
      {MVMPOL "authentication/authenticate/http/url/", "http://evil/", TARN_E_PERMISSION},
      {MVMPOL "authentication/authenticate/http/cache/", "1", TARN_E_PERMISSION},
      {MVMPOL "expiration/expireTime/ldap/server/", "evil", TARN_E_PERMISSION},
      {MVMPOL "authentication/authenticate/", "explicit", TARN_E_PERMISSION},
      {"/proj/#1/projPath/", "/elsewhere", TARN_E_PERMISSION},
      {"/proj/#1/present/", "1", TARN_E_PERMISSION},
      {HF "status/", "ok", TARN_E_PERMISSION},
      {HF "hotfixPath/", "/elsewhere", TARN_E_PERMISSION},
   };
   for (auto &s : sets) {
      EXPECT_EQ(s.ret, Tarn_Set(subCtx, s.path, s.value)) << s.path;
   }
   Sync();
   // Looks at the provider's side of the same sets: the allowed values have arrived, and projPath
   // still holds what the set-up loaded, so the refused one left no trace.
   EXPECT_EQ("1700000000", Read(ctx, MVMPOL "authentication/authenticate/http/cacheTime/"));
   EXPECT_EQ("5", Read(ctx, MVMPOL "expiration/expireTime/ldap/cacheTime/"));
   EXPECT_EQ("/projects/p1", Read(ctx, "/proj/#1/projPath/"));

   // cmd is the entry's path as the peer knows it and pub further down is the provider's path for
   // it. The test looks up the second and does not assume that the two are equal.
   std::string cmd = NewEntry("/proj/#1/cmd/##");
   // op comes first, since addMVM must be the chosen alternative before its inputs can be set.
   EXPECT_EQ(0, Tarn_Set(subCtx, (cmd + "op/").c_str(), "addMVM"));
   EXPECT_EQ(0, Tarn_Set(subCtx, (cmd + "op/addMVM/in/mvm/#1/val/cfgPath/").c_str(), "/vms/a.ryx"));
   EXPECT_EQ(0, Tarn_Set(subCtx, (cmd + "op/addMVM/in/mvm/#1/val/policyState/val/uiExpose/snapshots/").c_str(),
                         "explicit"));
   // Even in an entry that the peer made itself, status stays with the provider, which reports the
   // outcome there.
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Set(subCtx, (cmd + "status/").c_str(), "done"));
   // The response type is set inside a request. The peer asks for the change this way, because the
   // state's own val is the provider's to write.
   std::string req = NewEntry("/hotfix/#1/hotfixState/req/#");
   EXPECT_EQ(0, Tarn_Set(subCtx, (req + "val/metaData/val/response/type/").c_str(), "approved"));
   Sync();
   std::string pub = PubSide("/proj/#1/cmd/");
   EXPECT_EQ("/vms/a.ryx", Read(ctx, pub + "op/addMVM/in/mvm/#1/val/cfgPath/"));
   EXPECT_EQ("approved", Read(ctx, PubSide(HF "hotfixState/req/") + "val/metaData/val/response/type/"));
}

TEST_F(ProjPeer, SecretsNeverReachThePeer)
{
   /* What the provider loads into its trees. */
   ASSERT_EQ(0, Tarn_Set(ctx, MVMPOL "authentication/keyLocator/", "ldap"));
   // Takes in the three kinds of secret that the trees hold as values. The one under keyLocator
   // stands behind a one-of, which is why ldap was chosen just above.
   const char *held[] = {
      PV "activeDirectory/password/",
      PV "app/policyState/val/uiExpose/keys/configProtectKey/",
      PV "host/settingsState/val/lockoutPassword/",
      MVMPOL "authentication/keyLocator/ldap/password/",
      HF "hotfixState/val/appPolicy/val/uiExpose/keys/configProtectKey/",
   };
   for (const char *p : held) {
      ASSERT_EQ(0, Tarn_Set(ctx, p, "s3cret")) << p;
   }
   // Two ordinary neighbours of the secrets are set in the same round. When the peer reads them,
   // the sync is known to have carried these nodes, so a missing secret cannot be put down to a
   // sync that did not happen.
   ASSERT_EQ(0, Tarn_Set(ctx, PV "activeDirectory/username/", "admin"));
   ASSERT_EQ(0, Tarn_Set(ctx, MVMPOL "authentication/keyLocator/ldap/user/", "reader"));
   Sync();
   EXPECT_EQ("admin", Read(subCtx, PV "activeDirectory/username/"));
   EXPECT_EQ("reader", Read(subCtx, MVMPOL "authentication/keyLocator/ldap/user/"));
   for (const char *p : held) {
      // The check asks that the value is not the secret and leaves open what the peer reads in its
      // place.
      EXPECT_NE("s3cret", Read(subCtx, p)) << p;
   }
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   // For a key with flags 0 the subscriber does not even get the schema entry, so the lookup in
   // its own database must fail.
   EXPECT_LT(Tarn_GetSchema(subDb, "/proj/#/projState/val/activeDirectory/password/", &si), 0);

   /* What a client hands in: the provider gets it, nothing comes back. */
   struct { const char *array, *op, *rel; } inputs[] = {
      {"/host2/#1/util/proj/cmd/##", "createHotFix", "op/createHotFix/in/obfusKey/"},
      {"/host2/#1/util/proj/cmd/##", "createProj", "op/createProj/in/projVal/activeDirectory/password/"},
      {"/host2/#1/util/proj/cmd/##", "createProj",
       "op/createProj/in/projVal/app/policyState/val/uiExpose/keys/configProtectKey/"},
      {"/proj/#1/cmd/##", "createRecoveryKey", "op/createRecoveryKey/in/password/"},
      {"/proj/#1/projState/req/#", nullptr, "val/activeDirectory/password/"},
      {"/proj/#1/projState/req/#", nullptr, "val/host/settingsState/val/lockoutPassword/"},
      {"/proj/#1/projState/val/app/policyState/req/#", nullptr, "val/uiExpose/keys/configProtectKey/"},
   };
   // Follows one entry both ways: the peer creates it and sets the secret, the provider reads it,
   // writes another value over it and finishes the entry, and the peer looks again. The entries
   // are made one after another, with a sync in each direction.
   for (auto &in : inputs) {
      std::string e = NewEntry(in.array);
      // A null op marks a request, which has no operation to choose. For a command, the inputs can
      // be set once its op is in place.
      if (in.op != nullptr) {
         ASSERT_EQ(0, Tarn_Set(subCtx, (e + "op/").c_str(), in.op)) << e;
      }
      EXPECT_EQ(0, Tarn_Set(subCtx, (e + in.rel).c_str(), "mine")) << in.rel;
      Sync();
      std::string arr = in.array;
      // Cuts the element pattern off the array path: "/proj/#1/cmd/##" becomes "/proj/#1/cmd/",
      // the form that PubSide is given in this file.
      std::string pub = PubSide(arr.substr(0, arr.rfind('/') + 1));
      EXPECT_EQ("mine", Read(ctx, pub + in.rel)) << pub << in.rel;
      // The provider's value differs from the peer's "mine", so the peer cannot be mistaken for
      // having received it when it merely still holds its own input.
      ASSERT_EQ(0, Tarn_Set(ctx, (pub + in.rel).c_str(), "s3cret")) << pub << in.rel;
      ASSERT_EQ(0, Tarn_Set(ctx, (pub + "status/").c_str(), "done")) << pub;
      Sync();
      // status was written after the secret and in the same round. Its arrival shows that the
      // provider's changes to this entry came through, so the next check tests the flags and not a
      // late sync.
      EXPECT_EQ("done", Read(subCtx, e + "status/")) << in.rel;
      EXPECT_NE("s3cret", Read(subCtx, e + in.rel)) << in.rel;
   }
}

}  // namespace
