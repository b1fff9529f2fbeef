/*
 * Team power operations over member VMs bound to subtrees of the test's
 * own.  The test answers the members' power-on commands as the host would:
 * it starts a stand-in VM process (lib/vmhostsvcs/tests/peers/ryxStub) for
 * the VM and sets the command's status; every stand-in records what it was
 * sent in a file of its own.  Members that need no VM process are driven
 * through their execution state in the tree.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "connect/cnx.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorSnapshot.h"
#include "kilnor/kilnorTeam.h"
#include "kilnor/kilnorTeamPower.h"
#include "kilnor/kilnorVMPower.h"
#include "kilnorRyxStubFixture.h"

namespace {

using kilnortest::Hex;
using kilnortest::VMFixture;
using kilnortest::WaitFor;

struct PowerResult {
   KilnorHandle vm;
   KilnorError err;
   bool operator==(const PowerResult &o) const { return vm == o.vm && err == o.err; }
};

struct TeamPowerTest : VMFixture {
   struct Member {
      std::string cfg, path, record;
      KilnorHandle vm = 0;
      pid_t stub = 0;
   };
   std::vector<Member> members;
   KilnorHandle team = 0;
   static int counter;

   void SetUp() override
   {
      VMFixture::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(mkdir((tmp / "run").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((tmp / "bin").c_str(), 0700), 0);
      ASSERT_EQ(symlink(kilnortest::RyxStubPath().c_str(), (tmp / "bin/qarsen").c_str()), 0);
      Cnx_SetRunDir((tmp / "run").c_str());
      setenv("QARSEN_RYXSTUB_RUNDIR", (tmp / "run").c_str(), 1);
      setenv("QARSEN_BINDIR", (tmp / "bin/").c_str(), 1);
      unsetenv("QARSEN_RYXSTUB_CTL");
      unsetenv("QARSEN_RYXSTUB_REPLIES");
      KilnorTeam_Setup();
      KilnorTeamPower_Setup();
      ASSERT_EQ(Kilnor_CreateTeam(host, nullptr, &team), KILNOR_OK);
   }

   void TearDown() override
   {
      if (team != 0) {
         Kilnor_ReleaseHandle(team);
      }
      for (Member &m : members) {
         if (m.stub > 0) {
            kill(m.stub, SIGKILL);
            waitpid(m.stub, nullptr, 0);
         }
         if (m.vm != 0) {
            Kilnor_ReleaseHandle(m.vm);
         }
      }
      VMFixture::TearDown();
      for (const char *v : { "QARSEN_RYXSTUB_RUNDIR", "QARSEN_BINDIR", "QARSEN_RYXSTUB_CTL",
                             "QARSEN_RYXSTUB_REPLIES" }) {
         unsetenv(v);
      }
   }

   /* A VM bound to a subtree of its own, powered off, joined to the team with its start values. */
   int AddMember(int group, int completion = 1, int delay = 0, bool join = true)
   {
      Member m;
      std::string name = "m" + std::to_string(++counter);
      m.cfg = Cfg(name + ".ryx");
      m.path = "/vm/#kteam" + name + "/";
      m.record = tmp / (name + ".record");
      SetTree({ { m.path + "ryx/execState/val", "poweredOff" } });
      Opened o = Open(m.cfg.c_str(), KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_ANY_VERSION, nullptr,
                      m.path.c_str());
      EXPECT_EQ(o.err, KILNOR_OK);
      m.vm = o.vm;
      members.push_back(m);
      if (join) {
         KilnorHandleRecord *rec = nullptr;
         KilnorTeam *t = KilnorTeam_Find(team, &rec);
         EXPECT_NE(t, nullptr);
         if (t != nullptr) {
            KilnorRecordLock lock(rec);
            EXPECT_EQ(KilnorTeam_AddMember(t, m.vm), KILNOR_OK);
            SetStart((int)members.size() - 1, group, completion, delay);
         }
      }
      return (int)members.size() - 1;
   }

   void SetStart(int i, int group, int completion, int delay)
   {
      KilnorHandleRecord *rec = nullptr;
      KilnorTeam *t = KilnorTeam_Find(team, &rec);
      ASSERT_NE(t, nullptr);
      KilnorRecordLock lock(rec);
      int index = KilnorTeam_FindMemberIndex(t, members[i].vm);
      ASSERT_GE(index, 0);
      t->members[index].startGroup = group;
      t->members[index].startCompletion = completion;
      t->members[index].startDelay = delay;
   }

   /* Member i's start group; -1 when it is not a member. */
   int GroupOf(int i)
   {
      KilnorHandleRecord *rec = nullptr;
      KilnorTeam *t = KilnorTeam_Find(team, &rec);
      if (t == nullptr || i < 0) {
         return -1;
      }
      KilnorRecordLock lock(rec);
      int index = KilnorTeam_FindMemberIndex(t, members[i].vm);
      return index < 0 ? -1 : t->members[index].startGroup;
   }

   /* A member whose VM could not be opened: a record without VM handle. */
   void AddMemberWithoutVM(int group)
   {
      int i = AddMember(group);
      KilnorHandleRecord *rec = nullptr;
      KilnorTeam *t = KilnorTeam_Find(team, &rec);
      ASSERT_NE(t, nullptr);
      KilnorRecordLock lock(rec);
      KilnorTeamMember *m = &t->members[KilnorTeam_FindMemberIndex(t, members[i].vm)];
      KilnorTeamMember_Clear(m);
      KilnorTeamMember_Init(m);
      m->team = t;
      m->startGroup = group;
   }

   int IndexOf(KilnorHandle vm)
   {
      for (size_t i = 0; i < members.size(); i++) {
         if (members[i].vm == vm) {
            return (int)i;
         }
      }
      return -1;
   }

   /* Starts member i's stand-in as the host's launch would; extraEnv "NAME=value" for it alone. */
   void StartStub(int i, const std::string &extraEnv = "")
   {
      Member &m = members[i];
      bool up = kilnortest::StartRyxStub(tmp / "bin/qarsen", m.cfg, &m.stub, m.record, extraEnv);
      ASSERT_TRUE(up);
   }

   std::vector<std::string> Lines(int i)
   {
      return kilnortest::ReadLines(members[i].record);
   }

   /* The operation codes member i's stand-in received, in order. */
   std::vector<int> Requests(int i)
   {
      std::vector<int> ops;
      for (const std::string &l : Lines(i)) {
         if (l.compare(0, 11, "request op=") == 0) {
            ops.push_back(atoi(l.c_str() + 11));
         }
      }
      return ops;
   }

   std::string BodyOf(int i, int op)
   {
      std::string prefix = "body op=" + std::to_string(op) + " hex=";
      for (const std::string &l : Lines(i)) {
         if (l.compare(0, prefix.size(), prefix) == 0) {
            return l.substr(prefix.size());
         }
      }
      return "(none)";
   }

   /* The power-on command entry below member i's "cmd/", "" when none. */
   std::string CommandEntry(int i)
   {
      TarnCtx *ctx = NewCtx();
      std::string out = kilnortest::CommandEntryBelow(ctx, members[i].path);
      Tarn_FreeCtx(ctx);
      return out;
   }

   uint32_t State(int i)
   {
      int32_t s = 0;
      EXPECT_EQ(Kilnor_GetProperties(members[i].vm, KILNOR_VM_PROPERTY_STATE, &s, 0), KILNOR_OK);
      return (uint32_t)s;
   }

   uint32_t TeamState()
   {
      int32_t s = 0;
      EXPECT_EQ(Kilnor_GetProperties(team, KILNOR_PROPERTY_TEAM_STATE, &s, 0), KILNOR_OK);
      return (uint32_t)s;
   }

   /* Sets member i's execution state in its tree and waits until the handle has it. */
   void SetExecState(int i, const char *value, uint32_t bit)
   {
      SetTree({ { members[i].path + "ryx/execState/val", value } });
      ASSERT_TRUE(WaitFor([&] { return (State(i) & bit) != 0; }));
   }

   bool Done(KilnorHandle job)
   {
      Bool done = FALSE;
      return KilnorJob_IsDone(job, &done) == KILNOR_OK && done;
   }

   /* The results of a finished job in order; the job is released. */
   std::vector<PowerResult> Results(KilnorHandle job)
   {
      std::vector<PowerResult> out;
      EXPECT_TRUE(WaitJob(job)) << "team job not finished in " << kWaitMs << " ms";
      int n = 0;
      KilnorCallback_GetNumResults(job, &n);
      for (int i = 0; i < n; i++) {
         EXPECT_EQ(KilnorCallback_SelectResult(job, i), KILNOR_OK);
         PowerResult r = { 0, -1 };
         Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR, &r.err, 0);
         Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HANDLE, &r.vm, 0);
         Kilnor_ReleaseHandle(r.vm);
         out.push_back(r);
      }
      Kilnor_ReleaseHandle(job);
      return out;
   }

   KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      return job;
   }

   /* Gives the team (made anew with a file) one LAN segment through a committed edit; its PVN. */
   std::string AddLanSegment()
   {
      Kilnor_ReleaseHandle(team);
      team = 0;
      EXPECT_EQ(Kilnor_CreateTeam(host, (tmp / ("t" + std::to_string(++counter) + ".rytm")).c_str(),
                                  &team),
                KILNOR_OK);
      KilnorHandle copy = 0, segment = 0, job = NewJob();
      EXPECT_EQ(KilnorHandle_BeginEdit(team, 0, &copy), KILNOR_OK);
      EXPECT_EQ(Kilnor_AddTeamLanSegment(copy, &segment), KILNOR_OK);
      Kilnor_ReleaseHandle(segment);
      EXPECT_EQ(KilnorHandle_CommitEdit(copy, 0, job), KILNOR_OK);
      EXPECT_TRUE(WaitJob(job));
      EXPECT_EQ(KilnorJob_Wait(job), KILNOR_OK);
      Kilnor_ReleaseHandle(job);
      Kilnor_ReleaseHandle(copy);
      char *pvn = nullptr;
      EXPECT_EQ(Kilnor_GetTeamLanSegment(team, 0, &segment), KILNOR_OK);
      EXPECT_EQ(Kilnor_GetProperties(segment, KILNOR_PROPERTY_LAN_PVN, &pvn, 0), KILNOR_OK);
      Kilnor_ReleaseHandle(segment);
      std::string out = pvn != nullptr ? pvn : "";
      free(pvn);
      return out;
   }

   std::string LanSettingsHex()
   {
      KilnorHandleRecord *rec = nullptr;
      KilnorTeam *t = KilnorTeam_Find(team, &rec);
      KilnorRecordLock lock(rec);
      int count = 0;
      uint8_t *data = nullptr;
      uint32_t size = 0;
      EXPECT_EQ(KilnorTeam_BuildLanSettings(t, &count, &data, &size), KILNOR_OK);
      std::string hex = Hex(data, size);
      free(data);
      return hex;
   }

   /*
    * Answers the members' power-on commands as the host would until job is
    * done.  A wave is the members whose commands were there together: once
    * one shows up, the rest of its start group gets time to show up too
    * before any is answered.  Returns the waves; answeredAt the time each
    * member's command was answered.
    */
   std::vector<std::vector<int>> ServePowerOn(KilnorHandle job, std::vector<int64_t> *answeredAt = nullptr)
   {
      std::vector<std::vector<int>> waves;
      std::vector<bool> answered(members.size());
      if (answeredAt != nullptr) {
         answeredAt->assign(members.size(), 0);
      }
      int64_t end = peers::NowMs() + kWaitMs;
      while (!Done(job)) {
         if (peers::NowMs() > end) {
            ADD_FAILURE() << "team power-on not finished";
            break;
         }
         auto pending = [&] {
            std::vector<int> wave;
            for (size_t i = 0; i < members.size(); i++) {
               if (!answered[i] && !CommandEntry((int)i).empty()) {
                  wave.push_back((int)i);
               }
            }
            return wave;
         };
         std::vector<int> wave = pending();
         if (wave.empty()) {
            usleep(5000);
            continue;
         }
         int group = GroupOf(wave[0]);
         WaitFor([&] {
            for (size_t i = 0; i < members.size(); i++) {
               if (!answered[i] && GroupOf((int)i) == group && group >= 0 &&
                   (State((int)i) & KILNOR_VMSTATE_POWERED_ON) == 0 && CommandEntry((int)i).empty()) {
                  return false;
               }
            }
            return true;
         }, 3000);
         wave = pending();
         EXPECT_NE(TeamState() & KILNOR_VMSTATE_POWERING_ON, 0u);
         for (int i : wave) {
            std::string entry = CommandEntry(i);
            StartStub(i);
            SetTree({ { entry + "status", "done" } });
            answered[i] = true;
            if (answeredAt != nullptr) {
               (*answeredAt)[i] = peers::NowMs();
            }
         }
         waves.push_back(wave);
      }
      return waves;
   }

   /* The start groups of waves, each wave's members sharing one group. */
   std::vector<int> GroupsOf(const std::vector<std::vector<int>> &waves)
   {
      std::vector<int> groups;
      for (const auto &w : waves) {
         for (int i : w) {
            EXPECT_EQ(GroupOf(i), GroupOf(w[0])) << "a wave mixes start groups";
         }
         groups.push_back(GroupOf(w[0]));
      }
      return groups;
   }
};

