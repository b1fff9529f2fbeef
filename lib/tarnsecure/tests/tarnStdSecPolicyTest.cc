/*
 * The standard path-rule policy: rule matching and order, group decisions,
 * caches and their invalidation, sub-policies and mount points, denial
 * logging, and the policy installed on a database deciding real accesses.
 */
#include "secPolicyTestUtil.h"

#include <syslog.h>

#include "rbtree/rbtree.h"

using namespace sectest;

// These tests check access decisions at three levels: the bare rule-matching and ordering
// functions, a policy object asked directly, and the same policy installed on a database and met
// through secure contexts. The policy fixture writes rules as text through a plain context, and
// the policy turns them into groups and an access matrix. Rules edited later take effect when the
// policy's callbacks are processed, so tests run that step between a change and the decision that
// depends on it. The installed fixture builds on the first one and takes over the release of the
// policy, since the database holds it too.
static ::testing::Environment *const gLogEnv = ::testing::AddGlobalTestEnvironment(new LogEnv);

namespace {

// A path rule matches as a prefix in which a bare # stands for one named element: /vm/#/cfg/
// covers /vm/#a1/cfg/displayName but not the plain key in /vm/a1/cfg/, nor /vm/#a1, which ends
// before the rule does. User rules must equal the whole name, and case counts in both kinds.
TEST(TarnSPRules, Matching)
{
   struct {
      const char *rule;
      const char *name;
      TarnSecIdType type;
      // As with strcmp, 0 means a match and 1 means none.
      int want;
   } cases[] = {
      {"/vm/#/cfg/", "/vm/#a1/cfg/displayName", TARN_SEC_ID_PATH, 0},
      {"/vm/#/cfg/", "/vm/a1/cfg/", TARN_SEC_ID_PATH, 1},
      {"/vm/#/cfg/", "/vm/#a1", TARN_SEC_ID_PATH, 1},
      {"/vm/#/cfg/", "/vm/abc/cfg/", TARN_SEC_ID_PATH, 1},
      {"/vm/", "/vm/#x/b", TARN_SEC_ID_PATH, 0},
      {"/vm/", "/VM/#x/b", TARN_SEC_ID_PATH, 1},
      {"/vm/#abc/", "/vm/#abc/cfg/a", TARN_SEC_ID_PATH, 0},
      {"/vm/#abc/", "/vm/#abcd/", TARN_SEC_ID_PATH, 1},
      {"U:bob", "U:bob", TARN_SEC_ID_USER, 0},
      {"U:bob", "U:bobby", TARN_SEC_ID_USER, 1},
      {"U:bob", "U:bo", TARN_SEC_ID_USER, 1},
      {"U:bob", "U:Bob", TARN_SEC_ID_USER, 1},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.want, TarnSPMatchesRule(c.rule, c.name, c.type)) << c.rule << " " << c.name;
   }
}

// A negative result puts the first rule ahead, so the more specific rule is tried first. Length
// alone does not decide: /vm/#abc/ goes before the longer /vm/#/cfg/ because it names its element.
TEST(TarnSPRules, Order)
{
   EXPECT_LT(TarnSPRuleCompare("/vm/#abc/", "/vm/#/cfg/"), 0);
   EXPECT_GT(TarnSPRuleCompare("/vm/#/cfg/", "/vm/#abc/"), 0);
   EXPECT_LT(TarnSPRuleCompare("/vm/#/cfg/", "/vm/"), 0);
   EXPECT_GT(TarnSPRuleCompare("/vm/", "/vm/#/cfg/"), 0);
   // A result of 0 does not mean the rules are the same; these two cover different paths and
   // merely have no precedence over each other.
   EXPECT_EQ(0, TarnSPRuleCompare("/ab/", "/cd/"));
   // The empty rule goes after a real one, so it cannot hide a more specific match.
   EXPECT_GT(TarnSPRuleCompare("", "/a/"), 0);
}

