/*
 * The declaration steps as the routines make them: flags left behind at
 * the caller's level, derived request values, what a failed chain leaves
 * in the block, and the exact call sequence of the state-request routine.
 * Run against the recording stand-in of the declaration calls.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "fakeDecl.h"
#include "tarnschema/koblastateSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnschema/vmhsSchema.h"

namespace {

// Runs the declaring routines against the recording fake and compares the block they leave, the
// calls they make and the entries they add. A typical test opens a FakeDeclScope, declares a start
// node with Node, puts a Block there and runs a routine on it. The scope has to come first,
// because Node and the routines reach the fake through the installed operations table. Loops over
// many routines open a new scope for each, so that entries of one cannot hide a gap in the next.
// The last test expects the process to die, and so runs its table in a child process.
struct Block {
   _TarnDeclBlock b;
   // A null database is enough, as the fake ignores that argument. ASSERT macros cannot be used in
   // a constructor, so a refused root is recorded as a failure and the test goes on.
   Block(const char *root, uint32_t flags)
   {
      EXPECT_EQ(0, TarnSchema_InitDeclBlock(&b, nullptr, root, flags));
   }
};

/* Declares the node itself so that routines can start below it. */
void
Node(const char *path, uint32_t flags = 1, TarnDeclType type = TARN_TYPE_NONE,
     const char *def = nullptr)
{
   // Setting a table returns the one in force, so the current operations are fetched by swapping
   // in null and are put back on the next line. No declaration may run between the two calls.
   const TarnSchemaDeclOps *ops = TarnSchemaSetDeclOps(nullptr);
   TarnSchemaSetDeclOps(ops);
   // The path must end in "/". For "/s/val/" the search starts at size - 2, which skips the final
   // slash and finds the one at index 2: parent is "/s/" and key is "val". For "/x/" the parent is
   // "/".
   std::string p = path, parent = p.substr(0, p.rfind('/', p.size() - 2) + 1);
   std::string key = p.substr(parent.size(), p.size() - parent.size() - 1);
   // Declaring an equal entry again answers 1, which is accepted. The parent must be there
   // already, so nodes are declared from the top down.
   ASSERT_GE(ops->tuple(nullptr, parent.c_str(), key.c_str(), flags, type, def), 0) << path;
}

uint32_t
Flags(FakeDeclScope &f, const std::string &path)
{
   // The lookup uses find, since operator[] would add an empty entry for a mistyped path. The 99
   // returned for a missing path matches no flags expected here, so the caller's comparison fails
   // too.
   auto it = f.schema().entries.find(path);
   EXPECT_NE(it, f.schema().entries.end()) << path;
   return it == f.schema().entries.end() ? 99 : it->second.flags;
}

// The block's flags and the entries' flags are checked apart: the first show what a caller is left
// with, the second what was in force when the key was declared.
TEST(DeclSteps, CmdStatusLeavesFlagsOneAtCallersLevel)
{
   FakeDeclScope f;
   Node("/cmd/", 7);
   Block k("/cmd/", 7);
   TarnSchema_DeclCmdStatus(&k.b);
   EXPECT_EQ(0, k.b.ret);
   EXPECT_EQ(0, k.b.level);
   EXPECT_STREQ("/cmd/", k.b.path);
   EXPECT_EQ(1u, k.b.flags[0]);
   EXPECT_EQ(7u, Flags(f, "/cmd/cancel/"));
   EXPECT_EQ(7u, Flags(f, "/cmd/user/"));
   EXPECT_EQ(1u, Flags(f, "/cmd/allowCancel/"));
   EXPECT_EQ(1u, Flags(f, "/cmd/status/inProgress/percentDone/"));
   EXPECT_EQ("-1", f.schema().entries["/cmd/status/error/errCode/"].def);
}

