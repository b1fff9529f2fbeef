/*
 * The tip of the day against a scripted server host's scripted getNextTip
 * answers, and once against the console's own host services.
 */
#include <fstream>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "hostTest.h"
#include "cui/tipMgr.h"
#include "user/msg.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

// The scripted commands lie below this root, so a request seen under kTipCmds went through the
// host that was handed to the manager.
const char kTipHost[] = "/host2/#1/";
const char kTipCmds[] = "/host2/#1/util/tip/cmd/";
const std::string kTipPrefPath = "/user/prefState/val/zeli/tip/";

/* Records what index/ held whenever a tip dialog was made. */
struct TipProbeDlgMgr : peers::RecordingDlgMgr {
   // One element per NewTip call, in call order. Error dialogs add nothing here, though
   // dlgs.Count() includes them.
   std::vector<std::string> indexAtNewTip;

   // The preference is read before the base class records the dialog, so it holds what stood when
   // the manager asked for one. A manager that stored the index afterwards would leave the old
   // value: 6 instead of 7 in the Next Tip test.
   cui::DlgTip *NewTip(const std::string &t, const cui::ChoiceList &ch, int cancel, int dflt) override
   {
      indexAtNewTip.push_back(TheConsole().ctx[kTipPrefPath + "index/"]);
      return RecordingDlgMgr::NewTip(t, ch, cancel, dflt);
   }
};

struct TipOfTheDay : HostWorld {
   TipProbeDlgMgr dlgs;
   std::unique_ptr<cui::Host> host;

   void SetUp() override
   {
      HostWorld::SetUp();
      host = NewHost(kTipHost);
   }

   // Teardown runs in the reverse order of SetUp: the host goes while the world it was made in
   // still stands.
   void TearDown() override
   {
      host.reset();
      HostWorld::TearDown();
   }

   void SetPrefs(const char *startup, const char *index)
   {
      TheConsole().Set(kTipPrefPath + "startup/", startup);
      TheConsole().Set(kTipPrefPath + "index/", index);
   }

   std::string Pref(const char *key) { return Read(kTipPrefPath + key); }

   // Builds a successful answer. Its index is what the manager has to store and send with its next
   // request, so a test chains answers through it.
   static peers::Script Tip(const char *text, const char *index)
   {
      return peers::Script().Done({{"text/", text}, {"index/", index}});
   }

   // Gives the index that request i carried. at() throws when fewer requests arrived, and
   // "<unset>" keeps a missing value apart from an empty one.
   std::string SentIndex(size_t i)
   {
      const auto &v = server->Seen().at(i).values;
      auto it = v.find("op/getNextTip/in/index/");
      return it == v.end() ? "<unset>" : it->second;
   }
};

TEST_F(TipOfTheDay, StartupOffSendsNothingUnlessForced)
{
   SetPrefs("0", "3");
   // Queued before the unforced Show, which must leave it unused. The forced Show below then gets
   // this same answer.
   server->ScriptCommands(kTipCmds, Tip("Tip four", "4"));
   cui::TipMgr mgr(TheConsole().ctx, &dlgs, host.get(), "");
   mgr.Show(false);
   // Pumping until idle gives a wrongly sent request time to arrive. Without it the empty list
   // would prove nothing.
   ASSERT_TRUE(server->PumpIdle());
   EXPECT_TRUE(server->Seen().empty());
   EXPECT_EQ(dlgs.Count(), 0u);

   mgr.Show(true);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 1; }));
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].op, "getNextTip");
   EXPECT_EQ(server->Seen()[0].entry.compare(0, strlen(kTipCmds), kTipCmds), 0) << server->Seen()[0].entry;
   EXPECT_EQ(SentIndex(0), "3");
   peers::RecordedDlg *d = dlgs.Get(0);
   EXPECT_EQ(dlgs.KindOf(0), peers::RecordedDlg::TIP);
   EXPECT_EQ(d->text, "Tip four");
   EXPECT_EQ(d->choices, cui::ChoiceList({"Close", "Next Tip"}));
   EXPECT_EQ(d->cancel, 0);
   EXPECT_EQ(d->dflt, 0);
   EXPECT_FALSE(d->suppressed) << "the box shows startup/, which is off";
   EXPECT_EQ(Pref("index/"), "4");
}