/* A policy on a database whose rules come from policy text; not installed. */
class PolicyTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      tdb.Init();
      policy = TarnStdSecPolicy_AllocStdSecPolicy(tdb.db, "U:policy");
      ASSERT_NE(nullptr, policy);
      // The fixture takes a reference of its own here, which TearDown gives back.
      policy->_vtbl.AddRef(&policy->_vtbl);
   }
   void TearDown() override
   {
      // The pointer is null when the allocation failed, and also when the derived fixture has
      // already released the policy.
      if (policy != nullptr) {
         // The policy works on the database, so it is released before the database is freed.
         policy->_vtbl.Release(&policy->_vtbl);
      }
      tdb.Free();
   }
   // Loads the rules before the sub-policy is added, so its first load already finds them and no
   // callback run is needed. The ASSERTs leave just this helper on failure; the calling test goes
   // on.
   void Standard(const std::string &text)
   {
      ASSERT_EQ(TARN_S_OK, LoadPolicyText(tdb.plain, text));
      ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddSubPolicy(policy, "/access/"));
      // The arguments after the sub-policy's path are the local path and the path the sub-policy
      // sees instead. Mapping / to / hands it names unchanged.
      ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddMountPt(policy, "/access/", "/", "/"));
   }
   /* Rules changed in the tree reach the policy at its next callback run. */
   void Change(const std::string &text)
   {
      // Without the unset, groups and rules of the earlier text would stay in the tree beside the
      // new ones.
      ASSERT_EQ(TARN_S_OK, Tarn_Unset(tdb.plain, "/access/"));
      ASSERT_EQ(TARN_S_OK, LoadPolicyText(tdb.plain, text));
      TarnStdSecPolicy_ProcessCallbacks(policy);
   }
   // Asks the policy through its function table, as a database would. The two id pointers are
   // optional caches: start them at 0, and the policy fills them in and may answer from them on a
   // later call. Null means that names are looked up on each call.
   TarnRet Decide(const char *user, const char *path, TarnAction action,
                  TarnSecId *subj = nullptr, TarnSecId *obj = nullptr)
   {
      return policy->_vtbl.GetSecAccess(&policy->_vtbl, user, path, action, nullptr, subj, obj);
   }
   /* "rwu" with '-' for each refused action. */
   std::string Rights(const char *user, const char *path)
   {
      std::string r;
      r += Decide(user, path, TARN_ACTION_GET) == 0 ? 'r' : '-';
      r += Decide(user, path, TARN_ACTION_SET) == 0 ? 'w' : '-';
      r += Decide(user, path, TARN_ACTION_UNSET) == 0 ? 'u' : '-';
      return r;
   }

   TestDb tdb;
   TarnStdSecPolicy *policy = nullptr;
};

TEST_F(PolicyTest, EmptyTreeAllowsAllButTheRules)
{
   Standard("");
   // Even without rules there is the default group, which gives a matrix of one by one.
   EXPECT_EQ(1u, policy->subPolicies[0]->matrixDim);
   EXPECT_EQ("rwu", Rights("U:anyone", "/data/pub/"));
   // A null user is accepted and falls into the default group.
   EXPECT_EQ("rwu", Rights(nullptr, "/vm/#1/"));
   // The default group never rewrites the access rules, nor removes them with an ancestor.
   EXPECT_EQ("r--", Rights("U:anyone", "/access/rules/#a/group/"));
   EXPECT_EQ("r--", Rights("U:anyone", "/access/"));
   EXPECT_EQ("rw-", Rights("U:anyone", "/"));
}