int TeamPowerTest::counter = 0;

TEST_F(TeamPowerTest, PowersOnAndOffInStartOrderByGroups)
{
   std::string pvn = AddLanSegment();
   ASSERT_FALSE(pvn.empty());
   int a = AddMember(2), b = AddMember(0), c = AddMember(1), d = AddMember(1);
   /* Takes no part and holds up no group. */
   ASSERT_NO_FATAL_FAILURE(AddMemberWithoutVM(1));
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_PowerOnTeam(team, 0, 0, KILNOR_POWERON_MODE_HOST, job), KILNOR_OK);
   std::vector<std::vector<int>> waves = ServePowerOn(job);
   EXPECT_EQ(GroupsOf(waves), (std::vector<int>{ 0, 1, 2 }));
   ASSERT_EQ(waves.size(), 3u);
   EXPECT_EQ(waves[1].size(), 2u) << "members sharing a group start together";
   /* One result per member, once its VM runs and has its LAN settings. */
   std::vector<PowerResult> results = Results(job);
   ASSERT_EQ(results.size(), 4u);
   std::vector<int> order;
   for (const PowerResult &r : results) {
      EXPECT_EQ(r.err, KILNOR_OK);
      order.push_back(GroupOf(IndexOf(r.vm)));
   }
   EXPECT_EQ(order, (std::vector<int>{ 0, 1, 1, 2 }));
   /* The segment's settings record: its PVN at offset 13, NUL-padded to 64 bytes. */
   std::string settings = LanSettingsHex();
   ASSERT_EQ(settings.size(), 2u * 117);
   std::string field = Hex((const uint8_t *)pvn.c_str(), (uint32_t)pvn.size());
   field.resize(2 * 64, '0');
   EXPECT_EQ(settings.substr(2 * 13, 2 * 64), field);
   for (int i : { a, b, c, d }) {
      SCOPED_TRACE(i);
      EXPECT_NE(State(i) & KILNOR_VMSTATE_POWERED_ON, 0u);
      EXPECT_EQ(Requests(i), std::vector<int>{ 30 });
      EXPECT_EQ(BodyOf(i, 30), settings);
   }
   EXPECT_EQ(TeamState() & (KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERING_OFF), 0u);

   /* The settings again to every running member (after a commit), then to one of them. */
   {
      KilnorHandleRecord *rec = nullptr;
      ASSERT_NE(KilnorTeam_Find(team, &rec), nullptr);
      job = NewJob();
      EXPECT_EQ(KilnorTeam_SendLanSettings(rec, job), KILNOR_OK);
      EXPECT_EQ(Results(job).size(), 4u);
   }
   job = NewJob();
   EXPECT_EQ(Kilnor_ApplyTeamLanSettings(team, members[a].vm, job), KILNOR_OK);
   results = Results(job);
   ASSERT_EQ(results.size(), 1u);
   EXPECT_EQ(results[0], (PowerResult{ members[a].vm, KILNOR_OK }));
   for (int i : { a, b, c, d }) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(WaitFor([&] { return Requests(i).size() == (i == a ? 3u : 2u); }));
      EXPECT_EQ(Requests(i), i == a ? (std::vector<int>{ 30, 30, 30 }) : (std::vector<int>{ 30, 30 }));
   }

   job = NewJob();
   ASSERT_EQ(Kilnor_PowerOffTeam(team, KILNOR_POWEROP_HARD, job), KILNOR_OK);
   results = Results(job);
   ASSERT_EQ(results.size(), 4u);
   order.clear();
   for (const PowerResult &r : results) {
      EXPECT_EQ(r.err, KILNOR_OK);
      order.push_back(GroupOf(IndexOf(r.vm)));
   }
   EXPECT_EQ(order, (std::vector<int>{ 2, 1, 1, 0 }));
   for (int i : { a, b, c, d }) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Requests(i), i == a ? (std::vector<int>{ 30, 30, 30, 1 })
                                    : (std::vector<int>{ 30, 30, 1 }));
      EXPECT_NE(State(i) & KILNOR_VMSTATE_POWERED_OFF, 0u);
   }
   /* Nothing left to start either way. */
   for (int kind = 0; kind < 2; kind++) {
      job = NewJob();
      EXPECT_EQ(kind == 0 ? Kilnor_PowerOffTeam(team, 0, job) : Kilnor_SuspendTeam(team, 0, job),
                KILNOR_OK);
      EXPECT_TRUE(Results(job).empty());
   }
}