TEST(DeclSteps, LeaveBehindOfEachRoutine)
{
   // The cases enter with 3, which differs from the 1 and 7 that the flag-changing routines leave,
   // so an untouched level can be told from one that was set.
   struct { const char *name; DeclRoutine fn; uint32_t after; } cases[] = {
      {"CmdStatus", TarnSchema_DeclCmdStatus, 1},
      {"Event", TarnSchema_DeclEvent, 3},
      {"Msg", TarnSchema_DeclMsg, 7},
      {"StateReq", TarnSchema_DeclStateReq, 7},
      {"ReqStatus", TarnSchema_DeclReqStatus, 3},
      {"CreateDisk", TarnSchema_DeclCreateDisk, 3},
      {"CreateVM", TarnSchema_DeclCreateVM, 3},
      {"Clones", TarnSchema_DeclClones, 3},
      {"HostStats", TarnSchema_DeclHostStats, 3},
      {"GuestStats", TarnSchema_DeclGuestStats, 3},
      {"Ryx", VmSchema_DeclRyx, 1},
      {"Mks", VmSchema_DeclMks, 3},
      {"Led", VmSchema_DeclLed, 3},
      {"Guest", VmSchema_DeclGuest, 3},
      {"Cfg", VmSchema_DeclCfg, 3},
      {"RawCfg", VmSchema_DeclRawCfg, 3},
      {"Snapshot", VmSchema_DeclSnapshot, 3},
      {"User", VmSchema_DeclUser, 3},
      {"VmhsUser", VmhsSchema_DeclUser, 3},
      {"AppDataHost", VmhsSchema_DeclAppDataHost, 3},
      {"HostInfo", VmhsSchema_DeclHostInfo, 3},
      {"HostConfig", VmhsSchema_DeclHostConfig, 3},
      {"CfgLimits", VmhsSchema_DeclCfgLimits, 3},
      {"HostDev", VmhsSchema_DeclHostDev, 3},
      {"VmList", VmhsSchema_DeclVmList, 3},
      {"RemoteCaps", VmhsSchema_DeclRemoteCaps, 3},
      {"HostSetup", VmhsSchema_DeclHostSetup, 3},
      {"SslSettings", VmhsSchema_DeclSslSettings, 3},
      {"HostSettings", VmhsSchema_DeclHostSettings, 3},
      {"UIPrefs", VmhsSchema_DeclUIPrefs, 3},
      {"OpenedObjs", VmhsSchema_DeclOpenedObjs, 3},
      {"ToolbarPosition", VmhsSchema_DeclToolbarPosition, 3},
      {"ToolbarItems", VmhsSchema_DeclToolbarItems, 3},
      {"Hints", VmhsSchema_DeclHints, 3},
      {"UtilFile", VmhsSchema_DeclUtilFile, 3},
      {"UtilDisk", VmhsSchema_DeclUtilDisk, 3},
      {"UtilFloppy", VmhsSchema_DeclUtilFloppy, 3},
      {"UtilCdrom", VmhsSchema_DeclUtilCdrom, 3},
      {"UtilVM", VmhsSchema_DeclUtilVM, 3},
      {"UtilTip", VmhsSchema_DeclUtilTip, 3},
      {"UtilAccess", VmhsSchema_DeclUtilAccess, 3},
      {"UtilMemory", VmhsSchema_DeclUtilMemory, 3},
      {"UtilPrinter", VmhsSchema_DeclUtilPrinter, 3},
      {"KoblaState", KoblaStateSchema_Decl, 3},
      {"KoblaNetworks", KoblaStateSchema_DeclNetworks, 3},
      {"KoblaNics", KoblaStateSchema_DeclNics, 3},
   };
   for (auto &c : cases) {
      FakeDeclScope f;
      Node("/x/", 3);
      Block k("/x/", 3);
      c.fn(&k.b);
      EXPECT_GE(k.b.ret, 0) << c.name;
      EXPECT_EQ(0, k.b.level) << c.name;
      EXPECT_STREQ("/x/", k.b.path) << c.name;
      EXPECT_EQ(c.after, k.b.flags[0]) << c.name;
      EXPECT_TRUE(f.schema().errors.empty()) << c.name;
   }
}

