/* The command module: query commands written into /db/info/cmd/##/. */

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tarn/tests/cmdFuzzBody.h"
#include "tarn/tests/tarnCtxFixture.h"
#include "tarnpoll/tarnpoll.h"

namespace {

using tarnctxtest::CtxFixture;

// Drives the command module from a client context: a test writes a command element, runs the poll
// loop, and reads the answer from the updates delivered to the client. The module and the client
// use separate contexts registered with one poll, so nothing is answered until the loop runs.
// Record gathers delivered values into seen, Run waits there for the status, and Out looks up
// results under the path of the last command. The CmdFuzz tests at the end skip the fixture and
// feed seeds and mutations of them to the fuzz body.
struct CmdFixture : CtxFixture {
   ITarnPoll *poll = nullptr;
   TarnCmdMod *mod = nullptr;
   TarnCtx *client = nullptr;
   std::map<std::string, std::string> seen;   // every value the command element took

   // Static so that it fits a plain callback pointer; the fixture comes back through cbCtx. A NULL
   // value is stored as "", so a removed value and an empty one look the same in seen.
   static void Record(void *cbCtx, void *, TarnUpdate *updates)
   {
      CmdFixture *f = (CmdFixture *)cbCtx;
      for (TarnUpdate *u = updates; u != NULL; u = u->next) {
         if (u->path != NULL) {
            f->seen[u->path] = u->value != NULL ? u->value : "";
         }
      }
   }