TEST_F(TeamPowerTest, StartDelayHoldsTheNextGroup)
{
   static const struct {
      int completion, delay;
      int64_t minGapMs;
      size_t results;   /* the delayed member reports its delay as a step of its own */
   } kCases[] = {
      { 1, 1, 950, 3 },
      /* Without a timer to wait for, a delay does not hold the group. */
      { 0, KILNOR_TEAM_MAX_START_DELAY, 0, 2 },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.completion);
      int first = AddMember(0, c.completion, c.delay), second = AddMember(1);
      KilnorHandle job = NewJob();
      ASSERT_EQ(Kilnor_PowerOnTeam(team, 0, 0, KILNOR_POWERON_MODE_HOST, job), KILNOR_OK);
      std::vector<int64_t> at;
      std::vector<std::vector<int>> waves = ServePowerOn(job, &at);
      ASSERT_EQ(waves.size(), 2u);
      EXPECT_GE(at[second] - at[first], c.minGapMs);
      std::vector<PowerResult> results = Results(job);
      EXPECT_EQ(results.size(), c.results);
      for (const PowerResult &r : results) {
         EXPECT_EQ(r.err, KILNOR_OK);
      }
      EXPECT_EQ(KilnorTeamPower_CountPendingDelays(), 0);
      /* The next round starts from a team of its own. */
      Kilnor_ReleaseHandle(team);
      team = 0;
      ASSERT_EQ(Kilnor_CreateTeam(host, nullptr, &team), KILNOR_OK);
   }
}