TEST_F(TipOfTheDay, NextTipReusesTheDialogAndTheIndexIsStoredFirst)
{
   SetPrefs("1", "6");
   // The answers are used in the order they are queued, one per request: 6 is answered by 7, 7 by
   // 0, and 0 by 1.
   server->ScriptCommands(kTipCmds, Tip("Tip B", "7"));
   server->ScriptCommands(kTipCmds, Tip("Tip C", "0"));
   server->ScriptCommands(kTipCmds, Tip("Tip D", "1"));
   cui::TipMgr mgr(TheConsole().ctx, &dlgs, host.get(), "");
   mgr.Show(false);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 1; }));
   EXPECT_EQ(SentIndex(0), "6");
   peers::RecordedDlg *d = dlgs.Get(0);
   EXPECT_EQ(d->text, "Tip B");
   EXPECT_TRUE(d->suppressed);
   ASSERT_EQ(dlgs.indexAtNewTip.size(), 1u);
   EXPECT_EQ(dlgs.indexAtNewTip[0], "7") << "the reply's index is stored before its text is shown";

   // Choice 1 is Next Tip and the last argument is the state of the box. STAY_OPEN keeps the
   // dialog alive for the answer still to come.
   EXPECT_EQ(dlgs.AnswerChoice(d, 1, true), cui::Dlg::STAY_OPEN);
   // The wait is on the text, since the dialog count stays at 1 when the dialog is reused.
   ASSERT_TRUE(PumpUntil([&] { return d->text == "Tip C"; }));
   EXPECT_EQ(dlgs.Count(), 1u) << "Next Tip fills the same dialog";
   EXPECT_EQ(d->textUpdates, std::vector<std::string>({"Tip C"}));
   EXPECT_EQ(SentIndex(1), "7") << "the request asks for the tip after the one shown";
   EXPECT_EQ(Pref("index/"), "0");

   /* Close with the box cleared: startup/ follows it and the dialog goes. */
   EXPECT_EQ(dlgs.AnswerChoice(d, 0, false), cui::Dlg::CLOSE);
   EXPECT_FALSE(dlgs.IsOpen(0));
   EXPECT_EQ(Pref("startup/"), "0");

   /* A reply after the close opens a new dialog. */
   mgr.Show(true);
   // The Show had to be forced, because closing with the box cleared has just set startup/ to 0.
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
   EXPECT_EQ(SentIndex(2), "0");
   EXPECT_EQ(dlgs.Get(1)->text, "Tip D");
   EXPECT_FALSE(dlgs.Get(1)->suppressed);
   EXPECT_EQ(Pref("index/"), "1");
}