TEST(DeclSteps, NegativeRetDeclaresNothing)
{
   DeclRoutine all[] = {
      TarnSchema_DeclCmdStatus, TarnSchema_DeclEvent, TarnSchema_DeclMsg,
      TarnSchema_DeclReqStatus, TarnSchema_DeclCreateDisk, TarnSchema_DeclCreateVM,
      TarnSchema_DeclClones, TarnSchema_DeclHostStats, TarnSchema_DeclGuestStats,
      VmSchema_DeclVMHS, VmSchema_DeclRyx, VmSchema_DeclMks, VmSchema_DeclLed,
      VmSchema_DeclGuest, VmSchema_DeclCfg, VmSchema_DeclRawCfg, VmSchema_DeclSnapshot,
      VmSchema_DeclUser, TarnSchema_DeclStateReq,
      VmhsSchema_DeclUser, VmhsSchema_DeclAppDataHost, VmhsSchema_DeclHostInfo,
      VmhsSchema_DeclHostConfig, VmhsSchema_DeclCfgLimits, VmhsSchema_DeclHostDev,
      VmhsSchema_DeclVmList, VmhsSchema_DeclRemoteCaps, VmhsSchema_DeclHostSetup,
      VmhsSchema_DeclSslSettings, VmhsSchema_DeclHostSettings, VmhsSchema_DeclUIPrefs,
      VmhsSchema_DeclOpenedObjs, VmhsSchema_DeclToolbarPosition, VmhsSchema_DeclToolbarItems,
      VmhsSchema_DeclHints, VmhsSchema_DeclUtilFile, VmhsSchema_DeclUtilDisk,
      VmhsSchema_DeclUtilFloppy, VmhsSchema_DeclUtilCdrom, VmhsSchema_DeclUtilVM,
      VmhsSchema_DeclUtilTip, VmhsSchema_DeclUtilAccess, VmhsSchema_DeclUtilMemory,
      VmhsSchema_DeclUtilPrinter, KoblaStateSchema_Decl, KoblaStateSchema_DeclNetworks,
      KoblaStateSchema_DeclNics,
   };
   for (DeclRoutine fn : all) {
      FakeDeclScope f;
      Node("/x/", 1);
      // val exists so that the state request would have something to copy if it went on by
      // mistake.
      Node("/x/val/", 1, TARN_TYPE_STR);
      Block k("/x/", 1);
      k.b.ret = TARN_E_NO_MEMORY;
      size_t before = f.schema().entries.size();
      // The two setup nodes logged their own calls. With the log emptied here, a call found later
      // must come from the routine.
      f.schema().calls.clear();
      fn(&k.b);
      EXPECT_EQ(TARN_E_NO_MEMORY, k.b.ret);
      EXPECT_EQ(0, k.b.level);
      EXPECT_STREQ("/x/", k.b.path);
      EXPECT_EQ(before, f.schema().entries.size());
      EXPECT_TRUE(f.schema().calls.empty());
      /* Only the state request's leading flags step runs regardless. */
      EXPECT_EQ(fn == TarnSchema_DeclStateReq ? 7u : 1u, k.b.flags[0]);
   }
}

// Type, tags and default must come from the original, but the flags from the step after the copy.
// The original has to keep its 1, which shows that the flags step reached the copy alone.
TEST(DeclSteps, StateReqCopiesValWithFlagsSeven)
{
   FakeDeclScope f;
   static const char *const tags[] = {"off", "on", nullptr};
   Node("/s/", 1);
   Node("/s/val/", 1, TARN_DECL_ENUM(tags), "off");
   Block k("/s/", 1);
   TarnSchema_DeclStateReq(&k.b);
   ASSERT_GE(k.b.ret, 0);
   const FakeEntry &copy = f.schema().entries["/s/req/#/val/"];
   EXPECT_EQ(TARN_TYPE_ENUM, copy.type);
   EXPECT_EQ(std::vector<std::string>({"off", "on"}), copy.tags);
   EXPECT_EQ("off", copy.def);
   EXPECT_EQ(7u, copy.flags);
   EXPECT_EQ(1u, Flags(f, "/s/val/"));
   // The fake stores the target resolved: "../req/#" seen from /s/new/ is /s/req/#/.
   EXPECT_EQ("/s/req/#/", f.schema().entries["/s/new/"].xref);
   EXPECT_EQ(7u, Flags(f, "/s/req/#/status/error/text/"));
}