TEST_F(TeamPowerTest, PowerOffWaitsForEachGroupAndANewOperationReplacesIt)
{
   int low = AddMember(0), mid = AddMember(1), top = AddMember(2);
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_PowerOnTeam(team, 0, 0, KILNOR_POWERON_MODE_HOST, job), KILNOR_OK);
   ServePowerOn(job);
   EXPECT_EQ(Results(job).size(), 3u);
   /* The top group's delay holds the others for good. */
   SetStart(top, 2, 1, KILNOR_TEAM_MAX_START_DELAY);
   KilnorHandle first = NewJob();
   ASSERT_EQ(Kilnor_PowerOffTeam(team, KILNOR_POWEROP_HARD, first), KILNOR_OK);
   ASSERT_TRUE(WaitFor([&] { return (State(top) & KILNOR_VMSTATE_POWERED_OFF) != 0; }));
   usleep(300000);
   EXPECT_EQ(Requests(mid), std::vector<int>{ 30 });
   EXPECT_EQ(Requests(low), std::vector<int>{ 30 });
   EXPECT_FALSE(Done(first));
   EXPECT_NE(TeamState() & KILNOR_VMSTATE_POWERING_OFF, 0u);
   EXPECT_EQ(KilnorTeamPower_CountPendingDelays(), 1);

   /* A new operation ends the old one: its job completes, its timer is gone. */
   KilnorHandle second = NewJob();
   ASSERT_EQ(Kilnor_PowerOffTeam(team, KILNOR_POWEROP_HARD, second), KILNOR_OK);
   EXPECT_TRUE(Done(first));
   Kilnor_ReleaseHandle(first);
   std::vector<PowerResult> results = Results(second);
   ASSERT_EQ(results.size(), 2u);
   EXPECT_EQ(results[0], (PowerResult{ members[mid].vm, KILNOR_OK }));
   EXPECT_EQ(results[1], (PowerResult{ members[low].vm, KILNOR_OK }));
   EXPECT_EQ(KilnorTeamPower_CountPendingDelays(), 0);
   EXPECT_EQ(TeamState() & KILNOR_VMSTATE_POWERING_OFF, 0u);
}