TEST_F(PolicyTest, MatrixDefaultsAndAccessWords)
{
   // One group can hold users and paths at once: pa has both U:alice and /a/, so alice on /a/x/
   // meets her own group and gets full access without an allow line. Bob is in ub, and would have
   // read access alone on /a/ if the W line did not raise it.
   Standard("pa = U:alice\n"
            "pa = /a/\n"
            "ub = U:bob\n"
            "uc = U:carol\n"
            "pb = /b/\n"
            "allow = ub,pa,W\n"
            "allow = uc,pa,R\n"
            "allow = uc,pb,N\n");
   struct {
      const char *user;
      const char *path;
      const char *want;
   } cases[] = {
      {"U:alice", "/a/x/", "rwu"},   // own group, no rule
      {"U:alice", "/b/x/", "r--"},   // other group, no rule
      {"U:alice", "/c/x/", "r--"},   // default path group
      {"U:bob", "/a/x/", "rwu"},     // W
      {"U:carol", "/a/x/", "r--"},   // R
      {"U:carol", "/b/x/", "---"},   // N: not even read
      {"U:nobody", "/c/x/", "rwu"},  // default with default
      {"U:nobody", "/a/x/", "r--"},
      {"U:alicex", "/a/x/", "r--"},  // user rules are exact
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.want, Rights(c.user, c.path)) << c.user << " " << c.path;
   }
}

TEST_F(PolicyTest, MostSpecificPathRuleDecides)
{
   Standard("u = U:u\n"
            "g1 = /data/arr/\n"
            "g2 = \"/data/arr/#/cfg/\"\n"
            "g3 = \"/data/arr/#abc/\"\n"
            "allow = u,g1,W\n"
            "allow = u,g2,N\n"
            "allow = u,g3,R\n");
   // Both g1 and g2 match this path; g2 is the more specific, so its N beats the W of g1.
   EXPECT_EQ("---", Rights("U:u", "/data/arr/#x/cfg/name/"));
   EXPECT_EQ("rwu", Rights("U:u", "/data/arr/#x/b/"));
   // All three path rules match here. The g3 rule wins although g2 is longer, which gives R
   // instead of N.
   EXPECT_EQ("r--", Rights("U:u", "/data/arr/#abc/cfg/name/"));  // named element before #/
   EXPECT_EQ("rwu", Rights("U:u", "/data/arr/x/cfg/"));  // plain key is not an element
   EXPECT_EQ("r--", Rights("U:u", "/host/a/"));
}

// U:dup is listed in two groups, and the one named first in the text counts: W from first applies,
// while N from second would have given "---".
TEST_F(PolicyTest, FirstMatchingUserRuleWins)
{
   Standard("first = U:dup\n"
            "second = U:dup\n"
            "pf = /f/\n"
            "allow = first,pf,W\n"
            "allow = second,pf,N\n");
   EXPECT_EQ("rwu", Rights("U:dup", "/f/x/"));
}

TEST_F(PolicyTest, DecidesOnTheResolvedPath)
{
   Standard("u = U:u\n"
            "acl = /access/\n"
            "priv = /data/priv/\n"
            "allow = u,acl,N\n"
            "allow = u,priv,N\n");
   EXPECT_EQ("---", Rights("U:u", "/access/"));
   // A missing final slash makes no difference: the name is still covered by the rule /access/.
   EXPECT_EQ("---", Rights("U:u", "/access"));
   EXPECT_EQ("---", Rights("U:u", "/data/priv"));
   EXPECT_EQ("r--", Rights("U:u", "/data/pub/"));
   // Unresolved steps are never matched as written: they are refused.
   const char *unresolved[] = {
      "/data/../access/", "/data/pub/../../access/rules/", "/data/./priv/",
      "/data/arr/#1/../../priv/", "/data//priv/", "data/pub/", "",
   };
   // Matched as written, /data/../access/ would meet neither the /access/ nor the /data/priv/
   // rule, fall into the default path group and be readable. The policy therefore answers with an
   // invalid path, not a permission error, before it looks for a rule. Doubled slashes, relative
   // names and the empty name are treated alike.
   for (const char *p : unresolved) {
      EXPECT_EQ(TARN_E_INVALID_PATH, Decide("U:u", p, TARN_ACTION_GET)) << p;
   }
   EXPECT_EQ(TARN_E_INVALID_PATH, Decide("U:u", nullptr, TARN_ACTION_GET));
}