   void SetUp() override
   {
      CtxFixture::SetUp();
      poll = TarnPollPlain_Create();
      ASSERT_EQ(TarnCmdMod_AllocCmdMod(ctx, poll, &mod), 0);
      ASSERT_EQ(Tarn_AllocCtx(db, &client), 0);
      ASSERT_EQ(Tarn_PollRegister(client, poll), 0);
      // The function and its context are in place before the registration below, so a delivery
      // always has somewhere to go.
      Tarn_SetCtxParam(client, TARN_P_CALLBACK_FN, (uintptr_t)Record);
      Tarn_SetCtxParam(client, TARN_P_CALLBACK_CTX, (uintptr_t)this);
      ASSERT_EQ(Tarn_RegisterCallback(client, "/db/info/cmd/", TARN_CB_UPDATES | TARN_CB_RECURSIVE,
                                      NULL), 0);
      const char *names[] = { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" };
      // Keys are written in hex and start at 1 while n starts at 0: i = 3 gives /arr/#4/ with name
      // "d" and n 3, and i = 9 gives /arr/#a/.
      for (int i = 0; i < 10; i++) {
         char p0[32];
         snprintf(p0, sizeof p0, "/arr/#%x/", i + 1);
         std::string p = p0;
         ASSERT_EQ(Tarn_Set(ctx, (p + "name").c_str(), names[i]), 0);
         ASSERT_EQ(Tarn_SetInt(ctx, (p + "n").c_str(), i), 0);
      }
   }
   void TearDown() override
   {
      // The client and the module were both set up with poll, so they are freed before it is
      // released, and the base fixture is torn down last.
      Tarn_FreeCtx(client);
      TarnCmdMod_FreeCmdMod(mod);
      poll->Release(poll);
      CtxFixture::TearDown();
   }

   /* Writes a command and runs the poll loop until its status arrives. */
   std::string Run(const char *op, const char *filter, std::initializer_list<const char *> tuples,
                   const char *searchPath = "/arr/#")
   {
      char elem[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_NewArrayIndex(client, "/db/info/cmd/##", elem), 0);
      std::string e = elem;
      // The paths below are built by appending, so the element must end in exactly one slash
      // whichever form the call returned.
      if (e.back() != '/') {
         e += "/";
      }
      // Remembered for Out, which therefore answers for the latest command only.
      cmd = e;
      std::string q = e + "op/query/in/";
      // The op selects its branch first; the module sees the whole commit.
      EXPECT_EQ(Tarn_BeginTransaction(client), 0);
      EXPECT_EQ(Tarn_Set(client, (e + "op").c_str(), op), 0);
      EXPECT_EQ(Tarn_Set(client, (q + "searchPath").c_str(), searchPath), 0);
      if (filter != NULL) {
         EXPECT_EQ(Tarn_Set(client, (q + "filter").c_str(), filter), 0);
      }
      int k = 1;
      for (const char *t : tuples) {
         EXPECT_EQ(Tarn_Set(client, (q + "tuplePath/#" + std::to_string(k++)).c_str(), t), 0);
      }
      EXPECT_EQ(Tarn_EndTransaction(client, TRUE), 0);
      for (int i = 0; i < 50 && seen.count(e + "status/") == 0; i++) {
         TarnPollPlain_RunOnce(poll, 100);
      }
      return seen.count(e + "status/") ? seen[e + "status/"] : "<none>";
   }
   // Looks at what the callback delivered, not at the database, so rel needs its trailing slash to
   // equal a recorded path.
   std::string Out(const std::string &rel)
   {
      auto it = seen.find(cmd + rel);
      return it == seen.end() ? "<none>" : it->second;
   }
   std::string cmd;
};

TEST_F(CmdFixture, QueryWithoutFilterReturnsEveryElement)
{
   ASSERT_EQ("done", Run("query", NULL, {}));
   EXPECT_EQ("/arr/#1/", Out("op/query/out/match/#1/path/"));
   // Ten elements give ten matches, and match keys are hex as well, so the tenth is #a and #b must
   // be absent.
   EXPECT_EQ("/arr/#a/", Out("op/query/out/match/#a/path/"));
   EXPECT_EQ("<none>", Out("op/query/out/match/#b/path/"));
   EXPECT_EQ("<none>", Out("op/query/out/match/#1/tupleValue/#1/"));
   // A command written in this process stays for its writer to read.
   EXPECT_EQ("done", Get((cmd + "status").c_str()));
   EXPECT_EQ("/arr/#2/", Get((cmd + "op/query/out/match/#2/path").c_str()));
}

TEST_F(CmdFixture, QueryWithFilterAndTuples)
{
   // n is 3 in the element with key 4. Matches are numbered from 1 regardless of that key, and
   // tuple values follow the order in which the tuple paths were given.
   ASSERT_EQ("done", Run("query", "$n = 3", { "name", "n" }));
   EXPECT_EQ("/arr/#4/", Out("op/query/out/match/#1/path/"));
   EXPECT_EQ("d", Out("op/query/out/match/#1/tupleValue/#1/"));
   EXPECT_EQ("3", Out("op/query/out/match/#1/tupleValue/#2/"));
   EXPECT_EQ("<none>", Out("op/query/out/match/#2/path/"));
}

TEST_F(CmdFixture, FailuresAreWrittenIntoTheElement)
{
   std::string deep;
   // Twenty nested EXISTS clauses around one simple comparison; the filter is refused for its
   // depth and not for a broken term.
   for (int i = 0; i < 20; i++) {
      deep += "EXISTS $/arr/# WHERE ";
   }
   deep += "$n = 99";
   struct {
      const char *what, *filter, *searchPath;
      int code;
   } cases[] = {
      { "filter does not parse", "$n = \"3", "/arr/#", TARN_E_INVALID_ARG },
      { "search path carries query text", NULL, "/arr/# WHERE $n = 1 OR", TARN_E_INVALID_ARG },
      { "tuple path outside the schema", NULL, "/arr/#", TARN_E_NOT_FOUND },
      /* These answered the nodes that follow in key order. */
      { "search path names a node", NULL, "/db/", TARN_E_INVALID_ARG },
      { "search path names an element", NULL, "/arr/#1", TARN_E_INVALID_ARG },
      { "search path names nothing", NULL, "/b/", TARN_E_INVALID_ARG },
      { "EXISTS nested 20 deep", deep.c_str(), "/arr/#", TARN_E_INVALID_ARG },
   };
   for (auto &c : cases) {
      seen.clear();
      // Both lists are named because a braced list cannot be an operand of the conditional below,
      // and the names keep their elements alive during the call.
      std::initializer_list<const char *> none = {}, bad = { "nosuch" };
      // The expected code selects the input: the TARN_E_NOT_FOUND case alone is given the tuple
      // path "nosuch".
      ASSERT_EQ("error", Run("query", c.filter, c.code == TARN_E_NOT_FOUND ? bad : none,
                             c.searchPath)) << c.what;
      EXPECT_EQ(std::to_string(c.code), Out("status/error/errCode/")) << c.what;
      EXPECT_EQ("<none>", Out("op/query/out/match/#1/path/"));
   }
}

TEST_F(CmdFixture, CommandOfAGoneConnectionIsRefused)
{
   // A key with a connection part whose connection does not exist.
   std::string e = "/db/info/cmd/##7_1/";
   ASSERT_EQ(Tarn_BeginTransaction(client), 0);
   ASSERT_EQ(Tarn_Set(client, (e + "op").c_str(), "query"), 0);
   ASSERT_EQ(Tarn_Set(client, (e + "op/query/in/searchPath").c_str(), "/arr/"), 0);
   ASSERT_EQ(Tarn_EndTransaction(client, TRUE), 0);
   // The wait is repeated here because Run always asks for a new key, whereas this test needs a
   // fixed one.
   for (int i = 0; i < 50 && seen.count(e + "status/") == 0; i++) {
      TarnPollPlain_RunOnce(poll, 100);
   }
   cmd = e;
   EXPECT_EQ("error", Out("status/"));
   EXPECT_EQ(std::to_string(TARN_E_PERMISSION), Out("status/error/errCode/"));
   EXPECT_EQ("<none>", Out("op/query/out/match/#1/path/"));
}

TEST_F(CmdFixture, SecondModuleIsRefused)
{
   TarnCmdMod *other = nullptr;
   // The fixture's module already serves this database. The refused call must leave other NULL and
   // must not switch off cmdEnabled, which the first module still needs.
   EXPECT_EQ(TARN_E_EXISTS, TarnCmdMod_AllocCmdMod(ctx, poll, &other));
   EXPECT_EQ(nullptr, other);
   Bool on = FALSE;
   EXPECT_EQ(0, Tarn_GetBool(ctx, "/db/info/cmdEnabled", &on));
   EXPECT_TRUE(on);
}

/*
 * The process's database, run dry and put back after every command, serves
 * each as a database made for it alone does: the same writes to the
 * command array, whatever the commands before it did.
 */
TEST(CmdFuzz, ReusedDatabaseActsAsFreshOne)
{
   // A fixed seed gives the same mutations on every run, so the seed name and mutation number in a
   // failure are enough to repeat it.
   std::mt19937 rng(0x5eee);
   for (const auto &seed : TarnCmdFuzzSeeds()) {
      for (int i = 0; i < 6; i++) {
         std::string m = seed.second;
         // pos runs from 1 to the size, so the first byte stays in place and an insertion may land
         // at the very end. The seed must not be empty, or the modulo would divide by zero.
         size_t pos = 1 + rng() % m.size();
         // The length is passed explicitly because the first character is a NUL, which would
         // otherwise end the string at once.
         m.insert(pos, 1, std::string("\0 $#/=\"(", 9)[rng() % 9]);
         std::map<std::string, std::string> reused, fresh;
         TarnCmdFuzzOne((const uint8_t *)m.data(), m.size(), &reused);
         // The final true asks for a database made for this input alone; its writes are the
         // reference for the reused one.
         TarnCmdFuzzOne((const uint8_t *)m.data(), m.size(), &fresh, true);
         ASSERT_EQ(fresh, reused) << seed.first << " mutation " << i;
      }
   }
}

/* The fuzz target's inputs: the commands above, from this process and from a peer, mutated. */
TEST(CmdFuzz, SeededCommandMutations)
{
   std::mt19937 rng(0xc3d);
   for (const auto &seed : TarnCmdFuzzSeeds()) {
      TarnCmdFuzzOne((const uint8_t *)seed.second.data(), seed.second.size());
      for (int i = 0; i < 12; i++) {
         std::string m = seed.second;
         int edits = 1 + (int)(rng() % 3);
         for (int e = 0; e < edits; e++) {
            // pos can equal the size, which suits an insertion but names no byte to overwrite or
            // erase, hence the checks in cases 0 and 2. Byte 0 is never erased, so the size stays
            // above zero.
            size_t pos = 1 + rng() % m.size();
            switch (rng() % 4) {
            case 0: if (pos < m.size()) m[pos] = (char)rng(); break;
            case 1: m.insert(pos, 1, std::string("\0 $#/=\"(", 9)[rng() % 9]); break;
            case 2: if (pos < m.size()) m.erase(pos, 1); break;
            // Repeats up to 11 bytes found at pos, or taken from index 1 when pos is at the end.
            default: m.insert(pos, m.substr(pos < m.size() ? pos : 1, rng() % 12)); break;
            }
         }
         TarnCmdFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}

}  // namespace
