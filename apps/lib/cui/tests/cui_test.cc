/*
 * Model globals and helpers: the once-only application objects, fresh
 * contexts, path and text helpers, and the error adaptors and guard that
 * decide what a caller hears of a failed or cancelled operation.
 */
#include <glib.h>
#include <locale.h>
#include <ctype.h>

#include <functional>
#include <memory>

#include "cuiTest.h"
#include "cui/prefs.h"
#include "kilnorxx/kilnor.h"
#include "../../../../tests/support/deathTestChild.h"

namespace {

using cuitest::AppCtx;
using cuitest::ErrorLog;
using cuitest::ModelTree;

TEST(CuiGlobals, EachObjectIsSetOnceAndNotReadBeforeIt)
{
   /*
    * Every child must start with nothing set: a forked one does while no
    * other test has run in this process (ctest runs this one alone), else
    * each child runs this test again in a new process.
    */
   const ::testing::UnitTest *unit = ::testing::UnitTest::GetInstance();
   const ::testing::TestInfo *self = unit->current_test_info();
   // A child of the new-process style runs this test as its parent did.
   bool first = GTEST_FLAG_GET(internal_run_death_test).empty();
   // A test that has not started has a start timestamp of 0, so one nonzero value in another test
   // clears first. The running test is excluded because its own timestamp is already set.
   for (int i = 0; i < unit->total_test_suite_count(); i++) {
      const ::testing::TestSuite *suite = unit->GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); j++) {
         const ::testing::TestInfo *info = suite->GetTestInfo(j);
         first = first && (info == self || info->result()->start_timestamp() == 0);
      }
   }
   // A re-executed child runs this test alone, so the loop by itself would find first true there.
   // The internal_run_death_test check above keeps such a child on the "threadsafe" path its
   // parent took.
   GTEST_FLAG_SET(death_test_style, first ? "fast" : "threadsafe");
   std::unique_ptr<qarsentest::QuickDeaths> quick;
   if (first) {
      quick.reset(new qarsentest::QuickDeaths);   // the checks stop the process; its exit is not the matter
   }
   // Only six distinct addresses are needed. The casts below give one to each type and the test
   // only compares the pointers, so a getter that returned another object's pointer would be
   // noticed.
   int objects[6];

   // Each death statement runs in its own child, so nothing it does to the globals reaches the
   // next check.
   EXPECT_DEATH(cui::GetRpcMgr(), "ASSERT .*cui.cc");
   EXPECT_DEATH(cui::GetPrefs(), "ASSERT .*cui.cc");
   EXPECT_DEATH(cui::GetVMMgr(), "ASSERT .*cui.cc");
   EXPECT_DEATH(cui::GetTeamMgr(), "ASSERT .*cui.cc");
   EXPECT_DEATH(cui::GetHostMgr(), "ASSERT .*cui.cc");
   EXPECT_DEATH(cui::NewCtx(), "ASSERT .*cui.cc");
   // Null is refused even on a first set: no manager was set before it in this child.
   EXPECT_DEATH(cui::SetVMMgr(nullptr), "ASSERT .*cui.cc");
   // The local host is the exception among the getters: read before it is set, it gives null
   // instead of stopping the process. This read runs in the test process itself.
   EXPECT_EQ(cui::GetLocalHost(), nullptr);

   auto *rpc = reinterpret_cast<tarnLayout::rpc::Mgr *>(&objects[0]);
   auto *prefs = reinterpret_cast<cui::Prefs *>(&objects[1]);
   auto *vms = reinterpret_cast<cui::VMMgr *>(&objects[2]);
   auto *teams = reinterpret_cast<cui::TeamMgr *>(&objects[3]);
   auto *hosts = reinterpret_cast<cui::HostMgr *>(&objects[4]);
   auto *local = reinterpret_cast<cui::LocalHost *>(&objects[5]);
   /*
    * Set in children only: the host tests of this process publish the
    * real objects, once.
    */
   EXPECT_EXIT(
      {
         cui::SetRpcMgr(rpc);
         cui::SetPrefs(prefs);
         cui::SetVMMgr(vms);
         cui::SetTeamMgr(teams);
         cui::SetHostMgr(hosts);
         cui::SetLocalHost(local);
         bool same = cui::GetRpcMgr() == rpc && cui::GetPrefs() == prefs && cui::GetVMMgr() == vms &&
                     cui::GetTeamMgr() == teams && cui::GetHostMgr() == hosts &&
                     cui::GetLocalHost() == local;
         /* The local host alone may be replaced. */
         cui::SetLocalHost(nullptr);
         same = same && cui::GetLocalHost() == nullptr;
         fprintf(stderr, same ? "all read back\n" : "wrong objects\n");
         exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "all read back");

   /* A second set of any of them dies. */
   std::function<void()> sets[] = {[&] { cui::SetRpcMgr(rpc); }, [&] { cui::SetPrefs(prefs); },
                                   [&] { cui::SetVMMgr(vms); },  [&] { cui::SetTeamMgr(teams); },
                                   [&] { cui::SetHostMgr(hosts); }};
   // EXPECT_DEATH cannot tell which of the two calls died; that a first set succeeds is shown by
   // the exit test above. SetLocalHost is not in the list because it may be called again.
   for (const auto &set : sets) {
      EXPECT_DEATH(
         {
            set();
            set();
         },
         "ASSERT .*cui.cc");
   }
}

