/*
 * The VM message model on a real database: entries written by "the VM"
 * (the tree's plain writer, or the scripted server), dialogs recorded,
 * answers read back from the tree.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cuiTest.h"
#include "cui/msgMgr.h"
#include "vmTest.h"

namespace msgmgrtest {

typedef std::vector<std::pair<std::string, std::string>> Rows;
typedef peers::RecordedDlg RD;

// It ends in a slash, as do the entry paths built from it, so that key names can be appended
// without a separator.
const char kVM[] = "/vm/#1/";
// Compared in full with the dialog's text, so a change of wording in the model must be made here
// as well.
const char kOtherUser[] =
   "Another user responded to the dialog before you did, and that response took precedence over "
   "yours. Choose menu item VM > Connected Users to see a list of all users who are currently "
   "interacting with this virtual machine.";

// Rows of an entry with one of the fixed choice sets. The type must stay in the first row, since
// tests read or replace it by index 0. A null cancel or dflt leaves its row out of the entry
// altogether.
Rows
Fixed(const char *type, const char *choiceType, const char *cancel, const char *dflt)
{
   Rows r = {{"type", type}, {"text", std::string("Text of ") + type}, {"choiceType", choiceType}};
   if (cancel != nullptr) {
      r.push_back({"cancelChoice", cancel});
   }
   if (dflt != nullptr) {
      r.push_back({"defaultChoice", dflt});
   }
   return r;
}

/* A question with custom choices (id, label) in array order. */
Rows
Custom(const std::vector<std::pair<int, std::string>> &choices, const char *cancel)
{
   Rows r = Fixed("question", "custom", cancel, "0");
   int i = 0;
   for (const auto &c : choices) {
      // The element number follows the array and the id does not: {2, Stop}, {0, Start} gives #1
      // with id 2 and #2 with id 0.
      std::string el = "choiceType/custom/choice/#" + std::to_string(++i) + "/";
      r.push_back({el + "id", std::to_string(c.first)});
      r.push_back({el + "text", c.second});
   }
   return r;
}

/* A VM of the local tree named "Mail"; its messages go to a recording dialog manager. */
struct MsgTree : cuitest::ModelTree {
   // Lets the tests count the lines in which a manager says that it ignored an entry.
   peers::LogCapture log;
   std::unique_ptr<peers::RecordingDlgMgr> dlgs{new peers::RecordingDlgMgr};
   std::vector<std::unique_ptr<cui::MsgMgr>> mgrs;

   void SetUp() override
   {
      ModelTree::SetUp();
      Write(std::string(kVM) + "ryx/cfgState/val/name", "Mail");
   }

   void TearDown() override
   {
      // The managers hold a plain pointer to dlgs, so they go first; the tree goes last, since
      // managers and dialogs have contexts on it.
      mgrs.clear();
      dlgs.reset();  // its dialogs take their messages and contexts along
      ModelTree::TearDown();
   }

   // Each call adds a manager that lives until mgrs is cleared, so two calls with one path leave
   // two managers on it.
   void Start(const std::string &msgPath = std::string(kVM) + "msg/")
   {
      mgrs.emplace_back(new cui::MsgMgr(ctx, msgPath, dlgs.get()));
      mgrs.back()->Start();
   }

   /* The VM posts an entry in one commit. */
   void Post(const std::string &entry, const Rows &rows)
   {
      // A running manager hears of the type together with the text and choices that belong to it,
      // not of a half-written entry. A failed ASSERT leaves only this method; the calling test
      // goes on.
      ASSERT_EQ(Tarn_BeginTransaction(writer), 0);
      for (const auto &r : rows) {
         ASSERT_EQ(Tarn_Set(writer, (entry + r.first).c_str(), r.second.c_str()), 0) << r.first;
      }
      ASSERT_EQ(Tarn_EndTransaction(writer, TRUE), 0);
   }

   // A query that fails also counts as not set, because only TARN_S_OK is taken for yes.
   bool IsSet(const std::string &path) { return Tarn_IsSet(writer, path.c_str()) == TARN_S_OK; }
};