TEST_F(TeamPowerTest, EditsAreRefusedWhileAnOperationRuns)
{
   int m = AddMember(0);
   int outsider = AddMember(0, 1, 0, false);
   /* Round 0 asks for a working copy; round 1 edits one made before the operation. */
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      KilnorHandle copy = 0;
      if (round == 1) {
         ASSERT_EQ(KilnorHandle_BeginEdit(team, 0, &copy), KILNOR_OK);
      }
      KilnorHandle job = NewJob();
      ASSERT_EQ(Kilnor_PowerOnTeam(team, 0, 0, KILNOR_POWERON_MODE_HOST, job), KILNOR_OK);
      std::string entry;
      ASSERT_TRUE(WaitFor([&] { return !(entry = CommandEntry(m)).empty(); }));
      EXPECT_NE(TeamState() & KILNOR_VMSTATE_POWERING_ON, 0u);
      if (round == 0) {
         KilnorHandle another = 0;
         EXPECT_EQ(KilnorHandle_BeginEdit(team, 0, &another), KILNOR_VMTEAM_IS_IN_POWER_OP);
         KilnorHandle deleteJob = NewJob();
         EXPECT_EQ(Kilnor_DeleteTeam(team, 0, deleteJob), KILNOR_VM_IS_RUNNING);
         Kilnor_ReleaseHandle(deleteJob);
      } else {
         EXPECT_EQ(Kilnor_AddVMToTeam(copy, members[outsider].vm), KILNOR_VM_IS_RUNNING);
         KilnorHandle segment = 0;
         EXPECT_EQ(Kilnor_AddTeamLanSegment(copy, &segment), KILNOR_VM_IS_RUNNING);
      }
      /* A failed member power-on is that member's result; the operation ends with it. */
      SetTree({ { entry + "status", "error" }, { entry + "status/error/errCode", "-57" },
                { entry + "status/error/errMsg", "No." } });
      std::vector<PowerResult> results = Results(job);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0], (PowerResult{ members[m].vm, KILNOR_FAIL }));
      EXPECT_EQ(TeamState() & KILNOR_VMSTATE_POWERING_ON, 0u);
      if (round == 0) {
         ASSERT_EQ(KilnorHandle_BeginEdit(team, 0, &copy), KILNOR_OK);
      }
      EXPECT_EQ(KilnorHandle_AbortEdit(copy), KILNOR_OK);
      Kilnor_ReleaseHandle(copy);
   }
}