TEST_F(ModelTree, NewCtxClonesUserAndPollButNotPathOrWaitCallback)
{
   MakeAppCtx("zeli-user");
   ASSERT_EQ(AppCtx()->SetCurrentPath("/host2/#1/"), 0);
   // The address of free serves as a recognisable non-null value: the clone must not have it, and
   // the application context must still have it after the cloning.
   ASSERT_EQ(Tarn_SetCtxParam(AppCtx().GetTarnCtx(), TARN_P_WAIT_CB_FN, (uintptr_t)&free), 0);

   tarn::CtxRef c = cui::NewCtx();
   ASSERT_TRUE(c);
   EXPECT_NE(c.GetTarnCtx(), AppCtx().GetTarnCtx());
   char *user = nullptr;
   ASSERT_EQ(Tarn_GetUser(c.GetTarnCtx(), nullptr, &user), 0);
   ASSERT_NE(user, nullptr);
   EXPECT_STREQ(user, "zeli-user");
   // The string from Tarn_GetUser belongs to the caller, who releases it with free.
   free(user);
   EXPECT_EQ(c->GetCurrentPath(), "/");
   // Starting at 1 makes the check for 0 meaningful: the value must have been written by the call.
   uintptr_t wait = 1;
   ASSERT_EQ(Tarn_GetCtxParam(c.GetTarnCtx(), TARN_P_WAIT_CB_FN, &wait), 0);
   EXPECT_EQ(wait, 0u);
   ASSERT_EQ(Tarn_GetCtxParam(AppCtx().GetTarnCtx(), TARN_P_WAIT_CB_FN, &wait), 0);
   EXPECT_EQ(wait, (uintptr_t)&free);

   /* Its callbacks run from the main loop through the cloned poll registration. */
   int calls = 0;
   // The count is compared after one write and one Deliver, so a call made already at registration
   // would show as 2.
   c["/host2/#1/info/hostname/"].RegisterCallback([&calls] { calls++; }, false);
   Write("/host2/#1/info/hostname/", "h");
   Deliver();
   EXPECT_EQ(calls, 1);
}

TEST(CuiPaths, SplitAndBaseNames)
{
   // The split is at the last slash, and the extension is whatever follows the last dot of the
   // base name, not just ".ryx": "w.tar.gz" gives "w.tar" and ".ryx" gives an empty string. A
   // trailing slash leaves an empty base name. "/win.ryx" and "win.ryx" both give an empty
   // directory, so the result does not tell the root from no directory.
   struct {
      const char *path;
      const char *dir;
      const char *base;
      const char *stripped;
   } cases[] = {
      {"/vms/a.b/win.ryx", "/vms/a.b", "win.ryx", "win"},   /* only the base name is searched */
      {"/vms/a.b/win", "/vms/a.b", "win", "win"},
      {"/vms/.ryx", "/vms", ".ryx", ""},
      {"/vms/w.tar.gz", "/vms", "w.tar.gz", "w.tar"},
      {"/vms/dir/", "/vms/dir", "", ""},
      {"win.ryx", "", "win.ryx", "win"},
      {"/win.ryx", "", "win.ryx", "win"},
      {"", "", "", ""},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(cui::GetDirName(c.path), c.dir);
      EXPECT_EQ(cui::GetBaseName(c.path, false), c.base);
      EXPECT_EQ(cui::GetBaseName(c.path, true), c.stripped);
      // The preset "x" shows an output left untouched: for the empty path both halves must be
      // overwritten with an empty string. Either output pointer may be null.
      std::string dir = "x", base = "x";
      cui::SplitPath(c.path, &dir, nullptr);
      cui::SplitPath(c.path, nullptr, &base);
      EXPECT_EQ(dir, c.dir);
      EXPECT_EQ(base, c.base);
   }
}