// Three ways to a dialog: an entry already there at Start, one posted while the manager runs, and
// a type written again.
TEST_F(MsgTree, EachEntryAndEachAnnouncementMakesOneMessage)
{
   const std::string e1 = std::string(kVM) + "msg/event/#1/";
   const std::string e2 = std::string(kVM) + "msg/event/#2/";
   const std::string e3 = std::string(kVM) + "msg/event/#3/";
   Post(e1, Fixed("info", "ok", "0", "0"));
   Rows answered = Fixed("warning", "ok", "0", "0");
   // The choice is in the same commit as the type, so this entry is answered before a manager can
   // see it.
   answered.push_back({"input/choice", "0"});
   Post(e2, answered);

   Start();
   ASSERT_EQ(dlgs->Count(), 1u) << "the answered entry shows nothing";
   EXPECT_EQ(dlgs->KindOf(0), RD::INFO);

   Post(e3, Fixed("error", "ok", "0", "0"));
   Deliver();
   ASSERT_EQ(dlgs->Count(), 2u);
   EXPECT_EQ(dlgs->KindOf(1), RD::ERROR);

   /* Announced again: a second message and dialog of the same entry. */
   Write(e1 + "type", "info");
   Deliver();
   ASSERT_EQ(dlgs->Count(), 3u);
   EXPECT_EQ(dlgs->KindOf(2), RD::INFO);
   EXPECT_EQ(dlgs->OpenCount(), 3u);

   /* One answer closes both dialogs of the entry. */
   EXPECT_EQ(dlgs->Answer(dlgs->Get(2)), cui::Dlg::BUSY);
   EXPECT_TRUE(dlgs->IsOpen(0) && dlgs->IsOpen(2)) << "open until the answer arrives";
   Deliver();
   EXPECT_EQ(Read(e1 + "input/choice"), "0");
   EXPECT_FALSE(dlgs->IsOpen(0));
   EXPECT_FALSE(dlgs->IsOpen(2));
   // Dialog 1 belongs to e3; the answer to e1 leaves it alone.
   EXPECT_TRUE(dlgs->IsOpen(1));
   EXPECT_EQ(log.Count("MsgMgr: ignored"), 0);
}