TEST_F(TeamPowerTest, ResetAndSuspendTouchOnlyRunningMembers)
{
   static const struct {
      bool reset;
      int op;
      KilnorError runningResult;   /* the running member's answer to its completion message */
   } kCases[] = {
      { true, KILNOR_VMPOWER_RESET, KILNOR_ERROR_POWEROP_SCRIPTS_NOT_AVAILABLE },
      { false, KILNOR_VMPOWER_SUSPEND, KILNOR_OK },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.op);
      int running = AddMember(0), off = AddMember(1);
      KilnorHandle job = NewJob();
      ASSERT_EQ(Kilnor_PowerOnVM(members[running].vm, 0, 0, KILNOR_POWERON_MODE_HOST, 0, job),
                KILNOR_OK);
      std::string entry;
      ASSERT_TRUE(WaitFor([&] { return !(entry = CommandEntry(running)).empty(); }));
      std::string replies = Write("replies" + std::to_string(counter), "op=30 error=3009 body=\n");
      ASSERT_NO_FATAL_FAILURE(StartStub(running, "QARSEN_RYXSTUB_REPLIES=" + replies));
      SetTree({ { entry + "status", "done" } });
      EXPECT_EQ(Results(job).size(), 1u);

      job = NewJob();
      ASSERT_EQ(c.reset ? Kilnor_ResetTeam(team, KILNOR_POWEROP_HARD, job)
                        : Kilnor_SuspendTeam(team, KILNOR_POWEROP_HARD, job),
                KILNOR_OK);
      std::vector<PowerResult> results = Results(job);
      std::vector<PowerResult> expected = { { members[running].vm, c.runningResult } };
      if (c.reset) {
         /* Not running: nothing to reset, but it still passes through its completion message. */
         expected.push_back({ members[off].vm, KILNOR_OK });
      }
      EXPECT_EQ(results.size(), expected.size());
      for (size_t i = 0; i < results.size() && i < expected.size(); i++) {
         EXPECT_EQ(results[i], expected[i]) << i;
      }
      std::vector<int> sent = Requests(running);
      EXPECT_EQ(sent, c.reset ? (std::vector<int>{ c.op, 30 }) : (std::vector<int>{ c.op }));
      EXPECT_TRUE(Requests(off).empty());
      Kilnor_ReleaseHandle(team);
      team = 0;
      ASSERT_EQ(Kilnor_CreateTeam(host, nullptr, &team), KILNOR_OK);
   }
}