TEST(CuiText, FormatKeepsTheWholeText)
{
   EXPECT_EQ(cui::Format("%s #%d%%", "vm", 7), "vm #7%");
   // The long argument catches a fixed buffer or a cut: the result must have all 10002 characters.
   std::string big(10000, 'q');
   EXPECT_EQ(cui::Format("<%s>", big.c_str()), "<" + big + ">");
   EXPECT_EQ(cui::Format("%s", ""), "");
}

TEST(CuiText, ALostOrSilentServerIsSaidInTheUsersWordsAndOtherErrorsKeepTheirText)
{
   // The type and code decide, not the wording: the last case speaks of a broken pipe but is a
   // plain cui::Error, so its text stays. The pointers keep the dynamic type, which a cui::Error
   // held by value would lose.
   const struct {
      std::shared_ptr<cui::Error> error;
      std::string shown;
   } kCases[] = {
      {std::make_shared<tarn::Error>(TARN_E_PIPE_BROKEN), "the connection to the server was lost"},
      {std::make_shared<tarn::Error>(TARN_E_TIMEOUT), "the server did not answer"},
      {std::make_shared<tarn::Error>(TARN_E_PERMISSION), tarn::Error(TARN_E_PERMISSION).what()},
      {std::make_shared<tarn::Error>(5, "The disk is full"), "The disk is full"},
      {std::make_shared<cui::Error>("Pipe connection has been broken"), "Pipe connection has been broken"},
   };
   for (const auto &c : kCases) {
      EXPECT_EQ(cui::UserErrorText(*c.error), c.shown) << c.error->what();
   }
}

TEST(CuiText, EndSentenceAddsAFullStopOnlyWhereNoneEndsIt)
{
   // Trailing white space goes first, then a full stop is added unless the text ends in ".", "?"
   // or "!". A reason with nothing left stays empty instead of becoming a lone full stop.
   const struct {
      const char *reason, *sentence;
   } cases[] = {
      {"the host refused", "the host refused."},
      {"directories for temporary files.", "directories for temporary files."},
      {"Cannot open file \"/a b\": No such file.\n", "Cannot open file \"/a b\": No such file."},
      {"Really?", "Really?"},
      {"Stop!  ", "Stop!"},
      {"", ""},
      {" \n", ""},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(cui::EndSentence(c.reason), c.sentence) << c.reason;
   }
}

TEST(CuiText, TrimCutsTheCLocaleSpacesOfEveryByte)
{
   // The expected answers come from an explicit C locale, so they do not depend on the locale the
   // process runs in.
   locale_t c = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
   ASSERT_NE(c, (locale_t)0);
   for (int b = 0; b < 256; b++) {
      SCOPED_TRACE(b);
      std::string ch(1, (char)b);
      // The byte stands at both ends and in the middle. For a space the string is "  a  b " and
      // must become "a  b", the inner spaces kept; for "q" it is "qqa qbq" and must not change.
      // Byte 0 is covered too, as an ordinary character.
      std::string s = ch + ch + "a " + ch + "b" + ch;
      bool space = isspace_l(b, c) != 0;
      EXPECT_EQ(cui::Trim(s), space ? "a " + ch + "b" : s);
      EXPECT_EQ(cui::Trim(ch), space ? "" : ch);
   }
   freelocale(c);
   /* Non-ASCII white space is text to Trim. */
   EXPECT_EQ(cui::Trim("\xe3\x80\x80x "), "\xe3\x80\x80x");
   EXPECT_EQ(cui::Trim(" \t\r\n"), "");
}

