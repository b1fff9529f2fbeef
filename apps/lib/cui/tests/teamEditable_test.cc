/*
 * Team editing: the editable's answers without a working team, its
 * removals, the detaching of a member's adapters from segments that are
 * gone, and the one-shot editor's order of load, edit, save and report
 * over an editable whose load and save the test completes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cui/teamEditable.h"
#include "cui/teamNet.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorTeam.h"
#include "kilnorxx/kilnor.h"
#include "teamTest.h"
#include "vmEditTest.h"

namespace {

struct TeamEditTest : ::testing::Test {
   peers::RecordingDlgMgr dlgs;
   cui::Team team{nullptr, "/t/a.rytm", &dlgs, false};
   cuitest::OpLog heard;
   int edits = 0;

   /* A one-shot editor over a reporting editable, started; the editable stays the test's to drive. */
   teamtest::ReportingEditable *Start(bool loadAtOnce = false, bool saveAtOnce = false)
   {
      auto *editor = new cui::TeamEditableSimple(
         &team, cui::Team::EditSlot([this](cui::TeamEditable *) { edits++; }), heard.Slot(), heard.Done());
      auto *editable = new teamtest::ReportingEditable(&team);
      editable->loadAtOnce = loadAtOnce;
      editable->saveAtOnce = saveAtOnce;
      editor->SetEditable(editable);
      editor->Start();
      return editable;
   }
};

TEST_F(TeamEditTest, WithoutAWorkingTeamTheEditableAnswersEmptyAndRefusesRemovals)
{
   cui::TeamEditable edit(&team);
   EXPECT_EQ(edit.GetTeam(), &team);
   EXPECT_EQ(edit.GetDlgMgr(), nullptr);
   EXPECT_EQ(edit.GetDisplayName(), "");
   EXPECT_EQ(edit.GetConfigPath(), "");
   EXPECT_EQ(edit.GetNotes(), "");
   EXPECT_FALSE(edit.AddLanSegment("LAN 1", -1, 0));

   try {
      edit.RemoveLanSegment("56 4d 2b 0e 6a 7f 1c 3d-8e 9f 0a 1b 2c 3d 4e 5f");
      ADD_FAILURE() << "a segment was found";
   } catch (const kilnor::Error &) {
      ADD_FAILURE() << "a Kilnor error for a missing segment";
   } catch (const cui::Error &e) {
      EXPECT_STREQ(e.what(), "The LAN segment could not be found");
   }

   int slot;
   cui::VM *stranger = reinterpret_cast<cui::VM *>(&slot);
   try {
      edit.RemoveVM(stranger);
      ADD_FAILURE() << "a VM that is no member was removed";
   } catch (const kilnor::Error &e) {
      EXPECT_EQ(e.GetCode(), 4000);
      EXPECT_STREQ(e.what(), "The virtual machine cannot be found");
   }

   // A member is found (its removal has no effect here).
   teamtest::ReportingEditable members(&team);
   members.AddMember(stranger);
   EXPECT_NO_THROW(members.RemoveVM(stranger));

   int calls = 0;
   edit.AddVM(stranger, [&calls](bool, const cui::Error &) { calls++; }, [&calls]() { calls++; });
   edit.Load([&calls](bool, const cui::Error &) { calls++; }, [&calls]() { calls++; });
   edit.Save([&calls](bool, const cui::Error &) { calls++; }, [&calls]() { calls++; });
   EXPECT_EQ(calls, 0);

   EXPECT_DEATH(edit.SetDlgMgr(nullptr), "ASSERT .*teamEditable.cc");
   EXPECT_DEATH(edit.SetTeam(nullptr), "ASSERT .*teamEditable.cc");
   EXPECT_DEATH(edit.GetNewLanSegmentName(), "ASSERT .*teamEditable.cc");
}