TEST_F(TeamPowerTest, TeamsWithoutMembersOrHandle)
{
   using Op = std::function<KilnorError(KilnorHandle, KilnorHandle)>;
   const Op kOps[] = {
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_PowerOnTeam(t, 0, 0, 0, j); },
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_PowerOffTeam(t, 0, j); },
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_ResetTeam(t, 0, j); },
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_SuspendTeam(t, 0, j); },
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_CreateTeamSnapshot(t, "s", "", 0, j); },
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_RevertTeamToSnapshot(t, 0, 0, j); },
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_RemoveTeamSnapshot(t, 0, 0, j); },
      [](KilnorHandle t, KilnorHandle j) { return Kilnor_ConsolidateTeamSnapshots(t, 0, j); },
   };
   /* No members, then one whose VM could not be opened: it takes no part. */
   for (int round = 0; round < 2; round++) {
      if (round == 1) {
         ASSERT_NO_FATAL_FAILURE(AddMemberWithoutVM(0));
      }
      int n = 0;
      for (const Op &op : kOps) {
         SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(n++));
         KilnorHandle job = NewJob();
         EXPECT_EQ(op(team, job), KILNOR_OK);
         EXPECT_TRUE(Results(job).empty());
         EXPECT_EQ(TeamState(), 0u);
         job = NewJob();
         EXPECT_EQ(op(host, job), KILNOR_INVALID_ARG);
         std::vector<PowerResult> results = Results(job);
         ASSERT_EQ(results.size(), 1u);
         EXPECT_EQ(results[0].err, KILNOR_INVALID_ARG);
      }
      int count = -1;
      EXPECT_EQ(Kilnor_GetTeamNumRootSnapshots(team, &count), KILNOR_OK);
      EXPECT_EQ(count, 0);
      KilnorHandle snapshot = -1;
      EXPECT_EQ(Kilnor_GetTeamRootSnapshot(team, 0, &snapshot), KILNOR_OK);
      EXPECT_EQ(snapshot, 0);
      EXPECT_EQ(Kilnor_GetTeamNumRootSnapshots(host, &count), KILNOR_INVALID_ARG);
   }
}

TEST_F(TeamPowerTest, SnapshotOperationsGoToEveryMember)
{
   int a = AddMember(1), b = AddMember(0);
   ASSERT_NO_FATAL_FAILURE(AddMemberWithoutVM(0));
   /* What one member answers alone to a removal of no snapshot. */
   KilnorHandle job = NewJob();
   Kilnor_RemoveSnapshot(members[a].vm, 0, 0, job);
   std::vector<PowerResult> alone = Results(job);
   ASSERT_EQ(alone.size(), 1u);
   job = NewJob();
   EXPECT_EQ(Kilnor_RemoveTeamSnapshot(team, 0, 0, job), KILNOR_OK);
   std::vector<PowerResult> results = Results(job);
   ASSERT_EQ(results.size(), 2u);
   /* In member order, each with its own VM. */
   EXPECT_EQ(results[0], (PowerResult{ members[a].vm, alone[0].err }));
   EXPECT_EQ(results[1], (PowerResult{ members[b].vm, alone[0].err }));
   int direct = -1, viaTeam = -2;
   EXPECT_EQ(Kilnor_GetNumRootSnapshots(members[a].vm, &direct), KILNOR_OK);
   EXPECT_EQ(Kilnor_GetTeamNumRootSnapshots(team, &viaTeam), KILNOR_OK);
   EXPECT_EQ(viaTeam, direct);
}