TEST_F(TipOfTheDay, ErrorsAreShownCancellationsNot)
{
   SetPrefs("1", "2");
   server->ScriptCommands(kTipCmds, Tip("Tip three", "3"));
   server->ScriptCommands(kTipCmds, peers::Script().Error(TARN_E_BAD_STATE, "no tips here"));
   server->ScriptCommands(kTipCmds, peers::Script().Error(TARN_E_CANCELLED, "cancelled"));
   cui::TipMgr mgr(TheConsole().ctx, &dlgs, host.get(), "");
   mgr.Show(false);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 1; }));
   peers::RecordedDlg *tip = dlgs.Get(0);

   EXPECT_EQ(dlgs.AnswerChoice(tip, 1, true), cui::Dlg::STAY_OPEN);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
   EXPECT_EQ(dlgs.KindOf(1), peers::RecordedDlg::ERROR);
   EXPECT_EQ(dlgs.TextOf(1), "Error retrieving the Tip of the Day: no tips here.");
   EXPECT_TRUE(dlgs.IsOpen(0));
   // The failed request leaves the tip dialog, its text and the stored index as the first answer
   // made them, so Next Tip can be tried again.
   EXPECT_EQ(tip->text, "Tip three");
   EXPECT_TRUE(tip->textUpdates.empty());
   EXPECT_EQ(Pref("index/"), "3");

   EXPECT_EQ(dlgs.AnswerChoice(tip, 1, true), cui::Dlg::STAY_OPEN);
   // A cancelled request leaves nothing visible to wait for. The test waits until the server runs
   // no command and the RPC manager has none pending, and only then checks that nothing changed.
   ASSERT_TRUE(PumpUntil([&] { return server->NumRunning() == 0 && cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   EXPECT_EQ(dlgs.Count(), 2u) << "a cancelled request shows nothing";
   EXPECT_EQ(Pref("index/"), "3");
}

TEST_F(TipOfTheDay, TheManagerTakesItsDialogAndHearsNoLateReply)
{
   SetPrefs("1", "0");
   /* The placeholder of a host view, then the working manager assigned. */
   cui::TipMgr held("");
   // Assigning over the placeholder must leave a manager that works like one constructed directly,
   // which the Show below tests.
   held = cui::TipMgr(TheConsole().ctx, &dlgs, host.get(), "");
   server->ScriptCommands(kTipCmds, Tip("Tip one", "1"));
   held.Show(false);
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 1; }));
   EXPECT_TRUE(dlgs.IsOpen(0));

   {
      // The copy is made while held has a dialog open. Its end must neither close that dialog nor
      // let its own answer fill it.
      cui::TipMgr gone(held);
      server->ScriptCommands(kTipCmds, Tip("Too late", "2"));
      gone.Show(true);
      // Waits only for the second request to be seen, not for its answer, so that the copy can go
      // while the request is still under way.
      ASSERT_TRUE(PumpUntil([&] { return !server->Seen().empty() && server->Seen().size() == 2; }));
   }
   // Pumps until nothing is pending, so the late answer has had its chance to do harm before the
   // checks.
   ASSERT_TRUE(PumpUntil([&] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   EXPECT_EQ(dlgs.Count(), 1u) << "the reply reached a manager that is gone";
   EXPECT_EQ(dlgs.Get(0)->text, "Tip one") << "nor did it reach the copy's source";

   {
      cui::TipMgr owner(TheConsole().ctx, &dlgs, host.get(), "");
      server->ScriptCommands(kTipCmds, Tip("Tip two", "2"));
      owner.Show(true);
      ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
   }
   EXPECT_FALSE(dlgs.IsOpen(1)) << "a manager deletes its open dialog";
   // Dialog 0 belongs to held, which still lives, so it outlasts both the copy and the other
   // manager.
   EXPECT_TRUE(dlgs.IsOpen(0));
}

TEST_F(TipOfTheDay, TheLocalHostServicesWrapToTipZero)
{
   peers::TempDir dir;
   std::string tips = dir / "tips.qmsg";
   std::ofstream(tips) << "tip.0 = \"The first tip\"\ntip.1 = \"The second tip\"\ntip.2 = \"The last tip\"\n";
   ASSERT_TRUE(Msg_LoadMessageDictionary("en", tips.c_str()));
   // With 1 stored, the services move on to tip.2 and answer index 2. The next request, from 2,
   // passes the end and comes back to tip.0 with index 0.
   SetPrefs("1", "1");
   std::unique_ptr<cui::Host> local = NewHost(TheConsole().localRoot);
   cui::TipMgr mgr(TheConsole().ctx, &dlgs, local.get(), "");
   mgr.Show(false);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return dlgs.Count() == 1; }));
   peers::RecordedDlg *d = dlgs.Get(0);
   EXPECT_EQ(d->text, "The last tip");
   EXPECT_EQ(Pref("index/"), "2");
   EXPECT_EQ(dlgs.AnswerChoice(d, 1, true), cui::Dlg::STAY_OPEN);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return !d->textUpdates.empty(); }));
   EXPECT_EQ(d->text, "The first tip");
   EXPECT_EQ(Pref("index/"), "0");
   EXPECT_EQ(dlgs.Count(), 1u);
   Msg_SetLocale(nullptr, nullptr);
}

}  // namespace