TEST_F(TeamEditTest, EditStopsAfterTheLoadUntilTheTeamGoes)
{
   auto *doomed = new cui::Team(nullptr, "/t/b.rytm", &dlgs, false);
   int edited = 0;
   cuitest::OpLog async;
   cui::Team::Edit(doomed, [&edited](cui::TeamEditable *) { edited++; }, heard.Slot(), heard.Done());
   cui::Team::EditAsync(
      doomed, [&edited](cui::TeamEditable *, const cui::ErrorSlot &, const sigc::slot<void> &) { edited++; },
      async.Slot(), async.Done());
   EXPECT_EQ(edited, 0);
   EXPECT_FALSE(heard.Over());
   EXPECT_FALSE(async.Over());

   // The waiting editors end with their team, each reporting a cancellation once.
   delete doomed;
   for (cuitest::OpLog *log : {&heard, &async}) {
      EXPECT_EQ(log->calls, 1);
      EXPECT_TRUE(log->cancelled);
      EXPECT_EQ(log->text, "Operation cancelled.");
      EXPECT_EQ(log->done, 0);
   }
   EXPECT_EQ(edited, 0);
}

TEST_F(TeamEditTest, LoadEditSaveThenDoneOnce)
{
   teamtest::ReportingEditable *e = Start();
   EXPECT_EQ(e->loads, 1);
   EXPECT_EQ(edits, 0);
   EXPECT_EQ(e->saves, 0);
   sigc::slot<void> loaded = e->loadDone;
   loaded();
   EXPECT_EQ(edits, 1);
   EXPECT_EQ(e->saves, 1);
   EXPECT_FALSE(heard.Over());

   // The editor goes with its report, and its editable with it: late reports reach nobody.
   sigc::slot<void> saved = e->saveDone;
   cui::ErrorSlot lateError = e->saveError;
   saved();
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
   saved();
   lateError(false, cui::Error("late"));
   loaded();
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
   EXPECT_EQ(edits, 1);
}

TEST_F(TeamEditTest, ReportsFromInsideTheEditablesOwnCallsAreSafe)
{
   // Load and save report before they return; the editor ends after them (ASan watches).
   Start(true, true);
   EXPECT_EQ(edits, 1);
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
}

TEST_F(TeamEditTest, ErrorsAreReportedOnceWithTheAlreadyEditingTextFor7003)
{
   const struct {
      int kilnorCode;   // 0: a plain cui::Error
      bool cancelled;
      const char *text;
   } cases[] = {
      {7003, false, "This team is already being edited"},
      {7003, true, "This team is already being edited"},
      {4000, false, "The virtual machine cannot be found"},
      {0, true, "disk full"},
   };
   for (const auto &c : cases) {
      for (int stage = 0; stage < 2; stage++) {
         heard = cuitest::OpLog();
         edits = 0;
         teamtest::ReportingEditable *e = Start();
         cui::ErrorSlot fail = e->loadError;
         if (stage == 1) {
            sigc::slot<void> loaded = e->loadDone;
            loaded();
            fail = e->saveError;
         }
         if (c.kilnorCode != 0) {
            fail(c.cancelled, kilnor::Error(c.kilnorCode));
         } else {
            fail(c.cancelled, cui::Error("disk full"));
         }
         std::string what = std::to_string(c.kilnorCode) + (stage == 0 ? " at load" : " at save");
         EXPECT_EQ(heard.calls, 1) << what;
         EXPECT_EQ(heard.done, 0) << what;
         EXPECT_EQ(heard.cancelled, c.cancelled) << what;
         EXPECT_EQ(heard.text, c.text) << what;
         EXPECT_EQ(edits, stage) << what;
      }
   }
}

TEST_F(TeamEditTest, AnEditThatThrowsIsReportedAsNotCancelled)
{
   auto *editor = new cui::TeamEditableSimple(
      &team, cui::Team::EditSlot([](cui::TeamEditable *e) { e->RemoveVM(nullptr); }), heard.Slot(), heard.Done());
   auto *editable = new teamtest::ReportingEditable(&team);
   editable->loadAtOnce = true;
   editor->SetEditable(editable);
   editor->Start();
   EXPECT_EQ(heard.calls, 1);
   EXPECT_FALSE(heard.cancelled);
   EXPECT_EQ(heard.text, "The virtual machine cannot be found");
   EXPECT_EQ(heard.done, 0);
}