TEST_F(PolicyTest, DenialIsLoggedAndSentToTheSystemLog)
{
   Standard("u = U:u\n"
            "p = /data/priv/\n"
            "allow = u,p,R\n");
   SyslogCapture sys;
   LogMark mark;
   // The permitted read leaves no trace in the log, which the search for "( read )" below
   // confirms.
   EXPECT_EQ(TARN_S_OK, Decide("U:u", "/data/priv/", TARN_ACTION_GET));
   EXPECT_EQ(TARN_E_PERMISSION, Decide("U:u", "/data/priv/", TARN_ACTION_SET));
   EXPECT_EQ(TARN_E_PERMISSION, Decide("U:u", "/data/priv/", TARN_ACTION_UNSET));
   std::string log = mark.Since();
   EXPECT_EQ(std::string::npos, log.find("( read )"));
   EXPECT_NE(std::string::npos, log.find("TARN: denied ( write ) user=U:u path=/data/priv/\n"));
   EXPECT_NE(std::string::npos, log.find("TARN: denied ( unset ) user=U:u path=/data/priv/\n"));
   // One system log message for each of the two denials and none for the permitted read. This is
   // an ASSERT because the next checks index the first entry.
   ASSERT_EQ(2u, SyslogCapture::Lines().size());
   EXPECT_EQ(LOG_ERR, SyslogCapture::Lines()[0].first);
   EXPECT_EQ("TARN: denied ( write ) user=U:u path=/data/priv/\n",
             SyslogCapture::Lines()[0].second);
}

/* Stand-in security server whose enforcing answer tests choose. */
int gEnforcing = 1;
// The operations table takes a plain function, so the answer has to come from a global that the
// test sets before each decision.
int SwitchedEnforcing() { return gEnforcing; }

TEST_F(PolicyTest, PermissiveSELinuxAllowsOnlyInSELinuxMode)
{
   Standard("u = U:u\n"
            "p = /data/priv/\n"
            "allow = u,p,N\n");
   // Starting from a copy of the default table replaces the enforcing query and keeps the other
   // operations as they were.
   TarnSPSELinuxOps ops = *TarnSPSELinux_DefaultOps();
   ops.avcEnforcing = SwitchedEnforcing;
   const TarnSPSELinuxOps *old = TarnSPSELinux_SetOps(&ops);
   SyslogCapture sys;

   struct {
      Bool seLinuxMode;
      int enforcing;
      TarnRet want;
   } cases[] = {
      {FALSE, 0, TARN_E_PERMISSION},  // rules from the file are always enforced
      {FALSE, 1, TARN_E_PERMISSION},
      {TRUE, 1, TARN_E_PERMISSION},
      {TRUE, -1, TARN_E_PERMISSION},  // no SELinux interface counts as enforcing
      {TRUE, 0, TARN_S_OK},           // permissive: logged, then allowed
   };
   for (const auto &c : cases) {
      TarnStdSecPolicy_SetSELinuxMode(policy, c.seLinuxMode);
      gEnforcing = c.enforcing;
      LogMark mark;
      EXPECT_EQ(c.want, Decide("U:u", "/data/priv/", TARN_ACTION_GET))
         << (int)c.seLinuxMode << " " << c.enforcing;
      EXPECT_NE(std::string::npos, mark.Since().find("TARN: denied ( read ) user=U:u"));
   }
   // Five cases with one read each give five messages, the permissive case that is allowed
   // included.
   EXPECT_EQ(5u, SyslogCapture::Lines().size());
   // The table lives on this test's stack, so the previous one must be put back before the test
   // returns. The checks since the switch are EXPECTs, which do not leave early and skip this
   // step.
   TarnSPSELinux_SetOps(old == TarnSPSELinux_DefaultOps() ? nullptr : old);
   EXPECT_TRUE(TarnStdSecPolicySELinux_IsAvcEnforcing());  // this host has no SELinux
}