// With no val there is nothing to copy and nothing to set flags on. Both steps still answer 0, so
// the chain goes on to the request status and new.
TEST(DeclSteps, StateReqWithoutValStillDeclaresTheRest)
{
   FakeDeclScope f;
   Node("/s/", 1);
   Block k("/s/", 1);
   TarnSchema_DeclStateReq(&k.b);
   EXPECT_GE(k.b.ret, 0);
   EXPECT_EQ(0, k.b.level);
   auto &e = f.schema().entries;
   // count does not insert, while operator[] on this map would create the very entry that has to
   // be absent.
   EXPECT_EQ(0u, e.count("/s/req/#/val/"));
   EXPECT_EQ(1u, e.count("/s/req/#/"));
   EXPECT_EQ(1u, e.count("/s/req/#/cancel/"));
   EXPECT_EQ(1u, e.count("/s/new/"));
}

TEST(DeclSteps, StateReqCallSequence)
{
   FakeDeclScope f;
   Node("/s/", 1);
   Node("/s/val/", 1, TARN_TYPE_STR);
   Block k("/s/", 1);
   f.schema().calls.clear();
   TarnSchema_DeclStateReq(&k.b);
   const std::vector<std::string> &c = f.schema().calls;
   // Seven calls are cut from the front and four from the back, so at least 11 are needed for the
   // two pieces not to overlap.
   ASSERT_GT(c.size(), 10u);
   std::vector<std::string> head(c.begin(), c.begin() + 7);
   EXPECT_EQ(std::vector<std::string>({
                "tuple /s/req/ 7", "push /s/ req", "tuple /s/req/#/ 7", "push /s/req/ #",
                "derive /s/req/#/val/ ../../../val", "flags /s/req/#/val/ 7",
                "tuple /s/req/#/allowCancel/ 7"}),
             head);
   // The calls between head and tail are left open, so rows inside the request status can change
   // without touching this test. A logged pop shows the path before the move: the block climbs
   // from req/# to req and then to /s/, where new is declared.
   std::vector<std::string> tail(c.end() - 4, c.end());
   EXPECT_EQ(std::vector<std::string>({"tuple /s/req/#/cancel/ 7", "pop /s/req/#/ ../",
                                       "pop /s/req/ ../", "xref /s/new/ 7"}),
             tail);
}

/* A failure inside a scoped-flags step: the chain stops where it is, the scope's flags come back. */
TEST(DeclSteps, FailureStopsEveryEnclosingRoutine)
{
   FakeDeclScope f;
   f.schema().failPath = "/vm/#/status/busy/cancel/";
   f.schema().failAt = TARN_E_SCHEMA_MISMATCH;
   Block k("/", 1);
   VmSchema_DeclVMHS(&k.b);
   EXPECT_EQ(TARN_E_SCHEMA_MISMATCH, k.b.ret);
   // Level counts the keys below the root: vm, #, status and busy make 4. Path and level stay at
   // the point of failure, since no pop runs after it.
   EXPECT_EQ(4, k.b.level);
   EXPECT_STREQ("/vm/#/status/busy/", k.b.path);
   EXPECT_EQ(1u, k.b.flags[4]);
   // A single report is expected: the enclosing routines return without reporting the same failure
   // again.
   ASSERT_EQ(1u, f.schema().errors.size());
   EXPECT_EQ(TARN_E_SCHEMA_MISMATCH, f.schema().errors[0].second);
   auto &e = f.schema().entries;
   EXPECT_EQ(1u, e.count("/vm/#/status/busy/allowCancel/"));
   EXPECT_EQ(0u, e.count("/vm/#/status/busy/progress/"));
   EXPECT_EQ(0u, e.count("/vm/#/cmd/"));
}

/* Inside an included routine: the includer's next tested step returns too. */
TEST(DeclSteps, FailureInsideIncludedRoutine)
{
   FakeDeclScope g;
   g.schema().failPath = "/vm/#/ryx/execState/req/#/cancel/";
   g.schema().failAt = TARN_E_NO_MEMORY;
   Block k2("/", 1);
   VmSchema_DeclVMHS(&k2.b);
   EXPECT_EQ(TARN_E_NO_MEMORY, k2.b.ret);
   // vm, #, ryx, execState, req and # make six levels. The including routines must not pop back on
   // their way out, or the block would no longer tell where the failure was.
   EXPECT_EQ(6, k2.b.level);
   EXPECT_STREQ("/vm/#/ryx/execState/req/#/", k2.b.path);
   EXPECT_EQ(0u, g.schema().entries.count("/vm/#/ryx/execState/req/#/param/"));
   EXPECT_EQ(0u, g.schema().entries.count("/vm/#/ryx/execState/new/"));
   EXPECT_EQ(1u, g.schema().errors.size());
}