TEST_F(TeamEditTest, TheContinuationFormDecidesWhenToSave)
{
   sigc::slot<void> proceed;
   cui::ErrorSlot giveUp;
   auto *editor = new cui::TeamEditableSimple(
      &team,
      cui::Team::EditAsyncSlot([&](cui::TeamEditable *, const cui::ErrorSlot &error, const sigc::slot<void> &save) {
         edits++;
         giveUp = error;
         proceed = save;
      }),
      heard.Slot(), heard.Done());
   auto *editable = new teamtest::ReportingEditable(&team);
   editable->loadAtOnce = true;
   editable->saveAtOnce = true;
   editor->SetEditable(editable);
   editor->Start();
   EXPECT_EQ(edits, 1);
   EXPECT_EQ(editable->saves, 0);
   proceed();
   EXPECT_EQ(heard.done, 1);
   // The editor is gone: its continuations do nothing now.
   proceed();
   giveUp(false, cui::Error("late"));
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
}

/*
 * A member's configuration with adapters loaded from its device table, and
 * real LAN segments of a team made in a temporary directory: one stays,
 * one is removed again, so its private-network id names nothing.
 */
struct TeamEditStaleAdapters : edittest::EditTree {
   peers::TempDir dir;
   peers::RecordingDlgMgr dlgs;
   KilnorHandle kilnorHost = 0;
   KilnorHandle teamHandle = 0;
   KilnorHandle copy = 0;
   std::string liveID, goneID;

   void SetUp() override
   {
      EditTree::SetUp();
      ASSERT_EQ(KilnorHandles_Init(), KILNOR_OK);
      KilnorJob_Setup();
      KilnorHandleRecord *h = KilnorHandle_Create(KILNOR_HANDLETYPE_HOST, nullptr, nullptr, nullptr);
      ASSERT_NE(h, nullptr);
      kilnorHost = h->id;
      ASSERT_EQ(Kilnor_CreateTeam(kilnorHost, (dir / "t.rytm").c_str(), &teamHandle), KILNOR_OK);
      ASSERT_EQ(KilnorHandle_BeginEdit(teamHandle, 0, &copy), KILNOR_OK);
      KilnorHandle live = 0, gone = 0;
      ASSERT_EQ(Kilnor_AddTeamLanSegment(copy, &live), KILNOR_OK);
      ASSERT_EQ(Kilnor_AddTeamLanSegment(copy, &gone), KILNOR_OK);
      {
         cui::TeamNetRef liveNet(new cui::TeamNet(live));
         cui::TeamNetRef goneNet(new cui::TeamNet(gone));
         liveID = liveNet->GetPvnID();
         goneID = goneNet->GetPvnID();
      }
      ASSERT_EQ(Kilnor_RemoveTeamLanSegment(copy, gone), KILNOR_OK);
      Kilnor_ReleaseHandle(live);
      Kilnor_ReleaseHandle(gone);
      ASSERT_FALSE(liveID.empty());
      ASSERT_NE(liveID, goneID);
   }

   void TearDown() override
   {
      if (copy != 0) {
         EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);
         Kilnor_ReleaseHandle(copy);
      }
      if (teamHandle != 0) {
         Kilnor_ReleaseHandle(teamHandle);
      }
      if (kilnorHost != 0) {
         Kilnor_ReleaseHandle(kilnorHost);
      }
      EXPECT_EQ(KilnorHandles_GetActiveCount(), 0) << "handles left behind";
      EditTree::TearDown();
   }

   /* The segment ids the team still has, as its LAN segments give them. */
   std::vector<std::string> LiveIDs()
   {
      std::vector<std::string> ids;
      int n = 0;
      EXPECT_EQ(Kilnor_GetTeamNumLanSegments(copy, &n), KILNOR_OK);
      for (int i = 0; i < n; i++) {
         KilnorHandle s = 0;
         EXPECT_EQ(Kilnor_GetTeamLanSegment(copy, i, &s), KILNOR_OK);
         cui::TeamNetRef net(new cui::TeamNet(s));
         Kilnor_ReleaseHandle(s);
         ids.push_back(net->GetPvnID());
      }
      return ids;
   }
};