TEST_F(PolicyTest, RuleChangesReachTheCachedDecisions)
{
   Standard("u = U:u\n"
            "p = /data/priv/\n"
            "allow = u,p,W\n");
   // Zero marks an empty cache; the first decision below fills both ids.
   TarnSecId subj = 0;
   TarnSecId obj = 0;
   EXPECT_EQ(TARN_S_OK, Decide("U:u", "/data/priv/", TARN_ACTION_SET, &subj, &obj));
   EXPECT_NE(0u, subj);
   EXPECT_NE(0u, obj);
   // A valid cache decides without the name: the cached group answers.
   EXPECT_EQ(TARN_S_OK, Decide("U:u", "/elsewhere/", TARN_ACTION_SET, &subj, &obj));

   Change("u = U:u\n"
          "p = /data/priv/\n"
          "allow = u,p,N\n");
   // The first question after the change uses the real path on purpose, because it renews the
   // cached ids. Asking about /elsewhere/ first would have stored the default group instead.
   EXPECT_EQ(TARN_E_PERMISSION, Decide("U:u", "/data/priv/", TARN_ACTION_SET, &subj, &obj));
   EXPECT_EQ(TARN_E_PERMISSION, Decide("U:u", "/data/priv/", TARN_ACTION_GET, &subj, &obj));
   // By its name /elsewhere/ would be readable. The refusal shows that the renewed id, now
   // standing for group p with N, gave the answer.
   EXPECT_EQ(TARN_E_PERMISSION, Decide("U:u", "/elsewhere/", TARN_ACTION_GET, &subj, &obj));

   // A mount-point change invalidates every cached id: the name is looked at again.
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddMountPt(policy, "/access/", "/x/", "/x/"));
   EXPECT_EQ(TARN_S_OK, Decide("U:u", "/elsewhere/", TARN_ACTION_GET, &subj, &obj));
   // A lookup without caches gives the same result as the renewed one: read access from the
   // default path group.
   EXPECT_EQ("r--", Rights("U:u", "/elsewhere/"));
}

TEST_F(PolicyTest, CachedIdSurvivesAnotherSubPolicysChange)
{
   Standard("u = U:u\n"
            "p = /data/priv/\n"
            "allow = u,p,W\n");
   // A second sub-policy on a second copy of the access tree.
   _TarnDeclBlock b;
   // The parent node has to exist before the access schema can be declared below it.
   ASSERT_GE(AddNode(tdb.db, "/second/", TARN_TYPE_NONE), 0);
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, tdb.db, "/second/", 1));
   VmSchema_DeclVMHS(&b);
   ASSERT_GE(b.ret, 0);
   // This sub-policy gets no mount point, so it judges no path in this test; it is there to have
   // its rules changed.
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddSubPolicy(policy, "/second/access/"));

   TarnSecId subj = 0;
   TarnSecId obj = 0;
   EXPECT_EQ(TARN_S_OK, Decide("U:u", "/data/priv/", TARN_ACTION_SET, &subj, &obj));
   TarnSecId cached = obj;
   ASSERT_EQ(TARN_S_OK, LoadPolicyText(tdb.plain, "z = U:z\n", "/second/access/"));
   TarnStdSecPolicy_ProcessCallbacks(policy);
   // Looked up by name, /elsewhere/ would refuse a write. Success therefore proves that the cached
   // id was still taken as valid after the other sub-policy reloaded.
   EXPECT_EQ(TARN_S_OK, Decide("U:u", "/elsewhere/", TARN_ACTION_SET, &subj, &obj));
   EXPECT_EQ(cached, obj);
}

