/*
 * The SELinux reader against a stand-in security server, and on this host
 * (no SELinux) against the real library layer.
 */
#include <errno.h>
#include <string.h>

#include <selinux/selinux.h>

#include "secPolicyTestUtil.h"

using namespace sectest;

namespace {

/* The stand-in: subjects by SID, path types by context, a file-class table. */
struct FakeServer {
   // FakeGetSids() hands out the SIDs in this order. Several SIDs may share one type.
   std::vector<std::pair<TarnSPSid, std::string>> subjects;
   std::map<std::string, TarnSPSid> objects;
   // Keyed by subject SID and object SID, with the permission bits as value. A pair that is not
   // listed has no access.
   std::map<std::pair<TarnSPSid, TarnSPSid>, uint32_t> allowed;
   // Subjects for which FakeComputeAv() fails with EIO.
   std::vector<TarnSPSid> failingAv;
   Bool listFails = FALSE;
};

// The operations are plain function pointers without a context argument, so the fakes reach the
// fixture's server through this global.
FakeServer *gServer;

int
FakeGetSids(TarnSPSid *sids, uint32_t *count)
{
   if (gServer->listFails) {
      errno = EACCES;
      return -1;
   }
   uint32_t n = (uint32_t)gServer->subjects.size();
   // Callers ask for the size first: a null buffer or too small a count stores the needed number
   // and fails with ENOSPC. With four subjects the first call yields 4, and a second call with
   // room for 4 fills the array.
   if (sids == nullptr || *count < n) {
      *count = n;
      errno = ENOSPC;
      return -1;
   }
   for (uint32_t i = 0; i < n; i++) {
      sids[i] = gServer->subjects[i].first;
   }
   *count = n;
   return 0;
}

int
FakeContextToSid(const char *context, uint32_t length, TarnSPSid *sid)
{
   // The length passed in counts the terminating zero.
   EXPECT_EQ(strlen(context) + 1, length);
   // The whole context string must match, so a type without an entry, such as unknown_t, ends in
   // EINVAL.
   auto it = gServer->objects.find(context);
   if (it == gServer->objects.end()) {
      errno = EINVAL;
      return -1;
   }
   *sid = it->second;
   return 0;
}

int
FakeComputeAv(const TarnSPSecurityQuery *q, TarnSPSecurityResponse *r)
{
   EXPECT_EQ(TARN_SP_SECCLASS_FILE, q->tclass);
   for (TarnSPSid s : gServer->failingAv) {
      if (s == q->ssid) {
         errno = EIO;
         return -1;
      }
   }
   // find() is used so that asking about an unlisted pair does not add it to the table.
   auto it = gServer->allowed.find({q->ssid, q->tsid});
   r->allowed = it != gServer->allowed.end() ? it->second : 0;
   return 0;
}

int
FakeSidToContext(TarnSPSid sid, char *buffer, uint32_t *length)
{
   for (const auto &s : gServer->subjects) {
      if (s.first == sid) {
         // The needed size includes the terminator: "system_u:system_r:admin_t" has 25 characters
         // and needs 26 bytes.
         uint32_t need = (uint32_t)s.second.size() + 1;
         if (buffer == nullptr || *length < need) {
            *length = need;
            errno = ENOSPC;
            return -1;
         }
         memcpy(buffer, s.second.c_str(), need);
         return 0;
      }
   }
   errno = EINVAL;
   return -1;
}

int
FakeEnforcing()
{
   return 1;
}

// Filled by position, so the functions must stand in the member order of TarnSPSELinuxOps.
const TarnSPSELinuxOps kFakeOps = {FakeGetSids, FakeContextToSid, FakeComputeAv,
                                   FakeSidToContext, FakeEnforcing};

std::string
RuleOf(AccessTree &t, const char *subject, const char *object)
{
   // Indexing adds an empty string for a rule that is not there. A missing rule thus compares
   // unequal, but tests that count rules must do so before calling this.
   return t.rules[std::make_pair(std::string(subject), std::string(object))];
}

class SELinuxReaderTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      tdb.Init();
      // SIDs 1 and 4 share the type admin_t, and SID 4 also carries a level after it.
      server.subjects = {{1, "system_u:system_r:admin_t"},
                         {2, "system_u:system_r:viewer_t"},
                         {3, "system_u:system_r:other_t"},
                         {4, "staff_u:staff_r:admin_t:s0-s0:c0.c1023"}};
      server.objects = {{"system_u:object_r:vmfiles_t", 100}, {"system_u:object_r:cfg_t", 101}};
      server.allowed = {{{1, 100}, TARN_SP_FILE_READ | TARN_SP_FILE_WRITE},
                        {{2, 100}, TARN_SP_FILE_READ},
                        {{3, 100}, 0x1},  // neither read nor write
                        {{4, 100}, TARN_SP_FILE_WRITE},
                        {{2, 101}, TARN_SP_FILE_READ | TARN_SP_FILE_WRITE}};
      gServer = &server;
      // The fakes go in last, once the server they read from is filled and reachable.
      TarnSPSELinux_SetOps(&kFakeOps);
   }
   void TearDown() override
   {
      // The fakes are taken out while the server still exists, since it is a member destroyed
      // after TearDown().
      TarnSPSELinux_SetOps(nullptr);
      tdb.Free();
   }
   TarnRet Load(const std::string &text)
   {
      return LoadPolicyText(tdb.plain, text, "/access/", TarnStdSecPolicySELinux_ParseSecPolicy);
   }

   TestDb tdb;
   FakeServer server;
};