TEST_F(TeamEditStaleAdapters, AdaptersOnAGoneSegmentAreBridgedAndDisconnected)
{
   using cui::vmdevice::NIC;
   const struct {
      const char *hostif;
      std::string pvnID;   /* "": none written */
      bool detached;
   } adapters[] = {
      {"pvn", liveID, false},
      {"pvn", goneID, true},
      {"nat", "", false},
      {"pvn", "", true},   // on no segment at all
   };
   std::vector<std::string> paths;
   int n = 1;
   for (const auto &a : adapters) {
      std::string entry = Entry(n);
      paths.push_back(AddEntry(n, "nic", "ethernet" + std::to_string(n - 1), n - 1));
      WriteCfg(entry + "media/", "removable");
      WriteCfg(entry + "media/removable/startConnected/", "1");
      WriteCfg(entry + "class/nic/hostif/", a.hostif);
      if (!a.pvnID.empty()) {
         WriteCfg(entry + "class/nic/hostif/pvn/pvnID/", a.pvnID);
      }
      n++;
   }
   edit->nic.LoadEntries(cfg, paths);
   const std::vector<cui::vmdevice::Device *> &devices = edit->nic.GetDevices();
   ASSERT_EQ(devices.size(), 4u);
   // Powered off, every adapter loaded connected as it starts.
   for (cui::vmdevice::Device *d : devices) {
      d->SetModified(false);
   }

   cui::Team team{nullptr, "/t/a.rytm", &dlgs, false};
   teamtest::ReportingEditable teamEdit(&team);
   std::vector<std::string> ids = LiveIDs();
   ASSERT_EQ(ids, std::vector<std::string>{liveID});
   teamEdit.DetachStaleAdapters(edit.get(), ids);

   for (size_t i = 0; i < devices.size(); i++) {
      SCOPED_TRACE(devices[i]->GetName());
      NIC *nic = dynamic_cast<NIC *>(devices[i]);
      ASSERT_NE(nic, nullptr);
      bool detached = adapters[i].detached;
      EXPECT_EQ(nic->IsModified(), detached);
      EXPECT_EQ(nic->IsStartConnected(), !detached);
      EXPECT_EQ(nic->IsConnected(), !detached);
      if (detached) {
         EXPECT_EQ(nic->GetConnectionType(), NIC::BRIDGED);
         EXPECT_EQ(nic->GetPvnID(), adapters[i].pvnID) << "the id stays, as the setters keep it";
      } else {
         EXPECT_EQ(nic->GetConnectionType(), std::string(adapters[i].hostif) == "pvn" ? NIC::PVN : NIC::NAT);
      }
   }

   // Done once is done: a second pass over the same ids changes nothing.
   for (cui::vmdevice::Device *d : devices) {
      d->SetModified(false);
   }
   teamEdit.DetachStaleAdapters(edit.get(), ids);
   for (cui::vmdevice::Device *d : devices) {
      EXPECT_FALSE(d->IsModified()) << d->GetName();
   }

   // With no segment left, the adapter on the live one goes too.
   teamEdit.DetachStaleAdapters(edit.get(), {});
   EXPECT_EQ(dynamic_cast<NIC *>(devices[0])->GetConnectionType(), NIC::BRIDGED);
   EXPECT_TRUE(devices[0]->IsModified());
}

}  // namespace

/*
 * The populated double the views are tested with: a team's values reach
 * the editable only through its load, the changes land in the working
 * copy, and idle and failing reports come from the main loop.
 */
struct TeamEditDouble : edittest::EditTree {
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<teamtest::KilnorSegments> kilnor;
   std::unique_ptr<teamtest::FileTeam> team;
   int slot[2];
   cui::VM *a = reinterpret_cast<cui::VM *>(&slot[0]);
   cui::VM *b = reinterpret_cast<cui::VM *>(&slot[1]);

   void SetUp() override
   {
      EditTree::SetUp();
      kilnor.reset(new teamtest::KilnorSegments);
      team.reset(new teamtest::FileTeam(nullptr, "/t/lab.rytm", "id-1", &dlgs));
      team->SetDisplayName("Lab & Co");
      // No members of the team itself: the editable's Clear ends their edits, and these VMs are no real ones.
      team->startup[a] = {2, 1, 30};
      team->AddLanSegment(kilnor->Add("Backbone", 1544, 15));
   }
   void TearDown() override
   {
      team.reset();
      kilnor.reset();
      EditTree::TearDown();
   }
   static bool RunUntil(const std::function<bool()> &done)
   {
      for (int i = 0; i < 1000 && !done(); i++) {
         g_main_context_iteration(nullptr, TRUE);
      }
      return done();
   }
};