// Runs each row through the same steps: post, start a manager, check the dialog, answer it,
// deliver, then read what was written.
TEST_F(MsgTree, EveryKindShowsItsDialogAndWritesItsAnswer)
{
   const struct Case {
      const char *what;
      const char *msgPath;   /* below the VM */
      Rows rows;
      RD::Kind kind;
      // Expected in order of id, not of the array. Ids 2 (Stop) and 0 (Start) with cancelChoice 1
      // give Start, Cancel, Stop: the cancel fills the gap at 1. Of the ids 1, 0, 1 the first 1
      // wins, which gives Now, Later and drops Never.
      cui::ChoiceList labels;
      // Button positions, -1 for none. They are compared only for QUESTION and SQUESTION, so the
      // -1 in the info, warning, error and hint rows is not checked.
      int cancel, dflt;
      // Position of the button pressed; -1 for the dialogs without a choice list.
      int answer;
      // The info, warning and error rows tick as well, to show that nothing is written for it
      // there.
      bool ticked;
      const char *choice;
      // The tick is stored as 1 for a hint and for the OK of a hintQuestion; Cancel stores 0 even
      // when ticked.
      const char *suppress;   /* null: not written */
   } cases[] = {
      {"info", "msg/", Fixed("info", "ok", "0", "0"), RD::INFO, {}, -1, -1, -1, true, "0", nullptr},
      {"warning", "msg/", Fixed("warning", "ok", "0", "0"), RD::WARNING, {}, -1, -1, -1, true, "0", nullptr},
      {"error of the display", "mks/msg/", Fixed("error", "ok", "0", "0"), RD::ERROR, {}, -1, -1, -1,
       true, "0", nullptr},
      {"hint ticked", "msg/", Fixed("hint", "ok", "0", "0"), RD::HINT, {}, -1, -1, -1, true, "0", "1"},
      {"hint not ticked", "msg/", Fixed("hint", "ok", "0", "0"), RD::HINT, {}, -1, -1, -1, false, "0", "0"},
      {"hintQuestion OK ticked", "msg/", Fixed("hintQuestion", "okCancel", "1", "0"), RD::SQUESTION,
       {"OK", "Cancel"}, 1, 0, 0, true, "0", "1"},
      {"hintQuestion Cancel ticked", "msg/", Fixed("hintQuestion", "okCancel", "1", "0"), RD::SQUESTION,
       {"OK", "Cancel"}, 1, 0, 1, true, "1", "0"},
      {"yesNo", "msg/", Fixed("question", "yesNo", "1", "0"), RD::QUESTION, {"Yes", "No"}, 1, 0, 1,
       false, "1", nullptr},
      {"okCancel", "msg/", Fixed("question", "okCancel", "1", "0"), RD::QUESTION, {"OK", "Cancel"}, 1,
       0, 0, false, "0", nullptr},
      {"retryCancel", "mks/msg/", Fixed("question", "retryCancel", "1", "0"), RD::QUESTION,
       {"Retry", "Cancel"}, 1, 0, 0, false, "0", nullptr},
      {"retryAbort without cancel or default", "msg/", Fixed("question", "retryAbort", nullptr, nullptr),
       RD::QUESTION, {"Retry", "Abort"}, -1, -1, 1, false, "1", nullptr},
      {"custom with a cancel gap", "msg/", Custom({{2, "Stop"}, {0, "Start"}}, "1"), RD::QUESTION,
       {"Start", "Cancel", "Stop"}, 1, 0, 2, false, "2", nullptr},
      {"custom answered with its cancel", "msg/", Custom({{0, "Start"}, {2, "Stop"}}, "1"),
       RD::QUESTION, {"Start", "Cancel", "Stop"}, 1, 0, 1, false, "1", nullptr},
      {"custom, first of a repeated id", "msg/",
       Custom({{1, "Later"}, {0, "Now"}, {1, "Never"}}, nullptr), RD::QUESTION, {"Now", "Later"}, -1,
       0, 1, false, "1", nullptr},
   };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string entry = std::string(kVM) + c.msgPath + "event/#" + std::to_string(++n) + "/";
      Post(entry, c.rows);
      // Dialogs pile up over the cases, so the new one is found at the old count. Start also meets
      // the entries of earlier cases on the same path, but those are answered by then and show
      // nothing, so the count grows by exactly one.
      size_t before = dlgs->Count();
      Start(std::string(kVM) + c.msgPath);
      ASSERT_EQ(dlgs->Count(), before + 1);
      RD *d = dlgs->Get(before);
      EXPECT_EQ(d->kind, c.kind);
      EXPECT_EQ(d->name, "Mail");
      EXPECT_EQ(d->text, "Text of " + c.rows[0].second);
      if (c.kind == RD::QUESTION || c.kind == RD::SQUESTION) {
         EXPECT_EQ(d->choices, c.labels);
         EXPECT_EQ(d->cancel, c.cancel);
         EXPECT_EQ(d->dflt, c.dflt);
      }
      // BUSY keeps the dialog open: it closes when the written answer comes back through the tree,
      // which takes the Deliver below.
      EXPECT_EQ(dlgs->AnswerChoice(d, c.answer, c.ticked), cui::Dlg::BUSY);
      EXPECT_TRUE(dlgs->IsOpen(before));
      Deliver();
      EXPECT_FALSE(dlgs->IsOpen(before)) << "closed by the answer's arrival";
      EXPECT_EQ(Read(entry + "input/choice"), c.choice);
      if (c.suppress != nullptr) {
         EXPECT_EQ(Read(entry + "input/suppress"), c.suppress);
      } else {
         EXPECT_FALSE(IsSet(entry + "input/suppress"));
      }
      EXPECT_EQ(dlgs->OpenCount(), 0u) << "no warning or error";
      // The next case posts its entry before its own Start, so with this manager gone nothing is
      // watching when that entry appears.
      mgrs.clear();
   }
}