TEST_F(SELinuxReaderTest, DerivesUserGroupsAndRules)
{
   // Taken before the load, so the search below sees only what this load logged.
   LogMark mark;
   ASSERT_EQ(TARN_S_OK, Load("vmfiles_t = /vm/\n"
                             "allow = a,b,W\n"
                             "users = U:bob\n"));
   AccessTree t = ReadAccessTree(tdb.plain);
   // One user group per type, however many SIDs have it; levels are not part of the type.
   EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"vmfiles_t", "/vm/"}, {"admin_t", "U:admin_t"}, {"viewer_t", "U:viewer_t"}}),
             t.groups);
   // admin_t may write and gets W, viewer_t may only read and gets R. other_t has just the bit 0x1
   // for vmfiles_t, so it gets neither a rule nor a user group. The file's own "allow" and "U:"
   // lines add nothing.
   EXPECT_EQ((std::map<std::pair<std::string, std::string>, std::string>{
                {{"admin_t", "vmfiles_t"}, "W"}, {{"viewer_t", "vmfiles_t"}, "R"}}),
             t.rules);
   EXPECT_NE(std::string::npos,
             mark.Since().find("SELinux: TARN path context 'system_u:object_r:vmfiles_t' sid 100"));
}

TEST_F(SELinuxReaderTest, OnlyAllowAndUserLinesWriteNothing)
{
   // No line here names a path group, so there is no object to compute access for and not even the
   // user groups appear.
   ASSERT_EQ(TARN_S_OK, Load("allow = a,b,W\nusers = U:bob\nmore = \"U:x\"\n"));
   AccessTree t = ReadAccessTree(tdb.plain);
   EXPECT_TRUE(t.groups.empty());
   EXPECT_TRUE(t.rules.empty());
}

TEST_F(SELinuxReaderTest, SameRuleTwiceAddsOneGroupButDerivesBoth)
{
   ASSERT_EQ(TARN_S_OK, Load("vmfiles_t = /vm/\ncfg_t = /vm/\n"));
   AccessTree t = ReadAccessTree(tdb.plain);
   int vmRules = 0;
   for (const auto &g : t.groups) {
      // The comparison adds 1 for each group that holds "/vm/", so this counts how often the path
      // was stored.
      vmRules += g.second == "/vm/";
   }
   EXPECT_EQ(1, vmRules);
   // SID 2 may read and write SID 101 but only read SID 100, so each type gets its own access
   // although both lines name the same path.
   EXPECT_EQ("W", RuleOf(t, "viewer_t", "cfg_t"));
   EXPECT_EQ("R", RuleOf(t, "viewer_t", "vmfiles_t"));
}