TEST_F(TeamEditDouble, LoadMakesTheWorkingCopyAndChangesLandInIt)
{
   teamtest::ReportingEditable edit(team.get());
   auto *member = new teamtest::MemberEditable(host.get(), "Web");
   member->AddNIC(cui::vmdevice::NIC::PVN, true, "pvn-1");
   edit.AddMember(a, member);
   EXPECT_EQ(edit.GetDisplayName(), "");   // nothing before the load
   EXPECT_TRUE(edit.GetLanSegments().empty());

   cuitest::OpLog loaded;
   edit.loadFromIdle = true;
   edit.Load(loaded.Slot(), loaded.Done());
   EXPECT_FALSE(loaded.Over());
   ASSERT_TRUE(RunUntil([&loaded] { return loaded.Over(); }));
   EXPECT_EQ(loaded.done, 1);
   EXPECT_EQ(edit.GetDisplayName(), "Lab & Co");
   EXPECT_EQ(edit.GetConfigPath(), "/t/lab.rytm");
   ASSERT_EQ(edit.GetLanSegments().size(), 1u);
   EXPECT_EQ(edit.GetLanSegments()[0]->GetName(), "Backbone");
   EXPECT_FALSE(edit.GetLanSegments()[0]->GetPvnID().empty());
   EXPECT_EQ(edit.GetMembers(), std::vector<cui::VMEditable *>{member});
   EXPECT_EQ(edit.GetMemberVM(member), a);
   EXPECT_EQ(edit.GetMemberVM(nullptr), nullptr);
   int order = -1, flag = -1, delay = -1;
   edit.GetVMConnections(a, &order, &flag, &delay);
   EXPECT_EQ(order, 2);
   EXPECT_EQ(delay, 30);

   edit.SetName("Lab 2");
   edit.SetVMConnections(a, 5, true, 7);
   EXPECT_EQ(edit.GetDisplayName(), "Lab 2");
   EXPECT_EQ(team->GetDisplayName(), "Lab & Co");   // the team itself only changes on a real save
   edit.GetVMConnections(a, &order, &flag, &delay);
   EXPECT_EQ(order, 5);
   EXPECT_EQ(delay, 7);

   // Without a place for new segments the addition fails; with one it joins the copy.
   EXPECT_THROW(edit.AddLanSegment("LAN 2", -1, 0), cui::Error);
   edit.segments = kilnor.get();
   cui::TeamNetRef added = edit.AddLanSegment("LAN 2", -1, 0);
   ASSERT_TRUE(added);
   EXPECT_EQ(added->GetBandwidth(), -1);
   EXPECT_EQ(edit.GetLanSegments().size(), 2u);
   edit.RemoveLanSegment(added->GetPvnID());
   EXPECT_EQ(edit.GetLanSegments().size(), 1u);
   EXPECT_EQ(team->GetLanSegments().size(), 1u);

   edit.RemoveVM(a);
   EXPECT_TRUE(edit.GetMembers().empty());
   EXPECT_THROW(edit.RemoveVM(a), kilnor::Error);

   // A failing save reports from the idle as not cancelled.
   cuitest::OpLog saved;
   edit.saveFromIdle = true;
   edit.saveFailure = "disk full";
   edit.Save(saved.Slot(), saved.Done());
   ASSERT_TRUE(RunUntil([&saved] { return saved.Over(); }));
   EXPECT_EQ(saved.calls, 1);
   EXPECT_FALSE(saved.cancelled);
   EXPECT_EQ(saved.text, "disk full");
}

TEST_F(TeamEditDouble, ABusyTeamRefusesMemberEditsAndAPendingIdleEndsWithTheEditable)
{
   EXPECT_TRUE(team->CanEditMembers());
   team->SetActionStates(0, 2, 0, 0);
   EXPECT_FALSE(team->CanEditMembers());
   EXPECT_FALSE(team->CanEditSettings());

   cuitest::OpLog loaded;
   {
      teamtest::ReportingEditable edit(team.get());
      edit.loadFromIdle = true;
      edit.Load(loaded.Slot(), loaded.Done());
   }
   while (g_main_context_iteration(nullptr, FALSE)) {
   }
   EXPECT_FALSE(loaded.Over());
}