// Most rows spoil one value of an entry that the table above accepts, such as cancel 2 or default
// -2 where yesNo has buttons 0 and 1. The custom row with ids 0 and 2 has cancelChoice -1, so
// nothing names button 1; with cancelChoice 1 the same ids are accepted.
TEST_F(MsgTree, EntriesOutsideTheProtocolShowNothing)
{
   const struct {
      const char *what;
      Rows rows;
   } cases[] = {
      {"no type", {{"text", "posted, never announced"}}},
      {"info with yesNo", Fixed("info", "yesNo", "0", "0")},
      {"info without cancelChoice", Fixed("info", "ok", nullptr, "0")},
      {"warning with default 1", Fixed("warning", "ok", "0", "1")},
      {"hint with okCancel", Fixed("hint", "okCancel", "0", "0")},
      {"hintQuestion with cancel 0", Fixed("hintQuestion", "okCancel", "0", "0")},
      {"question with ok", Fixed("question", "ok", "0", "0")},
      {"question without choiceType", {{"type", "question"}, {"text", "Which?"}}},
      {"custom, one label without cancel", Custom({{0, "Start"}, {2, "Stop"}}, "-1")},
      {"custom, no choices", Custom({}, "0")},
      {"yesNo with cancel 2", Fixed("question", "yesNo", "2", "0")},
      {"yesNo with default -2", Fixed("question", "yesNo", "1", "-2")},
   };
   std::vector<std::string> entries;
   for (const auto &c : cases) {
      // The size is read before the push, so the first entry is #1 and the twelfth #12.
      entries.push_back(std::string(kVM) + "msg/event/#" + std::to_string(entries.size() + 1) + "/");
      Post(entries.back(), c.rows);
   }
   const std::string good = std::string(kVM) + "msg/event/#ff/";
   Post(good, Fixed("info", "ok", "0", "0"));
   Start();
   ASSERT_EQ(dlgs->Count(), 1u) << "the entry after them is shown";
   EXPECT_EQ(dlgs->KindOf(0), RD::INFO);
   for (size_t i = 0; i < entries.size(); i++) {
      // The path ends in a slash, so the count for #1 does not take in the lines for #10 to #12.
      EXPECT_EQ(log.Count("MsgMgr: ignored message " + entries[i] + ":"), 1) << cases[i].what;
   }
   /* Refused entries keep no watch: an answer to one closes nothing and makes nothing. */
   Write(entries[1] + "input/choice", "0");
   Deliver();
   EXPECT_EQ(dlgs->Count(), 1u);
   EXPECT_TRUE(dlgs->IsOpen(0));
}

/* The VM tree admits only the six types; a message tree of plain text lets others through. */
TEST_F(MsgTree, AnUnknownTypeShowsNothing)
{
   const struct {
      const char *path;
      TarnDataType type;
   } schema[] = {
      {"/test/", TARN_TYPE_NONE},          {"/test/msg/", TARN_TYPE_NONE},
      {"/test/msg/event/", TARN_TYPE_NONE}, {"/test/msg/event/#/", TARN_TYPE_NONE},
      {"type/", TARN_TYPE_STR},             {"text/", TARN_TYPE_STR},
      {"choiceType/", TARN_TYPE_STR},       {"cancelChoice/", TARN_TYPE_INT},
      {"defaultChoice/", TARN_TYPE_INT},    {"input/", TARN_TYPE_NONE},
      {"input/choice/", TARN_TYPE_STR},
   };
   for (const auto &row : schema) {
      // Rows without a leading slash are fields of an entry: "type/" becomes
      // "/test/msg/event/#/type/". Parents stand before their children in the table, as "input/"
      // before "input/choice/".
      std::string p = row.path[0] == '/' ? row.path : std::string("/test/msg/event/#/") + row.path;
      TarnSchemaInfo info = {};
      info.flags = 7;
      info.dataType = row.type;
      ASSERT_GE(Tarn_AddSchema(db, p.c_str(), &info), 0) << p;
   }
   Rows notice = Fixed("info", "ok", "0", "0");
   // Row 0 is the type; the text still says "Text of info".
   notice[0].second = "notice";
   Post("/test/msg/event/#1/", notice);
   Post("/test/msg/event/#2/", Fixed("info", "ok", "0", "0"));
   Start("/test/msg/");
   EXPECT_EQ(log.Count("MsgMgr: ignored message /test/msg/event/#1/: unknown type 'notice'"), 1);
   ASSERT_EQ(dlgs->Count(), 1u);
   EXPECT_EQ(dlgs->Get(0)->name, "") << "outside a VM there is no name to read";
}