TEST_F(PolicyTest, BrokenRulesKeepThePreviousOnes)
{
   Standard("u = U:u\n"
            "p = /data/priv/\n"
            "allow = u,p,N\n");
   // An element with a rule and no group.
   char elem[TARN_PATH_SIZE];
   ASSERT_EQ(TARN_S_OK, Tarn_NewArrayIndex(tdb.plain, "/access/secgroups/#", elem));
   char abs[TARN_PATH_SIZE];
   ASSERT_EQ(TARN_S_OK, Tarn_GetAbsPath(tdb.plain, elem, abs));
   std::string rule = abs;
   // The element's path may or may not end in a slash, so the separator is added just when it is
   // missing.
   rule += rule.back() == '/' ? "rule" : "/rule";
   ASSERT_EQ(TARN_S_OK, Tarn_Set(tdb.plain, rule.c_str(), "/data/"));
   // A valid change from N to W goes into the same reload as the broken element. Rules are taken
   // whole or not at all: had the reload merely skipped the bad element, the result below would be
   // "rwu".
   ASSERT_EQ(TARN_S_OK, Tarn_Set(tdb.plain, "/access/rules/#u/#p/access", "W"));
   TarnStdSecPolicy_ProcessCallbacks(policy);
   EXPECT_EQ("---", Rights("U:u", "/data/priv/"));
}

TEST_F(PolicyTest, SubPoliciesAndMountPoints)
{
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnStdSecPolicy_AddSubPolicy(nullptr, "/access/"));
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnStdSecPolicy_RemoveSubPolicy(nullptr, "/access/"));
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnStdSecPolicy_AddMountPt(nullptr, "/access/", "/", "/"));
   EXPECT_EQ(TARN_E_INVALID_ARG, TarnStdSecPolicy_RemoveMountPt(nullptr, "/access/", "/"));
   // A mount point needs its sub-policy to exist already, so the order is sub-policy first, mount
   // point second.
   EXPECT_EQ(TARN_E_NOT_FOUND, TarnStdSecPolicy_AddMountPt(policy, "/access/", "/", "/"));
   EXPECT_EQ(TARN_E_NOT_FOUND, TarnStdSecPolicy_RemoveSubPolicy(policy, "/access/"));

   // No sub-policy for a path: not found, logged as a denial.
   LogMark mark;
   EXPECT_EQ(TARN_E_NOT_FOUND, Decide("U:u", "/data/pub/", TARN_ACTION_GET));
   EXPECT_NE(std::string::npos, mark.Since().find("TARN: denied ( read ) user=U:u path=/data/pub/"));

   Standard("u = U:u\n"
            "p = /inner/\n"
            "allow = u,p,N\n");
   EXPECT_EQ(TARN_S_OK, TarnStdSecPolicy_AddSubPolicy(policy, "/access/"));  // exists: nothing
   EXPECT_EQ(1u, policy->numSubPolicies);
   EXPECT_EQ("r--", Rights("U:u", "/outer/x/"));
   // /outer/ is seen as /inner/ by the sub-policy; the longest local path wins.
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddMountPt(policy, "/access/", "/outer/", "/inner/"));
   // /outer/x/ becomes /inner/x/ for the sub-policy and meets the N of group p. The mount at /
   // matches as well but is shorter.
   EXPECT_EQ("---", Rights("U:u", "/outer/x/"));
   // Mount points match whole path steps, so /outerx/ is not below /outer/ and goes through the
   // mount at /.
   EXPECT_EQ("r--", Rights("U:u", "/outerx/"));
   EXPECT_EQ(TARN_E_NOT_FOUND, TarnStdSecPolicy_RemoveMountPt(policy, "/access/", "/none/"));
   EXPECT_EQ(TARN_E_NOT_FOUND, TarnStdSecPolicy_RemoveMountPt(policy, "/nope/", "/outer/"));
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_RemoveMountPt(policy, "/access/", "/outer/"));
   // With the longer mount gone, the path falls back to the mount at / and to the default path
   // group.
   EXPECT_EQ("r--", Rights("U:u", "/outer/x/"));

   // Removing the sub-policy takes its mount points with it.
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_RemoveSubPolicy(policy, "/access/"));
   EXPECT_EQ(TARN_E_NOT_FOUND, Decide("U:u", "/outer/x/", TARN_ACTION_GET));
   // The mount at / was never removed by name; it went with its sub-policy.
   EXPECT_EQ(0, RBT_GetSize(policy->mountPts));
   // A change under the removed path reaches no freed sub-policy.
   ASSERT_EQ(TARN_S_OK, Tarn_Set(tdb.plain, "/access/rules/#u/#p/access", "W"));
   TarnStdSecPolicy_ProcessCallbacks(policy);
   ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddSubPolicy(policy, "/access/"));
   EXPECT_EQ(1u, policy->numSubPolicies);  // the empty slot is used again
}