TEST(DeclSteps, RunsTwiceAndAtTwoRoots)
{
   FakeDeclScope f;
   Block k("/", 1);
   VmSchema_DeclVMHS(&k.b);
   ASSERT_GE(k.b.ret, 0);
   // Declaring an equal entry again is no error and adds nothing, so the map must have the same
   // size after the second run.
   size_t once = f.schema().entries.size();
   Block again("/", 1);
   VmSchema_DeclVMHS(&again.b);
   EXPECT_GE(again.b.ret, 0);
   EXPECT_EQ(once, f.schema().entries.size());

   // The fake refuses a key whose parent is missing, so the nodes above the second root are
   // declared one by one.
   Node("/appdata/");
   Node("/appdata/Qarsen/");
   Node("/appdata/Qarsen/vmhs/");
   Block other("/appdata/Qarsen/vmhs", 1);
   VmSchema_DeclVMHS(&other.b);
   ASSERT_GE(other.b.ret, 0);
   EXPECT_STREQ("/appdata/Qarsen/vmhs/", other.b.path);
   // The two subtrees are dumped separately, because a dump from "/" would also take in the copy
   // below /appdata/.
   std::string copy = FakeDump(f.schema(), "/appdata/Qarsen/vmhs/access/") +
                      FakeDump(f.schema(), "/appdata/Qarsen/vmhs/vm/");
   // Turns the second root into "/" throughout the text, including the targets of references, so
   // that both dumps can be compared as strings. Each replacement makes the text shorter, so the
   // loop ends.
   for (size_t at; (at = copy.find("/appdata/Qarsen/vmhs/")) != std::string::npos;) {
      copy.replace(at, strlen("/appdata/Qarsen/vmhs/"), "/");
   }
   EXPECT_EQ(FakeDump(f.schema(), "/access/") + FakeDump(f.schema(), "/vm/"), copy);
   EXPECT_TRUE(f.schema().errors.empty());
}

TEST(DeclSteps, InitBlockRejectsBadRoots)
{
   FakeDeclScope f;
   _TarnDeclBlock b;
   EXPECT_EQ(TARN_E_INVALID_PATH, TarnSchema_InitDeclBlock(&b, nullptr, "relative/", 1));
   EXPECT_EQ(TARN_E_INVALID_PATH, b.ret);
   EXPECT_EQ(TARN_E_INVALID_PATH, TarnSchema_InitDeclBlock(&b, nullptr, "", 1));
   // A root of 301 characters is refused for its length.
   EXPECT_EQ(TARN_E_INVALID_PATH,
             TarnSchema_InitDeclBlock(&b, nullptr, ("/" + std::string(300, 'a')).c_str(), 1));
   EXPECT_EQ(0, TarnSchema_InitDeclBlock(&b, nullptr, "/vm", 7));
   EXPECT_STREQ("/vm/", b.path);
   EXPECT_EQ(7u, b.flags[0]);
   EXPECT_EQ(nullptr, b.lastKey);
   EXPECT_EQ(nullptr, b.enumTags[0]);
}

}  // namespace

namespace {

/* A child row whose parent was not the row just before it is a table bug, caught at once. */
static const DeclRow kOrphan[] = {
   D_NONE("a"),
   D_NONE("b"),
   D_STR("a/c"),
};

// When a/c comes up, the key declared last is b, so there is no open a to go down into. The order
// a, a/c, b would be accepted.
TEST(DeclStepsDeathTest, DescentIntoAnotherKeyPanics)
{
   // In this style the child process runs the test binary afresh instead of going on from a plain
   // fork.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Scope and block are built inside the statement, so they exist in the child that dies and the
   // parent's operations table is left alone. The pattern wants the message to name this test
   // file, not the code that walks the rows.
   EXPECT_DEATH(
      {
         FakeDeclScope f;
         Block k("/", 1);
         TarnSchemaRunTable(&k.b, DECL_TABLE(kOrphan));
      },
      "ASSERT .*declStepsTest.cc");
}

}  // namespace