TEST_F(MsgTree, AnAnswerFoundWrittenWinsOverTheUsers)
{
   const std::string entry = std::string(kVM) + "msg/event/#1/";
   Post(entry, Fixed("hintQuestion", "okCancel", "1", "0"));
   Start();
   ASSERT_EQ(dlgs->Count(), 1u);
   /* Another console's answer is in the tree; this one has not heard of it yet. */
   Write(entry + "input/choice", "1");
   // No Deliver has run since the write, so the dialog is still open here, and the clash has to be
   // found in the tree when the answer is given.
   EXPECT_EQ(dlgs->AnswerChoice(dlgs->Get(0), 0, true), cui::Dlg::BUSY);
   ASSERT_EQ(dlgs->Count(), 2u);
   EXPECT_EQ(dlgs->KindOf(1), RD::WARNING);
   EXPECT_EQ(dlgs->TextOf(1), kOtherUser);
   // The earlier choice stands; this answer would have written 0, and 1 for the ticked box.
   EXPECT_EQ(Read(entry + "input/choice"), "1");
   EXPECT_FALSE(IsSet(entry + "input/suppress")) << "nothing of this answer is written";
   // The other answer now arrives and closes the question. The warning is a dialog of its own and
   // stays.
   Deliver();
   EXPECT_FALSE(dlgs->IsOpen(0));
   EXPECT_TRUE(dlgs->IsOpen(1));
}

/*
 * Two consoles on one VM: the test's console, whose VM subtree is mounted
 * from the scripted server, and one on the server's own database.
 */
struct MsgServer : vmtest::VMWorld {
   const std::string entry = std::string(vmtest::kVM1) + "msg/event/#1/";
   std::unique_ptr<cui::MsgMgr> mgr;

   void TearDown() override
   {
      // The manager was made with the console's context and a pointer to the base class's dlgs, so
      // it goes before VMWorld is torn down.
      mgr.reset();
      VMWorld::TearDown();
   }

   /* The VM posts a suppressible question and the console shows it. */
   peers::RecordedDlg *Show()
   {
      // The rows may go one by one, unlike in Post, because the manager is made only after they
      // have reached the console's tree.
      for (const auto &r : Fixed("hintQuestion", "okCancel", "1", "0")) {
         server->Set(entry + r.first, r.second);
      }
      EXPECT_TRUE(server->PumpUntil([&] { return Read(entry + "type/") == "hintQuestion"; }));
      mgr.reset(new cui::MsgMgr(hosttest::TheConsole().ctx, std::string(vmtest::kVM1) + "msg/", &dlgs));
      mgr->Start();
      // ASSERT cannot be used in a function that returns a value, so this only records a failure,
      // and the callers check the pointer before using it.
      EXPECT_EQ(dlgs.Count(), 1u);
      return dlgs.Get(0);
   }
};

TEST_F(MsgServer, AnotherConsoleAnsweringFirst)
{
   peers::RecordedDlg *mine = Show();
   ASSERT_NE(mine, nullptr);
   // Declared outside the block because it must outlive the other manager: its dialog is still
   // open when that manager goes, and has to close later, when the answer arrives.
   peers::RecordingDlgMgr theirDlgs;
   {
      // A context directly on the server's database, so this console's answer is there at once,
      // while the test's console hears of it only by pumping.
      tarn::CtxRef theirs(new tarn::Context(server->ServerDb(), peers::GtkPoll(), nullptr));
      cui::MsgMgr other(theirs, std::string(vmtest::kVM1) + "msg/", &theirDlgs);
      other.Start();
      ASSERT_EQ(theirDlgs.Count(), 1u);
      EXPECT_EQ(theirDlgs.AnswerChoice(theirDlgs.Get(0), 1), cui::Dlg::BUSY);
   }
   /* Before the other answer arrives here. */
   EXPECT_EQ(dlgs.AnswerChoice(mine, 0, true), cui::Dlg::BUSY);
   ASSERT_EQ(dlgs.Count(), 2u);
   EXPECT_EQ(dlgs.KindOf(1), RD::WARNING);
   EXPECT_EQ(dlgs.TextOf(1), kOtherUser);
   EXPECT_TRUE(PumpUntil([&] { return !dlgs.IsOpen(0) && theirDlgs.OpenCount() == 0; }));
   EXPECT_EQ(server->Get(entry + "input/choice"), "1");
   // Both values are the other console's, whose Cancel writes 1 and 0. The answer given here, OK
   // with the box ticked, would have left 0 and 1.
   EXPECT_EQ(server->Get(entry + "input/suppress"), "0");
   EXPECT_TRUE(dlgs.IsOpen(1)) << "the warning stays until it is read";
}