/*
 * The policy installed on the database: secure contexts of an admin group
 * and a user group, as the host services set it up.
 */
const char kRules[] =
   "# administrators may change the rules\n"
   "admins = U:root\n"
   "users = U:bob\n"
   "users = U:eve\n"
   "acl = /access/\n"
   "pub = /data/pub/\n"
   "priv = /data/priv/\n"
   "allow = admins,acl,W\n"
   "allow = admins,pub,W\n"
   "allow = admins,priv,W\n"
   "allow = users,acl,N\n"
   "allow = \"users, pub, W\"\n"
   "allow = users,priv,R\n";

class InstalledPolicyTest : public PolicyTest {
protected:
   void SetUp() override
   {
      PolicyTest::SetUp();
      // The values are written before the policy is installed, through the plain context that also
      // loads the rules later.
      ASSERT_EQ(TARN_S_OK, Tarn_Set(tdb.plain, "/data/priv/", "secret"));
      ASSERT_EQ(TARN_S_OK, Tarn_Set(tdb.plain, "/data/pub/", "open"));
      ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddSubPolicy(policy, "/access/"));
      ASSERT_EQ(TARN_S_OK, TarnStdSecPolicy_AddMountPt(policy, "/access/", "/", "/"));
      // The rules are still empty at this point. They are loaded after the installation, so they
      // reach the policy as a change and not as its first load.
      ASSERT_EQ(TARN_S_OK, Tarn_SetSecPolicy(tdb.db, &policy->_vtbl));
      // The rules arrive through a context no policy judges, in one commit.
      ASSERT_EQ(TARN_S_OK, LoadPolicyText(tdb.plain, kRules));
      // Until this runs the policy decides by the defaults of an empty tree, under which U:bob
      // could write /data/priv/.
      TarnStdSecPolicy_ProcessCallbacks(policy);
      ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx_Secure(tdb.db, "U:bob", &bob));
      ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx_Secure(tdb.db, "U:root", &root));
   }
   void TearDown() override
   {
      // The contexts belong to the database, so they are freed before the base fixture frees it.
      Tarn_FreeCtx(bob);
      Tarn_FreeCtx(root);
      // The database now holds the policy; it goes with the database.
      policy->_vtbl.Release(&policy->_vtbl);
      // Clearing the pointer keeps the base TearDown from releasing the same reference a second
      // time.
      policy = nullptr;
      PolicyTest::TearDown();
   }

   TarnCtx *bob = nullptr;
   TarnCtx *root = nullptr;
};