TEST_F(TeamPowerTest, PowerOnModeOneStartsTheProgramOnTheTeamFile)
{
   std::string path = tmp / "t.rytm";
   Kilnor_ReleaseHandle(team);
   team = 0;
   ASSERT_EQ(Kilnor_CreateTeam(host, path.c_str(), &team), KILNOR_OK);
   ASSERT_EQ(mkdir((tmp / "ui").c_str(), 0700), 0);
   std::string args = tmp / "ui.args";
   std::string script = Write("ui/qarsen", "#!/bin/sh\necho \"$@\" > " + args + ".tmp && mv " +
                                             args + ".tmp " + args + "\n");
   ASSERT_EQ(chmod(script.c_str(), 0755), 0);
   setenv("QARSEN_BINDIR", (tmp / "ui/").c_str(), 1);
   KilnorHandle job = NewJob();
   EXPECT_EQ(Kilnor_PowerOnTeam(team, 0, 0, KILNOR_TEAMPOWER_MODE_LAUNCH_UI, job), KILNOR_OK);
   std::vector<PowerResult> results = Results(job);
   ASSERT_EQ(results.size(), 1u);
   EXPECT_EQ(results[0], (PowerResult{ 0, KILNOR_OK }));
   ASSERT_TRUE(WaitFor([&] { return Exists(args); }));
   std::ifstream f(args);
   std::string line;
   std::getline(f, line);
   EXPECT_EQ(line, "-q -x " + path);

   unsetenv("QARSEN_BINDIR");
   if (KilnorVM_GetVMProgramPath() == nullptr) {
      job = NewJob();
      EXPECT_EQ(Kilnor_PowerOnTeam(team, 0, 0, KILNOR_TEAMPOWER_MODE_LAUNCH_UI, job),
                KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
      results = Results(job);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].err, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
   }
}

TEST_F(TeamPowerTest, ApplyLanSettingsToOneMember)
{
   int m = AddMember(0);
   int outsider = AddMember(0, 1, 0, false);
   static const struct {
      const char *state;
      bool member;
      KilnorError expected;
   } kCases[] = {
      { "poweredOff", true, KILNOR_OK },
      { "poweredOn", false, KILNOR_NOT_FOUND },
      /* Running without a control connection: answered at once. */
      { "poweredOn", true, KILNOR_OK },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(std::string(c.state) + (c.member ? " member" : " outsider"));
      int i = c.member ? m : outsider;
      ASSERT_NO_FATAL_FAILURE(SetExecState(i, c.state,
                                           strcmp(c.state, "poweredOn") == 0
                                              ? KILNOR_VMSTATE_POWERED_ON
                                              : KILNOR_VMSTATE_POWERED_OFF));
      KilnorHandle job = NewJob();
      EXPECT_EQ(Kilnor_ApplyTeamLanSettings(team, members[i].vm, job), c.expected);
      std::vector<PowerResult> results = Results(job);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0], (PowerResult{ members[i].vm, c.expected }));
   }
   KilnorHandle job = NewJob();
   EXPECT_EQ(Kilnor_ApplyTeamLanSettings(team, 0, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(Results(job).size(), 1u);
}

TEST_F(TeamPowerTest, FreeingTheTeamDropsItsPendingDelay)
{
   /* Running without a control connection: its power-off completes at once, then the delay runs. */
   int m = AddMember(0, 1, KILNOR_TEAM_MAX_START_DELAY);
   ASSERT_NO_FATAL_FAILURE(SetExecState(m, "poweredOn", KILNOR_VMSTATE_POWERED_ON));
   int before = KilnorTeamPower_CountPendingDelays();
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_PowerOffTeam(team, 0, job), KILNOR_OK);
   ASSERT_TRUE(WaitFor([&] { return KilnorTeamPower_CountPendingDelays() == before + 1; }));
   EXPECT_FALSE(Done(job));
   Kilnor_ReleaseHandle(team);
   team = 0;
   /* The last release destroys the team from the library's queue, not under the caller. */
   EXPECT_TRUE(WaitFor([&] { return KilnorTeamPower_CountPendingDelays() == before; }));
   /* Whoever waits on the caller's job is let go. */
   EXPECT_TRUE(WaitJob(job));
   Kilnor_ReleaseHandle(job);
}

}  // namespace