/* Only the choice is refused: the box's state, in the same commit, goes with it. */
TEST_F(MsgServer, AFailedCommitIsReportedAndTheDialogWaits)
{
   peers::RecordedDlg *mine = Show();
   ASSERT_NE(mine, nullptr);
   server->Deny(TARN_ACTION_SET, entry + "input/choice/");
   EXPECT_EQ(dlgs.AnswerChoice(mine, 0, true), cui::Dlg::BUSY);
   ASSERT_EQ(dlgs.Count(), 2u);
   EXPECT_EQ(dlgs.KindOf(1), RD::ERROR);
   // A result of 0 from rfind with position 0 means that the text starts with this prefix; the
   // size check after it makes sure that a reason follows.
   EXPECT_EQ(dlgs.TextOf(1).rfind("Failed to reply to the dialog: ", 0), 0u) << dlgs.TextOf(1);
   EXPECT_GT(dlgs.TextOf(1).size(), strlen("Failed to reply to the dialog: "));
   // Lets the server work off what was sent, so that the unset values below are a result and not
   // merely a write still on its way.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_FALSE(server->IsSet(entry + "input/choice"));
   EXPECT_FALSE(server->IsSet(entry + "input/suppress"));
   EXPECT_TRUE(dlgs.IsOpen(0));
   /* Answered elsewhere, the waiting dialog closes. */
   ServerSet(entry + "input/choice", "1");
   EXPECT_FALSE(dlgs.IsOpen(0));
}

/* The VM model's two managers: its own messages and its display's, started once per watch. */
TEST_F(MsgServer, AWatchedVMShowsBothMessagePaths)
{
   const std::string vm = vmtest::kVM1;
   for (const char *path : {"msg/event/#1/", "mks/msg/event/#1/"}) {
      for (const auto &r : Fixed("warning", "ok", "0", "0")) {
         server->Set(vm + path + r.first, r.second);
      }
   }
   // The second path is written after the whole of the first, so its type is the one to wait for.
   ASSERT_TRUE(server->PumpUntil([&] { return Read(vm + "mks/msg/event/#1/type/") == "warning"; }));
   vmtest::VMHolder holder(NewVM());
   holder->StartStatusWatch();
   // The second call must not make a second pair of managers, which would show each message twice.
   holder->StartStatusWatch();
   ASSERT_EQ(dlgs.Count(), 2u);
   // Without this, two empty names would pass the comparison below.
   EXPECT_NE(Read(vm + "ryx/cfgState/val/name/"), "");
   EXPECT_EQ(dlgs.Get(0)->name, Read(vm + "ryx/cfgState/val/name/"));
   EXPECT_EQ(dlgs.Get(1)->name, dlgs.Get(0)->name);

   /* A view taking the VM over gets the messages from then on. */
   peers::RecordingDlgMgr view;
   holder->SetDlgMgr(&view);
   ServerSet(vm + "mks/msg/event/#1/type", "info");
   EXPECT_EQ(dlgs.Count(), 2u);
   ASSERT_EQ(view.Count(), 1u) << "announced again, as an information";
   EXPECT_EQ(view.KindOf(0), RD::INFO);
   ServerSet(vm + "mks/msg/event/#1/input/choice", "0");
   EXPECT_EQ(view.OpenCount(), 0u);
   EXPECT_TRUE(dlgs.IsOpen(0));
   // Shown before the switch, this dialog is still tied to the display's entry, so the answer
   // closes it along with the one in view. Dialog 0 is for the VM's own message, which nobody has
   // answered.
   EXPECT_FALSE(dlgs.IsOpen(1));
   // The view is declared after holder and so destroyed before it; the VM must not be left
   // pointing at it.
   holder->SetDlgMgr(&dlgs);
}

}  // namespace msgmgrtest