TEST_F(InstalledPolicyTest, UserReadsWhatItMayAndIsRefusedTheRest)
{
   SyslogCapture sys;
   LogMark mark;
   EXPECT_EQ("secret", GetText(bob, "/data/priv/"));
   EXPECT_EQ(TARN_S_OK, Tarn_Set(bob, "/data/pub/", "mine"));
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Set(bob, "/data/priv/", "x"));
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Unset(bob, "/data/priv/"));
   // Read through the plain context, this shows that the refused write and unset left the value
   // alone.
   EXPECT_EQ("secret", GetText(tdb.plain, "/data/priv/"));
   std::string log = mark.Since();
   EXPECT_NE(std::string::npos, log.find("TARN: denied ( write ) user=U:bob path=/data/priv/\n"));
   EXPECT_NE(std::string::npos, log.find("TARN: denied ( unset ) user=U:bob path=/data/priv/\n"));
   EXPECT_GE(SyslogCapture::Lines().size(), 2u);

   // The rules themselves, by any spelling of their path.
   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Get(bob, "/access/rules/#users/#priv/access", buf, sizeof buf));
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Set(bob, "/access/rules/#users/#priv/access", "W"));
   ASSERT_EQ(TARN_S_OK, Tarn_SetCurrentPath(bob, "/data/pub/"));
   // From /data/pub/ this resolves to /access/rules/. The database resolves the steps before it
   // asks the policy, so the answer is a denial and not the invalid path that the policy gives for
   // a name containing "..".
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Set(bob, "../../access/rules/#users/#priv/access", "W"));
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Unset(bob, "../../access/"));
   EXPECT_EQ("R", GetText(tdb.plain, "/access/rules/#users/#priv/access"));
}

TEST_F(InstalledPolicyTest, TransactionWithOneDeniedWriteIsRefusedWhole)
{
   ASSERT_EQ(TARN_S_OK, Tarn_BeginTransaction(bob));
   // The results of the two writes are not checked, as the test is about the commit: it must
   // report the denial and also drop the write to /data/pub/, which would be allowed by itself.
   Tarn_Set(bob, "/data/pub/", "changed");
   Tarn_Set(bob, "/data/priv/", "changed");
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_EndTransaction(bob, TRUE));
   EXPECT_EQ("open", GetText(tdb.plain, "/data/pub/"));
   EXPECT_EQ("secret", GetText(tdb.plain, "/data/priv/"));
}

TEST_F(InstalledPolicyTest, RootChangesTheRules)
{
   // The refusal and the later success go through the same context, so a decision it remembered
   // from before the rule change would be noticed.
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Set(bob, "/data/priv/", "x"));
   ASSERT_EQ(TARN_S_OK, Tarn_Set(root, "/access/rules/#users/#priv/access", "W"));
   TarnStdSecPolicy_ProcessCallbacks(policy);
   EXPECT_EQ(TARN_S_OK, Tarn_Set(bob, "/data/priv/", "x"));

   ASSERT_EQ(TARN_S_OK, Tarn_Set(root, "/access/rules/#users/#pub/access", "N"));
   TarnStdSecPolicy_ProcessCallbacks(policy);
   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Get(bob, "/data/pub/", buf, sizeof buf));
}

// The policy was allocated for U:policy, which is put here in group lockout with N on the access
// tree. A rule set that keeps the policy from reading its own rules must not replace the one in
// force.
TEST_F(InstalledPolicyTest, RulesThatLockOutThePolicyStayInForce)
{
   // The policy's own user lands in the users group, which may not read the rules.
   ASSERT_EQ(TARN_S_OK, LoadPolicyText(root, "lockout = U:policy\n"
                                             "allow = lockout,acl,N\n"));
   TarnStdSecPolicy_ProcessCallbacks(policy);
   EXPECT_EQ(TARN_S_OK, Tarn_Set(root, "/access/rules/#users/#priv/access", "W"));
   TarnStdSecPolicy_ProcessCallbacks(policy);
   // In the previous test the same W for users on priv let bob write after the callbacks ran. Here
   // he is still refused, so the changed rule was not taken up.
   EXPECT_EQ(TARN_E_PERMISSION, Tarn_Set(bob, "/data/priv/", "x"));
}

}  // namespace