TEST(CuiText, TrimWhitespaceFollowsGLibOverEveryCodePoint)
{
   char enc[8];
   int spaces = 0;
   for (gunichar u = 0; u <= 0x10FFFF; u++) {
      // Surrogates are not characters and have no valid UTF-8 form.
      if (u >= 0xD800 && u <= 0xDFFF) {
         continue;
      }
      // g_unichar_to_utf8 returns the length and writes no terminator, so the string is built from
      // both; its longest output is 6 bytes.
      std::string ch(enc, g_unichar_to_utf8(u, enc));
      std::string s = ch + "a" + ch;
      bool space = g_unichar_isspace(u) != FALSE;
      spaces += space;
      std::string got = cui::TrimWhitespace(s);
      if (got != (space ? "a" : s)) {
         ADD_FAILURE() << "U+" << std::hex << u << " space " << space;
         // Stopping at the first mismatch keeps one mistake from producing up to a million
         // failures.
         break;
      }
   }
   EXPECT_GT(spaces, 20);   /* the Unicode spaces were among them */

   // In "a\xe3\x80\x80\x80 " the final space is cut, then the stray \x80 stops the trimming, so
   // the complete ideographic space before it stays. A cut-off sequence at the end, as in "
   // a\xe3\x80", stays whole while the leading space still goes.
   struct {
      const char *in;
      const char *out;
   } cases[] = {
      {"\xe3\x80\x80 \t", ""},
      {"\xe3\x80\x80vm 1\xe2\x80\x83\n", "vm 1"},
      /* Bytes that are not text stop the trimming; nothing is cut inside them. */
      {" \xff ", "\xff"},
      {" a\xe3\x80", "a\xe3\x80"},
      {"a\xe3\x80\x80\x80 ", "a\xe3\x80\x80\x80"},
      {"\x80\xe3\x80\x80", "\x80"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(cui::TrimWhitespace(c.in), c.out) << c.in;
   }
   // The explicit length carries the text past its NUL; built from the bare literal the string
   // would end after "a".
   std::string withNul(" a\0b ", 5);
   EXPECT_EQ(cui::TrimWhitespace(withNul), std::string("a\0b", 3));
}

TEST(CuiText, LocalizeGivesTheTextOfAMessage)
{
   // The key up to the closing parenthesis is dropped, while "%s" stays unexpanded for a later
   // formatting step.
   EXPECT_EQ(cui::Localize("@&!*@*@(msg.cui.test)Plain %s text."), "Plain %s text.");
   EXPECT_DEATH(cui::Localize(nullptr), "ASSERT .*cui.cc");
}

TEST(CuiErrors, TarnAdaptorCancelsOnlyOnCancelAndShownMessage)
{
   struct {
      int code;
      bool cancelled;
   } cases[] = {{TARN_E_CANCELLED, true}, {TARN_E_MESSAGE_DISPLAYED, true}, {-16, false},
                {-1, false}, {-47, false}, {-49, false}, {-56, false}, {-58, false}};
   // The error's text reaches the slot in every case, also when the flag says cancelled.
   for (const auto &c : cases) {
      SCOPED_TRACE(c.code);
      ErrorLog log;
      sigc::slot<void, const tarn::Error &> adapted = cui::AdaptTarnError(log.Slot());
      adapted(tarn::Error(c.code, "server text"));
      EXPECT_EQ(log.calls, 1);
      EXPECT_EQ(log.cancelled, c.cancelled);
      EXPECT_EQ(log.text, "server text");
   }
}

TEST(CuiErrors, AdaptorsStaySilentForEmptyBlockedOrDeadSlots)
{
   cui::AdaptTarnError(cui::ErrorSlot())(tarn::Error(-16));
   cui::ReportCancelled(cui::ErrorSlot());
   cui::AdaptCancel(cui::ErrorSlot())();

   ErrorLog log;
   cui::ErrorSlot blocked = log.Slot();
   blocked.block();
   cui::AdaptTarnError(blocked)(tarn::Error(-16));
   cui::ReportCancelled(blocked);
   EXPECT_EQ(log.calls, 0);

   /* An operation that outlives its caller reports to nobody. */
   auto *gone = new ErrorLog;
   // ErrorLog is a sigc::trackable, so deleting it invalidates the slots mem_fun made for it. Both
   // adaptors are built before the delete and must notice this when called; there is no log left
   // to count in, so returning normally is the check.
   sigc::slot<void, const tarn::Error &> adapted = cui::AdaptTarnError(gone->Slot());
   sigc::slot<void> cancel = cui::AdaptCancel(gone->Slot());
   delete gone;
   adapted(tarn::Error(-16));
   cancel();
}

TEST(CuiErrors, KilnorAdaptorCancelsOnlyOnItsCancellation)
{
   for (int code : {cui::kKilnorErrorCancelled, 1, 13, 15, -14}) {
      SCOPED_TRACE(code);
      ErrorLog log;
      kilnor::Error error(code);
      cui::AdaptKilnorError(log.Slot())(error);
      EXPECT_EQ(log.calls, 1);
      EXPECT_EQ(log.cancelled, code == cui::kKilnorErrorCancelled);
      EXPECT_EQ(log.text, error.what());
   }
}

TEST(CuiErrors, CancellationReportsOnceAsCancelled)
{
   ErrorLog direct, declined;
   cui::ReportCancelled(direct.Slot());
   // Building the adaptor reports nothing; the report comes when the returned slot is called.
   sigc::slot<void> onDeclined = cui::AdaptCancel(declined.Slot());
   EXPECT_EQ(declined.calls, 0);
   onDeclined();
   for (ErrorLog *log : {&direct, &declined}) {
      EXPECT_EQ(log->calls, 1);
      EXPECT_TRUE(log->cancelled);
      EXPECT_EQ(log->text, "Operation cancelled.");
   }
}

TEST(CuiErrors, GuardLogsWhatEscapesAndGoesOn)
{
   peers::LogCapture logs;
   int runs = 0;
   cui::Guard(sigc::slot<void>());
   cui::Guard([&runs] { runs++; });
   cui::Guard([&runs] {
      runs++;
      throw tarn::Error(-16, "lost the server");
   });
   // An int carries no message, so this is logged by the line without a text.
   cui::Guard([&runs] {
      runs++;
      throw 42;
   });
   sigc::slot<void> blocked = [&runs] { runs++; };
   blocked.block();
   cui::Guard(blocked);
   // The three are the plain slot and the two that throw; the empty and the blocked slot neither
   // run nor log, which the total of two "Guard:" lines confirms.
   EXPECT_EQ(runs, 3);
   EXPECT_EQ(logs.Count("Guard: Uncaught exception: lost the server\n"), 1);
   EXPECT_EQ(logs.Count("Guard: Uncaught exception.\n"), 1);
   EXPECT_EQ(logs.Count("Guard:"), 2);
}

TEST_F(ModelTree, PrefsKnowTheConsoleMode)
{
   // The mode must be declared before it is read. One Prefs object then follows each write with no
   // Deliver between, and only the exact, case-sensitive "console" counts.
   DeclareAppMode();
   cui::Prefs prefs;
   EXPECT_FALSE(prefs.IsConsoleMode());   /* unset */
   Write("/appdata/Qarsen/zeli/mode/", "console");
   EXPECT_TRUE(prefs.IsConsoleMode());
   Write("/appdata/Qarsen/zeli/mode/", "dravel");
   EXPECT_FALSE(prefs.IsConsoleMode());
   Write("/appdata/Qarsen/zeli/mode/", "Console");
   EXPECT_FALSE(prefs.IsConsoleMode());
}

TEST_F(ModelTree, PrefsWithoutTheirTreeAreAnInternalError)
{
   // The child starts the program anew and repeats this test, including SetUp. DeclareAppMode is
   // deliberately not called: constructing Prefs still works, but reading the mode stops the
   // process instead of answering false.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   cui::Prefs prefs;
   EXPECT_DEATH(prefs.IsConsoleMode(), "NOT_IMPLEMENTED .*prefs.cc");
}

}  // namespace