TEST_F(SELinuxReaderTest, ServerFailures)
{
   // A type without a SID keeps its group and derives nothing; a failing
   // access computation skips that subject only.
   server.failingAv = {2};
   LogMark mark;
   ASSERT_EQ(TARN_S_OK, Load("unknown_t = /u/\nvmfiles_t = /vm/\n"));
   AccessTree t = ReadAccessTree(tdb.plain);
   // at() throws on an empty vector, which fails the test instead of reading past the end.
   EXPECT_EQ("unknown_t", t.groups.at(0).first);
   // count() is used here because RuleOf() would add the very entry whose absence is checked.
   EXPECT_EQ(0u, t.rules.count(std::make_pair(std::string("viewer_t"), std::string("vmfiles_t"))));
   EXPECT_EQ("W", RuleOf(t, "admin_t", "vmfiles_t"));
   std::string log = mark.Since();
   EXPECT_NE(std::string::npos,
             log.find("SELinux: security_context_to_sid(system_u:object_r:unknown_t) fail:"));
   EXPECT_NE(std::string::npos, log.find("security_compute_av() ERROR:"));

   // Clearing the first load's result lets the last check show that the second load left nothing.
   Tarn_Unset(tdb.plain, "/access/");
   server.listFails = TRUE;
   // Without the list of SIDs the reader fails as a whole, and LoadPolicyText() then ends the
   // transaction without committing.
   EXPECT_EQ(TARN_E_FAIL, Load("vmfiles_t = /vm/\n"));
   EXPECT_TRUE(ReadAccessTree(tdb.plain).groups.empty());
}

TEST_F(SELinuxReaderTest, DerivedRulesDriveThePolicy)
{
   ASSERT_EQ(TARN_S_OK, Load("vmfiles_t = /data/\n"));
   TarnStdSecPolicy *policy = TarnStdSecPolicy_AllocStdSecPolicy(tdb.db, "U:policy");
   ASSERT_NE(nullptr, policy);
   // This reference is the one given back by Release() at the end of the test.
   policy->_vtbl.AddRef(&policy->_vtbl);
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddSubPolicy(policy, "/access/"));
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddMountPt(policy, "/access/", "/", "/"));
   // "/data/pub/" lies below "/data/", the path of vmfiles_t, so the answers depend on the rules
   // derived for that type.
   auto decide = [&](const char *user, TarnAction a) {
      return policy->_vtbl.GetSecAccess(&policy->_vtbl, user, "/data/pub/", a, nullptr, nullptr,
                                        nullptr);
   };
   // While this object lives, messages sent through the hook are collected here.
   SyslogCapture sys;
   // admin_t holds W and may set. viewer_t holds R, so its get passes and its set is denied.
   EXPECT_EQ(TARN_S_OK, decide("U:admin_t", TARN_ACTION_SET));
   EXPECT_EQ(TARN_S_OK, decide("U:viewer_t", TARN_ACTION_GET));
   EXPECT_EQ(TARN_E_PERMISSION, decide("U:viewer_t", TARN_ACTION_SET));
   policy->_vtbl.Release(&policy->_vtbl);
}

/* This host has no SELinux: the reader lists no SIDs and writes nothing. */
TEST(SELinuxHost, WithoutSELinux)
{
   // is_selinux_enabled() returns 1 when enabled, so both 0 and an error value let the test run.
   if (is_selinux_enabled() > 0) {
      GTEST_SKIP() << "SELinux is enabled here";
   }
   TestDb tdb;
   tdb.Init();
   TarnSPSELinux_SetOps(nullptr);
   LogMark mark;
   EXPECT_EQ(TARN_E_FAIL, LoadPolicyText(tdb.plain, "vmfiles_t = /vm/\n", "/access/",
                                         TarnStdSecPolicySELinux_ParseSecPolicy));
   EXPECT_TRUE(ReadAccessTree(tdb.plain).groups.empty());
   EXPECT_NE(std::string::npos,
             mark.Since().find("SELinux_ParseSecPolicy: security_get_sids size failed:"));
   // With no SELinux to ask, the expected answer is still that it enforces.
   EXPECT_TRUE(TarnStdSecPolicySELinux_IsAvcEnforcing());
   tdb.Free();
}

}  // namespace
