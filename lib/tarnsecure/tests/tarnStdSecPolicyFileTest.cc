/*
 * The security policy file: which lines declare what in the access tree.
 */
#include "secPolicyTestUtil.h"

using namespace sectest;

namespace {

// Loads short policy texts into a database set up for each test and compares the access tree with
// the expected groups and rules. Load() also expects TARN_S_OK, so lines that declare nothing or
// fail to write must not fail the whole file. Groups is a vector, where order and repeats count,
// while Rules is a map with one access word for each subject and object.
typedef std::vector<std::pair<std::string, std::string>> Groups;
typedef std::map<std::pair<std::string, std::string>, std::string> Rules;

class PolicyFileTest : public ::testing::Test {
protected:
   void SetUp() override { tdb.Init(); }
   void TearDown() override { tdb.Free(); }
   AccessTree Load(const std::string &text)
   {
      // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
      EXPECT_EQ(TARN_S_OK, LoadPolicyText(tdb.plain, text));
      return ReadAccessTree(tdb.plain);
   }
   TestDb tdb;
};

TEST_F(PolicyFileTest, LineForms)
{
   // Blanks and commas both separate tokens in a rule and a run of them counts once, so "a , b ,,
   // N trailing" gives a, b and N, and the fourth token is ignored.
   struct {
      const char *text;
      Groups groups;
      Rules rules;
   } cases[] = {
      {"allow = admins, vmfiles, W\n", {}, {}},  // unquoted with spaces: malformed
      {"allow = \"admins, vmfiles, W\"\n", {}, {{{"admins", "vmfiles"}, "W"}}},
      {"allow = admins,vmfiles,W\n", {}, {{{"admins", "vmfiles"}, "W"}}},
      {"allow=a,b,R # comment\n", {}, {{{"a", "b"}, "R"}}},
      {"allow = \"a , b ,, N trailing\"\n", {}, {{{"a", "b"}, "N"}}},
      {"vmcfg = /vm/#/cfg/\n", {{"vmcfg", "/vm/"}}, {}},  // '#' begins a comment
      {"vmcfg = \"/vm/#/cfg/\"\n", {{"vmcfg", "/vm/#/cfg/"}}, {}},
      {"admins = U:root\nadmins = U:ops\n", {{"admins", "U:root"}, {"admins", "U:ops"}}, {}},
      {"allow = a,b,W\nallow = a,b,R\n", {}, {{{"a", "b"}, "R"}}},  // the later wins
      {"# comment\n\n   \nnot a line\n= x\n", {}, {}},
      {"", {}, {}},
      {"allow = a,b\n", {}, {}},                      // two tokens: nothing
      {"g = \"with|22quote\"\n", {{"g", "with\"quote"}}, {}},
   };
   for (const auto &c : cases) {
      // The cases share one database, so the tree is emptied first; otherwise groups would pile up
      // from case to case.
      Tarn_Unset(tdb.plain, "/access/");
      AccessTree t = Load(c.text);
      EXPECT_EQ(c.groups, t.groups) << c.text;
      EXPECT_EQ(c.rules, t.rules) << c.text;
   }
}

TEST_F(PolicyFileTest, CarriageReturnLineEnds)
{
   // CRLF files declare what the same file with LF ends declares.
   AccessTree t = Load("users = U:bob\r\n"
                       "vms = \"/vm/#/cfg/\"\r\n"
                       "allow = \"users, vms, W\"\r\n"
                       "allow = users,other,R\r\n");
   EXPECT_EQ((Groups{{"users", "U:bob"}, {"vms", "/vm/#/cfg/"}}), t.groups);
   EXPECT_EQ((Rules{{{"users", "vms"}, "W"}, {{"users", "other"}, "R"}}), t.rules);
}

TEST_F(PolicyFileTest, FailedWritesAreDroppedAndTheFileGoesOn)
{
   std::string longName(300, 'x');
   AccessTree t = Load("allow = a,b,X\n"             // access word the schema refuses
                       "allow = " + longName + ",b,W\n"  // path too long to form
                       "allow = \"../../vm, b, W\"\n"    // a group name must stay one key
                       "allow = a,../x,W\n"
                       "g = U:g\n");
   EXPECT_EQ((Groups{{"g", "U:g"}}), t.groups);
   // The subject written before the failing access word stays.
   EXPECT_EQ("a", GetText(tdb.plain, "/access/rules/#a/group"));
   // Subject and object are stored before the access word, so refusing "X" leaves both without an
   // access value. ReadAccessTree() would list that pair as "<unset>", hence the checks on single
   // nodes.
   EXPECT_EQ("b", GetText(tdb.plain, "/access/rules/#a/#b/group"));
   EXPECT_EQ("<unset>", GetText(tdb.plain, "/access/rules/#a/#b/access"));
   // A subject containing "../" must not have written outside the access tree.
   EXPECT_NE(TARN_S_OK, Tarn_IsSet(tdb.plain, "/vm/group"));
}

TEST_F(PolicyFileTest, AddRuleResults)
{
   // A rule needs three tokens. With fewer the result is TARN_S_FALSE, which is not an error, so
   // loading can go on.
   EXPECT_EQ(TARN_S_FALSE, TarnStdSecPolicy_AddRule(tdb.plain, nullptr, "a,b", "/access/"));
   EXPECT_EQ(TARN_S_FALSE, TarnStdSecPolicy_AddRule(tdb.plain, nullptr, "", "/access/"));
   EXPECT_EQ(TARN_S_FALSE, TarnStdSecPolicy_AddRule(tdb.plain, nullptr, "a b\tR", "/access/"))
      << "tabs do not separate, so this is two tokens";
}

TEST_F(PolicyFileTest, AllowNeverDeclaresAGroup)
{
   // Both values have the form of a group, a path and a user, but the name "allow" makes them
   // rules, and with one token each they declare nothing.
   AccessTree t = Load("allow = \"/vm/\"\nallow = U:x\n");
   EXPECT_TRUE(t.groups.empty());
   EXPECT_TRUE(t.rules.empty());
}

}  // namespace
